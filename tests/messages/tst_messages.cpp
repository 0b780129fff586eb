// Loading a conversation's messages: tapbacks folded into reactions, duplicates of merged chats,
// system messages, edit and unsent dates, attachments, NULLs and older schemas.

#include "archivewriter.h"
#include "fixturebuilder.h"
#include "messages/appledate.h"
#include "messages/messagestore.h"
#include "testhelpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace trovane;

namespace {

// The columns the loader reads, as the platform declares them (a current schema, abridged).
const QString schema = QStringLiteral(R"(
    CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT, display_name TEXT, style INTEGER);
    CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
    CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
    CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, attributedBody BLOB, handle_id INTEGER DEFAULT 0,
        date INTEGER, date_read INTEGER, date_edited INTEGER DEFAULT 0, date_retracted INTEGER DEFAULT 0,
        is_from_me INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0,
        associated_message_type INTEGER DEFAULT 0, associated_message_guid TEXT);
    CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
    CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, uti TEXT, transfer_name TEXT,
        total_bytes INTEGER);
    CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);
    INSERT INTO handle VALUES (1, '+15551230001'), (2, '+15551230002');
    INSERT INTO chat VALUES (1, 'c1', '+15551230001', NULL, 45), (2, 'c2', '5551230001', NULL, 45);
)");

// A message row: id, guid, text, handle, raw date, from me, then optional extras.
QString row(int id,
            const QString& guid,
            const QString& text,
            int handle,
            qint64 date,
            int fromMe = 0,
            const QString& extraColumns = {},
            const QString& extraValues = {})
{
    // The chained arg calls fill the lowest remaining placeholder each time, so %1 takes the extra
    // columns, %2 the id, %3 and %4 the guid and text, and so on. A null text becomes SQL NULL;
    // any other text is wrapped in single quotes as given. Extras get a leading comma only when
    // non-empty, so columns and values must be given together and in matching order. For example,
    // row(2, "B", "second", 0, 110, 1) yields "INSERT INTO message (ROWID, guid, text, handle_id,
    // date, is_from_me) VALUES (2, 'B', 'second', 0, 110, 1);".
    return QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, date, is_from_me%1) "
                          "VALUES (%2, '%3', %4, %5, %6, %7%8);\n")
        .arg(extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns)
        .arg(id)
        .arg(guid, text.isNull() ? QStringLiteral("NULL") : u'\'' + text + u'\'')
        .arg(handle)
        .arg(date)
        .arg(fromMe)
        .arg(extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues);
}

QString tapback(int id, int type, const QString& reference, int handle, qint64 date, int fromMe = 0)
{
    // A tapback row has the guid "t" followed by its id, a NULL text, and its type and target
    // reference in the association columns. The tests use both "p:0/A" and "bp:A" as references to
    // message A.
    return row(id, QStringLiteral("t%1").arg(id), QString(), handle, date, fromMe,
               QStringLiteral("associated_message_type, associated_message_guid"),
               QStringLiteral("%1, '%2'").arg(type).arg(reference));
}

// "emoji@reactor" for each reaction, in the message's order.
QStringList reactionsOf(const Message& message)
{
    // A reaction from me is labelled "me" whatever its sender; any other reaction uses its sender,
    // or "?" when it has none.
    QStringList emoji;
    for (const Reaction& r : message.reactions)
        emoji.append(r.emoji + u'@' +
                     (r.fromMe ? QStringLiteral("me") : r.sender.value_or(QStringLiteral("?"))));
    return emoji;
}

QStringList emojiOf(const Message& message)
{
    // Sorting gives a comparison that does not depend on the order the loader returns reactions
    // in; reactionsOf is used where that order is itself under test.
    QStringList emoji = reactionsOf(message);
    emoji.sort();
    return emoji;
}

} // namespace

// Each test writes a fresh database into one temporary directory and reads it back through
// MessageStore, so no test sees another's rows.
class TestMessages : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; QTemporaryDir removes the directory and every database
    // written into it when it is destroyed.
    QTemporaryDir m_dir;

    // A new UUID file name per call keeps each database separate. baseSchema lets a test replace
    // the standard tables, for example with columns removed.
    QString database(const QString& rows, const QString& baseSchema = schema)
    {
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".db");
        testsupport::writeDatabase(path, baseSchema + rows);
        return path;
    }

    // By default both chats in the schema are loaded, so a message joined to either chat is
    // returned.
    QList<Message> load(const QString& rows, const QList<std::int64_t>& chats = {1, 2})
    {
        return MessageStore(database(rows)).fetchMessages(chats);
    }

private slots:
    // Traced on A: handle 1's 👍 is replaced by its later ❤️, my 😂 stands, and handle 2's 👎 is
    // added and then removed by type 3002. On B: handle 2's removal (3004) leaves handle 1's ‼️
    // standing, because a removal only touches the remover's own reaction. Handle 1's custom
    // reaction (2006) then replaces the ‼️, and 3006 removes it, so B ends with none. Rows 12 to
    // 14 name a message that is not loaded, or name nothing, and are dropped.
    void tapbacksSetReplaceAndRemove()
    {
        QString rows;
        rows += row(1, "A", "first", 1, 100);
        rows += row(2, "B", "second", 0, 110, 1);
        rows += tapback(3, 2001, "p:0/A", 1, 120);    // 👍 from handle 1 …
        rows += tapback(4, 2000, "bp:A", 1, 130);     // … replaced by ❤️
        rows += tapback(5, 2003, "p:0/A", 0, 140, 1); // 😂 from me
        rows += tapback(6, 2002, "p:0/A", 2, 150);    // 👎 from handle 2 …
        rows += tapback(7, 3002, "p:0/A", 2, 160);    // … removed again
        rows += tapback(8, 2004, "p:0/B", 1, 170);    // ‼️ on B
        rows += tapback(9, 3004, "p:0/B", 2, 175);    // a removal by someone else leaves it standing
        rows += tapback(10, 2006, "p:0/B", 1, 180); // a custom-emoji reaction replaces handle 1's ‼️ …
        rows += tapback(11, 3006, "p:0/B", 1, 190); // … and its removal leaves nothing
        rows += tapback(12, 2005, "p:0/ZZZ", 1, 200); // target not loaded: dropped
        rows += tapback(13, 2005, "/", 1, 210);
        rows += tapback(14, 2005, ":", 1, 220);
        // Every row, tapbacks included, is joined to chat 1, so the reactions and their targets
        // are loaded together.
        rows += "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;";
        const QList<Message> messages = load(rows);
        // Only A and B remain: none of the twelve tapback rows becomes a message of its own.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(emojiOf(messages[0]), QStringList({"\u2764\uFE0F@+15551230001", "\U0001F602@me"}));
        QCOMPARE(emojiOf(messages[1]), QStringList());
        // Dereferencing is only sound because the comparison above has already shown that a
        // reaction from me exists.
        const Reaction mine = *std::find_if(messages[0].reactions.begin(), messages[0].reactions.end(),
                                            [](const Reaction& r) { return r.fromMe; });
        // A reaction from me carries no sender, even though its row has handle 0.
        QVERIFY(!mine.sender);
    }

    // Only a tapback naming its target is folded away; a row of an association type the reader does
    // not know, or a tapback naming nothing, stays a message of its own, with its words.
    void unrecognisedAssociationsStayMessages()
    {
        // Rows 3 and 4 name A but have types 4000 and 2008. Row 5 has type 2000 but no target
        // guid. All three stay in the list.
        QString rows = row(1, "A", "hi", 1, 100);
        rows += tapback(2, 2001, "p:0/A", 2, 110); // 👍: folded
        rows += row(3, "C", "Voted for \u201cFriday\u201d", 1, 120, 0,
                    "associated_message_type, associated_message_guid", "4000, 'p:0/A'");
        rows += row(4, "D", "Liked \u201chi\u201d", 1, 130, 0, "associated_message_type, associated_message_guid",
                    "2008, 'p:0/A'");
        rows += row(5, "E", "Loved a message", 2, 140, 0, "associated_message_type", "2000");
        rows += tapback(6, 3001, "p:0/A", 2, 150); // takes the 👍 back: folded
        rows += "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;";
        const QList<Message> messages = load(rows);
        QList<std::int64_t> ids;
        for (const Message& m : messages)
            ids.append(m.id);
        // Rows 2 and 6 are folded away. Because 3001 withdraws the 👍, A ends with no reactions at
        // all.
        QCOMPARE(ids, QList<std::int64_t>({1, 3, 4, 5}));
        // messages[2] is row 4; its text is kept even though it reads like a reaction.
        QCOMPARE(messages[2].text, QStringLiteral("Liked \u201chi\u201d"));
        QCOMPARE(emojiOf(messages[0]), QStringList());
    }

    // Traced: ❓ has a NULL date and so comes first. ❤️ from handle 1 and 😂 from me tie at 130, and
    // the tie puts handle 1's before mine. Handle 2's 👍 at 120 is replaced by 👎 at 150, which
    // moves it to the end rather than keeping its earlier place.
    void reactionsInTheOrderGiven()
    {
        QString rows = row(1, "A", "hi", 1, 100);
        rows += tapback(2, 2001, "p:0/A", 2, 120);    // 👍 from handle 2, replaced below
        rows += tapback(3, 2003, "p:0/A", 0, 130, 1); // 😂 from me …
        rows += tapback(4, 2000, "p:0/A", 1, 130);    // … and ❤️ from handle 1 at the same moment
        rows += tapback(5, 2002, "p:0/A", 2, 150);    // 👎 from handle 2: now the latest
        rows += tapback(6, 2005, "p:0/A", 0, 0);      // ❓ from an unknown reactor, undated
        // The row is written with date 0 and then set to NULL, because row() always writes a
        // number.
        rows += "UPDATE message SET date = NULL WHERE ROWID = 6;";
        rows += "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;";
        const QList<Message> messages = load(rows);
        QCOMPARE(messages.size(), 1);
        // By date (undated first), a tie by reactor key; a replaced reaction takes its new date.
        QCOMPARE(reactionsOf(messages[0]), QStringList({"\u2753@?", "\u2764\uFE0F@+15551230001", "\U0001F602@me",
                                     "\U0001F44E@+15551230002"}));
    }

    // Row 3 replaces row 2 because both have handle 0 and are not from me, so they count as one
    // reactor. Only ❓ is left, with no sender.
    void reactorsWithoutHandleShareOneKey()
    {
        QString rows = row(1, "A", "hi", 1, 100);
        rows += tapback(2, 2001, "p:0/A", 0, 110); // not from me, no handle
        rows += tapback(3, 2005, "p:0/A", 0, 120); // the same "__unknown__" reactor: replaces
        rows += "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;";
        const QList<Message> messages = load(rows);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(emojiOf(messages[0]), QStringList({"\u2753@?"}));
    }

    // The expected order is traced as follows. Row 4 (NULL date) and row 3 (date 0) come first,
    // both without a date. Next come rows 2 and 5, which tie at 100 and are broken by id. Then row
    // 6 at 200, then row 1 at 300. Row 1 is joined to both chats but is listed once.
    void mergedChatsListEachMessageOnceInOrder()
    {
        QString rows = row(1, "A", "in both", 1, 300);
        rows += row(2, "B", "early", 1, 100);
        rows += row(3, "C", "undated", 1, 0);
        rows += row(4, "D", "null date", 1, 0);
        rows += "UPDATE message SET date = NULL WHERE ROWID = 4;";
        rows += row(5, "E", "same date, larger id", 1, 100);
        rows += row(6, "F", "other chat only", 2, 200);
        rows +=
            "INSERT INTO chat_message_join VALUES (1, 1), (2, 1), (1, 2), (1, 3), (1, 4), (1, 5), (2, 6);";
        rows += "INSERT INTO attachment VALUES (10, '~/a.jpg', 'image/jpeg', 'public.jpeg', 'a.jpg', 5), "
                "(11, NULL, NULL, NULL, NULL, NULL);";
        // The join rows list attachment 11 before 10, and the result keeps that order.
        rows += "INSERT INTO message_attachment_join VALUES (1, 11), (1, 10);";
        const QList<Message> messages = load(rows);
        QList<std::int64_t> ids;
        for (const Message& m : messages)
            ids.append(m.id);
        QCOMPARE(ids, QList<std::int64_t>({4, 3, 2, 5, 6, 1}));
        // Both a NULL date and a raw 0 read as no date.
        QVERIFY(!messages[0].date && !messages[1].date);
        // The attachments of the message in both chats: each once, in database order.
        QCOMPARE(messages[5].attachments.size(), 2);
        QCOMPARE(messages[5].attachments[0].id, 11);
        // Attachment 11 is all NULL, and its missing size reads as 0.
        QCOMPARE(messages[5].attachments[0].totalBytes, 0);
        QCOMPARE(messages[5].attachments[1],
                 (Attachment{10, "~/a.jpg", "image/jpeg", "public.jpeg", "a.jpg", 5}));
        // Loading chat 2 alone returns rows 1 and 6.
        QVERIFY(load(rows, {2}).size() == 2);
    }

    void kindsAndMarks()
    {
        // Row 1 (item_type 2) becomes a system message with no sender. Row 2 has a NULL item_type
        // and an association type below the tapback range, so it stays an ordinary message with
        // its handle's sender. Row 3 stores its dates as small raw values, which are read as
        // seconds after AppleDate's reference. Row 4 is retracted and has an empty text, which
        // reads as no text.
        QString rows = row(1, "A", "renamed the group", 0, 100, 0, "item_type", "2");
        rows += row(2, "B", "ordinary", 1, 110, 0, "item_type, associated_message_type", "NULL, 1000");
        rows += row(3, "C", "fixed typo", 0, 120, 1, "date_edited, date_read", "130, 125");
        rows += row(4, "D", "", 0, 140, 1, "date_retracted", "150");
        rows += row(5, "E", " ", 1, 160, 0, "cache_has_attachments", "1");
        rows += "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;";
        const QList<Message> messages = load(rows);
        QCOMPARE(messages.size(), 5);
        QVERIFY(messages[0].isSystemMessage && !messages[0].sender);
        QVERIFY(!messages[1].isSystemMessage);
        QCOMPARE(messages[1].sender, QStringLiteral("+15551230001"));
        QVERIFY(messages[2].wasEdited() && !messages[2].wasUnsent() && messages[2].isFromMe);
        // Traced: a raw 130 is taken as seconds, giving reference + 130.
        QCOMPARE(messages[2].dateEdited->unixSeconds, AppleDate::referenceUnixSeconds + 130);
        QCOMPARE(messages[2].dateRead->unixSeconds, AppleDate::referenceUnixSeconds + 125);
        QVERIFY(messages[3].wasUnsent() && !messages[3].text);
        QCOMPARE(messages[4].text, QStringLiteral(" ")); // a plain text is never trimmed
        QVERIFY(messages[4].hasAttachments);
    }

    // Archived bodies are written after the rows exist, each into the attributedBody column. Row 1
    // has no plain text and takes its archive's text. Row 2's plain text is empty, so its archive
    // is read, and of that body only "Hello" survives. Row 3's plain text wins over its archive.
    // Row 4's body holds only the character that row 2 began with. Row 5's body is not an archive
    // at all.
    void bodiesOnlyInTheArchive()
    {
        using testsupport::encodeAttributedString;
        const QString path = database(row(1, "A", QString(), 1, 100) + row(2, "B", "", 1, 110) +
                                      row(3, "C", "plain wins", 1, 120) + row(4, "D", QString(), 1, 130) +
                                      row(5, "E", QString(), 1, 140) +
                                      "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;");
        {
            // The inner block destroys the statement and the read-write connection before
            // MessageStore opens the file.
            sql::Connection db(path, sql::OpenOptions{sql::Access::ReadWrite});
            auto update = db.prepare("UPDATE message SET attributedBody = ? WHERE ROWID = ?");
            // Copies the encoder's bytes into a QByteArray so they can be bound as a blob.
            const auto blob = [](const std::vector<std::uint8_t>& bytes) {
                return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qsizetype>(bytes.size()));
            };
            const std::pair<int, QByteArray> bodies[] = {
                {1, blob(encodeAttributedString("Hello from the archive \xF0\x9F\x91\x8B"))},
                {2, blob(encodeAttributedString("\xEF\xBF\xBC\nHello"))},
                {3, blob(encodeAttributedString("not this"))},
                {4, blob(encodeAttributedString("\xEF\xBF\xBC"))},
                {5, QByteArray("random bytes, not an archive")},
            };
            for (const auto& [id, bytes] : bodies)
                update.bindAll({bytes, std::int64_t{id}}).run(), update.reset();
        }
        // Five messages are expected: none of the bodies, including the damaged one, causes its
        // message to be dropped.
        const QList<Message> messages = MessageStore(path).fetchMessages({1});
        QCOMPARE(messages.size(), 5);
        QCOMPARE(messages[0].text, QStringLiteral("Hello from the archive \U0001F44B"));
        QCOMPARE(messages[1].text, QStringLiteral("Hello"));
        QCOMPARE(messages[2].text, QStringLiteral("plain wins"));
        QCOMPARE(messages[3].text, QString("")); // an attachment-only body: present and empty
        QVERIFY(messages[3].text.has_value());
        QVERIFY(!messages[4].text); // damaged: no text, but the message stays
    }

    void nullsEverywhere()
    {
        // Row 1 is NULL in every column. Row 2 puts text into number columns, a number into text,
        // and a stray blob. The join rows that contain NULLs and the attachment id 99, which names
        // no attachment row, add nothing.
        const QList<Message> messages = load(QStringLiteral(R"(
            INSERT INTO message VALUES (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
            INSERT INTO message VALUES (2, 'x', 7, x'00', 'h', 'soon', 'later', 'no', 'no', 'yes', 'sys', 'att', 'tap', 5);
            INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (1, NULL), (NULL, 1);
            INSERT INTO message_attachment_join VALUES (1, 99), (NULL, NULL);
        )"));
        QCOMPARE(messages.size(), 2);
        const Message& empty = messages[0];
        // A NULL guid reads as an empty QString.
        QCOMPARE(empty.guid, QString());
        QVERIFY(!empty.text && !empty.date && !empty.sender && !empty.isFromMe && !empty.isSystemMessage);
        QVERIFY(empty.attachments.isEmpty()); // the join row points at no attachment
        const Message& odd = messages[1];
        // The integer 7 in the text column is read as the text "7", and the plain text makes the
        // stray blob irrelevant.
        QCOMPARE(odd.text, QStringLiteral("7"));
        QVERIFY(!odd.date && !odd.dateEdited && !odd.isFromMe);
        QVERIFY(!odd.isSystemMessage); // a text where a number belongs counts as absent
        // cache_has_attachments holds "att", which is read as absent, like the other text-valued
        // number columns.
        QVERIFY(!odd.hasAttachments);
    }

    void noChatsNoQuery()
    {
        // A file without any Messages table would fail any statement: nothing is run.
        const QString path = m_dir.filePath(QStringLiteral("bare.db"));
        testsupport::writeDatabase(path, QStringLiteral("CREATE TABLE unrelated (x);"));
        // With an empty chat list, nothing touches the missing tables. With a chat id, the query
        // runs and the sql::Error reaches the caller.
        QVERIFY(MessageStore(path).fetchMessages({}).isEmpty());
        QVERIFY_THROWS_EXCEPTION(sql::Error, MessageStore(path).fetchMessages({1}));
    }

    void realisticFixture_data()
    {
        // Each row combines a body encoding (plain text or archived) with a schema (current or the
        // older one).
        QTest::addColumn<bool>("archived");
        QTest::addColumn<bool>("older");
        QTest::addRow("bodies in text") << false << false;
        QTest::addRow("bodies archived") << true << false;
        QTest::addRow("older phone schema, archived") << true << true;
    }

    // Loads every conversation's messages. A message that appears under more than one conversation
    // must read the same each time. The test then checks the fixture's known messages by id.
    void realisticFixture()
    {
        QFETCH(bool, archived);
        QFETCH(bool, older);
        using namespace testsupport;
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".db");
        const FixtureFacts facts =
            writeStandardFixture(path, QString(), archived ? archivedBodies() : BodyEncoder(),
                                 older ? Schema::Ios13 : Schema::Current);
        MessageStore store(path);
        QHash<std::int64_t, Message> byID;
        int listed = 0;
        for (const Conversation& c : store.fetchConversations()) {
            for (const Message& m : store.fetchMessages(c.chatIDs)) {
                QVERIFY2(!byID.contains(m.id) || byID[m.id] == m, "a message read differently in two places");
                byID.insert(m.id, m);
                ++listed;
            }
        }
        // No tapback row of the fixture may appear as a message anywhere.
        for (const qint64 tapback : facts.tapbacks)
            QVERIFY(!byID.contains(tapback));

        QCOMPARE(byID[facts.emojiMessage].text, facts.emojiText);
        QCOMPARE(byID[facts.accentMessage].text, facts.accentText);
        QCOMPARE(byID[facts.longMessage].text, facts.longText);
        // A blank plain text is kept as it is; an archived one is trimmed to present-but-empty.
        const auto blank = byID[facts.blankMessage].text;
        QVERIFY(blank.has_value());
        // An archived blank may come back as " " or as empty.
        QVERIFY(archived ? (*blank == u" " || blank->isEmpty()) : *blank == u" ");
        QStringList reactions = emojiOf(byID[facts.reactedMessage]);
        QCOMPARE(reactions.size(), 2);
        QVERIFY(reactions.contains(QStringLiteral("\U0001F602@me")));
        // The sorted list puts a 👍 from some reactor first.
        QVERIFY(reactions.first().startsWith(QStringLiteral("\U0001F44D@")));
        for (const qint64 id : facts.systemMessages)
            QVERIFY(byID[id].isSystemMessage);
        // Edit and unsent marks are only checked on the current schema.
        if (!older) {
            QVERIFY(byID[facts.editedMessage].wasEdited());
            QVERIFY(byID[facts.unsentMessage].wasUnsent());
        }
        QVERIFY(!byID[facts.nullDateMessage].date);
        QCOMPARE(byID[facts.attachmentOnlyMessage].attachments.size(), 1);
        // Every message that holds words in either column shows them.
        sql::Connection db(path, sql::OpenOptions{sql::Access::ReadOnly});
        // IFNULL makes a NULL association type count as 0, so ordinary rows pass and tapback rows
        // are excluded. A row counts when either its plain text or its archived body is non-empty.
        auto withWords =
            db.prepare("SELECT ROWID FROM message WHERE IFNULL(associated_message_type, 0) < 2000 "
                       "AND (length(text) > 0 OR length(attributedBody) > 0)");
        while (withWords.step()) {
            const std::int64_t id = withWords.row().int64(0);
            // Rows not listed under any conversation are skipped, as is the attachment-only
            // message, whose body may decode to nothing.
            if (byID.contains(id) && id != facts.attachmentOnlyMessage)
                QVERIFY2(byID[id].text.has_value(), qPrintable(QString::number(id)));
        }
    }

    void olderSchemasReadMissingColumnsAsNull()
    {
        QString old = schema;
        // Removing the two column definitions from the CREATE statement gives a message table
        // without date_edited and date_retracted.
        old.replace("date_edited INTEGER DEFAULT 0, date_retracted INTEGER DEFAULT 0,", "");
        const QString path = database(
            row(1, "A", "from an older phone", 1, 100) + "INSERT INTO chat_message_join VALUES (1, 1);", old);
        const QList<Message> messages = MessageStore(path).fetchMessages({1});
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QStringLiteral("from an older phone"));
        // The missing columns read as NULL, so neither mark is set and the message still loads.
        QVERIFY(!messages[0].wasEdited() && !messages[0].wasUnsent());
    }
};

// Runs every private slot without creating a Qt application object.
QTEST_APPLESS_MAIN(TestMessages)
#include "tst_messages.moc"
