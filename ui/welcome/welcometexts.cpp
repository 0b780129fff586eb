/*
 * Supplies the welcome screen's strings, each picked by the single platform flag fixed in the
 * constructor: Mac wording when m_mac is true, copied-folder wording otherwise. The QML singleton
 * is built through create, which reads PlatformTexts::onMac once at that call, so a platform set
 * for tests only affects instances made afterwards.
 */
#include "welcometexts.h"

#include "core/platformtexts.h"

namespace trovane {

WelcomeTexts::WelcomeTexts(bool mac, QObject* parent) : QObject(parent), m_mac(mac) {}

// The engine arguments are unused; the platform is read here once, not again on each property
// read.
WelcomeTexts* WelcomeTexts::create(QQmlEngine*, QJSEngine*)
{
    return new WelcomeTexts(PlatformTexts::onMac());
}

QString WelcomeTexts::localAction() const
{
    return m_mac ? QStringLiteral("Use this Mac’s Messages") : QStringLiteral("Open a Mac’s Messages folder…");
}

QString WelcomeTexts::localActionIcon() const
{
    return m_mac ? QStringLiteral("computer") : QStringLiteral("folder-open");
}

// Same on every platform; only the detail text below differs.
QString WelcomeTexts::step1Title() const
{
    return QStringLiteral("Open your messages");
}

QString WelcomeTexts::step1Detail() const
{
    // Each branch quotes the exact label localAction returns for the same flag, so changing one
    // label means changing the other too.
    return m_mac ? QStringLiteral("Click “Use this Mac’s Messages” below to read the Messages on this Mac.")
                 : QStringLiteral("Click “Open a Mac’s Messages folder…” below and choose the Messages folder "
                                  "copied from a Mac: the folder that holds chat.db and, usually, "
                                  "Attachments.");
}

QString WelcomeTexts::step2Title() const
{
    return m_mac ? QStringLiteral("Grant access if asked") : QStringLiteral("Copy the folder from the Mac");
}

QString WelcomeTexts::step2Detail() const
{
    return m_mac ? QStringLiteral("macOS protects the Messages database. If access is blocked, open Full Disk "
                                  "Access, click + to add this app (it won’t be listed until you do), turn it "
                                  "on, then quit and reopen the app.")
                 : QStringLiteral("On the Mac, Messages keeps it in Library/Messages inside the home folder "
                                  "(in Finder, Go ▸ Go to Folder… and type ~/Library/Messages). Copy the whole "
                                  "folder, with its Attachments, to this computer, for example on a USB drive. "
                                  "A copied home folder works too.");
}

QString WelcomeTexts::step3Title() const
{
    return QStringLiteral("Review and export");
}

QString WelcomeTexts::step3Detail() const
{
    return QStringLiteral("The app makes a read-only copy, builds a search index, then lets you search, filter, "
                          "and export conversations to PDF.");
}

QString WelcomeTexts::privacyNote() const
{
    // The platform sentence comes first; the shared sentence carries its own leading space so the
    // two read as one paragraph.
    return (m_mac ? QStringLiteral("Everything stays on this Mac.") : QStringLiteral("Everything stays on this computer.")) +
           QStringLiteral(" The original Messages database is opened read-only and never modified; the app keeps a "
                          "SHA-256–verified copy for evidence integrity.");
}

} // namespace trovane
