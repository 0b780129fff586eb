import QtQuick
import Trovane.Common

// The frame of a field (text, spin box, editable combo box): the base colour inside an edge that
// stands out from the window; a 2 px ring in the link colour while typing goes there.
Rectangle {
    required property Item control

    implicitWidth: 120
    implicitHeight: 24
    radius: 3
    opacity: control.enabled ? 1 : Theme.disabledOpacity
    color: control.palette.base
    border.width: control.activeFocus ? 2 : 1
    border.color: control.activeFocus ? Theme.link : Theme.controlEdge
}
