pragma Singleton
import QtQuick

// Colours by role from the system palette, so light and dark follow the system, and text sizes
// derived from the platform's UI font.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property SystemPalette disabledPalette: SystemPalette { colorGroup: SystemPalette.Disabled }
    readonly property bool dark: palette.window.hslLightness < 0.5

    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.64)
    readonly property color tertiary: Qt.rgba(primary.r, primary.g, primary.b, 0.40)
    readonly property color quaternaryFill: Qt.rgba(primary.r, primary.g, primary.b, dark ? 0.10 : 0.06)
    readonly property color separator: Qt.rgba(primary.r, primary.g, primary.b, 0.14)
    readonly property color accent: palette.highlight
    readonly property color accentText: palette.highlightedText
    readonly property color link: dark ? Qt.lighter(accent, 1.35) : accent

    readonly property real body: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    readonly property real caption: body * 0.85
    readonly property real footnote: body * 0.88
    readonly property real subheadline: body * 0.93
    readonly property real callout: body * 0.96
    readonly property real headline: body * 1.1
    readonly property real title3: body * 1.3
    readonly property real largeTitle: body * 2.4
    readonly property string monospace: "monospace"
}
