// Searching from the application state: the words of a query, searches over the open case's index
// (empty filters, the current-conversation scope, overlapping searches, failures, an index not yet
// ready) and opening a hit in its conversation.

#include "corefixture.h"

#include <QScopeGuard>
#include <QSignalSpy>

using namespace coretest;

namespace {

// Sets only the query text and leaves every other field of the filter at its default. This lets a
// test compare the filter that AppState holds with the one it passed in.
MessageFilter query(const QString& text)
{
    MessageFilter filter;
    filter.query = text;
    return filter;
}

} // namespace

// One Library and one built index serve the whole run. Each test function gets a fresh AppState,
// made in init and destroyed in cleanup. m_facts receives the fixture's chat and message ids from
// writeStandardSource.
class TestSearch : public QObject
{
    Q_OBJECT

    Library* m_library = nullptr;
    FixtureFacts m_facts;
    std::unique_ptr<AppState> m_state;

    // A state over a case of the standard fixture, list loaded and index built.
    bool openCase()
    {
        // Opens the most recent case, which is the one imported in initTestCase. It returns true
        // only when opening finished and the index reports ready, so init fails the test
        // otherwise.
        m_state = std::make_unique<AppState>(m_library->manager());
        m_state->reopenMostRecent();
        return waitOpened(*m_state) && m_state->searchReady();
    }

    // Queries the index itself with the same limit AppState uses. Its result is the reference that
    // the state's published hits must equal exactly.
    QList<SearchHit> directly(const MessageFilter& filter) const
    {
        return m_state->searchIndex()->search(filter, AppState::searchLimit);
    }

private slots:
    void initTestCase()
    {
        // Owned by raw pointer because it must outlive every per-test state; it is deleted in
        // cleanupTestCase after the last cleanup.
        m_library = new Library;
        m_library->importCase(m_library->writeStandardSource(QStringLiteral("source"), &m_facts));
        AppState builder(m_library->manager()); // builds the index once for every test
        builder.reopenMostRecent();
        QVERIFY(waitOpened(builder));
        QVERIFY(builder.searchReady());
    }

    void init() { QVERIFY(openCase()); }
    // Drops the state before the next init builds another one, so two states never share the case
    // at once.
    void cleanup() { m_state.reset(); }
    void cleanupTestCase() { delete m_library; }

    // Each row pairs a typed text with the terms expected from it. Words split at spaces, hyphens
    // and most punctuation, while symbols, emoji and other scripts become terms of their own.
    void terms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::addRow("apostrophe, em dash, exclamation")
            << QStringLiteral("Can't wait\u2014see you at 5pm!")
            << QStringList{"Can't", "wait", "see", "you", "at", "5pm"};
        QTest::addRow("empty") << QString() << QStringList{};
        QTest::addRow("punctuation only") << QStringLiteral("?!… — \"'” ,.;") << QStringList{};
        // The search ignores case and diacritics, so a repeated word is one term, kept as first typed.
        QTest::addRow("repetitions once")
            << QStringLiteral("Lease lease LEASE Léase") << QStringList{"Lease"};
        QTest::addRow("hyphens separate, symbols are terms")
            << QStringLiteral("e-mail+café=naïve$5")
            << QStringList{"e", "mail", "+", "café", "=", "naïve", "$", "5"};
        QTest::addRow("combining marks stay in their word")
            << QStringLiteral("cafe\u0301 Zu\u0308rich") << QStringList{"cafe\u0301", "Zu\u0308rich"};
        QTest::addRow("other scripts and digits")
            << QStringLiteral("東京 ٣٤ Привет!") << QStringList{"東京", "٣٤", "Привет"};
        QTest::addRow("emoji are terms") << QStringLiteral("pizza🍕night") << QStringList{"pizza", "🍕", "night"};
    }

    void terms()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        // terms is static, so no open case is needed for these rows.
        QCOMPARE(AppState::terms(text), words);
    }

    // Runs a real search first so that there are hits to clear. A query of only spaces then
    // empties the results synchronously and bumps the generation. It leaves the busy flag alone:
    // no isSearchingChanged is emitted, even after pending events run.
    void emptyFilterClearsAndStartsNothing()
    {
        AppState& state = *m_state;
        state.setFilter(query(QStringLiteral("pizza")));
        state.runSearch();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
        QVERIFY(!state.searchResults().isEmpty());
        const int generation = state.searchGeneration();
        QSignalSpy searching(&state, &AppState::isSearchingChanged);
        state.setFilter(query(QStringLiteral("  ")));
        state.runSearch();
        QVERIFY(state.searchResults().isEmpty());
        QVERIFY(state.searchGeneration() > generation); // a search still running would be dropped
        QVERIFY(state.highlightTerms().isEmpty());
        // Lets any queued signal arrive so that the spy would count a late busy-flag change.
        drain();
        QCOMPARE(searching.count(), 0);
        QVERIFY(state.searchResults().isEmpty());
    }

    void clearingWhileASearchRunsDropsItsHits()
    {
        // Typing a word and deleting it at once: the hits of the word must not appear afterwards
        // under the empty field, and the busy flag must not stay on.
        AppState& state = *m_state;
        state.setFilter(query(QStringLiteral("pizza")));
        state.runSearch();
        // The search runs in the background, so the busy flag is already on when runSearch
        // returns.
        QVERIFY(state.isSearching());
        state.setFilter(query(QString()));
        state.runSearch();
        // Clearing the field turns the flag off at once rather than when the dropped search ends.
        QVERIFY(!state.isSearching());
        // Gives the dropped search time to finish; its hits must still not be published.
        drain(500);
        QVERIFY(state.searchResults().isEmpty());
        QVERIFY(!state.isSearching());
    }

    // Only the row with scope on and a conversation selected should restrict the search. The first
    // row also checks that an empty query still searches when the scope gives it chats.
    void scope_data()
    {
        QTest::addColumn<bool>("scope");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("words");
        QTest::addRow("scope on, conversation selected, no words") << true << true << "";
        QTest::addRow("scope on, conversation selected, words") << true << true << "you";
        QTest::addRow("scope on, nothing selected") << true << false << "you";
        QTest::addRow("scope off, conversation selected") << false << true << "you";
    }

    void scope()
    {
        QFETCH(bool, scope);
        QFETCH(bool, select);
        QFETCH(QString, words);
        AppState& state = *m_state;
        if (select) {
            // phoneFormattedChat is the id of a merged conversation that also holds
            // phoneDigitsChat, as the expected chat list below shows.
            state.selectConversation(m_facts.phoneFormattedChat);
            QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages(), waitMs);
        }
        state.setSearchScopeCurrent(scope);
        const MessageFilter filter = query(words);
        state.setFilter(filter);
        const int generation = state.searchGeneration();
        state.runSearch();
        // Each runSearch that starts a search raises the generation by exactly one.
        QCOMPARE(state.searchGeneration(), generation + 1);
        QVERIFY(state.isSearching());
        QCOMPARE(state.filter(), filter); // the copy is restricted, not the filter
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);

        MessageFilter expected = filter;
        // With the scope in effect, the state searches a copy limited to both chats of the
        // selected conversation. Otherwise it searches the filter unchanged.
        if (scope && select)
            expected.chatIDs = QList<std::int64_t>{m_facts.phoneFormattedChat, m_facts.phoneDigitsChat};
        QCOMPARE(state.searchResults(), directly(expected));
        QVERIFY(!state.searchResults().isEmpty());
        bool outside = false;
        for (const SearchHit& hit : state.searchResults())
            outside |= hit.chatID != m_facts.phoneFormattedChat && hit.chatID != m_facts.phoneDigitsChat;
        // The query "you" has hits outside the conversation, so hits from other chats appear
        // exactly when the search is not restricted.
        QCOMPARE(outside, !(scope && select));
    }

    // Queries are issued back to back in one turn; only the last may publish. The middle query of
    // the second row has no hits, and the third row's first query matches many messages.
    void overlappingSearches_data()
    {
        QTest::addColumn<QStringList>("queries");
        QTest::addRow("two") << QStringList{"pizza", "lease"};
        QTest::addRow("three, middle one with no hits") << QStringList{"Saturday", "zzzzzz", "chapter"};
        QTest::addRow("many words first") << QStringList{"the", "Café"};
    }

    void overlappingSearches()
    {
        QFETCH(QStringList, queries);
        AppState& state = *m_state;
        // The reference must be non-empty, or a search that published nothing would pass.
        const QList<SearchHit> last = directly(query(queries.last()));
        QVERIFY(!last.isEmpty());
        QList<QList<SearchHit>> whenDone;
        // Records the hits each time the busy flag turns off. Superseded searches must neither
        // publish nor flip the flag, so exactly one entry is expected per round.
        connect(&state, &AppState::isSearchingChanged, this, [&] {
            if (!state.isSearching())
                whenDone.append(state.searchResults());
        });
        // Three rounds repeat the race with different timing. The connection stays, so whenDone is
        // emptied at the start of each round.
        for (int round = 0; round < 3; ++round) {
            whenDone.clear();
            const int generation = state.searchGeneration();
            for (const QString& q : queries) {
                state.setFilter(query(q));
                state.runSearch();
            }
            QCOMPARE(state.searchGeneration(), generation + queries.size());
            QVERIFY(state.isSearching());
            QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
            // Lets a superseded search that finishes late deliver its result; it must not
            // overwrite the last one.
            drain();
            QCOMPARE(state.searchResults(), last);
            QCOMPARE(whenDone.size(), 1);
            QCOMPARE(whenDone.first(), last);
            // Highlight terms follow the last query issued, not an earlier one.
            QCOMPARE(state.highlightTerms(), AppState::terms(queries.last()));
        }
    }

    void failingSearchClearsHitsSilently()
    {
        AppState& state = *m_state;
        state.setFilter(query(QStringLiteral("pizza")));
        state.runSearch();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
        QVERIFY(!state.searchResults().isEmpty());
        // Deleting the index file makes the next search fail in the background.
        const QString index = state.searchIndex()->indexURL();
        const QByteArray kept = readFile(index);
        QVERIFY(QFile::remove(index));
        // Puts the index bytes back even when a check returns early, because later tests reuse the
        // index built in initTestCase.
        const auto restore = qScopeGuard([&] { writeFile(index, kept); });
        state.setFilter(query(QStringLiteral("lease")));
        state.runSearch();
        QVERIFY(state.isSearching());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
        QVERIFY(state.searchResults().isEmpty());
        // The failure leaves no hits and no error message for the user.
        QVERIFY(!state.errorMessage());
    }

    void searchBeforeTheIndexIsReady()
    {
        // The shared state is dropped first; this test works on its own library, whose index has
        // not been built yet.
        m_state.reset();
        Library library;
        library.importCase(library.writeStandardSource());
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(!state.searchReady());
        QSignalSpy searching(&state, &AppState::isSearchingChanged);
        QSignalSpy highlights(&state, &AppState::highlightTermsChanged);
        state.setFilter(query(QStringLiteral("pizza")));
        state.runSearch();
        // A search asked for before the index is ready starts nothing: the generation stays 0 and
        // neither signal is emitted.
        QCOMPARE(state.searchGeneration(), 0);
        QVERIFY(!state.isSearching());
        QCOMPARE(searching.count(), 0);
        QCOMPARE(highlights.count(), 0);
        // Once opening completes, the earlier request is not replayed, so there are still no hits.
        QVERIFY(waitOpened(state));
        QVERIFY(state.searchResults().isEmpty());

        AppState closed(library.manager()); // no case: no index
        closed.setFilter(query(QStringLiteral("pizza")));
        closed.runSearch();
        // A state with no case has no index, and runSearch likewise leaves the generation at 0.
        QCOMPARE(closed.searchGeneration(), 0);
    }

    void openHit_data()
    {
        QTest::addColumn<QString>("shown");   // conversation selected first: "merged", "group", "none"
        QTest::addColumn<QString>("hitChat"); // chat of the hit: "formatted", "digits", "group", "gone"
        QTest::addColumn<QString>("target");  // the conversation selected after
        QTest::addRow("hit in the shown conversation") << "merged"
                                                       << "formatted"
                                                       << "merged";
        QTest::addRow("hit in the shown merged conversation's second chat") << "merged"
                                                                            << "digits"
                                                                            << "merged";
        QTest::addRow("hit in another conversation") << "group"
                                                     << "formatted"
                                                     << "merged";
        QTest::addRow("hit in a merged conversation's second chat, nothing shown") << "none"
                                                                                   << "digits"
                                                                                   << "merged";
        // "gone" maps to an id that no conversation has; the selection still moves to that id.
        QTest::addRow("hit in no conversation") << "group"
                                                << "gone"
                                                << "gone";
    }

    void openHit()
    {
        QFETCH(QString, shown);
        QFETCH(QString, hitChat);
        QFETCH(QString, target);
        AppState& state = *m_state;
        // "merged" and "formatted" give the same id because the merged conversation carries
        // phoneFormattedChat's id. 9999 stands for a chat in no conversation.
        const auto idOf = [&](const QString& name) -> qint64 {
            if (name == "merged" || name == "formatted")
                return m_facts.phoneFormattedChat;
            if (name == "digits")
                return m_facts.phoneDigitsChat;
            if (name == "group")
                return m_facts.namedGroup;
            return 9999;
        };
        if (shown != "none") {
            state.selectConversation(idOf(shown));
            QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages() && !state.messages().isEmpty(), waitMs);
        }
        // The trailing question mark is dropped by terms, so the highlight becomes just Saturday.
        state.setFilter(query(QStringLiteral("Saturday?")));
        // Search mode is on so the test can check that openHit leaves it.
        state.setSearchMode(true);
        const QList<Message> before = state.messages();
        QSignalSpy reloaded(&state, &AppState::messagesChanged);

        SearchHit hit;
        hit.chatID = idOf(hitChat);
        // The hit in phoneDigitsChat uses one of that chat's messages; every other row uses
        // twoChatMessage.
        hit.id = hitChat == "digits" ? m_facts.secondsDateMessages[2] : m_facts.twoChatMessage;
        // openHit must leave search mode, highlight the filter's terms and set the scroll target
        // to the hit. It selects the conversation that holds the hit's chat, so a hit in
        // phoneDigitsChat lands on the merged conversation.
        state.openHit(hit);

        QVERIFY(!state.isSearchMode());
        QCOMPARE(state.highlightTerms(), QStringList{"Saturday"});
        QCOMPARE(state.scrollTarget(), hit.id);
        QCOMPARE(state.selectedConversationID(), idOf(target));
        const bool same = shown == target;
        // When the target is already shown, nothing reloads and the messages stay identical.
        // Otherwise they are cleared at once and loaded in the background, and the scroll target
        // survives that load.
        if (same) {
            QCOMPARE(reloaded.count(), 0);
            QCOMPARE(state.messages(), before);
            QVERIFY(!state.isLoadingMessages());
        } else {
            QVERIFY(state.messages().isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages(), waitMs);
            if (target != "gone")
                QVERIFY(!state.messages().isEmpty());
            QCOMPARE(state.scrollTarget(), hit.id);
        }
    }
};

int main(int argc, char** argv)
{
    // The zone is fixed before anything else runs, so every date in the run is read in testZone.
    setZone(testZone);
    QCoreApplication app(argc, argv);
    TestSearch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appstate_search.moc"
