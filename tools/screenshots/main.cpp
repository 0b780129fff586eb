// trovane-screenshots OUT_DIR [SUFFIX]: opens the application's window over the user's case
// library exactly as `trovane` does, drives it through its screens (welcome, import of this
// machine's Messages, main window, search, contacts, import information, the transcript of a group
// with pictures, a search hit in it, a selection, the export sheet in each of its three scopes, the
// conversation holding every kind of message, and searches for what people type: an emoji, part of
// a Japanese word, an apostrophe word, only punctuation, too many words, a damaged index)
// and writes one PNG per screen into OUT_DIR, named after the screen plus SUFFIX, and the same
// conversation as a PDF (transcript[SUFFIX].pdf). tools/screenshots.sh runs it under Xvfb
// on a fresh copy of the demo library, once per palette. Exit status 1 when a screen never came.

#include "app/uisetup.h"
#include "common/appbridge.h"
#include "common/updater.h"
#include "core/appstate.h"
#include "messages/messagestore.h"
#include "transcript/thumbnailloader.h"
#include "transcript/transcriptmodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

void settle(int ms = 400)
{
    waitFor([] { return false; }, ms);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovane"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: trovane-screenshots OUT_DIR [SUFFIX]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(out);
    trovane::ui::prepareApplication();

    trovane::AppState state;
    trovane::AppBridge bridge(&state);
    trovane::AppBridge::setInstance(&bridge);
    // The exported PDF is looked at beside the pictures, not opened by the desktop.
    bridge.setOpener([](const QUrl&) { return true; });
    trovane::UpdaterViewModel updates(std::make_shared<trovane::PackageManagerUpdater>());
    trovane::UpdaterViewModel::setInstance(&updates);

    QQmlApplicationEngine engine;
    trovane::ui::prepareEngine(engine);
    engine.load(trovane::ui::mainUrl());
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    window->resize(1120, 720);

    int failures = 0;
    const auto shoot = [&](const char* name) {
        settle();
        const QString path = out + u'/' + QLatin1String(name) + suffix + QStringLiteral(".png");
        if (!window->grabWindow().save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    };
    const auto require = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "%s never happened\n", what);
            ++failures;
        }
        return ok;
    };
    const auto find = [&](const char* name) { return window->findChild<QObject*>(QLatin1String(name)); };
    // The shown one of several items of that name (an earlier transcript may linger, hidden).
    const auto findShown = [&](const char* name) -> QQuickItem* {
        for (QQuickItem* item : window->findChildren<QQuickItem*>(QLatin1String(name)))
            if (item->isVisible())
                return item;
        return nullptr;
    };

    if (!require(waitFor([&] { return window->isExposed() && find("welcomeView"); }), "the welcome screen"))
        return 1;
    shoot("welcome");

    bridge.importLocalDatabase();
    if (!require(
            waitFor([&] { return state.store() && !state.conversations().isEmpty() && state.searchReady(); },
                    120000),
            "the import of the demo library"))
        return 1;
    state.userSelectedConversation(state.conversations().constFirst().id);
    shoot("main");

    state.setSearchMode(true);
    bridge.setQuery(QStringLiteral("dinner"));
    require(waitFor([&] { return !state.searchResults().isEmpty(); }), "search results");
    shoot("search");
    // The filters popover with a filter on, "Clear filters" shown.
    bridge.setSender(QStringLiteral("them"));
    if (QObject* filtersButton = find("filtersButton")) {
        QMetaObject::invokeMethod(filtersButton, "clicked");
        require(waitFor([&] { return find("clearFilters"); }), "the filters popover");
        shoot("search-filters");
        QMetaObject::invokeMethod(filtersButton, "clicked");
    }
    bridge.clearFilters();
    state.setSearchMode(false);

    QObject* mainView = find("mainView");
    mainView->setProperty("showContacts", true);
    require(waitFor([&] { return find("contactsEditor"); }), "the contacts editor");
    shoot("contacts");
    mainView->setProperty("showContacts", false);
    settle();

    QObject* info = find("importInfoButton");
    info->setProperty("showing", true);
    shoot("import-info");
    info->setProperty("showing", false);

    QObject* aboutCommand = find("aboutCommand");
    QMetaObject::invokeMethod(aboutCommand, "trigger");
    if (require(waitFor([&] { return find("aboutVersion"); }), "the About dialog")) {
        shoot("about");
        QMetaObject::invokeMethod(find("aboutDialog"), "close");
        settle();
    }

    // The transcript of the group with the most pictures, around its first picture.
    std::optional<trovane::Conversation> group;
    qsizetype mostPictures = -1;
    for (const trovane::Conversation& c : state.conversations()) {
        qsizetype pictures = 0;
        for (const trovane::Message& m :
             trovane::MessageStore(state.store()->databaseURL()).fetchMessages(c.chatIDs)) {
            for (const trovane::Attachment& a : m.attachments)
                pictures += a.isImage();
        }
        if (c.isGroup && pictures > mostPictures) {
            mostPictures = pictures;
            group = c;
        }
    }
    if (!require(group.has_value(), "a group in the demo library"))
        return 1;
    state.userSelectedConversation(group->id);
    require(waitFor([&] { return !state.isLoadingMessages() && find("transcriptList"); }), "the transcript");
    settle();
    // Found again after settling: the detail column makes a fresh transcript per selection.
    auto* transcript = find("transcriptSlot")->property("transcript").value<trovane::TranscriptModel*>();
    const QList<trovane::Message>& messages = state.messages();
    int pictureRow = 0;
    while (pictureRow < messages.size() && messages[pictureRow].attachments.isEmpty())
        ++pictureRow;
    QMetaObject::invokeMethod(find("transcriptSlot"), "centre",
                              Q_ARG(QVariant, transcript->rowOf(messages.value(pictureRow).id)));
    settle();
    trovane::ThumbnailLoader::shared().waitForDone();
    shoot("transcript");

    // A search hit in the middle of the conversation, opened as from the search screen: centred,
    // outlined, its words highlighted.
    qint64 hitID = messages[messages.size() / 2].id;
    QString word;
    for (qsizetype i = messages.size() / 2; i < messages.size() && word.isEmpty(); ++i) {
        const QStringList words = trovane::AppState::terms(messages[i].text.value_or(QString()));
        if (messages[i].attachments.isEmpty() && words.size() > 3 && words[1].size() >= 4) {
            hitID = messages[i].id;
            word = words[1];
        }
    }
    trovane::MessageFilter filter;
    filter.query = word;
    state.setFilter(filter);
    state.openHit(trovane::SearchHit{.id = hitID, .chatID = group->chatIDs.first()});
    settle(1200);
    trovane::ThumbnailLoader::shared().waitForDone();
    shoot("transcript-hit");

    // Three messages selected with a click and a Shift-click: the banner.
    const int hitRow = transcript->rowOf(hitID);
    transcript->clickRow(std::max(0, hitRow - 1), false);
    transcript->clickRow(std::min(transcript->count() - 1, hitRow + 1), true);
    shoot("selection");

    // The export sheet from the selection, from the search filter's dates, and for everything.
    const auto sheet = [&](const char* name) {
        state.setShowExport(true);
        require(waitFor([&] { return find("exportView"); }), "the export sheet");
        shoot(name);
        state.setShowExport(false);
        waitFor([&] { return !find("exportView"); });
    };
    sheet("export-sheet-selection");
    state.clearMessageSelection();
    filter = {};
    filter.startDate = trovane::Instant::fromDateTime(QDate(2026, 10, 1).startOfDay());
    state.setFilter(filter);
    sheet("export-sheet-range");
    state.setFilter({});
    sheet("export-sheet-all");

    // The same conversation as a PDF, to lay beside the pictures.
    const QString pdf = out + QStringLiteral("/transcript") + suffix + QStringLiteral(".pdf");
    state.exportPDF(trovane::ExportOptions{}, pdf);
    require(waitFor([&] { return !state.isExporting(); }, 120000) && state.lastExportURL() == pdf, "the PDF");

    // The conversation holding every kind of message beyond plain words (group events, replies,
    // edits, reactions, app messages), at its start and its end, and its PDF with delivery details.
    for (const trovane::Conversation& c : state.conversations()) {
        if (c.displayName != QStringLiteral("Weekend plans"))
            continue;
        state.userSelectedConversation(c.id);
        require(waitFor([&] { return !state.isLoadingMessages() && find("transcriptList"); }), "the kinds");
        settle();
        auto* kinds = findShown("transcriptSlot")->property("transcript").value<trovane::TranscriptModel*>();
        QMetaObject::invokeMethod(findShown("transcriptSlot"), "centre", Q_ARG(QVariant, 6));
        settle();
        shoot("kinds-start");
        auto* list = findShown("transcriptSlot")->property("list").value<QQuickItem*>();
        const auto rowsShown = [&] {
            QList<QQuickItem*> rows;
            for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems())
                if (item->isVisible() && item->property("historyOpen").isValid())
                    rows << item;
            return rows;
        };
        // The end, with every shown row's earlier versions and details open.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        settle();
        for (QQuickItem* r : rowsShown()) {
            r->setProperty("historyOpen", true);
            r->setProperty("detailsOpen", true);
        }
        settle();
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        settle();
        shoot("kinds-end");
        // A reply's quote clicked: the original brought into view and outlined.
        QMetaObject::invokeMethod(findShown("transcriptSlot"), "centre", Q_ARG(QVariant, kinds->count() / 2));
        settle();
        for (QQuickItem* r : rowsShown()) {
            if (r->property("replyTarget").toLongLong() >= 0) {
                QMetaObject::invokeMethod(r, "replyClicked", Q_ARG(QVariant, r->property("replyTarget")));
                break;
            }
        }
        settle();
        shoot("kinds-reply-jump");
        for (QQuickItem* r : rowsShown())
            r->setProperty("historyOpen", true);
        shoot("kinds-history");
    }
    // The conversations with no message, and the messages joined to no conversation.
    for (const trovane::Conversation& c : state.conversations()) {
        const bool orphans = c.id == trovane::orphansChatID;
        if (!orphans && c.messageCount != 0)
            continue;
        state.userSelectedConversation(c.id);
        require(waitFor([&] { return !state.isLoadingMessages(); }), "an empty or orphans conversation");
        settle();
        shoot(orphans ? "orphans" : "empty-chat");
    }
    for (const trovane::Conversation& c : state.conversations()) {
        if (c.displayName != QStringLiteral("Weekend plans"))
            continue;
        trovane::ExportOptions withDetails;
        withDetails.includeDeliveryDetails = true;
        const QString kindsPdf = out + QStringLiteral("/kinds") + suffix + QStringLiteral(".pdf");
        state.exportPDF(withDetails, kindsPdf);
        require(waitFor([&] { return !state.isExporting(); }, 120000) && state.lastExportURL() == kindsPdf,
                "the kinds PDF");
    }

    // What people type into the search: an emoji, one character of a Japanese word, a word with an
    // apostrophe typed straight (written curly in the message), each hit opened with its words
    // highlighted; only punctuation (the empty state); more than 64 different words (the notice of
    // those left out); and last, a search that fails because the index was damaged under the
    // window (it must say so, never "No matches").
    state.setSearchMode(true);
    const auto searchShot = [&](const QString& query, const char* name, bool hits) {
        bridge.setQuery(query);
        settle(600); // past the pause after typing
        require(waitFor([&] { return !state.isSearching() && (!hits || !state.searchResults().isEmpty()); }), name);
        shoot(name);
    };
    const auto openFirstHit = [&](const char* name) {
        if (state.searchResults().isEmpty())
            return;
        state.openHit(state.searchResults().constFirst());
        require(waitFor([&] { return !state.isLoadingMessages(); }), name);
        settle(1200);
        shoot(name);
        state.setSearchMode(true);
    };
    searchShot(QStringLiteral("🎌"), "search-emoji", true);
    searchShot(QStringLiteral("京"), "search-cjk", true);
    openFirstHit("search-cjk-open");
    searchShot(QStringLiteral("that's"), "search-apostrophe", true);
    openFirstHit("search-apostrophe-open");
    searchShot(QStringLiteral("?! … — ‽"), "search-punctuation", false);
    QString manyWords;
    for (int i = 1; i <= 70; ++i)
        manyWords += QStringLiteral("word%1 ").arg(i);
    searchShot(manyWords, "search-many-words", false);
    if (state.caseDirectory()) {
        // The first page's tables zeroed after the file header: every later search fails.
        QFile index(*state.caseDirectory() + QStringLiteral("/index.db"));
        if (require(index.open(QIODevice::ReadWrite) && index.seek(100) && index.write(QByteArray(3996, 0)) == 3996,
                    "damaging the index")) {
            index.close();
            searchShot(QStringLiteral("dinner"), "search-failed", false);
        }
    }

    return failures == 0 ? 0 : 1;
}
