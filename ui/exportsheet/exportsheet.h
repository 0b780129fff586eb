#pragma once
// ExportSheet: what the export sheet edits and does, for the QML ExportView. It holds a private
// ExportOptions (the defaults at first), starts from a scope that matches what the user looks at
// (configureInitialScope), asks for a destination through a SaveLocationChooser, and hands both to
// AppState::exportPDF. One sheet object per presentation; nothing is kept between exports.
//
// Dates: the pickers show and set calendar days (the user's time zone). A picked day is stored as
// the start of that day; the export counts only the day. While a switch is on and no day has been
// picked, the picker shows its fallback (one year ago, or today) and the option stays absent.
//
// Threads: main thread only.

#include "core/appstate.h"
#include "export/exportoptions.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace trovane {

// What the save dialog is asked for: a PDF only, with this name proposed in this folder and new
// folders allowed.
struct SaveLocationRequest
{
    QString title = QStringLiteral("Export to PDF");
    QString suggestedName;
    QString initialFolder;
    QStringList nameFilters{QStringLiteral("PDF document (*.pdf)")};
    QString defaultSuffix = QStringLiteral("pdf");
    bool canCreateFolders = true;
};

// The save dialog behind the sheet, and the question asked before an existing file is replaced.
// Each answer may come at once or later, on the main thread.
class SaveLocationChooser
{
public:
    virtual ~SaveLocationChooser() = default;
    // `done` gets the chosen file's path, or nothing when the user cancelled.
    virtual void chooseSaveLocation(const SaveLocationRequest& request,
                                    std::function<void(std::optional<QString>)> done) = 0;
    // `path` exists: `done(true)` only when the user agreed to replace it.
    virtual void confirmReplace(const QString& path, std::function<void(bool)> done) = 0;
};

class ExportSheet : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(trovane::AppState* state READ state WRITE setState NOTIFY stateChanged)
    // The dialog that asks where to save, when it is not the default one (tests give their own).
    Q_PROPERTY(QObject* chooser READ chooserObject WRITE setChooserObject NOTIFY chooserChanged)

    // "messageRange", "dateRange" or "all".
    Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY optionsChanged)
    // The selection's choice is listed only while messages are selected; its label carries the count.
    Q_PROPERTY(bool selectionAvailable READ selectionAvailable NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionChoiceText READ selectionChoiceText NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionSummary READ selectionSummary NOTIFY selectionChanged)

    Q_PROPERTY(bool useStart READ useStart WRITE setUseStart NOTIFY optionsChanged)
    Q_PROPERTY(bool useEnd READ useEnd WRITE setUseEnd NOTIFY optionsChanged)
    // The options' days; invalid while absent.
    Q_PROPERTY(QDate startDay READ startDay NOTIFY optionsChanged)
    Q_PROPERTY(QDate endDay READ endDay NOTIFY optionsChanged)
    // What the pickers show: the option's day, else one year ago (start) or today (end).
    Q_PROPERTY(QDate startPickerDay READ startPickerDay NOTIFY optionsChanged)
    Q_PROPERTY(QDate endPickerDay READ endPickerDay NOTIFY optionsChanged)
    // The pickers' range: 1 January 2001 to today.
    Q_PROPERTY(QDate earliestDay READ earliestDay CONSTANT)
    Q_PROPERTY(QDate latestDay READ latestDay CONSTANT)

    Q_PROPERTY(bool batesEnabled READ batesEnabled WRITE setBatesEnabled NOTIFY optionsChanged)
    Q_PROPERTY(QString batesPrefix READ batesPrefix WRITE setBatesPrefix NOTIFY optionsChanged)
    // 0 … 1,000,000.
    Q_PROPERTY(int batesStart READ batesStart WRITE setBatesStart NOTIFY optionsChanged)
    // 1 … 10.
    Q_PROPERTY(int batesPadding READ batesPadding WRITE setBatesPadding NOTIFY optionsChanged)
    // "Preview: " and the label of the start number.
    Q_PROPERTY(QString batesPreview READ batesPreview NOTIFY optionsChanged)

    Q_PROPERTY(bool includeCover READ includeCover WRITE setIncludeCover NOTIFY optionsChanged)
    Q_PROPERTY(bool includeDeliveryDetails READ includeDeliveryDetails WRITE setIncludeDeliveryDetails NOTIFY
                   optionsChanged)
    Q_PROPERTY(
        bool includeDeclaration READ includeDeclaration WRITE setIncludeDeclaration NOTIFY optionsChanged)
    // Index into jurisdictionTitles.
    Q_PROPERTY(int jurisdictionIndex READ jurisdictionIndex WRITE setJurisdictionIndex NOTIFY optionsChanged)
    Q_PROPERTY(QStringList jurisdictionTitles READ jurisdictionTitles CONSTANT)

    // The IANA zone the PDF's times are in and its days cut in; this computer's zone until another
    // is chosen. Setting a name that is not a known zone changes nothing.
    Q_PROPERTY(QString timeZone READ timeZone WRITE setTimeZone NOTIFY optionsChanged)
    // Every zone that may be chosen, sorted by name.
    Q_PROPERTY(QStringList timeZoneIds READ timeZoneIds CONSTANT)

    // An export is running (the sheet may have been opened again during it).
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    // "pdf" or "rsmf": what the export writes, unless productionFolder (which writes both).
    Q_PROPERTY(QString format READ format WRITE setFormat NOTIFY optionsChanged)
    // Write a production folder: the PDF, the RSMF files, the attachments, manifest.json, SHA256SUMS.
    Q_PROPERTY(bool productionFolder READ productionFolder WRITE setProductionFolder NOTIFY optionsChanged)
    // "day" (one RSMF file per day, the default) or "whole" (one for everything).
    Q_PROPERTY(QString rsmfSlicing READ rsmfSlicing WRITE setRsmfSlicing NOTIFY optionsChanged)
    // The export makes a PDF (the PDF format, or a production folder): the Bates, cover and
    // declaration settings apply.
    Q_PROPERTY(bool includesPdf READ includesPdf NOTIFY optionsChanged)
    // The export makes a new folder (RSMF or a production folder) rather than one file.
    Q_PROPERTY(bool writesFolder READ writesFolder NOTIFY optionsChanged)
    // "Export to PDF", "Export to RSMF" or "Export a production folder".
    Q_PROPERTY(QString title READ title NOTIFY optionsChanged)

public:
    static constexpr int batesStartMax = 1'000'000;
    static constexpr int batesPaddingMin = 1, batesPaddingMax = 10;

    explicit ExportSheet(QObject* parent = nullptr);

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QObject* chooserObject() const { return m_chooserObject; }
    void setChooserObject(QObject* chooser);
    // For C++ callers (tests): a chooser that is no QObject. Not owned; must outlive its use.
    void setChooser(SaveLocationChooser* chooser);
    // The chooser of every sheet given none: the desktop's own dialog in the application. Not
    // owned; must outlive the sheets.
    static void setDefaultChooser(SaveLocationChooser* chooser);

    // Where the save dialog opens: the folder of the last export of this process when it still
    // exists, else `home`/Documents when it exists, else `home`.
    static QString initialSaveFolder(const QString& lastFolder, const QString& home);
    // The chosen path with ".pdf" appended unless it already ends in ".pdf" (in any letter case).
    static QString withPdfSuffix(const QString& path);
    // The folder of the last file this process exported to (empty before the first).
    static QString lastFolder();

    const ExportOptions& options() const { return m_options; }

    QString scope() const { return m_options.scope.rawValue(); }
    void setScope(const QString& raw);
    bool selectionAvailable() const;
    QString selectionChoiceText() const;
    QString selectionSummary() const;

    bool useStart() const { return m_useStart; }
    void setUseStart(bool on);
    bool useEnd() const { return m_useEnd; }
    void setUseEnd(bool on);
    QDate startDay() const;
    QDate endDay() const;
    QDate startPickerDay() const;
    QDate endPickerDay() const;
    QDate earliestDay() const { return QDate(2001, 1, 1); }
    QDate latestDay() const { return QDate::currentDate(); }
    // The pickers write here; a day outside the range is clamped into it.
    Q_INVOKABLE void pickStartDay(QDate day);
    Q_INVOKABLE void pickEndDay(QDate day);

    bool batesEnabled() const { return m_options.bates.enabled; }
    void setBatesEnabled(bool on);
    QString batesPrefix() const { return m_options.bates.prefix; }
    void setBatesPrefix(const QString& prefix);
    int batesStart() const { return int(m_options.bates.start); }
    void setBatesStart(int start);
    int batesPadding() const { return int(m_options.bates.padding); }
    void setBatesPadding(int padding);
    QString batesPreview() const;

    bool includeCover() const { return m_options.includeCover; }
    void setIncludeCover(bool on);
    bool includeDeclaration() const { return m_options.includeDeclaration; }
    // A detail line under each message (service, delivered and read times); off by default.
    bool includeDeliveryDetails() const { return m_options.includeDeliveryDetails; }
    void setIncludeDeliveryDetails(bool on);
    void setIncludeDeclaration(bool on);
    int jurisdictionIndex() const;
    void setJurisdictionIndex(int index);
    QStringList jurisdictionTitles() const;
    QString format() const { return rawValue(m_options.format); }
    void setFormat(const QString& raw);
    bool productionFolder() const { return m_options.productionFolder; }
    void setProductionFolder(bool on);
    QString rsmfSlicing() const { return rawValue(m_options.rsmfSlicing); }
    void setRsmfSlicing(const QString& raw);
    bool includesPdf() const { return m_options.productionFolder || m_options.format == ExportFormat::pdf; }
    bool writesFolder() const { return !includesPdf() || m_options.productionFolder; }
    QString title() const;

    QString timeZone() const;
    void setTimeZone(const QString& id);
    QStringList timeZoneIds() const;

    bool isExporting() const { return m_state && m_state->isExporting(); }

    // The scope from what the user looks at: the selection when messages are selected; else the
    // search filter's dates when it has either; else the whole conversation.
    Q_INVOKABLE void configureInitialScope();
    // The selected conversation's title with "/", ":" and "\" turned into "-", then
    // " — messages.pdf"; "Messages — messages.pdf" when none is selected. A folder's name ends in
    // " — RSMF" or " — production" instead.
    Q_INVOKABLE QString suggestedFilename() const;
    // Asks the chooser where to save (".pdf" added when missing); an existing file is replaced only
    // once the user confirmed. Then calls AppState::exportPDF with the current options; the sheet
    // stays open while the PDF is written and emits `dismissRequested` once it is. A cancelled
    // dialog or question, or a failed export, changes nothing in the sheet, so nothing typed is
    // lost. Ignored while an export runs or without a chooser.
    Q_INVOKABLE void startExport();

signals:
    void stateChanged();
    void chooserChanged();
    void optionsChanged();
    void selectionChanged();
    void isExportingChanged();
    // The sheet is to close.
    void dismissRequested();

private:
    void changeOptions(const std::function<void(ExportOptions&)>& change);
    SaveLocationChooser* activeChooser() const;
    void exportTo(const QString& path);
    void exportFinished(const QString& path, bool succeeded);

    QPointer<AppState> m_state;
    QList<QMetaObject::Connection> m_connections;
    QPointer<QObject> m_chooserObject;
    SaveLocationChooser* m_chooser = nullptr;
    ExportOptions m_options;
    bool m_useStart = false;
    bool m_useEnd = false;
    // The file this sheet's export is writing; empty while none runs.
    QString m_writing;
};

} // namespace trovane
