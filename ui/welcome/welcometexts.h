#pragma once
// WelcomeTexts: the welcome screen's words for the platform it runs on. On macOS the program reads
// the signed-in user's own Messages and needs Full Disk Access for it; elsewhere there is no
// Messages of this computer's own, so the first action opens a Mac's Messages folder copied here
// (or the home folder's Library/Messages when it holds one, as the demo library does), the steps
// say where such a folder comes from, and nothing mentions macOS settings.
//
// Threads: main thread only. The texts are constant for the life of the process, except through
// PlatformTexts::setPlatformForTesting, which tests call before a screen is created.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace trovane {

class WelcomeTexts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool onMac READ onMac CONSTANT)
    // The first, prominent action.
    Q_PROPERTY(QString localAction READ localAction CONSTANT)
    Q_PROPERTY(QString localActionIcon READ localActionIcon CONSTANT)
    Q_PROPERTY(QString step1Title READ step1Title CONSTANT)
    Q_PROPERTY(QString step1Detail READ step1Detail CONSTANT)
    Q_PROPERTY(QString step2Title READ step2Title CONSTANT)
    Q_PROPERTY(QString step2Detail READ step2Detail CONSTANT)
    Q_PROPERTY(QString step3Title READ step3Title CONSTANT)
    Q_PROPERTY(QString step3Detail READ step3Detail CONSTANT)
    // The Full Disk Access link is offered only where that settings page exists.
    Q_PROPERTY(bool showsFullDiskAccess READ onMac CONSTANT)
    Q_PROPERTY(QString privacyNote READ privacyNote CONSTANT)

public:
    explicit WelcomeTexts(bool mac, QObject* parent = nullptr);
    static WelcomeTexts* create(QQmlEngine*, QJSEngine*);

    bool onMac() const { return m_mac; }
    QString localAction() const;
    QString localActionIcon() const;
    QString step1Title() const;
    QString step1Detail() const;
    QString step2Title() const;
    QString step2Detail() const;
    QString step3Title() const;
    QString step3Detail() const;
    QString privacyNote() const;

private:
    bool m_mac;
};

} // namespace trovane
