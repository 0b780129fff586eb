/*
 * Presents AppState to QML through one registered instance: the constructor forwards the state's
 * signals as the bridge's own, fanning some into derived notifications such as activityChanged,
 * selectionChanged and searchKeyChanged. Getters format the open record and the filter as text,
 * and setters edit the filter by copying it, changing fields and writing it back through
 * editFilter. The date pickers work in local days while the filter holds Instants; onDay moves a
 * time onto a chosen day. setInstance must run before QML first asks for the singleton.
 */
#include "appbridge.h"

#include "messages/appledate.h"
#include "messages/format.h"

#include <QDesktopServices>
#include <QLocale>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <cmath>

namespace trovane {

namespace {

// Stored by setInstance; create() hands it to QML with C++ ownership, so the engine never deletes
// it.
AppBridge* g_instance = nullptr;

QString dayText(const std::optional<Instant>& instant)
{
    // An unset date gives empty text; otherwise the local calendar day as yyyy-MM-dd.
    return instant ? instant->toDateTime().toLocalTime().date().toString(Qt::ISODate) : QString();
}

} // namespace

// The opener defaults to the desktop's URL handler; m_seenExportURL starts at the current export
// URL, so an export that finished before the bridge existed is never opened.
AppBridge::AppBridge(AppState* state, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_opener([](const QUrl& url) { return QDesktopServices::openUrl(url); })
    , m_seenExportURL(state->lastExportURL())
{
    Q_ASSERT(state);
    connect(state, &AppState::recordChanged, this, &AppBridge::recordChanged);
    connect(state, &AppState::errorMessageChanged, this, &AppBridge::errorMessageChanged);
    connect(state, &AppState::isImportingChanged, this, &AppBridge::isImportingChanged);
    connect(state, &AppState::isIndexingChanged, this, &AppBridge::isIndexingChanged);
    connect(state, &AppState::indexProgressChanged, this, &AppBridge::indexProgressChanged);
    connect(state, &AppState::isExportingChanged, this, &AppBridge::isExportingChanged);
    connect(state, &AppState::searchReadyChanged, this, &AppBridge::searchReadyChanged);
    connect(state, &AppState::isSearchingChanged, this, &AppBridge::isSearchingChanged);
    connect(state, &AppState::searchNoticeChanged, this, &AppBridge::searchNoticeChanged);
    // activityText depends on all three values, so a change in any of them notifies it again.
    for (auto signal :
         {&AppState::isImportingChanged, &AppState::isIndexingChanged, &AppState::indexProgressChanged})
        connect(state, signal, this, &AppBridge::activityChanged);
    connect(state, &AppState::isSearchModeChanged, this, &AppBridge::isSearchModeChanged);
    connect(state, &AppState::showExportChanged, this, &AppBridge::showExportChanged);
    connect(state, &AppState::searchScopeCurrentChanged, this, &AppBridge::searchScopeCurrentChanged);
    for (auto signal : {&AppState::selectedConversationIDChanged, &AppState::conversationsChanged,
                        &AppState::contactNamesChanged})
        connect(state, signal, this, &AppBridge::selectionChanged);
    connect(state, &AppState::filterChanged, this, &AppBridge::filterChanged);
    for (auto signal : {&AppState::filterChanged, &AppState::searchScopeCurrentChanged})
        connect(state, signal, this, &AppBridge::searchKeyChanged);
    connect(state, &AppState::ownerNameChanged, this, &AppBridge::ownerNameChanged);
    connect(state, &AppState::lastExportURLChanged, this, &AppBridge::lastExportURLChanged);
    // The same signal also drives exportURLChanged, which opens each new export's file.
    connect(state, &AppState::lastExportURLChanged, this, &AppBridge::exportURLChanged);
}

AppBridge* AppBridge::create(QQmlEngine*, QJSEngine*)
{
    Q_ASSERT_X(g_instance, "AppBridge::create", "setInstance() must run before QML is loaded");
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

AppBridge* AppBridge::instance()
{
    return g_instance;
}

void AppBridge::setInstance(AppBridge* bridge)
{
    g_instance = bridge;
}

QString AppBridge::recordSource() const
{
    return m_state->record() ? m_state->record()->sourcePath : QString();
}

QString AppBridge::recordDevice() const
{
    const auto& record = m_state->record();
    if (!record || !record->backup)
        return {};
    // As the cover names it, in this computer's zone.
    return record->backup->deviceAndDate(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
}

QString AppBridge::recordImported() const
{
    return m_state->record() ? Format::timestamp().format(m_state->record()->importedAt) : QString();
}

QString AppBridge::recordSize() const
{
    if (!m_state->record())
        return {};
    // Decimal units, as file managers print file sizes.
    return QLocale().formattedDataSize(m_state->record()->fileSize, 1, QLocale::DataSizeSIFormat);
}

QString AppBridge::recordSha256() const
{
    return m_state->record() ? m_state->record()->sha256 : QString();
}

QString AppBridge::activityText() const
{
    return activityText(m_state->isImporting(), m_state->isIndexing(), m_state->indexProgress());
}

QString AppBridge::activityText(bool importing, bool indexing, double progress)
{
    // Importing takes precedence over indexing; while neither runs, the text is empty.
    if (importing)
        return QStringLiteral("Refreshing…");
    if (indexing)
        return QStringLiteral("Indexing %1%").arg(wholePercent(progress));
    return {};
}

int AppBridge::wholePercent(double progress)
{
    // Truncated, but over the decimal value: 0.29 * 100 is 28.999999999999996 in binary and must
    // still read 29%. The nudge is far below one step of any real progress.
    return static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 100 + 1e-7));
}

QString AppBridge::buildingText() const
{
    return QStringLiteral("Building search index… %1%").arg(wholePercent(m_state->indexProgress()));
}

QString AppBridge::selectedTitle() const
{
    const auto selected = m_state->selectedConversation();
    return selected ? m_state->title(*selected) : QString();
}

void AppBridge::editFilter(const std::function<void(MessageFilter&)>& edit)
{
    MessageFilter filter = m_state->filter();
    edit(filter);
    m_state->setFilter(filter); // notifies only on a real change
}

void AppBridge::setQuery(const QString& query)
{
    editFilter([&](MessageFilter& f) { f.query = query; });
}

void AppBridge::setSender(const QString& sender)
{
    // Text that SenderScope does not recognise leaves the filter unchanged.
    if (const auto scope = SenderScope::fromText(sender))
        editFilter([&](MessageFilter& f) { f.sender = *scope; });
}

void AppBridge::setAttachmentsOnly(bool on)
{
    editFilter([&](MessageFilter& f) { f.attachmentsOnly = on; });
}

void AppBridge::setHasStartDate(bool on)
{
    // Turning on a date that is already on would replace the user's chosen date with the default,
    // so calls that change nothing return early.
    if (on == hasStartDate())
        return;
    editFilter([&](MessageFilter& f) {
        // A new start date is one year before now, in local time.
        f.startDate = on ? std::optional<Instant>(defaultStart(Instant::now())) : std::nullopt;
    });
}

void AppBridge::setHasEndDate(bool on)
{
    if (on == hasEndDate())
        return;
    editFilter(
        [&](MessageFilter& f) { f.endDate = on ? std::optional<Instant>(Instant::now()) : std::nullopt; });
}

QString AppBridge::startDay() const
{
    return dayText(m_state->filter().startDate);
}

QString AppBridge::endDay() const
{
    return dayText(m_state->filter().endDate);
}

bool AppBridge::setStartDay(const QString& day)
{
    const auto& current = m_state->filter().startDate;
    // The current start, or the default a year back, supplies the time of day that is kept on the
    // new day.
    const auto picked = onDay(current.value_or(defaultStart(Instant::now())), day, Instant::now());
    if (!picked)
        return false;
    editFilter([&](MessageFilter& f) { f.startDate = picked; });
    return true;
}

bool AppBridge::setEndDay(const QString& day)
{
    const Instant now = Instant::now();
    const auto picked = onDay(m_state->filter().endDate.value_or(now), day, now);
    if (!picked)
        return false;
    editFilter([&](MessageFilter& f) { f.endDate = picked; });
    return true;
}

int AppBridge::activeFilterCount() const
{
    const MessageFilter& f = m_state->filter();
    // Counts the narrowing filters, leaving out the query text; e.g. a sender scope plus an end
    // date gives 2.
    return int(f.sender != SenderScope::all) + int(f.attachmentsOnly) + int(f.startDate.has_value()) +
           int(f.endDate.has_value());
}

QString AppBridge::searchKey() const
{
    const MessageFilter& f = m_state->filter();
    const auto seconds = [](const std::optional<Instant>& d) {
        // Seventeen significant digits keep distinct double values distinct in the key text.
        return d ? QString::number(d->unixSeconds, 'g', 17) : QString();
    };
    // Fields are joined in a fixed order, so equal filters and scope always give the same key.
    return QStringList{f.query,
                       f.sender.text(),
                       f.attachmentsOnly ? QStringLiteral("att") : QString(),
                       seconds(f.startDate),
                       seconds(f.endDate),
                       m_state->searchScopeCurrent() ? QStringLiteral("cur") : QStringLiteral("all")}
        .join(u'|');
}

void AppBridge::setOwnerName(const QString& name)
{
    // Line breaks are flattened before comparing, so a pasted multi-line name that flattens to the
    // stored one writes nothing.
    const QString flat = oneLine(name);
    if (flat == m_state->ownerName())
        return;
    m_state->setOwnerName(flat);
    m_state->persistContacts();
}

Instant AppBridge::defaultStart(Instant now)
{
    const QDateTime local = now.toDateTime().toLocalTime();
    const QDateTime yearBefore = local.addYears(-1);
    // If the time a year back is invalid, now is used as the start.
    return yearBefore.isValid() ? Instant::fromDateTime(yearBefore) : now;
}

std::optional<Instant> AppBridge::onDay(Instant instant, const QString& day, Instant now)
{
    // Only text of exactly the yyyy-MM-dd shape passes; the date check then rejects impossible
    // days such as the 30th of February.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!shape.match(day).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(day, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    const QDateTime local = instant.toDateTime().toLocalTime();
    // Keeps the instant's local time of day on the picked day, then clamps between
    // AppleDate::earliest and now, so a future day gives now.
    const Instant moved = Instant::fromDateTime(QDateTime(date, local.time(), Qt::LocalTime));
    return std::clamp(moved, AppleDate::earliest, now);
}

QString AppBridge::oneLine(const QString& text)
{
    // Each run of line or paragraph separators becomes one space, e.g. a CR-LF pair or several
    // blank lines yield a single space.
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}\\x{85}\\v\\f]+"));
    QString flat = text;
    return flat.replace(breaks, QStringLiteral(" "));
}

void AppBridge::toggleSearch()
{
    if (m_state->isSearchMode()) {
        m_state->setSearchMode(false);
        return;
    }
    if (!m_state->searchReady())
        return; // the button is disabled; its shortcut must not get past that
    m_state->setSearchMode(true);
    // Entering search mode runs the search at once with the current filter.
    m_state->runSearch();
}

void AppBridge::clearFilters()
{
    // The query is kept; only the narrowing filters are reset.
    editFilter([](MessageFilter& f) {
        f.sender = SenderScope::all;
        f.attachmentsOnly = false;
        f.startDate.reset();
        f.endDate.reset();
    });
}

bool AppBridge::openFullDiskAccessSettings()
{
#ifdef Q_OS_MACOS
    const QUrl page(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"));
    // The page opens only through the opener; an invalid URL or a missing opener returns false.
    return page.isValid() && m_opener && m_opener(page);
#else
    // Linux grants file access by ownership and mode; there is no settings page to deep-link to.
    return false;
#endif
}

void AppBridge::exportURLChanged()
{
    const auto url = m_state->lastExportURL();
    // Compared with the last URL seen, so the same export reported twice opens once.
    const bool changed = url != m_seenExportURL;
    m_seenExportURL = url;
    // Nothing opens when the URL was cleared or no case is open, but the new URL is still
    // remembered.
    if (!changed || !url || !hasCase())
        return;
    // fromUserInput takes both a plain path and a file URL; results that are not local files are
    // not opened.
    const QUrl file = QUrl::fromUserInput(*url);
    if (file.isLocalFile())
        m_opener(file); // the export has succeeded already; a viewer that fails to start is not reported
}

} // namespace trovane
