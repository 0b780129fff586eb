// trovane-screenshots OUT_DIR [SUFFIX]: opens the application's window over the user's case
// library exactly as `trovane` does, drives it through its screens (welcome, import of this
// machine's Messages, main window, search, contacts, import information) and writes one PNG per
// screen into OUT_DIR, named after the screen plus SUFFIX. tools/screenshots.sh runs it under Xvfb
// on a fresh copy of the demo library, once per palette. Exit status 1 when a screen never came.

#include "app/uisetup.h"
#include "common/appbridge.h"
#include "common/updater.h"
#include "core/appstate.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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

    return failures == 0 ? 0 : 1;
}
