#pragma once
// The software-update seam. The window needs three things from an update framework: an updater
// started at launch, a check on demand, and whether a check may start now. `Updater` is that
// contract; `UpdaterViewModel` (`Updates` in QML) is what the "Check for Updates…" command binds.
//
// On Linux the system's package manager delivers updates, so `PackageManagerUpdater` never goes to
// the network and never invents version data: its check says so plainly.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace trovane {

class Updater
{
public:
    struct CheckResult
    {
        QString title;
        QString message;
    };

    virtual ~Updater() = default;
    // Whether a manual check may start now.
    virtual bool canCheckForUpdates() const = 0;
    // Calls `changed` with every later value of canCheckForUpdates(), on the main thread.
    virtual void observe(std::function<void(bool)> changed) = 0;
    // Starts a check; `done` receives what to tell the user, on the main thread.
    virtual void checkForUpdates(std::function<void(CheckResult)> done) = 0;
};

// Updates come from the distribution's packages: a check may always start and answers at once.
class PackageManagerUpdater : public Updater
{
public:
    bool canCheckForUpdates() const override { return true; }
    void observe(std::function<void(bool)>) override {}
    void checkForUpdates(std::function<void(CheckResult)> done) override;
};

class UpdaterViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Updates)
    QML_SINGLETON

    // Follows the updater's own value; false until the updater says otherwise.
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    explicit UpdaterViewModel(std::shared_ptr<Updater> updater, QObject* parent = nullptr);

    static UpdaterViewModel* create(QQmlEngine*, QJSEngine*);
    // Installs the view model every engine created afterwards uses; the caller keeps it alive.
    static void setInstance(UpdaterViewModel* model);

    bool canCheckForUpdates() const { return m_canCheck; }
    // Ignored while no check may start; the answer arrives through checkFinished().
    Q_INVOKABLE void checkForUpdates();

signals:
    void canCheckForUpdatesChanged();
    void checkFinished(const QString& title, const QString& message);

private:
    void setCanCheck(bool on);

    std::shared_ptr<Updater> m_updater;
    bool m_canCheck = false;
};

} // namespace trovane
