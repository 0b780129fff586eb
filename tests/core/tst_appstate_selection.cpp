// Selecting a conversation: its messages and day groups loaded in the background, stale loads
// dropped, the chat taken by row id when no conversation has the id, load failures; grouping by
// local calendar day; selecting single messages and ranges.

#include "corefixture.h"

#include "platform/sqlite.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimeZone>

#include <cstdlib>

using namespace coretest;

namespace {

// Converts a wall-clock time in testZone to an Instant. The day-grouping rows are stated in that
// zone's local days.
Instant local(int year, int month, int day, int hour, int minute)
{
    return Instant::fromDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone(testZone)));
}

// Builds the least a grouping needs: an id, a guid made from it as "G<id>", and an optional date
// where nullopt means undated.
Message message(qint64 id, std::optional<Instant> date)
{
    Message m;
    m.id = id;
    m.guid = QStringLiteral("G%1").arg(id);
    m.date = date;
    return m;
}

// Two one-to-one chats: chat 1 with five messages (ids 1…5), chat 2 with three (ids 6…8).
QString writeTwoChats(Library& library)
{
    // The builder gives rows ids in insertion order. The tests rely on that: chats get ids 1 and
    // 2, and messages get 1…5 and then 6…8.
    return library.writeSource(QStringLiteral("two"), [](FixtureBuilder& b) {
        const qint64 alex = b.addHandle(handleRow(QStringLiteral("+15551234567")));
        const qint64 bea = b.addHandle(handleRow(QStringLiteral("bea@example.com")));
        ChatRow one;
        one.participants = {alex};
        const qint64 first = b.addChat(one);
        ChatRow two;
        two.participants = {bea};
        const qint64 second = b.addChat(two);
        // Noon UTC on 2024-03-04, in Apple nanoseconds, is the time base for both chats.
        const qint64 base = appleNanos(QDateTime(QDate(2024, 3, 4), QTime(12, 0), QTimeZone::utc()));
        for (int i = 0; i < 5; ++i) {
            MessageRow m;
            m.chats = {first};
            // Even i comes from alex and odd i is sent by me with no handle, so i=0 is alex and
            // i=1 is me.
            m.handle = i % 2 ? 0 : alex;
            m.fromMe = i % 2;
            // Chat 1's messages are one minute apart: base, base+60 s, … base+240 s.
            m.date = base + i * 60 * nanosPerSecond;
            m.text = QStringLiteral("first chat %1").arg(i + 1);
            b.addMessage(m);
        }
        for (int i = 0; i < 3; ++i) {
            MessageRow m;
            m.chats = {second};
            m.handle = bea;
            // Chat 2's messages sit 86400+i seconds after base, one day later plus i seconds, so
            // they fall after all of chat 1's.
            m.date = base + (i + 86400) * nanosPerSecond;
            m.text = QStringLiteral("second chat %1").arg(i + 1);
            b.addMessage(m);
        }
    });
}

} // namespace

class TestSelection : public QObject
{
    Q_OBJECT

private slots:
    // The three ways an id can resolve: a merged conversation, a chat row id with no conversation
    // of its own, and a group.
    void selectingLoadsMessagesAndDays_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addRow("merged conversation by its id") << "merged";
        QTest::addRow("chat row id that is no conversation's id") << "digits";
        QTest::addRow("group") << "group";
    }

    void selectingLoadsMessagesAndDays()
    {
        QFETCH(QString, which);
        Library library;
        FixtureFacts facts;
        library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        // phoneDigitsChat belongs to the merged conversation, so no conversation has its id; the
        // "digits" row then exercises the lookup by chat row id.
        QVERIFY(!state.conversationForID(facts.phoneDigitsChat));

        const qint64 id = which == "merged"   ? facts.phoneFormattedChat
                          : which == "digits" ? facts.phoneDigitsChat
                                              : facts.namedGroup;
        // Selecting the merged conversation loads both of its chats; the other rows load the
        // single chat with that id.
        const QList<std::int64_t> chats =
            which == "merged" ? QList<std::int64_t>{facts.phoneFormattedChat, facts.phoneDigitsChat}
                              : QList<std::int64_t>{id};
        state.selectConversation(id);
        QCOMPARE(state.selectedConversationID(), id);
        // Selection updates synchronously: the id is stored, loading starts, and old messages and
        // days are cleared before the load ends.
        QVERIFY(state.isLoadingMessages());
        QVERIFY(state.messages().isEmpty());
        QVERIFY(state.messageDays().isEmpty());
        // For a bare chat row id there is no conversation object, yet that chat's messages are
        // still loaded.
        if (which == "digits")
            QVERIFY(!state.selectedConversation());
        else
            QCOMPARE(state.selectedConversation()->chatIDs, chats);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages(), waitMs);
        // A separate MessageStore on the same database yields the reference list, so the state
        // must publish exactly what fetchMessages returns for those chats.
        const QList<Message> expected = MessageStore(state.store()->databaseURL()).fetchMessages(chats);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(state.messages(), expected);
        QCOMPARE(state.messageDays(), AppState::groupByDay(expected));
        QVERIFY(!state.errorMessage());
    }

    // With no case open, selecting only records the id. No work is queued on the pool, no loading
    // signal is emitted even after pending events run, and no error is set.
    void selectingWithoutACase()
    {
        Library library;
        AppState state(library.manager());
        QSignalSpy loading(&state, &AppState::isLoadingMessagesChanged);
        state.selectConversation(5);
        QCOMPARE(state.selectedConversationID(), 5);
        QVERIFY(state.messages().isEmpty());
        QVERIFY(state.messageDays().isEmpty());
        QVERIFY(!state.isLoadingMessages());
        QCOMPARE(AppState::workPool().activeThreadCount(), 0);
        drain();
        QCOMPARE(loading.count(), 0);
        QVERIFY(!state.errorMessage());
    }

    void loadFailure()
    {
        Library library;
        FixtureFacts facts;
        const CaseLocation opened =
            library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        {
            // Dropping the attachment table makes fetchMessages throw. The connection is scoped so
            // it closes before the state opens the case.
            sql::Connection db(opened.dbURL, sql::OpenOptions{sql::Access::ReadWrite});
            db.execute("DROP TABLE attachment;");
        }
        writeFile(QFileInfo(opened.dbURL).absolutePath() + "/index.db", "not empty"); // no build
        // The expected text comes from the same failure raised directly, so the test does not
        // hard-code the store's wording.
        QString expected;
        try {
            MessageStore(opened.dbURL).fetchMessages({facts.namedGroup});
        } catch (const std::exception& e) {
            expected = QString::fromUtf8(e.what());
        }
        QVERIFY(!expected.isEmpty());
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        state.selectConversation(facts.namedGroup);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages(), waitMs);
        // The state shows the store's message after a fixed prefix and leaves messages and days
        // empty.
        QCOMPARE(state.errorMessage(), "Couldn't load messages: " + expected);
        QVERIFY(state.messages().isEmpty());
        QVERIFY(state.messageDays().isEmpty());
    }

    // Loads are applied only while their conversation is still selected.
    void staleLoadsAreDropped_data()
    {
        QTest::addColumn<QList<int>>("sequence"); // chat 1 or 2, selected in one event-loop turn
        QTest::addRow("A then B") << QList<int>{1, 2};
        QTest::addRow("A, B, A") << QList<int>{1, 2, 1};
        QTest::addRow("B, A, B, A, B") << QList<int>{2, 1, 2, 1, 2};
    }

    void staleLoadsAreDropped()
    {
        QFETCH(QList<int>, sequence);
        Library library;
        library.importCase(writeTwoChats(library));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        // The ids follow from insertion order in writeTwoChats.
        const QList<qint64> first{1, 2, 3, 4, 5}, second{6, 7, 8};
        QList<QList<qint64>> shown;
        // Records every list published, so even a brief showing of a stale load would be caught.
        connect(&state, &AppState::messagesChanged, this, [&] { shown.append(ids(state.messages())); });
        // All selections happen in one event-loop turn, so loads for earlier selections are still
        // running when later ones start.
        for (int chat : sequence)
            state.selectConversation(chat);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages(), waitMs);
        // Gives the superseded loads time to finish and try to publish.
        drain(300);
        const QList<qint64> wanted = sequence.last() == 1 ? first : second;
        const QList<qint64> other = sequence.last() == 1 ? second : first;
        QCOMPARE(ids(state.messages()), wanted);
        QCOMPARE(state.messageDays(), AppState::groupByDay(state.messages()));
        // The other chat's messages must never have been shown, not even for a moment.
        QVERIFY(!shown.contains(other));
        QVERIFY(!state.isLoadingMessages());
    }

    void groupByDay_data()
    {
        QTest::addColumn<QList<Message>>("input");
        QTest::addColumn<QList<Instant>>("days");
        QTest::addColumn<QList<QList<qint64>>>("groups");
        // An undated message is placed at the start of year 1 UTC.
        const Instant distantPast =
            Instant::fromDateTime(QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()));
        QTest::addRow("no messages") << QList<Message>{} << QList<Instant>{} << QList<QList<qint64>>{};
        QTest::addRow("00:10 and 23:50 of one local day")
            << QList<Message>{message(1, local(2024, 3, 4, 0, 10)), message(2, local(2024, 3, 4, 23, 50))}
            << QList<Instant>{local(2024, 3, 4, 0, 0)} << QList<QList<qint64>>{{1, 2}};
        QTest::addRow("00:10 of the next day starts a group")
            << QList<Message>{message(1, local(2024, 3, 4, 0, 10)), message(2, local(2024, 3, 4, 23, 50)),
                              message(3, local(2024, 3, 5, 0, 10))}
            << QList<Instant>{local(2024, 3, 4, 0, 0), local(2024, 3, 5, 0, 0)}
            << QList<QList<qint64>>{{1, 2}, {3}};
        // Days come out ascending even though the input runs backwards, and inside a day the input
        // order stays (2 before 3).
        QTest::addRow("input order kept within a day, days ascending")
            << QList<Message>{message(1, local(2024, 3, 5, 9, 0)), message(2, local(2024, 3, 4, 23, 50)),
                              message(3, local(2024, 3, 4, 0, 10))}
            << QList<Instant>{local(2024, 3, 4, 0, 0), local(2024, 3, 5, 0, 0)}
            << QList<QList<qint64>>{{2, 3}, {1}};
        // Undated messages form the first group, dated at the distant past, ahead of every real
        // day.
        QTest::addRow("undated messages first, at the distant past")
            << QList<Message>{message(1, local(2024, 3, 4, 8, 0)), message(2, std::nullopt),
                              message(3, std::nullopt)}
            << QList<Instant>{distantPast, local(2024, 3, 4, 0, 0)} << QList<QList<qint64>>{{2, 3}, {1}};
        // Grouping follows local calendar days rather than 24-hour spans, so both ends of a
        // 25-hour day stay together.
        QTest::addRow("day of 25 hours (clocks back)")
            << QList<Message>{message(1, local(2024, 11, 3, 0, 10)), message(2, local(2024, 11, 3, 23, 50))}
            << QList<Instant>{local(2024, 11, 3, 0, 0)} << QList<QList<qint64>>{{1, 2}};
        // On a 23-hour day, 00:05 of the next date still opens a new group.
        QTest::addRow("day of 23 hours (clocks forward)")
            << QList<Message>{message(1, local(2024, 3, 10, 0, 10)), message(2, local(2024, 3, 10, 23, 50)),
                              message(3, local(2024, 3, 11, 0, 5))}
            << QList<Instant>{local(2024, 3, 10, 0, 0), local(2024, 3, 11, 0, 0)}
            << QList<QList<qint64>>{{1, 2}, {3}};
    }

    void groupByDay()
    {
        QFETCH(QList<Message>, input);
        QFETCH(QList<Instant>, days);
        QFETCH(QList<QList<qint64>>, groups);
        // Days and ids are pulled out separately, so a mismatch reports which part differs.
        const QList<DayGroup> grouped = AppState::groupByDay(input);
        QList<Instant> gotDays;
        QList<QList<qint64>> gotGroups;
        for (const DayGroup& g : grouped) {
            gotDays.append(g.day);
            gotGroups.append(ids(g.messages));
        }
        QCOMPARE(gotGroups, groups);
        QCOMPARE(gotDays.size(), days.size());
        // 0001-01-01 00:00:00 UTC in the proleptic Gregorian calendar (ISO 8601, Qt), or the same
        // date in the Julian calendar, two days earlier, as Apple's Date.distantPast counts it.
        const Instant gregorianStart =
            Instant::fromDateTime(QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()));
        const Instant julianStart{gregorianStart.unixSeconds - 2 * 86400};
        // The distant-past day is accepted at either count of year 1; every other day must match
        // exactly.
        for (qsizetype i = 0; i < days.size(); ++i)
            QVERIFY2(gotDays[i] == days[i] || (days[i] == gregorianStart && gotDays[i] == julianStart),
                     qPrintable(QStringLiteral("day %1: %2, expected %3")
                                    .arg(i)
                                    .arg(gotDays[i].unixSeconds, 0, 'f', 0)
                                    .arg(days[i].unixSeconds, 0, 'f', 0)));
    }

    // The zone is the one current when the grouping runs.
    void groupByDayFollowsTheCurrentZone()
    {
        const Instant evening =
            Instant::fromDateTime(QDateTime(QDate(2024, 3, 4), QTime(16, 0), QTimeZone::utc()));
        // 16:00 UTC on March 4 still falls on March 4 in testZone, as the check expects.
        QCOMPARE(AppState::groupByDay({message(1, evening)}).first().day, local(2024, 3, 4, 0, 0));
        // In Tokyo, UTC+9, the same instant is 01:00 on March 5, so the group's day becomes
        // Tokyo's midnight of March 5.
        setZone("Asia/Tokyo");
        // Restores testZone even if a check fails, since the later tests read dates in it.
        const auto restore = qScopeGuard([] { setZone(testZone); });
        const Instant tokyoDay =
            Instant::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0), QTimeZone("Asia/Tokyo")));
        QCOMPARE(AppState::groupByDay({message(1, evening)}).first().day.unixSeconds, tokyoDay.unixSeconds);
    }

    // Each row clicks messages of chat 1 (ids 1…5); ids 6 and above belong to chat 2 and are not
    // shown.
    void messageSelection_data()
    {
        QTest::addColumn<QList<qint64>>("clicks");   // message ids; negative: with extend
        QTest::addColumn<QList<qint64>>("selected"); // after the last click
        QTest::addColumn<qint64>("anchor");
        QTest::addRow("one message") << QList<qint64>{2} << QList<qint64>{2} << qint64(2);
        QTest::addRow("range forwards") << QList<qint64>{2, -4} << QList<qint64>{2, 3, 4} << qint64(2);
        // The anchor stays at 2, so extending to 1 replaces the range 2…4 with 1…2.
        QTest::addRow("range then backwards from the same anchor")
            << QList<qint64>{2, -4, -1} << QList<qint64>{1, 2} << qint64(2);
        QTest::addRow("range to itself") << QList<qint64>{3, -3} << QList<qint64>{3} << qint64(3);
        QTest::addRow("extend without anchor") << QList<qint64>{-4} << QList<qint64>{4} << qint64(4);
        QTest::addRow("plain click replaces the range")
            << QList<qint64>{2, -4, 5} << QList<qint64>{5} << qint64(5);
        // Extending to a message that is not shown selects only that message and makes it the
        // anchor.
        QTest::addRow("extend to a message not shown")
            << QList<qint64>{2, -7} << QList<qint64>{7} << qint64(7);
        // An anchor that is not shown cannot start a range, so the extended click becomes a single
        // selection.
        QTest::addRow("extend from an anchor not shown")
            << QList<qint64>{7, -3} << QList<qint64>{3} << qint64(3);
    }

    void messageSelection()
    {
        QFETCH(QList<qint64>, clicks);
        QFETCH(QList<qint64>, selected);
        QFETCH(qint64, anchor);
        Library library;
        library.importCase(writeTwoChats(library));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        state.selectConversation(1);
        QTRY_VERIFY_WITH_TIMEOUT(state.messages().size() == 5, waitMs);
        QCOMPARE(ids(state.messages()), (QList<qint64>{1, 2, 3, 4, 5}));
        // The absolute value is the message id and a negative sign sets the extend flag.
        for (qint64 click : clicks)
            state.selectMessage(std::abs(click), click < 0);
        QCOMPARE(state.selectedMessageIDs(), QSet<qint64>(selected.begin(), selected.end()));
        QCOMPARE(state.selectionAnchor(), anchor);

        state.clearMessageSelection();
        QVERIFY(state.selectedMessageIDs().isEmpty());
        // Clearing also empties the optional anchor.
        QVERIFY(!state.selectionAnchor());
    }

    void selectingAConversationClearsTheMessageSelection_data()
    {
        QTest::addColumn<bool>("byUser");
        QTest::addRow("selectConversation") << false;
        QTest::addRow("userSelectedConversation") << true;
    }

    // Both ways of selecting clear the message selection, the anchor and the shown messages. Only
    // userSelectedConversation also leaves search mode and drops the scroll target;
    // selectConversation keeps both.
    void selectingAConversationClearsTheMessageSelection()
    {
        QFETCH(bool, byUser);
        Library library;
        library.importCase(writeTwoChats(library));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        state.selectConversation(1);
        QTRY_VERIFY_WITH_TIMEOUT(state.messages().size() == 5, waitMs);
        state.selectMessage(2, false);
        state.selectMessage(4, true);
        state.setSearchMode(true);
        state.setScrollTarget(3);
        if (byUser)
            state.userSelectedConversation(2);
        else
            state.selectConversation(2);
        QVERIFY(state.selectedMessageIDs().isEmpty());
        QVERIFY(!state.selectionAnchor());
        QVERIFY(state.messages().isEmpty());
        QCOMPARE(state.isSearchMode(), !byUser);
        QCOMPARE(state.scrollTarget(), byUser ? std::nullopt : std::optional<qint64>(3));
        QTRY_VERIFY_WITH_TIMEOUT(state.messages().size() == 3, waitMs);
        state.selectMessage(4, true); // the anchor is gone: a single selection
        QCOMPARE(state.selectedMessageIDs(), QSet<qint64>{4});
    }
};

int main(int argc, char** argv)
{
    // testZone is set before the application starts, so every local date in the run uses that
    // zone.
    setZone(testZone);
    QCoreApplication app(argc, argv);
    TestSelection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appstate_selection.moc"
