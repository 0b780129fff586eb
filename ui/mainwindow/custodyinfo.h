#pragma once
// CustodyInfo: what the integrity popover shows beyond the import record, as texts ready to draw:
// the source's own files with their SHA-256 as acquired, the latest check of the case's copy, and
// the case's audit log. Reads the application state given as `state`, follows it live, and starts
// a check with verifyNow().

#include "core/appstate.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace trovane {

class CustodyInfo : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(trovane::AppState* state READ state WRITE setState NOTIFY stateChanged)
    // One map per source file, database first: {name, sha256, size, modified} (texts). Empty for a
    // case imported before source fingerprints were recorded.
    Q_PROPERTY(QVariantList sourceFiles READ sourceFiles NOTIFY changed)
    // The label over those files, in the cover's words (a backup's files, or one database's).
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY changed)
    // "Checking…", "Matches the recorded fingerprint (checked Mar 4, 2025  3:22 PM)", "Does NOT
    // match …", "Could not be read …", or empty before the first check.
    Q_PROPERTY(QString verificationText READ verificationText NOTIFY changed)
    // The latest check found a copy that is not what was imported (changed or unreadable).
    Q_PROPERTY(bool verificationFailed READ verificationFailed NOTIFY changed)
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY changed)
    // The audit log, newest first: one map per line, {when, text}.
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)

public:
    explicit CustodyInfo(QObject* parent = nullptr);

    AppState* state() const { return m_state; }
    void setState(AppState* state);
    QVariantList sourceFiles() const;
    QString sourceLabel() const;
    QString verificationText() const;
    bool verificationFailed() const;
    bool isVerifying() const;
    QVariantList history() const;

    Q_INVOKABLE void verifyNow();

    // The popover's line for one audit entry ("Exported 12 pages to /x/a.pdf", …).
    static QString describe(const AuditEntry& entry);

signals:
    void stateChanged();
    void changed();

private:
    QPointer<AppState> m_state;
};

} // namespace trovane
