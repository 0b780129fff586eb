// The database layer: open modes, statements on connect, arguments, rows by name, NULL-safe and
// type-strict reads, transactions, serialised access, and errors that carry SQLite's message.

#include "platform/sqlite.h"
#include "testhelpers.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace trovane;

// Before each test function QtTest calls init, which writes the four-row table t to t.db. The
// tests then open that file in turn through Connection, from an in-memory image and through Queue,
// and check how each one reads, writes and reports errors.
class TestSqlite : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole test object; t.db and other.db are created inside
    // it and deleted with it.
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("t.db"));
        // Row 1 holds each column's own type and row 2 is all NULL. Row 3 puts text in the integer
        // and blob columns and an integer in the text column, and row 4 holds REALs. These rows
        // feed the optional and type-strict reads checked below.
        testsupport::writeDatabase(m_path, QStringLiteral(R"(
            CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT, b BLOB);
            INSERT INTO t VALUES (1, 42, 'forty-two', x'00ff');
            INSERT INTO t VALUES (2, NULL, NULL, NULL);
            INSERT INTO t VALUES (3, 'not a number', 7, 'text in a blob column');
            INSERT INTO t VALUES (4, 2.75, 1.5, NULL);
        )"));
    }

    void rowsByNameWithOptionalReads()
    {
        sql::Connection db(m_path);
        // The alias checks that columnIndex looks up result-column names, so "number" is found
        // while the table's own name n would not be.
        auto statement = db.prepare("SELECT id, n AS number, s, b FROM t ORDER BY id");
        // The indexes are looked up once, before the rows are fetched, and the lambda reuses them
        // for every row.
        const int number = statement.columnIndex("number");
        const int text = statement.columnIndex("s");
        const int blob = statement.columnIndex("b");
        struct Read
        {
            std::optional<std::int64_t> number;
            std::optional<QString> text;
            std::optional<QByteArray> blob;
        };
        // fetchAll calls the lambda once per row and collects what it returns, so rows holds one
        // Read for each of the four rows, in id order.
        const auto rows = statement.fetchAll([&](const sql::Row& row) {
            return Read{row.optInt64(number), row.optText(text), row.optBlob(blob)};
        });
        QCOMPARE(rows.size(), 4u);
        QCOMPARE(rows[0].number, 42);
        QCOMPARE(rows[0].text, QStringLiteral("forty-two"));
        QCOMPARE(rows[0].blob, QByteArray("\x00\xff", 2));
        // In row 2 a NULL in each column gives an empty optional, not 0, an empty string or an
        // empty array.
        QVERIFY(!rows[1].number && !rows[1].text && !rows[1].blob);
        // Text where an integer is expected is absent, not SQLite's silent 0.
        QVERIFY(!rows[2].number);
        // The integer 7 stored in the TEXT column s reads back as the text "7".
        QCOMPARE(rows[2].text, QStringLiteral("7"));
        QCOMPARE(rows[3].number, 2); // a REAL truncates
        // The REAL 1.5 in the TEXT column reads back as the text "1.5".
        QCOMPARE(rows[3].text, QStringLiteral("1.5"));
    }

    void preparedStatementsRunAgainAndTakeOneStatement()
    {
        sql::Connection db(m_path);
        auto statement = db.prepare("SELECT s FROM t WHERE id = ?");
        QStringList seen;
        // One prepared statement is bound and stepped three times and returns to id 1 at the end,
        // so each bindAll has to start the statement over with its new value.
        for (const std::int64_t id : {1, 3, 1}) {
            statement.bindAll({id});
            QVERIFY(statement.step());
            seen.append(statement.row().text(0));
        }
        QCOMPARE(seen, QStringList({"forty-two", "7", "forty-two"}));
        // Text after the first statement is refused rather than ignored, so the DELETE cannot run
        // unseen. Whitespace alone holds no statement and is refused too.
        QVERIFY_THROWS_EXCEPTION(sql::Error, db.prepare("SELECT 1; DELETE FROM t"));
        QVERIFY_THROWS_EXCEPTION(sql::Error, db.prepare("  "));
        db.prepare("SELECT 1;  \n"); // a trailing semicolon is still one statement
    }

    void unknownColumnNameFailsLoudly()
    {
        sql::Connection db(m_path);
        auto statement = db.prepare("SELECT id FROM t");
        // An unknown name throws instead of giving back an index that a later read would use.
        QVERIFY_THROWS_EXCEPTION(sql::Error, statement.columnIndex("missing"));
    }

    void positionalArguments()
    {
        sql::Connection db(m_path);
        // placeholders(3) supplies three markers for the IN list, so the fourth bound value fills
        // the trailing ?. Ids 1 and 2 exist and 9 does not, which makes the count 2.
        auto statement =
            db.prepare("SELECT count(*) FROM t WHERE id IN (" + sql::placeholders(3) + ") AND ? = 'x'");
        statement.bindAll({std::int64_t{1}, std::int64_t{2}, std::int64_t{9}, QStringLiteral("x")});
        QVERIFY(statement.step());
        QCOMPARE(statement.row().int64(0), 2);
        // Zero gives an empty string and one gives a single marker with nothing around it.
        QCOMPARE(sql::placeholders(0), std::string());
        QCOMPARE(sql::placeholders(1), std::string("?"));
    }

    void readOnlyConnectionCannotWrite()
    {
        sql::Connection db(m_path, sql::OpenOptions{sql::Access::ReadOnly});
        try {
            db.execute("DELETE FROM t");
            QFAIL("a read-only connection wrote");
        } catch (const sql::Error& e) {
            // The description is SQLite's own message text, passed through without change.
            QCOMPARE(e.description(), QStringLiteral("attempt to write a readonly database"));
        }
    }

    void statementsRunOnEveryConnection()
    {
        // The third field lists statements run on each connection as it opens. query_only makes
        // even a ReadWrite connection refuse the DELETE.
        const sql::OpenOptions options{
            sql::Access::ReadWrite, false, {QStringLiteral("PRAGMA query_only = 1")}};
        // Opening two connections one after the other shows the statement runs on every open, not
        // only the first.
        for (int i = 0; i < 2; ++i) {
            sql::Connection db(m_path, options);
            QVERIFY_THROWS_EXCEPTION(sql::Error, db.execute("DELETE FROM t"));
        }
    }

    void errorsCarrySqliteMessages_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        // 4096 bytes of 'x' lack SQLite's header and fail as "not a database". An empty file opens
        // as an empty database, so the other two rows fail only at their statement.
        QTest::addRow("not a database") << QByteArray(4096, 'x') << "SELECT 1 FROM sqlite_master"
                                        << "file is not a database";
        QTest::addRow("no such table") << QByteArray() << "SELECT 1 FROM chat"
                                       << "no such table: chat";
        QTest::addRow("syntax") << QByteArray() << "SELEKT 1"
                                << "near \"SELEKT\": syntax error";
    }

    void errorsCarrySqliteMessages()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QFETCH(QString, message);
        // A separate file keeps t.db, which init writes, out of these error cases.
        const QString path = m_dir.filePath(QStringLiteral("other.db"));
        testsupport::writeFile(path, content);
        try {
            sql::Connection db(path, sql::OpenOptions{sql::Access::ReadOnly});
            db.execute(sql.toStdString());
            QFAIL("no error");
        } catch (const sql::Error& e) {
            QCOMPARE(e.description(), message);
        }
    }

    // A database image held in memory reads as its file does, cannot be written, and bytes that are
    // no database fail with SQLite's message.
    // What a message quoting names from a file shows of them.
    void escapedForDisplay_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        // true selects Escape::beyondAscii, false selects Escape::unprintable.
        QTest::addColumn<bool>("beyondAscii");
        QTest::addColumn<QString>("shown");
        QTest::addRow("plain words") << QByteArray("no such table: message") << false << "no such table: message";
        // In unprintable mode, letters and emoji of any script pass through unchanged.
        QTest::addRow("letters and emoji of any script")
            << QString::fromUtf8("Café 東京 👍").toUtf8() << false << QString::fromUtf8("Café 東京 👍");
        QTest::addRow("the same, ASCII only") << QString::fromUtf8("Café 👍").toUtf8() << true
                                              << "Caf\\u{00E9} \\u{1F44D}";
        QTest::addRow("controls, tab and line breaks")
            << QByteArray("a\tb\nc\x1b\x7f\r") << false << "a\\u{0009}b\\u{000A}c\\u{001B}\\u{007F}\\u{000D}";
        QTest::addRow("direction override, zero width, line separator")
            << QByteArray("x\xE2\x80\xAEy\xE2\x80\x8Bz\xE2\x80\xA8") << false
            << "x\\u{202E}y\\u{200B}z\\u{2028}";
        // Bytes that do not form UTF-8 are shown one by one as \x and two hex digits: a lone
        // continuation byte, a byte that never starts a character, and a lead byte cut off at the
        // end.
        QTest::addRow("stray and cut bytes") << QByteArray("\xFF\x80" "a\xC3") << false << "\\xFF\\x80a\\xC3";
        // Sequences shaped like UTF-8 but forbidden by it (overlong, surrogate, above U+10FFFF)
        // are also shown byte by byte rather than decoded.
        QTest::addRow("overlong slash") << QByteArray("\xC0\xAF") << false << "\\xC0\\xAF";
        QTest::addRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << false << "\\xED\\xA0\\x80";
        QTest::addRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false
                                         << "\\xF4\\x90\\x80\\x80";
        // Unassigned and private-use code points decode but have nothing to show, so they are
        // escaped as code points.
        QTest::addRow("unassigned and private use") << QByteArray("\xF0\x9F\xAF\xBF\xEE\x80\x80") << false
                                                    << "\\u{1FBFF}\\u{E000}";
        // A backslash in the input is doubled, so the four characters \x41 cannot be read as an
        // escaped byte.
        QTest::addRow("a backslash cannot pass for an escape") << QByteArray("\\x41") << false << "\\\\x41";
    }

    void escapedForDisplay()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(bool, beyondAscii);
        // The string_view carries the array's size, so the test does not depend on a terminating
        // zero.
        QTEST(sql::escapedForDisplay(std::string_view(utf8.constData(), std::size_t(utf8.size())),
                                     beyondAscii ? sql::Escape::beyondAscii : sql::Escape::unprintable),
              "shown");
    }

    void imagesReadFromMemory()
    {
        // The image is the file's bytes, and it reads the same four rows, whose ids sum to 1+2+3+4
        // = 10.
        sql::Connection db = sql::Connection::fromImage(testsupport::readFile(m_path));
        auto count = db.prepare("SELECT COUNT(*), SUM(id) FROM t");
        QVERIFY(count.step());
        QCOMPARE(count.row().int64(0), 4);
        QCOMPARE(count.row().int64(1), 10);
        // A connection made from an image refuses writes.
        QVERIFY_THROWS_EXCEPTION(sql::Error, db.execute("DELETE FROM t"));
        // Empty bytes, 4096 bytes of 'x' and a real database cut to its first 200 bytes must each
        // throw, either at fromImage or at the SELECT, since both run inside the try.
        for (const QByteArray& bytes :
             {QByteArray(), QByteArray(4096, 'x'), testsupport::readFile(m_path).left(200)}) {
            try {
                sql::Connection damaged = sql::Connection::fromImage(bytes);
                damaged.execute("SELECT * FROM t");
                QFAIL("damaged bytes read as a database");
            } catch (const sql::Error& e) {
                QVERIFY(!e.description().isEmpty());
            }
        }
    }

    void missingFileFailsToOpen()
    {
        // A path that does not exist throws instead of creating an empty database.
        QVERIFY_THROWS_EXCEPTION(sql::Error, sql::Connection(m_dir.filePath(QStringLiteral("none.db"))));
    }

    void transactionsCommitOrRollBack()
    {
        sql::Connection db(m_path, sql::OpenOptions{sql::Access::ReadWrite});
        // inTransaction commits when the lambda returns. When the lambda throws, it rolls back and
        // passes the lambda's own exception out, here a std::runtime_error rather than sql::Error.
        db.inTransaction([](sql::Connection& c) { c.execute("INSERT INTO t (id) VALUES (10)"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.inTransaction([](sql::Connection& c) {
            c.execute("INSERT INTO t (id) VALUES (11)");
            throw std::runtime_error("abandon");
        }));
        // Only the committed id 10 remains; if the abandoned insert had been kept, group_concat
        // would give "10,11".
        auto count = db.prepare("SELECT group_concat(id) FROM t WHERE id >= 10");
        QVERIFY(count.step());
        QCOMPARE(count.row().text(0), QStringLiteral("10"));
    }

    void queueSerialisesAccess()
    {
        // Queue runs each lambda passed to write or read with its connection, one at a time.
        sql::Queue queue(m_path, sql::OpenOptions{sql::Access::ReadWrite});
        queue.write(
            [](sql::Connection& db) { db.execute("CREATE TABLE c (n INTEGER); INSERT INTO c VALUES (0)"); });
        // Read-modify-write from two threads: only serialised access keeps every increment.
        auto work = [&queue] {
            // Two threads each add 1 two hundred times, starting from 0.
            for (int i = 0; i < 200; ++i) {
                queue.write([](sql::Connection& db) {
                    auto read = db.prepare("SELECT n FROM c");
                    read.step();
                    const std::int64_t n = read.row().int64(0);
                    auto write = db.prepare("UPDATE c SET n = ?");
                    // bind's index starts at 1, and bind returns the statement so that run can
                    // follow it.
                    write.bind(1, n + 1).run();
                });
            }
        };
        std::thread a(work), b(work);
        a.join();
        b.join();
        // read hands back the lambda's return value.
        const std::int64_t total = queue.read([](sql::Connection& db) {
            auto read = db.prepare("SELECT n FROM c");
            read.step();
            return read.row().int64(0);
        });
        // Serialised writes give 2 × 200 = 400. If two read-modify-write steps overlapped, one
        // increment would be lost and the total would fall short.
        QCOMPARE(total, 400);
    }

    void tableIntrospection()
    {
        sql::Connection db(m_path);
        // Names come back in the table's column order. A missing table gives an empty list rather
        // than an error.
        QCOMPARE(db.columnsOf(QStringLiteral("t")), QStringList({"id", "n", "s", "b"}));
        QVERIFY(db.columnsOf(QStringLiteral("none")).isEmpty());
        QVERIFY(db.hasTable(QStringLiteral("t")));
        QVERIFY(!db.hasTable(QStringLiteral("none")));
    }
};

QTEST_GUILESS_MAIN(TestSqlite)
#include "tst_sqlite.moc"
