import QtQuick
import Trovane.Common

// A switch's track: on, filled with the accent colour and the knob at the right; off, the base
// colour inside an edge that stands out from the window, the knob at the left in the edge's colour.
// A 2 px ring in the link colour while the keyboard is on it.
Rectangle {
    required property Item control

    implicitWidth: 34
    implicitHeight: 18
    radius: height / 2
    opacity: control.enabled ? 1 : Theme.disabledOpacity
    color: control.checked ? Theme.accent : control.palette.base
    border.width: control.visualFocus ? 2 : 1
    border.color: control.visualFocus ? Theme.link : control.checked ? Theme.accent : Theme.controlEdge

    Rectangle {
        width: 12
        height: 12
        radius: 6
        anchors.verticalCenter: parent.verticalCenter
        x: control.checked ? parent.width - width - 3 : 3
        color: control.checked ? Theme.accentText : Theme.controlEdge
        Behavior on x {
            enabled: !control.down
            NumberAnimation { duration: 80 }
        }
    }
}
