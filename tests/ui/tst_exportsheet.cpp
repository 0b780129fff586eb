// The export sheet's controller over a real case: the initial scope from a selection, from the
// search filter's dates, or the whole conversation; the selection's summary; the date switches;
// the Bates preview and ranges; the proposed file name; and Export, which asks the save dialog and
// hands the sheet's options to the export (checked in the PDF it writes), or does nothing when the
// dialog is cancelled.

#include "corefixture.h"

#include "export/rsmfvalidator.h"
#include "messages/format.h"
#include "ui/exportsheet/exportsheet.h"

#include "app/uisetup.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTimeZone>

#include <poppler-qt6.h>

using namespace coretest;

namespace {

// Answers with a fixed path (or a cancel) and a fixed answer to "replace it?", remembering what it
// was asked. A QObject, so the QML sheet can be given one.
class ScriptedChooser : public QObject, public SaveLocationChooser
{
public:
    std::optional<QString> answer;
    bool replace = false;
    QList<SaveLocationRequest> asked;
    QStringList askedToReplace;

    // Calls `done` before returning, so the sheet's continuation runs inside `startExport` itself.
    // The tests can therefore check the chooser's records and the sheet's state on the very next
    // line.
    void chooseSaveLocation(const SaveLocationRequest& request,
                            std::function<void(std::optional<QString>)> done) override
    {
        asked.append(request);
        done(answer);
    }
    // Records the path it was asked about and answers synchronously with `replace`. With the
    // default `false`, every replacement is declined until a test sets it.
    void confirmReplace(const QString& path, std::function<void(bool)> done) override
    {
        askedToReplace.append(path);
        done(replace);
    }
};

// 14:00 UTC on 4 March 2024. Dated messages are placed `i / 2` days after it, so rows 1 through 5
// fall on three consecutive days: 4, 5 and 6 March, as the RSMF file names later expect.
const QDateTime start(QDate(2024, 3, 4), QTime(14, 0), QTimeZone::utc());

// One conversation titled by `title` (a group with that display name) holding 6 messages over three
// days, the first without a date.
QString writeCase(Library& library, const QString& title)
{
    // The returned value is what `Library::importCase` is given in `openCase`.
    return library.writeSource(QStringLiteral("src"), [&](FixtureBuilder& b) {
        const qint64 ann = b.addHandle(handleRow(QStringLiteral("ann@example.com")));
        const qint64 bob = b.addHandle(handleRow(QStringLiteral("+15550002222")));
        ChatRow chat;
        chat.style = 43;
        chat.displayName = title;
        chat.participants = {ann, bob};
        const qint64 chatID = b.addChat(chat);
        for (int i = 0; i < 6; ++i) {
            MessageRow m;
            m.chats = {chatID};
            // Odd rows are from me and carry no handle (0); even rows 0, 2 and 4 come from ann.
            m.fromMe = i % 2;
            m.handle = m.fromMe ? 0 : ann;
            // Row 0 is undated. Rows 1..5 get `start` plus 0, 1, 1, 2, 2 days, plus `i`, so two
            // rows on the same day still sit at distinct, ordered instants.
            m.date = i == 0 ? std::nullopt : std::optional<qint64>(appleNanos(start.addDays(i / 2)) + i);
            m.text = QStringLiteral("line %1").arg(i);
            b.addMessage(m);
        }
    });
}

// `state` is declared after `library`, so it is destroyed first. On failure `openCase` returns a
// default `Opened` whose `state` is null, which each test checks with `QVERIFY(o.state)` before
// using it.
struct Opened
{
    std::unique_ptr<Library> library = std::make_unique<Library>();
    std::unique_ptr<AppState> state;
};

// Imports the case, reopens it, selects its only conversation and waits for the messages to load.
// Tests index `messages()` directly, so both waits must succeed or the result has no state.
Opened openCase(const QString& title = QStringLiteral("Book Club"))
{
    Opened o;
    o.library->importCase(writeCase(*o.library, title));
    o.state = std::make_unique<AppState>(o.library->manager());
    o.state->reopenMostRecent();
    if (!waitOpened(*o.state))
        return {};
    // The case holds a single conversation, so the first one is the case written above.
    o.state->selectConversation(o.state->conversations().first().id);
    // Without this wait `messages()` could still be empty when tests read rows 1..3.
    if (!QTest::qWaitFor([&] { return !o.state->isLoadingMessages(); }, waitMs))
        return {};
    return o;
}

} // namespace

class TestExportSheet : public QObject
{
    Q_OBJECT

private slots:
    // All tests run in `testZone`. `timeZoneChoice` expects the sheet to report this zone when
    // none was chosen, and the filter days below become instants in it.
    void initTestCase() { setZone(testZone); }

    void initialScope_data()
    {
        // With 3, rows 1 to 3 are selected, three messages, which is what "Selected messages (3)"
        // counts.
        QTest::addColumn<int>("selected"); // messages selected, from the second one on
        QTest::addColumn<std::optional<QDate>>("filterStart");
        QTest::addColumn<std::optional<QDate>>("filterEnd");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("useStart");
        QTest::addColumn<bool>("useEnd");
        const std::optional<QDate> none;
        const std::optional<QDate> march1 = QDate(2024, 3, 1);
        // A selection outranks the filter's start date: the scope is `messageRange` and neither
        // date switch is turned on.
        QTest::addRow("selection wins over filter dates")
            << 3 << march1 << none << "messageRange" << false << false;
        QTest::addRow("start only") << 0 << march1 << none << "dateRange" << true << false;
        QTest::addRow("end only") << 0 << none << std::optional<QDate>(QDate(2024, 3, 9)) << "dateRange"
                                  << false << true;
        QTest::addRow("both") << 0 << march1 << std::optional<QDate>(QDate(2024, 3, 9)) << "dateRange" << true
                              << true;
        // No selection and no filter dates leave the scope at `all`.
        QTest::addRow("nothing") << 0 << none << none << "all" << false << false;
    }

    void initialScope()
    {
        QFETCH(int, selected);
        QFETCH(std::optional<QDate>, filterStart);
        QFETCH(std::optional<QDate>, filterEnd);
        Opened o = openCase();
        QVERIFY(o.state);
        AppState& state = *o.state;
        if (selected > 0) {
            // The first call selects row 1 alone; the second, passing `true`, reaches row
            // `selected`, and the summary then counts the rows between them.
            state.selectMessage(state.messages()[1].id, false);
            state.selectMessage(state.messages()[selected].id, true);
        }
        MessageFilter filter;
        // Filter bounds are the start of the given day in the test zone; `dateRange` must carry
        // exactly these instants over.
        if (filterStart)
            filter.startDate = Instant::fromDateTime(filterStart->startOfDay());
        if (filterEnd)
            filter.endDate = Instant::fromDateTime(filterEnd->startOfDay());
        state.setFilter(filter);

        ExportSheet sheet;
        sheet.setState(&state);
        // Only `configureInitialScope` reads the selection and the filter; `setState` alone leaves
        // the scope at `all`.
        QCOMPARE(sheet.scope(), QStringLiteral("all")); // the defaults until configured
        sheet.configureInitialScope();
        QTEST(sheet.scope(), "scope");
        QTEST(sheet.useStart(), "useStart");
        QTEST(sheet.useEnd(), "useEnd");
        QCOMPARE(sheet.selectionAvailable(), selected > 0);
        if (sheet.scope() == u"dateRange") {
            QCOMPARE(sheet.options().startDate, filter.startDate);
            QCOMPARE(sheet.options().endDate, filter.endDate);
            // With only an end date, `startDay` is an invalid `QDate` rather than some fallback
            // day.
            QCOMPARE(sheet.startDay(), filterStart.value_or(QDate()));
            if (filterStart)
                QCOMPARE(sheet.startPickerDay(), *filterStart);
        } else {
            // Only the scope changes.
            ExportOptions defaults;
            // Copying the scope into a default `ExportOptions` proves `configureInitialScope`
            // changed nothing else: no dates, no Bates settings.
            defaults.scope = sheet.options().scope;
            QCOMPARE(sheet.options(), defaults);
        }
        if (selected > 0) {
            QCOMPARE(sheet.selectionChoiceText(), QStringLiteral("Selected messages (3)"));
            const DateFormatter& f = Format::shortDate();
            // The summary shows the count, then the short dates of the first and last selected
            // rows (1 and 3), joined by an en dash.
            QCOMPARE(sheet.selectionSummary(),
                     QStringLiteral("3 messages, %1 – %2.")
                         .arg(f.format(*state.messages()[1].date), f.format(*state.messages()[3].date)));
            // The choice and the summary follow the live selection; the scope stays.
            state.clearMessageSelection();
            // `selectionAvailable` is read from the live selection each time, while the scope
            // chosen earlier is not reset.
            QVERIFY(!sheet.selectionAvailable());
            QCOMPARE(sheet.scope(), QStringLiteral("messageRange"));
        }
    }

    void selectionSummary_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("expected"); // %1, %2: first and last day
        // A single row 2 gives the singular "message", with its own date as both first and last
        // day.
        QTest::addRow("one message is singular") << QList<int>{2} << "1 message, %1 – %2.";
        // Row 0 has no date, so the summary gives only the count and leaves out the date range.
        QTest::addRow("undated first message") << QList<int>{0, 1} << "2 messages.";
        // The loop below does not run, so nothing is selected and the count is zero.
        QTest::addRow("none") << QList<int>{} << "0 messages.";
    }

    void selectionSummary()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QString, expected);
        Opened o = openCase();
        QVERIFY(o.state);
        for (int r : rows)
            o.state->selectMessage(o.state->messages()[r].id, r != rows.first());
        ExportSheet sheet;
        sheet.setState(o.state.get());
        // Only rows with placeholders need dates; for the undated and empty rows `expected` is
        // used as written.
        if (expected.contains(u"%1")) {
            const DateFormatter& f = Format::shortDate();
            expected = expected.arg(f.format(*o.state->messages()[rows.first()].date),
                                    f.format(*o.state->messages()[rows.last()].date));
        }
        QCOMPARE(sheet.selectionSummary(), expected);
    }

    // No state is attached: the switches and pickers work on the sheet's options alone.
    void dateSwitches()
    {
        ExportSheet sheet;
        QSignalSpy changed(&sheet, &ExportSheet::optionsChanged);
        // Turning a switch on sets no date: the picker shows its fallback.
        sheet.setUseStart(true);
        sheet.setUseEnd(true);
        QVERIFY(!sheet.options().startDate && !sheet.options().endDate);
        // With no date set, the start picker shows one year ago and the end picker today.
        QCOMPARE(sheet.startPickerDay(), QDate::currentDate().addYears(-1));
        QCOMPARE(sheet.endPickerDay(), QDate::currentDate());
        sheet.pickStartDay(QDate(2023, 5, 6));
        // Picking a day stores the start of that day in the test zone as the option's instant.
        QCOMPARE(sheet.options().startDate, Instant::fromDateTime(QDate(2023, 5, 6).startOfDay()));
        QCOMPARE(sheet.startPickerDay(), QDate(2023, 5, 6));
        // Off clears the date; on again leaves it absent.
        sheet.setUseStart(false);
        QVERIFY(!sheet.options().startDate);
        sheet.setUseStart(true);
        // Turning the switch off dropped the 2023-05-06 date, and turning it on again does not
        // bring it back.
        QVERIFY(!sheet.options().startDate);
        QCOMPARE(sheet.startPickerDay(), QDate::currentDate().addYears(-1));
        // Days outside the picker's range are brought inside it.
        sheet.pickStartDay(QDate(1999, 1, 1));
        // 1999-01-01 is raised to the lower bound 2001-01-01; a day after today is lowered to
        // today.
        QCOMPARE(sheet.startDay(), QDate(2001, 1, 1));
        sheet.pickEndDay(QDate::currentDate().addDays(30));
        QCOMPARE(sheet.endDay(), QDate::currentDate());
        // Counted with `>=` because only a lower bound is asserted, not how many signals each
        // setter emits.
        QVERIFY(changed.size() >= 6);
    }

    void batesPreview()
    {
        ExportSheet sheet;
        // Defaults: no prefix, and the number shown is "000001".
        QCOMPARE(sheet.batesPreview(), QStringLiteral("Preview: 000001"));
        sheet.setBatesPrefix(QStringLiteral("BAKER"));
        sheet.setBatesStart(27);
        sheet.setBatesPadding(4);
        // 27 zero-padded to 4 digits after the prefix gives BAKER0027.
        QCOMPARE(sheet.batesPreview(), QStringLiteral("Preview: BAKER0027"));
        // The steppers' ranges hold whatever is typed.
        sheet.setBatesStart(-5);
        // The start is held in 0..1,000,000 and the padding in 1..10, as the steppers allow.
        QCOMPARE(sheet.batesStart(), 0);
        sheet.setBatesStart(5'000'000);
        QCOMPARE(sheet.batesStart(), 1'000'000);
        sheet.setBatesPadding(0);
        QCOMPARE(sheet.batesPadding(), 1);
        sheet.setBatesPadding(99);
        QCOMPARE(sheet.batesPadding(), 10);
        // 1,000,000 has seven digits; padded to ten it becomes 0001000000.
        QCOMPARE(sheet.batesPreview(), QStringLiteral("Preview: BAKER0001000000"));
        QCOMPARE(sheet.jurisdictionTitles(),
                 (QStringList{QStringLiteral("Generic / international"), QStringLiteral("United States"),
                              QStringLiteral("Canada"), QStringLiteral("United Kingdom")}));
        sheet.setJurisdictionIndex(3);
        // Index 3 is the fourth title, "United Kingdom".
        QCOMPARE(sheet.options().declarationJurisdiction, DeclarationJurisdiction::unitedKingdom);
        sheet.setJurisdictionIndex(7);
        // An index past the four titles is ignored, and the previous choice stays.
        QCOMPARE(sheet.jurisdictionIndex(), 3);
    }

    void timeZoneChoice()
    {
        ExportSheet sheet;
        QSignalSpy changed(&sheet, &ExportSheet::optionsChanged);
        // This computer's zone until another is chosen; only known zones are taken.
        QCOMPARE(sheet.timeZone(), QString::fromLatin1(testZone));
        // An empty `timeZone` option means the computer's zone, which `timeZone()` then reports by
        // name.
        QVERIFY(sheet.options().timeZone.isEmpty());
        const QStringList zones = sheet.timeZoneIds();
        QVERIFY(zones.contains("Asia/Tokyo"));
        QVERIFY(std::is_sorted(zones.begin(), zones.end()));
        // Neither an unknown id nor an empty string is taken, and neither emits `optionsChanged`.
        sheet.setTimeZone(QStringLiteral("Mars/Olympus_Mons"));
        sheet.setTimeZone(QString());
        QCOMPARE(changed.count(), 0);
        // Surrounding spaces are trimmed before the id is looked up; the accepted change emits
        // once.
        sheet.setTimeZone(QStringLiteral(" Asia/Tokyo "));
        QCOMPARE(sheet.options().timeZone, QStringLiteral("Asia/Tokyo"));
        QCOMPARE(sheet.timeZone(), QStringLiteral("Asia/Tokyo"));
        QCOMPARE(changed.count(), 1);
    }

    // The zone field shows what the export will use: a zone typed (or completed) and left with Tab
    // is taken as one confirmed with Return; text that names no zone gives way to the zone in use.
    void typedZoneIsTheZoneUsed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("leaveWith");
        QTest::addColumn<QString>("used");
        QTest::addRow("Tab") << "Asia/Tokyo" << int(Qt::Key_Tab) << "Asia/Tokyo";
        QTest::addRow("Return") << "Europe/Paris" << int(Qt::Key_Return) << "Europe/Paris";
        // Text that names no zone falls back to the zone in use, here the test zone.
        QTest::addRow("no such zone, Tab") << "Mars/Base" << int(Qt::Key_Tab) << QString::fromLatin1(testZone);
    }

    void typedZoneIsTheZoneUsed()
    {
        QFETCH(QString, typed);
        QFETCH(int, leaveWith);
        QFETCH(QString, used);
        Opened o = openCase();
        QVERIFY(o.state);
        QQmlEngine engine;
        ui::prepareEngine(engine);
        QQuickView view(&engine, nullptr);
        // `answer` is unset, so the dialog reads as cancelled and nothing is written.
        ScriptedChooser chooser; // Return also starts the export: asked, then cancelled
        view.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject*>(o.state.get())},
                                   {QStringLiteral("chooser"), QVariant::fromValue<QObject*>(&chooser)}});
        view.setSource(QUrl(QStringLiteral("qrc:/Trovane/ExportSheet/ExportView.qml")));
        QVERIFY2(view.rootObject(), qPrintable(view.errors().value(0).toString()));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The QML root exposes its controller as `sheet`, so the C++ side can read what the field
        // committed.
        auto* sheet = view.rootObject()->property("sheet").value<ExportSheet*>();
        auto* zone = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("timeZone"));
        QVERIFY(sheet && zone);
        // The zone control's `contentItem` is the text field that takes the typing.
        auto* field = zone->property("contentItem").value<QQuickItem*>();
        QVERIFY(field);
        field->forceActiveFocus();
        QVERIFY(field->hasActiveFocus());
        // Ctrl+A selects the current zone's name, so the typed characters replace it instead of
        // being appended.
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : typed)
            QTest::keyClick(&view, c.toLatin1());
        QTest::keyClick(&view, Qt::Key(leaveWith));
        QCOMPARE(sheet->timeZone(), used);
        QCOMPARE(zone->property("editText").toString(), used);
        // Only Return also triggers Export, so only it asks the chooser, once.
        QCOMPARE(chooser.asked.size(), leaveWith == Qt::Key_Return ? 1 : 0);
    }

    void suggestedFilename_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // "/" and ":" each become "-"; the title's own spaces are kept.
        QTest::addRow("separators") << "A/B: Case"
                                    << "A-B- Case — messages.pdf";
        // A backslash is replaced with "-" in the same way.
        QTest::addRow("backslash") << "x\\y"
                                   << "x-y — messages.pdf";
        QTest::addRow("plain") << "Book Club"
                               << "Book Club — messages.pdf";
    }

    void suggestedFilename()
    {
        QFETCH(QString, title);
        Opened o = openCase(title);
        QVERIFY(o.state);
        ExportSheet sheet;
        sheet.setState(o.state.get());
        QTEST(sheet.suggestedFilename(), "name");
        // With no conversation selected, the name falls back to "Messages".
        o.state->selectConversation(std::nullopt);
        QCOMPARE(sheet.suggestedFilename(), QStringLiteral("Messages — messages.pdf"));
    }

    void exportHandsOverTheOptions()
    {
        Opened o = openCase();
        QVERIFY(o.state);
        AppState& state = *o.state;
        ScriptedChooser chooser;
        ExportSheet sheet;
        sheet.setState(&state);
        sheet.setChooser(&chooser);
        // `dismissRequested` is expected only once a file is written, never on cancel.
        QSignalSpy dismissed(&sheet, &ExportSheet::dismissRequested);
        sheet.setBatesPrefix(QStringLiteral("ZQX"));
        sheet.setBatesStart(27);
        sheet.setBatesPadding(4);
        sheet.setIncludeCover(false);
        sheet.setIncludeDeclaration(false);
        // Delivery details start off, so this setter is what turns them on.
        QVERIFY(!sheet.includeDeliveryDetails()); // off unless asked for
        sheet.setIncludeDeliveryDetails(true);
        QVERIFY(sheet.options().includeDeliveryDetails);

        // Cancelled: nothing starts, the sheet keeps its settings.
        sheet.startExport();
        QCOMPARE(chooser.asked.size(), 1);
        QCOMPARE(chooser.asked.first().suggestedName, QStringLiteral("Book Club — messages.pdf"));
        // A PDF export asks for the `pdf` suffix; folder exports below ask for none.
        QCOMPARE(chooser.asked.first().defaultSuffix, QStringLiteral("pdf"));
        QVERIFY(chooser.asked.first().canCreateFolders);
        QVERIFY(!state.isExporting());
        QCOMPARE(dismissed.size(), 0);
        QCOMPARE(sheet.batesPrefix(), QStringLiteral("ZQX"));

        // Chosen: the export runs with these options; the sheet stays open until the file is
        // written, then closes.
        const QString pdf = o.library->path(QStringLiteral("out.pdf"));
        chooser.answer = pdf;
        QSignalSpy exporting(&sheet, &ExportSheet::isExportingChanged);
        // The export starts before `startExport` returns and runs on, so `isExporting` is already
        // true while the write continues.
        sheet.startExport();
        QVERIFY(sheet.isExporting());
        QCOMPARE(dismissed.size(), 0);
        // `asked` stays at 2, the cancelled request and the chosen one; no third request is made.
        sheet.startExport(); // while it runs, Export does nothing
        QCOMPARE(chooser.asked.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        // One change when the export starts and one when it finishes.
        QCOMPARE(exporting.size(), 2);
        QCOMPARE(state.lastExportURL(), pdf);
        QCOMPARE(dismissed.size(), 1);
        // `pdf` did not exist beforehand, so no replacement question was needed.
        QVERIFY(chooser.askedToReplace.isEmpty()); // a new file needs no question

        const auto document = Poppler::Document::load(pdf);
        QVERIFY(document);
        // An empty `QRectF` asks Poppler for the text of the whole page.
        const QString first = document->page(0)->text(QRectF());
        // No cover and no declaration: the first page is the transcript, stamped from ZQX0027.
        QVERIFY2(first.contains(QStringLiteral("ZQX0027")), qPrintable(first));
        QVERIFY(first.contains(QStringLiteral("line 1")));
        // Delivery details on: the detail line under a message names its service.
        QVERIFY2(first.contains(QStringLiteral("iMessage")), qPrintable(first));
    }

    void saveFolder_data()
    {
        QTest::addColumn<bool>("lastExists");
        QTest::addColumn<bool>("documentsExists");
        QTest::addColumn<QString>("expected"); // relative to the scratch folder
        // The last folder used wins when it still exists.
        QTest::addRow("the last folder used") << true << true << "last";
        QTest::addRow("last one gone: Documents") << false << true << "home/Documents";
        QTest::addRow("neither: the home folder") << false << false << "home";
    }

    void saveFolder()
    {
        QFETCH(bool, lastExists);
        QFETCH(bool, documentsExists);
        QFETCH(QString, expected);
        QTemporaryDir scratch;
        QDir(scratch.path()).mkpath(QStringLiteral("home"));
        if (lastExists)
            QDir(scratch.path()).mkpath(QStringLiteral("last"));
        if (documentsExists)
            QDir(scratch.path()).mkpath(QStringLiteral("home/Documents"));
        // `initialSaveFolder(last, home)` picks `last` if it exists, else `home/Documents` if that
        // exists, else `home`.
        QCOMPARE(ExportSheet::initialSaveFolder(scratch.filePath(QStringLiteral("last")),
                                                scratch.filePath(QStringLiteral("home"))),
                 scratch.filePath(expected));
        // Nothing remembered yet reads as the last folder being gone.
        if (!lastExists)
            QCOMPARE(ExportSheet::initialSaveFolder(QString(), scratch.filePath(QStringLiteral("home"))),
                     scratch.filePath(expected));
    }

    void pdfSuffix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        // ".pdf" is appended unless the file name already ends in it, in any case.
        QTest::addRow("no suffix") << "/x/Case" << "/x/Case.pdf";
        QTest::addRow("already .pdf") << "/x/Case.pdf" << "/x/Case.pdf";
        QTest::addRow("upper case kept") << "/x/Case.PDF" << "/x/Case.PDF";
        // Only a ".pdf" ending counts, so ".txt" stays and ".pdf" is added after it.
        QTest::addRow("another suffix") << "/x/Case.txt" << "/x/Case.txt.pdf";
        // The suffix is judged on the file name alone; a folder ending in ".pdf" does not count.
        QTest::addRow("a folder named .pdf") << "/x.pdf/Case" << "/x.pdf/Case.pdf";
        QTest::addRow("dots in the name") << "/x/A. B — messages" << "/x/A. B — messages.pdf";
    }

    void pdfSuffix()
    {
        QFETCH(QString, typed);
        QTEST(ExportSheet::withPdfSuffix(typed), "saved");
    }

    // An existing file is replaced only after the user agreed, also when the ".pdf" that makes the
    // name collide was added by the sheet; the next dialog opens in that folder.
    void replacingAsksFirst()
    {
        Opened o = openCase();
        QVERIFY(o.state);
        AppState& state = *o.state;
        // `path(QString())` is the library's folder; `exports` is made inside it so a collision
        // can be set up.
        QDir(o.library->path(QString())).mkpath(QStringLiteral("exports"));
        const QString earlier = o.library->path(QStringLiteral("exports/keep.pdf"));
        writeFile(earlier, "an earlier export");
        ScriptedChooser chooser;
        // The sheet adds ".pdf", and the resulting name is `earlier`, so it is `earlier` that the
        // replacement question names.
        chooser.answer = o.library->path(QStringLiteral("exports/keep")); // typed without ".pdf"
        ExportSheet sheet;
        sheet.setState(&state);
        sheet.setChooser(&chooser);
        sheet.setBatesPrefix(QStringLiteral("KEPT"));
        QSignalSpy dismissed(&sheet, &ExportSheet::dismissRequested);

        // `replace` is still false, so the replacement is declined: nothing is exported and the
        // earlier file keeps its content.
        sheet.startExport(); // declined
        QCOMPARE(chooser.askedToReplace, QStringList{earlier});
        QVERIFY(!state.isExporting());
        QCOMPARE(readFile(earlier), QByteArray("an earlier export"));
        QCOMPARE(dismissed.size(), 0);
        QCOMPARE(sheet.batesPrefix(), QStringLiteral("KEPT"));

        chooser.replace = true; // agreed
        sheet.startExport();
        // Each attempt asks again; no earlier answer is remembered.
        QCOMPARE(chooser.askedToReplace.size(), 2);
        QVERIFY(state.isExporting());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        // The replaced file now begins with the PDF header.
        QVERIFY(readFile(earlier).startsWith("%PDF"));
        QCOMPARE(dismissed.size(), 1);
        // `lastFolder` is static, so it outlives this sheet and is read by the next one.
        QCOMPARE(ExportSheet::lastFolder(), o.library->path(QStringLiteral("exports")));

        // The next sheet's dialog opens where the last export went.
        ExportSheet next;
        next.setState(&state);
        next.setChooser(&chooser);
        // The next request is cancelled, so it only records the folder the dialog would open in.
        chooser.answer.reset();
        next.startExport();
        QCOMPARE(chooser.asked.last().initialFolder, o.library->path(QStringLiteral("exports")));
    }

    // A failed export leaves the sheet open with everything set in it, and the error reported.
    void failedExportKeepsTheSheet()
    {
        Opened o = openCase();
        QVERIFY(o.state);
        AppState& state = *o.state;
        ScriptedChooser chooser;
        // The parent folder does not exist, so the export fails after it has started.
        chooser.answer = o.library->path(QStringLiteral("no such folder/out.pdf"));
        ExportSheet sheet;
        sheet.setState(&state);
        sheet.setChooser(&chooser);
        sheet.setBatesPrefix(QStringLiteral("BAKER"));
        sheet.setBatesStart(27);
        sheet.setBatesPadding(4);
        QSignalSpy dismissed(&sheet, &ExportSheet::dismissRequested);
        sheet.startExport();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        // The failure is reported through the state, while the sheet stays open with its Bates
        // settings unchanged.
        QVERIFY(state.errorMessage().has_value());
        QCOMPARE(dismissed.size(), 0);
        QCOMPARE(sheet.batesPreview(), QStringLiteral("Preview: BAKER0027"));
        // No partial file is left at the chosen path.
        QVERIFY(!QFileInfo::exists(*chooser.answer));
    }

    void sheetKeysAndRendering()
    {
        Opened o = openCase();
        QVERIFY(o.state);
        AppState& state = *o.state;
        QQmlEngine engine;
        ui::prepareEngine(engine);
        QQuickView view(&engine, nullptr);
        ScriptedChooser chooser;
        view.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state)},
                                   {QStringLiteral("chooser"), QVariant::fromValue<QObject*>(&chooser)}});
        view.setSource(QUrl(QStringLiteral("qrc:/Trovane/ExportSheet/ExportView.qml")));
        QVERIFY2(view.rootObject(), qPrintable(view.errors().value(0).toString()));
        // The root's size is read before `show` so the window's own sizing does not enter into it.
        QCOMPARE(view.rootObject()->width(), 460.0);
        QCOMPARE(view.rootObject()->height(), 520.0);
        view.show();
        // Either wait is accepted, since the view need only be exposed for the checks below.
        QVERIFY(QTest::qWaitForWindowActive(&view) || QTest::qWaitForWindowExposed(&view));
        const auto visible = [&](const char* name) {
            auto* item = view.rootObject()->findChild<QQuickItem*>(QLatin1StringView(name));
            // An item that cannot be found counts as not visible.
            return item && item->isVisible();
        };
        // No selection: the selection's choice is not offered; the whole conversation is.
        QVERIFY(!visible("scopeSelection"));
        QVERIFY(visible("allCaption"));
        QVERIFY(!visible("renderingText"));

        // `dismissed` is a QML signal, so it is connected by its string signature.
        QSignalSpy dismissed(view.rootObject(), SIGNAL(dismissed()));
        // Return is Export…: the dialog is asked; cancelled, the sheet stays.
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(chooser.asked.size(), 1);
        QCOMPARE(dismissed.size(), 0);
        // Escape is Cancel.
        QTest::keyClick(&view, Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 1);

        // While an export runs: "Rendering…" shows and Export… is disabled.
        state.exportPDF(ExportOptions{}, o.library->path(QStringLiteral("running.pdf")));
        QVERIFY(state.isExporting());
        QVERIFY(visible("renderingText"));
        auto* exportButton = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("exportButton"));
        QVERIFY(!exportButton->isEnabled());
        // Once the export ends, the text hides and the button is enabled again.
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        QVERIFY(!visible("renderingText"));
        QVERIFY(exportButton->isEnabled());
    }

    void foldersFromTheSheet_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("slicing");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QStringList>("rsmfFiles");
        // The undated message goes into a file of its own when sliced by day.
        QTest::addRow("RSMF by day") << "rsmf" << false << "day" << "Book Club — RSMF"
                                     << QStringList{"2024-03-04_Book Club.rsmf", "2024-03-05_Book Club.rsmf",
                                                    "2024-03-06_Book Club.rsmf", "undated_Book Club.rsmf"};
        // Whole slicing gives one file named by the first and last dated days.
        QTest::addRow("RSMF whole") << "rsmf" << false << "whole" << "Book Club — RSMF"
                                    << QStringList{"2024-03-04_to_2024-03-06_Book Club.rsmf"};
        // A production folder writes the same day-sliced RSMF files into its `rsmf` subfolder.
        QTest::addRow("production folder") << "pdf" << true << "day" << "Book Club — production"
                                           << QStringList{"2024-03-04_Book Club.rsmf", "2024-03-05_Book Club.rsmf",
                                                          "2024-03-06_Book Club.rsmf", "undated_Book Club.rsmf"};
    }

    // The format choice reaches the export: a new folder of RSMF files that pass our validator, or a
    // production folder with its manifest and checksums.
    void foldersFromTheSheet()
    {
        QFETCH(QString, format);
        QFETCH(bool, production);
        QFETCH(QString, slicing);
        QFETCH(QString, suggested);
        QFETCH(QStringList, rsmfFiles);
        Opened o = openCase();
        QVERIFY(o.state);
        ScriptedChooser chooser;
        ExportSheet sheet;
        sheet.setState(o.state.get());
        sheet.setChooser(&chooser);
        QSignalSpy changed(&sheet, &ExportSheet::optionsChanged);
        sheet.setFormat(format);
        sheet.setProductionFolder(production);
        sheet.setRsmfSlicing(slicing);
        // An unknown format is ignored, and the row's format stays.
        sheet.setFormat(QStringLiteral("nonsense"));
        QCOMPARE(sheet.format(), format);
        // Both RSMF and production exports write a folder, not a single file.
        QVERIFY(sheet.writesFolder());
        QCOMPARE(sheet.includesPdf(), production);
        const QString folder = o.library->path(QStringLiteral("out"));
        chooser.answer = folder;
        sheet.startExport();
        QCOMPARE(chooser.asked.first().suggestedName, suggested);
        // Folder exports ask the dialog for no suffix.
        QCOMPARE(chooser.asked.first().defaultSuffix, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!o.state->isExporting(), waitMs);
        QCOMPARE(o.state->lastExportURL(), folder);
        QVERIFY2(!o.state->errorMessage(), qPrintable(o.state->errorMessage().value_or(QString())));
        // Production places its RSMF files in an `rsmf` subfolder; a plain RSMF export writes them
        // at the top.
        const QString rsmf = production ? folder + QStringLiteral("/rsmf") : folder;
        // Entries are sorted by name, matching the order of the expected list.
        QCOMPARE(QDir(rsmf).entryList(QDir::Files, QDir::Name), rsmfFiles);
        for (const QString& name : rsmfFiles) {
            // Each file is checked in strict mode; on failure the report's codes are joined into
            // the message.
            const RsmfReport report = RsmfValidator::validateFile(rsmf + u'/' + name, RsmfValidator::Mode::strict);
            QVERIFY2(report.passed(), qPrintable(report.codes().join(u',')));
        }
        if (production) {
            QVERIFY(QFile::exists(folder + QStringLiteral("/Book Club.pdf")));
            QVERIFY(QFile::exists(folder + QStringLiteral("/manifest.json")));
            // The checksum file exists and is not empty.
            QCOMPARE(QFile(folder + QStringLiteral("/SHA256SUMS")).size() > 0, true);
        }
    }

    // In the window: RSMF hides what only a PDF has and offers the slicing; a production folder
    // shows both.
    void formatControls()
    {
        Opened o = openCase();
        QVERIFY(o.state);
        QQmlEngine engine;
        ui::prepareEngine(engine);
        QQuickView view(&engine, nullptr);
        // No chooser is given: only the controls are clicked, and Export is never pressed.
        view.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject*>(o.state.get())}});
        view.setSource(QUrl(QStringLiteral("qrc:/Trovane/ExportSheet/ExportView.qml")));
        QVERIFY2(view.rootObject(), qPrintable(view.errors().value(0).toString()));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const auto item = [&](const char* name) {
            return view.rootObject()->findChild<QQuickItem*>(QLatin1StringView(name));
        };
        const auto title = [&] { return item("sheetTitle")->property("text").toString(); };
        const auto click = [&](const char* name) {
            QQuickItem* control = item(name);
            const QPointF centre = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
            // The click lands at the centre of the control, mapped into scene coordinates.
            QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        };
        // The sheet opens on PDF: Bates is offered and slicing is hidden.
        QCOMPARE(title(), QStringLiteral("Export to PDF"));
        QVERIFY(item("batesEnabled")->isVisible());
        QVERIFY(!item("slicingDay")->isVisible());

        auto* sheet = view.rootObject()->property("sheet").value<ExportSheet*>();
        click("formatRsmf");
        QCOMPARE(sheet->format(), QStringLiteral("rsmf"));
        QCOMPARE(title(), QStringLiteral("Export to RSMF"));
        QVERIFY(!item("batesEnabled")->isVisible());
        QVERIFY(item("slicingDay")->isVisible());
        // Day slicing is the one checked when RSMF is first chosen.
        QVERIFY(item("slicingDay")->property("checked").toBool());
        // RSMF files follow the chosen zone too, so the choice stays.
        QVERIFY(item("timeZone")->isVisible());
        QVERIFY(item("timeZoneCaption")->property("text").toString().contains(QStringLiteral("RSMF files")));
        click("slicingWhole");
        QCOMPARE(sheet->rsmfSlicing(), QStringLiteral("whole"));

        click("productionFolder");
        QVERIFY(sheet->productionFolder());
        QCOMPARE(title(), QStringLiteral("Export a production folder"));
        QVERIFY(item("batesEnabled")->isVisible());
        // A production folder includes a PDF, so the PDF format button is disabled rather than
        // offered as a separate choice.
        QVERIFY(!item("formatPdf")->isEnabled());
    }
};

QTEST_MAIN(TestExportSheet)
#include "tst_exportsheet.moc"
