/*
 * Lists, renames and removes the case folders under the ImportManager's cases root. list reads
 * each folder's matter.json and import.json, stops at the first reason a case is damaged, and
 * counts the messages of each sound copy by opening it read-only. rename and remove first use
 * isCaseFolder, so they only act on a real folder directly inside the root.
 */
#include "caselibrary.h"

#include "isojson.h"

#include "platform/files.h"
#include "platform/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace trovane {

QString CaseEntry::dbURL() const
{
    return record ? folder + u'/' + record->storedFilename : QString();
}

CaseLibrary::CaseLibrary(const ImportManager& manager)
    : m_manager(manager)
{
}

QString CaseLibrary::matterName(const QString& caseFolder)
{
    // An unreadable matter.json, or one over 1 MiB, gives an empty name; so does one that does not
    // decode to an object with a "name".
    QFile file(caseFolder + QStringLiteral("/matter.json"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20))
        return {};
    const auto object = iso::decodeObject(file.readAll());
    return object ? object->value(QLatin1StringView("name")).toString() : QString();
}

QList<CaseEntry> CaseLibrary::list() const
{
    QList<CaseEntry> entries;
    const QString root = m_manager.casesRoot();
    if (root.isEmpty())
        return entries;
    const QDir rootDir(root);
    // Hidden folders are listed too, in name order; the stable sort below keeps that order among
    // damaged cases.
    const QStringList names = rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        CaseEntry entry;
        entry.folder = rootDir.filePath(name);
        entry.folderName = name;
        entry.matterName = matterName(entry.folder);
        QFile json(entry.folder + QStringLiteral("/import.json"));
        // The checks run in order and the first one that fails sets the damage; each later check
        // relies on the earlier ones having passed.
        if (!json.exists()) {
            entry.damage = QStringLiteral("It has no import.json: its import did not finish.");
        } else if (!json.open(QIODevice::ReadOnly) || json.size() > (16 << 20)) {
            entry.damage = QStringLiteral("Its import.json cannot be read.");
        } else if (!(entry.record = ImportRecord::decode(json.readAll()))) {
            entry.damage = QStringLiteral("Its import.json is damaged (it does not decode as an import record).");
        } else if (entry.record->storedFilename.contains(u'/') || !QFileInfo(entry.dbURL()).isFile()) {
            entry.damage = QStringLiteral("Its database copy %1 is missing.").arg(entry.record->storedFilename);
        } else {
            // Any exception while opening or counting becomes this case's damage text, so one bad
            // copy does not stop the rest of the listing.
            try {
                const sql::ReadOnlyTarget target = sql::untouchedReadOnly(entry.dbURL());
                sql::Connection db(target.uri, target.options);
                auto count = db.prepare("SELECT count(*) FROM message");
                count.step();
                entry.messageCount = count.row().int64(0);
            } catch (const std::exception& e) {
                entry.damage = QStringLiteral("Its database copy cannot be read: %1").arg(QString::fromUtf8(e.what()));
            }
        }
        entries.append(entry);
    }
    // Sound cases newest first; then the damaged ones, in name order (the listing's sort).
    std::stable_sort(entries.begin(), entries.end(), [](const CaseEntry& a, const CaseEntry& b) {
        const bool aSound = a.damage.isEmpty(), bSound = b.damage.isEmpty();
        if (aSound != bSound)
            return aSound;
        if (aSound)
            return a.record->importedAt > b.record->importedAt;
        // Two damaged entries compare equal, so stable_sort leaves them in name order.
        return false;
    });
    return entries;
}

bool CaseLibrary::isCaseFolder(const QString& path) const
{
    const QString root = m_manager.casesRoot();
    const QFileInfo info(path);
    // The parent must be the root itself after cleaning, so nested folders and the root are
    // refused; a link is refused so that removal never follows it.
    return !root.isEmpty() && info.isDir() && !info.isSymLink() &&
           QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(root) && info.fileName() != u"." &&
           info.fileName() != u"..";
}

void CaseLibrary::rename(const QString& caseFolder, const QString& name) const
{
    if (!isCaseFolder(caseFolder))
        throw FileError(ENOENT, QStringLiteral("name the case"), caseFolder);
    const QString file = caseFolder + QStringLiteral("/matter.json");
    // Line breaks in a pasted name become spaces: the name is one line wherever it is shown.
    QString clean = name;
    // Each of \r and \n becomes its own space, so "A\r\nB" becomes "A  B".
    clean.replace(u'\n', u' ').replace(u'\r', u' ');
    clean = clean.trimmed();
    if (clean.isEmpty()) {
        // A blank name deletes matter.json; a failed delete is not reported.
        QFile::remove(file);
        return;
    }
    // Whole or not at all, and private (0600) like every file of a case.
    writeFileDurably(file, iso::encode(QJsonObject{{QStringLiteral("name"), clean}}));
}

bool CaseLibrary::remove(const QString& caseFolder) const
{
    if (!isCaseFolder(caseFolder))
        return false;
    return QDir(caseFolder).removeRecursively();
}

} // namespace trovane
