// The conversation list: merging one person's chats, order, defaults for NULLs, damaged files, and
// every real sample database.

#include "fixturebuilder.h"
#include "messages/appledate.h"
#include "messages/messagestore.h"
#include "search/searchindex.h"
#include "testhelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace trovane;
using testsupport::writeDatabase;

namespace {

// Only the tables and columns the listing reads; each test adds its rows.
const QString schema = QStringLiteral(R"(
    CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT, display_name TEXT, style INTEGER);
    CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
    CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
    CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER);
    CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
)");

// Seconds-valued raw dates keep the expectations readable: raw N is 2001-01-01 plus N seconds.
double at(std::int64_t raw)
{
    // Small raw values are taken as seconds, so at(400) is the reference epoch plus 400 seconds;
    // the undated test shows a raw 700000000000000000 read as 700000000 seconds, which
    // at(700'000'000) matches.
    return AppleDate::referenceUnixSeconds + static_cast<double>(raw);
}

} // namespace

// Each test writes a throwaway Messages-shaped SQLite file and checks what MessageStore lists from
// it: merging, order, defaults, errors, and agreement between listing strategies.
class TestConversations : public QObject
{
    Q_OBJECT

private:
    // Every database these tests write lives here and goes when the test object is destroyed.
    QTemporaryDir m_dir;

    // A fresh UUID-named file per call keeps one test's rows from leaking into another's listing;
    // rows are appended to the shared schema, so they may use only its tables and columns.
    QList<Conversation> list(const QString& rows)
    {
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".db");
        writeDatabase(path, schema + rows);
        return MessageStore(path).fetchConversations();
    }

private slots:
    void mergesOnePersonsChats()
    {
        // Chats 7 and 3 share one phone number written two ways; chats 4 and 5 share an address
        // differing only in case; chat 6 is another number. Expected: three conversations.
        const auto conversations = list(QStringLiteral(R"(
            INSERT INTO handle VALUES (1, '+1 (555) 123-4567'), (2, '5551234567'), (3, 'Ann.Lee@Example.com'),
                                      (4, 'ann.lee@example.com'), (5, '+15550000000');
            INSERT INTO chat VALUES (7, 'g7', '+15551234567', NULL, 45), (3, 'g3', '5551234567', '', 45),
                                    (4, 'g4', 'Ann.Lee@Example.com', NULL, 45), (5, 'g5', 'ann.lee@example.com', 'Ann', 45),
                                    (6, 'g6', '+15550000000', NULL, 45);
            INSERT INTO chat_handle_join VALUES (7, 1), (3, 2), (4, 3), (5, 4), (6, 5);
            INSERT INTO message VALUES (1, 100), (2, 200), (3, 300), (4, 400), (5, 500), (6, 50), (7, 600);
            INSERT INTO chat_message_join VALUES (7, 1), (7, 3), (3, 2), (3, 4), (4, 5), (5, 6), (6, 7);
        )"));
        QCOMPARE(conversations.size(), 3);

        // Newest first puts the phone pair last: its latest message is 400, below the e-mail
        // pair's 500 and chat 6's 600. Id, guid and identifier come from chat 3, the lowest id;
        // its four messages span 100 to 400.
        const Conversation& phone = conversations[2];
        QCOMPARE(phone.id, 3);
        QCOMPARE(phone.chatIDs, QList<std::int64_t>({3, 7}));
        QCOMPARE(phone.guid, QStringLiteral("g3"));
        QCOMPARE(phone.chatIdentifier, QStringLiteral("5551234567"));
        QCOMPARE(phone.messageCount, 4);
        QCOMPARE(phone.firstDate->unixSeconds, at(100));
        QCOMPARE(phone.lastDate->unixSeconds, at(400));
        // Members in the order the listing met them: chat 3 has the later message.
        QCOMPARE(phone.participants, QStringList({"5551234567", "+1 (555) 123-4567"}));
        QVERIFY(!phone.displayName); // absent and empty give no name

        // Chat 4 has no name and chat 5 is named 'Ann', so the name comes from chat 5. The last
        // date, 500, comes from chat 4, since chat 5's only message is at 50.
        const Conversation& email = conversations[1];
        QCOMPARE(email.chatIDs, QList<std::int64_t>({4, 5}));
        QCOMPARE(email.displayName, QStringLiteral("Ann"));
        QCOMPARE(email.lastDate->unixSeconds, at(500));

        // Chat 6's message at 600 is the newest, so it heads the list on its own.
        QCOMPARE(conversations[0].chatIDs,
                 QList<std::int64_t>({6})); // newest first; a phone never joins e-mail
    }

    void groupsNeverMergeAndChatsWithoutParticipantsUseTheirIdentifier()
    {
        // Chats 1 and 2 are groups (style 43) with the same name and members yet stay apart. Chat
        // 3 has no handles, so its identifier stands in; it matches chat 4's number, and the two
        // merge.
        const auto conversations = list(QStringLiteral(R"(
            INSERT INTO handle VALUES (1, '+15551112222'), (2, '+15553334444');
            INSERT INTO chat VALUES (1, 'a', 'chat1', 'Family', 43), (2, 'b', 'chat2', 'Family', 43),
                                    (3, 'c', '555-111-2222', NULL, 45), (4, 'd', '+15551112222', NULL, 45),
                                    (5, 'e', 'lonely', NULL, 45);
            INSERT INTO chat_handle_join VALUES (1, 1), (1, 2), (2, 1), (2, 2), (4, 1);
            INSERT INTO message VALUES (1, 10), (2, 20), (3, 30), (4, 40);
            INSERT INTO chat_message_join VALUES (1, 1), (2, 2), (3, 3), (4, 4);
        )"));
        QCOMPARE(conversations.size(), 4); // chat 5 has no messages: listed last, counting 0
        QCOMPARE(conversations.last().chatIDs, QList<std::int64_t>({5}));
        QCOMPARE(conversations.last().messageCount, 0);
        // Order follows each entry's last message: chats 3+4 at 40, then chat 2 at 20, then chat 1
        // at 10.
        QCOMPARE(conversations[0].chatIDs, QList<std::int64_t>({3, 4}));
        QCOMPARE(conversations[0].participants, QStringList({"+15551112222"}));
        QVERIFY(!conversations[0].isGroup);
        QCOMPARE(conversations[1].chatIDs, QList<std::int64_t>({2}));
        QCOMPARE(conversations[2].chatIDs, QList<std::int64_t>({1}));
        QVERIFY(conversations[1].isGroup && conversations[2].isGroup);
        QCOMPARE(conversations[2].participants, QStringList({"+15551112222", "+15553334444"}));
    }

    // combine orders the group by id (1, 2, 3). b's empty name is skipped like a's absent one, so
    // c's 'Family' wins; the merged id is the smallest, and no inputs carry dates.
    void mergedNameIsTheFirstNonEmptyInGroupOrder()
    {
        Conversation a, b, c;
        a.id = 3;
        b.id = 1;
        b.displayName = QString();
        c.id = 2;
        c.displayName = QStringLiteral("Family");
        const Conversation merged = MessageStore::combine({a, b, c});
        QCOMPARE(merged.displayName, QStringLiteral("Family"));
        QCOMPARE(merged.id, 1);
        QCOMPARE(merged.chatIDs, QList<std::int64_t>({1, 2, 3}));
        QVERIFY(!merged.firstDate && !merged.lastDate);
    }

    // Chat 1's dates are all 0, which counts as no date, so it sorts last despite two messages.
    // Chats 2 and 3 tie at 700000000 seconds.
    void undatedConversationsSortLastAndTiesKeepOrder()
    {
        const auto conversations = list(QStringLiteral(R"(
            INSERT INTO chat VALUES (1, 'a', 'x1', NULL, 45), (2, 'b', 'x2', NULL, 45), (3, 'c', 'x3', NULL, 45);
            INSERT INTO message VALUES (1, 0), (2, 0), (3, 700000000000000000), (4, 700000000000000000);
            INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (2, 3), (3, 4);
        )"));
        QCOMPARE(conversations.size(), 3);
        QCOMPARE(conversations[2].id, 1);
        QVERIFY(!conversations[2].firstDate && !conversations[2].lastDate);
        QCOMPARE(conversations[2].messageCount, 2);
        // Only equal last dates are checked here, not which of chats 2 and 3 comes first.
        QCOMPARE(conversations[0].lastDate, conversations[1].lastDate);
        QCOMPARE(conversations[0].lastDate->unixSeconds, at(700'000'000));
    }

    // Expected: three entries, chat 2, chat 4, and chats 1 and 3 merged. The join row with a NULL
    // chat_id attaches to no chat.
    void nullsAndWrongTypesGiveDefaults()
    {
        const auto conversations = list(QStringLiteral(R"(
            INSERT INTO handle VALUES (1, NULL), (2, ''), (3, '   '), (4, '***');
            INSERT INTO chat VALUES (1, NULL, NULL, NULL, NULL), (2, 'b', 'x', 'Group', '43'),
                                    (3, 'c', 'y', NULL, 'group'), (4, 'd', '***', NULL, 45);
            INSERT INTO chat_handle_join VALUES (1, 1), (3, 2), (3, 3), (4, 4), (NULL, 1);
            INSERT INTO message VALUES (1, NULL), (2, 'yesterday'), (3, 5), (4, 6);
            INSERT INTO chat_message_join VALUES (1, 1), (2, 2), (3, 3), (4, 4);
        )"));
        QCOMPARE(conversations.size(), 3);
        // Chat 2's style '43' is stored as the integer 43 by column affinity: a group.
        const auto byID = [&](std::int64_t id) {
            return *std::find_if(conversations.begin(), conversations.end(),
                                 [id](const Conversation& c) { return c.id == id; });
        };
        // Chat 3's style 'group' is text and does not count as a group.
        QVERIFY(byID(2).isGroup);
        QVERIFY(!byID(2).lastDate); // a text date is no date
        // Chats 1 and 3 have an empty first handle (NULL reads as empty): one key, so they merge.
        const Conversation blank = byID(1);
        // Three handle rows (NULL, '', '   ') yield two participants: the NULL and the '' both
        // read as "", listed once.
        QCOMPARE(blank.chatIDs, QList<std::int64_t>({1, 3}));
        QCOMPARE(blank.guid, QString());
        QCOMPARE(blank.chatIdentifier, QString());
        QCOMPARE(blank.participants, QStringList({"", "   "}));
        QVERIFY(!blank.isGroup);
        QCOMPARE(byID(4).participants, QStringList({"***"}));
    }

    // Schema only, no rows: the listing is empty rather than an error.
    void emptyDatabaseHasNoConversations() { QVERIFY(list(QString()).isEmpty()); }

    // Expected texts are SQLite's own descriptions. The second row names chat_handle_join because
    // that is the first missing table the listing's query reports, so reordering the query's
    // tables would change this row.
    void damagedFilesFailClearly_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::addRow("not SQLite") << QByteArray("just some text, not a database\n").repeated(200)
                                    << QString() << "file is not a database";
        QTest::addRow("no Messages tables") << QByteArray() << "CREATE TABLE notes (body TEXT);"
                                            << "no such table: chat_handle_join";
        QTest::addRow("a table missing")
            << QByteArray() << QString(schema).replace("CREATE TABLE message ", "CREATE TABLE msg ")
            << "no such table: message";
    }

    // With no SQL the bytes are written raw; otherwise a real database is built from the SQL, as
    // in the two table rows.
    void damagedFilesFailClearly()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (sql.isEmpty())
            testsupport::writeFile(path, content);
        else
            writeDatabase(path, sql);
        try {
            // The error may come from opening or from listing; both sit inside the try, so either
            // passes as long as the description matches.
            MessageStore(path).fetchConversations();
            QFAIL("no error");
        } catch (const sql::Error& e) {
            QCOMPARE(e.description(), message);
        }
    }

    void missingFileFailsToOpen()
    {
        QVERIFY_THROWS_EXCEPTION(sql::Error, MessageStore(m_dir.filePath(QStringLiteral("nothing-here.db"))));
    }

    // A folder of its own lets the entry listing show that no companion file appears beside
    // chat.db.
    void readingTouchesNothing()
    {
        // A file in write-ahead-log mode would get -wal and -shm companions from a plain read-only open.
        const QString folder = m_dir.filePath(QStringLiteral("wal"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/chat.db");
        writeDatabase(path, schema + QStringLiteral("PRAGMA journal_mode=WAL;"
                                                    "INSERT INTO chat VALUES (1, 'a', 'x', NULL, 45);"
                                                    "INSERT INTO message VALUES (1, 5);"
                                                    "INSERT INTO chat_message_join VALUES (1, 1);"));
        // Without this check a leftover log from writing would make the read-only comparison below
        // meaningless.
        QVERIFY(!QFileInfo::exists(path + "-wal")); // the writer closed cleanly
        const QByteArray before = testsupport::readFile(path);
        // Unchanged bytes alone would miss a write that restored the same content; the
        // modification time catches that.
        const QDateTime modified = QFileInfo(path).lastModified();
        QCOMPARE(MessageStore(path).fetchConversations().size(), 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"chat.db"}));
        QCOMPARE(testsupport::readFile(path), before);
        QCOMPARE(QFileInfo(path).lastModified(), modified);

        // With a log beside it, reading the file alone would leave the log's messages out.
        testsupport::writeFile(path + "-wal", QByteArray(32, '\0'));
        try {
            MessageStore store(path);
            QFAIL("opened a database whose log would be ignored");
        } catch (const sql::Error& e) {
            QVERIFY(e.description().contains(QStringLiteral("write-ahead log")));
        }
    }

    void realisticFixture()
    {
        const QString path = m_dir.filePath(QStringLiteral("standard.db"));
        const testsupport::FixtureFacts facts = testsupport::writeStandardFixture(path, QString());
        const auto conversations = MessageStore(path).fetchConversations();
        // A chat found in no entry yields a default Conversation, so a missing chat fails the
        // comparison that follows instead of dereferencing end().
        const auto holding = [&](qint64 chat) {
            const auto found =
                std::find_if(conversations.begin(), conversations.end(),
                             [chat](const Conversation& c) { return c.chatIDs.contains(chat); });
            return found == conversations.end() ? Conversation{} : *found;
        };
        const Conversation phone = holding(facts.phoneFormattedChat);
        // Merged chatIDs come sorted ascending, so the expectation orders the two fixture ids by
        // value rather than assuming which is smaller.
        QCOMPARE(phone.chatIDs,
                 (QList<std::int64_t>{std::min(facts.phoneFormattedChat, facts.phoneDigitsChat),
                                      std::max(facts.phoneFormattedChat, facts.phoneDigitsChat)}));
        QCOMPARE(holding(facts.emailMixedCaseChat).chatIDs.size(), 2);
        QVERIFY(holding(facts.emailMixedCaseChat).chatIDs.contains(facts.emailLowerCaseChat));
        QCOMPARE(holding(facts.namedGroup).displayName, facts.namedGroupTitle);
        QCOMPARE(holding(facts.emptyNameGroup).chatIDs, QList<std::int64_t>{facts.emptyNameGroup});
        QCOMPARE(holding(facts.nullNameGroup).chatIDs, QList<std::int64_t>{facts.nullNameGroup});
        QVERIFY(holding(facts.participantlessChat).participants.isEmpty());
        QCOMPARE(holding(facts.participantlessChat).chatIdentifier, facts.participantlessIdentifier);
        QCOMPARE(holding(facts.emptyChat).messageCount, 0); // no messages: listed all the same
        // The empty chat has no date at all and sorts last. The chat whose dates are all zero also
        // has no last date and comes just before it.
        QCOMPARE(conversations.last().chatIDs, QList<std::int64_t>{facts.emptyChat}); // no date: last
        QVERIFY(!conversations[conversations.size() - 2].lastDate); // then the all-zero-dates chat
        QVERIFY(conversations[conversations.size() - 2].chatIDs.contains(facts.zeroDateChat));

        // Every join row in the fixture counts once across all entries.
        std::int64_t total = 0;
        for (const Conversation& c : conversations)
            total += c.messageCount;
        QCOMPARE(total, facts.chatMessageJoins);
    }

    // The list read from the join table's own index must be exactly the list of the full
    // statement (every message read) on every database where the check allows it; where the check
    // fails the full statement is used, and the table shows why it must.
    void joinTableListingEqualsFullListing()
    {
        // mirrors is the expected result of joinDatesMirror for that file.
        struct Case
        {
            QString name;
            QString path;
            bool mirrors;
        };
        QList<Case> cases;
        // Files are named by position, so each case gets its own path and the index doubles as a
        // handle for the failing cases below.
        const auto add = [&](const QString& name, bool mirrors) {
            const QString path = m_dir.filePath(QStringLiteral("join-%1.db").arg(cases.size()));
            cases.append(Case{name, path, mirrors});
            return path;
        };
        // The hand-made fixture holds a message without a date whose join row says 0.
        testsupport::writeStandardFixture(add(QStringLiteral("standard"), false), QString());
        testsupport::writeStandardFixture(add(QStringLiteral("standard, iOS 13"), false), QString(), {},
                                          testsupport::Schema::Ios13);
        testsupport::writeScaleFixture(add(QStringLiteral("scale"), true), 30000, 3);
        // Join dates here equal their messages' dates. Message 3 sits in chats 2 and 5, message 5
        // has a NULL date, message 10 has no join row, and chat 6 has no messages.
        const QString ties = QStringLiteral(R"(
            CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT, display_name TEXT, style INTEGER);
            CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
            CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
            CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER);
            CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER DEFAULT 0,
                                            PRIMARY KEY (chat_id, message_id));
            CREATE INDEX cmj_date ON chat_message_join(chat_id, message_date, message_id);
            INSERT INTO chat VALUES (9, 'i', 'x9', NULL, 45), (1, 'a', 'x1', NULL, 45), (2, 'b', 'x2', 'B', 43),
                                    (3, 'c', 'x3', NULL, 45), (4, 'd', 'x1', NULL, 45), (5, 'e', 'x5', NULL, 45),
                                    (6, 'f', 'x6', NULL, 45);
            INSERT INTO message VALUES (1, 0), (2, 0), (3, 700000000000000000), (4, 700000000000000000),
                                       (5, NULL), (6, 5), (7, 700000000000000000), (8, 600000000000000000),
                                       (9, 650000000000000000), (10, NULL);
            INSERT INTO chat_message_join VALUES (1, 1, 0), (1, 2, 0), (2, 3, 700000000000000000),
                (3, 4, 700000000000000000), (9, 5, NULL), (9, 6, 5), (4, 7, 700000000000000000),
                (4, 8, 600000000000000000), (5, 3, 700000000000000000);
        )");
        writeDatabase(add(QStringLiteral("ties, zero and NULL dates, a message in two chats, a chat without messages"), true), ties);
        // Message 8's join row says 1 while the message says 600000000000000000, so the join dates
        // no longer mirror.
        writeDatabase(add(QStringLiteral("a join date differs"), false),
                      ties + QStringLiteral("UPDATE chat_message_join SET message_date = 1 WHERE message_id = 8;"));
        // The join row for message 4 outlives its message, which the join table alone cannot see.
        writeDatabase(add(QStringLiteral("a join row without its message"), false),
                      ties + QStringLiteral("DELETE FROM message WHERE ROWID = 4;"));
        // The plain schema has no message_date column, so there is nothing to mirror.
        writeDatabase(add(QStringLiteral("no message_date column"), false), schema + QStringLiteral(R"(
            INSERT INTO chat VALUES (1, 'a', 'x1', NULL, 45);
            INSERT INTO message VALUES (1, 5);
            INSERT INTO chat_message_join VALUES (1, 1);)"));
        // Each damaged fixture is expected to fail the check.
        for (const testsupport::Damage damage : {testsupport::Damage::MissingColumns, testsupport::Damage::ExtraColumns,
                                                 testsupport::Damage::DanglingJoins}) {
            testsupport::writeDamagedFixture(
                add(testsupport::damageName(damage), false), damage);
        }
        // Sample databases, when present, are expected to pass the check.
        if (const auto corpus = testsupport::corpusDir()) {
            const QDir folder(*corpus + QStringLiteral("/databases"));
            for (const QString& name : folder.entryList(QDir::Files)) {
                const QString path = add(name, true);
                QVERIFY(QFile::copy(folder.filePath(name), path));
            }
        } else {
            qInfo("the sample databases are not compared: %s", qPrintable(testsupport::corpusMissingReason()));
        }

        // Pairing the name with the flag makes a failed comparison print which case it was.
        for (const Case& c : cases) {
            MessageStore store(c.path);
            QCOMPARE(std::pair(c.name, store.joinDatesMirror()), std::pair(c.name, c.mirrors));
            // false forces the full statement, the reference every other listing must equal.
            const QList<Conversation> full = store.fetchConversations(false);
            // What the search index learns from its full read gives the same list, messages in no
            // chat included, without that read: as the window lists a case whose index is built.
            const SearchIndex index(c.path + QStringLiteral(".index"), c.path);
            index.build();
            const auto facts = index.sourceFacts();
            QVERIFY2(facts && facts->joinDatesMirror == c.mirrors, qPrintable(c.name));
            // The index's recorded facts stand in for reading every message; with them the listing
            // must match the full one on every case, mirroring or not.
            QVERIFY2(store.fetchConversations(facts->joinDatesMirror, facts->orphans) == full, qPrintable(c.name));
            if (c.mirrors)
                QVERIFY2(store.fetchConversations(true) == full, qPrintable(c.name));
        }
        // Where the check fails, the join table alone would give a wrong list.
        for (const int failing : {0, 4}) {
            MessageStore differs(cases[failing].path);
            QVERIFY2(differs.fetchConversations(true) != differs.fetchConversations(false),
                     qPrintable(cases[failing].name));
        }
    }

    // Expected ids and counts come from a second, immutable read-only connection, so the check
    // does not rest on the store's own queries.
    void sampleDatabases()
    {
        const auto corpus = testsupport::corpusDir();
        if (!corpus)
            QSKIP(qPrintable(testsupport::corpusMissingReason()));
        const QDir folder(*corpus + QStringLiteral("/databases"));
        const QStringList files = folder.entryList(QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString& name : files) {
            const QString path = folder.filePath(name);
            const QByteArray before =
                QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256);
            const auto conversations = MessageStore(path).fetchConversations();

            // Every chat appears exactly once, and messages in no chat under one more entry;
            // counts add up to the join rows and those messages.
            sql::Connection db(QStringLiteral("file:%1?immutable=1").arg(path),
                               sql::OpenOptions{sql::Access::ReadOnly, true});
            // Every chat row must appear in exactly one entry, merged or not.
            auto chats = db.prepare("SELECT ROWID FROM chat");
            QSet<std::int64_t> expected;
            while (chats.step())
                expected.insert(chats.row().int64(0));
            // Messages with no join row are gathered under the orphans entry, so they are counted
            // separately.
            auto orphans = db.prepare("SELECT count(*) FROM message m WHERE NOT EXISTS "
                                      "(SELECT 1 FROM chat_message_join j WHERE j.message_id = m.ROWID)");
            orphans.step();
            const std::int64_t orphanCount = orphans.row().int64(0);
            // The orphans entry is expected only when such messages exist.
            if (orphanCount > 0)
                expected.insert(orphansChatID);
            // Only join rows whose message and chat both exist count, matching what the listing
            // can attribute.
            auto joins = db.prepare(
                "SELECT count(*) FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id "
                "JOIN chat c ON c.ROWID = cmj.chat_id");
            joins.step();

            QSet<std::int64_t> listed;
            std::int64_t total = 0;
            for (int i = 0; i < conversations.size(); ++i) {
                const Conversation& c = conversations[i];
                for (const std::int64_t id : c.chatIDs) {
                    // An id in two entries would mean a chat was listed twice.
                    QVERIFY2(!listed.contains(id), qPrintable(name));
                    listed.insert(id);
                }
                // An entry's id is its smallest chat id, the first in the sorted list.
                QCOMPARE(c.id, c.chatIDs.first());
                QVERIFY(std::is_sorted(c.chatIDs.begin(), c.chatIDs.end()));
                // A group entry never holds more than one chat.
                QVERIFY(!c.isGroup || c.chatIDs.size() == 1);
                total += c.messageCount;
                // Missing last dates rank as the distant past, so undated entries may only follow
                // dated ones. The orphans entry is exempt because it comes last whatever its date.
                if (i > 0 && c.id != orphansChatID) { // the entry of messages in no chat comes last
                    QVERIFY2(conversations[i - 1].lastDate.value_or(Instant::distantPast()) >=
                                 c.lastDate.value_or(Instant::distantPast()),
                             qPrintable(name));
                }
            }
            QCOMPARE(listed, expected);
            // Entry totals equal the counted join rows plus the messages in no chat.
            QCOMPARE(total, joins.row().int64(0) + orphanCount);
            // The file's hash after listing must equal its hash before; reading changes no byte.
            QCOMPARE(QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256),
                     before);
        }
    }
};

// No application object is created; every test here runs without one.
QTEST_APPLESS_MAIN(TestConversations)
#include "tst_conversations.moc"
