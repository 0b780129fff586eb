#pragma once
// AppBridge: the application state as QML reads it. `AppState` speaks in optionals and records;
// this singleton (`App` in QML) turns them into plain properties (texts, flags, numbers, dates)
// and forwards the screens' actions. It holds no state of its own beyond what it derives, so every
// screen shows the one `AppState`.
//
// Threads: main thread only, like the state it wraps. Every NOTIFY here is re-emitted from the
// state's own notification, so it fires once per real change of what it derives from (possibly
// with an unchanged derived value).
//
// Absent values read as: an empty text, -1 for an id, an invalid date, false for the has* flags.

#include "core/appstate.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace trovane {

class AppBridge : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

    // A case is open (the main window shows); false while the welcome screen shows.
    Q_PROPERTY(bool hasCase READ hasCase NOTIFY recordChanged)
    Q_PROPERTY(bool hasRecord READ hasCase NOTIFY recordChanged)
    Q_PROPERTY(QString recordSource READ recordSource NOTIFY recordChanged)
    // The import time through the shared timestamp format.
    Q_PROPERTY(QString recordImported READ recordImported NOTIFY recordChanged)
    // The device and backup date of a case made from a device backup; empty otherwise.
    Q_PROPERTY(QString recordDevice READ recordDevice NOTIFY recordChanged)
    // The copy's size as a file-size text ("12.4 MB", decimal units).
    Q_PROPERTY(QString recordSize READ recordSize NOTIFY recordChanged)
    Q_PROPERTY(QString recordSha256 READ recordSha256 NOTIFY recordChanged)

    // The pending error text; empty when there is none. Writing empty text clears it.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)

    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)
    Q_PROPERTY(bool isIndexing READ isIndexing NOTIFY isIndexingChanged)
    Q_PROPERTY(double indexProgress READ indexProgress NOTIFY indexProgressChanged)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(bool searchReady READ searchReady NOTIFY searchReadyChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    // AppState::searchNotice: a failed search's reason, or that words were left out; else empty.
    Q_PROPERTY(QString searchNotice READ searchNotice NOTIFY searchNoticeChanged)
    // The toolbar's activity text: "Refreshing…" while importing, else "Indexing N%" while
    // indexing (N truncated toward zero), else empty.
    Q_PROPERTY(QString activityText READ activityText NOTIFY activityChanged)
    // The building-index text of the search screen, "Building search index… N%".
    Q_PROPERTY(QString buildingText READ buildingText NOTIFY indexProgressChanged)

    Q_PROPERTY(bool isSearchMode READ isSearchMode WRITE setSearchMode NOTIFY isSearchModeChanged)
    Q_PROPERTY(bool showExport READ showExport WRITE setShowExport NOTIFY showExportChanged)
    Q_PROPERTY(bool searchScopeCurrent READ searchScopeCurrent WRITE setSearchScopeCurrent NOTIFY
                   searchScopeCurrentChanged)

    // The selected conversation: its id (-1 for none) and its title (empty for none).
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(qint64 selectedConversationID READ selectedConversationID NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectionChanged)

    // The search filter, field by field. `sender` is the scope's text value: "all", "me", "them".
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY filterChanged)
    Q_PROPERTY(QString sender READ sender WRITE setSender NOTIFY filterChanged)
    Q_PROPERTY(bool attachmentsOnly READ attachmentsOnly WRITE setAttachmentsOnly NOTIFY filterChanged)
    Q_PROPERTY(bool hasStartDate READ hasStartDate WRITE setHasStartDate NOTIFY filterChanged)
    Q_PROPERTY(bool hasEndDate READ hasEndDate WRITE setHasEndDate NOTIFY filterChanged)
    // Local calendar days of the dates as "yyyy-MM-dd"; empty when absent.
    Q_PROPERTY(QString startDay READ startDay NOTIFY filterChanged)
    Q_PROPERTY(QString endDay READ endDay NOTIFY filterChanged)
    // Counts a sender other than anyone, attachments only, and each date present.
    Q_PROPERTY(int activeFilterCount READ activeFilterCount NOTIFY filterChanged)
    Q_PROPERTY(bool filterIsEmpty READ filterIsEmpty NOTIFY filterChanged)
    // Changes exactly when a search should start again: query as typed, sender, attachments, both
    // dates and the conversation scope, joined by "|".
    Q_PROPERTY(QString searchKey READ searchKey NOTIFY searchKeyChanged)

    // The account holder's name; every write also saves the case's names.
    Q_PROPERTY(QString ownerName READ ownerName WRITE setOwnerName NOTIFY ownerNameChanged)

    // The application state itself, for screens whose C++ models read it directly (the transcript,
    // the export sheet).
    Q_PROPERTY(trovane::AppState* state READ state CONSTANT)

    // The file of the last export, as a local path; empty before the first.
    Q_PROPERTY(QString lastExportURL READ lastExportURL NOTIFY lastExportURLChanged)

public:
    // How the desktop opens a file or a link with the user's default application. Returns whether
    // the system accepted it; failures are not reported to the user.
    using Opener = std::function<bool(const QUrl&)>;

    explicit AppBridge(AppState* state, QObject* parent = nullptr);

    // The singleton QML asks for: the bridge installed with setInstance(). The engine never owns it.
    static AppBridge* create(QQmlEngine*, QJSEngine*);
    static AppBridge* instance();
    // Installs the bridge every engine created afterwards uses; the caller keeps it alive.
    static void setInstance(AppBridge* bridge);

    AppState* state() const { return m_state; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    bool hasCase() const { return m_state->store() != nullptr && m_state->record().has_value(); }
    QString recordSource() const;
    QString recordImported() const;
    QString recordDevice() const;
    QString recordSize() const;
    QString recordSha256() const;
    QString errorMessage() const { return m_state->errorMessage().value_or(QString()); }
    bool hasError() const { return m_state->errorMessage().has_value(); }
    bool isImporting() const { return m_state->isImporting(); }
    bool isIndexing() const { return m_state->isIndexing(); }
    double indexProgress() const { return m_state->indexProgress(); }
    bool isExporting() const { return m_state->isExporting(); }
    bool searchReady() const { return m_state->searchReady(); }
    bool isSearching() const { return m_state->isSearching(); }
    QString searchNotice() const { return m_state->searchNotice(); }
    QString activityText() const;
    QString buildingText() const;
    bool isSearchMode() const { return m_state->isSearchMode(); }
    void setSearchMode(bool on) { m_state->setSearchMode(on); }
    bool showExport() const { return m_state->showExport(); }
    void setShowExport(bool on) { m_state->setShowExport(on); }
    bool searchScopeCurrent() const { return m_state->searchScopeCurrent(); }
    void setSearchScopeCurrent(bool on) { m_state->setSearchScopeCurrent(on); }
    bool hasSelection() const { return m_state->selectedConversation().has_value(); }
    qint64 selectedConversationID() const { return m_state->selectedConversationID().value_or(-1); }
    QString selectedTitle() const;

    QString query() const { return m_state->filter().query; }
    void setQuery(const QString& query);
    QString sender() const { return m_state->filter().sender.text(); }
    // An unknown text value is ignored.
    void setSender(const QString& sender);
    bool attachmentsOnly() const { return m_state->filter().attachmentsOnly; }
    void setAttachmentsOnly(bool on);
    bool hasStartDate() const { return m_state->filter().startDate.has_value(); }
    // Turning on sets the start to one calendar year before now; off removes it.
    void setHasStartDate(bool on);
    bool hasEndDate() const { return m_state->filter().endDate.has_value(); }
    // Turning on sets the end to now; off removes it.
    void setHasEndDate(bool on);
    QString startDay() const;
    QString endDay() const;
    int activeFilterCount() const;
    bool filterIsEmpty() const { return m_state->filter().isEmpty(); }
    QString searchKey() const;
    QString ownerName() const { return m_state->ownerName(); }
    void setOwnerName(const QString& name);
    QString lastExportURL() const { return m_state->lastExportURL().value_or(QString()); }

    // The toolbar's activity text for these states (see `activityText`).
    static QString activityText(bool importing, bool indexing, double progress);
    // A progress fraction as a whole percentage, truncated toward zero (0.999 is 99, 1 is 100).
    static int wholePercent(double progress);
    // One calendar year before `now` in the local calendar, or `now` when that cannot be formed.
    static Instant defaultStart(Instant now);
    // Moves `instant` to the local calendar day `day` ("yyyy-MM-dd"), keeping its time of day, and
    // keeps the result between the earliest date the database can hold and `now`. Absent when
    // `day` is not a valid day.
    static std::optional<Instant> onDay(Instant instant, const QString& day, Instant now);
    // A name typed or pasted into a one-line field: line breaks of any kind become single blanks.
    static QString oneLine(const QString& text);

    Q_INVOKABLE void reopenMostRecent() { m_state->reopenMostRecent(); }
    Q_INVOKABLE void importLocalDatabase() { m_state->importLocalDatabase(); }
    Q_INVOKABLE void importFromFile() { m_state->importFromFile(); }
    Q_INVOKABLE void importMessagesFolder() { m_state->importMessagesFolder(); }
    Q_INVOKABLE void refresh() { m_state->refresh(); }
    Q_INVOKABLE void runSearch() { m_state->runSearch(); }
    Q_INVOKABLE void dismissError() { m_state->setErrorMessage(std::nullopt); }
    // The Search button: leaves search mode, or enters it and starts a search.
    Q_INVOKABLE void toggleSearch();
    // Sets the sender to anyone, attachments off and removes both dates; the query stays.
    Q_INVOKABLE void clearFilters();
    // Picks a day for a date filter that is on; returns false (and changes nothing) for a text
    // that is not a valid "yyyy-MM-dd" day.
    Q_INVOKABLE bool setStartDay(const QString& day);
    Q_INVOKABLE bool setEndDay(const QString& day);
    // The system's Full Disk Access settings page (macOS only; elsewhere there is no such page, the
    // welcome screen offers no link, and nothing happens); returns whether a page was asked to open.
    Q_INVOKABLE bool openFullDiskAccessSettings();

signals:
    void recordChanged();
    void errorMessageChanged();
    void isImportingChanged();
    void isIndexingChanged();
    void indexProgressChanged();
    void isExportingChanged();
    void searchReadyChanged();
    void isSearchingChanged();
    void searchNoticeChanged();
    void activityChanged();
    void isSearchModeChanged();
    void showExportChanged();
    void searchScopeCurrentChanged();
    void selectionChanged();
    void filterChanged();
    void searchKeyChanged();
    void ownerNameChanged();
    void lastExportURLChanged();

private:
    void editFilter(const std::function<void(MessageFilter&)>& edit);
    void exportURLChanged();

    AppState* m_state;
    Opener m_opener;
    // The export file last seen: only a change to a new file opens it.
    std::optional<QString> m_seenExportURL;
};

} // namespace trovane
