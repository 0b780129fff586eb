// trovane-transcript-shots: pictures of the transcript and the export sheet over the demo library,
// for looking at them as a user would.
//
//   trovane-transcript-shots OUTDIR [--dark] [--pdf]
//
// Writes OUTDIR/transcript.png (a group with pictures, reactions, system messages and sender
// names), transcript-hit.png (a search hit centred, its outline and highlighted words),
// selection.png (three messages selected, with the banner), export-sheet-all.png,
// export-sheet-range.png and export-sheet-selection.png; with --dark each name ends in "-dark".
// With --pdf it also exports the group's conversation to OUTDIR/transcript.pdf. Everything happens
// in a temporary library; the user's own is never touched.

#include "core/appstate.h"
#include "messages/messagestore.h"
#include "ui/exportsheet/exportsheet.h"
#include "ui/transcript/thumbnailloader.h"
#include "ui/transcript/thumbnailprovider.h"
#include "ui/transcript/transcriptmodel.h"

#include "fixturebuilder.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <functional>

// The Transcript and ExportSheet QML modules are static plugins; importing them here links them in
// so the qrc:/Trovane/... sources below can be loaded.
Q_IMPORT_QML_PLUGIN(Trovane_TranscriptPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_ExportSheetPlugin)

using namespace trovane;

namespace {

// Polls `done` between 20 ms event passes until it holds or `ms` runs out. It returns nothing, so
// a timeout is silent and the caller carries on with whatever state it has.
void waitFor(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pumps events for a fixed time whatever the state, so layout, animations and queued loads can run
// before a grab.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Built on a default QPalette, so any role not set here keeps Qt's default; used only with --dark.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::Base, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::AlternateBase, QColor(0x2e, 0x2e, 0x2e));
    p.setColor(QPalette::Text, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9d));
    p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4a));
    return p;
}

// Starts from the application's current palette and overrides only a few roles, so WindowText,
// Text and the rest stay as the platform gave them.
QPalette lightPalette()
{
    QPalette p = QGuiApplication::palette();
    p.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf7));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Button, QColor(0xe9, 0xe9, 0xeb));
    p.setColor(QPalette::Highlight, QColor(0x00, 0x7a, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x6e, 0x6e, 0x73));
    return p;
}

// Waits 400 ms, then grabs the window. A null image or a failed write is reported and returns
// false; on success the path is printed on stdout.
bool save(QQuickView& view, const QString& path)
{
    settle(400);
    const QImage shot = view.grabWindow();
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The program name is dropped. OUTDIR must come first and must not look like a flag; the flags
    // are matched exactly, in any order, and anything else is ignored. A missing OUTDIR exits with
    // 2.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith(u'-')) {
        std::fprintf(stderr, "usage: trovane-transcript-shots OUTDIR [--dark] [--pdf]\n");
        return 2;
    }
    const QString out = args.first();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const bool pdf = args.contains(QStringLiteral("--pdf"));
    // The suffix carries the extension, e.g. "transcript" + "-dark.png".
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral(".png");
    QDir().mkpath(out);
    // Style and palette are set before any view exists, so every QML item is created with them.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setPalette(dark ? darkPalette() : lightPalette());

    // QTemporaryDir deletes itself at the end of main, so the demo library and the imported case
    // disappear with it; only OUTDIR keeps anything.
    QTemporaryDir temp;
    const QString home = temp.filePath(QStringLiteral("home"));
    testsupport::writeDemoLibrary(home, testsupport::archivedBodies());
    const QString support = temp.filePath(QStringLiteral("support"));
    // Both folders the manager asks for point inside the temporary directory.
    const ImportManager manager(
        ImportManager::Folders{[support] { return support; }, [home] { return home; }});
    manager.importDatabase(home + QStringLiteral("/Library/Messages/chat.db"));
    AppState state(manager);
    state.reopenMostRecent();
    // Waits for conversations to load, indexing to finish and search to be ready; the later search
    // hit relies on search being ready.
    waitFor([&] { return !state.conversations().isEmpty() && !state.isIndexing() && state.searchReady(); });

    // The group with the most pictures.
    std::optional<Conversation> group;
    // Starting at -1 lets a group with no pictures still be chosen. The strict > keeps the first
    // of equal counts: groups with 3, 5 and 5 pictures pick the second.
    qsizetype mostPictures = -1;
    for (const Conversation& c : state.conversations()) {
        if (!c.isGroup)
            continue;
        qsizetype pictures = 0;
        // Each image attachment adds 1 (bool to integer); attachments that are not images add
        // nothing.
        for (const Message& m : MessageStore(state.store()->databaseURL()).fetchMessages(c.chatIDs)) {
            for (const Attachment& a : m.attachments)
                pictures += a.isImage();
        }
        if (pictures > mostPictures) {
            mostPictures = pictures;
            group = c;
        }
    }
    if (!group) {
        std::fprintf(stderr, "the demo library has no group\n");
        return 1;
    }
    // The messages must be loaded before state.messages() is read to find the rows below.
    state.selectConversation(group->id);
    waitFor([&] { return !state.isLoadingMessages(); });

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Installed before setSource, so the transcript's image URLs resolve once the QML loads.
    ThumbnailProvider::install(&engine);
    QQuickView view(&engine, nullptr);
    view.setColor(QGuiApplication::palette().color(QPalette::Base));
    // appState has to be given before setSource, because the root object is created while the
    // source loads.
    view.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/Trovane/Transcript/TranscriptView.qml")));
    if (!view.rootObject()) {
        for (const auto& e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 1;
    }
    view.resize(760, 860);
    view.show();
    auto* list = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("transcriptList"));
    auto* model = view.rootObject()->property("transcript").value<TranscriptModel*>();

    // The rows around the first picture.
    int pictureRow = 0;
    // Any attachment counts here, not only pictures; if no message has one, pictureRow stays 0.
    for (int r = 0; r < state.messages().size(); ++r) {
        if (!state.messages()[r].attachments.isEmpty()) {
            pictureRow = r;
            break;
        }
    }
    settle(300);
    // Mode 1 is ListView.Center. This runs again after the thumbnails arrive, because rows change
    // height once pictures decode and the row drifts from the centre.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, pictureRow), Q_ARG(int, 1));
    settle(300);
    ThumbnailLoader::shared().waitForDone();
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, pictureRow), Q_ARG(int, 1));
    ThumbnailLoader::shared().waitForDone();
    bool ok = save(view, out + QStringLiteral("/transcript") + suffix);

    // A search hit in the middle of the conversation: a message with a word of four letters or more,
    // opened as from the search screen.
    const QList<Message>& messages = state.messages();
    // The fallbacks: the middle message and "the", used when no message from the middle onward
    // qualifies.
    qint64 hitID = messages[messages.size() / 2].id;
    QString word = QStringLiteral("the");
    // Takes the first message from the middle on with no attachments, not a system message, and
    // more than three terms whose second term has at least four letters; e.g. terms "we booked the
    // table" give "booked".
    for (qsizetype i = messages.size() / 2; i < messages.size(); ++i) {
        const QStringList words = AppState::terms(messages[i].text.value_or(QString()));
        if (messages[i].attachments.isEmpty() && !messages[i].isSystemMessage && words.size() > 3 &&
            words[1].size() >= 4) {
            hitID = messages[i].id;
            word = words[1];
            break;
        }
    }
    MessageFilter filter;
    filter.query = word;
    state.setFilter(filter);
    state.openHit(SearchHit{.id = hitID, .chatID = group->chatIDs.first()});
    // Longer than save's own wait, so the scroll to the hit and its outline have finished.
    settle(1200);
    ThumbnailLoader::shared().waitForDone();
    // save comes before `&& ok` so it always runs, even after an earlier failure.
    ok = save(view, out + QStringLiteral("/transcript-hit") + suffix) && ok;

    // Three messages selected: a click and a Shift-click.
    const int hitRow = model->rowOf(hitID);
    // A click on the row before the hit and a Shift-click on the row after select three rows. The
    // clamps keep both rows in range: a hit at row 0 selects only rows 0 and 1.
    model->clickRow(std::max(0, hitRow - 1), false);
    model->clickRow(std::min(model->count() - 1, hitRow + 1), true);
    ok = save(view, out + QStringLiteral("/selection") + suffix) && ok;

    // The export sheet in each scope: from the selection, from the search filter's dates, and the
    // whole conversation.
    const auto sheetShot = [&](const QString& name) {
        // A fresh view per shot on the shared engine, so each sheet is created from the state at
        // that moment; it is destroyed when the lambda returns.
        QQuickView sheetView(&engine, nullptr);
        sheetView.setColor(QGuiApplication::palette().color(QPalette::Window));
        sheetView.setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state)}});
        sheetView.setSource(QUrl(QStringLiteral("qrc:/Trovane/ExportSheet/ExportView.qml")));
        if (!sheetView.rootObject()) {
            for (const auto& e : sheetView.errors())
                std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
            return false;
        }
        sheetView.resize(460, 520);
        sheetView.show();
        return save(sheetView, out + QStringLiteral("/export-sheet-") + name + suffix);
    };
    // Order matters: the selection scope is shot while the selection still exists, and the range
    // needs the selection cleared and only a start date.
    ok = sheetShot(QStringLiteral("selection")) && ok;
    state.clearMessageSelection();
    filter.query.clear();
    filter.startDate = Instant::fromDateTime(QDate(2026, 3, 1).startOfDay());
    state.setFilter(filter);
    ok = sheetShot(QStringLiteral("range")) && ok;
    state.setFilter(MessageFilter{});
    ok = sheetShot(QStringLiteral("all")) && ok;

    if (pdf) {
        // The PDF name never carries the dark suffix, so a dark run overwrites a light run's PDF.
        const QString file = out + QStringLiteral("/transcript.pdf");
        state.exportPDF(ExportOptions{}, file);
        waitFor([&] { return !state.isExporting(); }, 120000);
        // Success is judged by lastExportURL matching the file, not by the wait; a failure exits
        // with 1 whatever the screenshots did.
        if (state.lastExportURL() != file) {
            std::fprintf(stderr, "the export failed: %s\n",
                         qPrintable(state.errorMessage().value_or(QString())));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
    }
    // Every shot is attempted; any single failed one makes the exit status 1.
    return ok ? 0 : 1;
}
