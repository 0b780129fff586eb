#pragma once
// "Import an iPhone backup…": the folder is chosen, its property lists read (no password needed
// for that), and an encrypted backup asks for its password in the window. The password goes
// straight into wiped memory for the import's background task and is never stored or logged; the
// key derivation's progress comes back to the window. A refresh of a case made from an encrypted
// backup asks for the password through the same sheet and then refreshes the open case from the
// same backup folder.

#include "cases/importmanager.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace trovane {

class AppState;

class BackupImportController : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(BackupImport)
    QML_SINGLETON

    Q_PROPERTY(bool passwordRequested READ passwordRequested NOTIFY changed)
    Q_PROPERTY(QString deviceText READ deviceText NOTIFY changed)
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    // Why the last password was refused; the sheet shows it when it asks again.
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)

public:
    static BackupImportController* create(QQmlEngine*, QJSEngine*);
    BackupImportController(AppState* state, const ImportManager& manager, QObject* parent = nullptr);

    bool passwordRequested() const { return m_passwordRequested; }
    const QString& deviceText() const { return m_deviceText; }
    const QString& folder() const { return m_folder; }
    bool unlocking() const { return m_unlocking; }
    double progress() const { return m_progress; }
    QString progressText() const;
    const QString& passwordError() const { return m_passwordError; }

    // Asks for the backup folder, then start().
    Q_INVOKABLE void choose();
    // Reads the backup's description; an unencrypted backup is imported at once, an encrypted one
    // asks for its password. A folder that is no backup sets the state's error.
    Q_INVOKABLE void start(const QString& folder);
    // Asks for the password of `old`'s encrypted backup, to refresh that case (AppState::refresh
    // calls this for a case made from an encrypted backup).
    void askToRefresh(const ImportRecord& old);
    // Imports the asked-for backup with this password (UTF-8), or refreshes the case it was asked
    // for. The window clears its field.
    Q_INVOKABLE void submitPassword(const QString& password);
    Q_INVOKABLE void cancel();

signals:
    void changed();

private:
    void run(QByteArray password);
    void setProgress(double fraction);

    AppState* m_state;
    const ImportManager& m_manager;
    bool m_passwordRequested = false;
    bool m_unlocking = false;
    double m_progress = 0;
    QString m_deviceText;
    QString m_folder;
    QString m_passwordError;
    // The case being refreshed when the password was asked for a refresh; absent for an import.
    std::optional<ImportRecord> m_replacing;
    // Set by the import's task when the backup refused the password, before the import's end is
    // reported: that error then asks for the password again instead of ending in an alert.
    std::shared_ptr<std::atomic<bool>> m_refused = std::make_shared<std::atomic<bool>>(false);
};

} // namespace trovane
