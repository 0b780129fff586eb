// The application: one AppState for the life of the process, the updater, and the window. It only
// wires; every behaviour lives in the libraries and the QML modules.

#include "about/about.h"
#include "app/uisetup.h"
#include "app/widgetfilechooser.h"
#include "app/widgetsavechooser.h"
#include "common/appbridge.h"
#include "common/updater.h"
#include "core/appstate.h"

#include <QApplication>
#include <QIcon>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[])
{
    // Widgets only for the desktop's file dialog; the window itself is Qt Quick.
    QApplication app(argc, argv);
    QApplication::setApplicationName(trovane::About::applicationName());
    QApplication::setApplicationDisplayName(trovane::About::applicationName());
    QApplication::setOrganizationName(trovane::About::applicationName());
    QApplication::setApplicationVersion(trovane::About::applicationVersion());
    // The desktop matches the window to the installed desktop entry (and so to its icon and name
    // in the dock or task bar) by this id: the Wayland app id and the X11 window class.
    QGuiApplication::setDesktopFileName(trovane::About::applicationId());
    // The installed theme icon has the hand-drawn small sizes; the bundled drawing stands in when
    // the program runs from the build folder.
    QApplication::setWindowIcon(QIcon::fromTheme(
        trovane::About::applicationId(), QIcon(QStringLiteral(":/Trovane/Common/icons/app-icon.svg"))));
    trovane::ui::prepareApplication();

    trovane::AppState state;
    state.setFileChooser(std::make_shared<trovane::ui::WidgetFileChooser>());
    trovane::ui::WidgetSaveChooser saveChooser;
    trovane::ExportSheet::setDefaultChooser(&saveChooser);
    trovane::AppBridge bridge(&state);
    trovane::AppBridge::setInstance(&bridge);
    trovane::UpdaterViewModel updates(std::make_shared<trovane::PackageManagerUpdater>());
    trovane::UpdaterViewModel::setInstance(&updates);

    QQmlApplicationEngine engine;
    trovane::ui::prepareEngine(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(trovane::ui::mainUrl());
    return QApplication::exec();
}
