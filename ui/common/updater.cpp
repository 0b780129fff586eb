/*
 * Implements the update seam. The package-manager updater answers every check at once with a fixed
 * title and message. The view model mirrors the updater's can-check flag and turns each allowed
 * check into one checkFinished signal. setInstance must run before QML asks create() for the
 * singleton.
 */
#include "updater.h"

#include <QJSEngine>
#include <QPointer>

namespace trovane {

namespace {
UpdaterViewModel* g_instance = nullptr;
}

void PackageManagerUpdater::checkForUpdates(std::function<void(CheckResult)> done)
{
    done({QStringLiteral("Updates come from your system"),
          QStringLiteral("Trovane is installed and updated by your system's package manager. Use it (for "
                         "example your distribution's software updater, or apt) to check for a newer "
                         "version.")});
}

UpdaterViewModel::UpdaterViewModel(std::shared_ptr<Updater> updater, QObject* parent)
    : QObject(parent)
    , m_updater(std::move(updater))
{
    Q_ASSERT(m_updater);
    // The updater may call back after this view model is destroyed; the guarded pointer turns such
    // late calls into no-ops.
    QPointer<UpdaterViewModel> self(this);
    m_updater->observe([self](bool on) {
        if (self)
            self->setCanCheck(on);
    });
    // observe reports only later values, so the current one is read here after subscribing; with
    // PackageManagerUpdater this moves m_canCheck from false to true and emits once.
    setCanCheck(m_updater->canCheckForUpdates());
}

UpdaterViewModel* UpdaterViewModel::create(QQmlEngine*, QJSEngine*)
{
    Q_ASSERT_X(g_instance, "UpdaterViewModel::create", "setInstance() must run before QML is loaded");
    // CppOwnership stops the JS engine from deleting the shared view model when it collects
    // garbage.
    QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

void UpdaterViewModel::setInstance(UpdaterViewModel* model)
{
    g_instance = model;
}

void UpdaterViewModel::checkForUpdates()
{
    if (!m_canCheck)
        return;
    QPointer<UpdaterViewModel> self(this);
    m_updater->checkForUpdates([self](Updater::CheckResult result) {
        if (self)
            emit self->checkFinished(result.title, result.message);
    });
}

void UpdaterViewModel::setCanCheck(bool on)
{
    if (m_canCheck == on)
        return;
    m_canCheck = on;
    emit canCheckForUpdatesChanged();
}

} // namespace trovane
