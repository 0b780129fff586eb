#include "uisetup.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include "transcript/thumbnailprovider.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

// Every screen's module is a static library with a static plugin; importing them here links them
// into whoever calls prepareEngine().
Q_IMPORT_QML_PLUGIN(Trovane_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_StylePlugin)
Q_IMPORT_QML_PLUGIN(Trovane_CasesPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_WelcomePlugin)
Q_IMPORT_QML_PLUGIN(Trovane_ConversationsPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_ContactsPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_SearchPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_TranscriptPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_ExportSheetPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Trovane_ShellPlugin)

namespace trovane::ui {

namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e), base(0x26, 0x26, 0x26), text(0xe8, 0xe8, 0xe8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2c));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    // White text on the accent at 4.5:1 or more.
    p.setColor(QPalette::Highlight, QColor(0x28, 0x70, 0xd0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5a, 0xa9, 0xff));
    p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x12, 0x12, 0x12));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x70, 0x70, 0x70));
    return p;
}

QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x1c, 0x6f, 0xd8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Placeholders are read too: 4.5:1 on the white of a field.
    p.setColor(QPalette::PlaceholderText, QColor(0x6a, 0x6a, 0x6a));
    return p;
}

} // namespace

void pinStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Trovane.Style"));
    QQuickStyle::setFallbackStyle(QStringLiteral("Fusion"));
}

void prepareApplication()
{
    pinStyle();
    // Titles and snippets carry emoji. Left to the font fallback they come from a monochrome
    // outline font; naming the colour emoji font after the UI font's real family (not an alias
    // such as "Sans Serif", which would let the emoji font's own digits win) keeps both.
    QFont font = QGuiApplication::font();
    const QString family = QFontInfo(font).family();
    if (QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")) && QFontDatabase::hasFamily(family)) {
        font.setFamilies({family, QStringLiteral("Noto Color Emoji")});
        QGuiApplication::setFont(font);
    }
    applyColorScheme(qgetenv("TROVANE_COLOR_SCHEME"));
}

void applyColorScheme(const QByteArray& scheme)
{
    if (scheme == "dark")
        QGuiApplication::setPalette(darkPalette());
    else if (scheme == "light")
        QGuiApplication::setPalette(lightPalette());
}

void prepareEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The transcript's pictures, decoded off the UI thread through the shared thumbnail cache.
    ThumbnailProvider::install(&engine);
}

QUrl mainUrl()
{
    return QUrl(QStringLiteral("qrc:/Trovane/Shell/Main.qml"));
}

} // namespace trovane::ui
