/*
 * Drives the backup import sheet. choose() or start() inspects a backup folder, an encrypted one
 * raises passwordRequested, and submitPassword() hands the password to run(), which starts a new
 * import or a refresh of m_replacing through AppState on a background task. Progress comes back as
 * queued setProgress calls, and the task's end is seen through AppState's isImporting and
 * errorMessage signals. A wrong password sets m_refused in the task, so the error that follows
 * reopens the sheet with its message instead of an alert.
 */
#include "backupimportcontroller.h"

#include "cases/backupcrypto.h"
#include "cases/backupimport.h"
#include "common/appbridge.h"
#include "core/appstate.h"
#include "messages/format.h"

#include <QDir>
#include <QPointer>

#include <cmath>

namespace trovane {

BackupImportController* BackupImportController::create(QQmlEngine*, QJSEngine*)
{
    // The singleton binds to the application's shared AppState; C++ ownership keeps the QML engine
    // from deleting it.
    auto* controller = new BackupImportController(AppBridge::instance()->state(), AppBridge::instance()->state()->importManager());
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

BackupImportController::BackupImportController(AppState* state, const ImportManager& manager, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_manager(manager)
{
    // The QPointer lets AppState keep this asker after the controller is gone; a call then does
    // nothing.
    state->setBackupPasswordAsker([self = QPointer<BackupImportController>(this)](const ImportRecord& old) {
        if (self)
            self->askToRefresh(old);
    });
    connect(state, &AppState::errorMessageChanged, this, [this] {
        // Only an error raised while m_refused is set is taken over: exchange(false) consumes the
        // flag, the message moves to passwordError, and the state's error is cleared so no alert
        // shows.
        if (!m_state->errorMessage() || !m_refused->exchange(false))
            return;
        m_passwordError = *m_state->errorMessage();
        m_passwordRequested = true;
        emit changed();
        m_state->setErrorMessage(std::nullopt);
    });
    connect(state, &AppState::isImportingChanged, this, [this] {
        // The end of any import stops the unlocking display; an unencrypted import never set
        // m_unlocking and is left alone.
        if (!m_state->isImporting() && m_unlocking) {
            m_unlocking = false;
            m_progress = 0;
            emit changed();
        }
    });
}

namespace {

// The sheet's heading: the device and the backup's date.
QString sheetHeading(const BackupSource& device)
{
    QString text = device.deviceLine();
    if (device.backupDate)
        text += QStringLiteral(", backed up ") + Format::timestamp().format(*device.backupDate);
    return text;
}

} // namespace

QString BackupImportController::progressText() const
{
    if (!m_unlocking)
        return {};
    // Progress at 1.0 means the key derivation is done and the import itself runs; below that the
    // percent is truncated, so 0.995 shows 99 %.
    if (m_progress >= 1.0)
        return QStringLiteral("Backup unlocked; importing its messages…");
    return QStringLiteral("Unlocking the encrypted backup… %1 %").arg(int(std::floor(m_progress * 100)));
}

void BackupImportController::choose()
{
    const auto chooser = m_state->fileChooser();
    if (!chooser || m_state->isImporting())
        return;
    FileChooserSettings settings;
    settings.title = QStringLiteral("Import an iPhone backup");
    settings.message = QStringLiteral("Choose the backup folder: the one that holds Manifest.db (its name is "
                                      "the device's identifier).");
    const QString mobileSync = m_manager.homeFolder() + QStringLiteral("/Library/Application Support/MobileSync/Backup");
    // Opens at the MobileSync backup folder under the manager's home folder when it exists,
    // otherwise at the home folder itself.
    settings.initialFolder = QDir(mobileSync).exists() ? mobileSync : m_manager.homeFolder();
    settings.foldersSelectable = true;
    settings.filesSelectable = false;
    const auto chosen = chooser->chooseFile(settings);
    if (chosen && !chosen->isEmpty())
        start(*chosen);
}

void BackupImportController::askToRefresh(const ImportRecord& old)
{
    if (m_state->isImporting() || !old.backup)
        return;
    // The password is asked only for a backup of the same device; the sheet names the backup now
    // in the folder (its date is the new one).
    BackupSummary now;
    try {
        // Any exception from requireSameDevice becomes the state's error and the sheet stays
        // closed.
        now = BackupImporter(m_manager).requireSameDevice(old.sourcePath, *old.backup);
    } catch (const std::exception& e) {
        m_state->setErrorMessage(QString::fromUtf8(e.what()));
        return;
    }
    m_replacing = old;
    m_folder = old.sourcePath;
    m_passwordError.clear();
    m_deviceText = sheetHeading(now.device);
    m_passwordRequested = true;
    emit changed();
}

void BackupImportController::start(const QString& folder)
{
    if (m_state->isImporting())
        return;
    // A fresh start is never a refresh, so a refresh request left from earlier is dropped.
    m_replacing.reset();
    try {
        const BackupSummary summary = BackupImporter(m_manager).inspect(folder);
        m_folder = folder;
        m_passwordError.clear();
        m_deviceText = sheetHeading(summary.device);
        if (summary.device.encrypted) {
            m_passwordRequested = true;
            emit changed();
            return;
        }
        emit changed();
        // An unencrypted backup runs at once with an empty password, which also leaves m_unlocking
        // false.
        run({});
    } catch (const std::exception& e) {
        m_state->setErrorMessage(QString::fromUtf8(e.what()));
    }
}

void BackupImportController::submitPassword(const QString& password)
{
    if (!m_passwordRequested)
        return;
    // The sheet closes before run(), and a repeated submit is ignored because passwordRequested is
    // already false.
    m_passwordRequested = false;
    emit changed();
    run(password.toUtf8());
}

void BackupImportController::cancel()
{
    m_passwordRequested = false;
    m_replacing.reset();
    m_folder.clear();
    m_deviceText.clear();
    m_passwordError.clear();
    emit changed();
}

void BackupImportController::setProgress(double fraction)
{
    // Reports that come after unlocking ended, or that do not move forward, are dropped, so the
    // bar never goes back.
    if (!m_unlocking || fraction <= m_progress)
        return;
    m_progress = fraction;
    emit changed();
}

void BackupImportController::run(QByteArray password)
{
    m_unlocking = !password.isEmpty();
    m_progress = 0;
    emit changed();
    // The import's task owns the one copy of the password; it is wiped when the import ends.
    auto secret = std::make_shared<SecretBytes>(std::move(password));
    const ImportManager* manager = &m_manager;
    const QString folder = m_folder;
    QPointer<BackupImportController> self(this);
    // The flag is reset before each run and shared with the task by pointer, so the task can still
    // set it after this call returns.
    m_refused->store(false);
    const auto refused = m_refused;
    const auto progress = [self](double fraction) {
        // The callback runs on the background task; it queues setProgress onto this object's
        // thread, and the QPointer check drops it if the controller is gone.
        QMetaObject::invokeMethod(
            self.data(), [self, fraction] { if (self) self->setProgress(fraction); }, Qt::QueuedConnection);
    };
    // A refused password asks again (see the constructor); any other failure ends in the alert.
    const auto noteRefusal = [refused](const BackupError& e) {
        if (e.kind() == BackupError::Kind::wrongPassword)
            refused->store(true);
    };
    if (m_replacing) {
        // refreshWith reports false when the refresh does not begin; no task will then end the
        // unlocking display, so it is reset here.
        const bool started = m_state->refreshWith(
            [secret, progress, noteRefusal](const ImportManager& manager, const ImportRecord& old) {
                try {
                    return manager.reimport(old, std::move(*secret), progress);
                } catch (const BackupError& e) {
                    noteRefusal(e);
                    throw;
                }
            });
        if (!started) {
            m_unlocking = false;
            emit changed();
        }
        return;
    }
    m_state->runImport([manager, folder, secret, progress, noteRefusal] {
        try {
            return BackupImporter(*manager).importBackup(folder, std::move(*secret), progress);
        } catch (const BackupError& e) {
            noteRefusal(e);
            throw;
        }
    });
}

} // namespace trovane
