// Imports: the copy, stabilisation and fingerprint; the source left untouched; the three errors
// with their exact texts; refreshes carrying contact names.

#include "cases/importmanager.h"
#include "testhelpers.h"

#include "platform/sqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace trovane;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The real file system, with failures injected where permissions cannot be arranged for root.
class FaultyFiles : public FileSystem
{
public:
    // Compared with the exact path handed to isReadable. An empty string leaves every path to the
    // real check.
    QString unreadable; // isReadable() answers false for this path
    int copyErrno = 0;  // copyFile() of a file whose name ends in failingSuffix fails with this errno
    // The default ".db" makes copying the database itself fail. Setting a companion suffix such as
    // "-wal" fails only that companion.
    QString failingSuffix = QStringLiteral(".db");
    bool isReadable(const QString& path) const override
    {
        return path != unreadable && FileSystem::isReadable(path);
    }
    void copyFile(const QString& from, const QString& to, CopyObserver* observer) const override
    {
        // Zero means no injected failure. Otherwise the call throws FileError with that errno
        // before anything is copied.
        if (copyErrno && from.endsWith(failingSuffix))
            throw FileError(copyErrno, QStringLiteral("copy"), from);
        FileSystem::copyFile(from, to, observer);
    }
};

// The least the reader needs: every table it reads, with only the columns these tests use (the
// others read as NULL).
const QString messagesSchema = QStringLiteral(
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY); CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY);"
    "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);");

// Hashes the whole file in memory, independent of the manager's own sha256, as the reference
// digest.
QString hashOf(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

// A file's bytes and modification time. Comparing two of these shows whether an import wrote to or
// even touched a file.
struct FileState
{
    QByteArray bytes;
    QDateTime modified;
    bool operator==(const FileState&) const = default;
};

// lstat reports on a link itself and not its target. The mask 07777 keeps the permission, setuid,
// setgid and sticky bits. A path that cannot be examined gives -1.
int modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Covers the folder's files including hidden ones, keyed by name, but not its subfolders. Two
// snapshots differ if any file appeared, vanished or changed in content or time.
QMap<QString, FileState> snapshot(const QString& folder)
{
    QMap<QString, FileState> state;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        state.insert(info.fileName(), FileState{readFile(info.filePath()), info.lastModified()});
    return state;
}

} // namespace

class TestImport : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_home;
    QString m_support;
    // Reset in init, so faults set by one test never reach the next.
    FaultyFiles m_files;

    ImportManager manager() const
    {
        const QString home = m_home, support = m_support;
        // The faults in m_files are set before manager() is called, so each manager made
        // afterwards sees them.
        return ImportManager({[support] { return support; }, [home] { return home; }}, m_files);
    }

    // Each source sits in a fresh UUID folder, so companions and an Attachments folder can be
    // placed beside it without meeting another test's files.
    QString newSource(const QString& name,
                      const QString& sql = messagesSchema + "INSERT INTO message VALUES (1, 'hi');")
    {
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + u'/' + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        testsupport::writeDatabase(path, sql);
        return path;
    }

    int rowsIn(const QString& path)
    {
        // Opened read-only, so counting rows never changes the database it counts.
        sql::Connection db(path, sql::OpenOptions{sql::Access::ReadOnly});
        auto count = db.prepare("SELECT count(*) FROM message");
        count.step();
        return static_cast<int>(count.row().int64(0));
    }

private slots:
    void init()
    {
        const QString run = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        m_home = run + QStringLiteral("/home");
        m_support = run + QStringLiteral("/support");
        // Fresh home and support folders per test mean loadMostRecentRecord can only find cases
        // this test made.
        m_files = FaultyFiles();
    }

    void errorTexts()
    {
        const QString& fullDiskAccess = ImportError::permissionAdvice(true);
        // 431 is the length in UTF-8 bytes, so any change to the advice text, even one typographic
        // character, fails here.
        QCOMPARE(fullDiskAccess.toUtf8().size(), 431);
        QVERIFY(fullDiskAccess.startsWith(".\n\nmacOS protects"));
        QVERIFY(fullDiskAccess.endsWith("use \u201CImport a database file\u2026\u201D.)"));
        QCOMPARE(ImportError::sourceNotFound("/x/chat.db").description(),
                 "No Messages database found at /x/chat.db.");
        QCOMPARE(ImportError::permissionDenied("/x/chat.db", true).description(),
                 "Couldn't read /x/chat.db" + fullDiskAccess);
        // Elsewhere only the file's owner and mode refuse a read: no word of macOS's settings, and
        // the error's own text (what the probe prints) is this build's.
        const QString elsewhere = ImportError::permissionDenied("/x/chat.db", false).description();
        QVERIFY(elsewhere.startsWith("Couldn't read /x/chat.db.\n\nYour account on this computer is not allowed"));
        // The advice for other systems must not mention the Mac's settings or its key symbol.
        for (const char* macWord : {"macOS", "Full Disk Access", "System Settings", "\u2318"})
            QVERIFY2(!elsewhere.contains(QString::fromUtf8(macWord)), macWord);
        // Without the second argument, permissionDenied follows builtForMac: the full Mac advice
        // on a Mac build, the plain text elsewhere.
        QCOMPARE(ImportError::permissionDenied("/x/chat.db").description(),
                 ImportError::builtForMac ? "Couldn't read /x/chat.db" + fullDiskAccess : elsewhere);
        QCOMPARE(ImportError::copyFailed("disk full").description(),
                 "Failed to import the database: disk full");
    }

    void theSourceIsEvidenceAndIsNeverWritten()
    {
        // A live database whose newest transactions are still only in its log, as while the
        // Messages application runs.
        const QString source = newSource(QStringLiteral("chat.db"));
        sql::Connection writer(source, sql::OpenOptions{sql::Access::ReadWrite});
        writer.execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        writer.execute(
            "INSERT INTO message VALUES (2, 'only in the log'); INSERT INTO message VALUES (3, 'me too');");
        const QString folder = QFileInfo(source).absolutePath();
        QVERIFY(QFileInfo(source + "-wal").size() > 0);
        // The snapshot includes the -wal and -shm with their times. The import must neither
        // checkpoint the log nor touch those files.
        const auto before = snapshot(folder);

        const ImportRecord record = manager().importDatabase(source);

        QCOMPARE(snapshot(folder), before);
        const QString caseFolder = manager().caseFolder(record);
        // The case folder holds exactly these three files, with no -wal or -shm left beside the
        // copy.
        QCOMPARE(QDir(caseFolder).entryList(QDir::Files), QStringList({"audit.jsonl", "chat.db", "import.json"}));
        const QString copy = caseFolder + "/chat.db";
        // Three rows means the copy took in the two rows that existed only in the source's log.
        QCOMPARE(rowsIn(copy), 3);
        QCOMPARE(record.sha256, hashOf(copy));
        QCOMPARE(record.fileSize, QFileInfo(copy).size());
        QCOMPARE(record.sourcePath, source);
        QCOMPARE(record.storedFilename, QStringLiteral("chat.db"));
        QVERIFY(!record.attachmentsRoot);
        QCOMPARE(QDir(caseFolder).entryList(QDir::Files),
                 QStringList({"audit.jsonl", "chat.db", "import.json"})); // reading added nothing
        // Bytes 18 and 19 of the SQLite header are the file format write and read versions. 1
        // means the legacy rollback journal and 2 would mean WAL.
        QCOMPARE(readFile(copy).mid(18, 2), QByteArray("\x01\x01", 2)); // rollback journal mode

        const auto found = manager().loadMostRecentRecord();
        QVERIFY(found);
        QCOMPARE(found->record, record);
    }

    // An Attachments folder beside the source becomes the attachments root. An explicit root
    // overrides it. Two imports of the same source get different ids but the same copy
    // fingerprint.
    void sourceWithoutCompanionsAndWithAttachments()
    {
        const QString source = newSource(QStringLiteral("copy.db"));
        const QString attachments = QFileInfo(source).absolutePath() + "/Attachments";
        QDir().mkpath(attachments);
        const ImportRecord record = manager().importDatabase(source);
        QCOMPARE(record.attachmentsRoot, attachments);
        const ImportRecord chosen =
            manager().importDatabase(source, QStringLiteral("/elsewhere/Attachments"));
        QCOMPARE(chosen.attachmentsRoot, QStringLiteral("/elsewhere/Attachments"));
        QVERIFY(record.id != chosen.id);
        QCOMPARE(record.sha256, chosen.sha256);
    }

    void badSources_data()
    {
        // Each row gives the source's content and the text its error must start with, or equal.
        QTest::addColumn<QByteArray>("content"); // "-" for a source that is not there
        QTest::addColumn<QString>("says");
        // 2000 repeats of a six-byte line make 12000 bytes that are not a SQLite file.
        QTest::addRow("not a database") << QByteArray("hello\n").repeated(2000) << "file is not a database";
        QTest::addRow("empty file") << QByteArray() << "Failed to import the database: the file is empty";
        // The "sqlite:" prefix means the rest is SQL run into a real database, here one without
        // any Messages table.
        QTest::addRow("another program's database")
            << QByteArray("sqlite:CREATE TABLE notes (x);")
            << "Failed to import the database: the file is not a Messages database";
        QTest::addRow("gone before the copy")
            << QByteArray("-") << "Failed to import the database: Couldn’t open “";
    }

    void badSources()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        // The source sits directly in the temporary directory, with no folder of its own.
        const QString source = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".db");
        if (content.startsWith("sqlite:"))
            testsupport::writeDatabase(source, QString::fromUtf8(content.mid(7)));
        else if (content != "-")
            writeFile(source, content);
        // Kept so that a failed import can be shown to have left the source's bytes as they were.
        const QByteArray before = content == "-" ? QByteArray() : readFile(source);
        try {
            manager().importDatabase(source);
            QFAIL("imported");
        } catch (const std::exception& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(says) || QString::fromUtf8(e.what()) == says,
                     e.what());
        }
        // A failed import must leave no case that the start-up path could open.
        QVERIFY(!manager().loadMostRecentRecord()); // nothing half-made is ever offered
        if (content != "-")
            QCOMPARE(readFile(source), before);
    }

    void notRegularFilesAreRefusedAtOnce_data()
    {
        // "fifo", "zero", "folder" or anything else (a socket) is put at the source's own path or
        // at a companion's path.
        QTest::addColumn<QString>("suffix"); // where the thing stands: the source itself or a companion
        QTest::addColumn<QString>("thing");
        QTest::addColumn<QString>("says");
        QTest::addRow("source: a named pipe") << "" << "fifo" << "it is a named pipe, not a regular file";
        QTest::addRow("source: a link to /dev/zero") << "" << "zero" << "it is a device, not a regular file";
        QTest::addRow("source: a folder") << "" << "folder" << "it is a folder, not a regular file";
        QTest::addRow("source: a socket") << "" << "socket" << "it is a socket, not a regular file";
        QTest::addRow("log: a named pipe") << "-wal" << "fifo" << "it is a named pipe, not a regular file";
        QTest::addRow("log: a link to /dev/zero") << "-wal" << "zero" << "it is a device, not a regular file";
        QTest::addRow("journal: a named pipe") << "-journal" << "fifo" << "it is a named pipe, not a regular file";
    }

    void notRegularFilesAreRefusedAtOnce()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, thing);
        QFETCH(QString, says);
        const QString source = newSource(QStringLiteral("chat.db"));
        const QString target = source + suffix;
        // The path must be free before mkfifo, link or mkdir can make something there.
        QFile::remove(target);
        const QByteArray name = QFile::encodeName(target);
        int socketFd = -1;
        if (thing == u"fifo")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (thing == u"zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), target));
        else if (thing == u"folder")
            QVERIFY(QDir().mkdir(target));
        else {
            // Binding a Unix socket to the path creates the socket file there.
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path has a fixed small size, so a longer temporary path could not be bound.
            QVERIFY(std::size_t(name.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        }
        // Closes the socket even if a check below fails and returns early.
        const auto closeSocket = qScopeGuard([&] {
            if (socketFd >= 0)
                ::close(socketFd);
        });
        try {
            manager().importDatabase(source);
            QFAIL("imported");
        } catch (const ImportError& e) {
            // The error names the exact file refused, the companion when the companion is the odd
            // one, and what kind of thing it is.
            QCOMPARE(e.description(),
                     QStringLiteral("Failed to import the database: Couldn’t read “%1”: %2").arg(target, says));
        }
        // Refusal happens before any case folder exists, so not even a hidden leftover is found
        // under the cases root.
        QCOMPARE(QDir(manager().casesRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Which companion fails to copy, with which errno, and the resulting error kind, or -1 when
    // the import must succeed anyway.
    void companionsThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("copyErrno");
        QTest::addColumn<int>("kind"); // ImportError::Kind, or -1 for an import that succeeds
        QTest::addRow("log refused") << "-wal" << EACCES << int(ImportError::Kind::permissionDenied);
        QTest::addRow("log unreadable") << "-wal" << EIO << int(ImportError::Kind::copyFailed);
        QTest::addRow("journal unreadable") << "-journal" << EIO << int(ImportError::Kind::copyFailed);
        // A failed -shm copy is tolerated: as the row name says, SQLite rebuilds the index.
        QTest::addRow("log index unreadable: SQLite rebuilds it") << "-shm" << EIO << -1;
    }

    void companionsThatCannotBeRead()
    {
        QFETCH(QString, suffix);
        QFETCH(int, copyErrno);
        QFETCH(int, kind);
        const QString source = newSource(QStringLiteral("chat.db"));
        // The -shm gets 32768 zero bytes and the others are empty. The files only need to exist so
        // that their copy is attempted.
        writeFile(source + suffix, suffix == u"-shm" ? QByteArray(32768, '\0') : QByteArray());
        m_files.copyErrno = copyErrno;
        // Only the companion with this suffix fails. The database's own name ends in ".db", which
        // none of these suffixes match.
        m_files.failingSuffix = suffix;
        try {
            const ImportRecord record = manager().importDatabase(source);
            // Getting here is right only for the row that expects success, and the copy must then
            // hold the source's one row.
            QCOMPARE(kind, -1);
            QCOMPARE(rowsIn(manager().caseFolder(record) + "/chat.db"), 1);
        } catch (const ImportError& e) {
            QCOMPARE(int(e.kind()), kind);
            // The error names the companion that failed, not the database.
            QVERIFY2(e.description().contains(source + suffix), qPrintable(e.description()));
            QVERIFY(!manager().loadMostRecentRecord());
        }
    }

    void hotJournalIsRolledBackOnTheCopy()
    {
        // A writer killed in the middle of a transaction whose changes had already spilled into the
        // database file, leaving its journal beside it.
        QString sql = messagesSchema;
        // 400 rows padded with 500 'x' each fill enough pages for a transaction's changes to spill
        // into the database file before it commits.
        for (int i = 0; i < 400; ++i)
            sql += QStringLiteral("INSERT INTO message (text) VALUES ('committed %1' || printf('%.500c', 'x'));").arg(i);
        const QString source = newSource(QStringLiteral("chat.db"), sql);
        if (!testsupport::killWriterMidTransaction(source, QStringLiteral("message"), QStringLiteral("text")))
            QSKIP("the sqlite3 shell is not installed");
        QVERIFY(QFileInfo(source + "-journal").size() > 0);
        {
            // The source as the writer left it: uncommitted text in the file itself.
            const QByteArray bytes = readFile(source);
            QVERIFY(bytes.contains("uncommitted"));
        }
        const QString folder = QFileInfo(source).absolutePath();
        const auto before = snapshot(folder);

        const ImportRecord record = manager().importDatabase(source);

        // The source, its hot journal included, is unchanged. The rollback therefore happened on
        // the copy only.
        QCOMPARE(snapshot(folder), before);
        const QString copy = manager().caseFolder(record) + "/chat.db";
        // No journal is left in the case folder after the rollback.
        QCOMPARE(QDir(manager().caseFolder(record)).entryList(QDir::Files), QStringList({"audit.jsonl", "chat.db", "import.json"}));
        sql::Connection db(copy, sql::OpenOptions{sql::Access::ReadOnly});
        auto counts = db.prepare("SELECT count(*), sum(text LIKE 'committed%') FROM message");
        QVERIFY(counts.step());
        // 400 rows, all of them committed ones, and no uncommitted bytes left anywhere in the copy
        // file.
        QCOMPARE(counts.row().int64(0), 400);
        QCOMPARE(counts.row().int64(1), 400);
        QVERIFY(!readFile(copy).contains("uncommitted"));
    }

    void filesTheReaderCannotReadAreRefused_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("says");
        // The full schema minus the chat table, used as the base for the first two rows.
        const QString noChat = QString(messagesSchema).replace("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY);", "");
        QTest::addRow("no chat table") << noChat
                                       << "Failed to import the database: the file cannot be read as a Messages "
                                          "database: no such table: chat";
        QTest::addRow("a view in place of a table")
            << noChat + "CREATE VIEW chat AS SELECT 1 AS ROWID;"
            << "Failed to import the database: the file cannot be read as a Messages database: the file is not "
               "a Messages database: chat is not a table";
        // The join table keeps its name but only a column x, so a query naming its real columns
        // fails.
        QTest::addRow("a join table without its columns")
            << QString(messagesSchema).replace("chat_message_join (chat_id INTEGER, message_id INTEGER)",
                                               "chat_message_join (x)")
            << "Failed to import the database: the file cannot be read as a Messages database: no such column: ";
    }

    void filesTheReaderCannotReadAreRefused()
    {
        QFETCH(QString, sql);
        QFETCH(QString, says);
        const QString source = newSource(QStringLiteral("chat.db"), sql);
        try {
            manager().importDatabase(source);
            QFAIL("imported");
        } catch (const ImportError& e) {
            QVERIFY2(e.description().startsWith(says), qPrintable(e.description()));
        }
        // A source that the reader cannot read leaves no case folder behind.
        QCOMPARE(QDir(manager().casesRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void damageSQLiteCanSeeIsRefused()
    {
        // 300 rows with an index on text, so the index has many entries to disagree with.
        QString sql = messagesSchema + "CREATE INDEX by_text ON message (text);";
        for (int i = 0; i < 300; ++i)
            sql += QStringLiteral("INSERT INTO message (text) VALUES ('row %1');").arg(i);
        const QString source = newSource(QStringLiteral("chat.db"), sql);
        // The index's definition changed behind its back, so its entries no longer match the table:
        // every page still parses, and only the integrity check sees the damage.
        {
            sql::Connection db(source, sql::OpenOptions{sql::Access::ReadWrite});
            // With writable_schema on, the index's stored definition is replaced by upper(text)
            // while its entries still hold the plain text values.
            db.execute("PRAGMA writable_schema = ON;"
                       "UPDATE sqlite_master SET sql = 'CREATE INDEX by_text ON message (upper(text))' "
                       "WHERE name = 'by_text';");
        }
        try {
            manager().importDatabase(source);
            QFAIL("imported a damaged file");
        } catch (const std::exception& e) {
            // The error quotes SQLite's integrity check after this fixed prefix.
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(
                         "Failed to import the database: the database is damaged (SQLite’s integrity check: "),
                     e.what());
        }
        QCOMPARE(QDir(manager().casesRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void missingColumnsReadAsNullEverywhere()
    {
        // No message.date, no message.handle_id, no handle.id: a case that lists and loads.
        const QString source = newSource(
            QStringLiteral("chat.db"),
            messagesSchema + "INSERT INTO message VALUES (1, 'hi'); INSERT INTO chat VALUES (5);"
                             "INSERT INTO chat_message_join VALUES (5, 1); INSERT INTO handle VALUES (1, NULL);"
                             "INSERT INTO chat_handle_join VALUES (5, 1);");
        // The copy imports with its one message even though columns the reader uses are absent.
        const ImportRecord record = manager().importDatabase(source);
        QCOMPARE(rowsIn(manager().caseFolder(record) + "/chat.db"), 1);
    }

    void casesArePrivate()
    {
        const ImportRecord record = manager().importDatabase(newSource(QStringLiteral("chat.db")));
        const QString folder = manager().caseFolder(record);
        // The case folder is owner-only (0700) and its files owner read-write (0600).
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(folder + "/chat.db"), 0600);
        QCOMPARE(modeOf(folder + "/import.json"), 0600);

        // A case made before the rule is tightened when it is opened.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder + "/chat.db").constData(), 0644) == 0);
        // contacts.json is not made by the import, yet opening the case still tightens it.
        writeFile(folder + "/contacts.json", "{}");
        QVERIFY(::chmod(QFile::encodeName(folder + "/contacts.json").constData(), 0644) == 0);
        // Loading the most recent record is what tightens the modes of an existing case.
        QVERIFY(manager().loadMostRecentRecord());
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(folder + "/chat.db"), 0600);
        QCOMPARE(modeOf(folder + "/contacts.json"), 0600);
    }

    void leftoversOfInterruptedImports()
    {
        const ImportRecord record = manager().importDatabase(newSource(QStringLiteral("chat.db")));
        const QString root = manager().casesRoot();
        // Both folder names are uppercase UUIDs, shaped like the id-named case folders, unlike
        // "keep me".
        const QString abandoned = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString running = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString notOurs = root + QStringLiteral("/keep me");
        for (const QString& folder : {abandoned, running, notOurs}) {
            QVERIFY(QDir().mkpath(folder));
            writeFile(folder + "/chat.db", QByteArray(4096, 'x'));
        }
        // A half-written import.json.part and no lock mark this folder as an abandoned import.
        writeFile(abandoned + "/import.json.part", "{");
        // An import still filling its folder holds a lock on it.
        const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        const auto release = qScopeGuard([&] { ::close(held); });

        const auto found = manager().loadMostRecentRecord();
        QVERIFY(found);
        QCOMPARE(found->record, record);
        // Only the abandoned folder is removed. The locked one and the one not named like a case
        // are left with their files.
        QVERIFY(!QFileInfo::exists(abandoned));
        QVERIFY(QFileInfo::exists(running + "/chat.db"));
        QVERIFY(QFileInfo::exists(notOurs + "/chat.db"));
    }

    // EACCES and EPERM count as permission refusals. Other errors such as EIO or ENOSPC are plain
    // copy failures.
    void readingNotPermitted_data()
    {
        QTest::addColumn<int>("copyErrno");
        QTest::addColumn<bool>("permission");
        QTest::addRow("EACCES") << EACCES << true;
        QTest::addRow("EPERM") << EPERM << true;
        QTest::addRow("EIO") << EIO << false;
        QTest::addRow("ENOSPC") << ENOSPC << false;
    }

    void readingNotPermitted()
    {
        QFETCH(int, copyErrno);
        QFETCH(bool, permission);
        const QString source = newSource(QStringLiteral("chat.db"));
        // With the default ".db" suffix, the copy of the database itself fails with this errno.
        m_files.copyErrno = copyErrno;
        try {
            manager().importDatabase(source);
            QFAIL("imported");
        } catch (const ImportError& e) {
            QCOMPARE(e.kind(),
                     permission ? ImportError::Kind::permissionDenied : ImportError::Kind::copyFailed);
            if (permission)
                QCOMPARE(e.description(), "Couldn't read " + source + ImportError::permissionAdvice(ImportError::builtForMac));
            else
                QVERIFY(e.description().contains(QString::fromLocal8Bit(strerror(copyErrno))));
        }
    }

    void localDatabase()
    {
        // The local database lives under the home folder that manager() hands to ImportManager.
        const QString local = m_home + "/Library/Messages/chat.db";
        try {
            manager().importLocalDatabase();
            QFAIL("imported");
        } catch (const ImportError& e) {
            // With nothing there, the error is sourceNotFound naming the exact path looked at.
            QCOMPARE(e.description(), "No Messages database found at " + local + ".");
        }

        QDir().mkpath(m_home + "/Library/Messages/Attachments");
        testsupport::writeDatabase(local, messagesSchema);
        // The file exists but isReadable refuses it, which must give permissionDenied carrying the
        // path as payload.
        m_files.unreadable = local;
        try {
            manager().importLocalDatabase();
            QFAIL("imported");
        } catch (const ImportError& e) {
            QCOMPARE(e.kind(), ImportError::Kind::permissionDenied);
            QCOMPARE(e.payload(), local);
        }

        m_files.unreadable.clear();
        const ImportRecord record = manager().importLocalDatabase();
        QCOMPARE(record.sourcePath, local);
        // The Attachments folder made beside the local database becomes the attachments root.
        QCOMPARE(record.attachmentsRoot, m_home + "/Library/Messages/Attachments");
    }

    // A Mac's Messages folder copied whole, or a copied home folder holding it: chat.db inside it,
    // its Attachments as the attachments root when there is one; a refresh reads the same folder.
    void messagesFolder_data()
    {
        QTest::addColumn<QString>("database");    // relative to the chosen folder; empty for none
        QTest::addColumn<bool>("withAttachments"); // an Attachments folder beside the database
        QTest::addColumn<QString>("chosen");      // what the user picks, relative to the folder
        QTest::addRow("Messages folder") << "chat.db" << true << "";
        QTest::addRow("chosen with a trailing slash") << "chat.db" << true << "/";
        QTest::addRow("without Attachments") << "chat.db" << false << "";
        QTest::addRow("a copied home folder") << "Library/Messages/chat.db" << true << "";
        QTest::addRow("nothing in it") << "" << false << "";
        QTest::addRow("chat.db is a folder") << "chat.db/" << false << "";
    }

    void messagesFolder()
    {
        QFETCH(QString, database);
        QFETCH(bool, withAttachments);
        QFETCH(QString, chosen);
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + "/Messages");
        QDir().mkpath(folder);
        // A database entry ending in "/" makes chat.db a folder, not a file.
        if (database.endsWith(u'/'))
            QDir().mkpath(folder + u'/' + database);
        else if (!database.isEmpty()) {
            QDir().mkpath(QFileInfo(folder + u'/' + database).absolutePath());
            testsupport::writeDatabase(folder + u'/' + database,
                                       messagesSchema + "INSERT INTO message VALUES (1, 'hi');");
        }
        // The Attachments path beside the database, whether or not the row creates it.
        const QString attachments = QFileInfo(folder + u'/' + database).absolutePath() + "/Attachments";
        if (withAttachments)
            QDir().mkpath(attachments);

        if (database.isEmpty() || database.endsWith(u'/')) {
            // Without a usable chat.db, no database is reported and the import fails with
            // sourceNotFound naming the folder's own chat.db.
            QVERIFY(!manager().messagesFolderDatabase(folder + chosen));
            try {
                manager().importMessagesFolder(folder + chosen);
                QFAIL("imported");
            } catch (const ImportError& e) {
                QCOMPARE(e.kind(), ImportError::Kind::sourceNotFound);
                QCOMPARE(e.description(), "No Messages database found at " + folder + "/chat.db.");
            }
            QVERIFY(!manager().loadMostRecentRecord());
            return;
        }
        const QString db = folder + u'/' + database;
        // The trailing-slash row must still give the path without a doubled slash.
        QCOMPARE(manager().messagesFolderDatabase(folder + chosen), db);
        const QByteArray before = readFile(db);
        const ImportRecord record = manager().importMessagesFolder(folder + chosen);
        QCOMPARE(record.sourcePath, db);
        // With no Attachments folder the root stays empty, not a path to a missing folder.
        QCOMPARE(record.attachmentsRoot, withAttachments ? std::optional<QString>(attachments) : std::nullopt);
        QCOMPARE(rowsIn(manager().caseFolder(record) + "/chat.db"), 1);
        QCOMPARE(readFile(db), before);
        // A refresh reads the same database and keeps the same attachments root.
        const ImportRecord again = manager().reimport(record);
        QCOMPARE(again.sourcePath, db);
        QCOMPARE(again.attachmentsRoot, record.attachmentsRoot);
    }

    void refreshCarriesNamesAndNeedsTheSource()
    {
        const QString source = newSource(QStringLiteral("chat.db"));
        const ImportRecord first = manager().importDatabase(source);
        // contacts.json is written by hand. The refresh must carry these bytes over unchanged.
        const QByteArray names = "{\n    \"names\": {\n        \"+15551234567\": \"Ann\"\n    }\n}\n";
        writeFile(manager().caseFolder(first) + "/contacts.json", names);

        const ImportRecord second = manager().reimport(first);
        QVERIFY(second.id != first.id);
        QCOMPARE(readFile(manager().caseFolder(second) + "/contacts.json"), names);
        // Refreshing makes a new case with a new id but does not remove the old one.
        QVERIFY(QFileInfo::exists(manager().caseFolder(first))); // the caller removes the old case

        const ImportRecord withoutNames = manager().importDatabase(source);
        const ImportRecord third = manager().reimport(withoutNames);
        // When the case being refreshed had no names, none are invented for the new one.
        QVERIFY(!QFileInfo::exists(manager().caseFolder(third) + "/contacts.json"));

        QFile::remove(source);
        try {
            manager().reimport(first);
            QFAIL("refreshed a moved source");
        } catch (const ImportError& e) {
            // Once the source is gone, refreshing gives the same sourceNotFound text as a first
            // import would.
            QCOMPARE(e.description(), "No Messages database found at " + source + ".");
        }
    }

    void refreshOfTheLocalDatabaseWithoutAccess()
    {
        const QString local = m_home + "/Library/Messages/chat.db";
        QDir().mkpath(QFileInfo(local).absolutePath());
        testsupport::writeDatabase(local, messagesSchema);
        const ImportRecord record = manager().importLocalDatabase();
        // Access lost after the import makes the refresh fail with the permission text this build
        // uses.
        m_files.unreadable = local;
        try {
            manager().reimport(record);
            QFAIL("refreshed");
        } catch (const ImportError& e) {
            QCOMPARE(e.description(), "Couldn't read " + local + ImportError::permissionAdvice(ImportError::builtForMac));
        }
    }

    void fingerprints_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The rows sit at 0 bytes, 3 bytes, exactly 1 << 20 = 1048576 bytes and one byte more.
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("abc") << QByteArray("abc");
        QTest::addRow("exactly one chunk") << QByteArray(1 << 20, 'x');
        QTest::addRow("a chunk and a byte") << QByteArray((1 << 20) + 1, 'y');
    }

    void fingerprints()
    {
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("hash.bin"));
        writeFile(path, content);
        const QString digest = manager().sha256(path);
        // 64 hex characters, the length of a SHA-256 digest.
        QCOMPARE(digest.size(), 64);
        QCOMPARE(digest, hashOf(path));
        // The empty row is also compared with the standard SHA-256 of zero bytes.
        if (content.isEmpty())
            QCOMPARE(digest,
                     QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void casesRootIsAFile()
    {
        // A plain file stands where the cases folder must be made.
        writeFile(m_support + "/Trovane/Cases", "not a folder");
        try {
            manager().importDatabase(newSource(QStringLiteral("chat.db")));
            QFAIL("imported");
        } catch (const ImportError& e) {
            QCOMPARE(e.kind(), ImportError::Kind::writeFailed);
            QCOMPARE(e.payload(), m_support + "/Trovane/Cases");
            // The error names that path and carries the system's "Not a directory" text.
            QVERIFY2(e.description().contains("Not a directory"), qPrintable(e.description()));
        }
    }

    void fullDisk()
    {
        // A real full file system: a small tmpfs, where the machine lets us mount one.
        const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
        QDir().mkpath(mountPoint);
        // Mounting needs privileges the machine may not give, and then the test is skipped with
        // the reason.
        if (::mount("tmpfs", mountPoint.toUtf8().constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP(qPrintable("cannot mount a small tmpfs here: " + QString::fromLocal8Bit(strerror(errno))));
        // Unmounts however the test ends, so the temporary directory can be removed.
        const auto unmount = qScopeGuard([&] { ::umount(mountPoint.toUtf8().constData()); });
        // Moving the support folder onto the 256 KiB tmpfs puts the cases root on it.
        m_support = mountPoint;
        QString sql = messagesSchema;
        // 400 rows of 2000 bytes come to about 800,000 bytes, far beyond the 262,144 bytes the
        // tmpfs holds.
        for (int i = 0; i < 400; ++i)
            sql += QStringLiteral("INSERT INTO message (text) VALUES (printf('%.2000c', 'x'));");
        const QString source = newSource(QStringLiteral("big.db"), sql);
        try {
            manager().importDatabase(source);
            QFAIL("imported onto a full disk");
        } catch (const ImportError& e) {
            QCOMPARE(e.kind(), ImportError::Kind::writeFailed);
            // The text names the case folder being written inside the cases root and ends with the
            // system's text for ENOSPC.
            QVERIFY2(e.description().startsWith("Couldn't write the case into " + manager().casesRoot() + "/"),
                     qPrintable(e.description()));
            QVERIFY2(e.description().endsWith(": " + QString::fromLocal8Bit(strerror(ENOSPC)) + "."),
                     qPrintable(e.description()));
        }
        QVERIFY(!manager().loadMostRecentRecord());
        // The partial copy is removed together with its folder, so the cases root is empty.
        QCOMPARE(QDir(manager().casesRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList()); // the partial copy went with its folder
    }
};

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
