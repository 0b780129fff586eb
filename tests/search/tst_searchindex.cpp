// Building the search index: its tables and rows, progress in batches, messages in two chats,
// tapbacks, bodies from archived text exactly as the reader shows them, left-overs of a crashed build,
// replacing an older index only at the end, and failing cleanly (a missing source, a failed move, a full
// disk).

#include "search/searchindex.h"

#include "archivewriter.h"
#include "kindsfixture.h"
#include "messages/appledate.h"
#include "messages/conversation.h"
#include "messages/messagetext.h"
#include "testhelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace trovane;

namespace {

// The columns the index build reads, as the platform declares them (abridged).
const QString schema = QStringLiteral(R"(
    CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
    CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, attributedBody BLOB, date INTEGER,
        is_from_me INTEGER DEFAULT 0, handle_id INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0,
        associated_message_type INTEGER DEFAULT 0, associated_message_guid TEXT);
    CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
    INSERT INTO handle VALUES (1, '+15551230001'), (2, 'friend@example.com');
)");

// `count` messages with ROWIDs from `first`, text "<word> number N", in chat 1, one second apart.
QString manyMessages(int first, int count, const QString& word)
{
    return QStringLiteral(R"(
        WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)
        INSERT INTO message (ROWID, text, date, handle_id) SELECT i, '%3 number ' || i, 700000000000000000 + i * 1000000000, 1 FROM n;
        WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)
        INSERT INTO chat_message_join SELECT 1, i FROM n;
    )")
        .arg(first)
        .arg(first + count - 1)
        .arg(word);
}

QString hex(const std::vector<std::uint8_t>& bytes)
{
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
            .toHex()));
}

QStringList rowsOf(const QString& path, const char* sql)
{
    sql::Connection db = SearchIndex::openIndex(path);
    sql::Statement statement = db.prepare(sql);
    QStringList rows;
    while (statement.step()) {
        QStringList fields;
        for (int i = 0; i < statement.columnCount(); ++i)
            fields.append(statement.row().optText(i).value_or(QStringLiteral("NULL")));
        rows.append(fields.join(u'|'));
    }
    return rows;
}

QStringList metaRows(const QString& index)
{
    return rowsOf(index,
                  "SELECT message_rowid, chat_id, date, is_from_me, sender, has_attachments FROM msg_meta "
                  "ORDER BY message_rowid");
}

QStringList ftsRows(const QString& index)
{
    return rowsOf(index, "SELECT rowid, body FROM messages_fts ORDER BY rowid");
}

bool wordFound(const SearchIndex& index, const QString& word)
{
    return !index.search(MessageFilter{word}, 10).isEmpty();
}

} // namespace

class TestSearchIndex : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString source(const QString& rows)
    {
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".db");
        testsupport::writeDatabase(path, schema + rows);
        return path;
    }

    // A fresh case folder's index location.
    QString indexPath()
    {
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QDir().mkpath(folder);
        return folder + QStringLiteral("/index.db");
    }

private slots:
    void emptySource()
    {
        const SearchIndex index(indexPath(), source({}));
        QVERIFY(!index.isBuilt());
        QList<double> progress;
        index.build([&](double fraction) { progress.append(fraction); });
        QCOMPARE(progress, QList<double>{1.0});
        QVERIFY(index.isBuilt());
        QVERIFY(!QFile::exists(index.buildingURL()));
        QCOMPARE(metaRows(index.indexURL()), QStringList());
        QCOMPARE(ftsRows(index.indexURL()), QStringList());
        // Exactly our tables (FTS5 adds its shadow tables, all named after messages_fts), in the
        // format the index's version names; nothing learnt about an empty source's join dates
        // misleads the listing (there are none to differ).
        QCOMPARE(rowsOf(index.indexURL(),
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                        "'messages_fts_%' ORDER BY name"),
                 (QStringList{"messages_fts", "msg_meta", "msg_other_chats", "source_facts"}));
        QCOMPARE(rowsOf(index.indexURL(), "PRAGMA user_version"),
                 QStringList{QString::number(SearchIndex::formatVersion)});
        QCOMPARE(
            rowsOf(index.indexURL(), "SELECT sql FROM sqlite_master WHERE name = 'messages_fts'").value(0),
            QStringLiteral("CREATE VIRTUAL TABLE messages_fts USING fts5(\n    body,\n    tokenize = "
                           "'trovane'\n)"));
        QCOMPARE(index.problem(true), std::nullopt);
    }

    void rowsAndBodies()
    {
        const QString rows = QStringLiteral(R"(
            INSERT INTO message (ROWID, text, date, is_from_me, handle_id, cache_has_attachments, associated_message_type,
                                 associated_message_guid)
            VALUES (1, 'plain text', 700000000000000000, 0, 1, 0, 0, NULL),
                   (2, 'sent by me', 700000001, 1, 0, 1, NULL, NULL),
                   (3, 'all NULLs', NULL, NULL, NULL, NULL, 1999, NULL),
                   (4, '', 5, 0, 2, 0, 0, NULL),
                   (5, NULL, 6, 0, 2, 0, 0, NULL),
                   (6, NULL, 7, 0, 9, 0, 0, NULL),
                   (7, NULL, 8, 0, 1, 0, 0, NULL),
                   (8, 'love it', 9, 0, 1, 0, 2000, 'p:0/A'),
                   (9, 'removed like', 10, 0, 1, 0, 3001, 'p:0/A'),
                   (10, 'in no chat', 11, 0, 1, 0, 0, NULL),
                   (11, 'in two chats', 12, 0, 1, 0, 0, NULL),
                   (12, 'voted yes', 13, 0, 1, 0, 4000, 'p:0/A');
            INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (2, 3), (2, 4), (2, 5), (2, 6), (2, 7), (1, 8), (1, 9),
                                                 (7, 11), (3, 11), (1, 12);
        )");
        // Words only in the archived body (the text column empty or NULL), a body of blanks only,
        // and none at all.
        const QString bodies = QStringLiteral("UPDATE message SET attributedBody = %1 WHERE ROWID = 4;\n"
                                              "UPDATE message SET attributedBody = %2 WHERE ROWID = 5;\n"
                                              "UPDATE message SET attributedBody = %3 WHERE ROWID = 6;\n")
                                   .arg(hex(testsupport::encodeAttributedString("archived words")),
                                        hex(testsupport::encodeAttributedString("Ünïcödé 😀 body")),
                                        hex(testsupport::encodeAttributedString("   ")));
        const SearchIndex index(indexPath(), source(rows + bodies));
        index.build();

        const QStringList meta = metaRows(index.indexURL());
        // Tapbacks (8, 9) are left out; a row of an association type the reader does not know (12) is
        // a message the transcript shows, so it is found.
        QCOMPARE(meta.size(), 10);
        QCOMPARE(meta.mid(0, 7), (QStringList{
                                     "1|1|700000000000000000|0|+15551230001|0",
                                     "2|1|700000001|1|NULL|1", // a seconds-form date is stored as it is
                                     "3|2|NULL|0|NULL|0",      // NULL flags count 0
                                     "4|2|5|0|friend@example.com|0",
                                     "5|2|6|0|friend@example.com|0",
                                     "6|2|7|0|NULL|0", // a handle that does not exist
                                     "7|2|8|0|+15551230001|0",
                                 }));
        // Indexed once, under one of its two chats.
        // The message in no chat is found under the entry that gathers such messages.
        QCOMPARE(meta[7], QStringLiteral("10|%1|11|0|+15551230001|0").arg(orphansChatID));
        QVERIFY2(meta[8] == u"11|7|12|0|+15551230001|0" || meta[8] == u"11|3|12|0|+15551230001|0",
                 qPrintable(meta[8]));
        QCOMPARE(ftsRows(index.indexURL()), (QStringList{
                                                "1|plain text",
                                                "2|sent by me",
                                                "3|all NULLs",
                                                "4|archived words",
                                                "5|Ünïcödé 😀 body",
                                                "10|in no chat",
                                                "11|in two chats",
                                                "12|voted yes",
                                            }));
        QVERIFY(wordFound(index, QStringLiteral("archived")));
        QVERIFY(wordFound(index, QStringLiteral("unicode")));
        QVERIFY(!wordFound(index, QStringLiteral("love")));
    }

    // The index holds what the transcript shows: group-event sentences (people by handle), app
    // kinds, earlier versions marked as such, words beside U+FFFC, messages joined to no chat; not
    // the words of an unsent message.
    void messageKindsAreFound_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("snippetHas");
        QTest::addRow("rename") << "named conversation trip"
                                << "Me named the conversation";
        QTest::addRow("membership") << "added bob"
                                    << "+15550100001 added bob@example.com";
        QTest::addRow("left") << "left the conversation"
                              << "bob@example.com left";
        QTest::addRow("earlier version") << "earlier version see you at 5"
                                         << "See you at 5";
        QTest::addRow("unsent message's history") << "wrong chat sorry"
                                                  << "Earlier version";
        QTest::addRow("app kind") << "payment"
                                  << "Payment";
        QTest::addRow("link and its address") << "link example"
                                              << "example.com";
        QTest::addRow("words after U+FFFC") << "pottery"
                                            << "First pottery";
        QTest::addRow("orphan") << "belongs nowhere"
                                << "belongs";
    }
    void messageKindsAreFound()
    {
        QFETCH(QString, query);
        QFETCH(QString, snippetHas);
        static const QString db = [this] {
            const QString path = m_dir.filePath(QStringLiteral("kinds.db"));
            testsupport::writeKindsFixture(path);
            return path;
        }();
        static const QString built = [this] {
            const QString path = indexPath();
            SearchIndex(path, db).build();
            return path;
        }();
        const SearchIndex index(built, db);
        const QList<SearchHit> hits = index.search(MessageFilter{query}, 10);
        QVERIFY2(!hits.isEmpty(), qPrintable(query));
        QString plain = hits.first().snippet;
        plain.remove(QChar(2));
        plain.remove(QChar(3));
        QVERIFY2(plain.contains(snippetHas), qPrintable(plain));
    }

    void orphansFoundUnderTheirEntry()
    {
        const QString path = m_dir.filePath(QStringLiteral("kinds2.db"));
        const testsupport::KindsFacts facts = testsupport::writeKindsFixture(path);
        const SearchIndex index(indexPath(), path);
        index.build();
        MessageFilter inOrphans{QString()};
        inOrphans.chatIDs = QList<std::int64_t>{orphansChatID};
        QCOMPARE(index.search(inOrphans, 10).size(), facts.orphans.size());
    }

    void progressInBatches_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QList<double>>("expected");
        QTest::addColumn<int>("indexed");
        QTest::addRow("12,000 messages") << manyMessages(1, 12000, "word")
                                         << QList<double>{5000.0 / 12000.0, 10000.0 / 12000.0, 1.0} << 12000;
        QTest::addRow("exactly one batch")
            << manyMessages(1, 5000, "word") << QList<double>{1.0, 1.0} << 5000;
        // Tapbacks count neither in the total nor in the rows done.
        QTest::addRow("one batch and tapbacks") << manyMessages(1, 5000, "word") + QStringLiteral(R"(
                   WITH RECURSIVE n(i) AS (SELECT 5001 UNION ALL SELECT i + 1 FROM n WHERE i < 5300)
                   INSERT INTO message (ROWID, text, associated_message_type, associated_message_guid)
                       SELECT i, 'Liked', 2001, 'p:0/A' FROM n;
                   WITH RECURSIVE n(i) AS (SELECT 5001 UNION ALL SELECT i + 1 FROM n WHERE i < 5300)
                   INSERT INTO chat_message_join SELECT 1, i FROM n;)")
                                                << QList<double>{1.0, 1.0} << 5000;
        // Each message counts once however many chats it is in.
        QTest::addRow("one batch in two chats")
            << manyMessages(1, 6000, "word") +
                   QStringLiteral("INSERT INTO chat_message_join SELECT 2, message_id "
                                  "FROM chat_message_join WHERE message_id <= 5000;")
            << QList<double>{5000.0 / 6000.0, 1.0} << 6000;
    }

    void progressInBatches()
    {
        QFETCH(QString, rows);
        QFETCH(QList<double>, expected);
        QFETCH(int, indexed);
        const SearchIndex index(indexPath(), source(rows));
        QList<double> progress;
        index.build([&](double fraction) { progress.append(fraction); });
        QCOMPARE(progress, expected);
        QCOMPARE(rowsOf(index.indexURL(), "SELECT COUNT(*), COUNT(DISTINCT message_rowid) FROM msg_meta"),
                 QStringList{QStringLiteral("%1|%1").arg(indexed)});
        QCOMPARE(rowsOf(index.indexURL(), "SELECT COUNT(*) FROM messages_fts"),
                 QStringList{QString::number(indexed)});
    }

    // A crashed build leaves its temporary file (and, had it used a log, -wal and -shm) behind.
    // The index holds exactly the words the transcript shows: the build takes bodies and handles
    // straight from the source's bytes, and must agree with the reader's rule for every kind of text.
    void bodiesAsTheReaderShowsThem_data()
    {
        QTest::addColumn<QByteArray>("text");     // the text column's bytes; null: NULL
        QTest::addColumn<QByteArray>("archived"); // the archived body's characters; null: none
        QTest::addColumn<QByteArray>("handle");   // the sender's bytes
        QTest::addColumn<QString>("body");        // null: no full-text row

        const QByteArray none;
        const QByteArray handle("+15551230001");
        QTest::addRow("placeholders, then blanks, trimmed")
            << none << QByteArray("\xEF\xBF\xBC\xEF\xBF\xBC hello \xEF\xBF\xBC") << handle
            << QStringLiteral("hello");
        QTest::addRow("a placeholder behind a blank stays")
            << none << QByteArray(" \xEF\xBF\xBC word") << handle << QStringLiteral("\uFFFC word");
        QTest::addRow("every kind of white space")
            << none << QByteArray("\xE3\x80\x80\xC2\xA0line\xE2\x80\xA8\r\n\t") << handle
            << QStringLiteral("line");
        QTest::addRow("emoji at both ends")
            << none << QByteArray("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD hi \xF0\x9F\x98\x80") << handle
            << QStringLiteral("\U0001F44B\U0001F3FD hi \U0001F600");
        QTest::addRow("a leading byte-order mark is dropped, as decoding drops it")
            << none
            << QByteArray("\xEF\xBB\xBF"
                          "\xEF\xBB\xBF"
                          "bom")
            << handle << QStringLiteral("\uFEFFbom");
        QTest::addRow("a byte-order mark behind a blank stays") << none
                                                                << QByteArray(" \xEF\xBB\xBF"
                                                                              "bom")
                                                                << handle << QStringLiteral("\uFEFFbom");
        QTest::addRow("plain text of a byte-order mark only counts as empty")
            << QByteArray("\xEF\xBB\xBF") << QByteArray("from the archive")
            << QByteArray("\xEF\xBB\xBF"
                          "bom")
            << QStringLiteral("from the archive");
        QTest::addRow("only placeholders and blanks")
            << none << QByteArray("\xEF\xBF\xBC \xEF\xBF\xBC") << handle << QString();
        QTest::addRow("plain text kept as it is")
            << QByteArray("  spaced  ") << none << handle << QStringLiteral("  spaced  ");
        QTest::addRow("plain text, a stray byte") << QByteArray("a\xFF"
                                                                "b")
                                                  << none << handle << QStringLiteral("a\uFFFDb");
        QTest::addRow("plain text, an encoded surrogate and an overlong")
            << QByteArray("x\xED\xA0\x80y\xC0\xAFz") << none << handle
            << QString::fromUtf8("x\xED\xA0\x80y\xC0\xAFz");
        QTest::addRow("plain text, cut in the middle of a character")
            << QByteArray("caf\xC3") << QByteArray("not this") << handle << QStringLiteral("caf\uFFFD");
        QTest::addRow("a handle that is not UTF-8")
            << QByteArray("hi") << none << QByteArray("me\xFE@example.com") << QStringLiteral("hi");
    }

    void bodiesAsTheReaderShowsThem()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, archived);
        QFETCH(QByteArray, handle);
        QFETCH(QString, body);
        const auto literal = [](const QByteArray& bytes) {
            return bytes.isNull()
                       ? QStringLiteral("NULL")
                       : QStringLiteral("CAST(X'%1' AS TEXT)").arg(QString::fromLatin1(bytes.toHex()));
        };
        std::vector<std::uint8_t> archive;
        if (!archived.isNull())
            archive =
                testsupport::encodeAttributedString(std::string_view(archived.constData(), archived.size()));
        const QString rows =
            QStringLiteral("INSERT INTO handle VALUES (3, %1);\n"
                           "INSERT INTO message (ROWID, text, attributedBody, handle_id) "
                           "VALUES (1, %2, %3, 3);\n"
                           "INSERT INTO chat_message_join VALUES (1, 1);\n")
                .arg(literal(handle), literal(text), archived.isNull() ? "NULL" : hex(archive));
        const SearchIndex index(indexPath(), source(rows));
        index.build();

        // The reader's rule on the same bytes, as the transcript gets them.
        const std::optional<QString> shown = MessageText::resolve(
            text.isNull() ? std::nullopt : std::optional<QString>(QString::fromUtf8(text)),
            archived.isNull() ? std::nullopt
                              : std::optional<std::string_view>(std::string_view(
                                    reinterpret_cast<const char*>(archive.data()), archive.size())));
        QCOMPARE(shown.value_or(QString()), body.isNull() ? QString() : body);
        // As bytes: decoding them again would drop a leading byte-order mark.
        QCOMPARE(rowsOf(index.indexURL(), "SELECT rowid, hex(body) FROM messages_fts"),
                 body.isNull() ? QStringList()
                               : QStringList{QStringLiteral("1|") +
                                             QString::fromLatin1(body.toUtf8().toHex().toUpper())});
        QCOMPARE(metaRows(index.indexURL()),
                 QStringList{QStringLiteral("1|1|NULL|0|%1|0").arg(QString::fromUtf8(handle))});
    }

    void leftOversOfACrashedBuild()
    {
        const SearchIndex index(indexPath(), source(manyMessages(1, 3, "fresh")));
        const auto writeLeftOvers = [&] {
            for (const char* suffix : {"", "-wal", "-shm"})
                testsupport::writeFile(index.buildingURL() + QLatin1StringView(suffix), QByteArray(8192, 'x'));
        };
        // Found when a case opens, with no build running: removed.
        writeLeftOvers();
        QVERIFY(index.removeAbandonedBuild());
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY2(!QFile::exists(index.buildingURL() + QLatin1StringView(suffix)), suffix);
        QVERIFY(!index.removeAbandonedBuild());
        // Found by the next build.
        writeLeftOvers();
        index.build();
        QVERIFY(index.isBuilt());
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY2(!QFile::exists(index.buildingURL() + QLatin1StringView(suffix)), suffix);
        QCOMPARE(metaRows(index.indexURL()).size(), 3);
        QVERIFY(wordFound(index, QStringLiteral("fresh")));
    }

    // The previous index answers searches during the whole build, including at the final 1.0, and is
    // replaced by the new one at the end.
    void replacesAnOlderIndexOnlyAtTheEnd()
    {
        const QString path = indexPath();
        SearchIndex(path, source(manyMessages(1, 10, "older"))).build();
        const SearchIndex index(path, source(manyMessages(1, 7000, "newer")));
        int calls = 0;
        index.build([&](double) {
            ++calls;
            QVERIFY(QFile::exists(index.buildingURL()));
            QVERIFY(!index.removeAbandonedBuild()); // a running build's file is never taken
            QVERIFY(QFile::exists(index.buildingURL()));
            QVERIFY(wordFound(index, QStringLiteral("older")));
            QVERIFY(!wordFound(index, QStringLiteral("newer")));
        });
        QCOMPARE(calls, 2);
        QVERIFY(!wordFound(index, QStringLiteral("older")));
        QVERIFY(wordFound(index, QStringLiteral("newer")));
        QCOMPARE(metaRows(path).size(), 7000);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("source missing") << "source missing";
        QTest::addRow("source not a Messages database") << "no message table";
        QTest::addRow("source is not SQLite") << "not sqlite";
    }

    // A build that fails throws the database's error and leaves the older index in place.
    void failures()
    {
        QFETCH(QString, kind);
        const QString path = indexPath();
        SearchIndex(path, source(manyMessages(1, 3, "older"))).build();

        QString sourcePath = m_dir.filePath(QStringLiteral("missing.db"));
        QString expected = QStringLiteral("Couldn’t open “%1”: No such file or directory").arg(sourcePath);
        if (kind == u"no message table") {
            sourcePath = m_dir.filePath(QStringLiteral("other.db"));
            testsupport::writeDatabase(sourcePath, QStringLiteral("CREATE TABLE other (x);"));
            expected = QStringLiteral("no such table: message");
        } else if (kind == u"not sqlite") {
            sourcePath = m_dir.filePath(QStringLiteral("text.db"));
            testsupport::writeFile(sourcePath, QByteArray(4096, 'x'));
            expected = QStringLiteral("file is not a database");
        }
        const SearchIndex index(path, sourcePath);
        QList<double> progress;
        try {
            index.build([&](double fraction) { progress.append(fraction); });
            QFAIL("the build did not fail");
        } catch (const sql::Error& e) {
            QCOMPARE(e.description(), expected);
        }
        QCOMPARE(progress, QList<double>());
        QVERIFY(index.isBuilt());
        QVERIFY(wordFound(index, QStringLiteral("older")));
    }

    void failedMove()
    {
        // A folder where the index file should be: the old index cannot be removed, nor replaced.
        const QString path = indexPath();
        QDir().mkpath(path + QStringLiteral("/inside"));
        const SearchIndex index(path, source(manyMessages(1, 3, "word")));
        QVERIFY(!index.isBuilt()); // a folder is not an index
        QVERIFY_THROWS_EXCEPTION(IndexFileError, index.build());
        try {
            index.build();
        } catch (const IndexFileError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(index.buildingURL()), e.what());
        }
        QVERIFY(QFileInfo(path).isDir());
    }

    void fullDisk_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<QString>("message");
        QTest::addRow("1 MiB tmpfs") << true << "database or disk is full";
        // Writes past the limit fail with EFBIG, which SQLite reports as an I/O error.
        QTest::addRow("file size limit of 1 MiB") << false << "disk I/O error";
    }

    // The disk fills up during the build: it fails with SQLite's message, the older index stays
    // usable, and once there is room again the next build succeeds.
    void fullDisk()
    {
        QFETCH(bool, tmpfs);
        QFETCH(QString, message);
        constexpr qint64 limit = 1024 * 1024;
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QDir().mkpath(folder);
        const QString bigSource = source(manyMessages(1, 30000, "filler"));
        const QString smallSource = source(manyMessages(1, 10, "older"));

        struct Cleanup
        {
            std::function<void()> fn;
            ~Cleanup() { fn(); }
        } cleanup{[] {}};
        if (tmpfs) {
            if (geteuid() != 0)
                QSKIP("mounting a tmpfs needs root");
            const int rc =
                QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder});
            if (rc != 0)
                QSKIP("mount -t tmpfs is not available here");
            cleanup.fn = [folder] { QProcess::execute(QStringLiteral("umount"), {folder}); };
        }
        const QString path = folder + QStringLiteral("/index.db");
        SearchIndex(path, smallSource).build();

        if (!tmpfs) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small{static_cast<rlim_t>(limit), RLIM_INFINITY};
            rlimit previous{};
            getrlimit(RLIMIT_FSIZE, &previous);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            cleanup.fn = [previous] { setrlimit(RLIMIT_FSIZE, &previous); };
        }
        const SearchIndex index(path, bigSource);
        try {
            index.build();
            QFAIL("the build did not fail");
        } catch (const sql::Error& e) {
            QCOMPARE(e.description(), message);
        }
        QVERIFY(index.isBuilt());
        QVERIFY(wordFound(index, QStringLiteral("older")));
        QVERIFY(!wordFound(index, QStringLiteral("filler")));
        QVERIFY(!QFile::exists(index.buildingURL())); // a failed build leaves nothing on the full disk

        SearchIndex(path, smallSource).build();
        QVERIFY(!QFile::exists(index.buildingURL()));
        QVERIFY(wordFound(index, QStringLiteral("older")));
    }
};

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_searchindex.moc"
