import QtQuick
import Trovane.Common

// A check box's square: ticked, filled with the accent colour; not, the base colour inside an edge
// that stands out from the window; a 2 px ring in the link colour while the keyboard is on it.
Rectangle {
    required property Item control
    readonly property bool on: control.checkState !== Qt.Unchecked

    implicitWidth: 16
    implicitHeight: 16
    radius: 3
    opacity: control.enabled ? 1 : Theme.disabledOpacity
    color: on ? Theme.accent : control.palette.base
    border.width: control.visualFocus ? 2 : 1
    border.color: control.visualFocus ? Theme.link : on ? Theme.accent : Theme.controlEdge

    Text {
        anchors.centerIn: parent
        visible: control.checkState === Qt.Checked
        text: "\u2713"
        color: Theme.accentText
        font.pixelSize: 13
        font.bold: true
    }
    Rectangle {
        anchors.centerIn: parent
        visible: control.checkState === Qt.PartiallyChecked
        width: 8
        height: 2
        color: Theme.accentText
    }
}
