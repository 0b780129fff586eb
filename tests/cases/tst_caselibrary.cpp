// The case library as the Cases window lists it: several cases newest first with their message
// counts, names given and taken away, deletion, and damaged cases listed with their reason
// without hiding or blocking the sound ones.

#include "cases/caselibrary.h"
#include "testhelpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace trovane;
using testsupport::readFile;
using testsupport::writeDatabase;
using testsupport::writeFile;

using Harm = std::function<void(const QString& caseFolder)>;

// Each data row runs the whole scenario in its own numbered run folder, so the rows share only the
// temporary directory. Each row builds three cases, damages the middle one and checks the listing,
// renaming and removal against it.
class TestCaseLibrary : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counts the rows run so far. The first row works in folder "1", the second in "2", and so on,
    // because the pre-increment happens before the first use.
    int m_run = 0;

private slots:
    // Each row pairs a Harm, which damages one case folder in place, with a text that the damaged
    // entry's damage message must contain. The rows cover a missing or unparsable import.json, a
    // missing copy, a copy that is not SQLite, and a SQLite copy without a message table.
    void listsEveryCaseAndDamagedOnesWithTheirReason_data()
    {
        QTest::addColumn<Harm>("harm");
        QTest::addColumn<QString>("reason");
        QTest::addRow("no import.json") << Harm([](const QString& f) { QFile::remove(f + "/import.json"); })
                                        << QStringLiteral("its import did not finish");
        QTest::addRow("import.json garbage") << Harm([](const QString& f) { writeFile(f + "/import.json", "{oops"); })
                                             << QStringLiteral("import.json is damaged");
        QTest::addRow("copy gone") << Harm([](const QString& f) { QFile::remove(f + "/chat.db"); })
                                   << QStringLiteral("chat.db is missing");
        // 8192 bytes of 'x' cannot pass as a SQLite file, so opening the copy fails rather than
        // finding an empty database.
        QTest::addRow("copy garbage") << Harm([](const QString& f) { writeFile(f + "/chat.db", QByteArray(8192, 'x')); })
                                      << QStringLiteral("cannot be read");
        QTest::addRow("copy without messages")
            << Harm([](const QString& f) {
                   QFile::remove(f + "/chat.db");
                   writeDatabase(f + "/chat.db", "CREATE TABLE other (x);");
               })
            << QStringLiteral("cannot be read: no such table: message");
    }

    void listsEveryCaseAndDamagedOnesWithTheirReason()
    {
        QFETCH(Harm, harm);
        QFETCH(QString, reason);
        const QString run = m_dir.filePath(QString::number(++m_run));
        const QString support = run + "/support";
        // The manager's two path providers both point inside the run folder, so this row's library
        // never sees cases made by earlier rows.
        const ImportManager manager({[support] { return support; }, [run] { return run; }});
        const CaseLibrary library(manager);
        QVERIFY(library.list().isEmpty());

        QList<ImportRecord> records;
        // Imports in the order 1, 3, 2 messages: records[0] has 1 message, records[1] has 3 and
        // records[2] has 2. A listing sorted by import time can therefore be told apart from one
        // sorted by count.
        for (int n : {1, 3, 2}) {
            const QString source = run + QStringLiteral("/src%1/chat.db").arg(n);
            QDir().mkpath(QFileInfo(source).path());
            QString sql = testsupport::minimalSchemaSql();
            for (int i = 0; i < n; ++i)
                sql += QStringLiteral("INSERT INTO message (text) VALUES ('m%1');").arg(i);
            writeDatabase(source, sql);
            records.append(manager.importDatabase(source));
            // Import times are whole seconds: distinct seconds give a fixed order.
            std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        }
        // Damages the middle import, the 3-message case. It is neither the newest nor the oldest,
        // so its position in the listing shows that damaged cases go last regardless of time.
        harm(manager.caseFolder(records[1]));

        const QList<CaseEntry> listed = library.list();
        // Expected order: records[2] (newest, 2 messages), then records[0] (1 message), then the
        // damaged records[1] at the end.
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed[0].record, records[2]);
        QCOMPARE(listed[0].messageCount, 2);
        QCOMPARE(listed[1].record, records[0]);
        QCOMPARE(listed[1].messageCount, 1);
        QVERIFY(listed[0].damage.isEmpty() && listed[1].damage.isEmpty());
        // A damaged case cannot be trusted to report its own record, so it is identified by its
        // folder name, which equals the record's id text.
        QCOMPARE(listed[2].folderName, records[1].idText());
        QVERIFY2(listed[2].damage.contains(reason), qPrintable(listed[2].damage));
        QVERIFY(!listed[2].messageCount);

        // The most recent sound case still opens at start.
        QCOMPARE(manager.loadMostRecentRecord()->record, records[2]);

        // Names: given, replaced, pasted with line breaks, taken away; import.json never changes.
        const QString folder = listed[1].folder;
        // The original bytes of import.json are kept to show that names are stored elsewhere and
        // the record itself is never rewritten.
        const QByteArray recordBytes = readFile(folder + "/import.json");
        library.rename(folder, QStringLiteral("Smith v. Jones"));
        QCOMPARE(library.list()[1].matterName, QStringLiteral("Smith v. Jones"));
        // Surrounding spaces are trimmed and the line break becomes a single space.
        library.rename(folder, QStringLiteral("  Estate of\nA. Lee  "));
        QCOMPARE(CaseLibrary::matterName(folder), QStringLiteral("Estate of A. Lee"));
        // A name of only whitespace removes the name, so matterName then gives a null QString.
        library.rename(folder, QStringLiteral(" "));
        QCOMPARE(CaseLibrary::matterName(folder), QString());
        QCOMPARE(readFile(folder + "/import.json"), recordBytes);
        // Renaming a folder outside the cases root throws FileError instead of writing a name
        // there.
        QVERIFY_THROWS_EXCEPTION(FileError, library.rename(run + "/src1", QStringLiteral("outside")));

        // Deleting: the damaged case can go too; nothing outside the library is ever touched.
        QVERIFY(!library.remove(run + "/src1"));
        QVERIFY(QFile::exists(run + "/src1/chat.db"));
        QVERIFY(library.remove(listed[2].folder));
        QVERIFY(library.remove(listed[0].folder));
        // After the damaged case and the newest sound case are removed, only the oldest sound case
        // is left.
        const QList<CaseEntry> left = library.list();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].record, records[0]);
    }
};

QTEST_GUILESS_MAIN(TestCaseLibrary)
#include "tst_caselibrary.moc"
