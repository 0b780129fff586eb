/*
 * Backs the export sheet: it keeps a private ExportOptions that most setters edit through
 * changeOptions, so optionsChanged fires only on a real change. Once setState is called, it
 * forwards AppState's selection and export-status signals. configureInitialScope seeds the scope
 * from the state's selection or filter. startExport asks the active chooser for a destination, may
 * ask to confirm a replacement, and then exportTo hands the options and path to
 * AppState::exportPDF. The path being written is remembered, so only this sheet's own finished
 * export, when it succeeded, asks for the sheet to close.
 */
#include "exportsheet.h"

#include "core/plurals.h"
#include "messages/format.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace trovane {

namespace {

// Turns a stored instant back into the local calendar day the pickers show; an absent option gives
// an invalid QDate, which QML reads as no day.
QDate localDay(const std::optional<Instant>& instant)
{
    return instant ? instant->toDateTime().toLocalTime().date() : QDate();
}

// Stores a picked day as the first moment of that local day, so localDay maps it back to the same
// day.
Instant startOf(QDate day)
{
    return Instant::fromDateTime(day.startOfDay());
}

// Process-wide fallback used by any sheet whose own chooser is unset; not owned.
SaveLocationChooser* defaultChooser = nullptr;
// Main thread only, like the sheets.
QString lastExportFolder;

} // namespace

ExportSheet::ExportSheet(QObject* parent) : QObject(parent) {}

void ExportSheet::setState(AppState* state)
{
    // Re-setting the same state returns before any reconnection or signal.
    if (m_state == state)
        return;
    // Only the connections made here are dropped, so other links between the old state and this
    // object stay intact.
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_state = state;
    m_connections.clear();
    if (state) {
        // The selection's choice and summary follow the live selection; the scope does not.
        m_connections = {
            connect(state, &AppState::selectedMessageIDsChanged, this, &ExportSheet::selectionChanged),
            connect(state, &AppState::messagesChanged, this, &ExportSheet::selectionChanged),
            connect(state, &AppState::isExportingChanged, this, &ExportSheet::isExportingChanged),
            connect(state, &AppState::exportFinished, this, &ExportSheet::exportFinished),
        };
    }
    // All three notifications fire even when state becomes null, so QML rereads every dependent
    // property.
    emit stateChanged();
    emit selectionChanged();
    emit isExportingChanged();
}

void ExportSheet::setChooserObject(QObject* chooser)
{
    if (m_chooserObject == chooser)
        return;
    m_chooserObject = chooser;
    // An object that does not implement SaveLocationChooser yields null here, so activeChooser
    // falls back to the default.
    m_chooser = dynamic_cast<SaveLocationChooser*>(chooser);
    emit chooserChanged();
}

void ExportSheet::setChooser(SaveLocationChooser* chooser)
{
    // Clearing the QObject side makes the chooser property read null while the plain C++ chooser
    // is active.
    m_chooserObject = nullptr;
    m_chooser = chooser;
    emit chooserChanged();
}

void ExportSheet::setDefaultChooser(SaveLocationChooser* chooser)
{
    defaultChooser = chooser;
}

SaveLocationChooser* ExportSheet::activeChooser() const
{
    // A sheet's own chooser wins; otherwise the process-wide default, which may also be null.
    return m_chooser ? m_chooser : defaultChooser;
}

QString ExportSheet::initialSaveFolder(const QString& lastFolder, const QString& home)
{
    // For example, if the last folder was deleted and home is /home/u, the result is
    // /home/u/Documents when that exists, else /home/u.
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        return lastFolder;
    const QString documents = home + QStringLiteral("/Documents");
    return QFileInfo(documents).isDir() ? documents : home;
}

QString ExportSheet::withPdfSuffix(const QString& path)
{
    // "a.PDF" is kept as is, "a" becomes "a.pdf", and "a.pdf.txt" becomes "a.pdf.txt.pdf".
    return path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".pdf");
}

QString ExportSheet::lastFolder()
{
    return lastExportFolder;
}

void ExportSheet::changeOptions(const std::function<void(ExportOptions&)>& change)
{
    // Edits a copy and compares it, so writing an unchanged value emits no optionsChanged.
    ExportOptions next = m_options;
    change(next);
    if (next == m_options)
        return;
    m_options = next;
    emit optionsChanged();
}

void ExportSheet::setScope(const QString& raw)
{
    // An unknown raw value is ignored and leaves the scope as it was.
    const auto scope = ExportScope::fromRawValue(raw);
    if (scope)
        changeOptions([&](ExportOptions& o) { o.scope = *scope; });
}

bool ExportSheet::selectionAvailable() const
{
    return m_state && !m_state->selectedMessageIDs().isEmpty();
}

QString ExportSheet::selectionChoiceText() const
{
    // The count reads 0 without a state, matching selectionAvailable being false.
    return QStringLiteral("Selected messages (%1)").arg(m_state ? m_state->selectedMessageIDs().size() : 0);
}

QString ExportSheet::selectionSummary() const
{
    const QList<Message> selected = m_state ? m_state->selectedMessages() : QList<Message>();
    const QString count = counted("%n message(s)", int(selected.size()));
    // The range uses the first and last messages as selectedMessages returns them; if either lacks
    // a date, only the count is shown.
    if (!selected.isEmpty() && selected.first().date && selected.last().date) {
        const DateFormatter& f = Format::shortDate();
        return count + QStringLiteral(", ") + f.format(*selected.first().date) + QStringLiteral(" – ") +
               f.format(*selected.last().date) + u'.';
    }
    return count + u'.';
}

void ExportSheet::setUseStart(bool on)
{
    if (on == m_useStart)
        return;
    m_useStart = on;
    // Turning a switch off drops its day; turning it on sets no day until the picker writes one.
    if (!on)
        m_options.startDate.reset();
    emit optionsChanged();
}

void ExportSheet::setUseEnd(bool on)
{
    if (on == m_useEnd)
        return;
    m_useEnd = on;
    if (!on)
        m_options.endDate.reset();
    emit optionsChanged();
}

QDate ExportSheet::startDay() const
{
    return localDay(m_options.startDate);
}

QDate ExportSheet::endDay() const
{
    return localDay(m_options.endDate);
}

QDate ExportSheet::startPickerDay() const
{
    // The fallback is only what the picker displays; the option stays absent until pickStartDay
    // runs.
    return m_options.startDate ? startDay() : QDate::currentDate().addYears(-1);
}

QDate ExportSheet::endPickerDay() const
{
    return m_options.endDate ? endDay() : QDate::currentDate();
}

void ExportSheet::pickStartDay(QDate day)
{
    if (!day.isValid())
        return;
    // For example, a pick of 1999-06-01 becomes 2001-01-01, and a future day becomes today.
    day = std::clamp(day, earliestDay(), latestDay());
    changeOptions([&](ExportOptions& o) { o.startDate = startOf(day); });
}

void ExportSheet::pickEndDay(QDate day)
{
    if (!day.isValid())
        return;
    day = std::clamp(day, earliestDay(), latestDay());
    changeOptions([&](ExportOptions& o) { o.endDate = startOf(day); });
}

void ExportSheet::setBatesEnabled(bool on)
{
    changeOptions([&](ExportOptions& o) { o.bates.enabled = on; });
}

void ExportSheet::setBatesPrefix(const QString& prefix)
{
    changeOptions([&](ExportOptions& o) { o.bates.prefix = prefix; });
}

void ExportSheet::setBatesStart(int start)
{
    // A start of -5 is stored as 0, and 2,000,000 is stored as 1,000,000.
    changeOptions([&](ExportOptions& o) { o.bates.start = std::clamp(start, 0, batesStartMax); });
}

void ExportSheet::setBatesPadding(int padding)
{
    // A padding of 0 becomes 1, and 12 becomes 10.
    changeOptions(
        [&](ExportOptions& o) { o.bates.padding = std::clamp(padding, batesPaddingMin, batesPaddingMax); });
}

QString ExportSheet::batesPreview() const
{
    return QStringLiteral("Preview: ") + m_options.bates.label(m_options.bates.start);
}

void ExportSheet::setIncludeCover(bool on)
{
    changeOptions([&](ExportOptions& o) { o.includeCover = on; });
}

void ExportSheet::setIncludeDeliveryDetails(bool on)
{
    changeOptions([&](ExportOptions& o) { o.includeDeliveryDetails = on; });
}

void ExportSheet::setIncludeDeclaration(bool on)
{
    changeOptions([&](ExportOptions& o) { o.includeDeclaration = on; });
}

int ExportSheet::jurisdictionIndex() const
{
    const auto all = DeclarationJurisdiction::allCases();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == m_options.declarationJurisdiction)
            return int(i);
    }
    // A jurisdiction that is not in allCases reports index 0.
    return 0;
}

void ExportSheet::setJurisdictionIndex(int index)
{
    const auto all = DeclarationJurisdiction::allCases();
    // Indexes outside the titles list are ignored rather than clamped.
    if (index < 0 || size_t(index) >= all.size())
        return;
    changeOptions([&](ExportOptions& o) { o.declarationJurisdiction = all[size_t(index)]; });
}

QStringList ExportSheet::jurisdictionTitles() const
{
    QStringList titles;
    for (const DeclarationJurisdiction j : DeclarationJurisdiction::allCases())
        titles.append(j.title());
    return titles;
}

QString ExportSheet::timeZone() const
{
    // An empty option means the system zone; the shown name is derived, not stored.
    return m_options.timeZone.isEmpty() ? QString::fromUtf8(QTimeZone::systemTimeZoneId()) : m_options.timeZone;
}

void ExportSheet::setTimeZone(const QString& id)
{
    const QByteArray name = id.trimmed().toUtf8();
    // Surrounding spaces are trimmed before the lookup; an empty or unknown id leaves the option
    // unchanged.
    if (name.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(name))
        return;
    changeOptions([&](ExportOptions& o) { o.timeZone = QString::fromUtf8(name); });
}

QStringList ExportSheet::timeZoneIds() const
{
    QStringList ids;
    for (const QByteArray& id : QTimeZone::availableTimeZoneIds())
        ids.append(QString::fromUtf8(id));
    ids.sort();
    return ids;
}

void ExportSheet::configureInitialScope()
{
    if (!m_state)
        return;
    // A selection takes priority over any filter dates.
    if (!m_state->selectedMessageIDs().isEmpty()) {
        changeOptions([](ExportOptions& o) { o.scope = ExportScope::messageRange; });
        return;
    }
    const MessageFilter& filter = m_state->filter();
    // The switches live outside ExportOptions, so this path sets the fields directly and emits
    // once, instead of going through changeOptions, whose comparison would miss a change to only
    // the switches.
    if (filter.startDate || filter.endDate) {
        m_useStart = filter.startDate.has_value();
        m_useEnd = filter.endDate.has_value();
        m_options.scope = ExportScope::dateRange;
        m_options.startDate = filter.startDate;
        m_options.endDate = filter.endDate;
        emit optionsChanged();
        return;
    }
    changeOptions([](ExportOptions& o) { o.scope = ExportScope::all; });
}

QString ExportSheet::suggestedFilename() const
{
    const auto conversation = m_state ? m_state->selectedConversation() : std::nullopt;
    QString title = conversation ? m_state->title(*conversation) : QStringLiteral("Messages");
    // For example, "a/b:c" gives "a-b-c — messages.pdf".
    for (const QChar c : {u'/', u':', u'\\'})
        title.replace(c, u'-');
    if (m_options.productionFolder)
        return title + QStringLiteral(" — production");
    if (m_options.format == ExportFormat::rsmf)
        return title + QStringLiteral(" — RSMF");
    return title + QStringLiteral(" — messages.pdf");
}

QString ExportSheet::title() const
{
    if (m_options.productionFolder)
        return tr("Export a production folder");
    return m_options.format == ExportFormat::rsmf ? tr("Export to RSMF") : tr("Export to PDF");
}

void ExportSheet::setFormat(const QString& raw)
{
    const auto format = exportFormatFromRawValue(raw);
    if (!format || *format == m_options.format)
        return;
    changeOptions([&](ExportOptions& o) { o.format = *format; });
}

void ExportSheet::setProductionFolder(bool on)
{
    if (on == m_options.productionFolder)
        return;
    changeOptions([&](ExportOptions& o) { o.productionFolder = on; });
}

void ExportSheet::setRsmfSlicing(const QString& raw)
{
    const auto slicing = rsmfSlicingFromRawValue(raw);
    if (!slicing || *slicing == m_options.rsmfSlicing)
        return;
    changeOptions([&](ExportOptions& o) { o.rsmfSlicing = *slicing; });
}

void ExportSheet::startExport()
{
    SaveLocationChooser* chooser = activeChooser();
    // Also returns while an export is already running, so a second click starts nothing.
    if (!m_state || !chooser || m_state->isExporting())
        return;
    SaveLocationRequest request;
    request.suggestedName = suggestedFilename();
    request.title = title();
    request.initialFolder = initialSaveFolder(lastExportFolder, QDir::homePath());
    // RSMF and production folders are written into a new folder of the name chosen: no suffix,
    // and no file to replace.
    const bool folder = writesFolder();
    // Folder exports drop the PDF filter and suffix that SaveLocationRequest carries by default.
    if (folder) {
        request.nameFilters = {QStringLiteral("New folder (*)")};
        request.defaultSuffix.clear();
    }
    // The chooser may answer after the sheet is destroyed; the guarded pointer turns such late
    // answers into no-ops. The raw chooser pointer is captured as is and must outlive the dialog.
    QPointer<ExportSheet> self(this);
    chooser->chooseSaveLocation(request, [self, chooser, folder](std::optional<QString> chosen) {
        if (!self || !chosen || chosen->isEmpty() || !self->m_state)
            return; // cancelled: the sheet stays open with its settings
        const QString path = folder ? *chosen : withPdfSuffix(*chosen);
        // A folder export never asks about replacing, and neither does a new file; only an
        // existing PDF path goes through confirmReplace.
        if (folder || !QFileInfo::exists(path)) {
            self->exportTo(path);
            return;
        }
        chooser->confirmReplace(path, [self, path](bool replace) {
            if (self && replace)
                self->exportTo(path);
        });
    });
}

void ExportSheet::exportTo(const QString& path)
{
    if (!m_state || m_state->isExporting())
        return;
    // Recorded before exporting, so the next dialog opens in this folder even if the export is
    // refused.
    lastExportFolder = QFileInfo(path).absolutePath();
    // Set before exportPDF, so a finish reported from inside that call can already be matched.
    m_writing = path;
    m_state->exportPDF(m_options, path);
    if (!m_state->isExporting())
        m_writing.clear(); // refused before it started; the state says why
}

void ExportSheet::exportFinished(const QString& path, bool succeeded)
{
    // Finishes of exports started elsewhere, or after this sheet's path was cleared, are ignored.
    if (m_writing.isEmpty() || path != m_writing)
        return;
    m_writing.clear();
    // A failed export clears the path but leaves the sheet open with its settings.
    if (succeeded)
        emit dismissRequested();
}

} // namespace trovane
