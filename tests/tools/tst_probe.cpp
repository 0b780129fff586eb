// The developer probe: JSON faithful to the records on standard output, one clear line and a
// non-zero status on failure.

#include "backupwriter.h"
#include "cases/importrecord.h"
#include "cases/isojson.h"
#include "fixturebuilder.h"
#include "testhelpers.h"

#include "poppler-qt6.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace trovane;

namespace {

struct Result
{
    // Stays -1 unless the process exited normally, so a crash never passes as a status a test
    // expects.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built trovane-probe with args, waits for it, then collects both streams in full. When
// dataHome is given, XDG_DATA_HOME points there, so imports create cases under
// dataHome/Trovane/Cases, where the tests then build the case folder path. Calls without dataHome
// name a case folder directly.
Result probe(const QStringList& args, const QString& dataHome = {})
{
    QProcess process;
    if (!dataHome.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        process.setProcessEnvironment(env);
    }
    process.start(testsupport::binDir() + QStringLiteral("/trovane-probe"), args);
    // A run is given at most 60 seconds; standard output and error are read only after this wait.
    process.waitForFinished(60000);
    return Result{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                  process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

// Drives the probe as a separate process for each command. Each test checks the JSON on standard
// output, the exit status, and the one-line message on standard error.
class TestProbe : public QObject
{
    Q_OBJECT

private:
    // One temporary folder shared by every test in the class; each test works under its own
    // subfolder or file names, so cases and outputs from different tests do not mix.
    QTemporaryDir m_dir;

private slots:
    // Chats 2 and 5, with identifiers '+15551234567' and '5551234567', come back as one
    // conversation. It takes id 2, chat 5's display name, and all three messages.
    void conversationsAsRecords()
    {
        const QString db = m_dir.filePath(QStringLiteral("c.db"));
        testsupport::writeDatabase(db, QStringLiteral(R"(
            CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT, display_name TEXT, style INTEGER);
            CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
            CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
            CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER);
            CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
            INSERT INTO handle VALUES (1, '+15551234567');
            INSERT INTO chat VALUES (2, 'g2', '+15551234567', NULL, 45), (5, 'g5', '5551234567', 'Ann', 45);
            INSERT INTO chat_handle_join VALUES (2, 1);
            INSERT INTO message VALUES (1, 1), (2, 700000000000000000), (3, 0);
            INSERT INTO chat_message_join VALUES (2, 1), (5, 2), (5, 3);
        )"));
        // The conversations command reads the database path it is given; no case folder is
        // involved.
        const Result result = probe({QStringLiteral("conversations"), db});
        QCOMPARE(result.status, 0);
        QVERIFY(result.err.isEmpty());
        const QJsonArray list = QJsonDocument::fromJson(result.out).array();
        QCOMPARE(list.size(), 1);
        const QJsonObject c = list[0].toObject();
        // keys() comes back sorted, so this fixes the exact set of fields: any added or missing
        // field fails the test.
        QCOMPARE(c.keys(), QStringList({"chatIDs", "chatIdentifier", "displayName", "firstDate", "guid", "id",
                                        "isGroup", "lastDate", "messageCount", "participants"}));
        QCOMPARE(c["id"].toInteger(), 2);
        QCOMPARE(c["chatIDs"].toArray(), QJsonArray({2, 5}));
        QCOMPARE(c["displayName"].toString(), QStringLiteral("Ann"));
        // Dates come out as seconds plus 978307200. Date 1 is read as seconds and gives 978307201.
        // 700000000000000000 is read as nanoseconds, 700000000 seconds, giving 1678307200. Message
        // 3's date 0 sets neither bound but still counts in messageCount.
        QCOMPARE(c["firstDate"].toDouble(), 978307201.0);
        QCOMPARE(c["lastDate"].toDouble(), 1678307200.0);
        QCOMPARE(c["messageCount"].toInteger(), 3);
        // Only chat 2 has a chat_handle_join row, so there is one participant.
        QCOMPARE(c["participants"].toArray(), QJsonArray({"+15551234567"}));
    }

    // Status 1 is a failure while working and 2 a usage error; each row names text that must
    // appear in the single error line.
    void failuresSayWhyOnOneLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // NOTDB is a placeholder, swapped for a real path inside the test because the file lives
        // in m_dir.
        QTest::addRow("not a database")
            << QStringList{"conversations", "NOTDB"} << 1 << "file is not a database";
        QTest::addRow("missing file")
            << QStringList{"conversations", "/nonexistent/chat.db"} << 1
            << "Couldn’t open “/nonexistent/chat.db”: No such file or directory";
        QTest::addRow("no command") << QStringList{} << 2 << "usage:";
        QTest::addRow("unknown command") << QStringList{"frobnicate"} << 2 << "usage:";
        QTest::addRow("missing argument") << QStringList{"conversations"} << 2 << "usage:";
    }

    void failuresSayWhyOnOneLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        // A non-empty file of 100 text lines, so the open fails on its contents, not on a missing
        // file.
        const QString notDB = m_dir.filePath(QStringLiteral("not.db"));
        testsupport::writeFile(notDB, QByteArray("plain text\n").repeated(100));
        // Substitutes the path wherever NOTDB appears; rows without it are left as they are.
        args.replaceInStrings(QStringLiteral("NOTDB"), notDB);
        const Result result = probe(args);
        QCOMPARE(result.status, status);
        // A failure must leave standard output empty.
        QVERIFY(result.out.isEmpty());
        // Exactly one newline on standard error: the reason fits on a single line.
        QCOMPARE(result.err.count('\n'), 1);
        QVERIFY2(result.err.contains(says.toUtf8()), result.err.constData());
    }

    // Import, index, search and reimport all share one data home, so each command finds the case
    // the one before it made.
    void importIndexAndSearch()
    {
        const QString dataHome = m_dir.filePath(QStringLiteral("flow"));
        const QString source = m_dir.filePath(QStringLiteral("flow-source/chat.db"));
        QDir().mkpath(QFileInfo(source).absolutePath());
        testsupport::writeDatabase(source, QStringLiteral(R"(
            CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
            CREATE TABLE chat (ROWID INTEGER PRIMARY KEY);
            CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
            CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY);
            CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);
            CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, attributedBody BLOB, date INTEGER,
                is_from_me INTEGER, handle_id INTEGER, cache_has_attachments INTEGER, associated_message_type INTEGER);
            CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
            INSERT INTO message VALUES (1, 'Lunch at the café?', NULL, 700000000000000000, 0, 0, 0, 0),
                                       (2, 'Sure', NULL, 700000001000000000, 1, 0, 1, 0);
            INSERT INTO chat_message_join VALUES (3, 1), (3, 2);
            INSERT INTO chat VALUES (3);
        )"));
        // Import prints the case record, whose id names the case folder under the data home.
        Result result = probe({QStringLiteral("import"), source}, dataHome);
        QCOMPARE(result.status, 0);
        const QJsonObject record = QJsonDocument::fromJson(result.out).object();
        const QString caseDir = dataHome + QStringLiteral("/Trovane/Cases/") + record["id"].toString();
        // The record keeps the path of the source it was imported from.
        QCOMPARE(record["sourcePath"].toString(), source);

        result = probe({QStringLiteral("index"), caseDir}, dataHome);
        QCOMPARE(result.status, 0);
        // Both messages are in the full-text and metadata tables, and none is shared with another
        // chat, since chat 3 is the only chat.
        QCOMPARE(QJsonDocument::fromJson(result.out).object(),
                 (QJsonObject{{"messages_fts", 2}, {"msg_meta", 2}, {"msg_other_chats", 0}, {"joinDatesMirror", false}}));
        // Standard error's last line reads 1.000000; the counts appear only on standard output.
        QVERIFY(result.err.endsWith("1.000000\n"));

        // "CAFE" finds "café", so matching ignores both letter case and the accent.
        result = probe({QStringLiteral("search"), caseDir, QStringLiteral("--query"), QStringLiteral("CAFE")},
                       dataHome);
        QCOMPARE(result.status, 0);
        const QJsonArray hits = QJsonDocument::fromJson(result.out).array();
        QCOMPARE(hits.size(), 1);
        // The matched word is wrapped in U+0002 and U+0003 markers inside the snippet.
        QCOMPARE(hits[0].toObject()["snippet"].toString(), QStringLiteral("Lunch at the \u0002café\u0003?"));
        // Message 2 alone has is_from_me 1 and cache_has_attachments 1, so "me" with
        // attachments-only yields exactly one hit.
        result = probe({QStringLiteral("search"), caseDir, QStringLiteral("--sender"), QStringLiteral("me"),
                        QStringLiteral("--attachments-only")},
                       dataHome);
        QCOMPARE(QJsonDocument::fromJson(result.out).array().size(), 1);
        result =
            probe({QStringLiteral("search"), caseDir, QStringLiteral("--sender"), QStringLiteral("nobody")},
                  dataHome);
        // An unknown sender value is a usage error, status 2.
        QCOMPARE(result.status, 2);

        // Reimport takes the case id rather than a path, and produces a case with a new id.
        result = probe({QStringLiteral("reimport"), record["id"].toString()}, dataHome);
        QCOMPARE(result.status, 0);
        QVERIFY(QJsonDocument::fromJson(result.out).object()["id"].toString() != record["id"].toString());
    }

    // One chat of three messages from one handle, a day apart, is exported to PDF under several
    // options, to RSMF and as a production folder. The case copy is then altered; later exports
    // must be refused, and the audit log must show all of it.
    void exportCommand()
    {
        const QString dataHome = m_dir.filePath(QStringLiteral("export"));
        const QString source = m_dir.filePath(QStringLiteral("export-source/chat.db"));
        QDir().mkpath(QFileInfo(source).absolutePath());
        // Set inside the builder callback, then passed as every --chats value.
        qint64 chat = 0;
        testsupport::FixtureBuilder::write(source, {}, [&](testsupport::FixtureBuilder& b) {
            const qint64 alex = b.addHandle(testsupport::handleRow(QStringLiteral("+15551234567")));
            testsupport::ChatRow row;
            row.participants = {alex};
            chat = b.addChat(row);
            for (int i = 0; i < 3; ++i) {
                testsupport::MessageRow m;
                m.chats = {chat};
                m.handle = alex;
                // Dates are in nanoseconds, each message 86400 seconds after the last. The three
                // fall on three separate days, which later gives three RSMF files.
                m.date = 700000000000000000 + i * 86400 * testsupport::nanosPerSecond;
                m.text = QStringLiteral("message %1").arg(i + 1);
                b.addMessage(m);
            }
        });
        Result result = probe({QStringLiteral("import"), source}, dataHome);
        QCOMPARE(result.status, 0);
        const QString caseDir = dataHome + QStringLiteral("/Trovane/Cases/") +
                                QJsonDocument::fromJson(result.out).object()["id"].toString();
        const QString names = m_dir.filePath(QStringLiteral("names.json"));
        // Maps the handle to a name and $owner to another; the first export reads it through
        // --names.
        testsupport::writeFile(names, R"({"+15551234567": "Alex", "$owner": "Dana"})");
        const QString out = m_dir.filePath(QStringLiteral("out.pdf"));
        // Arguments shared by later runs, which append options. No dataHome is passed from here
        // on, since the case folder is named directly.
        const QStringList base{QStringLiteral("export"),  caseDir,
                               QStringLiteral("--chats"), QString::number(chat),
                               QStringLiteral("--out"),   out};

        // Bates numbering starts at 100 with 4 digits, so four pages take ABC0100 through ABC0103.
        result = probe(base + QStringList{"--bates-prefix", "ABC", "--bates-start", "100", "--bates-digits",
                                          "4", "--names", names, "--jurisdiction", "canada"});
        QCOMPARE(result.status, 0);
        // Hashes the file when called, so each comparison checks the PDF just written over out.
        const auto pdfHash = [&out] {
            return QString::fromLatin1(
                QCryptographicHash::hash(testsupport::readFile(out), QCryptographicHash::Sha256).toHex());
        };
        // The declaration names both kinds of fingerprint, and takes two pages for it.
        QCOMPARE(QJsonDocument::fromJson(result.out).object(), (QJsonObject{{"path", out},
                                                                            {"pages", 4},
                                                                            {"messages", 3},
                                                                            {"batesFirst", "ABC0100"},
                                                                            {"batesLast", "ABC0103"},
                                                                            {"sha256", pdfHash()},
                                                                            {"timeZone", QString::fromUtf8(QTimeZone::systemTimeZoneId())}}));
        // The file begins with the PDF header bytes.
        QVERIFY(testsupport::readFile(out).startsWith("%PDF"));

        // A date range of the second day only, transcript alone, no Bates numbers.
        const QDateTime second = QDateTime::fromSecsSinceEpoch(978307200 + 700000000 + 86400, Qt::LocalTime);
        // Start and end are the same instant, yet the export still holds that message. The result
        // is one message on one page, with both Bates fields null.
        result = probe(base + QStringList{"--scope", "dateRange", "--start", second.toString(Qt::ISODate),
                                          "--end", second.toString(Qt::ISODate), "--no-cover",
                                          "--no-declaration", "--no-bates"});
        QCOMPARE(result.status, 0);
        QCOMPARE(QJsonDocument::fromJson(result.out).object(),
                 (QJsonObject{{"path", out},
                              {"pages", 1},
                              {"messages", 1},
                              {"batesFirst", QJsonValue::Null},
                              {"batesLast", QJsonValue::Null},
                              {"sha256", pdfHash()},
                              {"timeZone", QString::fromUtf8(QTimeZone::systemTimeZoneId())}}));

        // The export's zone, stated in the PDF; an unknown zone is a usage error.
        result = probe(base + QStringList{"--time-zone", "Asia/Tokyo", "--no-declaration"});
        QCOMPARE(result.status, 0);
        // The reported zone is the one requested, not the system's.
        QCOMPARE(QJsonDocument::fromJson(result.out).object()["timeZone"].toString(), "Asia/Tokyo");
        result = probe(base + QStringList{"--time-zone", "Mars/Olympus_Mons"});
        // An unknown zone id is refused as usage, status 2, as is the unknown jurisdiction that
        // follows.
        QCOMPARE(result.status, 2);

        result = probe(base + QStringList{"--jurisdiction", "mars"});
        QCOMPARE(result.status, 2);
        // The parent folder does not exist, so the export fails while working, status 1, and says
        // where it could not write.
        result = probe({QStringLiteral("export"), caseDir, QStringLiteral("--chats"), QString::number(chat),
                        QStringLiteral("--out"), m_dir.filePath(QStringLiteral("no/such/out.pdf"))});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("Couldn't create the PDF at "), result.err.constData());

        // RSMF: one file per day, each passing the validator's strict rules.
        const QString folder = m_dir.filePath(QStringLiteral("rsmf"));
        // With --format rsmf, --out names a folder that receives the files.
        result = probe({QStringLiteral("export"), caseDir, QStringLiteral("--chats"), QString::number(chat),
                        QStringLiteral("--out"), folder, QStringLiteral("--format"), QStringLiteral("rsmf")});
        QVERIFY2(result.status == 0, result.err.constData());
        const QJsonObject rsmf = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(rsmf["events"].toInt(), 3);
        // One file for each of the three days.
        QCOMPARE(rsmf["files"].toArray().size(), 3);
        QStringList files;
        // Full paths of every file written, in name order.
        for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
            files.append(folder + u'/' + name);
        // --strict with all paths in one run. A pass is status 0 with one report per file on
        // standard output, which is why out is printed on failure.
        result = probe(QStringList{QStringLiteral("validate-rsmf"), QStringLiteral("--strict")} + files);
        QVERIFY2(result.status == 0, result.out.constData());
        QCOMPARE(QJsonDocument::fromJson(result.out).array().size(), 3);
        // A file that fails: the reports on standard output, status 1.
        testsupport::writeFile(m_dir.filePath(QStringLiteral("bad.rsmf")), "From: nobody <>\r\n\r\nno attachment\r\n");
        result = probe({QStringLiteral("validate-rsmf"), m_dir.filePath(QStringLiteral("bad.rsmf"))});
        // A failed check gives status 1 and still prints its report on standard output.
        QCOMPARE(result.status, 1);
        QVERIFY(result.out.contains("MissingVersionHeader"));

        // A production folder, whole scope, that sha256sum verifies.
        const QString production = m_dir.filePath(QStringLiteral("production"));
        // --slicing whole puts the entire chat into a single RSMF file.
        result = probe({QStringLiteral("export"), caseDir, QStringLiteral("--chats"), QString::number(chat),
                        QStringLiteral("--out"), production, QStringLiteral("--production"),
                        QStringLiteral("--slicing"), QStringLiteral("whole")});
        QVERIFY2(result.status == 0, result.err.constData());
        QCOMPARE(QJsonDocument::fromJson(result.out).object()["rsmfFiles"].toInt(), 1);
        // Runs the system sha256sum inside the folder; -c checks each listed file against
        // SHA256SUMS and exits 0 only if all match.
        QProcess sums;
        sums.setWorkingDirectory(production);
        sums.start(QStringLiteral("sha256sum"), {QStringLiteral("-c"), QStringLiteral("SHA256SUMS")});
        QVERIFY(sums.waitForFinished());
        QCOMPARE(sums.exitCode(), 0);
        // An existing folder is never replaced.
        result = probe({QStringLiteral("export"), caseDir, QStringLiteral("--chats"), QString::number(chat),
                        QStringLiteral("--out"), production, QStringLiteral("--production")});
        // The folder from the previous run already exists, so this run fails with status 1.
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("Couldn't create the production folder at "), result.err.constData());

        // verify: a match, then a changed copy is found and refuses the export; both checks and
        // every export are in the audit log.
        result = probe({QStringLiteral("verify"), caseDir});
        // The case copy's hash equals the recorded one, and both are printed.
        QCOMPARE(result.status, 0);
        QJsonObject check = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(check["result"].toString(), "match");
        QCOMPARE(check["actual"], check["expected"]);
        // Appending one byte to the case's copy changes its hash without touching the source.
        QFile copy(caseDir + QStringLiteral("/chat.db"));
        QVERIFY(copy.open(QIODevice::Append));
        copy.write("x");
        copy.close();
        result = probe({QStringLiteral("verify"), caseDir});
        check = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(check["result"].toString(), "mismatch");
        // A mismatch also reports matches as false.
        QVERIFY(!check["matches"].toBool());
        // The plain PDF export is refused once the copy no longer matches.
        result = probe(base);
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("no longer matches"), result.err.constData());
        // RSMF files are refused alike, before anything is written.
        const QString refused = m_dir.filePath(QStringLiteral("refused-rsmf"));
        result = probe({QStringLiteral("export"), caseDir, QStringLiteral("--chats"), QString::number(chat),
                        QStringLiteral("--out"), refused, QStringLiteral("--format"), QStringLiteral("rsmf")});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("no longer matches"), result.err.constData());
        // Refused before writing: not even the output folder is created.
        QVERIFY(!QFileInfo::exists(refused));
        // audit prints the case log as a JSON array; each entry has an event, and export entries
        // also have a format.
        result = probe({QStringLiteral("audit"), caseDir});
        QStringList events;
        QStringList formats;
        for (const QJsonValue& line : QJsonDocument::fromJson(result.out).array()) {
            events.append(line["event"].toString());
            if (line["event"].toString() == u"export")
                formats.append(line["format"].toString());
        }
        // Only the successful exports are logged: three PDFs, one RSMF and one production. Runs
        // that ended with status 1 or 2 added no export entry.
        QCOMPARE(formats, QStringList({"pdf", "pdf", "pdf", "rsmf", "production"}));
        // The log's last four entries are verify events, so the two refused exports left no export
        // entry after them.
        QCOMPARE(events.mid(events.size() - 4), QStringList({"verify", "verify", "verify", "verify"}));
        // The case's log begins with its import.
        QCOMPARE(events.first(), "import");
    }

    // Every conversation of the real sample databases exports in each declaration form, and bare.
    // A case made from an iPhone backup: the probe's cover names the device and the backup's date
    // in the export's zone, as the window's does.
    void exportOfABackupCaseNamesTheDevice()
    {
        // One chat with one message, written into a backup folder and imported with import-backup.
        const QString dataHome = m_dir.filePath(QStringLiteral("backup-export"));
        const QString db = m_dir.filePath(QStringLiteral("backup-export-source/sms.db"));
        QDir().mkpath(QFileInfo(db).absolutePath());
        qint64 chat = 0;
        testsupport::FixtureBuilder::write(db, {}, [&](testsupport::FixtureBuilder& b) {
            const qint64 alex = b.addHandle(testsupport::handleRow(QStringLiteral("+15551234567")));
            testsupport::ChatRow row;
            row.participants = {alex};
            chat = b.addChat(row);
            testsupport::MessageRow m;
            m.chats = {chat};
            m.handle = alex;
            m.date = 700000000000000000;
            m.text = QStringLiteral("from the phone");
            b.addMessage(m);
        });
        const QString backup = m_dir.filePath(QStringLiteral("backup-export-device"));
        testsupport::BackupOptions options; // Dana’s iPhone, serial F2LXK0TEST01, backed up 2026-11-30 18:05 UTC
        // The backup holds the messages database built above; options supply the device name,
        // serial and backup time noted beside it.
        testsupport::writeBackup(backup, testsupport::messagesEntries(db, QString()), options);
        // import-backup takes the backup folder rather than a chat.db path.
        Result result = probe({QStringLiteral("import-backup"), backup}, dataHome);
        QCOMPARE(result.status, 0);
        const QString caseDir = dataHome + QStringLiteral("/Trovane/Cases/") +
                                QJsonDocument::fromJson(result.out).object()["id"].toString();
        const QString out = m_dir.filePath(QStringLiteral("backup-export.pdf"));
        result = probe({QStringLiteral("export"), caseDir, QStringLiteral("--chats"), QString::number(chat),
                        QStringLiteral("--out"), out, QStringLiteral("--time-zone"), QStringLiteral("Asia/Tokyo")});
        QCOMPARE(result.status, 0);
        // Poppler reads the written PDF; page 0 is the cover.
        const auto pdf = Poppler::Document::load(out);
        QVERIFY(pdf);
        // simplified() collapses line breaks and runs of spaces, so each phrase matches however
        // the cover wraps it.
        const QString cover = pdf->page(0)->text(QRectF()).simplified();
        for (const QString& expected : {QStringLiteral("Source device"), QStringLiteral("Dana’s iPhone"),
                                        QStringLiteral("serial F2LXK0TEST01"),
                                        QStringLiteral("Source backup files SHA-256 (as acquired)"),
                                        QStringLiteral("backup of Dec 1, 2026")}) // 3:05 AM in Tokyo
            QVERIFY2(cover.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + cover));
    }

    // Needs the sample corpus; without it the test is skipped, not failed.
    void exportCorpus()
    {
        const auto corpus = testsupport::corpusDir();
        if (!corpus)
            QSKIP(qPrintable(testsupport::corpusMissingReason()));
        const QString dataHome = m_dir.filePath(QStringLiteral("corpus-export"));
        // Every .db file under databases is imported as a case of its own.
        const QStringList databases =
            QDir(*corpus + QStringLiteral("/databases")).entryList({"*.db"}, QDir::Files);
        QVERIFY(!databases.isEmpty());
        int written = 0;
        for (const QString& name : databases) {
            // The import reads its source at the file level; a copy keeps the corpus untouched.
            const QString source =
                m_dir.filePath(QStringLiteral("corpus-src/") + name + QStringLiteral("/chat.db"));
            // Each copy sits in a folder named after its database file and is itself called
            // chat.db.
            QDir().mkpath(QFileInfo(source).absolutePath());
            QFile::copy(*corpus + QStringLiteral("/databases/") + name, source);
            Result result = probe({QStringLiteral("import"), source}, dataHome);
            QCOMPARE(result.status, 0);
            const QString caseDir = dataHome + QStringLiteral("/Trovane/Cases/") +
                                    QJsonDocument::fromJson(result.out).object()["id"].toString();
            // Conversations are read from the case's own copy of the database.
            result = probe({QStringLiteral("conversations"), caseDir + QStringLiteral("/chat.db")});
            QCOMPARE(result.status, 0);
            for (const QJsonValue& c : QJsonDocument::fromJson(result.out).array()) {
                QStringList chats;
                // A conversation may span several chats; all their ids go to --chats, separated by
                // commas.
                for (const QJsonValue& id : c.toObject()["chatIDs"].toArray())
                    chats.append(QString::number(id.toInteger()));
                // The same out path is rewritten by every export.
                const QString out = m_dir.filePath(QStringLiteral("corpus.pdf"));
                const QStringList base{"export", caseDir, "--chats", chats.join(u','), "--out", out};
                // Each of the four declaration forms must export and give at least three pages.
                for (const QString form : {"generic", "unitedStates", "canada", "unitedKingdom"}) {
                    result = probe(base + QStringList{"--jurisdiction", form});
                    QVERIFY2(result.status == 0, result.err.constData());
                    QVERIFY(QJsonDocument::fromJson(result.out).object()["pages"].toInt() >= 3);
                    ++written;
                }
                // The bare form, with no cover, declaration or Bates numbers, only has to produce
                // a PDF.
                result = probe(base + QStringList{"--no-cover", "--no-declaration", "--no-bates"});
                QVERIFY2(result.status == 0, result.err.constData());
                QVERIFY(testsupport::readFile(out).startsWith("%PDF"));
            }
        }
        // At least one conversation was exported, so a corpus with no conversations cannot pass.
        QVERIFY(written > 0);
    }

    void latestCase()
    {
        const QString dataHome = m_dir.filePath(QStringLiteral("data"));
        Result result = probe({QStringLiteral("latest")}, dataHome);
        QCOMPARE(result.status, 0);
        // With no cases at all, latest prints the JSON null and a newline.
        QCOMPARE(result.out, QByteArray("null\n"));

        // A record written straight to import.json; no import runs and the folder holds no
        // chat.db.
        ImportRecord record;
        record.id = QUuid::createUuid();
        record.sourcePath = QStringLiteral("/home/ann/Library/Messages/chat.db");
        record.importedAt = *iso::parseDate(QStringLiteral("2026-01-02T03:04:05Z"));
        // 64 characters, the length of a SHA-256 digest in hex.
        record.sha256 = QString(64, u'a');
        record.fileSize = 4096;
        const QString folder = dataHome + QStringLiteral("/Trovane/Cases/") + record.idText();
        testsupport::writeFile(folder + QStringLiteral("/import.json"), record.encoded());

        result = probe({QStringLiteral("latest")}, dataHome);
        QCOMPARE(result.status, 0);
        QJsonObject object = QJsonDocument::fromJson(result.out).object();
        // dbURL is the folder's chat.db path, added alongside the record. take() removes it, so
        // the rest must equal the record's own encoding field for field.
        QCOMPARE(object.take("dbURL").toString(), folder + QStringLiteral("/chat.db"));
        QCOMPARE(object, QJsonDocument::fromJson(record.encoded()).object());
    }

    // The lookup the PDF uses, with what it says: the file used under another spelling, or why two
    // candidates meant none.
    void resolveAttachment()
    {
        // Files under root/ab: one name stored in NFD, and two names that differ only in case.
        const QString root = m_dir.filePath(QStringLiteral("resolve/Attachments"));
        const QString decomposed = QStringLiteral("Caf\u00e9.jpg").normalized(QString::NormalizationForm_D);
        testsupport::writeFile(root + QStringLiteral("/ab/T1/") + decomposed, "photo");
        testsupport::writeFile(root + QStringLiteral("/ab/T2/a.jpg"), "a");
        testsupport::writeFile(root + QStringLiteral("/ab/T2/A.jpg"), "A");
        // Recorded paths carry the Messages Attachments prefix; the probe maps what follows it
        // onto root.
        const QString recorded = QStringLiteral("~/Library/Messages/Attachments/ab/");

        // The record spells the name in NFC and only the NFD file exists; it is found and returned
        // with a note.
        Result result = probe(QStringList{"resolve-attachment", recorded + QStringLiteral("T1/Caf\u00e9.jpg"), root});
        QCOMPARE(result.status, 0);
        QJsonObject object = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(object.value("url").toString(), root + QStringLiteral("/ab/T1/") + decomposed);
        QVERIFY2(object.value("note").toString().contains("the file's name is NFD, the record's NFC"), result.out);
        QVERIFY(object.value("problem").isNull());

        // a.JPG matches neither file exactly. a.jpg and A.jpg both match when case is ignored, and
        // with two candidates no url is given, though the status is still 0.
        result = probe(QStringList{"resolve-attachment", recorded + QStringLiteral("T2/a.JPG"), root});
        QCOMPARE(result.status, 0);
        object = QJsonDocument::fromJson(result.out).object();
        QVERIFY(object.value("url").isNull());
        QVERIFY2(object.value("problem").toString().contains("none was used"), result.out);
    }
};

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
