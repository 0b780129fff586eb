#include "importmanager.h"

#include "auditlog.h"
#include "backupimport.h"
#include "sourcefingerprint.h"

#include "messages/messagestore.h"
#include "platform/digest.h"
#include "platform/folderlock.h"
#include "platform/folders.h"
#include "platform/sqlite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        const QString folder = rootDir.filePath(entry);
        if (!QFileInfo::exists(folder + QStringLiteral("/import.json"))) {
            removeIfAbandoned(folder);
            continue;
        }
        if (auto location = readCase(folder))
            found.push_back(std::move(*location));
    }

    std::stable_sort(found.begin(), found.end(), [](const CaseLocation& a, const CaseLocation& b) {
        return a.record.importedAt > b.record.importedAt;
    });
    if (found.empty())
        return std::nullopt;
    secureCaseFolder(QFileInfo(found.front().dbURL).absolutePath());
    return found.front();
}

void ImportManager::removeIfAbandoned(const QString& folder) const
{
    // Only what an import names: a folder named by a UUID, in the library.
    if (QUuid::fromString(QFileInfo(folder).fileName()).isNull())
        return;
    // An import writes its audit log's first line just before import.json: a folder with a log
    // held a finished copy whose record was lost since, a damaged case the library lists for the
    // user to judge, never removed unasked.
    if (QFileInfo::exists(folder + u'/' + AuditLog::fileName))
        return;
    const FolderLock lock(folder, FolderLock::aloneIfFree);
    if (lock.held() && !QFileInfo::exists(folder + QStringLiteral("/import.json")))
        QDir(folder).removeRecursively();
}

void ImportManager::secureCaseFolder(const QString& folder) const
{
    // Folders 0700 and files 0600 all the way down (a backup case keeps its attachments in
    // subfolders); a link is neither followed nor changed.
    const auto tighten = [](const QString& path, bool wantFolder) {
        const QByteArray name = QFile::encodeName(path);
        struct stat info
        {
        };
        if (::lstat(name.constData(), &info) != 0)
            return false;
        const bool isFolder = S_ISDIR(info.st_mode);
        if (isFolder != wantFolder || !(isFolder || S_ISREG(info.st_mode)))
            return false;
        const mode_t mode = isFolder ? 0700 : 0600;
        if ((info.st_mode & 07777) != mode)
            ::chmod(name.constData(), mode);
        return true;
    };
    if (!tighten(folder, true))
        return;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tighten(path, it.fileInfo().isDir() && !it.fileInfo().isSymLink());
    }
}

void ImportManager::removeCase(const ImportRecord& record) const
{
    const QString folder = caseFolder(record);
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

// ---- Imports ---------------------------------------------------------------------------------

namespace {

// The files SQLite keeps beside a database: its write-ahead log and that log's index, or the rollback
// journal of a transaction in progress. A log or journal carries rows (committed, or the means to
// undo uncommitted ones): one that exists and cannot be read fails the import. The index is
// rebuilt from the log by SQLite, so one that cannot be read is left behind.
struct Companion
{
    QString suffix;
    bool required;
};
const std::vector<Companion> companions{
    {QStringLiteral("-wal"), true},
    {QStringLiteral("-shm"), false},
    {QStringLiteral("-journal"), true},
};
constexpr std::size_t hashChunkBytes = 1 << 20;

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
    } catch (const FileError& e) {
        throw ImportError::writeFailed(e.path(), e.reason());
    }
    // Held until the case is complete; a failure removes the folder, and a killed import's folder is
    // removed when the library is next listed.
    const FolderLock lock(folder, FolderLock::aloneIfFree);
    try {
        // What a source's read failure means for the user: the Full Disk Access text for a refusal,
        // the cause (naming the file) for anything else; a failure on our side is a write failure.
        // Each source file is fingerprinted from the bytes its copy reads, in the same pass, and
        // recorded only once wholly copied.
        const auto copyIn = [&](const QString& from, const QString& to) {
            try {
                SourceFingerprint fingerprint(from);
                m_files.copyFile(from, to, &fingerprint);
                record.sourceFiles.append(fingerprint.finish());
            } catch (const FileError& e) {
                if (e.path().startsWith(folder))
                    throw ImportError::writeFailed(folder, e.reason());
                if (e.isPermissionDenied())
                    throw ImportError::permissionDenied(from);
                throw ImportError::copyFailed(e.description());
            }
        };
        copyIn(source, copy);
        for (const Companion& companion : companions) {
            if (!m_files.exists(source + companion.suffix))
                continue;
            try {
                copyIn(source + companion.suffix, copy + companion.suffix);
            } catch (const ImportError& e) {
                if (companion.required || e.kind() == ImportError::Kind::writeFailed)
                    throw;
            }
        }

        stabilize(copy);
        checkReadable(copy);
        try {
            syncToDisk(copy);
        } catch (const FileError& e) {
            throw ImportError::writeFailed(folder, e.reason());
        }
        record.sha256 = sha256(copy);
        record.fileSize = m_files.fileSize(copy).value_or(0);
        record.sourcePath = source;
        // Whole seconds, as import.json keeps it, so the record returned equals the one read back.
        record.importedAt = Instant{std::floor(Instant::now().unixSeconds)};
        record.attachmentsRoot = attachments;

        try {
            // The history starts before the record is offered: a case that has import.json has
            // its log.
            AuditLog(folder).append(QStringLiteral("import"), importAuditFields(record));
            writeFileDurably(folder + QStringLiteral("/import.json"), record.encoded());
        } catch (const FileError& e) {
            throw ImportError::writeFailed(folder, e.reason());
        }
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
    return record;
}

ImportRecord ImportManager::reimport(const ImportRecord& old, SecretBytes password,
                                    const std::function<void(double)>& progress) const
{
    const QString source = old.sourcePath;
    ImportRecord fresh;
    if (old.backup)
        fresh = BackupImporter(*this, m_files).importBackup(source, std::move(password), progress, old.backup);
    else if (source == localDatabasePath())
        fresh = importLocalDatabase();
    else if (m_files.exists(source))
        fresh = importDatabase(source, old.attachmentsRoot);
    else
        throw ImportError::sourceNotFound(source);
    recordRefresh(old, fresh);
    return fresh;
}

void ImportManager::recordRefresh(const ImportRecord& old, const ImportRecord& fresh) const
{
    carryContacts(old, fresh);
    const AuditLog log(caseFolder(fresh));
    log.prependHistory(AuditLog(caseFolder(old)));
    log.append(QStringLiteral("refresh"), QJsonObject{{QStringLiteral("replacedCase"), old.idText()},
                                                      {QStringLiteral("replacedSha256"), old.sha256}});
    try {
        AuditLog(caseFolder(old)).append(QStringLiteral("superseded"),
                                         QJsonObject{{QStringLiteral("byCase"), fresh.idText()},
                                                     {QStringLiteral("bySha256"), fresh.sha256}});
    } catch (const FileError&) {
        // The new case names the old one; an old case folder that refuses the line stays as it was.
    }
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
        // A hot journal beside the copy was rolled back when the copy was first read above: what
        // remains is what the source's writer had committed. Damage SQLite can see fails here.
        if (holdsMessages) {
            auto check = db.prepare("PRAGMA integrity_check(1)");
            const QString verdict = check.step() ? check.row().optText(0).value_or(QString()) : QString();
            if (verdict != u"ok")
                throw ImportError::copyFailed(QStringLiteral("the database is damaged (SQLite’s integrity check: %1)")
                                                  .arg(verdict.left(200)));
        }
    }
    for (const Companion& companion : companions)
        m_files.removeFile(copy + companion.suffix);

    // An empty file, or the database of some other program, would become a case that can never
    // show a message: say so now rather than record it as evidence.
    if (m_files.fileSize(copy).value_or(0) == 0)
        throw ImportError::copyFailed(QStringLiteral("the file is empty, not a Messages database"));
    if (!holdsMessages)
        throw ImportError::copyFailed(
            QStringLiteral("the file is not a Messages database (it has no message table)"));
}

void ImportManager::checkReadable(const QString& copy) const
{
    try {
        MessageStore store(copy);
        const QList<Conversation> conversations = store.fetchConversations();
        // The smallest conversation with messages runs every statement of a message load cheaply.
        const Conversation* smallest = nullptr;
        for (const Conversation& conversation : conversations) {
            if (conversation.messageCount > 0 &&
                (!smallest || conversation.messageCount < smallest->messageCount))
                smallest = &conversation;
        }
        if (smallest)
            store.fetchMessages(smallest->chatIDs);
    } catch (const sql::Error& e) {
        throw ImportError::copyFailed(QStringLiteral("the file cannot be read as a Messages database: ") +
                                      QString::fromUtf8(e.what()));
    }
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
    for (const QLatin1StringView name : {QLatin1StringView("contacts.json"), QLatin1StringView("matter.json")}) {
        const QString oldFile = caseFolder(from) + u'/' + name;
        const QString newFile = caseFolder(to) + u'/' + name;
        if (!m_files.exists(oldFile))
            continue;
        m_files.removeFile(newFile);
        try {
            m_files.copyFile(oldFile, newFile);
        } catch (const FileError&) {
            // The new case starts without these names; the old case still has them.
        }
    }
}

} // namespace trovane
