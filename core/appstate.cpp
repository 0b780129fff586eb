#include "appstate.h"

#include "caseexport.h"
#include "platformtexts.h"

#include "cases/isojson.h"
#include "messages/format.h"
#include "export/exportwriter.h"
#include "messages/phonenumber.h"
#include "messages/unicodetext.h"
#include "platform/handover.h"
#include "search/searchtext.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QTimeZone>

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace trovane {

namespace {
// The two directions work takes between the main thread and the pool, for ThreadSanitizer.
char toPool, toMainThread;
} // namespace

// Carries results from the thread pool to the main thread. Tasks hold it by shared pointer, so it
// outlives every task that may still post; it forgets the state when the state is destroyed, and
// posted work then does nothing.
class MainThreadQueue : public QObject
{
public:
    explicit MainThreadQueue(AppState* state) : m_state(state) {}
    QPointer<AppState> m_state; // read and cleared on the main thread only

    // One piece of work posted to the main thread. It is a whole event, made before it is handed
    // over, so nothing of ours is written after the hand-over is marked.
    struct Work : QEvent
    {
        Work(std::shared_ptr<MainThreadQueue> queue, std::function<void(AppState&)> fn)
            : QEvent(type())
            , queue(std::move(queue))
            , fn(std::move(fn))
        {
        }
        static QEvent::Type type()
        {
            static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
            return registered;
        }
        std::shared_ptr<MainThreadQueue> queue; // keeps the receiver alive until the work has run
        std::function<void(AppState&)> fn;
    };

    bool event(QEvent* event) override
    {
        handOverReceived(toMainThread);
        if (event->type() != Work::type())
            return QObject::event(event);
        if (m_state)
            static_cast<Work*>(event)->fn(*m_state);
        return true;
    }
};

namespace {

// deleteLater may be called from any thread; the queue is deleted on the main thread. While the
// application is being torn down, Qt deletes the events still queued with its event list locked;
// a Work holding the last reference would then post the deletion and wait on that same lock for
// ever. The process is ending: the queue is left to it.
std::shared_ptr<MainThreadQueue> makeQueue(AppState* state)
{
    return std::shared_ptr<MainThreadQueue>(new MainThreadQueue(state), [](MainThreadQueue* q) {
        if (!QCoreApplication::closingDown())
            q->deleteLater();
    });
}

// Runs `fn` on the main thread, unless the state is gone by then. Any thread may call.
void post(const std::shared_ptr<MainThreadQueue>& queue, std::function<void(AppState&)> fn)
{
    auto* work = new MainThreadQueue::Work(queue, std::move(fn));
    handOverSent(toMainThread);
    QCoreApplication::postEvent(queue.get(), work);
}

// Runs `fn` on the state's own thread pool.
template <class Fn> void inPool(Fn fn)
{
    // Made before the hand-over is marked; the pool then moves it inside Qt.
    std::function<void()> task = [fn = std::move(fn)]() mutable {
        handOverReceived(toPool);
        fn();
    };
    handOverSent(toPool);
    AppState::workPool().start(std::move(task));
}

template <class T> bool assign(T& member, const T& value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

// What the user reads about a failure: its description, in the words of this platform.
QString describe(const std::exception& error)
{
    return PlatformTexts::importFailure(error);
}

} // namespace

AppState::AppState(const ImportManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(std::make_shared<const ImportManager>(manager))
    , m_mainQueue(makeQueue(this))
{
}

QThreadPool& AppState::workPool()
{
    static QThreadPool pool;
    return pool;
}

AppState::~AppState()
{
    m_mainQueue->m_state.clear();
}

template <class Work, class Apply> void AppState::inBackground(Work work, Apply apply)
{
    auto queue = m_mainQueue;
    inPool([queue, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = work();
        post(queue, [apply = std::move(apply), result = std::move(result)](AppState& state) mutable {
            apply(state, std::move(result));
        });
    });
}

// A background result: a value, or the description of what failed.
template <class T> struct Outcome
{
    std::optional<T> value;
    QString error;
};

template <class T, class Fn> Outcome<T> attempt(Fn&& fn)
{
    try {
        return Outcome<T>{fn(), {}};
    } catch (const std::exception& e) {
        return Outcome<T>{std::nullopt, describe(e)};
    }
}

// ---- Setters: each emits only on a real change ------------------------------------------------

#define TROVANE_SETTER(Name, member, Type, signal)                                                           \
    void AppState::Name(Type value)                                                                          \
    {                                                                                                        \
        if (assign(member, value))                                                                           \
            emit signal();                                                                                   \
    }

TROVANE_SETTER(setRecord, m_record, const std::optional<ImportRecord>&, recordChanged)
TROVANE_SETTER(setConversations, m_conversations, const QList<Conversation>&, conversationsChanged)
TROVANE_SETTER(setSelectedConversationID,
               m_selectedConversationID,
               std::optional<qint64>,
               selectedConversationIDChanged)
TROVANE_SETTER(setMessages, m_messages, const QList<Message>&, messagesChanged)
TROVANE_SETTER(setMessageDays, m_messageDays, const QList<DayGroup>&, messageDaysChanged)
TROVANE_SETTER(setImporting, m_isImporting, bool, isImportingChanged)
TROVANE_SETTER(setLoadingMessages, m_isLoadingMessages, bool, isLoadingMessagesChanged)
TROVANE_SETTER(setLoadingConversations, m_isLoadingConversations, bool, isLoadingConversationsChanged)
TROVANE_SETTER(setErrorMessage, m_errorMessage, const std::optional<QString>&, errorMessageChanged)
TROVANE_SETTER(setIndexing, m_isIndexing, bool, isIndexingChanged)
TROVANE_SETTER(setIndexProgress, m_indexProgress, double, indexProgressChanged)
TROVANE_SETTER(setSearchReady, m_searchReady, bool, searchReadyChanged)
TROVANE_SETTER(setSearchMode, m_isSearchMode, bool, isSearchModeChanged)
TROVANE_SETTER(setFilter, m_filter, const MessageFilter&, filterChanged)
TROVANE_SETTER(setSearchScopeCurrent, m_searchScopeCurrent, bool, searchScopeCurrentChanged)
TROVANE_SETTER(setSearchResults, m_searchResults, const QList<SearchHit>&, searchResultsChanged)
TROVANE_SETTER(setSearching, m_isSearching, bool, isSearchingChanged)
TROVANE_SETTER(setSearchNotice, m_searchNotice, const QString&, searchNoticeChanged)
TROVANE_SETTER(setScrollTarget, m_scrollTarget, std::optional<qint64>, scrollTargetChanged)
TROVANE_SETTER(setHighlightTerms, m_highlightTerms, const QStringList&, highlightTermsChanged)
TROVANE_SETTER(setOwnerName, m_ownerName, const QString&, ownerNameChanged)
TROVANE_SETTER(setExporting, m_isExporting, bool, isExportingChanged)
TROVANE_SETTER(setLastExportURL, m_lastExportURL, const std::optional<QString>&, lastExportURLChanged)
TROVANE_SETTER(setShowExport, m_showExport, bool, showExportChanged)
TROVANE_SETTER(setSelectedMessageIDs, m_selectedMessageIDs, const QSet<qint64>&, selectedMessageIDsChanged)
TROVANE_SETTER(setVerification, m_verification, const std::optional<Verification>&, verificationChanged)
TROVANE_SETTER(setVerifying, m_isVerifying, bool, isVerifyingChanged)
TROVANE_SETTER(setAuditEntries, m_auditEntries, const QList<AuditEntry>&, auditEntriesChanged)

#undef TROVANE_SETTER

void AppState::setContactNames(const QMap<QString, QString>& names)
{
    if (!assign(m_contactNames, names))
        return;
    rebuildCanonicalNames();
    emit contactNamesChanged();
}

// ---- Derived ----------------------------------------------------------------------------------

std::optional<Conversation> AppState::selectedConversation() const
{
    if (!m_selectedConversationID)
        return std::nullopt;
    return conversationForID(*m_selectedConversationID);
}

std::optional<Conversation> AppState::conversationForID(qint64 id) const
{
    for (const Conversation& c : m_conversations) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

std::optional<Conversation> AppState::conversationForChatID(qint64 chatID) const
{
    for (const Conversation& c : m_conversations) {
        if (c.chatIDs.contains(chatID))
            return c;
    }
    return std::nullopt;
}

// ---- Case opening -----------------------------------------------------------------------------

void AppState::reopenMostRecent()
{
    if (m_store)
        return;
    if (const auto found = m_manager->loadMostRecentRecord())
        open(found->record, found->dbURL);
}

void AppState::open(const ImportRecord& record, const QString& dbURL)
{
    std::shared_ptr<MessageStore> store;
    try {
        store = std::make_shared<MessageStore>(dbURL);
    } catch (const std::exception& e) {
        setErrorMessage(QStringLiteral("Couldn't open the database: ") + describe(e));
        return;
    }
    const QString caseFolder = QFileInfo(dbURL).absolutePath();
    // Whichever way it is opened, a case made before cases were private becomes private now.
    m_manager->secureCaseFolder(caseFolder);

    setSearchReady(false);
    setSearchResults({});
    m_store = std::move(store);
    setRecord(record);
    m_caseDirectory = caseFolder;
    m_attachmentsRoot = record.attachmentsRoot;

    QMap<QString, QString> names;
    QFile file(caseFolder + QStringLiteral("/contacts.json"));
    if (file.open(QIODevice::ReadOnly)) {
        // Only an object whose every member is a string counts as names; anything else is none.
        if (const auto object = iso::decodeObject(file.readAll())) {
            for (auto it = object->begin(); it != object->end(); ++it) {
                if (!it.value().isString()) {
                    names.clear();
                    break;
                }
                names.insert(it.key(), it.value().toString());
            }
        }
    }
    setOwnerName(names.take(QStringLiteral("$owner")));
    setContactNames(names);

    m_searchIndex = std::make_shared<const SearchIndex>(caseFolder + QStringLiteral("/index.db"), dbURL);
    loadConversations();
    buildIndexIfNeeded();

    // A case is checked each time it is opened: its copy must still be what was imported.
    setVerification(std::nullopt);
    setAuditEntries(AuditLog(caseFolder).entries());
    m_isVerifying = false; // a check of the previous case may still run; its result is dropped
    verifyCase();
}

std::optional<CaseLocation> AppState::caseLocation() const
{
    if (!m_record || !m_caseDirectory)
        return std::nullopt;
    return CaseLocation{*m_record, *m_caseDirectory + u'/' + m_record->storedFilename};
}

void AppState::verifyCase()
{
    const auto location = caseLocation();
    if (!location || m_isVerifying)
        return;
    setVerifying(true);
    const std::shared_ptr<const ImportManager> manager = m_manager;
    inBackground(
        [manager, location = *location] {
            const Verification result = manager->verify(location);
            return std::pair(result, AuditLog(QFileInfo(location.dbURL).absolutePath()).entries());
        },
        [id = location->record.id](AppState& state, std::pair<Verification, QList<AuditEntry>> checked) {
            // A check of a case that is no longer open tells nothing about the open one.
            if (!state.record() || state.record()->id != id)
                return;
            state.setVerifying(false);
            state.setVerification(checked.first);
            state.setAuditEntries(checked.second);
        });
}

void AppState::loadConversations()
{
    if (!m_store)
        return;
    setLoadingConversations(true);
    inBackground(
        [store = m_store, index = m_searchIndex] {
            // The index, once built, tells whether the list may be read from the join table alone, and
            // how many messages belong to no chat, so that no message row need be read.
            const auto facts = index ? index->sourceFacts() : std::nullopt;
            return attempt<QList<Conversation>>([&] {
                return store->fetchConversations(facts && facts->joinDatesMirror,
                                                 facts ? std::optional(facts->orphans) : std::nullopt);
            });
        },
        [](AppState& state, Outcome<QList<Conversation>> outcome) {
            state.setLoadingConversations(false);
            if (!outcome.value) {
                state.setErrorMessage(QStringLiteral("Couldn't load conversations: ") + outcome.error);
                return;
            }
            state.setConversations(*outcome.value);
            if (!state.m_pendingRestoreChatID)
                return;
            const qint64 chat = *std::exchange(state.m_pendingRestoreChatID, std::nullopt);
            if (const auto found = state.conversationForChatID(chat))
                state.selectConversation(found->id);
        });
}

// ---- Selection --------------------------------------------------------------------------------

void AppState::selectConversation(std::optional<qint64> id)
{
    setSelectedConversationID(id);
    setMessages({});
    setMessageDays({});
    clearMessageSelection();
    if (!id || !m_store)
        return;

    // The conversation's chats, or the id itself taken as a chat's row id.
    const auto found = conversationForID(*id);
    const QList<std::int64_t> chats = found ? found->chatIDs : QList<std::int64_t>{*id};
    setLoadingMessages(true);

    struct Loaded
    {
        QList<Message> messages;
        QList<DayGroup> days;
    };
    const qint64 requested = *id;
    inBackground(
        [store = m_store, chats] {
            return attempt<Loaded>([&] {
                QList<Message> messages = store->fetchMessages(chats);
                QList<DayGroup> days = groupByDay(messages);
                return Loaded{std::move(messages), std::move(days)};
            });
        },
        [requested](AppState& state, Outcome<Loaded> outcome) {
            if (state.m_selectedConversationID != requested)
                return; // the user has moved on; this load is stale
            if (!outcome.value) {
                state.setLoadingMessages(false);
                state.setErrorMessage(QStringLiteral("Couldn't load messages: ") + outcome.error);
                return;
            }
            state.setMessages(outcome.value->messages);
            state.setMessageDays(outcome.value->days);
            state.setLoadingMessages(false);
        });
}

void AppState::userSelectedConversation(std::optional<qint64> id)
{
    setSearchMode(false);
    setHighlightTerms({});
    setScrollTarget(std::nullopt);
    selectConversation(id);
}

QList<DayGroup> AppState::groupByDay(const QList<Message>& messages)
{
    // Days of the zone current now: Qt's local time reads the TZ environment variable on every
    // call (as the search's end-of-day does), where ICU's default zone is fixed at its first use.
    // startOfDay gives the first moment that exists when a clock change skips midnight.

    // Messages mostly arrive in date order, so the day found last usually holds the next one too:
    // the zone is asked only when a message falls outside [dayStart, dayEnd).
    double dayStart = 1, dayEnd = 0; // empty
    const auto startOfDay = [&](Instant instant) {
        // An invalid date is a group of its own, headed by its stored value; invalid instants sort
        // first, so these groups come before every day (and before the undated), in stored order.
        if (!instant.isValid())
            return instant;
        const double ms = std::floor(instant.unixSeconds * 1000.0);
        if (ms >= dayStart && ms < dayEnd)
            return Instant{dayStart / 1000.0};
        if (!std::isfinite(ms) || std::abs(ms) > 9.0e15)
            return instant;
        const QDate date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::LocalTime).date();
        const QDateTime start = date.startOfDay(Qt::LocalTime);
        const QDateTime end = date.addDays(1).startOfDay(Qt::LocalTime);
        if (!start.isValid() || !end.isValid())
            return instant;
        dayStart = static_cast<double>(start.toMSecsSinceEpoch());
        dayEnd = static_cast<double>(end.toMSecsSinceEpoch());
        return Instant{dayStart / 1000.0};
    };

    QMap<Instant, QList<Message>> byDay; // keys ascending
    for (const Message& message : messages) {
        const Instant day = message.date ? startOfDay(*message.date) : Instant::distantPast();
        byDay[day].append(message);
    }
    QList<DayGroup> groups;
    groups.reserve(byDay.size());
    for (auto it = byDay.begin(); it != byDay.end(); ++it)
        groups.append(DayGroup{it.key(), std::move(it.value())});
    return groups;
}

void AppState::selectMessage(qint64 id, bool extend)
{
    const auto positionOf = [&](qint64 wanted) -> qsizetype {
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_messages[i].id == wanted)
                return i;
        }
        return -1;
    };
    if (extend && m_selectionAnchor) {
        const qsizetype anchor = positionOf(*m_selectionAnchor);
        const qsizetype target = anchor >= 0 ? positionOf(id) : -1;
        if (anchor >= 0 && target >= 0) {
            QSet<qint64> range;
            for (qsizetype i = std::min(anchor, target); i <= std::max(anchor, target); ++i)
                range.insert(m_messages[i].id);
            setSelectedMessageIDs(range);
            return;
        }
    }
    m_selectionAnchor = id;
    setSelectedMessageIDs({id});
}

void AppState::clearMessageSelection()
{
    setSelectedMessageIDs({});
    m_selectionAnchor.reset();
}

// ---- Import, refresh, indexing ----------------------------------------------------------------

void AppState::runImport(std::function<ImportRecord()> operation)
{
    setImporting(true);
    setErrorMessage(std::nullopt);
    const std::shared_ptr<const ImportManager> manager = m_manager;
    inBackground(
        [manager, operation = std::move(operation)] {
            return attempt<CaseLocation>([&] {
                ImportRecord record = operation();
                return CaseLocation{record, manager->caseFolder(record) + u'/' + record.storedFilename};
            });
        },
        [](AppState& state, Outcome<CaseLocation> outcome) {
            state.setImporting(false);
            if (!outcome.value) {
                state.setErrorMessage(outcome.error);
                return;
            }
            state.open(outcome.value->record, outcome.value->dbURL);
        });
}

void AppState::importLocalDatabase()
{
    const std::shared_ptr<const ImportManager> manager = m_manager;
    runImport([manager] { return manager->importLocalDatabase(); });
}

FileChooserSettings AppState::importFileChooserSettings(const QString& home)
{
    FileChooserSettings settings;
    settings.title = QStringLiteral("Choose a Messages database");
    settings.message = QStringLiteral("Select a chat.db file to import (it will be copied, not modified).");
    settings.initialFolder = home + QStringLiteral("/Library/Messages");
    return settings;
}

void AppState::importFromFile()
{
    if (!m_fileChooser)
        return;
    const auto chosen = m_fileChooser->chooseFile(importFileChooserSettings(m_manager->homeFolder()));
    if (!chosen || chosen->isEmpty())
        return;
    const std::shared_ptr<const ImportManager> manager = m_manager;
    const QString source = *chosen;
    runImport([manager, source] { return manager->importDatabase(source); });
}

FileChooserSettings AppState::messagesFolderChooserSettings(const QString& home)
{
    FileChooserSettings settings;
    settings.title = QStringLiteral("Choose a Mac’s Messages folder");
    settings.message = QStringLiteral("Select the Messages folder copied from a Mac (it holds chat.db and "
                                      "usually Attachments; it will be copied, not modified).");
    settings.initialFolder = home;
    settings.foldersSelectable = true;
    settings.filesSelectable = false;
    return settings;
}

void AppState::importMessagesFolder()
{
    const std::shared_ptr<const ImportManager> manager = m_manager;
    if (QFileInfo(manager->localDatabasePath()).isFile()) {
        importLocalDatabase();
        return;
    }
    if (!m_fileChooser)
        return;
    const auto chosen = m_fileChooser->chooseFile(messagesFolderChooserSettings(manager->homeFolder()));
    if (!chosen || chosen->isEmpty())
        return;
    const QString folder = *chosen;
    runImport([manager, folder] { return manager->importMessagesFolder(folder); });
}

void AppState::refresh()
{
    if (!m_record || m_isImporting || m_isIndexing)
        return;
    if (m_record->backup && m_record->backup->encrypted) {
        if (m_backupPasswordAsker) {
            m_backupPasswordAsker(*m_record);
            return;
        }
        setErrorMessage(QStringLiteral(
            "This case was made from an encrypted iPhone backup, and refreshing it needs the backup’s "
            "password. Import the backup again with “Import an iPhone backup…” and choose %1; this "
            "case stays in the library.")
                            .arg(m_record->sourcePath));
        return;
    }
    refreshWith([](const ImportManager& manager, const ImportRecord& old) { return manager.reimport(old); });
}

bool AppState::refreshWith(Reimport reimport)
{
    if (!m_record || m_isImporting || m_isIndexing)
        return false;
    const std::optional<qint64> remembered = m_selectedConversationID;
    setImporting(true);
    setSearchMode(false);
    setErrorMessage(std::nullopt);

    const std::shared_ptr<const ImportManager> manager = m_manager;
    const ImportRecord old = *m_record;
    auto queue = m_mainQueue;
    inPool([manager, old, remembered, queue, reimport = std::move(reimport)] {
        auto outcome = attempt<CaseLocation>([&] {
            ImportRecord fresh = reimport(*manager, old);
            return CaseLocation{fresh, manager->caseFolder(fresh) + u'/' + fresh.storedFilename};
        });
        // The old case stays in the library either way: a new case that fails to open leaves the
        // old one open, and one that opens leaves the old one listed beside it.
        post(queue, [outcome, remembered](AppState& state) {
            state.setImporting(false);
            if (!outcome.value) {
                state.setErrorMessage(outcome.error);
                return;
            }
            state.m_pendingRestoreChatID = remembered;
            state.open(outcome.value->record, outcome.value->dbURL);
        });
    });
    return true;
}

void AppState::buildIndexIfNeeded()
{
    if (!m_searchIndex || m_isIndexing)
        return;
    // A damaged, foreign or older index would fail or mislead every search: one whose format or
    // tables are not ours is rebuilt at once (a few reads); SQLite's quick_check, which reads the
    // whole file, runs in the background while searches may already run, and rebuilds on damage.
    if (m_searchIndex->isBuilt() && !m_searchIndex->problem(false)) {
        setSearchReady(true);
        verifyIndex();
        return;
    }
    startIndexBuild();
}

void AppState::verifyIndex()
{
    auto queue = m_mainQueue;
    inPool([index = m_searchIndex, queue] {
        index->removeAbandonedBuild(); // what a killed build left beside the index
        const std::optional<QString> problem = index->problem(true);
        if (!problem)
            return;
        post(queue, [index](AppState& state) {
            if (state.m_searchIndex != index || state.m_isIndexing)
                return; // another case, or a build already under way
            state.setSearchReady(false);
            state.startIndexBuild();
        });
    });
}

void AppState::startIndexBuild()
{
    setIndexing(true);
    setIndexProgress(0);

    auto queue = m_mainQueue;
    inPool([index = m_searchIndex, queue] {
        // Held by the completion below, so it ends once the main thread has applied the result.
        std::shared_ptr<UserActivity> activity =
            UserActivity::begin(QStringLiteral("Building message search index"));
        // Each fraction is its own queued update; they may arrive after the completion below.
        QString error;
        try {
            index->build([&queue](double fraction) {
                post(queue, [fraction](AppState& s) { s.setIndexProgress(fraction); });
            });
        } catch (const std::exception& e) {
            error = describe(e);
        }
        post(queue, [error, activity = std::move(activity)](AppState& state) {
            state.setIndexing(false);
            if (error.isEmpty())
                state.setSearchReady(true);
            else
                state.setErrorMessage(QStringLiteral("Couldn't build the search index: ") + error);
        });
    });
}

// ---- Contact names ----------------------------------------------------------------------------

void AppState::rebuildCanonicalNames()
{
    QHash<QString, QString> canonical;
    for (auto it = m_contactNames.begin(); it != m_contactNames.end(); ++it) {
        if (!it.value().isEmpty())
            canonical.insert(PhoneNumber::canonical(it.key()), it.value());
    }
    m_canonicalNames = std::move(canonical);
}

QString AppState::displayName(const std::optional<QString>& handle) const
{
    if (!handle || handle->isEmpty())
        return QStringLiteral("Unknown");
    const QString exact = m_contactNames.value(*handle);
    if (!exact.isEmpty())
        return exact;
    const QString canonical = m_canonicalNames.value(PhoneNumber::canonical(*handle));
    if (!canonical.isEmpty())
        return canonical;
    return *handle;
}

QString AppState::title(const Conversation& conversation) const
{
    if (conversation.displayName && !conversation.displayName->isEmpty())
        return *conversation.displayName;
    if (conversation.participants.isEmpty())
        return conversation.chatIdentifier;
    // Linear in the group's size (a group may hold 100,001 people): distinct names through a set,
    // the first maxTitleNames of them shown and the rest counted.
    QStringList names;
    QSet<QString> seen;
    qsizetype more = 0;
    for (const QString& participant : conversation.participants) {
        QString name = displayName(participant);
        if (seen.contains(name))
            continue;
        seen.insert(name);
        if (names.size() < maxTitleNames)
            names.append(std::move(name));
        else
            ++more;
    }
    QString title = names.join(QStringLiteral(", "));
    if (more > 0)
        title += QStringLiteral(" and %1 more").arg(QLocale(QLocale::English).toString(qlonglong(more)));
    return title;
}

QList<ContactGroup> AppState::contactGroups() const
{
    QSet<QString> handles;
    for (const Conversation& c : m_conversations) {
        for (const QString& participant : c.participants)
            handles.insert(participant);
    }
    QHash<QString, QStringList> byCanonical;
    for (const QString& handle : handles)
        byCanonical[PhoneNumber::canonical(handle)].append(handle);

    QList<ContactGroup> groups;
    groups.reserve(byCanonical.size());
    for (auto it = byCanonical.begin(); it != byCanonical.end(); ++it) {
        QStringList sorted = it.value();
        std::sort(sorted.begin(), sorted.end()); // UTF-16 order: case-sensitive, locale-independent
        groups.append(ContactGroup{it.key(), sorted});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const ContactGroup& a, const ContactGroup& b) {
        return a.handles.first() < b.handles.first();
    });
    return groups;
}

QString AppState::name(const ContactGroup& group) const
{
    for (const QString& handle : group.handles) {
        const QString given = m_contactNames.value(handle);
        if (!given.isEmpty())
            return given;
    }
    return {};
}

void AppState::setContactName(const QString& name, const ContactGroup& group)
{
    QMap<QString, QString> names = m_contactNames;
    for (const QString& handle : group.handles)
        names.remove(handle);
    if (!unicode::trimmed(name).isEmpty() && !group.handles.isEmpty())
        names.insert(group.handles.first(), name);
    setContactNames(names);
    persistContacts();
}

void AppState::persistContacts()
{
    if (!m_caseDirectory)
        return;
    QJsonObject object;
    for (auto it = m_contactNames.begin(); it != m_contactNames.end(); ++it) {
        const QString trimmed = unicode::trimmed(it.value());
        if (!trimmed.isEmpty())
            object.insert(it.key(), trimmed);
    }
    const QString owner = unicode::trimmed(m_ownerName);
    if (!owner.isEmpty())
        object.insert(QStringLiteral("$owner"), owner);

    // The names are the user's work: the old file stays whole until the new one is complete. Saved
    // at each keystroke, so not forced to the disk; private (0600) like every file of a case (a new
    // file would follow the umask, a replaced one keeps its mode).
    const QString path = *m_caseDirectory + QStringLiteral("/contacts.json");
    QSaveFile file(path);
    const QByteArray bytes = iso::encode(object);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// ---- Search -----------------------------------------------------------------------------------

QStringList AppState::terms(const QString& text)
{
    return searchtext::terms(text, SearchIndex::maxTerms).terms;
}

void AppState::runSearch()
{
    if (!m_searchIndex || !m_searchReady)
        return;
    MessageFilter copy = m_filter;
    const auto selected = selectedConversation();
    copy.chatIDs = m_searchScopeCurrent && selected ? std::optional<QList<std::int64_t>>(selected->chatIDs)
                                                    : std::nullopt;
    setHighlightTerms(terms(copy.query));
    const int dropped = searchtext::terms(copy.query, SearchIndex::maxTerms).dropped;
    const QString notice =
        dropped > 0 ? QStringLiteral("Only the first %1 different words were searched; %2 more were left out.")
                          .arg(SearchIndex::maxTerms)
                          .arg(dropped)
                    : QString();
    if (copy.isEmpty() && !copy.chatIDs) {
        // Nothing to search for. A search still running belongs to words the user has just
        // cleared: moving the generation on drops its hits, which would otherwise appear under
        // the empty field, and it can no longer clear the busy flag itself.
        ++m_searchGeneration;
        setSearchResults({});
        setSearchNotice({});
        setSearching(false);
        return;
    }

    const int generation = ++m_searchGeneration;
    setSearching(true);
    inBackground(
        [index = m_searchIndex, copy] {
            return attempt<QList<SearchHit>>([&] { return index->search(copy, searchLimit); });
        },
        [generation, notice](AppState& state, Outcome<QList<SearchHit>> outcome) {
            if (state.m_searchGeneration != generation)
                return; // a newer search owns the results
            state.setSearchResults(outcome.value.value_or(QList<SearchHit>()));
            // A failure is said in the window, never shown as "No matches".
            state.setSearchNotice(outcome.value ? notice : QStringLiteral("The search failed: ") + outcome.error);
            state.setSearching(false);
        });
}

void AppState::openHit(const SearchHit& hit)
{
    setHighlightTerms(terms(m_filter.query));
    setSearchMode(false);
    const auto found = conversationForChatID(hit.chatID);
    qint64 target = found ? found->id : hit.chatID;
    // A message in several chats is indexed under the first; a search of the selected
    // conversation found it there, so it opens there.
    if (const auto selected = selectedConversation(); m_searchScopeCurrent && selected)
        target = selected->id;
    if (m_selectedConversationID != target)
        selectConversation(target);
    setScrollTarget(hit.id);
}

// ---- Export ---------------------------------------------------------------------------------

QList<Message> AppState::selectedMessages() const
{
    ExportOptions selection;
    selection.scope = ExportScope::messageRange;
    return exportedMessages(m_messages, m_selectedMessageIDs, selection);
}

QHash<QString, QString> AppState::exportNameMap() const
{
    QHash<QString, QString> names;
    for (auto it = m_contactNames.begin(); it != m_contactNames.end(); ++it) {
        const QString name = unicode::trimmed(it.value());
        if (name.isEmpty())
            continue;
        names.insert(it.key(), name);
        names.insert(PhoneNumber::canonical(it.key()), name);
    }
    return names;
}

bool AppState::inRange(const Message& message, const ExportOptions& options)
{
    // An invalid date is in no range of days, as a missing one.
    if (!message.date || !message.date->isValid())
        return !options.startDate && !options.endDate;
    // The picked day in this computer's calendar (Qt's local time follows TZ, as the day grouping
    // does), cut in the export's zone.
    const QTimeZone zone = options.timeZone.isEmpty() ? QTimeZone::systemTimeZone()
                                                      : QTimeZone(options.timeZone.toUtf8());
    const auto dayStart = [&zone](Instant instant, int addDays) -> std::optional<double> {
        const QDate day = instant.toDateTime().toLocalTime().date().addDays(addDays);
        const QDateTime start = zone.isValid() ? day.startOfDay(zone) : day.startOfDay(Qt::LocalTime);
        if (!start.isValid())
            return std::nullopt;
        return static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0;
    };
    const double date = message.date->unixSeconds;
    if (options.startDate) {
        if (const auto start = dayStart(*options.startDate, 0); start && date < *start)
            return false;
    }
    if (!options.endDate)
        return true;
    const double bound = dayStart(*options.endDate, 1).value_or(options.endDate->unixSeconds);
    return date < bound;
}

QList<Message> AppState::exportedMessages(const QList<Message>& messages,
                                          const QSet<qint64>& selectedIDs,
                                          const ExportOptions& options)
{
    if (options.scope == ExportScope::all)
        return messages;
    QList<Message> chosen;
    for (const Message& m : messages) {
        if (options.scope == ExportScope::messageRange ? selectedIDs.contains(m.id) : inRange(m, options))
            chosen.append(m);
    }
    return chosen;
}

std::optional<ExportDocument> AppState::buildExportDocument(const ExportOptions& options) const
{
    const auto conversation = selectedConversation();
    if (!conversation || !m_record)
        return std::nullopt;
    ExportDocument document;
    document.conversationTitle = title(*conversation);
    document.conversationGUID = conversation->guid;
    document.isGroup = conversation->isGroup;
    document.participants = conversation->participants;
    document.messages = exportedMessages(m_messages, m_selectedMessageIDs, options);
    document.conversationMessageCount = m_messages.size();
    document.exportedAt = Instant::now();
    document.options = options;
    CaseExport::describeCase(document, *m_record);
    document.names = exportNameMap();
    document.ownerName = unicode::trimmed(m_ownerName);
    return document;
}

void AppState::exportPDF(const ExportOptions& options, const QString& path)
{
    auto document = buildExportDocument(options);
    const auto location = caseLocation();
    if (!document || !location)
        return;
    setExporting(true);
    const std::shared_ptr<const ImportManager> manager = m_manager;
    inBackground(
        [manager, location = *location, document = std::move(*document), path] {
            Outcome<Verification> outcome;
            std::optional<Verification> checked; // the check made before writing, when it ran
            try {
                outcome.value = CaseExport::write(*manager, location, document, path).verification;
                checked = outcome.value;
            } catch (const CustodyError& e) {
                outcome.error = e.description();
                checked = e.verification();
            } catch (const ExportError& e) {
                outcome.error = e.description();
            } catch (const std::exception& e) {
                outcome.error = describe(e);
            }
            return std::tuple(outcome, checked, AuditLog(QFileInfo(location.dbURL).absolutePath()).entries());
        },
        [path, id = location->record.id](AppState& state,
                                         std::tuple<Outcome<Verification>, std::optional<Verification>,
                                                    QList<AuditEntry>> done) {
            const auto& [outcome, checked, entries] = done;
            state.setExporting(false);
            if (state.record() && state.record()->id == id) {
                if (checked)
                    state.setVerification(checked);
                state.setAuditEntries(entries);
            }
            if (!outcome.value)
                state.setErrorMessage(outcome.error);
            else
                state.setLastExportURL(path);
            emit state.exportFinished(path, outcome.value.has_value());
        });
}

} // namespace trovane
