// Every kind of message beyond plain words, read from a database written by our own builder: group
// events as sentences, replies, edit histories (and damaged ones), unsends, reactions with who gave
// them, delivery details, app messages, text beside U+FFFC, orphans and chats without messages.
// Also the bounded property-list reader against hostile bytes.

#include "archivewriter.h"
#include "kindsfixture.h"
#include "messages/binaryplist.h"
#include "messages/format.h"
#include "messages/messagekinds.h"
#include "messages/messagestore.h"
#include "plistwriter.h"
#include "testhelpers.h"

#include <QTemporaryDir>
#include <QTest>

using namespace trovane;
using namespace trovane::testsupport;

namespace {

// Display names for the handles the fixture writes. Handles not listed here fall through to
// nameOf's fallbacks.
const QHash<QString, QString> names = {
    {QStringLiteral("+15550100001"), QStringLiteral("Alice")},
    {QStringLiteral("bob@example.com"), QStringLiteral("Bob")},
    {QStringLiteral("+15550100003"), QStringLiteral("Carol")},
};

// Name resolver passed to every kinds:: formatter. fromMe wins over any handle. A listed handle
// maps to its name, for example "+15550100003" gives "Carol". An unlisted handle is shown as
// itself, and a missing handle gives "Unknown".
QString nameOf(const std::optional<QString>& handle, bool fromMe)
{
    if (fromMe)
        return QStringLiteral("Me");
    return handle ? names.value(*handle, *handle) : QStringLiteral("Unknown");
}

// Views the string's bytes without copying them, so the span is only valid while the string lives
// and stays unchanged.
std::span<const std::uint8_t> span(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

// Shares one fixture database across all tests. initTestCase writes it and loads the group chat
// once; the test slots then look up messages by the ids recorded in m_facts.
class MessageKindsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    KindsFacts m_facts;
    QList<Message> m_messages;
    QList<Conversation> m_conversations;

    // Linear search over the loaded group-chat messages. Only messages from m_facts.group are
    // found here; orphans must be fetched separately.
    const Message& message(qint64 id) const
    {
        for (const Message& m : m_messages) {
            if (m.id == id)
                return m;
        }
        static const Message none;
        // QFAIL expands to a return with no value, so it is wrapped in a void lambda. The method
        // can then still hand back the static empty Message, and callers get a valid reference
        // instead of undefined behaviour.
        [&] { QFAIL(qPrintable(QStringLiteral("message %1 not loaded").arg(id))); }();
        return none;
    }

private slots:
    void initTestCase()
    {
        // Pins the process time zone so that any local-time conversion of message dates does not
        // depend on the machine running the tests.
        qputenv("TZ", "UTC");
        QVERIFY(m_dir.isValid());
        const QString db = m_dir.filePath(QStringLiteral("chat.db"));
        m_facts = writeKindsFixture(db);
        MessageStore store(db);
        m_conversations = store.fetchConversations();
        // Loads only the group chat's messages. The orphan test opens its own store because
        // orphans live under a separate chat id.
        m_messages = store.fetchMessages({m_facts.group});
    }

    void groupEventsAreSentences_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("sentence");
        QTest::addRow("added") << 0 << "Alice added Bob";
        QTest::addRow("removed") << 1 << "Alice removed Carol";
        QTest::addRow("left") << 2 << "Bob left the conversation";
        QTest::addRow("renamed") << 3 << "Me named the conversation \u201CTrip\u201D";
        QTest::addRow("photo changed") << 4 << "Alice changed the group photo";
        QTest::addRow("photo removed") << 5 << "Alice removed the group photo";
        QTest::addRow("unknown handle") << 6 << "Alice added an unknown person";
        QTest::addRow("unknown kind") << 7 << "(system message)";
    }
    // Each row indexes into m_facts.events. The display line and the search text must be the same
    // sentence, including the fallback rows for an unknown handle and an unknown event kind.
    void groupEventsAreSentences()
    {
        QFETCH(int, event);
        QFETCH(QString, sentence);
        const Message& m = message(m_facts.events.at(event));
        QVERIFY(m.isSystemMessage);
        QCOMPARE(kinds::systemLine(m, nameOf), sentence);
        QCOMPARE(kinds::searchableText(m, nameOf).value_or(QString()), sentence);
    }

    void repliesNameTheirOriginal()
    {
        const Message& reply = message(m_facts.reply);
        QCOMPARE(reply.replyToGuid, std::optional<QString>(m_facts.questionGuid));
        const Message& question = message(m_facts.question);
        // The first line only.
        QCOMPARE(kinds::replyLine(&question, nameOf, QString::fromUtf8(kinds::notInExport)),
                 QStringLiteral("Reply to Alice: Where shall we meet?"));
        QCOMPARE(kinds::replyLine(nullptr, nameOf, QString::fromUtf8(kinds::notInExport)),
                 QStringLiteral("Reply to a message not in this export"));
        // A reply whose original is not in the database still keeps its reply GUID, so the export
        // can print the "not in this export" line for it.
        QVERIFY(message(m_facts.strayReply).replyToGuid.has_value());

        Message longOriginal = question;
        // The emoji is a surrogate pair at UTF-16 positions 80 and 81. The expected line ends with
        // exactly 79 letters and an ellipsis, so a truncation there must drop the whole pair
        // rather than keep one half.
        longOriginal.text = QString(79, u'a') + QStringLiteral("\U0001F600 and more");
        const QString line = kinds::replyLine(&longOriginal, nameOf, {});
        QVERIFY2(line.endsWith(QString(79, u'a') + QStringLiteral("\u2026")),
                 qPrintable(line)); // no half emoji
    }

    void editHistoryKeepsEveryEarlierVersion()
    {
        const Message& m = message(m_facts.edited);
        // The message shows its final wording, and the history holds the two wordings before it.
        QCOMPARE(m.text, std::optional<QString>(m_facts.editedWordings.last()));
        QCOMPARE(m.editHistory.size(), 2);
        QCOMPARE(m.editHistory[0].text, std::optional<QString>(m_facts.editedWordings[0]));
        QCOMPARE(m.editHistory[1].text, std::optional<QString>(m_facts.editedWordings[1]));
        // The first version carries the message's own send date, and each later version must be
        // dated after the one before it.
        QVERIFY(m.editHistory[0].date && m.date && *m.editHistory[0].date == *m.date);
        QVERIFY(*m.editHistory[1].date > *m.editHistory[0].date);
        QVERIFY(!m.editHistoryUnreadable);
        const QString indexed = kinds::searchableText(m, nameOf).value_or(QString());
        QVERIFY2(indexed.contains(QStringLiteral("Earlier version: See you at 5")), qPrintable(indexed));

        const Message& damaged = message(m_facts.damagedHistory);
        // A damaged history blob only sets the flag. The current text is still read from the row.
        QVERIFY(damaged.editHistoryUnreadable);
        QCOMPARE(damaged.text, std::optional<QString>(QStringLiteral("Bring snacks"))); // nothing else lost
    }

    void unsentMessageSaysWhenAndWhatIsKnown()
    {
        const Message& m = message(m_facts.unsent);
        // The expected unsent line is built with the same formatter the code uses, so the test
        // checks the wording rather than a fixed clock string.
        QVERIFY(m.wasUnsent());
        QCOMPARE(kinds::unsentLine(m), QStringLiteral("[This message was unsent at ") +
                                           Format::timestamp().format(*m.dateRetracted) + u']');
        QCOMPARE(m.editHistory.size(), 1);
        QCOMPARE(m.editHistory[0].text, std::optional<QString>(m_facts.unsentWording));
    }

    void reactionsNameWhoGaveThem()
    {
        const Message& m = message(m_facts.question);
        // Alice ❤️ (again after her removed laugh), Bob's sticker replacing his like, mine, Carol's 🎉;
        // the unknown type 2099 is no reaction (it is shown as a message of its own).
        QCOMPARE(m.reactions.size(), 4);
        // Sorting copies the reactions so the summary's order is deterministic. The key is
        // (fromMe, sender), so others come before me, and "+..." sorts before "bob@..." because
        // '+' is lower than 'b'.
        QList<Reaction> sorted = m.reactions;
        std::sort(sorted.begin(), sorted.end(), [](const Reaction& a, const Reaction& b) {
            return std::pair(a.fromMe, a.sender.value_or(QString())) <
                   std::pair(b.fromMe, b.sender.value_or(QString()));
        });
        // Traced through the sort: Alice ❤️, Carol 🎉, Bob's sticker, then my ❤️. Groups appear in
        // order of first appearance, so my ❤️ joins Alice's group, giving "❤️ Alice, Me · 🎉 Carol
        // · Sticker Bob".
        QCOMPARE(kinds::reactionSummary(sorted, nameOf),
                 QStringLiteral("\u2764\uFE0F Alice, Me \u00B7 \U0001F389 Carol \u00B7 Sticker Bob"));
    }

    void reactionSummaryGroupsByEmoji()
    {
        const QList<Reaction> reactions = {
            {QStringLiteral("\u2764\uFE0F"), false, QStringLiteral("+15550100001")},
            {QStringLiteral("\U0001F44D"), false, QStringLiteral("bob@example.com")},
            {QStringLiteral("\u2764\uFE0F"), true, std::nullopt},
        };
        // The third reaction repeats the first emoji. It is added to the existing ❤️ group, and
        // the 👍 group keeps its place after it.
        QCOMPARE(kinds::reactionSummary(reactions, nameOf),
                 QStringLiteral("\u2764\uFE0F Alice, Me \u00B7 \U0001F44D Bob"));
        // No reactions give an empty summary, not a separator or a label.
        QCOMPARE(kinds::reactionSummary({}, nameOf), QString());
    }

    void deliveryDetails()
    {
        const Message& m = message(m_facts.delivered);
        QCOMPARE(m.service, std::optional<QString>(QStringLiteral("SMS")));
        QVERIFY(m.dateDelivered && m.dateRead);
        QCOMPARE(kinds::deliveryLine(m),
                 QStringLiteral("SMS \u00B7 Delivered ") + Format::timestamp().format(*m.dateDelivered) +
                     QStringLiteral(" \u00B7 Read ") + Format::timestamp().format(*m.dateRead));
        // A default Message has no service or dates, so there is nothing to print.
        QCOMPARE(kinds::deliveryLine(Message{}), QString());
    }

    void appMessagesAreNamedByKind_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("kind");
        QTest::addRow("link") << m_facts.link << "Link";
        QTest::addRow("payment") << m_facts.payment << "Payment";
        QTest::addRow("location") << m_facts.location << "Location";
        QTest::addRow("handwriting") << m_facts.handwriting << "Handwritten message";
        QTest::addRow("poll") << m_facts.poll << "Poll";
        QTest::addRow("audio") << m_facts.audio << "Audio message";
        QTest::addRow("other app") << m_facts.otherApp << "App message (com.example.dice)";
    }
    void appMessagesAreNamedByKind()
    {
        QFETCH(qint64, id);
        QFETCH(QString, kind);
        const Message& m = message(id);
        QCOMPARE(kinds::appKind(m), std::optional<QString>(kind));
        // The search text must lead with the same kind label that appKind reports, so that
        // searching for the kind finds the message.
        QVERIFY(kinds::searchableText(m, nameOf).value_or(QString()).startsWith(kind));
    }

    void appMessagesKeepWhatTheRowHolds()
    {
        QCOMPARE(message(m_facts.link).text, std::optional<QString>(m_facts.linkUrl));
        QCOMPARE(message(m_facts.audio).attachments.size(), 1);
        QCOMPARE(message(m_facts.audio).attachments[0].displayName(), QStringLiteral("Audio Message.caf"));
        QCOMPARE(kinds::appKind(message(m_facts.question)), std::nullopt);
    }

    void placeholderNeverHidesText_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("shown");
        QTest::addRow("before words") << m_facts.pottery << QStringLiteral("First pottery class \U0001F3FA");
        QTest::addRow("two before") << m_facts.lovelyDay << QStringLiteral("It\u2019s a lovely day!");
    }
    void placeholderNeverHidesText()
    {
        QFETCH(qint64, id);
        QFETCH(QString, shown);
        // The U+FFFC attachment placeholder is stripped while the words around it stay, and the
        // search text matches the shown text exactly.
        QCOMPARE(kinds::shownText(message(id).text), shown);
        QCOMPARE(kinds::searchableText(message(id), nameOf), std::optional<QString>(shown));
    }

    void orphansAndEmptyChatsAreListed()
    {
        // The synthetic orphans conversation is listed last. Its message count is the number of
        // orphan rows the fixture wrote.
        QCOMPARE(m_conversations.last().id, orphansChatID);
        QCOMPARE(m_conversations.last().displayName, std::optional<QString>(QString::fromUtf8(orphansTitle)));
        QCOMPARE(m_conversations.last().messageCount, m_facts.orphans.size());
        const auto empty = std::find_if(m_conversations.begin(), m_conversations.end(),
                                        [&](const Conversation& c) { return c.id == m_facts.emptyChat; });
        QVERIFY(empty != m_conversations.end());
        QCOMPARE(empty->messageCount, 0);
        // A chat with no messages is still listed, with a count of zero and no last date.
        QVERIFY(!empty->lastDate);

        MessageStore store(m_dir.filePath(QStringLiteral("chat.db")));
        const QList<Message> orphans = store.fetchMessages({orphansChatID});
        QCOMPARE(orphans.size(), m_facts.orphans.size());
        QCOMPARE(orphans[0].id, m_facts.orphans[0]);
        QCOMPARE(orphans[1].text, std::optional<QString>(QStringLiteral("And another")));
        // Together with a real chat: both, in date order, each once.
        const QList<Message> both = store.fetchMessages({m_facts.group, orphansChatID});
        // The combined fetch returns exactly the sum of the two sets, so no message appears twice.
        // Given the fixture's dates, the newest orphan comes last.
        QCOMPARE(both.size(), m_messages.size() + orphans.size());
        QCOMPARE(both.last().id, m_facts.orphans.last());
    }

    void corpusDatabasesLoseNoRow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("exporter test") << "imessage-exporter_test.db";
        QTest::addRow("messagedb") << "imessagedb_chat.db";
        QTest::addRow("sms") << "magnet-ctf-2020_sms.db";
    }
    void corpusDatabasesLoseNoRow()
    {
        QFETCH(QString, name);
        const auto dir = corpusDir();
        // The external corpus is optional; without it these rows are skipped rather than failed.
        if (!dir)
            QSKIP(qPrintable(corpusMissingReason()));
        const QString path = *dir + QStringLiteral("/databases/") + name;
        MessageStore store(path);
        // The expected count comes from a separate read-only connection, so it is computed
        // independently of MessageStore's own queries.
        const sql::ReadOnlyTarget target = sql::untouchedReadOnly(path);
        sql::Connection db(target.uri, target.options);
        // Every row but the tapbacks that name the message they react to.
        sql::Statement count = db.prepare(
            "SELECT COUNT(*) FROM message WHERE associated_message_guid IS NULL OR NOT "
            "(IFNULL(associated_message_type, 0) BETWEEN 2000 AND 2007 OR associated_message_type BETWEEN 3000 AND 3007)");
        QVERIFY(count.step());
        const qint64 expected = count.row().int64(0);
        // Message ids collected across every conversation. Using a set means a message reached
        // through more than one conversation is counted once.
        QSet<qint64> seen;
        for (const Conversation& c : store.fetchConversations()) {
            for (const Message& m : store.fetchMessages(c.chatIDs))
                seen.insert(m.id);
        }
        // The count excludes tapbacks in the 2000–2007 and 3000–3007 ranges that carry an
        // associated GUID, because those become reactions rather than rows. IFNULL makes a NULL
        // type count as 0, so such rows stay in the count.
        QCOMPARE(seen.size(), expected);
    }

    // ---- the property-list reader -------------------------------------------------------------

    void plistReadsWhatTheWriterWrites()
    {
        // Round-trip of every scalar kind plus an array holding data and an empty string, built by
        // the test's own writer.
        const std::string bytes = writeBinaryPlist(PlistNode::makeDictionary({
            {"n", PlistNode::makeInteger(-5)},
            {"r", PlistNode::makeReal(2.5)},
            {"s", PlistNode::makeString("caf\u00E9 \U0001F600")},
            {"a",
             PlistNode::makeArray({PlistNode::makeData(std::string(20, 'x')), PlistNode::makeString("")})},
        }));
        const auto root = bplist::parse(span(bytes));
        QVERIFY(root);
        QCOMPARE(root->find(u"n")->integer, -5);
        QCOMPARE(root->find(u"r")->real, 2.5);
        QCOMPARE(root->find(u"s")->string, QStringLiteral("caf\u00E9 \U0001F600"));
        QCOMPARE(root->find(u"a")->items.size(), std::size_t(2));
        QCOMPARE(root->find(u"a")->items[0].data, QByteArray(20, 'x'));
        // Looking up an absent key yields a null pointer rather than an empty node.
        QCOMPARE(root->find(u"missing"), nullptr);
    }

    void plistSurvivesHostileBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A valid property list serves as the base for the truncated and corrupted rows below.
        const std::string good = editSummaryInfo({{{"one", 1}, {"two", 2}}});
        const QByteArray valid(good.data(), qsizetype(good.size()));
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("text") << QByteArray("not a property list");
        QTest::addRow("keyed archive header only") << QByteArray("bplist00");
        // Cut points: just past the 8-byte header, inside the object area, at the midpoint, and
        // one byte short of the full trailer.
        for (const int cut : {9, 40, int(valid.size()) / 2, int(valid.size()) - 1})
            QTest::addRow("truncated at %d", cut) << valid.left(cut);
        QByteArray badTrailer = valid;
        // The last byte is the low byte of the big-endian offset-table offset in the trailer. 0xFF
        // pushes the table past the data.
        badTrailer[badTrailer.size() - 1] = char(0xFF); // offset table beyond the end
        QTest::addRow("offset table out of range") << badTrailer;
        // The trailer's last 24 bytes are the object count, the top object and the table offset,
        // each 8 bytes. Filling the first of these with 0x7F gives an object count far larger than
        // the input.
        QByteArray hugeCount = valid;
        for (int i = 0; i < 8; ++i)
            hugeCount[hugeCount.size() - 24 + i] = char(0x7F);
        QTest::addRow("object count beyond the bytes") << hugeCount;

        // An array holding itself: a loop the depth cap ends.
        std::string loop = "bplist00";
        // Array marker with one element; its single one-byte reference is 0, which is the array
        // itself.
        loop += char(0xA1);
        loop += char(0x00);
        const std::size_t table = loop.size();
        // Offset table with one one-byte entry, pointing at offset 8 where the array starts.
        loop += char(0x08);
        loop.append(6, '\0');
        // Trailer sizes: offsets and object references are one byte each. Then come the object
        // count 1, top object 0 and the table offset, each as 8 big-endian bytes.
        loop += char(1);
        loop += char(1);
        for (const std::uint64_t v : {std::uint64_t(1), std::uint64_t(0), std::uint64_t(table)}) {
            for (int i = 7; i >= 0; --i)
                loop += char((v >> (8 * i)) & 0xFF);
        }
        QTest::addRow("self-referencing array") << QByteArray(loop.data(), qsizetype(loop.size()));

        // Nested deeper than the cap.
        PlistNode deep = PlistNode::makeInteger(1);
        // Wraps one integer in arrays until it is five levels beyond bplist::maxDepth, so only the
        // depth limit can reject it.
        for (int i = 0; i < bplist::maxDepth + 5; ++i)
            deep = PlistNode::makeArray({deep});
        const std::string deepBytes = writeBinaryPlist(deep);
        QTest::addRow("nested too deeply") << QByteArray(deepBytes.data(), qsizetype(deepBytes.size()));
    }
    void plistSurvivesHostileBytes()
    {
        QFETCH(QByteArray, bytes);
        const auto root = bplist::parse(
            {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
        // Every row must be rejected by the parser.
        QVERIFY(!root);
        const auto history = kinds::readEditHistory(
            {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())},
            std::nullopt);
        QVERIFY(history.versions.isEmpty());
        // The edit-history reader returns no versions for all these inputs. Empty bytes mean
        // simply no history, while any other rejected input marks the history unreadable.
        QCOMPARE(history.unreadable, !bytes.isEmpty());
    }

    void plistSharedObjectsAreBounded()
    {
        // 40 levels of two references to the same next level: 2^40 values if followed naively.
        std::string bytes = "bplist00";
        std::vector<std::uint64_t> offsets;
        // Each of the 30 arrays holds two references to the next array, so a walk that expands
        // every reference would reach 2^30 copies of the final integer.
        constexpr int levels = 30;
        for (int i = 0; i < levels; ++i) {
            offsets.push_back(bytes.size());
            bytes += char(0xA2);
            // Object i references object i+1 twice. One-byte references are enough because there
            // are only 31 objects.
            bytes += char(i + 1);
            bytes += char(i + 1);
        }
        offsets.push_back(bytes.size());
        // One-byte integer 7, the shared leaf at the bottom.
        bytes += char(0x10);
        bytes += char(7);
        // The table starts at byte 100, which is 8 header bytes plus 30 three-byte arrays plus the
        // 2-byte integer. Every offset therefore fits in a single byte.
        const std::uint64_t table = bytes.size();
        for (const std::uint64_t o : offsets)
            bytes += char(o);
        bytes.append(6, '\0');
        bytes += char(1);
        bytes += char(1);
        // Trailer: 31 objects, top object 0 (the outermost array), then the table offset.
        for (const std::uint64_t v : {std::uint64_t(offsets.size()), std::uint64_t(0), table}) {
            for (int i = 7; i >= 0; --i)
                bytes += char((v >> (8 * i)) & 0xFF);
        }
        // Even though the structure is well formed and shallow, the parse must fail rather than
        // expand the shared references.
        QVERIFY(!bplist::parse(span(bytes)));
    }

    void editHistoryWithUnreadableBody()
    {
        // A version whose body is random bytes keeps its place and time, marked unreadable.
        const std::string bytes = writeBinaryPlist(PlistNode::makeDictionary({
            {"ec",
             PlistNode::makeDictionary({{"0", PlistNode::makeArray({
                                                  PlistNode::makeDictionary({
                                                      {"d", PlistNode::makeInteger(700'000'000'000'000'000)},
                                                      {"t", PlistNode::makeData("\x01\x02random")},
                                                  }),
                                                  PlistNode::makeDictionary({
                                                      {"d", PlistNode::makeInteger(700'000'060'000'000'000)},
                                                      {"t", PlistNode::makeData([] {
                                                           const auto b = encodeAttributedString("Now");
                                                           return std::string(b.begin(), b.end());
                                                       }())},
                                                  }),
                                              })}})},
        }));
        // The second version's body decodes to "Now", the current text passed in, and the reader
        // returns only the first version.
        const auto history = kinds::readEditHistory(span(bytes), QStringLiteral("Now"));
        // The random-bytes version survives with no text but with its date, and it is rendered
        // with the unreadable marker.
        QCOMPARE(history.versions.size(), 1);
        QCOMPARE(history.versions[0].text, std::nullopt);
        QCOMPARE(kinds::earlierVersionText(history.versions[0]), QStringLiteral("[could not be read]"));
        QVERIFY(history.versions[0].date);
    }
};

// Runs without a GUI application object, since only core types and the database are used.
QTEST_GUILESS_MAIN(MessageKindsTest)
#include "tst_messagekinds.moc"
