import QtQuick
import QtQuick.Controls

// The background of our buttons: prominent ones filled with the accent colour, the others with the
// button colour inside an edge that stands out from the window; a focus ring while the keyboard is
// on the button; pressed and hovered shades; the whole drawn faint while disabled.
Rectangle {
    // The button drawn.
    required property Item control
    property bool prominent: false

    implicitWidth: 80
    implicitHeight: 30
    radius: 6
    opacity: control.enabled ? 1 : Theme.disabledOpacity
    color: {
        const base = prominent || control.checked ? Theme.accent : Theme.palette.button
        return control.down ? Qt.darker(base, 1.15) : control.hovered ? Qt.lighter(base, prominent ? 1.08 : 1.04) : base
    }
    border.width: control.visualFocus ? 2 : 1
    border.color: control.visualFocus ? (prominent ? Theme.focusOnAccent : Theme.link)
                : prominent || control.checked ? Qt.darker(Theme.accent, 1.2) : Theme.controlEdge
}
