#include "importmanager.h"

#include "auditlog.h"

#include "platform/digest.h"
#include "platform/folders.h"
#include "platform/sqlite.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace trovane {

namespace {

// The copy's name comes from a file on disk; a name that climbs out of its case folder is damage.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\');
}

QString folderOf(const QString& file)
{
    const qsizetype slash = file.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : file.left(slash);
}

QJsonObject importFields(const ImportRecord& record)
{
    return QJsonObject{
        {QStringLiteral("caseId"), record.idText()},
        {QStringLiteral("fileSize"), record.fileSize},
        {QStringLiteral("sha256"), record.sha256},
        {QStringLiteral("sourceFiles"), encodeSourceFiles(record.sourceFiles)},
        {QStringLiteral("sourcePath"), record.sourcePath},
        {QStringLiteral("toolVersion"), QStringLiteral(TROVANE_TOOL_VERSION)},
    };
}

} // namespace

QString Verification::resultText() const
{
    if (!actual)
        return QStringLiteral("unreadable");
    return matches() ? QStringLiteral("match") : QStringLiteral("mismatch");
}

ImportManager::ImportManager(Folders folders, const FileSystem& files)
    : m_folders(std::move(folders))
    , m_files(files)
{
}

ImportManager& ImportManager::shared()
{
    static ImportManager instance(Folders{&PlatformFolders::applicationSupport, &PlatformFolders::home});
    return instance;
}

QString ImportManager::casesRoot() const
{
    const QString support = m_folders.applicationSupport();
    if (support.isEmpty())
        return {};
    return support + QStringLiteral("/Trovane/Cases");
}

QString ImportManager::caseFolder(const ImportRecord& record) const
{
    const QString root = casesRoot();
    if (root.isEmpty())
        return {};
    return root + u'/' + record.idText();
}

std::optional<CaseLocation> ImportManager::loadMostRecentRecord() const
{
    const QString root = casesRoot();
    if (root.isEmpty())
        return std::nullopt;
    const QDir rootDir(root);
    if (!rootDir.exists())
        return std::nullopt;

    std::vector<CaseLocation> found;
    // Unsorted: the order the file system lists, which breaks ties between equal import times.
    const QStringList entries =
        rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (auto location = readCase(rootDir.filePath(entry)))
            found.push_back(std::move(*location));
    }

    std::stable_sort(found.begin(), found.end(), [](const CaseLocation& a, const CaseLocation& b) {
        return a.record.importedAt > b.record.importedAt;
    });
    if (found.empty())
        return std::nullopt;
    return found.front();
}

void ImportManager::removeCase(const ImportRecord& record) const
{
    const QString folder = caseFolder(record);
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

// ---- Imports ---------------------------------------------------------------------------------

namespace {

const QStringList companionSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};

// Fingerprints a source file from the bytes its copy reads, in the same pass.
class SourceFingerprint : public CopyObserver
{
public:
    explicit SourceFingerprint(QString path) : m_file{std::move(path), {}, 0, {}} {}
    void opened(double modifiedUnixSeconds) override { m_file.modifiedAt = Instant{std::floor(modifiedUnixSeconds)}; }
    void read(const char* data, std::size_t size) override { m_hash.update(data, size); }
    SourceFile finish()
    {
        m_file.sizeBytes = m_hash.byteCount();
        m_file.sha256 = m_hash.finish();
        return m_file;
    }

private:
    SourceFile m_file;
    Sha256 m_hash;
};

QString besideFile(const QString& file, const QString& name)
{
    const qsizetype slash = file.lastIndexOf(u'/');
    return (slash < 0 ? QString() : file.left(slash + 1)) + name;
}

} // namespace

QString ImportManager::localDatabasePath() const
{
    return m_folders.home() + QStringLiteral("/Library/Messages/chat.db");
}

ImportRecord ImportManager::importLocalDatabase() const
{
    const QString source = localDatabasePath();
    if (!m_files.exists(source))
        throw ImportError::sourceNotFound(source);
    if (!m_files.isReadable(source))
        throw ImportError::permissionDenied(source);
    const QString attachments = besideFile(source, QStringLiteral("Attachments"));
    return importDatabase(source, m_files.isDirectory(attachments) ? std::optional<QString>(attachments)
                                                                   : std::nullopt);
}

ImportRecord ImportManager::importDatabase(const QString& source,
                                           const std::optional<QString>& attachmentsRoot) const
{
    std::optional<QString> attachments = attachmentsRoot;
    if (!attachments) {
        const QString beside = besideFile(source, QStringLiteral("Attachments"));
        if (m_files.isDirectory(beside))
            attachments = beside;
    }

    ImportRecord record;
    record.id = QUuid::createUuid();
    const QString root = casesRoot();
    if (root.isEmpty())
        throw ImportError::copyFailed(
            QStringLiteral("the application data folder cannot be found or created"));
    const QString folder = root + u'/' + record.idText();
    const QString copy = folder + u'/' + record.storedFilename;

    try {
        m_files.createFolders(folder);
        SourceFingerprint fingerprint(source);
        m_files.copyFile(source, copy, &fingerprint);
        record.sourceFiles.append(fingerprint.finish());
    } catch (const FileError& e) {
        if (e.isPermissionDenied())
            throw ImportError::permissionDenied(source);
        throw ImportError::copyFailed(e.description());
    }
    for (const QString& suffix : companionSuffixes) {
        if (!m_files.exists(source + suffix))
            continue;
        try {
            SourceFingerprint fingerprint(source + suffix);
            m_files.copyFile(source + suffix, copy + suffix, &fingerprint);
            record.sourceFiles.append(fingerprint.finish());
        } catch (const FileError&) {
            // Without its log the copy still holds everything the database file itself held.
        }
    }

    stabilize(copy);
    record.sha256 = sha256(copy);
    record.fileSize = m_files.fileSize(copy).value_or(0);
    record.sourcePath = source;
    // Whole seconds, as import.json keeps it, so the record returned equals the one read back.
    record.importedAt = Instant{std::floor(Instant::now().unixSeconds)};
    record.attachmentsRoot = attachments;

    // The history starts before the record is offered: a case that has import.json has its log.
    AuditLog(folder).append(QStringLiteral("import"), importFields(record));

    QFile file(folder + QStringLiteral("/import.json"));
    const QByteArray json = record.encoded();
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(json) != json.size() ||
        !file.flush())
        throw FileError(file.error() == QFileDevice::PermissionsError ? EACCES : EIO, QStringLiteral("write"),
                        file.fileName());
    return record;
}

ImportRecord ImportManager::reimport(const ImportRecord& old) const
{
    const QString source = old.sourcePath;
    ImportRecord fresh;
    if (source == localDatabasePath())
        fresh = importLocalDatabase();
    else if (m_files.exists(source))
        fresh = importDatabase(source, old.attachmentsRoot);
    else
        throw ImportError::sourceNotFound(source);
    carryContacts(old, fresh);
    const AuditLog log(caseFolder(fresh));
    log.prependHistory(AuditLog(caseFolder(old)));
    log.append(QStringLiteral("refresh"), QJsonObject{{QStringLiteral("replacedCase"), old.idText()},
                                                      {QStringLiteral("replacedSha256"), old.sha256}});
    return fresh;
}

void ImportManager::stabilize(const QString& copy) const
{
    bool holdsMessages = false;
    {
        sql::Connection db(copy, sql::OpenOptions{sql::Access::ReadWrite});
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        auto journal = db.prepare("PRAGMA journal_mode=DELETE");
        // A copy left in write-ahead-log mode would grow companions again, and its hash would not
        // describe a stable file.
        if (!journal.step() ||
            journal.row().text(0).compare(QLatin1StringView("delete"), Qt::CaseInsensitive) != 0)
            throw sql::Error(1, "the copy could not be switched out of write-ahead-log mode");
        holdsMessages = db.hasTable(QStringLiteral("message"));
    }
    for (const QString& suffix : companionSuffixes)
        m_files.removeFile(copy + suffix);

    // An empty file, or the database of some other program, would become a case that can never
    // show a message: say so now rather than record it as evidence.
    if (m_files.fileSize(copy).value_or(0) == 0)
        throw ImportError::copyFailed(QStringLiteral("the file is empty, not a Messages database"));
    if (!holdsMessages)
        throw ImportError::copyFailed(
            QStringLiteral("the file is not a Messages database (it has no message table)"));
}

QString ImportManager::sha256(const QString& path) const
{
    return Sha256::ofFile(path, m_files);
}

Verification ImportManager::verify(const CaseLocation& location) const
{
    Verification result;
    result.expected = location.record.sha256;
    try {
        result.actual = sha256(location.dbURL);
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    result.at = Instant{std::floor(Instant::now().unixSeconds)};
    QJsonObject fields{{QStringLiteral("result"), result.resultText()},
                       {QStringLiteral("expected"), result.expected}};
    if (result.actual)
        fields.insert(QStringLiteral("actual"), *result.actual);
    else
        fields.insert(QStringLiteral("error"), result.error);
    try {
        result.at = AuditLog(folderOf(location.dbURL)).append(QStringLiteral("verify"), fields).at;
    } catch (const FileError&) {
        // The check itself stands; a case folder that refuses the line still gets the answer.
    }
    return result;
}

std::optional<CaseLocation> ImportManager::readCase(const QString& folder)
{
    QFile file(folder + QStringLiteral("/import.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto record = ImportRecord::decode(file.readAll());
    if (!record || !isPlainFileName(record->storedFilename))
        return std::nullopt;
    return CaseLocation{*record, folder + u'/' + record->storedFilename};
}

void ImportManager::carryContacts(const ImportRecord& from, const ImportRecord& to) const
{
    const QString oldFile = caseFolder(from) + QStringLiteral("/contacts.json");
    const QString newFile = caseFolder(to) + QStringLiteral("/contacts.json");
    if (!m_files.exists(oldFile))
        return;
    m_files.removeFile(newFile);
    try {
        m_files.copyFile(oldFile, newFile);
    } catch (const FileError&) {
        // The new case starts without names; the old case still has them.
    }
}

} // namespace trovane
