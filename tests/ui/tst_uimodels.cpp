// The window's C++ layer without QML: the three list models (each under QAbstractItemModelTester)
// over an AppState opened on the UI fixture, the bridge's derived texts and date rules, and the
// updater's view model.

#include "contacts/contactgroupmodel.h"
#include "core/plurals.h"
#include "conversations/conversationlistmodel.h"
#include "messages/appledate.h"
#include "search/searchresultmodel.h"
#include "uifixture.h"

#include <QAbstractItemModelTester>
#include <QTranslator>

using namespace uitest;

namespace {

// Each row's data for `role` in column 0, as strings. An empty model gives an empty list.
QStringList column(const QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.index(row, 0).data(role).toString();
    return values;
}

// `can` is what the framework reports. `changed` keeps the view model's observer so the test can
// announce changes. `checks` counts the checks started. Every check finishes synchronously with a
// fixed result.
class FakeUpdater : public Updater
{
public:
    bool can = false;
    std::function<void(bool)> changed;
    int checks = 0;
    bool canCheckForUpdates() const override { return can; }
    void observe(std::function<void(bool)> f) override { changed = std::move(f); }
    void checkForUpdates(std::function<void(CheckResult)> done) override
    {
        ++checks;
        // The result is delivered before checkForUpdates returns.
        done({QStringLiteral("t"), QStringLiteral("m")});
    }
};

} // namespace

// One library and case are imported once for the whole class. Each test gets a fresh AppState in
// init, and it is dropped in cleanup.
class TestUiModels : public QObject
{
    Q_OBJECT

    Library* m_library = nullptr;
    UiFacts m_facts;
    std::unique_ptr<AppState> m_state;

    // Expects a conversation to exist for `chat`; the optional is dereferenced unchecked.
    QString titleOf(qint64 chat) const { return m_state->title(*m_state->conversationForChatID(chat)); }

private slots:
    void initTestCase()
    {
        // A raw pointer, freed in cleanupTestCase.
        m_library = new Library;
        m_library->importCase(writeUiSource(*m_library, QStringLiteral("source"), &m_facts));
    }

    void init()
    {
        m_state = std::make_unique<AppState>(m_library->manager());
        m_state->reopenMostRecent();
        QVERIFY(waitOpened(*m_state));
        // Search tests need the index, so each test waits until search is ready.
        QTRY_VERIFY_WITH_TIMEOUT(m_state->searchReady(), waitMs);
        // Contact names are reset, so names set by an earlier test do not carry into the next one.
        m_state->setContactNames({});
    }

    void cleanup() { m_state.reset(); }
    void cleanupTestCase() { delete m_library; }

    // ---- Counted texts: singular for exactly one, through Qt's translation with the count, so a
    // translation installed later gives its own forms.

    void countedTexts_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text");
        // Each row gives the translation key, the count and the expected text. Zero and large
        // counts take the plural form.
        QTest::addRow("none") << QByteArray("%n message(s)") << 0 << "0 messages";
        QTest::addRow("one") << QByteArray("%n message(s)") << 1 << "1 message";
        QTest::addRow("two") << QByteArray("%n message(s)") << 2 << "2 messages";
        QTest::addRow("large") << QByteArray("%n result(s)") << 123456 << "123456 results";
        QTest::addRow("mid-sentence") << QByteArray("%n message(s) selected") << 1 << "1 message selected";
        QTest::addRow("count after the word") << QByteArray("Load %n earlier message(s)") << 1
                                              << "Load 1 earlier message";
    }

    void countedTexts()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, n);
        // QTEST compares against the current row's "text" column.
        QTEST(counted(key.constData(), n), "text");
    }

    void countedTextsFollowATranslation()
    {
        // translate gives a form only for "%n message(s)" with n equal to 2. Every other case
        // returns a null string.
        struct Welsh : QTranslator
        {
            bool isEmpty() const override { return false; }
            QString translate(const char*, const char* source, const char*, int n) const override
            {
                return qstrcmp(source, "%n message(s)") == 0 ? (n == 2 ? QStringLiteral("%n neges") : QString())
                                                             : QString();
            }
        } welsh;
        counted("%n message(s)", 1); // the English forms are in place first
        QCoreApplication::installTranslator(&welsh);
        QCOMPARE(counted("%n message(s)", 2), QStringLiteral("2 neges"));
        // With n equal to 1, the translator returns nothing, and the English singular is used.
        QCOMPARE(counted("%n message(s)", 1), QStringLiteral("1 message")); // not given: English
        QCoreApplication::removeTranslator(&welsh);
        // Once the translator is removed, the English plural comes back.
        QCOMPARE(counted("%n message(s)", 2), QStringLiteral("2 messages"));
    }

    // ---- Conversation list

    void conversationFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("titles");
        // For an empty filter, the titles column is not used. The rows are compared with the
        // state's own order instead.
        QTest::addRow("empty keeps all in order") << QString() << QStringList();
        QTest::addRow("capitals match lower case") << "BOOK" << QStringList{"Book Club"};
        QTest::addRow("lower case matches capitals") << "book c" << QStringList{"Book Club"};
        // Three spellings of one number merge into one conversation titled by all of them.
        const QString alex = QStringLiteral("555.123.4567, (555) 123-4567, +15551234567");
        // A single blank matches any title containing a space. Alex's merged title and "Book Club"
        // have one; the e-mail titles do not.
        QTest::addRow("single blank") << " " << QStringList{alex, "Book Club"};
        // The chat identifier matches even though it is not part of the title.
        QTest::addRow("chat identifier") << "chat100" << QStringList{"Book Club"};
        QTest::addRow("handle digits as stored") << "555.123" << QStringList{alex};
        QTest::addRow("participant of a named group")
            << "carol@" << QStringList{"Book Club", "carol@example.com"};
        QTest::addRow("no match") << "zzz" << QStringList{};
        // A leading blank is kept, and "Book Club" does not contain " book".
        QTest::addRow("not trimmed") << " book" << QStringList{};
    }

    void conversationFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, titles);
        ConversationListModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setFilterText(filter);
        const QStringList shown = column(model, ConversationListModel::TitleRole);
        if (filter.isEmpty()) {
            QStringList all;
            for (const Conversation& c : m_state->conversations())
                all << m_state->title(c);
            QCOMPARE(shown, all);
        } else {
            // Non-empty filters are compared in sorted order, so the data rows list titles already
            // sorted.
            QStringList sorted = shown;
            sorted.sort();
            QCOMPARE(sorted, titles);
        }
    }

    void conversationFilterFindsHandleUnderContactName()
    {
        ConversationListModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_state->setContactName(QStringLiteral("Robert"),
                                ContactGroup{"bob@example.com", {"bob@example.com"}});
        // After naming, the handle still matches, and the row's title is the name.
        model.setFilterText(QStringLiteral("bob@"));
        QVERIFY(column(model, ConversationListModel::TitleRole).contains(QStringLiteral("Robert")));
        model.setFilterText(QStringLiteral("rob"));
        // "rob" now matches through the name, and only that conversation matches.
        QCOMPARE(column(model, ConversationListModel::TitleRole), QStringList{QStringLiteral("Robert")});
    }

    void conversationRowTexts()
    {
        ConversationListModel model(m_state.get());
        const auto roles = model.roleNames();
        // roleNames values are byte arrays, compared with the QML property names.
        QVERIFY(roles.values().contains("title") && roles.values().contains("countText"));
        model.setFilterText(QStringLiteral("Book Club"));
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex row = model.index(0);
        // In the fixture, the Book Club conversation has two messages.
        QCOMPARE(row.data(ConversationListModel::CountTextRole).toString(), QStringLiteral("2 messages"));
        QVERIFY(row.data(ConversationListModel::IsGroupRole).toBool());
        QVERIFY(!row.data(ConversationListModel::LastDateTextRole).toString().isEmpty());
        QCOMPARE(row.data(ConversationListModel::ConversationIdRole).toLongLong(), m_facts.bookClub);
    }

    void contactNameRetitlesRowsInPlace()
    {
        ConversationListModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Renaming must update rows with dataChanged rather than reset the model, so views keep
        // their place.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        m_state->setContactName(QStringLiteral("Carol"),
                                ContactGroup{"carol@example.com", {"carol@example.com"}});
        QCOMPARE(resets.count(), 0);
        QVERIFY(changes.count() >= 1);
        QVERIFY(column(model, ConversationListModel::TitleRole).contains(QStringLiteral("Carol")));
    }

    void selectionFollowsStateAndIsDeferred()
    {
        ConversationListModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.selectedRow(), -1);
        const int bobRow =
            column(model, ConversationListModel::TitleRole).indexOf(QStringLiteral("bob@example.com"));
        QVERIFY(bobRow >= 0);

        model.activate(bobRow);
        // Not inside the list's own update: the state changes on a later turn of the event loop.
        QCOMPARE(m_state->selectedConversationID(), std::nullopt);
        QTRY_COMPARE(m_state->selectedConversationID(), std::optional<qint64>(m_facts.bobChat));
        QCOMPARE(model.selectedRow(), bobRow);

        // Search mode hides the highlight without changing the selection.
        m_state->setSearchMode(true);
        // In search mode, the highlight shows no row, while the selection itself stays.
        QCOMPARE(model.selectedRow(), -1);
        QCOMPARE(m_state->selectedConversationID(), std::optional<qint64>(m_facts.bobChat));

        // In search mode even the selected row is a choice: it leaves search mode.
        model.activate(bobRow);
        // Leaving search mode is deferred too, so the check waits.
        QTRY_VERIFY(!m_state->isSearchMode());
        QCOMPARE(model.selectedRow(), bobRow);

        // Outside search mode the selected row calls nothing: search mode set behind the list's
        // back stays on.
        QSignalSpy selections(m_state.get(), &AppState::selectedConversationIDChanged);
        m_state->setSearchMode(true);
        m_state->setSearchMode(false);
        // Neither activating the already-selected row outside search mode nor activating an index
        // outside 0 to rowCount − 1 changes the selection. drain runs any deferred calls before
        // the count is taken.
        model.activate(bobRow);
        model.activate(-1); // "no selection" keeps the state's
        model.activate(model.rowCount());
        drain();
        QCOMPARE(selections.count(), 0);
        QCOMPARE(m_state->selectedConversationID(), std::optional<qint64>(m_facts.bobChat));

        // A filter that hides the selected conversation shows no highlight and keeps the selection.
        model.setFilterText(QStringLiteral("book"));
        // The selected conversation is filtered out, so no row is highlighted, but the state keeps
        // the selection.
        QCOMPARE(model.selectedRow(), -1);
        QCOMPARE(m_state->selectedConversationID(), std::optional<qint64>(m_facts.bobChat));
    }

    void filteringManyConversationsKeepsOrder()
    {
        QList<ConversationListModel::Searchable> texts;
        for (int i = 0; i < 5000; ++i)
            texts.append({QStringLiteral("person %1").arg(i), QStringLiteral("chat%1").arg(i), {}});
        // filtered returns indexes into `texts` for the entries that match.
        const QList<int> rows = ConversationListModel::filtered(texts, QStringLiteral("person 49"));
        // 1 + 10 + 100: "person 49" matches as a substring, but "person 149" does not, because the
        // text after "person " must begin with 49.
        QCOMPARE(rows.size(), 111); // 49, 490–499, 4900–4999
        // The matches keep their input order.
        QVERIFY(std::is_sorted(rows.begin(), rows.end()));
    }

    // ---- Contact groups

    void contactFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("canonicals");
        // Only the merged phone-number group contains those digits.
        QTest::addRow("last four digits as stored") << "4567" << QString() << QStringList{"+15551234567"};
        // Bob's handle does not contain "rob", so the match comes from the name assigned before
        // filtering.
        QTest::addRow("by assigned name only") << "rob"
                                               << "Robert" << QStringList{"bob@example.com"};
        QTest::addRow("neither handle nor name") << "zed"
                                                 << "Robert" << QStringList{};
        QTest::addRow("capitals") << "CAROL" << QString() << QStringList{"carol@example.com"};
    }

    void contactFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QString, name);
        QFETCH(QStringList, canonicals);
        ContactGroupModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A name is assigned only when the data row gives one.
        if (!name.isEmpty())
            m_state->setContactName(name, ContactGroup{"bob@example.com", {"bob@example.com"}});
        model.setFilterText(filter);
        // Canonical handles are compared in model order.
        QCOMPARE(column(model, ContactGroupModel::CanonicalRole), canonicals);
    }

    void contactRowsAndNames()
    {
        ContactGroupModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ConversationListModel conversations(m_state.get());
        const int alex =
            column(model, ContactGroupModel::CanonicalRole).indexOf(QStringLiteral("+15551234567"));
        QVERIFY(alex >= 0);
        // Three spellings of one number: one person, one handle per line, one name field.
        QCOMPARE(model.index(alex).data(ContactGroupModel::HandleCountRole).toInt(), 3);
        QCOMPARE(model.index(alex).data(ContactGroupModel::HandlesTextRole).toString().split(u'\n').size(),
                 3);

        // A pasted block of lines becomes one line; the list shows the name at once.
        model.setName(alex, QStringLiteral("Alex\nMorgan\r\nJr."));
        QCOMPARE(model.index(alex).data(ContactGroupModel::NameRole).toString(),
                 QStringLiteral("Alex Morgan Jr."));
        // The conversation model, built before the rename, already shows the new title.
        QVERIFY(column(conversations, ConversationListModel::TitleRole)
                    .contains(QStringLiteral("Alex Morgan Jr.")));
        // The name is written to the case's contacts.json.
        QVERIFY(readFile(*m_state->caseDirectory() + "/contacts.json").contains("Alex Morgan Jr."));

        // A blank name is none; out-of-range rows are ignored.
        model.setName(alex, QStringLiteral("  "));
        QCOMPARE(model.index(alex).data(ContactGroupModel::NameRole).toString(), QString());
        // Out-of-range rows are ignored without a crash; nothing is checked.
        model.setName(-1, QStringLiteral("x"));
        model.setName(model.rowCount(), QStringLiteral("x"));
    }

    // ---- Search results

    void searchHeader_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("header");
        QTest::addRow("none") << 0 << "0 results";
        QTest::addRow("one") << 1 << "1 result";
        QTest::addRow("two") << 2 << "2 results";
        QTest::addRow("499") << 499 << "499 results";
        // The "showing first 500" note appears from 500 on. At 499 it does not appear.
        QTest::addRow("500") << 500 << "500 results (showing first 500)";
    }

    void searchHeader()
    {
        QFETCH(int, count);
        QFETCH(QString, header);
        QCOMPARE(SearchResultModel::headerText(count), header);
    }

    void searchRows()
    {
        SearchResultModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        MessageFilter filter;
        filter.query = QStringLiteral("snacks");
        m_state->setFilter(filter);
        m_state->runSearch();
        // The search runs in the background, so the row count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, waitMs);
        const QModelIndex hit = model.index(0);
        QCOMPARE(hit.data(SearchResultModel::SenderRole).toString(), QStringLiteral("carol@example.com"));
        QCOMPARE(hit.data(SearchResultModel::ConversationTitleRole).toString(), QStringLiteral("Book Club"));
        const QString snippet = hit.data(SearchResultModel::SnippetRole).toString();
        // The message's own markup is text, never markup; the searched word is marked.
        QVERIFY2(snippet.contains(QStringLiteral("&lt;b&gt;")), qPrintable(snippet));
        QVERIFY2(snippet.contains(QStringLiteral("&amp;")), qPrintable(snippet));
        QVERIFY2(snippet.contains(QStringLiteral("\">snacks</b>")), qPrintable(snippet));
        QVERIFY(!hit.data(SearchResultModel::DateTextRole).toString().isEmpty());

        // A name given later shows in the row.
        m_state->setContactName(QStringLiteral("Carol"),
                                ContactGroup{"carol@example.com", {"carol@example.com"}});
        // Reading the same index again gives the name assigned afterwards.
        QCOMPARE(hit.data(SearchResultModel::SenderRole).toString(), QStringLiteral("Carol"));

        // Opening the hit selects its conversation and leaves search mode.
        m_state->setSearchMode(true);
        // Unlike activate in the conversation list, open takes effect before it returns.
        model.open(0);
        QVERIFY(!m_state->isSearchMode());
        QCOMPARE(m_state->selectedConversationID(), std::optional<qint64>(m_facts.bookClub));
        // An index with no row is ignored.
        model.open(5); // no such row
    }

    void filterOnlyHitShowsPlaceholder()
    {
        SearchResultModel model(m_state.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        MessageFilter filter;
        // No query, only a sender filter, so the hits have no highlighted text.
        filter.sender = SenderScope::me;
        m_state->setFilter(filter);
        m_state->runSearch();
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() > 0, waitMs);
        QCOMPARE(model.index(0).data(SearchResultModel::SenderRole).toString(), QStringLiteral("Me"));
        QVERIFY(model.index(0).data(SearchResultModel::SnippetIsEmptyRole).toBool());
        QCOMPARE(model.index(0).data(SearchResultModel::SnippetRole).toString(),
                 QStringLiteral("(no text — matched by filter)"));
    }

    void richTextOfRuns()
    {
        // The run between the two control characters comes out as escaped bold text, and the
        // newline becomes <br>.
        const QString html = SearchResultModel::richText(Highlight::snippet(u"a\u0002<x>\u0003\nb"));
        QVERIFY2(html.startsWith(QStringLiteral("a<b style=")), qPrintable(html));
        QVERIFY2(html.endsWith(QStringLiteral(">&lt;x&gt;</b><br>b")), qPrintable(html));
    }

    // ---- Bridge

    void activityText_data()
    {
        QTest::addColumn<bool>("importing");
        QTest::addColumn<bool>("indexing");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        // Idle gives no text, whatever the progress.
        QTest::addRow("idle") << false << false << 0.5 << QString();
        QTest::addRow("refreshing wins over indexing") << true << true << 0.5 << "Refreshing…";
        // 0.999 must read 99%, not 100%, so the percentage is truncated rather than rounded to the
        // nearest. Together with the 0.29 case, the truncation has to allow for floating-point
        // error.
        QTest::addRow("just below one") << false << true << 0.999 << "Indexing 99%";
        QTest::addRow("exactly one") << false << true << 1.0 << "Indexing 100%";
        QTest::addRow("start") << false << true << 0.0 << "Indexing 0%";
        // 0.29 × 100 is 28.999… in binary; the user must still read 29%.
        QTest::addRow("binary fraction") << false << true << 0.29 << "Indexing 29%";
        QTest::addRow("0.42") << false << true << 0.42 << "Indexing 42%";
    }

    void activityText()
    {
        QFETCH(bool, importing);
        QFETCH(bool, indexing);
        QFETCH(double, progress);
        QFETCH(QString, text);
        QCOMPARE(AppBridge::activityText(importing, indexing, progress), text);
    }

    void oneLine_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("stored");
        QTest::addRow("plain") << "Ann Lee"
                               << "Ann Lee";
        QTest::addRow("lines") << "Ann\nLee"
                               << "Ann Lee";
        // A blank line between two lines still becomes one space, not two.
        QTest::addRow("windows lines") << "Ann\r\n\r\nLee"
                                       << "Ann Lee";
        // U+2028 and U+2029 count as line breaks. The trailing one becomes a trailing space, so
        // the result is not trimmed.
        QTest::addRow("unicode separators") << QString::fromUtf16(u"Ann\u2028Lee\u2029") << "Ann Lee ";
    }

    void oneLine()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, stored);
        QCOMPARE(AppBridge::oneLine(pasted), stored);
    }

    void dates()
    {
        // The base instant is 1 March 2024 at 15:30 local time.
        const Instant now = Instant::fromDateTime(QDateTime(QDate(2024, 3, 1), QTime(15, 30), Qt::LocalTime));
        // The default start is one year earlier, at the same local time.
        const Instant yearBefore = AppBridge::defaultStart(now);
        QCOMPARE(yearBefore.toDateTime().toLocalTime(),
                 QDateTime(QDate(2023, 3, 1), QTime(15, 30), Qt::LocalTime));

        // A picked day keeps the time of day; the range ends now and starts at the database's epoch.
        const auto picked = AppBridge::onDay(now, QStringLiteral("2024-02-10"), now);
        QVERIFY(picked);
        QCOMPARE(picked->toDateTime().toLocalTime(),
                 QDateTime(QDate(2024, 2, 10), QTime(15, 30), Qt::LocalTime));
        // A day after `now` is clamped to `now`. A day before the epoch is clamped to
        // AppleDate::earliest.
        QCOMPARE(AppBridge::onDay(now, QStringLiteral("2030-01-01"), now), std::optional<Instant>(now));
        QCOMPARE(AppBridge::onDay(now, QStringLiteral("1990-01-01"), now),
                 std::optional<Instant>(AppleDate::earliest));
        // Empty text, an impossible date, an unpadded month or day, words, and trailing characters
        // all give no instant.
        for (const char* bad : {"", "2024-02-30", "2024-2-1", "yesterday", "2024-02-10x"})
            QVERIFY2(!AppBridge::onDay(now, QString::fromLatin1(bad), now), bad);
    }

    void filterFieldsAndSearchKey()
    {
        AppBridge bridge(m_state.get());
        QSignalSpy keys(&bridge, &AppBridge::searchKeyChanged);
        // The key has six fields separated by "|". The query is kept untrimmed.
        QCOMPARE(bridge.searchKey(), QStringLiteral("|all||||all"));
        bridge.setQuery(QStringLiteral(" din "));
        bridge.setSender(QStringLiteral("them"));
        bridge.setSender(QStringLiteral("nobody")); // ignored
        bridge.setAttachmentsOnly(true);
        bridge.setSearchScopeCurrent(true);
        QCOMPARE(bridge.searchKey(), QStringLiteral(" din |them|att|||cur"));
        // Four changes give four signals. The ignored sender emits nothing.
        QCOMPARE(keys.count(), 4);
        // The sender and attachments-only filters count. The query and scope do not.
        QCOMPARE(bridge.activeFilterCount(), 2);

        bridge.setHasStartDate(true);
        const QString firstStart = bridge.startDay();
        QVERIFY(bridge.setStartDay(QStringLiteral("2020-06-15")));
        QVERIFY(!bridge.setStartDay(QStringLiteral("2020-06-31")));
        QCOMPARE(bridge.startDay(), QStringLiteral("2020-06-15"));
        // Off and on again starts from the default, not from the earlier pick.
        bridge.setHasStartDate(false);
        bridge.setHasStartDate(true);
        QCOMPARE(bridge.startDay(), firstStart);
        bridge.setHasEndDate(true);
        // The start and end dates bring the count to four.
        QCOMPARE(bridge.activeFilterCount(), 4);

        // clearFilters leaves the query and the scope as they were.
        bridge.clearFilters();
        QCOMPARE(bridge.activeFilterCount(), 0);
        QCOMPARE(bridge.query(), QStringLiteral(" din "));
        QVERIFY(bridge.searchScopeCurrent());
    }

    void searchButtonToggles()
    {
        AppBridge bridge(m_state.get());
        const int generation = m_state->searchGeneration();
        bridge.toggleSearch();
        QVERIFY(m_state->isSearchMode());
        // Turning search on raises the generation by one. Turning it off leaves it unchanged.
        QCOMPARE(m_state->searchGeneration(), generation + 1);
        bridge.toggleSearch();
        QVERIFY(!m_state->isSearchMode());
        QCOMPARE(m_state->searchGeneration(), generation + 1);
    }

    void ownerNameIsOneLineAndSaved()
    {
        AppBridge bridge(m_state.get());
        // The line break becomes a space, and the owner name is saved to contacts.json.
        bridge.setOwnerName(QStringLiteral("Jordan\nSmith"));
        QCOMPARE(m_state->ownerName(), QStringLiteral("Jordan Smith"));
        QVERIFY(readFile(*m_state->caseDirectory() + "/contacts.json").contains("Jordan Smith"));
        // An empty name clears the owner name.
        bridge.setOwnerName(QString());
        QCOMPARE(m_state->ownerName(), QString());
    }

    void recordTexts()
    {
        AppBridge bridge(m_state.get());
        QVERIFY(bridge.hasCase());
        QCOMPARE(bridge.recordSha256(), m_state->record()->sha256);
        QCOMPARE(bridge.recordSource(), m_state->record()->sourcePath);
        // The size text ends in kB.
        QVERIFY(bridge.recordSize().endsWith(QStringLiteral("kB")));
        QVERIFY(!bridge.recordImported().isEmpty());
        // The settings call returns false here.
        QVERIFY(!bridge.openFullDiskAccessSettings());

        // A state that was never opened gives an empty hash and -1 for "no selection".
        AppState closed(m_library->manager());
        AppBridge none(&closed);
        QVERIFY(!none.hasCase());
        QCOMPARE(none.recordSha256(), QString());
        QCOMPARE(none.selectedConversationID(), -1);
    }

    // ---- Updater

    void updaterFollowsFramework()
    {
        auto fake = std::make_shared<FakeUpdater>();
        UpdaterViewModel model(fake);
        QVERIFY(!model.canCheckForUpdates());
        QSignalSpy finished(&model, &UpdaterViewModel::checkFinished);
        // While checks are unavailable, checkForUpdates starts nothing and emits nothing; the
        // finished count stays at zero until the real check below.
        model.checkForUpdates();
        QCOMPARE(fake->checks, 0); // disabled: no check starts

        QSignalSpy changes(&model, &UpdaterViewModel::canCheckForUpdatesChanged);
        fake->changed(true);
        // A repeated announcement of the same value emits the change signal only once.
        fake->changed(true);
        QCOMPARE(changes.count(), 1);
        model.checkForUpdates();
        QCOMPARE(fake->checks, 1);
        // The fake's synchronous result makes the view model emit checkFinished once.
        QCOMPARE(finished.count(), 1);
    }

    void packageManagerUpdaterSaysSoPlainly()
    {
        UpdaterViewModel model(std::make_shared<PackageManagerUpdater>());
        QVERIFY(model.canCheckForUpdates());
        QSignalSpy finished(&model, &UpdaterViewModel::checkFinished);
        model.checkForUpdates();
        QCOMPARE(finished.count(), 1);
        // The second argument of the signal carries the message, which mentions the package
        // manager.
        QVERIFY(finished.at(0).at(1).toString().contains(QStringLiteral("package manager")));
    }
};

QTEST_MAIN(TestUiModels)
#include "tst_uimodels.moc"
