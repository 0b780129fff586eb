pragma Singleton
import QtQuick

// Colours by role from the system palette, so light and dark follow the system, and text sizes
// derived from the platform's UI font.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property SystemPalette disabledPalette: SystemPalette { colorGroup: SystemPalette.Disabled }
    readonly property bool dark: palette.window.hslLightness < 0.5

    // Text roles keep at least 4.5:1 against the window and base colours of both palettes; edges
    // of controls at least 3:1 (the window test measures them on the drawn screens).
    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.70)
    readonly property color tertiary: Qt.rgba(primary.r, primary.g, primary.b, 0.58)
    readonly property color quaternaryFill: Qt.rgba(primary.r, primary.g, primary.b, dark ? 0.10 : 0.06)
    readonly property color separator: Qt.rgba(primary.r, primary.g, primary.b, 0.14)
    readonly property color accent: palette.highlight
    readonly property color accentText: palette.highlightedText
    readonly property color link: dark ? Qt.lighter(accent, 1.45) : accent
    // The outline of a control that must be seen to be used (radio buttons, segments, fields).
    readonly property color controlEdge: Qt.rgba(primary.r, primary.g, primary.b, 0.50)
    // Destructive actions and missing files, readable on the window, base and received bubbles.
    readonly property color destructive: dark ? "#ff8a80" : "#c0001a"
    // Received bubbles: the control background of the appearance in use.
    readonly property color receivedBubble: dark ? "#3a3a3c" : "#e9e9eb"
    // Disabled controls are drawn at this opacity, so they read as unusable at a glance.
    readonly property real disabledOpacity: 0.45
    // The selection mark: orange that keeps 4.5:1 on the window.
    readonly property color orange: dark ? "#ff9f0a" : "#b35400"
    // The focus ring on an accent-filled control.
    readonly property color focusOnAccent: dark ? "#ffffff" : "#0b2f63"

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
