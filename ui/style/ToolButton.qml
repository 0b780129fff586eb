import QtQuick
import QtQuick.Controls.Fusion as Fusion
import Trovane.Common

// A tool button shows its frame only while it is used: pointed at, pressed, with the keyboard on
// it (ringed), or checked (an edge in the link colour: the label keeps its own colour, so the
// fill stays the button colour).
Fusion.ToolButton {
    id: control
    background: ButtonFill {
        control: control
        implicitWidth: 24
        implicitHeight: 24
        radius: 4
        visible: control.down || control.checked || control.hovered || control.visualFocus
        color: control.down ? Qt.darker(Theme.palette.button, 1.15)
                            : control.hovered ? Qt.lighter(Theme.palette.button, 1.04) : Theme.palette.button
        border.color: control.visualFocus || control.checked ? Theme.link : Theme.controlEdge
    }
}
