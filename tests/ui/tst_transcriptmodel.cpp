// The transcript's model over a real case: the paging window and its label, day sections, the
// reset on a change of conversation, bringing a scroll target into view, selection by click and
// Shift-click with the banner, the rows' values for every kind of message, lazily resolved
// attachments, and inputs at the edges (very long text, many reactions, many attachments).

#include "corefixture.h"

#include "kindsfixture.h"

#include "messages/format.h"
#include "ui/transcript/attachmentinfo.h"
#include "ui/transcript/transcriptmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTimeZone>

using namespace coretest;

namespace {

const QDateTime start(QDate(2024, 3, 4), QTime(9, 0), QTimeZone::utc());

// One conversation per entry of `sizes` (one-to-one, chats 1…), messages 10 minutes apart, every
// third one from me; then, when `group`, a group chat of three with 4 messages.
QString writeConversations(Library& library, const QList<int>& sizes, bool group = false)
{
    return library.writeSource(QStringLiteral("src"), [&](FixtureBuilder& b) {
        // The clock runs on across every conversation rather than restarting per chat, so the
        // second chat's first message comes ten minutes after the first chat's last one and the
        // chats' dates never overlap.
        qint64 when = appleNanos(start);
        for (int c = 0; c < sizes.size(); ++c) {
            // Each chat gets its own handle number, offset by its index: chat 0 gets
            // "+15550001000" and chat 1 gets "+15550001001".
            const qint64 handle = b.addHandle(handleRow(QStringLiteral("+1555000%1").arg(1000 + c)));
            ChatRow chat;
            chat.participants = {handle};
            const qint64 chatID = b.addChat(chat);
            for (int i = 0; i < sizes[c]; ++i) {
                MessageRow m;
                m.chats = {chatID};
                // Messages 0, 3, 6 and so on are mine and carry handle 0; the rest come from the
                // chat's one other person.
                m.fromMe = i % 3 == 0;
                m.handle = m.fromMe ? 0 : handle;
                m.date = when;
                // At 600 seconds apart, 5000 messages span 4999 × 600 = 2,999,400 seconds, about
                // 34.7 days, so a large chat covers many day sections.
                when += 600 * nanosPerSecond;
                m.text = QStringLiteral("message %1 of chat %2").arg(i + 1).arg(c + 1);
                b.addMessage(m);
            }
        }
        if (group) {
            const qint64 ann = b.addHandle(handleRow(QStringLiteral("ann@example.com")));
            const qint64 bob = b.addHandle(handleRow(QStringLiteral("bob@example.com")));
            ChatRow chat;
            chat.style = 43;
            chat.displayName = QStringLiteral("Team");
            chat.participants = {ann, bob};
            const qint64 chatID = b.addChat(chat);
            for (int i = 0; i < 4; ++i) {
                MessageRow m;
                m.chats = {chatID};
                m.fromMe = i == 3;
                m.handle = m.fromMe ? 0 : (i % 2 ? bob : ann);
                m.date = when;
                when += 60 * nanosPerSecond;
                m.text = QStringLiteral("group %1").arg(i + 1);
                b.addMessage(m);
            }
        }
    });
}

// An open case of `source`, waited for.
std::unique_ptr<AppState> openCase(Library& library, const QString& source)
{
    // Importing and then reopening the most recent case opens the case just imported; a null
    // result means opening did not finish in time, and callers QVERIFY it.
    library.importCase(source);
    auto state = std::make_unique<AppState>(library.manager());
    state->reopenMostRecent();
    if (!waitOpened(*state))
        return nullptr;
    return state;
}

// Selection loads messages asynchronously; the result is false if loading is still under way after
// waitMs, so every caller wraps it in QVERIFY.
bool select(AppState& state, qint64 conversation)
{
    state.selectConversation(conversation);
    return QTest::qWaitFor([&] { return !state.isLoadingMessages(); }, waitMs);
}

// The conversation whose messages number `count`.
qint64 conversationWith(AppState& state, int count)
{
    for (const Conversation& c : state.conversations()) {
        if (c.messageCount == count)
            return c.id;
    }
    return -1;
}

// The model's rows in display order, as message ids, so they can be compared with slices of the
// state's message list.
QList<qint64> rowIDs(const TranscriptModel& model)
{
    QList<qint64> ids;
    for (int r = 0; r < model.rowCount(); ++r)
        ids.append(model.data(model.index(r), TranscriptModel::MessageIdRole).toLongLong());
    return ids;
}

// The ids of the newest `count` messages, oldest first; for 5000 messages and a count of 1500 that
// is indices 3500 through 4999, and a count above the size yields all of them.
QList<qint64> lastIDs(const QList<Message>& messages, qsizetype count)
{
    QList<qint64> ids;
    for (qsizetype i = std::max<qsizetype>(0, messages.size() - count); i < messages.size(); ++i)
        ids.append(messages[i].id);
    return ids;
}

QVariant role(const TranscriptModel& model, int row, TranscriptModel::Role r)
{
    return model.data(model.index(row), r);
}

} // namespace

// Each test builds its own Library, fixture source and AppState, so nothing carries over between
// slots except the time zone set once in initTestCase.
class TestTranscriptModel : public QObject
{
    Q_OBJECT

private slots:
    // Day and time labels come from fixed UTC instants, and a fixed zone makes the formatted
    // strings, and so the section boundaries, the same on every machine.
    void initTestCase() { setZone(testZone); }

    // The rows say what each kind of message stands for, with the names the user gave; a click on a
    // reply's quote brings the original into view.
    void messageKindRows()
    {
        Library library;
        // The fixture hands back the ids of the messages it made, one field per kind, and the
        // checks below look rows up by those ids.
        testsupport::KindsFacts facts;
        const QString source = library.writeSource(QStringLiteral("kinds"), [&](FixtureBuilder& b) {
            testsupport::KindsPeople people;
            people.alice = b.addHandle(handleRow(QStringLiteral("+15550100001")));
            people.bob = b.addHandle(handleRow(QStringLiteral("bob@example.com")));
            people.carol = b.addHandle(handleRow(QStringLiteral("+15550100003")));
            facts = testsupport::addMessageKinds(b, people, appleNanos(start));
        });
        auto state = openCase(library, source);
        QVERIFY(state);
        // Only two of the three handles get names, so the third shows as its raw handle until the
        // later call below names it.
        state->setContactNames({{QStringLiteral("+15550100001"), QStringLiteral("Alice")},
                                {QStringLiteral("bob@example.com"), QStringLiteral("Bob")}});
        TranscriptModel model;
        // The tester is attached before setState, so the model's reset and inserts on selection
        // are checked against the item-model rules.
        QAbstractItemModelTester tester(&model);
        model.setState(state.get());
        QVERIFY(select(*state, facts.group));
        // Rows are found through rowOf by message id, so these checks do not depend on where each
        // kind of message sorts.
        const auto value = [&](qint64 id, int role) {
            return model.data(model.index(model.rowOf(id)), role);
        };

        QCOMPARE(value(facts.events[0], TranscriptModel::TextRole).toString(),
                 QStringLiteral("Alice added Bob"));
        QCOMPARE(value(facts.events[1], TranscriptModel::TextRole).toString(),
                 QStringLiteral("Alice removed +15550100003")); // no name given: the handle
        QCOMPARE(value(facts.reply, TranscriptModel::ReplyTextRole).toString(),
                 QStringLiteral("Reply to Alice: Where shall we meet?"));
        // The reply's target is the id of the message it quotes; a reply whose original is not in
        // this conversation gets -1 and a fixed sentence instead.
        QCOMPARE(value(facts.reply, TranscriptModel::ReplyTargetRole).toLongLong(), facts.question);
        QCOMPARE(value(facts.strayReply, TranscriptModel::ReplyTextRole).toString(),
                 QStringLiteral("Reply to a message not in this conversation"));
        QCOMPARE(value(facts.strayReply, TranscriptModel::ReplyTargetRole).toLongLong(), -1);
        // A message that is not a reply gets an empty reply text, so the view can test for
        // emptiness to hide the quote.
        QCOMPARE(value(facts.question, TranscriptModel::ReplyTextRole).toString(), QString());
        const QStringList history = value(facts.edited, TranscriptModel::EditHistoryRole).toStringList();
        // The edited message keeps two earlier versions, each rendered as "Earlier version ("
        // followed by a time and then "): " and the old text.
        QCOMPARE(history.size(), 2);
        QVERIFY2(history[0].startsWith(QStringLiteral("Earlier version (")) &&
                     history[0].endsWith(QStringLiteral("): See you at 5")),
                 qPrintable(history[0]));
        // Unreadable edit history becomes a single explanatory line rather than an empty list.
        QCOMPARE(value(facts.damagedHistory, TranscriptModel::EditHistoryRole).toStringList(),
                 QStringList{QStringLiteral("The edit history of this message could not be read")});
        // Reactors are named the way senders are: a given name, "Me" for my own, or the raw
        // handle, each next to its reaction.
        const QString reactors = value(facts.question, TranscriptModel::ReactorsRole).toString();
        QVERIFY2(reactors.contains(QStringLiteral("Alice")) && reactors.contains(QStringLiteral("Me")) &&
                     reactors.contains(QStringLiteral("🎉 +15550100003")) &&
                     reactors.contains(QStringLiteral("Sticker Bob")),
                 qPrintable(reactors));
        // The details line starts with the service and the delivery state, followed by a time.
        QVERIFY(value(facts.delivered, TranscriptModel::DetailsRole)
                    .toString()
                    .startsWith(QStringLiteral("SMS · Delivered ")));
        QVERIFY(value(facts.unsent, TranscriptModel::DetailsRole)
                    .toString()
                    .contains(QStringLiteral("[This message was unsent at ")));
        QVERIFY(value(facts.unknownEvent, TranscriptModel::DetailsRole)
                    .toString()
                    .endsWith(QStringLiteral("System message of item type 42")));
        // The app kind is a word for rich payloads such as links and payments, and empty for an
        // ordinary text.
        QCOMPARE(value(facts.link, TranscriptModel::AppKindRole).toString(), QStringLiteral("Link"));
        QCOMPARE(value(facts.payment, TranscriptModel::AppKindRole).toString(), QStringLiteral("Payment"));
        QCOMPARE(value(facts.question, TranscriptModel::AppKindRole).toString(), QString());
        // U+FFFC never hides the words beside it.
        QCOMPARE(value(facts.lovelyDay, TranscriptModel::TextRole).toString(),
                 QStringLiteral("It’s a lovely day!"));
        // The pottery message's title appears in its styled text.
        QVERIFY(value(facts.pottery, TranscriptModel::StyledTextRole)
                    .toString()
                    .contains(QStringLiteral("First pottery class")));

        // A name given later reaches the sentences and the reactions.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        state->setContactNames({{QStringLiteral("+15550100001"), QStringLiteral("Alice")},
                                {QStringLiteral("bob@example.com"), QStringLiteral("Bob")},
                                {QStringLiteral("+15550100003"), QStringLiteral("Carol")}});
        // Renaming has to repaint rows that are already shown, so the model must emit dataChanged
        // after the names change.
        QVERIFY(!changed.isEmpty());
        QCOMPARE(value(facts.events[1], TranscriptModel::TextRole).toString(),
                 QStringLiteral("Alice removed Carol"));

        // Jumping to a message in the conversation only records the scroll target on the state;
        // revealing that target is covered in revealingAScrollTarget.
        model.jumpTo(facts.question);
        QCOMPARE(state->scrollTarget(), std::optional<qint64>(facts.question));
        model.jumpTo(-12345); // not among the messages: nothing changes
        QCOMPARE(state->scrollTarget(), std::optional<qint64>(facts.question));
    }

    // Messages joined to no chat are one more conversation, listed last.
    void orphansConversation()
    {
        Library library;
        testsupport::KindsFacts facts;
        const QString source = library.writeSource(QStringLiteral("kinds"), [&](FixtureBuilder& b) {
            testsupport::KindsPeople people;
            people.alice = b.addHandle(handleRow(QStringLiteral("+15550100001")));
            people.bob = b.addHandle(handleRow(QStringLiteral("bob@example.com")));
            people.carol = b.addHandle(handleRow(QStringLiteral("+15550100003")));
            facts = testsupport::addMessageKinds(b, people, appleNanos(start));
        });
        auto state = openCase(library, source);
        QVERIFY(state);
        // The orphan conversation's id and title come from the shared fixture constants, and it is
        // listed after every real chat.
        QCOMPARE(state->conversations().last().id, orphansChatID);
        QCOMPARE(state->title(state->conversations().last()), QString::fromUtf8(orphansTitle));
        TranscriptModel model;
        model.setState(state.get());
        QVERIFY(select(*state, orphansChatID));
        // Selecting it loads exactly the messages the fixture left without a chat.
        QCOMPARE(model.count(), facts.orphans.size());
    }

    // The window starts at 1500 rows and each loadEarlier adds up to 2000 more: for 5000 messages
    // it goes 1500, then 3500, then 5000, capped at the total.
    void pagingWindowCountsAndLabels()
    {
        Library library;
        auto state = openCase(library, writeConversations(library, {5000, 1200}));
        QVERIFY(state);
        TranscriptModel model;
        // In QtTest mode the tester reports a broken model rule as a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setState(state.get());
        const qint64 big = conversationWith(*state, 5000);
        QVERIFY(select(*state, big));

        // displayCount is the window size; rowCount is the smaller of that and the message count,
        // so it shows 1500 here but 1200 for the smaller chat below.
        QCOMPARE(model.displayCount(), 1500);
        QCOMPARE(model.rowCount(), 1500);
        QCOMPARE(model.olderCount(), 3500);
        // The label offers the smaller of one page and what is left: with 3500 older it offers
        // 2000, and after one load, with 1500 older, it offers 1500.
        QCOMPARE(model.loadEarlierText(), QStringLiteral("Load 2000 earlier messages  (3500 older)"));
        // The window holds the newest messages, so its rows are the last 1500 ids in order.
        QCOMPARE(rowIDs(model), lastIDs(state->messages(), 1500));

        model.loadEarlier();
        QCOMPARE(model.rowCount(), 3500);
        QCOMPARE(model.loadEarlierText(), QStringLiteral("Load 1500 earlier messages  (1500 older)"));
        QCOMPARE(rowIDs(model), lastIDs(state->messages(), 3500));

        model.loadEarlier();
        QCOMPARE(model.rowCount(), 5000);
        QCOMPARE(model.olderCount(), 0);
        // With nothing older left, the label is empty and the view can hide the button.
        QCOMPARE(model.loadEarlierText(), QString());

        // Sections: each row's day label is its message's day, and one day's rows are contiguous.
        QStringList seen;
        // The window now covers all 5000 messages, so row r is message r and can be compared with
        // state->messages()[r] directly.
        for (int r = 0; r < model.rowCount(); ++r) {
            const QString label = role(model, r, TranscriptModel::DayLabelRole).toString();
            QCOMPARE(label, Format::dayHeader().format(*state->messages()[r].date));
            if (seen.isEmpty() || seen.last() != label) {
                // Once a day's label gives way to the next, it must not appear again, which shows
                // that each day's rows are contiguous.
                QVERIFY2(!seen.contains(label), qPrintable(label));
                seen.append(label);
            }
        }
        // The number of distinct labels equals the number of day groups the state built.
        QCOMPARE(seen.size(), state->messageDays().size());

        // Another conversation starts again at 1500, and so does coming back.
        QSignalSpy counts(&model, &TranscriptModel::displayCountChanged);
        const qint64 small = conversationWith(*state, 1200);
        QVERIFY(select(*state, small));
        QCOMPARE(model.displayCount(), 1500);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(model.rowCount(), 1200);
        // 1200 messages fit within 1500, so nothing is older and there is no label.
        QCOMPARE(model.loadEarlierText(), QString());
        // The widened window is not remembered: returning to the big chat starts again at 1500
        // with the first label.
        QVERIFY(select(*state, big));
        QCOMPARE(model.rowCount(), 1500);
        QCOMPARE(model.loadEarlierText(), QStringLiteral("Load 2000 earlier messages  (3500 older)"));
    }

    // 1500 messages exactly fill the first window, so the rows are every message, in the same
    // order as the state's day groups laid end to end.
    void shortConversationIsItsDays()
    {
        Library library;
        auto state = openCase(library, writeConversations(library, {1500}));
        QVERIFY(state);
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setState(state.get());
        QVERIFY(select(*state, state->conversations().first().id));
        QCOMPARE(model.olderCount(), 0);
        QCOMPARE(model.loadEarlierText(), QString());
        QList<qint64> fromDays;
        for (const DayGroup& d : state->messageDays()) {
            for (const Message& m : d.messages)
                fromDays.append(m.id);
        }
        QCOMPARE(rowIDs(model), fromDays);
    }

    void labelTable_data()
    {
        // Each row pairs an older count with the label it must produce; an empty string means no
        // button.
        QTest::addColumn<qint64>("older");
        QTest::addColumn<QString>("label");
        QTest::addRow("none") << qint64(0) << QString();
        // A negative count is treated like zero.
        QTest::addRow("negative") << qint64(-5) << QString();
        // One message takes the singular word.
        QTest::addRow("one") << qint64(1) << QStringLiteral("Load 1 earlier message  (1 older)");
        QTest::addRow("exactly a page")
            << qint64(2000) << QStringLiteral("Load 2000 earlier messages  (2000 older)");
        // The offer is capped at a page of 2000 whatever the total, and the total still appears in
        // brackets.
        QTest::addRow("more than a page")
            << qint64(98500) << QStringLiteral("Load 2000 earlier messages  (98500 older)");
    }

    void labelTable()
    {
        QFETCH(qint64, older);
        // QTEST fetches the row's "label" column and compares it with the static helper's result,
        // with no model needed.
        QTEST(TranscriptModel::loadEarlierLabel(older), "label");
    }

    void revealingAScrollTarget()
    {
        Library library;
        auto state = openCase(library, writeConversations(library, {5000}));
        QVERIFY(state);
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setState(state.get());
        // The spy records every centreRequested with its row argument, which is how the view is
        // asked to scroll.
        QSignalSpy centre(&model, &TranscriptModel::centreRequested);

        // Set before the messages arrive, as opening a search hit does: reached once they are in.
        const qint64 conversation = state->conversations().first().id;
        state->selectConversation(conversation);
        // Loading is asynchronous, so immediately after selection the messages are not in yet and
        // the target below is set before they arrive.
        QVERIFY(state->isLoadingMessages());
        // The 1001st message lies 4000 from the end of 5000.
        const qint64 target = MessageStore(state->store()->databaseURL())
                                  .fetchMessages(state->selectedConversation()->chatIDs)[1000]
                                  .id;
        state->setScrollTarget(target);
        // While loading, the window keeps its default size of 1500.
        QCOMPARE(model.displayCount(), 1500);
        QTRY_VERIFY_WITH_TIMEOUT(!state->isLoadingMessages(), waitMs);

        // The window grows until it reaches the target and a margin above it: a 4200-row window
        // starts at index 5000 − 4200 = 800, so index 1000 lands on row 200.
        QCOMPARE(model.displayCount(), 4200);
        QCOMPARE(model.rowCount(), 4200);
        QCOMPARE(model.rowOf(target), 200);
        // Only the target's row carries the outline flag; its neighbour does not.
        QVERIFY(role(model, 200, TranscriptModel::IsScrollTargetRole).toBool());
        QVERIFY(!role(model, 201, TranscriptModel::IsScrollTargetRole).toBool());
        // Seven attempts over about 0.8 s, each for the target's row.
        QTRY_COMPARE_WITH_TIMEOUT(centre.size(), 7, 5000);
        // Draining a further 400 ms shows the series stops at seven rather than repeating.
        drain(400);
        QCOMPARE(centre.size(), 7);
        for (const auto& call : centre)
            QCOMPARE(call.at(0).toInt(), 200);

        // A target that is not among the messages moves nothing.
        centre.clear();
        // An id in no conversation produces no centring and leaves the 4200 window alone, but it
        // still clears the outline from the old target at row 200.
        state->setScrollTarget(987654321);
        drain(1000);
        QCOMPARE(centre.size(), 0);
        QCOMPARE(model.displayCount(), 4200);
        QVERIFY(!role(model, 200, TranscriptModel::IsScrollTargetRole).toBool());

        // A target inside the window keeps the window; a new target ends the old series.
        const qint64 inside = state->messages()[4990].id;
        state->setScrollTarget(inside);
        // Waiting for two calls ensures the first series is under way before it is replaced.
        QTRY_VERIFY_WITH_TIMEOUT(centre.size() >= 2, 5000);
        const qint64 later = state->messages()[4995].id;
        state->setScrollTarget(later);
        QTRY_VERIFY_WITH_TIMEOUT(centre.size() >= 9, 5000);
        drain(1200);
        QCOMPARE(model.displayCount(), 4200);
        int toLater = 0;
        for (const auto& call : centre)
            toLater += call.at(0).toInt() == model.rowOf(later);
        // Exactly seven calls go to the later target's row, so the new target gets its full
        // series.
        QCOMPARE(toLater, 7);
        // At most three calls belong to the first target, so its series stopped when the new
        // target arrived instead of running its full seven.
        QVERIFY(centre.size() <= 7 + 3);

        // Clearing the target ends the series and the outline.
        centre.clear();
        // A null target stops centring and removes the outline.
        state->setScrollTarget(std::nullopt);
        drain(300);
        QCOMPARE(centre.size(), 0);
        QVERIFY(!role(model, model.rowOf(later), TranscriptModel::IsScrollTargetRole).toBool());
    }

    void selectionByClickAndShiftClick()
    {
        Library library;
        // 300 messages fit in the first window, so row r is message r throughout.
        auto state = openCase(library, writeConversations(library, {300}));
        QVERIFY(state);
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setState(state.get());
        QVERIFY(select(*state, state->conversations().first().id));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy banner(&model, &TranscriptModel::selectionChanged);

        QCOMPARE(model.bannerText(), QString());
        // The second argument marks a Shift-click; a plain click selects one row and sets it as
        // the anchor.
        model.clickRow(10, false);
        QCOMPARE(state->selectedMessageIDs(), QSet<qint64>{state->messages()[10].id});
        QCOMPARE(model.selectionCount(), 1);
        const QString day = Format::shortDate().format(*state->messages()[10].date);
        // The banner shows the count followed by the span from the first to the last selected
        // message's short date; one message gives the same date on both sides.
        QCOMPARE(model.bannerText(), QStringLiteral("1 message selected  ·  %1 – %1").arg(day));
        QVERIFY(role(model, 10, TranscriptModel::IsSelectedRole).toBool());
        // Only the clicked row is reported as changed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 10);

        // Shift-click extends from the anchor, either way; rows out of range do nothing.
        changed.clear();
        // Extending from anchor 10 to row 250 selects rows 10 to 250 inclusive, 241 rows; row 10
        // was already selected, so 240 rows change.
        model.clickRow(250, true);
        QCOMPARE(model.selectionCount(), 241);
        QCOMPARE(changed.size(), 240); // only the rows that changed are told
        QCOMPARE(model.bannerText(), QStringLiteral("241 messages selected  ·  %1 – %2")
                                         .arg(day, Format::shortDate().format(*state->messages()[250].date)));
        // The anchor stays at 10, so Shift-click on row 5 replaces the range with rows 5 to 10,
        // six rows, and row 11 drops out.
        model.clickRow(5, true);
        QCOMPARE(model.selectionCount(), 6);
        QVERIFY(role(model, 5, TranscriptModel::IsSelectedRole).toBool());
        QVERIFY(!role(model, 11, TranscriptModel::IsSelectedRole).toBool());
        // Row 300 is one past the last row and -1 is before the first; neither click, Shift or
        // plain, changes the selection.
        model.clickRow(300, true);
        model.clickRow(-1, false);
        QCOMPARE(model.selectionCount(), 6);

        // A plain click starts again; the banner's Clear empties the selection.
        model.clickRow(7, false);
        QCOMPARE(model.selectionCount(), 1);
        // Each change of selection notifies the banner; at least four changes happened above.
        QVERIFY(banner.size() >= 4);
        model.clearSelection();
        QCOMPARE(model.selectionCount(), 0);
        QCOMPARE(model.bannerText(), QString());
        // Clearing also drops the anchor, so the next Shift-click has nothing to extend from.
        QVERIFY(!state->selectionAnchor());

        model.exportSelection();
        // Export of the selection is requested through the state's showExport flag.
        QVERIFY(state->showExport());
    }

    void spanText_data()
    {
        QTest::addColumn<QList<std::optional<double>>>("dates");
        QTest::addColumn<bool>("hasSpan");
        // The start instant as Unix seconds, with 60 seconds or whole days added for the later
        // dates.
        const double monday = Instant::fromDateTime(start).unixSeconds;
        QTest::addRow("none") << QList<std::optional<double>>{} << false;
        QTest::addRow("one day twice") << QList<std::optional<double>>{monday, monday + 60} << true;
        // Only the first and last dates matter: if either end is undated there is no span.
        QTest::addRow("first undated") << QList<std::optional<double>>{std::nullopt, monday} << false;
        QTest::addRow("last undated") << QList<std::optional<double>>{monday, std::nullopt} << false;
        // An undated message in the middle does not stop a span between dated ends three days
        // apart.
        QTest::addRow("middle undated")
            << QList<std::optional<double>>{monday, std::nullopt, monday + 86400 * 3} << true;
    }

    void spanText()
    {
        QFETCH(QList<std::optional<double>>, dates);
        QFETCH(bool, hasSpan);
        QList<Message> selected;
        for (const auto& d : dates) {
            Message m;
            if (d)
                m.date = Instant{*d};
            selected.append(m);
        }
        // Messages are built directly with only their dates set, since spanText reads nothing from
        // a model.
        const QString span = TranscriptModel::spanText(selected);
        if (!hasSpan) {
            QCOMPARE(span, QString());
            return;
        }
        const DateFormatter& f = Format::shortDate();
        // The span is the banner's separator, then the first date, an en dash and the last date,
        // in short-date form.
        QCOMPARE(span, QStringLiteral("  ·  ") + f.format(*selected.first().date) + QStringLiteral(" – ") +
                           f.format(*selected.last().date));
    }

    // Day headings never print a false date: an invalid date heads a group of its own with the
    // value stored, first; the undated group says so instead of naming the distant past it sorts at.
    void dayLabelsOfInvalidAndMissingDates()
    {
        Library library;
        FixtureFacts facts;
        const QString source = library.writeStandardSource(QStringLiteral("source"), &facts);
        qint64 chat = 0;
        {
            sql::Connection db(source, sql::OpenOptions{sql::Access::ReadWrite});
            // The chat is the one holding the null-dated message, so both invalid and missing
            // dates end up in one conversation.
            sql::Statement found = db.prepare(
                QStringLiteral("SELECT chat_id FROM chat_message_join WHERE message_id = %1").arg(facts.nullDateMessage).toStdString());
            QVERIFY(found.step());
            chat = found.row().int64(0);
            // The earliest message with a positive date in that chat gets the smallest 64-bit
            // value, a date that cannot be turned into a real day.
            db.execute(QStringLiteral("UPDATE message SET date = -9223372036854775808 WHERE ROWID = (SELECT m.ROWID "
                                      "FROM message m JOIN chat_message_join j ON j.message_id = m.ROWID WHERE "
                                      "j.chat_id = %1 AND m.date > 0 ORDER BY m.date LIMIT 1)")
                           .arg(chat)
                           .toStdString());
        }
        library.importCase(source);
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        TranscriptModel model;
        model.setState(&state);
        QVERIFY(select(state, state.conversationForChatID(chat)->id));
        QStringList labels;
        for (int r = 0; r < model.rowCount(); ++r) {
            const QString label = role(model, r, TranscriptModel::DayLabelRole).toString();
            if (labels.isEmpty() || labels.last() != label)
                labels.append(label);
        }
        // The invalid date's group comes first and its heading shows the stored raw number.
        QCOMPARE(labels.value(0), QStringLiteral("invalid date (raw value -9223372036854775808)"));
        // The row's time text gives the same invalid-date wording instead of a time.
        QCOMPARE(role(model, 0, TranscriptModel::TimeTextRole).toString(), labels.value(0));
        QCOMPARE(role(model, model.rowOf(facts.nullDateMessage), TranscriptModel::DayLabelRole).toString(),
                 QStringLiteral("No date"));
        // No heading names year 0001.
        QVERIFY2(!labels.join(u'|').contains(QStringLiteral(", 0001")), qPrintable(labels.join(u'|')));
    }

    void rowsForEachKindOfMessage()
    {
        Library library;
        FixtureFacts facts;
        library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setState(&state);

        // The named group: sender lines for others only, reactions, system messages.
        QVERIFY(select(state, facts.namedGroup));
        // isGroup mirrors the selected conversation, and it decides whether sender lines are
        // shown.
        QVERIFY(model.isGroup());
        bool sawOwn = false, sawOther = false;
        // The group is small enough that the whole conversation is in the window, so row r is
        // compared with state message r field by field.
        for (int r = 0; r < model.rowCount(); ++r) {
            const Message& m = state.messages()[r];
            QCOMPARE(role(model, r, TranscriptModel::MessageIdRole).toLongLong(), m.id);
            QCOMPARE(role(model, r, TranscriptModel::IsSystemRole).toBool(), m.isSystemMessage);
            QCOMPARE(role(model, r, TranscriptModel::ShowSenderRole).toBool(), !m.isFromMe);
            QCOMPARE(role(model, r, TranscriptModel::SenderNameRole).toString(),
                     m.isFromMe ? QStringLiteral("Me") : state.displayName(m.sender));
            (m.isFromMe ? sawOwn : sawOther) = true;
        }
        QVERIFY(sawOwn && sawOther);
        // Reactions are compared after sorting, since the test fixes which ones appear but not
        // their order.
        const int reacted = model.rowOf(facts.reactedMessage);
        QVERIFY(reacted >= 0);
        QStringList reactions = role(model, reacted, TranscriptModel::ReactionsRole).toStringList();
        reactions.sort();
        QStringList expected{QStringLiteral("👍"), QStringLiteral("😂")};
        expected.sort();
        QCOMPARE(reactions, expected);

        // Edited, unsent and dated rows in a one-to-one conversation: no sender lines.
        std::optional<Conversation> withEdits;
        for (const Conversation& c : state.conversations()) {
            // Each conversation's messages are fetched from the store because the state holds only
            // the selected one's; the search runs through all conversations, and the last match
            // wins.
            for (const Message& m : MessageStore(state.store()->databaseURL()).fetchMessages(c.chatIDs)) {
                if (m.id == facts.editedMessage)
                    withEdits = c;
            }
        }
        QVERIFY(withEdits);
        QVERIFY(select(state, withEdits->id));
        QCOMPARE(model.isGroup(), withEdits->isGroup);
        const int edited = model.rowOf(facts.editedMessage);
        QVERIFY(edited >= 0);
        QVERIFY(role(model, edited, TranscriptModel::WasEditedRole).toBool());
        QVERIFY(!role(model, edited, TranscriptModel::WasUnsentRole).toBool());
        // Within a day section the time text is the time alone, since the day is in the heading.
        QCOMPARE(role(model, edited, TranscriptModel::TimeTextRole).toString(),
                 Format::timeOnly().format(*state.messages()[edited].date));
        // The unsent message is checked only when it belongs to the same conversation.
        if (const int unsent = model.rowOf(facts.unsentMessage); unsent >= 0)
            QVERIFY(role(model, unsent, TranscriptModel::WasUnsentRole).toBool());
        // The condition makes the loop run only for a one-to-one conversation, where no row shows
        // a sender.
        for (int r = 0; r < model.rowCount() && !withEdits->isGroup; ++r)
            QVERIFY(!role(model, r, TranscriptModel::ShowSenderRole).toBool());
    }

    void highlightedText()
    {
        Library library;
        auto state = openCase(library, writeConversations(library, {20}));
        QVERIFY(state);
        TranscriptModel model;
        model.setState(state.get());
        QVERIFY(select(*state, state->conversations().first().id));
        // No terms: the view draws plain text.
        QCOMPARE(role(model, 0, TranscriptModel::StyledTextRole).toString(), QString());
        QCOMPARE(role(model, 0, TranscriptModel::TextRole).toString(), QStringLiteral("message 1 of chat 1"));

        // Terms come from a search; opening a hit sets them.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        MessageFilter filter;
        // The query is capitalised, but the bold span below wraps the message's own lower-case
        // "chat", so matching ignores case and keeps the original letters.
        filter.query = QStringLiteral("Chat");
        state->setFilter(filter);
        SearchHit hit;
        hit.id = state->messages()[3].id;
        hit.chatID = state->conversations().first().id;
        // Opening a hit sets the highlight terms, and every row is re-rendered, which is why row 0
        // is checked although the hit is row 3.
        state->openHit(hit);
        QVERIFY(!changed.isEmpty());
        const QString html = role(model, 0, TranscriptModel::StyledTextRole).toString();
        QVERIFY2(html.contains(QStringLiteral("font-weight:bold\">chat</span>")), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("message 1 of ")));
    }

    // A 5 MB message shows its first screens; "Show more" adds to them; the shown part never ends
    // inside a surrogate pair, and all of it is reachable.
    void veryLongMessageShownInParts()
    {
        Library library;
        // An emoji whose pair straddles the first cut: 19,999 letters, then 😀.
        const QString body = QString(TranscriptModel::firstShownLength - 1, u'a') + QStringLiteral("😀") +
                             QString(5'000'000, u'b');
        const QString source = library.writeSource(QStringLiteral("long"), [&](FixtureBuilder& b) {
            const qint64 handle = b.addHandle(handleRow(QStringLiteral("+15550001000")));
            ChatRow chat;
            chat.participants = {handle};
            const qint64 chatID = b.addChat(chat);
            MessageRow m;
            m.chats = {chatID};
            m.handle = handle;
            m.date = appleNanos(start);
            m.text = body;
            b.addMessage(m);
        });
        auto state = openCase(library, source);
        QVERIFY(state);
        TranscriptModel model;
        model.setState(state.get());
        QVERIFY(select(*state, state->conversations().first().id));
        const QString first = role(model, 0, TranscriptModel::TextRole).toString();
        // The shown part stops one unit short of the first cut, leaving the whole emoji hidden.
        QCOMPARE(first, body.left(TranscriptModel::firstShownLength - 1));
        // The hidden length is everything not shown, so shown plus hidden always equals the body's
        // length.
        QCOMPARE(role(model, 0, TranscriptModel::HiddenLengthRole).toInt(), body.size() - first.size());

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // showMore changes only that row, with one dataChanged.
        model.showMore(0);
        QCOMPARE(changed.size(), 1);
        // Each step adds moreShownLength; this cut falls among the 'b's, so it lands exactly on
        // the sum.
        QCOMPARE(role(model, 0, TranscriptModel::TextRole).toString(),
                 body.left(TranscriptModel::firstShownLength + TranscriptModel::moreShownLength));
        // Repeating until nothing is hidden must end with the full body, so every part can be
        // reached.
        while (role(model, 0, TranscriptModel::HiddenLengthRole).toInt() > 0)
            model.showMore(0);
        QCOMPARE(role(model, 0, TranscriptModel::TextRole).toString(), body);
        model.showMore(7); // out of range: ignored
    }

    void emojiInColour_data()
    {
        QTest::addColumn<QString>("text");
        // An empty html column means the text contains no emoji and styledBody returns an empty
        // string.
        QTest::addColumn<QString>("html"); // inside the pre-wrap span; empty: drawn as plain text
        // Each emoji run is wrapped in one span that selects the colour emoji font.
        const QString open = QStringLiteral("<span style=\"font-family:'Noto Color Emoji'\">");
        // Without emoji, even HTML-like text stays plain and is not escaped here.
        QTest::addRow("plain") << "Hello <b>"
                               << "";
        QTest::addRow("one emoji") << "Thank you 🙏"
                                   << "Thank you " + open + "🙏</span>";
        // A joined family and a flag next to each other form one run inside one span, not one span
        // per character.
        QTest::addRow("a run with a joiner and a flag") << "a👩‍👩‍👧🇫🇷b"
                                                        << "a" + open + "👩‍👩‍👧🇫🇷</span>b";
        QTest::addRow("symbols that are no emoji") << "2 → 3 – ok"
                                                   << "";
        // Text around an emoji is escaped, so "<" and "&" become entities while the heart keeps
        // its own span.
        QTest::addRow("escaped around") << "<3 ❤️ & more"
                                        << "&lt;3 " + open + "❤️</span> &amp; more";
        // A newline becomes "<br/>" inside the wrapper.
        QTest::addRow("line breaks") << "x 😀\ny"
                                     << "x " + open + "😀</span><br/>y";
    }

    void emojiInColour()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        const QString prefix = QStringLiteral("<span style=\"white-space:pre-wrap\">");
        // The empty second argument means no search terms, so only emoji can make the text styled.
        const QString styled = TranscriptModel::styledBody(text, {});
        QCOMPARE(styled, html.isEmpty() ? QString() : prefix + html + QStringLiteral("</span>"));
    }

    void attachmentsResolveOnlyWhenRead()
    {
        Library library;
        FixtureFacts facts;
        library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        TranscriptModel model;
        model.setState(&state);
        // Every conversation; rows with attachments resolve them only when their role is read.
        QHash<qint64, QVariantMap> byID;
        for (const Conversation& c : state.conversations()) {
            QVERIFY(select(state, c.id));
            // Reading the id of every row must leave the resolved-attachment count unchanged; only
            // reading the attachments role resolves.
            const int before = model.resolvedAttachmentCount();
            for (int r = 0; r < model.rowCount(); ++r)
                role(model, r, TranscriptModel::MessageIdRole);
            QCOMPARE(model.resolvedAttachmentCount(), before);
            for (int r = 0; r < model.rowCount(); ++r) {
                for (const QVariant& v : role(model, r, TranscriptModel::AttachmentsRole).toList())
                    byID.insert(v.toMap().value("id").toLongLong(), v.toMap());
            }
            // The count after the first pass of attachment reads is the baseline; a second pass
            // must not raise it, because the results are cached.
            const int after = model.resolvedAttachmentCount();
            for (int r = 0; r < model.rowCount(); ++r)
                role(model, r, TranscriptModel::AttachmentsRole); // cached
            QCOMPARE(model.resolvedAttachmentCount(), after);
        }
        QVERIFY(byID.contains(facts.heic));
        QVERIFY(byID[facts.heic].value("isPicture").toBool());
        // A picture's source points to the thumbnail image provider, not to the file.
        QVERIFY(byID[facts.heic].value("source").toString().startsWith(QStringLiteral("image://thumbnail/")));
        QCOMPARE(byID[facts.pdf].value("symbol").toString(), QStringLiteral("doc.richtext"));
        QVERIFY(!byID[facts.pdf].value("isPicture").toBool());
        // An attachment whose file is absent is flagged missing, says so in its subtitle and is
        // not treated as a picture.
        QVERIFY(byID[facts.missingFileAttachment].value("missing").toBool());
        QCOMPARE(byID[facts.missingFileAttachment].value("subtitle").toString(),
                 QStringLiteral("File not found"));
        QVERIFY(!byID[facts.missingFileAttachment].value("isPicture").toBool());
    }

    void inputsAtTheEdges()
    {
        // A message of 100,000 characters, one with 20 reactions, one with 50 attachments.
        Library library;
        const QString source = library.writeSource(QStringLiteral("edges"), [](FixtureBuilder& b) {
            const qint64 handle = b.addHandle(handleRow(QStringLiteral("+15550001111")));
            ChatRow chat;
            chat.participants = {handle};
            const qint64 chatID = b.addChat(chat);
            qint64 when = appleNanos(start);
            const auto add = [&](const std::optional<QString>& text, bool fromMe) {
                MessageRow m;
                m.chats = {chatID};
                m.fromMe = fromMe;
                m.handle = fromMe ? 0 : handle;
                // Each added message comes a minute after the last, and the assignment also moves
                // the shared clock on.
                m.date = when += 60 * nanosPerSecond;
                m.text = text;
                return b.addMessage(m);
            };
            // Six characters at index 50,000 are replaced by six, so the body stays exactly
            // 100,000 long with the word in the middle.
            add(QString(100000, u'x').replace(50000, 6, QStringLiteral(" find ")), false);
            const qint64 reacted = add(QStringLiteral("react to me"), false);
            // Twenty reaction rows alternate between me and the other person and cycle through six
            // types starting at tapback::Love, each pointing at the message by its GUID.
            for (int i = 0; i < 20; ++i) {
                MessageRow t;
                t.chats = {chatID};
                t.fromMe = i % 2;
                t.handle = t.fromMe ? 0 : handle;
                t.date = when += nanosPerSecond;
                t.associatedType = tapback::Love + i % 6;
                t.associatedGuid = QStringLiteral("p:0/") + b.messageGuid(reacted);
                t.text = QStringLiteral("Loved “react to me”");
                b.addMessage(t);
            }
            // An empty message of mine carries the 50 attachments.
            const qint64 many = add(QString(), true);
            for (int i = 0; i < 50; ++i) {
                AttachmentRow a;
                a.message = many;
                // The recorded filenames have no files behind them, so every attachment resolves
                // as not found.
                a.filename = FixtureBuilder::recordedFilename(QStringLiteral("zz/%1/x/f%1.jpg").arg(i));
                a.mimeType = QStringLiteral("image/jpeg");
                a.totalBytes = 1000 * i;
                b.addAttachment(a);
            }
        });
        auto state = openCase(library, source);
        QVERIFY(state);
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setState(state.get());
        QVERIFY(select(*state, state->conversations().first().id));
        // The reactions are not rows of their own: only the long message, the reacted one and the
        // one with attachments remain.
        QCOMPARE(model.rowCount(), 3);
        // A long body shows its first screens; the word at 50,000 comes with "Show more".
        QCOMPARE(role(model, 0, TranscriptModel::TextRole).toString().size(), TranscriptModel::firstShownLength);
        QCOMPARE(role(model, 0, TranscriptModel::HiddenLengthRole).toInt(), 100000 - TranscriptModel::firstShownLength);
        // Here one showMore is enough to reveal the remaining characters.
        model.showMore(0);
        QCOMPARE(role(model, 0, TranscriptModel::TextRole).toString().size(), 100000);
        QCOMPARE(role(model, 0, TranscriptModel::HiddenLengthRole).toInt(), 0);
        MessageFilter filter;
        filter.query = QStringLiteral("find");
        state->setFilter(filter);
        // The hit is on the long message, so the highlighted word must appear in its styled text.
        state->openHit(SearchHit{.id = state->messages()[0].id, .chatID = state->conversations().first().id});
        const QString html = role(model, 0, TranscriptModel::StyledTextRole).toString();
        QVERIFY(html.contains(QStringLiteral(">find</span>")));
        // Reactions are one per person; the standing ones all show.
        QCOMPARE(role(model, 1, TranscriptModel::ReactionsRole).toStringList().size(),
                 state->messages()[1].reactions.size());
        const QVariantList attachments = role(model, 2, TranscriptModel::AttachmentsRole).toList();
        QCOMPARE(attachments.size(), 50);
        for (const QVariant& a : attachments)
            QCOMPARE(a.toMap().value("subtitle").toString(), QStringLiteral("File not found"));
        // A state that goes away leaves an empty model.
        state.reset();
        // Destroying the state empties the model, so it never reads from a state that is gone.
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(TestTranscriptModel)
#include "tst_transcriptmodel.moc"
