// The application state: its defaults, its change notifications (once per real change, on the main
// thread), opening cases at launch with their contact names, and the import, refresh and index build
// that replace or complete the open case.

#include "corefixture.h"

#include "cases/caselibrary.h"
#include "core/platformtexts.h"
#include "platform/files.h"
#include "platform/sqlite.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

using namespace coretest;

namespace {

// Records every notification of a state: which, on which thread, and whether the property's value
// differed from the one it had at the previous notification.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // One notification as the recorder saw it; the session test requires every one to have come on
    // the main thread with a changed value.
    struct Emission
    {
        // Name of the property whose notify signal fired, looked up by the signal's index; it is
        // what names() returns and what the failure messages print.
        QString property;
        // Thread the slot ran on. The connection is direct, so this is the thread that emitted the
        // signal, not the recorder's own thread.
        QThread* thread = nullptr;
        // False when the property read after the signal equals the value kept from the previous
        // notification (or from construction), that is, a notification without a change.
        bool changed = true;
    };

    // Connects each signal that AppState's own class declares to notified(), then snapshots each
    // of its properties. The snapshot is keyed by the property's notify signal index, so the first
    // notification already has a value to compare against. The state must outlive the recorder,
    // which holds only a reference to it.
    explicit Recorder(AppState& state) : m_state(state)
    {
        const QMetaObject* meta = state.metaObject();
        // notified() is found by its signature through moc, which is why it is declared under
        // public slots.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("notified()"));
        // Starting at methodOffset skips the methods inherited from QObject, such as destroyed()
        // and objectNameChanged(), so only the state's own signals are connected and counted.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() != QMetaMethod::Signal)
                continue;
            // A direct connection runs the slot in the emitting thread, which makes the thread
            // recorded in each Emission meaningful. A queued connection would always deliver on
            // the main thread and hide a signal sent from a worker.
            QObject::connect(&state, meta->method(i), this, slot, Qt::DirectConnection);
            // Compared with a fixed total in the session test, so adding or removing a signal on
            // AppState changes that expectation.
            ++signalCount;
        }
        // propertyOffset likewise limits the loop to the state's own properties; QObject's
        // objectName is left out.
        for (int p = meta->propertyOffset(); p < meta->propertyCount(); ++p) {
            const QMetaProperty property = meta->property(p);
            // Keyed by notify signal index because senderSignalIndex() in the slot returns an
            // index from the same method table.
            m_properties.insert(property.notifySignalIndex(), property);
            // The starting value, so a signal emitted at the first real change counts as changed
            // only if the value differs from what the state held when the recorder was made.
            m_last.insert(property.notifySignalIndex(), property.read(&state));
        }
    }

    // Kept in arrival order, one entry per signal received, duplicates included.
    QList<Emission> emissions;
    int signalCount = 0;

    // The property names of all emissions in order, repeats kept; the session test only checks
    // that the expected names are present.
    QStringList names() const
    {
        QStringList out;
        for (const Emission& e : emissions)
            out.append(e.property);
        return out;
    }

public slots:
    // Reads the sender's property at the moment of the signal, compares it with the last value
    // seen for that signal using QVariant equality, stores the new value and appends the emission.
    void notified()
    {
        // Valid here because the slot is invoked directly by a signal; called any other way it
        // would not identify a sender.
        const int index = senderSignalIndex();
        const QMetaProperty property = m_properties.value(index);
        const QVariant now = property.read(&m_state);
        // For example, a second notification of isSearching with the value still false gives
        // changed = false, which the session test reports as "notified without a change".
        const bool changed = !(now == m_last.value(index));
        m_last.insert(index, now);
        emissions.append(Emission{QString::fromLatin1(property.name()), QThread::currentThread(), changed});
    }

private:
    // Held by reference: the recorder reads properties from this state on every notification and
    // must not outlive it.
    AppState& m_state;
    QHash<int, QMetaProperty> m_properties;
    QHash<int, QVariant> m_last;
};

// A file chooser that answers what it is told and remembers what it was asked.
class FakeChooser : public FileChooser
{
public:
    // Returned as is on each call. An empty optional plays a cancelled dialog; an empty string
    // plays a dialog confirmed without a file.
    std::optional<QString> answer;
    // Each settings object the state passed in, in call order, so a test can check the title,
    // message, initial folder and selection flags of the one request.
    QList<FileChooserSettings> asked;
    // Records the request before answering, so the settings are kept even when the answer is a
    // cancel.
    std::optional<QString> chooseFile(const FileChooserSettings& settings) override
    {
        asked.append(settings);
        return answer;
    }
};

// Runs raw SQL against an existing database in read-write mode. The tests use it to change a
// source or a case copy behind the state's back, for example by dropping a table or deleting a
// chat.
void execute(const QString& db, const QString& sqlText)
{
    // A connection of its own that lives only for this call, separate from any store the state has
    // open on the same file.
    sql::Connection connection(db, sql::OpenOptions{sql::Access::ReadWrite});
    connection.execute(sqlText.toStdString());
}

} // namespace

// Each private slot is one QtTest case; a slot with the _data suffix supplies the rows its
// namesake runs once each. Every case builds its own Library, so no two cases share files on disk.
class TestAppState : public QObject
{
    Q_OBJECT

private slots:
    // Constructing the state must only set defaults: no background task, no file written, no case
    // opened, even when the library already holds a case.
    void constructionOnlySetsDefaults()
    {
        Library library;
        const CaseLocation opened = library.importCase(library.writeStandardSource());
        // The files in the case folder before the state exists; comparing afterwards proves that
        // construction wrote no index.db there.
        const QStringList before = QDir(QFileInfo(opened.dbURL).absolutePath()).entryList(QDir::Files);
        // The pool is static and shared with earlier cases, so it is emptied first; the zero
        // active-thread count that follows then reflects only the construction.
        AppState::workPool().waitForDone();

        AppState state(library.manager());
        QCOMPARE(AppState::workPool().activeThreadCount(), 0);
        // Gives any queued work a chance to run and write before the folder listing is compared.
        drain();
        QCOMPARE(QDir(QFileInfo(opened.dbURL).absolutePath()).entryList(QDir::Files), before); // no index.db

        QVERIFY(!state.record());
        QVERIFY(state.conversations().isEmpty());
        QVERIFY(!state.selectedConversationID());
        QVERIFY(state.messages().isEmpty());
        QVERIFY(state.messageDays().isEmpty());
        QVERIFY(!state.isImporting());
        QVERIFY(!state.isLoadingMessages());
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.isIndexing());
        QCOMPARE(state.indexProgress(), 0.0);
        QVERIFY(!state.searchReady());
        QVERIFY(!state.isSearchMode());
        // The filter equals a default MessageFilter; the following lines spell out what that
        // default is: empty query, no start or end date, sender scope all, not attachments-only
        // and no chat ids.
        QCOMPARE(state.filter(), MessageFilter());
        QVERIFY(state.filter().query.isEmpty() && !state.filter().startDate && !state.filter().endDate);
        QCOMPARE(state.filter().sender, SenderScope::all);
        QVERIFY(!state.filter().attachmentsOnly && !state.filter().chatIDs);
        QVERIFY(!state.searchScopeCurrent());
        QVERIFY(state.searchResults().isEmpty());
        QVERIFY(!state.isSearching());
        QVERIFY(!state.scrollTarget());
        QVERIFY(state.highlightTerms().isEmpty());
        QVERIFY(state.contactNames().isEmpty());
        QVERIFY(state.ownerName().isEmpty());
        QVERIFY(!state.isExporting());
        QVERIFY(!state.lastExportURL());
        QVERIFY(!state.showExport());
        QVERIFY(state.selectedMessageIDs().isEmpty());
        QVERIFY(state.canonicalNames().isEmpty());
        QVERIFY(!state.store());
        QVERIFY(!state.searchIndex());
        QVERIFY(!state.caseDirectory());
        QVERIFY(!state.attachmentsRoot());
        // Starts at zero; failedIndexBuild uses this counter to tell whether runSearch started a
        // search.
        QCOMPARE(state.searchGeneration(), 0);
        QVERIFY(!state.pendingRestoreChatID());
        QVERIFY(!state.selectionAnchor());
        QVERIFY(!state.selectedConversation());
        QVERIFY(state.contactGroups().isEmpty());
    }

    // One row per writable property, each with a value that differs from that property's default,
    // so the first write is a real change.
    void writableNotifiesOncePerChange_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        MessageFilter filter;
        filter.query = QStringLiteral("lease");
        // The optional is wrapped in QVariant as is, so the write goes through the property's own
        // optional type.
        QTest::addRow("errorMessage") << QByteArray("errorMessage")
                                      << QVariant::fromValue(std::optional<QString>(QStringLiteral("Oops")));
        QTest::addRow("isSearchMode") << QByteArray("isSearchMode") << QVariant(true);
        QTest::addRow("filter") << QByteArray("filter") << QVariant::fromValue(filter);
        QTest::addRow("searchScopeCurrent") << QByteArray("searchScopeCurrent") << QVariant(true);
        QTest::addRow("scrollTarget")
            << QByteArray("scrollTarget") << QVariant::fromValue(std::optional<qint64>(42));
        // Keyed by handle, in the same shape setContactNames takes elsewhere in this file.
        QTest::addRow("contactNames")
            << QByteArray("contactNames")
            << QVariant::fromValue(QMap<QString, QString>{{"+15551234567", "Alex"}});
        QTest::addRow("ownerName") << QByteArray("ownerName") << QVariant(QStringLiteral("Dana"));
        QTest::addRow("showExport") << QByteArray("showExport") << QVariant(true);
    }

    // Writes a value twice and expects exactly one notification, then writes the initial value
    // back twice and expects exactly one more: equal writes stay silent in both directions.
    // Example: isSearchMode false→true, true again, false, false gives a spy count of 1 and then
    // 2.
    void writableNotifiesOncePerChange()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        Library library;
        AppState state(library.manager());
        const QMetaProperty meta =
            state.metaObject()->property(state.metaObject()->indexOfProperty(property));
        QVERIFY(meta.isWritable());
        QSignalSpy spy(&state, meta.notifySignal());
        const QVariant initial = meta.read(&state);
        // QMetaProperty::write returns false when the QVariant cannot be converted to the
        // property's type, so a wrong row type fails here rather than at the count.
        QVERIFY(meta.write(&state, value));
        QVERIFY(meta.write(&state, value));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(meta.read(&state), value);
        // Writing back the value read before the first write proves that a return to the default
        // is notified as a change too.
        QVERIFY(meta.write(&state, initial));
        QVERIFY(meta.write(&state, initial));
        QCOMPARE(spy.count(), 2);
    }

    // A whole session: launch, index build, selection, search, opening a hit, refresh.
    void notificationsComeOnTheMainThreadOnlyOnChange()
    {
        // Drives a whole session through the recorder and then requires that every notification
        // came on the main thread and carried a changed value.
        Library library;
        FixtureFacts facts;
        library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        AppState state(library.manager());
        Recorder recorder(state);
        // The recorder was made after construction and before reopening, so everything from the
        // launch onward is recorded.
        QCOMPARE(recorder.signalCount, 30); // every signal of the state, exportFinished, searchNoticeChanged and isLoadingConversations included

        // Opens the newest case in the library; the list loads and the index builds in the
        // background, so waitOpened waits for both.
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        QVERIFY(state.searchReady());
        // The phone-formatted chat is the id of the merged conversation, as
        // refreshRestoresTheSelection checks.
        state.userSelectedConversation(facts.phoneFormattedChat);
        QTRY_VERIFY_WITH_TIMEOUT(!state.messages().isEmpty() && !state.isLoadingMessages(), waitMs);
        // Two selection calls, the second with true, so that selectedMessageIDs changes and is
        // notified during the session.
        state.selectMessage(state.messages().first().id, false);
        state.selectMessage(state.messages().last().id, true);
        state.setSearchMode(true);
        MessageFilter filter;
        filter.query = QStringLiteral("pizza");
        state.setFilter(filter);
        // Runs in the background; isSearching stays true until the results are in.
        state.runSearch();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
        QVERIFY(!state.searchResults().isEmpty());
        state.openHit(state.searchResults().first());
        // persistContacts writes contacts.json into the case folder (refreshReplacesTheCase reads
        // it back), so the refresh that follows has names to carry over.
        state.setContactNames({{QStringLiteral("+1 (555) 123-4567"), QStringLiteral("Sam")}});
        state.persistContacts();
        // Each import gets a fresh record id, so a different id is how the wait below recognises
        // that the refreshed case is open.
        const QUuid old = state.record()->id;
        state.refresh();
        // Waits for the full aftermath of the refresh: new record, nothing running, the new index
        // ready and the restored selection's messages loaded.
        QTRY_VERIFY_WITH_TIMEOUT(state.record()->id != old && idle(state) && state.searchReady() &&
                                     !state.messages().isEmpty(),
                                 waitMs);
        // Lets any notification still queued arrive before the list of emissions is inspected.
        drain();

        const QStringList names = recorder.names();
        // The names that must appear at least once. The list is a minimum: other properties may
        // notify too, but every emission, listed or not, goes through both checks below.
        for (const char* expected : {"record", "conversations", "messages", "messageDays", "isIndexing",
                                     "indexProgress", "searchReady", "searchResults", "isSearching",
                                     "scrollTarget", "highlightTerms", "selectedMessageIDs", "isImporting"})
            QVERIFY2(names.contains(QLatin1StringView(expected)), expected);
        // Checked for each emission, not only the expected ones: any signal sent from a worker
        // thread or sent without a change fails the case and names the property.
        for (const Recorder::Emission& e : recorder.emissions) {
            // Because the recorder's connections are direct, a signal emitted from the work pool
            // would be recorded with a pool thread here.
            QVERIFY2(e.thread == QCoreApplication::instance()->thread(), qPrintable(e.property));
            QVERIFY2(e.changed, qPrintable(e.property + QStringLiteral(" notified without a change")));
        }
    }

    // ---- Launch and case opening

    void launchWithoutACase_data()
    {
        // How the library is prepared before launch: no folder at all, an empty cases folder, or
        // one case-shaped folder without its import.json.
        QTest::addColumn<QString>("library");
        QTest::addRow("no application data folder") << "missing";
        QTest::addRow("empty cases folder") << "empty";
        QTest::addRow("only a folder without import.json") << "broken";
    }

    void launchWithoutACase()
    {
        QFETCH(QString, library);
        Library lib;
        // For "missing" nothing is created, so the application data folder does not exist at all.
        if (library != "missing")
            QDir().mkpath(lib.manager().casesRoot());
        // An uppercase UUID without braces, shaped like a case folder name but holding no
        // import.json.
        if (library == "broken")
            QDir().mkpath(lib.manager().casesRoot() + "/" +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        AppState state(lib.manager());
        Recorder recorder(state);
        // With nothing to open, reopenMostRecent must leave the state untouched: no store, no
        // error message and not a single notification.
        state.reopenMostRecent();
        drain();
        QVERIFY(!state.store());
        QVERIFY(!state.errorMessage());
        QVERIFY(recorder.emissions.isEmpty());
    }

    // The newest case's record exists but its database copy has been deleted; opening must fail
    // with a message and leave nothing half open.
    void newestCaseWithoutItsDatabase()
    {
        Library library;
        const CaseLocation opened = library.importCase(library.writeStandardSource());
        QVERIFY(QFile::remove(opened.dbURL));
        AppState state(library.manager());
        state.reopenMostRecent();
        drain();
        // The expected text is the prefix followed by the exception text the reader gives for the
        // same path, obtained by openFailure.
        QCOMPARE(state.errorMessage(), "Couldn't open the database: " + openFailure(opened.dbURL));
        // Makes sure the reader's own text is part of the message, so the comparison above checks
        // more than the prefix.
        QVERIFY(!openFailure(opened.dbURL).isEmpty());
        QVERIFY(!state.store());
        QVERIFY(!state.record());
        QVERIFY(!state.searchIndex());
        QVERIFY(!state.caseDirectory());
    }

    // A failed open must leave the case that was already open exactly as it was: same store,
    // index, record, folder, readiness and conversation list.
    void failedOpenKeepsTheOpenCase()
    {
        Library library;
        const CaseLocation first = library.importCase(library.writeStandardSource());
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        const auto store = state.store();
        const auto index = state.searchIndex();
        const QList<Conversation> conversations = state.conversations();
        // A copy of the open record with a new id, so it differs from the record the state holds.
        ImportRecord other = first.record;
        other.id = QUuid::createUuid();
        const QString missing = library.path(QStringLiteral("nowhere/chat.db"));
        // The error is checked right after this call without waiting, so the failure to open is
        // reported synchronously.
        state.open(other, missing);
        QCOMPARE(state.errorMessage(), "Couldn't open the database: " + openFailure(missing));
        // The state still holds the same store object as before the failed open.
        QCOMPARE(state.store(), store);
        QCOMPARE(state.searchIndex(), index);
        QCOMPARE(state.record(), first.record);
        QCOMPARE(state.caseDirectory(), QFileInfo(first.dbURL).absolutePath());
        QVERIFY(state.searchReady());
        // Any list load started later would show up after this drain; the list must still equal
        // the one taken before the failed open.
        drain();
        QCOMPARE(state.conversations(), conversations);
    }

    // Once a case is open, reopenMostRecent does nothing, even when a newer case has been imported
    // since.
    void reopeningTwiceChangesNothing()
    {
        Library library;
        const CaseLocation first = library.importCase(library.writeStandardSource());
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        drain(); // the index's background check and the list it may reload
        // The index's background check may reload the list; waiting for idle keeps that activity
        // out of the recorder made below.
        QVERIFY(QTest::qWaitFor([&] { return idle(state); }, waitMs));
        const auto store = state.store();
        // Import times compare at whole seconds (refreshKeepsTheOldCase notes that two imports may
        // fall in one second), so sleeping just over a second makes the second case strictly
        // newer.
        QTest::qSleep(1100); // a newer import time
        library.importCase(library.writeStandardSource(QStringLiteral("newer")));
        // Made after the first open has settled, so only the second reopenMostRecent can produce
        // emissions.
        Recorder recorder(state);
        state.reopenMostRecent();
        drain();
        QVERIFY(recorder.emissions.isEmpty());
        QCOMPARE(state.store(), store);
        QCOMPARE(state.record(), first.record);
    }

    // Each row gives the bytes of contacts.json, the owner name expected from it and the expected
    // handle–name pairs. The "$owner" key is the owner, never a contact. Any malformed file (not
    // JSON, an array, a non-string value) yields no names and no owner; a single numeric name
    // rejects the whole file, including its valid entries.
    void contactsFileAtOpening_data()
    {
        QTest::addColumn<QByteArray>("file"); // "-": no file
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QStringList>("names"); // handle, name, handle, name…
        QTest::addRow("owner and one handle")
            << QByteArray(R"({"$owner": "Dana", "+1 (555) 123-4567": "Alex"})") << "Dana"
            << QStringList{"+1 (555) 123-4567", "Alex"};
        QTest::addRow("names without owner")
            << QByteArray(R"({"5551234567": "Sam", "dave@example.org": "Dave"})") << ""
            << QStringList{"5551234567", "Sam", "dave@example.org", "Dave"};
        QTest::addRow("no file") << QByteArray("-") << "" << QStringList{};
        QTest::addRow("not JSON") << QByteArray("{\"$owner\": \"Dana\",") << "" << QStringList{};
        QTest::addRow("an array") << QByteArray(R"(["Dana", "Alex"])") << "" << QStringList{};
        QTest::addRow("names are numbers")
            << QByteArray(R"({"+15551234567": 1, "$owner": 2})") << "" << QStringList{};
        QTest::addRow("one name is a number")
            << QByteArray(R"({"$owner": "Dana", "+15551234567": "Alex", "+15550001111": 7})") << ""
            << QStringList{};
        QTest::addRow("empty file") << QByteArray("") << "" << QStringList{};
    }

    // The names are checked right after reopenMostRecent without waiting, so they are read as part
    // of opening, before the list load and index build finish.
    void contactsFileAtOpening()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, owner);
        QFETCH(QStringList, names);
        Library library;
        const CaseLocation opened = library.importCase(library.writeStandardSource());
        // "-" stands for no file; any other value, the empty one included, is written as the
        // file's bytes.
        if (file != "-")
            writeFile(QFileInfo(opened.dbURL).absolutePath() + "/contacts.json", file);
        AppState state(library.manager());
        state.reopenMostRecent();
        // The store exists as soon as reopenMostRecent returns: opening itself is synchronous.
        QVERIFY(state.store());
        QMap<QString, QString> expected;
        QHash<QString, QString> canonical;
        // The flat list is read as pairs; an odd last element would be ignored by the bound i + 1
        // < size.
        for (qsizetype i = 0; i + 1 < names.size(); i += 2) {
            expected.insert(names[i], names[i + 1]);
            // canonicalNames holds the same names keyed by PhoneNumber::canonical of each handle,
            // so differently formatted forms of one number find the same name.
            canonical.insert(PhoneNumber::canonical(names[i]), names[i + 1]);
        }
        QCOMPARE(state.ownerName(), owner);
        QCOMPARE(state.contactNames(), expected);
        QCOMPARE(state.canonicalNames(), canonical);
        // Even when the owner key is present, it never leaks into the contact map.
        QVERIFY(!state.contactNames().contains(QStringLiteral("$owner")));
        // Waits until the case is fully open to show that an unusable contacts file is never
        // reported through errorMessage.
        QVERIFY(waitOpened(state));
        QVERIFY(!state.errorMessage());
    }

    // Either a folder path, which need not exist, or no attachments folder at all.
    void openingSetsTheCaseMembers_data()
    {
        QTest::addColumn<std::optional<QString>>("attachmentsRoot");
        QTest::addRow("with attachments folder")
            << std::optional<QString>(QStringLiteral("/Volumes/Evidence/Attachments"));
        QTest::addRow("without attachments folder") << std::optional<QString>();
    }

    // open takes the record as given: its attachments root, its folder, the store on the given
    // database and an index at <case folder>/index.db built from that database.
    void openingSetsTheCaseMembers()
    {
        QFETCH(std::optional<QString>, attachmentsRoot);
        Library library;
        CaseLocation opened = library.importCase(library.writeStandardSource());
        // Overridden before opening, so the state's attachmentsRoot must come from the record
        // passed to open, not from what the import found.
        opened.record.attachmentsRoot = attachmentsRoot;
        AppState state(library.manager());
        state.open(opened.record, opened.dbURL);
        const QString folder = QFileInfo(opened.dbURL).absolutePath();
        QCOMPARE(state.record(), opened.record);
        QCOMPARE(state.attachmentsRoot(), attachmentsRoot);
        QCOMPARE(state.caseDirectory(), folder);
        QVERIFY(state.store());
        QCOMPARE(state.store()->databaseURL(), opened.dbURL);
        QVERIFY(state.searchIndex());
        QCOMPARE(state.searchIndex()->indexURL(), folder + "/index.db");
        QCOMPARE(state.searchIndex()->sourceURL(), opened.dbURL);
        QVERIFY(waitOpened(state));
        // The list the state shows equals a direct fetch from a separate store on the same file.
        QCOMPARE(state.conversations(), MessageStore(opened.dbURL).fetchConversations());
    }

    // The second case's database is damaged so that fetching its conversations throws; the state
    // must report the reader's text with its prefix and keep the list it already showed.
    void conversationListFailure()
    {
        Library library;
        const CaseLocation good = library.importCase(library.writeStandardSource());
        const CaseLocation bad = library.importCase(library.writeStandardSource(QStringLiteral("bad")));
        // The conversation fetch needs this table, so dropping it makes the fetch throw while the
        // database still opens.
        execute(bad.dbURL, "DROP TABLE chat_handle_join;");
        writeFile(QFileInfo(bad.dbURL).absolutePath() + "/index.db", "not empty"); // no build to fail
        QString expected;
        // The expected message is produced by the same failing call the state makes, so it is
        // compared word for word rather than guessed.
        try {
            MessageStore(bad.dbURL).fetchConversations();
        } catch (const std::exception& e) {
            expected = QString::fromUtf8(e.what());
        }
        QVERIFY(!expected.isEmpty());

        AppState state(library.manager());
        state.open(good.record, good.dbURL);
        QVERIFY(waitOpened(state));
        const QList<Conversation> before = state.conversations();
        // Opening itself succeeds; only the list load, which runs in the background, fails, so the
        // error is awaited.
        state.open(bad.record, bad.dbURL);
        QTRY_COMPARE_WITH_TIMEOUT(state.errorMessage(), "Couldn't load conversations: " + expected, waitMs);
        drain();
        QCOMPARE(state.conversations(), before);
        // The record does switch to the failing case even though the list kept on screen is the
        // old one.
        QCOMPARE(state.record(), bad.record);
    }

    // ---- Import

    void importOpensTheCaseAndBuildsItsIndex()
    {
        // A source large enough that the index build reports at least three progress values, all
        // of them checked below.
        Library library;
        const QString source = library.path(QStringLiteral("big/chat.db"));
        QDir().mkpath(library.path(QStringLiteral("big")));
        writeScaleFixture(source, 12000, 7);
        AppState state(library.manager());
        // An error left from before; starting an import clears it at once.
        state.setErrorMessage(QStringLiteral("an old problem"));
        QList<double> progress;
        QList<bool> indexingWhenProgress;
        // Records each progress value with the isIndexing flag at that moment.
        connect(&state, &AppState::indexProgressChanged, this, [&] {
            progress.append(state.indexProgress());
            indexingWhenProgress.append(state.isIndexing());
        });
        QSignalSpy ready(&state, &AppState::searchReadyChanged);
        const ImportManager* manager = &library.manager();
        // runImport takes the work to run as a callable; the manager pointer and the source path
        // are captured by value because the call happens later on a worker.
        state.runImport([manager, source] { return manager->importDatabase(source); });
        // Importing is set synchronously, while the store appears only when the background import
        // ends.
        QVERIFY(state.isImporting());
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.store());
        QTRY_VERIFY_WITH_TIMEOUT(state.store(), waitMs);
        QVERIFY(!state.isImporting());
        QCOMPARE(state.record()->sourcePath, source);
        QCOMPARE(state.store()->databaseURL(),
                 library.manager().caseFolder(*state.record()) + "/" + state.record()->storedFilename);
        // At the moment the store appears the build has already started and search is not ready:
        // the new case has no index yet.
        QVERIFY(state.isIndexing());
        QVERIFY(!state.searchReady());
        QTRY_VERIFY_WITH_TIMEOUT(state.searchReady(), waitMs);
        QVERIFY(!state.isIndexing());
        drain();
        // searchReady changes exactly once, from false to true when the build ends.
        QCOMPARE(ready.count(), 1);
        QVERIFY2(progress.size() >= 3, qPrintable(QString::number(progress.size())));
        // Each reported value is strictly larger than the one before, and the last is exactly 1.0.
        for (qsizetype i = 1; i < progress.size(); ++i)
            QVERIFY(progress[i] > progress[i - 1]);
        QCOMPARE(progress.last(), 1.0);
        QCOMPARE(state.indexProgress(), 1.0);
        QVERIFY(!state.isIndexing());
        QVERIFY(state.searchReady());
        QVERIFY(!state.errorMessage());
        QVERIFY(state.searchIndex()->isBuilt());
    }

    // A "says" value starting with "=" must match the whole error message without the "="; any
    // other value only has to start it. The local row's text depends on the library's home folder,
    // so it is filled in by the test itself.
    void importFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("says"); // "=" prefix: exact text
        // "file is not a database" is the text SQLite gives when a file lacks its header.
        QTest::addRow("a file that is not a database") << "junk"
                                                       << "file is not a database";
        QTest::addRow("no local database") << "local"
                                           << "=";
    }

    void importFailures()
    {
        QFETCH(QString, how);
        QFETCH(QString, says);
        Library library;
        AppState state(library.manager());
        if (how == "junk") {
            const QString junk = library.path(QStringLiteral("junk.db"));
            // 12000 bytes of repeated text, large enough to be read as a database file but without
            // a SQLite header.
            writeFile(junk, QByteArray("hello\n").repeated(2000));
            // The state asks the chooser for a path, so the junk file reaches the import through
            // the file dialog path.
            auto chooser = std::make_shared<FakeChooser>();
            chooser->answer = junk;
            state.setFileChooser(chooser);
            state.importFromFile();
        } else {
            // importLocalDatabase looks for <home>/Library/Messages/chat.db, and the temporary
            // home has none.
            says = "=No Messages database found at " + library.home() + "/Library/Messages/chat.db.";
            state.importLocalDatabase();
        }
        // Both entry points set importing before returning, although the failure arrives later.
        QVERIFY(state.isImporting());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isImporting(), waitMs);
        QVERIFY(state.errorMessage());
        // Strips the "=" marker before the exact comparison; otherwise only the prefix is
        // required.
        if (says.startsWith(u'='))
            QCOMPARE(*state.errorMessage(), says.mid(1));
        else
            QVERIFY2(state.errorMessage()->startsWith(says), qPrintable(*state.errorMessage()));
        drain();
        QVERIFY(!state.store());
        QVERIFY(!state.record());
        // A failed import leaves no record in the library for a later launch to open.
        QVERIFY(!library.manager().loadMostRecentRecord());
    }

    // A refused read is explained in the words of the computer it happens on: macOS names its Full
    // Disk Access setting, Linux (where only the file's owner and mode can refuse) names none of
    // macOS's services. Other failures read the same everywhere.
    void importFailureSpeaksOfThisComputer_data()
    {
        // Whether the state writes as on macOS, and whether the read is refused or the copy fails.
        QTest::addColumn<bool>("mac");
        QTest::addColumn<bool>("refused"); // the read is refused; else the copy fails
        QTest::addRow("refused on Linux") << false << true;
        QTest::addRow("refused on macOS") << true << true;
        QTest::addRow("failed copy on Linux") << false << false;
        QTest::addRow("failed copy on macOS") << true << false;
    }

    void importFailureSpeaksOfThisComputer()
    {
        QFETCH(bool, mac);
        QFETCH(bool, refused);
        // Forces the platform wording for this case. The scope guard resets it on every exit,
        // including an early return from a failed QVERIFY, so later cases use the real platform
        // again.
        PlatformTexts::setPlatformForTesting(mac);
        const auto restore = qScopeGuard([] { PlatformTexts::setPlatformForTesting(std::nullopt); });
        // Root reads everything: the refusal comes from a file system that says so.
        struct Refusing : FileSystem
        {
            QString unreadable;
            // Refuses only the one path set in unreadable and defers to the real file system for
            // everything else.
            bool isReadable(const QString& path) const override
            {
                return path != unreadable && FileSystem::isReadable(path);
            }
            // Any copy of a .db file throws an I/O error, so the rows whose read is not refused
            // fail at the copy.
            void copyFile(const QString& from, const QString& to, CopyObserver* observer) const override
            {
                if (from.endsWith(QLatin1StringView(".db")))
                    throw FileError(EIO, QStringLiteral("copy"), from);
                FileSystem::copyFile(from, to, observer);
            }
        } files;
        Library library;
        // Written under the temporary home so importLocalDatabase finds it at
        // <home>/Library/Messages/chat.db.
        const QString source = library.writeStandardSource(QStringLiteral("home/Library/Messages"));
        if (refused)
            files.unreadable = source;
        // A manager of its own is needed to pass the refusing file system; it uses the same
        // support and home folders as the library's. Its lambdas capture the library by reference,
        // which is declared first and therefore outlives it.
        const ImportManager manager(
            ImportManager::Folders{[&] { return library.path(QStringLiteral("support")); }, [&] { return library.home(); }},
            files);
        AppState state(manager);
        state.importLocalDatabase();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isImporting(), waitMs);
        QVERIFY(state.errorMessage());
        const QString said = *state.errorMessage();
        // A failed copy reads the same on both platforms: the generic import prefix and no mention
        // of the macOS setting.
        if (!refused) {
            QVERIFY2(said.startsWith(QStringLiteral("Failed to import the database: ")), qPrintable(said));
            QVERIFY(!said.contains(QStringLiteral("Full Disk Access")));
            return;
        }
        // A refused read names the file and then explains, after a blank line, how to grant
        // access.
        QVERIFY2(said.startsWith("Couldn't read " + source + ".\n\n"), qPrintable(said));
        // Each of these macOS-only phrases must appear exactly when the macOS wording is forced.
        for (const QString& macOnly : {QStringLiteral("Full Disk Access"), QStringLiteral("macOS"),
                                       QStringLiteral("System Settings"), QStringLiteral("\u2318")})
            QCOMPARE(said.contains(macOnly), mac);
        // The Linux wording points at the folder's permissions instead.
        if (!mac)
            QVERIFY2(said.contains(QStringLiteral("permission to read the folder")), qPrintable(said));
    }

    void importFromFileAsksTheChooser_data()
    {
        // Maps onto the chooser's answer: nothing, an empty string, or the path of the written
        // fixture.
        QTest::addColumn<QString>("answer"); // "-": cancelled; "source": the fixture
        QTest::addRow("cancelled") << "-";
        QTest::addRow("confirmed without a file") << "";
        QTest::addRow("a database") << "source";
    }

    void importFromFileAsksTheChooser()
    {
        QFETCH(QString, answer);
        Library library;
        const QString source = library.writeStandardSource();
        AppState state(library.manager());
        auto chooser = std::make_shared<FakeChooser>();
        // Only the "source" row yields a real file; the empty row is passed on as an empty path.
        if (answer == "source")
            chooser->answer = source;
        else if (answer != "-")
            chooser->answer = answer;
        state.setFileChooser(chooser);
        // Set beforehand so the rows that import nothing can show the message is left alone.
        state.setErrorMessage(QStringLiteral("kept"));
        // Made after the setup, so only what importFromFile does is recorded.
        Recorder recorder(state);
        state.importFromFile();

        // The chooser is asked exactly once, with these texts and a single-file, files-only
        // selection starting in <home>/Library/Messages.
        QCOMPARE(chooser->asked.size(), 1);
        const FileChooserSettings& asked = chooser->asked.first();
        QCOMPARE(asked.title, "Choose a Messages database");
        QCOMPARE(asked.message, "Select a chat.db file to import (it will be copied, not modified).");
        QCOMPARE(asked.initialFolder, library.home() + "/Library/Messages");
        QVERIFY(!asked.multipleSelection);
        QVERIFY(!asked.foldersSelectable);
        QVERIFY(asked.filesSelectable);
        // Cancelled and empty answers both do nothing: no notification, the earlier message kept,
        // and no case folder made.
        if (answer != "source") {
            drain();
            QVERIFY(recorder.emissions.isEmpty());
            QCOMPARE(state.errorMessage(), "kept");
            QVERIFY(library.caseFolders().isEmpty());
            return;
        }
        // A chosen file starts the import at once and clears the earlier message.
        QVERIFY(state.isImporting());
        QVERIFY(!state.errorMessage());
        QVERIFY(waitOpened(state));
        QCOMPARE(state.record()->sourcePath, source);
        QCOMPARE(state.attachmentsRoot(),
                 QFileInfo(source).absolutePath() + "/Attachments"); // found beside it
    }

    // ---- Refresh

    void refreshReplacesTheCase_data()
    {
        // Whether a conversation is selected when the refresh starts.
        QTest::addColumn<bool>("withSelection");
        QTest::addRow("a conversation selected") << true;
        QTest::addRow("nothing selected") << false;
    }

    // A refresh imports the source again as a new case and opens it in place of the old one,
    // keeping the selection, names, owner and filter while discarding search results and search
    // mode.
    void refreshReplacesTheCase()
    {
        QFETCH(bool, withSelection);
        Library library;
        FixtureFacts facts;
        const CaseLocation old =
            library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        if (withSelection) {
            // Selection loads messages in the background, so their arrival is awaited before they
            // are captured.
            state.selectConversation(facts.namedGroup);
            QTRY_VERIFY_WITH_TIMEOUT(!state.messages().isEmpty(), waitMs);
        }
        state.setContactNames({{QStringLiteral("+15557654321"), QStringLiteral("Bob")}});
        state.setOwnerName(QStringLiteral("Dana"));
        // Writes contacts.json in the old case folder; its bytes are compared with both folders
        // after the refresh.
        state.persistContacts();
        const QString oldFolder = QFileInfo(old.dbURL).absolutePath();
        const QByteArray contacts = readFile(oldFolder + "/contacts.json");
        const QList<Message> messages = state.messages();
        MessageFilter filter;
        filter.query = QStringLiteral("pizza");
        state.setFilter(filter);
        state.runSearch();
        // Results must exist first, so their clearing at the moment the new record is announced
        // means something.
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching() && !state.searchResults().isEmpty(), waitMs);
        state.setSearchMode(true);
        state.setErrorMessage(QStringLiteral("an old problem"));
        bool resultsClearedAtOpen = false, readyClearedAtOpen = false;
        // Runs when the new record is announced: by then results must already be empty and search
        // not ready, so no view sees the old case's results with the new record.
        connect(&state, &AppState::recordChanged, this, [&] {
            resultsClearedAtOpen = state.searchResults().isEmpty();
            readyClearedAtOpen = !state.searchReady();
        });

        // Counts on and off of the build; exactly two shows the new case had no index and built
        // one.
        QSignalSpy indexing(&state, &AppState::isIndexingChanged);
        state.refresh();
        // At the start of a refresh, importing is set and search mode and the error are cleared,
        // all before the call returns.
        QVERIFY(state.isImporting());
        QVERIFY(!state.isSearchMode());
        QVERIFY(!state.errorMessage());
        QTRY_VERIFY_WITH_TIMEOUT(state.record()->id != old.record.id, waitMs);
        QVERIFY(!state.isImporting());
        QTRY_VERIFY_WITH_TIMEOUT(idle(state) && state.searchReady(), waitMs);
        QCOMPARE(indexing.count(), 2); // the new case had no index: built anew
        QVERIFY(resultsClearedAtOpen);
        QVERIFY(readyClearedAtOpen);
        // The filter itself survives the refresh; only its results are dropped.
        QCOMPARE(state.filter(), filter);
        QVERIFY(QFileInfo(*state.caseDirectory() + "/index.db").size() > 0);
        // The old case stays in the library beside the new one, with its own names.
        QStringList both{old.record.idText(), state.record()->idText()};
        both.sort();
        QCOMPARE(library.caseFolders(), both);
        // The old folder's contacts.json is untouched and the new folder receives identical bytes.
        QCOMPARE(readFile(oldFolder + "/contacts.json"), contacts);
        QCOMPARE(state.caseDirectory(), library.manager().caseFolder(*state.record()));
        QCOMPARE(readFile(*state.caseDirectory() + "/contacts.json"), contacts);
        QCOMPARE(state.contactNames(), (QMap<QString, QString>{{"+15557654321", "Bob"}}));
        QCOMPARE(state.ownerName(), "Dana");
        // The chat id kept for the restore has been used up once the new list is in.
        QVERIFY(!state.pendingRestoreChatID());
        // With a selection, the same conversation is selected again and its messages are the same;
        // without one, nothing is selected.
        if (withSelection) {
            QCOMPARE(state.selectedConversationID(), facts.namedGroup);
            QCOMPARE(state.messages(), messages);
        } else {
            QVERIFY(!state.selectedConversationID());
            QVERIFY(state.messages().isEmpty());
        }
        QVERIFY(!state.errorMessage());
    }

    // A refresh deletes nothing: the old case keeps its copy (still matching its fingerprint), its
    // record and its history, is listed beside the new one, and opens again as it was.
    void refreshKeepsTheOldCase()
    {
        // After the refresh the old case must still verify against its fingerprint, keep its
        // import.json and list and open again as before.
        Library library;
        const QString source = library.writeStandardSource();
        const CaseLocation old = library.importCase(source);
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        const QString oldFolder = QFileInfo(old.dbURL).absolutePath();
        const QByteArray oldRecord = readFile(oldFolder + "/import.json");
        {
            // Adds one message to the source after the first import; the scope closes the writer
            // before the refresh copies the file, so the new copy has exactly one more message and
            // a different digest.
            sql::Connection writer(source, sql::OpenOptions{sql::Access::ReadWrite});
            writer.execute("INSERT INTO message (ROWID, guid, text) VALUES (9001, 'after', 'written after the import')");
        }
        state.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(state.record()->id != old.record.id && idle(state), waitMs);
        // Waits for every background task of the shared pool, so nothing writes into either case
        // folder while it is inspected.
        AppState::workPool().waitForDone();
        drain();

        // The old record's file is byte-for-byte what it was before the refresh.
        QCOMPARE(readFile(oldFolder + "/import.json"), oldRecord);
        // The old copy still matches the digest taken at its import.
        QVERIFY(library.manager().verify(old).matches());
        const QList<CaseEntry> listed = CaseLibrary(library.manager()).list();
        QCOMPARE(listed.size(), 2);
        // Both imports may fall in one second: which one is listed first is not asked here.
        const bool newFirst = listed[0].record == *state.record();
        const CaseEntry& fresh = listed[newFirst ? 0 : 1];
        const CaseEntry& kept = listed[newFirst ? 1 : 0];
        QCOMPARE(fresh.record, *state.record());
        QCOMPARE(kept.record, old.record);
        QVERIFY(fresh.damage.isEmpty() && kept.damage.isEmpty());
        // The refreshed copy includes the added row, so its digest differs and it counts one
        // message more.
        QVERIFY(fresh.record->sha256 != kept.record->sha256);
        QCOMPARE(*fresh.messageCount, *kept.messageCount + 1);

        // Opening the kept case afterwards succeeds and loads its list without an error.
        state.open(old.record, old.dbURL);
        QCOMPARE(state.record(), old.record);
        QVERIFY(waitOpened(state));
        QVERIFY(!state.errorMessage());
    }

    // Destroying the state stops nothing: work already started runs to its end.
    void destroyingTheStateStopsNothing()
    {
        Library library;
        const CaseLocation opened = library.importCase(library.writeStandardSource());
        {
            AppState state(library.manager());
            state.reopenMostRecent();
            // True right after reopening: the case has no index yet, so the build starts as part
            // of opening.
            QVERIFY(state.isIndexing());
            // Adds a message load to the work in flight when the state goes out of scope.
            state.selectConversation(1);
        }
        // The pool is static, not owned by the state, so waiting on it here covers the work of the
        // destroyed state.
        AppState::workPool().waitForDone();
        drain();
        QVERIFY(QFileInfo(QFileInfo(opened.dbURL).absolutePath() + "/index.db").size() > 0);
    }

    void refreshIgnored_data()
    {
        // When the ignored refresh is asked for: with no case open, during an index build, or
        // during another refresh.
        QTest::addColumn<QString>("when");
        QTest::addRow("no case open") << "none";
        QTest::addRow("while the index builds") << "indexing";
        QTest::addRow("while a refresh runs") << "importing";
    }

    void refreshIgnored()
    {
        QFETCH(QString, when);
        Library library;
        library.importCase(library.writeStandardSource());
        AppState state(library.manager());
        // Reopening a case without an index puts the state in its indexing phase.
        if (when == "indexing") {
            state.reopenMostRecent();
            QVERIFY(state.isIndexing());
        } else if (when == "importing") {
            state.reopenMostRecent();
            QVERIFY(waitOpened(state));
            state.refresh();
            QVERIFY(state.isImporting());
        }
        // A null id when no case is open, so the comparison works for every row.
        const QUuid before = state.record() ? state.record()->id : QUuid();
        // A real refresh turns search mode off, so finding it still on shows this refresh was
        // ignored.
        state.setSearchMode(true);
        // Made after the setup: the ignored refresh must produce no notification at all.
        Recorder recorder(state);
        state.refresh();
        QVERIFY(recorder.emissions.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(idle(state), waitMs);
        drain();
        // Only the refresh already running made a case (the old one stays beside it).
        QCOMPARE(library.caseFolders().size(), when == "importing" ? 2 : 1);
        QVERIFY(!state.errorMessage());
        // The refresh already running replaces the record in the "importing" row, so only the
        // other rows must keep theirs.
        if (when != "importing") {
            QCOMPARE(state.record() ? state.record()->id : QUuid(), before);
            QVERIFY(state.isSearchMode());
        }
    }

    // The source has been moved away; the refresh must fail with the not-found message while the
    // open case, its store and its copy stay, and no new case folder is made.
    void refreshOfAMovedSource()
    {
        Library library;
        const QString source = library.writeStandardSource();
        const CaseLocation old = library.importCase(source);
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        const auto store = state.store();
        QVERIFY(QFile::rename(source, source + ".moved"));
        state.refresh();
        QVERIFY(state.isImporting());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isImporting(), waitMs);
        QCOMPARE(state.errorMessage(), "No Messages database found at " + source + ".");
        drain();
        QCOMPARE(state.record(), old.record);
        QCOMPARE(state.store(), store);
        QVERIFY(QFileInfo::exists(old.dbURL));
        QCOMPARE(library.caseFolders().size(), 1);
    }

    // The refresh remembers a chat id; the new list selects the conversation that holds it.
    void refreshRestoresTheSelection_data()
    {
        // A chat merged into another conversation, or a chat deleted from the source before the
        // refresh.
        QTest::addColumn<QString>("selected");
        QTest::addRow("second chat of a merged conversation") << "digits";
        QTest::addRow("a chat that is gone") << "gone";
    }

    void refreshRestoresTheSelection()
    {
        QFETCH(QString, selected);
        Library library;
        FixtureFacts facts;
        const QString source = library.writeStandardSource(QStringLiteral("source"), &facts);
        library.importCase(source);
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        // Requires the digits chat to have the larger id; the merged conversation then takes the
        // formatted chat's id and lists both chats in ascending order.
        QVERIFY(facts.phoneDigitsChat > facts.phoneFormattedChat);
        const Conversation merged = *state.conversationForChatID(facts.phoneDigitsChat);
        QCOMPARE(merged.id, facts.phoneFormattedChat);
        QCOMPARE(merged.chatIDs, (QList<std::int64_t>{facts.phoneFormattedChat, facts.phoneDigitsChat}));

        // The "gone" row selects the chat with a zero date, which is then removed from the source.
        const qint64 chosen = selected == "digits" ? facts.phoneDigitsChat : facts.zeroDateChat;
        state.selectConversation(chosen);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages(), waitMs);
        const QList<Message> before = state.messages();
        // Removes the chat and its join rows from the source, not from the case copy, so only the
        // refreshed case lacks it.
        if (selected == "gone")
            execute(source, QStringLiteral("DELETE FROM chat_message_join WHERE chat_id = %1; "
                                           "DELETE FROM chat_handle_join WHERE chat_id = %1; "
                                           "DELETE FROM chat WHERE ROWID = %1;")
                                .arg(chosen));
        const QUuid old = state.record()->id;
        std::optional<qint64> pendingAtOpen;
        // Records the pending chat id at the moment the new record is announced.
        connect(&state, &AppState::recordChanged, this,
                [&] { pendingAtOpen = state.pendingRestoreChatID(); });
        state.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(state.record()->id != old, waitMs);
        // The raw chat id chosen is what is kept, not the id of the conversation holding it.
        QCOMPARE(pendingAtOpen, chosen);
        QTRY_VERIFY_WITH_TIMEOUT(!state.pendingRestoreChatID() && idle(state), waitMs);
        drain();
        if (selected == "digits") {
            // The digits chat resolves to the merged conversation, whose id is the formatted
            // chat's, and the messages are those of both chats.
            QCOMPARE(state.selectedConversationID(), facts.phoneFormattedChat);
            QCOMPARE(state.messages(), state.store()->fetchMessages(merged.chatIDs));
        } else {
            // When no conversation holds the chat, the selection id and the messages shown before
            // the refresh are both left in place.
            QVERIFY(!state.conversationForChatID(chosen));
            QCOMPARE(state.selectedConversationID(), chosen);
            QCOMPARE(state.messages(), before);
        }
    }

    // ---- Index

    void builtIndexIsReadyAtOnce()
    {
        // A first state builds the index and is destroyed; a second state opening the same case
        // must find it ready immediately and not touch indexing or progress.
        Library library;
        library.importCase(library.writeStandardSource());
        {
            AppState first(library.manager());
            first.reopenMostRecent();
            QVERIFY(waitOpened(first));
            QVERIFY(first.searchReady());
        }
        AppState state(library.manager());
        QSignalSpy indexing(&state, &AppState::isIndexingChanged);
        QSignalSpy progress(&state, &AppState::indexProgressChanged);
        state.reopenMostRecent();
        // Ready as soon as reopenMostRecent returns, before any background work could have run.
        QVERIFY(state.searchReady());
        QVERIFY(waitOpened(state));
        drain();
        QCOMPARE(indexing.count(), 0);
        QCOMPARE(progress.count(), 0);
        QVERIFY(!state.errorMessage());
    }

    void caseFolderDisappearsWhileOpen()
    {
        // Someone deletes the case folder under the running program: what is open keeps working
        // from the files already open, what needs the folder fails quietly, nothing crashes.
        Library library;
        FixtureFacts facts;
        const CaseLocation opened =
            library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        QVERIFY(state.searchReady());
        // Removes the case's database copy, index and contacts file while the state has them open.
        QVERIFY(QDir(QFileInfo(opened.dbURL).absolutePath()).removeRecursively());

        state.selectConversation(facts.namedGroup);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMessages(), waitMs);
        // Messages still load from the database the store already has open.
        QVERIFY(!state.messages().isEmpty());

        MessageFilter filter;
        filter.query = QStringLiteral("pizza");
        state.setFilter(filter);
        state.runSearch();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
        // The search gives no results and sets no error.
        QVERIFY(state.searchResults().isEmpty());

        // Naming a contact still works in memory even though its contacts file can no longer be
        // written, and sets no error.
        state.setContactName(QStringLiteral("Ann"), state.contactGroups().first());
        QCOMPARE(state.name(state.contactGroups().first()), QStringLiteral("Ann"));
        QVERIFY(!state.errorMessage());

        // A refresh makes a new case from the source, which is still there.
        state.refresh();
        // The refresh rereads the untouched source, so a new case is made and opened.
        QTRY_VERIFY_WITH_TIMEOUT(state.record() && state.record()->id != opened.record.id, waitMs);
        QVERIFY(waitOpened(state));
        QVERIFY(!state.errorMessage());
    }

    void failedIndexBuild()
    {
        Library library;
        FixtureFacts facts;
        const CaseLocation opened =
            library.importCase(library.writeStandardSource(QStringLiteral("source"), &facts));
        // A directory with contents at the build's working path, so the index build cannot use it.
        const QString building = QFileInfo(opened.dbURL).absolutePath() + "/index.db.building";
        QVERIFY(QDir().mkpath(building + "/inside"));
        writeFile(building + "/inside/file", "x");
        AppState state(library.manager());
        state.reopenMostRecent();
        // The case has no index, so opening starts a build, which then fails.
        QVERIFY(state.isIndexing());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isIndexing(), waitMs);
        QVERIFY(state.errorMessage());
        QVERIFY2(state.errorMessage()->startsWith("Couldn't build the search index: "),
                 qPrintable(*state.errorMessage()));
        // The message goes beyond its prefix, so the cause is part of what is shown.
        QVERIFY(state.errorMessage()->size() > QStringLiteral("Couldn't build the search index: ").size());
        QVERIFY(!state.searchReady());
        drain();
        QVERIFY(!state.searchReady());
        MessageFilter filter;
        filter.query = QStringLiteral("pizza");
        state.setFilter(filter);
        // With no ready index, runSearch starts nothing and the generation counter stays where it
        // was.
        const int generation = state.searchGeneration();
        state.runSearch();
        QCOMPARE(state.searchGeneration(), generation);
        // The case stays usable.
        QTRY_VERIFY_WITH_TIMEOUT(!state.conversations().isEmpty(), waitMs);
        // Cleared so an error from the selection would be visible.
        state.setErrorMessage(std::nullopt);
        state.selectConversation(facts.namedGroup);
        QTRY_VERIFY_WITH_TIMEOUT(!state.messages().isEmpty(), waitMs);
        QVERIFY(!state.errorMessage());
    }

    // An index that is not sound when the case opens is built again, with progress, and searches
    // run once it is: never against a damaged, foreign or older file.
    void unsoundIndexIsRebuiltAtOpen_data()
    {
        // Four ways the index at open time may be unusable; each must be rebuilt and searched
        // afterwards.
        QTest::addColumn<QString>("kind");
        QTest::addRow("not a database") << "garbage";
        QTest::addRow("an older format") << "older";
        QTest::addRow("another program's database") << "foreign";
        QTest::addRow("damaged pages") << "damaged";
    }

    void unsoundIndexIsRebuiltAtOpen()
    {
        QFETCH(QString, kind);
        Library library;
        const CaseLocation opened = library.importCase(library.writeStandardSource());
        const QString indexPath = QFileInfo(opened.dbURL).absolutePath() + "/index.db";
        {
            AppState first(library.manager());
            first.reopenMostRecent();
            QTRY_VERIFY_WITH_TIMEOUT(first.searchReady() && !first.isIndexing(), waitMs);
        }
        // A file of 8192 'x' bytes, with no SQLite header.
        if (kind == u"garbage") {
            writeFile(indexPath, QByteArray(8192, 'x'));
        } else if (kind == u"older" || kind == u"foreign") {
            QFile::remove(indexPath);
            sql::Connection db(indexPath, sql::OpenOptions{sql::Access::Create});
            db.execute(kind == u"older"
                           ? "CREATE VIRTUAL TABLE messages_fts USING fts5(body, tokenize = 'unicode61 "
                             "remove_diacritics 2'); CREATE TABLE msg_meta(message_rowid INTEGER PRIMARY KEY, "
                             "chat_id INTEGER, date INTEGER, is_from_me INTEGER, sender TEXT, has_attachments "
                             "INTEGER); INSERT INTO messages_fts(rowid, body) VALUES (1, 'pizza');"
                           : "CREATE TABLE notes(x); PRAGMA user_version = 2;");
        } else {
            // Keeps the first 4096 bytes intact so the file still opens, then overwrites 64 bytes
            // near the start of every later 4096-byte block, corrupting pages the state must
            // detect.
            QFile file(indexPath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 pages = file.size() / 4096;
            // At least three more pages exist, so several pages are damaged.
            QVERIFY(pages > 3);
            for (qint64 page = 1; page < pages; ++page) {
                file.seek(page * 4096 + 8);
                file.write(QByteArray(64, '\x55'));
            }
        }

        AppState state(library.manager());
        QSignalSpy progress(&state, &AppState::indexProgressChanged);
        state.reopenMostRecent();
        // The rebuild may begin after the state has looked at the file, so its start is awaited
        // rather than checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(state.isIndexing(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(state.searchReady() && !state.isIndexing(), waitMs);
        QVERIFY(progress.count() > 0);
        QVERIFY(!state.errorMessage());
        // The rebuilt index reports no problem in the check the argument selects.
        QCOMPARE(state.searchIndex()->problem(true), std::nullopt);
        MessageFilter filter;
        filter.query = QStringLiteral("pizza");
        state.setFilter(filter);
        state.runSearch();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
        // The search after the rebuild finds the query and carries no notice.
        QVERIFY(!state.searchResults().isEmpty());
        QCOMPARE(state.searchNotice(), QString());
    }

    // A search that fails says so, instead of passing for "No matches"; a query of too many words
    // says which were left out.
    void searchNotices()
    {
        // Checks the notice text for a query truncated to 64 words, for a search that fails
        // because the index file is gone, and for a query with no words.
        Library library;
        library.importCase(library.writeStandardSource());
        AppState state(library.manager());
        state.reopenMostRecent();
        QTRY_VERIFY_WITH_TIMEOUT(state.searchReady() && !state.isIndexing(), waitMs);
        const auto search = [&](const QString& query) {
            MessageFilter filter;
            filter.query = query;
            state.setFilter(filter);
            state.runSearch();
            QTRY_VERIFY_WITH_TIMEOUT(!state.isSearching(), waitMs);
        };
        QString many;
        // Seventy different words pizza0 to pizza69: 64 are searched, 70 − 64 = 6 are left out,
        // and the highlight terms hold only the searched words.
        for (int i = 0; i < 70; ++i)
            many += QStringLiteral("pizza%1 ").arg(i);
        search(many);
        QCOMPARE(state.searchNotice(),
                 QStringLiteral("Only the first 64 different words were searched; 6 more were left out."));
        QCOMPARE(state.highlightTerms().size(), 64);
        search(QStringLiteral("pizza"));
        QCOMPARE(state.searchNotice(), QString());
        QVERIFY(!state.searchResults().isEmpty());

        // With the index file removed, the next search fails, and says so instead of showing an
        // empty result.
        QVERIFY(QFile::remove(state.searchIndex()->indexURL()));
        search(QStringLiteral("pizza pie"));
        QVERIFY(state.searchResults().isEmpty());
        QVERIFY2(state.searchNotice().startsWith(QStringLiteral("The search failed: ")), qPrintable(state.searchNotice()));
        // Nothing typed: nothing searched, nothing to say.
        search(QStringLiteral(" ?! "));
        QCOMPARE(state.searchNotice(), QString());
        QVERIFY(state.searchResults().isEmpty());
    }

    // Qt's painting fills large areas on Qt's global thread pool and waits for it there: the
    // state's work runs elsewhere, or a long task (the fingerprint check of a large case) holds
    // every frame of the window, its busy indicator included, until it ends.
    void paintingIsNotHeldByTheStatesWork()
    {
        // Starts at zero permits, so each task below blocks until released or until its 10-second
        // timeout.
        QSemaphore release;
        // Occupies every thread of the state's pool with a task that waits on the semaphore.
        const int threads = AppState::workPool().maxThreadCount();
        for (int i = 0; i < threads; ++i)
            AppState::workPool().start([&release] { release.tryAcquire(1, 10'000); });
        QElapsedTimer timer;
        timer.start();
        // A large, semi-transparent, antialiased fill and a thick arc; if painting needed a thread
        // of the state's pool, it would wait up to the tasks' timeout, well past the 5000 ms
        // bound.
        QImage frame(2000, 2000, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillRect(frame.rect(), QColor(20, 40, 60, 128));
            painter.setPen(QPen(Qt::blue, 40));
            painter.drawArc(QRectF(50, 50, 1900, 1900), 0, 300 * 16);
        }
        const qint64 painted = timer.elapsed();
        // Releases one permit per blocked task so they all return.
        release.release(threads);
        // The tasks use a local semaphore by reference, so they must end before the check below,
        // which returns from the case on failure.
        AppState::workPool().waitForDone();
        QVERIFY2(painted < 5000, qPrintable(QStringLiteral("painting took %1 ms").arg(painted)));
    }
};

// A main of its own so the time zone is set before QCoreApplication and before anything reads
// ICU's default zone.
int main(int argc, char** argv)
{
    setZone(testZone);
    // Provides the event loop that qWait and the queued work need and the main thread the session
    // test compares with.
    QCoreApplication app(argc, argv);
    TestAppState test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appstate.moc"
