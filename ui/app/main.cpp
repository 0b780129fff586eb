// The application: one AppState for the life of the process, the updater, and the window. It only
// wires; every behaviour lives in the libraries and the QML modules.

#include "app/uisetup.h"
#include "app/widgetfilechooser.h"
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
    QApplication::setApplicationName(QStringLiteral("Trovane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Trovane"));
    QApplication::setOrganizationName(QStringLiteral("Trovane"));
    QApplication::setApplicationVersion(QStringLiteral(TROVANE_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Trovane/Common/icons/app-icon.svg")));
    trovane::ui::prepareApplication();

    trovane::AppState state;
    state.setFileChooser(std::make_shared<trovane::ui::WidgetFileChooser>());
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
