// Work killed by SIGKILL at chosen points (and at timed moments) during an import, an index build,
// a contacts write and a PDF export, then started again: the source is unchanged, the case library
// offers only complete cases, the index is the old complete one or is built again, contacts.json
// holds the old or the new names, never a truncated file, and no partial PDF stands at the export's
// destination. The killed work runs in trovane-interrupted-work.

#include "cases/importmanager.h"
#include "core/appstate.h"
#include "messages/messagestore.h"
#include "search/searchindex.h"

#include "fixturebuilder.h"
#include "testhelpers.h"

#include "platform/sqlite.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace trovane;
using namespace trovane::testsupport;

namespace {

// Every file of a folder with its bytes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        files.insert(info.fileName(), readFile(info.filePath()));
    return files;
}

std::int64_t countRows(const QString& db, const char* sql)
{
    sql::Connection connection(db, sql::OpenOptions{sql::Access::ReadOnly});
    sql::Statement statement = connection.prepare(sql);
    return statement.step() ? statement.row().int64(0) : -1;
}

QMap<QString, QString> names(const QString& prefix, int count)
{
    QMap<QString, QString> out;
    for (int i = 0; i < count; ++i)
        out.insert(QStringLiteral("+1555%1").arg(i, 7, 10, QLatin1Char('0')), prefix + QString::number(i));
    return out;
}

QByteArray json(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson();
}

} // namespace

class TestInterrupted : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_support, m_home, m_source;
    std::unique_ptr<ImportManager> m_manager;
    // Holds the source open in write-ahead-log mode with committed pages in its log, as the
    // Messages application does while it runs.
    std::unique_ptr<sql::Connection> m_writer;
    QMap<QString, QByteArray> m_sourceFiles;
    CaseLocation m_baseline; // a complete case with an index and contact names
    int m_conversations = 0;
    std::int64_t m_indexedMessages = 0;
    QMap<QString, QString> m_namesA = names(QStringLiteral("Old "), 3000);
    QMap<QString, QString> m_namesB = names(QStringLiteral("New name "), 3000);
    int m_timedRuns = 0, m_timedKills = 0; // how many timed kills landed before the work ended
    int m_exportRuns = 0, m_exportKills = 0, m_exportLeftovers = 0;

    // A PDF written to its end: the header, and the end-of-file marker after the last object.
    static bool isWholePdf(const QByteArray& bytes)
    {
        return bytes.startsWith("%PDF-") && bytes.trimmed().endsWith("%%EOF");
    }

    // Runs the work; when `delayMs` is given, kills it that long after it says it is ready. Returns
    // whether it died by SIGKILL (false: it finished by itself, successfully).
    bool run(const QStringList& arguments, std::optional<int> delayMs = std::nullopt)
    {
        QProcess work;
        work.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        work.start(QStringLiteral(TROVANE_INTERRUPTED_WORK), arguments);
        if (!work.waitForStarted(30'000))
            qFatal("the work did not start");
        if (delayMs) {
            while (!work.canReadLine() && work.state() == QProcess::Running)
                work.waitForReadyRead(100);
            QThread::msleep(static_cast<unsigned long>(*delayMs));
            work.kill(); // SIGKILL
        }
        if (!work.waitForFinished(120'000))
            qFatal("the work did not end");
        m_timedRuns += delayMs ? 1 : 0;
        if (work.exitStatus() == QProcess::CrashExit) {
            m_timedKills += delayMs ? 1 : 0;
            return true;
        }
        if (work.exitCode() != 0)
            qFatal("the work failed with exit code %d", work.exitCode());
        return false;
    }

    // What every restart must find.
    void checkSourceUnchanged() { QCOMPARE(snapshot(QFileInfo(m_source).absolutePath()), m_sourceFiles); }

    // Every case the library could offer is complete: its copy has the recorded size and digest
    // and reads as the source does; the newest one is what loadMostRecentRecord gives.
    void checkOnlyCompleteCases()
    {
        const auto newest = m_manager->loadMostRecentRecord();
        QVERIFY(newest);
        for (const QString& entry :
             QDir(m_manager->casesRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = m_manager->casesRoot() + u'/' + entry;
            QFile file(folder + QStringLiteral("/import.json"));
            if (!file.open(QIODevice::ReadOnly))
                continue; // a half-made case: never offered
            const auto record = ImportRecord::decode(file.readAll());
            if (!record)
                continue;
            const QString copy = folder + u'/' + record->storedFilename;
            QCOMPARE(QFileInfo(copy).size(), record->fileSize);
            QCOMPARE(m_manager->sha256(copy), record->sha256);
            QCOMPARE(MessageStore(copy).fetchConversations().size(), m_conversations);
        }
        QCOMPARE(QFileInfo(newest->dbURL).size(), newest->record.fileSize);
    }

    // The index is complete, or absent and then built again.
    void checkIndex(const QString& caseFolder)
    {
        SearchIndex index(caseFolder + QStringLiteral("/index.db"), caseFolder + QStringLiteral("/chat.db"));
        if (index.isBuilt())
            QCOMPARE(countRows(index.indexURL(), "SELECT COUNT(*) FROM msg_meta"), m_indexedMessages);
        index.build();
        QVERIFY(index.isBuilt());
        QVERIFY(!QFileInfo::exists(index.buildingURL()));
        QCOMPARE(countRows(index.indexURL(), "SELECT COUNT(*) FROM msg_meta"), m_indexedMessages);
    }

    QString contactsFile() const { return QFileInfo(m_baseline.dbURL).absolutePath() + "/contacts.json"; }

private slots:
    void initTestCase()
    {
        m_support = m_dir.filePath(QStringLiteral("support"));
        m_home = m_dir.filePath(QStringLiteral("home"));
        m_source = m_dir.filePath(QStringLiteral("source/chat.db"));
        // Three batches of the index build, so it can die between them.
        writeScaleFixture(m_source, 3 * SearchIndex::batchSize + 1000, 9);
        m_writer = std::make_unique<sql::Connection>(m_source, sql::OpenOptions{sql::Access::ReadWrite});
        m_writer->execute("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
        m_writer->execute("UPDATE message SET text = text || ' (later)' WHERE ROWID % 7 = 0");
        QVERIFY(QFileInfo(m_source + QStringLiteral("-wal")).size() > 0);
        m_sourceFiles = snapshot(QFileInfo(m_source).absolutePath());

        m_manager = std::make_unique<ImportManager>(
            ImportManager::Folders{[s = m_support] { return s; }, [h = m_home] { return h; }});
        const ImportRecord record = m_manager->importDatabase(m_source);
        m_baseline = CaseLocation{record, m_manager->caseFolder(record) + QStringLiteral("/chat.db")};
        m_conversations = int(MessageStore(m_baseline.dbURL).fetchConversations().size());
        SearchIndex index(m_manager->caseFolder(record) + QStringLiteral("/index.db"), m_baseline.dbURL);
        index.build();
        m_indexedMessages = countRows(index.indexURL(), "SELECT COUNT(*) FROM msg_meta");
        QVERIFY(m_indexedMessages > 2 * SearchIndex::batchSize);
        writeFile(contactsFile(), json(m_namesA));
        writeFile(m_dir.filePath(QStringLiteral("names-a.json")), json(m_namesA));
        writeFile(m_dir.filePath(QStringLiteral("names-b.json")), json(m_namesB));
    }

    void cleanupTestCase()
    {
        qInfo("%d of %d timed kills landed before the work ended", m_timedKills, m_timedRuns);
        qInfo("exports: %d killed of %d runs, %d hidden temporary files left by killed ones", m_exportKills,
              m_exportRuns, m_exportLeftovers);
    }

    // Killed at each step of an import: a case appears only once it is whole.
    void import_data()
    {
        QTest::addColumn<QString>("point");
        for (const char* point : {"folder-created", "mid-copy", "copied", "log-copied", "stabilised",
                                  "mid-hash", "hashed", "none"})
            QTest::addRow("%s", point) << QString::fromLatin1(point);
    }

    void import()
    {
        QFETCH(QString, point);
        const auto before = m_manager->loadMostRecentRecord();
        const bool killed = run({QStringLiteral("import"), m_support, m_home, m_source, point});
        QCOMPARE(killed, point != u"none");
        checkSourceUnchanged();
        checkOnlyCompleteCases();
        if (killed)
            QCOMPARE(m_manager->loadMostRecentRecord(), before);
        // Starting again: the next import succeeds and is among the newest cases (import times are
        // whole seconds).
        const ImportRecord again = m_manager->importDatabase(m_source);
        QCOMPARE(m_manager->loadMostRecentRecord()->record.importedAt, again.importedAt);
        checkOnlyCompleteCases();
    }

    // Killed at moments nobody chose: the same promises hold wherever the kill lands.
    void timedImport_data()
    {
        QTest::addColumn<int>("delayMs");
        for (int delay : {0, 2, 5, 10, 20, 40, 80, 160})
            QTest::addRow("%d ms", delay) << delay;
    }

    void timedImport()
    {
        QFETCH(int, delayMs);
        run({QStringLiteral("import"), m_support, m_home, m_source, QStringLiteral("timed")}, delayMs);
        checkSourceUnchanged();
        checkOnlyCompleteCases();
    }

    // Killed during an index build, over a case that has a complete index and over one that has
    // none yet: the old index stays whole, and a missing one is built again.
    void index_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("oldIndex");
        for (const bool old : {true, false}) {
            for (const char* point : {"batch-1", "batch-2", "written", "none"})
                QTest::addRow("%s, %s", point, old ? "old index" : "first build")
                    << QString::fromLatin1(point) << old;
        }
    }

    void index()
    {
        QFETCH(QString, point);
        QFETCH(bool, oldIndex);
        const QString folder = QFileInfo(m_baseline.dbURL).absolutePath();
        const QString indexFile = folder + QStringLiteral("/index.db");
        if (!oldIndex)
            QFile::remove(indexFile);
        const QByteArray before = oldIndex ? readFile(indexFile) : QByteArray();
        const bool killed = run({QStringLiteral("index"), folder, point});
        QCOMPARE(killed, point != u"none");
        if (killed) {
            // Nothing but the old file (or none) stands at index.db.
            QCOMPARE(QFileInfo::exists(indexFile), oldIndex);
            if (oldIndex)
                QVERIFY(readFile(indexFile) == before);
        }
        checkIndex(folder);
        checkSourceUnchanged();
    }

    void timedIndex_data()
    {
        QTest::addColumn<int>("delayMs");
        for (int delay : {0, 5, 20, 50, 100, 200, 400})
            QTest::addRow("%d ms", delay) << delay;
    }

    void timedIndex()
    {
        QFETCH(int, delayMs);
        const QString folder = QFileInfo(m_baseline.dbURL).absolutePath();
        run({QStringLiteral("index"), folder, QStringLiteral("timed")}, delayMs);
        checkIndex(folder);
    }

    // Killed while it rewrites the contact names over and over: the file always holds one whole
    // set, and a reopened case shows it.
    void contacts_data()
    {
        QTest::addColumn<int>("delayMs");
        for (int delay : {0, 3, 10, 30, 60, 120, 250})
            QTest::addRow("%d ms", delay) << delay;
    }

    void contacts()
    {
        QFETCH(int, delayMs);
        QVERIFY(run({QStringLiteral("contacts"), m_support, m_home,
                     m_dir.filePath(QStringLiteral("names-a.json")),
                     m_dir.filePath(QStringLiteral("names-b.json"))},
                    delayMs));
        const auto object = QJsonDocument::fromJson(readFile(contactsFile())).object();
        QMap<QString, QString> found;
        for (auto it = object.begin(); it != object.end(); ++it)
            found.insert(it.key(), it.value().toString());
        QVERIFY2(found == m_namesA || found == m_namesB, "contacts.json holds neither set of names");

        AppState state(*m_manager);
        state.open(m_baseline.record, m_baseline.dbURL);
        QCOMPARE(state.contactNames(), found);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isIndexing() && state.store() && !state.conversations().isEmpty(),
                                 20000);
    }

    // Killed while the PDF writer writes: no partial PDF stands at the destination, a file already
    // there stays whole, and what may remain is only the writer's hidden temporary file, named so
    // that nobody takes it for a PDF. Exporting again succeeds.
    void exportPDF_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("earlierFile");
        for (const bool earlier : {false, true}) {
            const char* suffix = earlier ? "over an earlier file" : "new file";
            for (const char* point : {"laid-out", "mid-pages", "before-rename", "none"})
                QTest::addRow("%s, %s", point, suffix) << QString::fromLatin1(point) << -1 << earlier;
            for (int delay : {0, 20, 100, 300})
                QTest::addRow("%d ms, %s", delay, suffix) << QStringLiteral("timed") << delay << earlier;
        }
    }

    void exportPDF()
    {
        QFETCH(QString, point);
        QFETCH(int, delayMs);
        QFETCH(bool, earlierFile);
        QTemporaryDir out;
        const QString destination = out.filePath(QStringLiteral("report.pdf"));
        const QByteArray earlier("an earlier document, not to be lost");
        if (earlierFile)
            writeFile(destination, earlier);
        const QString folder = QFileInfo(m_baseline.dbURL).absolutePath();
        const bool killed = run({QStringLiteral("export"), folder, destination, point},
                                delayMs >= 0 ? std::optional<int>(delayMs) : std::nullopt);
        if (point != u"timed")
            QCOMPARE(killed, point != u"none");

        QStringList leftovers = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        leftovers.removeAll(QStringLiteral("report.pdf"));
        if (killed) {
            QCOMPARE(QFileInfo::exists(destination), earlierFile);
            if (earlierFile)
                QCOMPARE(readFile(destination), earlier);
            m_exportLeftovers += int(leftovers.size());
        } else {
            QVERIFY(isWholePdf(readFile(destination)));
        }
        // At most the one hidden temporary file: never a name ending in ".pdf".
        QVERIFY2(leftovers.size() <= 1, qPrintable(leftovers.join(u' ')));
        for (const QString& name : leftovers) {
            QVERIFY2(name.startsWith(QStringLiteral(".report.pdf.")) &&
                         name.endsWith(QStringLiteral(".part")),
                     qPrintable(name));
        }
        ++m_exportRuns;
        m_exportKills += killed ? 1 : 0;

        // Starting again: the export completes and replaces what stood there.
        QVERIFY(!run({QStringLiteral("export"), folder, destination, QStringLiteral("none")}));
        QVERIFY(isWholePdf(readFile(destination)));
        checkSourceUnchanged();
    }
};

QTEST_GUILESS_MAIN(TestInterrupted)
#include "tst_interrupted.moc"
