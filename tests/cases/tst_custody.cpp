// Custody of a case: the source's own fingerprints taken in the copy pass, the case's audit log
// (import, refresh, verification), and verification of the copy against its recorded fingerprint.

#include "cases/auditlog.h"
#include "cases/importmanager.h"
#include "testhelpers.h"

#include "platform/sqlite.h"

#include <QDir>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <thread>

using namespace trovane;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// What `sha256sum` says of a file: the digest anyone checking the source would compute.
QString sha256sum(const QString& path)
{
    // Runs the system sha256sum tool. Its output starts with the 64 hex digits of the digest,
    // followed by the file name, so only those first 64 characters are kept.
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    // Gives an empty string when the tool cannot be run or exits with an error. The first test
    // uses that empty result to skip.
    if (!process.waitForFinished() || process.exitCode() != 0)
        return {};
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

// Reduces audit entries to their event names in file order, so a whole log can be compared with
// one QStringList.
QStringList events(const QList<AuditEntry>& entries)
{
    QStringList names;
    for (const AuditEntry& entry : entries)
        names.append(entry.event);
    return names;
}

} // namespace

class TestCustody : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Set afresh by init for every test, so each test's cases land in a support folder of their
    // own.
    QString m_support;
    // Set by makeLiveSource and read by the tests that call it.
    QString m_source;

    // The paths are copied into the lambdas so the providers stay valid after this call returns.
    // The home folder is the temporary directory's root.
    ImportManager manager() const
    {
        const QString support = m_support, home = m_dir.path();
        return ImportManager({[support] { return support; }, [home] { return home; }});
    }

    // A live database: its newest transactions only in its -wal, its -shm beside it, as while the
    // Messages application runs. The writer stays open so the log is not folded in on close.
    std::unique_ptr<sql::Connection> makeLiveSource()
    {
        // Each call gets a fresh folder, so the -wal and -shm files of one test never sit beside
        // another test's source.
        m_source = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + "/chat.db");
        QDir().mkpath(QFileInfo(m_source).absolutePath());
        testsupport::writeDatabase(m_source, testsupport::minimalSchemaSql() +
                                                 "INSERT INTO message VALUES (1, 'in the file');");
        auto writer = std::make_unique<sql::Connection>(m_source, sql::OpenOptions{sql::Access::ReadWrite});
        // Turning off automatic checkpoints keeps the next insert in the -wal only. The copy pass
        // must then fold it in itself to see row 2.
        writer->execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        writer->execute("INSERT INTO message VALUES (2, 'only in the log');");
        return writer;
    }

private slots:
    void init()
    {
        m_support = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void sourceFingerprintsAreThoseOfTheSourceFiles()
    {
        // The test binary is used as a file that surely exists, to find out whether sha256sum can
        // run at all.
        if (sha256sum(QCoreApplication::applicationFilePath()).isEmpty())
            QSKIP("sha256sum is not installed");
        const auto writer = makeLiveSource();
        QVERIFY(QFileInfo(m_source + "-wal").size() > 0);
        QVERIFY(QFileInfo::exists(m_source + "-shm"));

        const ImportRecord record = manager().importDatabase(m_source);

        // The source files are fingerprinted in the order database, -wal, -shm, matching the
        // suffix list below.
        QCOMPARE(record.sourceFiles.size(), 3);
        const QStringList suffixes{"", "-wal", "-shm"};
        for (int i = 0; i < 3; ++i) {
            const SourceFile& file = record.sourceFiles[i];
            const QFileInfo info(m_source + suffixes[i]);
            QCOMPARE(file.path, info.filePath());
            QCOMPARE(file.sha256, sha256sum(info.filePath()));
            QCOMPARE(file.sizeBytes, info.size());
            // The modification time is compared in whole seconds, the precision toSecsSinceEpoch
            // gives.
            QCOMPARE(file.modifiedAt.unixSeconds, static_cast<double>(info.lastModified().toSecsSinceEpoch()));
        }
        // Folding the log in rewrote the copy: its fingerprint is none of the source's.
        const QString copy = manager().caseFolder(record) + "/chat.db";
        // record.sha256 is the digest of the copy in the case folder, not of any source file.
        QCOMPARE(record.sha256, sha256sum(copy));
        for (const SourceFile& file : record.sourceFiles)
            QVERIFY(file.sha256 != record.sha256);

        // Both kinds of fingerprint survive the trip through import.json.
        const auto found = ImportManager::readCase(manager().caseFolder(record));
        QVERIFY(found);
        // Decoding the case folder's import.json must give back a record equal to the one
        // importDatabase returned, sourceFiles included.
        QCOMPARE(found->record, record);
    }

    void sourceWithoutCompanionsHasOneFingerprint()
    {
        const QString source = m_dir.filePath("plain.db");
        testsupport::writeDatabase(source, testsupport::minimalSchemaSql());
        const ImportRecord record = manager().importDatabase(source);
        QCOMPARE(record.sourceFiles.size(), 1);
        // With no -wal or -shm beside it, only the database itself is fingerprinted.
        QCOMPARE(record.sourceFiles[0].sizeBytes, QFileInfo(source).size());
        // Without a log to fold in, the copy is the source byte for byte.
        QCOMPARE(record.sourceFiles[0].sha256, record.sha256);
    }

    // Traces one case's custody. Import writes an "import" line and verify appends "verify". A
    // refresh then starts the new case's log with the old lines before its own "import" and
    // "refresh", and appends "superseded" to the old case.
    void auditLogOfImportVerifyAndRefresh()
    {
        const auto writer = makeLiveSource();
        const ImportManager cases = manager();
        const ImportRecord first = cases.importDatabase(m_source);
        const QString firstFolder = cases.caseFolder(first);
        const QList<AuditEntry> imported = AuditLog(firstFolder).entries();
        QCOMPARE(events(imported), QStringList({"import"}));
        const QJsonObject line = imported[0].fields;
        QCOMPARE(line["sha256"].toString(), first.sha256);
        QCOMPARE(line["sourcePath"].toString(), m_source);
        QCOMPARE(line["caseId"].toString(), first.idText());
        QVERIFY(!line["toolVersion"].toString().isEmpty());
        // The source fingerprints written to the log decode to the same list the record carries.
        QCOMPARE(decodeSourceFiles(line["sourceFiles"]), first.sourceFiles);
        // 0x0077 covers the group and other permission bits of QFileDevice::Permissions, so a zero
        // result means only the owner has any access.
        QCOMPARE(QFileInfo(AuditLog(firstFolder).path()).permissions() & 0x0077, 0); // owner only

        const Verification verified = cases.verify(CaseLocation{first, firstFolder + "/chat.db"});
        QVERIFY(verified.matches());
        QCOMPARE(verified.resultText(), "match");

        // A third row written through the still-open writer makes the refreshed copy differ from
        // the first one.
        writer->execute("INSERT INTO message VALUES (3, 'after the first import');");
        const ImportRecord second = cases.reimport(first);
        const QList<AuditEntry> carried = AuditLog(cases.caseFolder(second)).entries();
        QCOMPARE(events(carried), QStringList({"import", "verify", "import", "refresh"}));
        // The first line carried into the new case equals the old import line field for field, its
        // time included.
        QCOMPARE(carried[0], imported[0]); // the old lines, unchanged
        QCOMPARE(carried[2].fields["caseId"].toString(), second.idText());
        // The refresh line names the case it replaced and that case's fingerprint, linking the two
        // logs.
        QCOMPARE(carried[3].fields["replacedCase"].toString(), first.idText());
        QCOMPARE(carried[3].fields["replacedSha256"].toString(), first.sha256);
        // The old case stays: its lines unchanged, then one naming the case that replaced it.
        const QList<AuditEntry> kept = AuditLog(firstFolder).entries();
        QCOMPARE(events(kept), QStringList({"import", "verify", "superseded"}));
        // The old log's import and verify lines are the same two that open the new case's log.
        QCOMPARE(kept.mid(0, 2), carried.mid(0, 2));
        QCOMPARE(kept[2].fields["byCase"].toString(), second.idText());
        QCOMPARE(kept[2].fields["bySha256"].toString(), second.sha256);
        QVERIFY(QFileInfo::exists(firstFolder + "/import.json"));
        // Being superseded leaves the old copy untouched, so it still matches its recorded
        // fingerprint.
        QVERIFY(cases.verify(CaseLocation{first, firstFolder + "/chat.db"}).matches());
    }

    // Each row names a change made to the copy after import and the verification result expected
    // for it: "match", "mismatch" or "unreadable".
    void verificationFindsAChangedOrMissingCopy_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("result");
        QTest::addRow("untouched") << "" << "match";
        QTest::addRow("one byte changed") << "flip" << "mismatch";
        QTest::addRow("a byte appended") << "append" << "mismatch";
        QTest::addRow("copy deleted") << "delete" << "unreadable";
    }

    void verificationFindsAChangedOrMissingCopy()
    {
        QFETCH(QString, change);
        QFETCH(QString, result);
        const QString source = m_dir.filePath("verify.db");
        testsupport::writeDatabase(source, testsupport::minimalSchemaSql());
        const ImportRecord record = manager().importDatabase(source);
        const QString folder = manager().caseFolder(record);
        const QString copy = folder + "/chat.db";
        QByteArray bytes = readFile(copy);
        if (change == "flip") {
            // Flips the lowest bit of the byte at offset 100, which changes the content but not
            // the size, so only the digest can catch it.
            bytes[100] = static_cast<char>(bytes[100] ^ 1);
            writeFile(copy, bytes);
        } else if (change == "append") {
            // Appends one zero byte, changing only the size and the digest.
            writeFile(copy, bytes + '\0');
        } else if (change == "delete") {
            QFile::remove(copy);
        }

        const Verification verified = manager().verify(CaseLocation{record, copy});
        QCOMPARE(verified.resultText(), result);
        QCOMPARE(verified.expected, record.sha256);
        QCOMPARE(verified.matches(), result == "match");
        // An unreadable copy has no actual digest but has an error text. A readable one, matching
        // or not, has a digest and no error.
        QCOMPARE(verified.actual.has_value(), result != "unreadable");
        QCOMPARE(verified.error.isEmpty(), result != "unreadable");
        // Whatever verify reports as actual must be the hex SHA-256 of the copy exactly as it is
        // now on disk.
        if (verified.actual)
            QCOMPARE(*verified.actual, QString::fromLatin1(QCryptographicHash::hash(readFile(copy),
                                                                                  QCryptographicHash::Sha256)
                                                               .toHex()));

        // Every verification, failing ones included, adds one "verify" line after the import line.
        const QList<AuditEntry> entries = AuditLog(folder).entries();
        QCOMPARE(events(entries), QStringList({"import", "verify"}));
        QCOMPARE(entries[1].fields["result"].toString(), result);
        QCOMPARE(entries[1].fields["expected"].toString(), record.sha256);
        // The time logged is the very time the returned Verification carries.
        QCOMPARE(entries[1].at, verified.at);
    }

    // A log starting empty gets one append, then a torn line as a crash would leave it, then 100
    // appends from four threads at once. Reading it back must yield each piece as an entry of its
    // own.
    void auditLogKeepsDamageAndEveryAppend()
    {
        const QString folder = m_dir.filePath("log");
        QDir().mkpath(folder);
        const AuditLog log(folder);
        QVERIFY(log.entries().isEmpty());
        log.append("export", QJsonObject{{"destination", "/tmp/a.pdf"}});
        // A line cut short by a crash, then more appends: nothing is dropped or merged.
        QFile file(log.path());
        QVERIFY(file.open(QIODevice::Append));
        // The fragment has no trailing newline, so the next append has to start a line of its own
        // for the count of 102 below to hold.
        file.write("{\"at\":\"2026-01-01T00:00:00Z\",\"ev");
        file.close();
        // Four threads of 25 appends each, all through the same const AuditLog, give 100 verify
        // lines.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 25; ++i)
                    log.append("verify", QJsonObject{{"n", t * 100 + i}});
            });
        for (std::thread& thread : threads)
            thread.join();

        const QList<AuditEntry> entries = log.entries();
        // 102 entries: 1 export, 1 damaged and 100 verify.
        QCOMPARE(entries.size(), 102);
        QCOMPARE(entries[0].event, "export");
        QCOMPARE(entries[0].fields["destination"].toString(), "/tmp/a.pdf");
        // A line that does not parse is kept as a "damaged" entry whose line field holds the raw
        // text.
        QCOMPARE(entries[1].event, "damaged");
        QCOMPARE(entries[1].fields["line"].toString(), "{\"at\":\"2026-01-01T00:00:00Z\",\"ev");
        QSet<int> seen;
        for (qsizetype i = 2; i < entries.size(); ++i) {
            QCOMPARE(entries[i].event, "verify");
            // Values t*100+i are 0 to 24, 100 to 124, 200 to 224 and 300 to 324. 100 distinct
            // values means no append was lost or merged.
            seen.insert(entries[i].fields["n"].toInt());
        }
        QCOMPARE(seen.size(), 100);

        // Carried into a newer case, the torn line stays a line of its own.
        const QString newer = m_dir.filePath("newer");
        QDir().mkpath(newer);
        AuditLog(newer).append("import");
        // prependHistory puts the old log's 102 entries before the newer log's single import line,
        // giving 103 in that order.
        AuditLog(newer).prependHistory(log);
        const QList<AuditEntry> carried = AuditLog(newer).entries();
        QCOMPARE(carried.size(), 103);
        QCOMPARE(carried.mid(0, 102), entries);
        QCOMPARE(carried.last().event, "import");
    }

    void olderRecordsWithoutSourceFilesStillLoad()
    {
        // An import.json without a sourceFiles key, as written before source fingerprints were
        // recorded.
        const QByteArray older = R"({
    "fileSize": 4096,
    "id": "5E0D1C3A-1B2C-4D5E-8F90-0123456789AB",
    "importedAt": "2025-03-04T15:22:10Z",
    "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    "sourcePath": "/Users/x/Library/Messages/chat.db",
    "storedFilename": "chat.db"
})";
        const auto record = ImportRecord::decode(older);
        QVERIFY(record);
        QVERIFY(record->sourceFiles.isEmpty());
        // An empty list is left out when encoding, so re-saving such a record keeps its shape.
        QVERIFY(!record->encoded().contains("sourceFiles"));
        // A present but damaged list is a damaged record, not "no fingerprints".
        QByteArray damaged = older;
        // Inserts a sourceFiles entry that has a path but none of the other fields.
        damaged.replace("\"storedFilename\"", "\"sourceFiles\": [{\"path\": \"/x\"}],\n    \"storedFilename\"");
        QVERIFY(!ImportRecord::decode(damaged));
    }
};

QTEST_GUILESS_MAIN(TestCustody)
#include "tst_custody.moc"
