import QtQuick
import QtQuick.Controls.Fusion as Fusion
import Trovane.Common

// A button's frame, ringed while the keyboard is on it (or, when it takes typing, while typing goes
// there); its list inside a visible edge.
Fusion.ComboBox {
    id: control
    readonly property bool ringed: visualFocus || (editable && activeFocus)
    background: ButtonFill {
        control: control
        implicitWidth: 120
        implicitHeight: 24
        radius: 3
        border.width: control.ringed ? 2 : 1
        border.color: control.ringed ? Theme.link : Theme.controlEdge
    }
    popup.background: Rectangle {
        color: control.palette.window
        border.color: Theme.controlEdge
    }
}
