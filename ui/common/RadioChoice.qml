import QtQuick
import QtQuick.Controls

// A radio button whose circle stands out from the window in both palettes (its edge at 3:1 or
// more), filled with the accent colour when chosen, ringed while the keyboard is on it.
RadioButton {
    id: control
    Accessible.name: text
    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: width / 2
        opacity: control.enabled ? 1 : Theme.disabledOpacity
        color: control.checked ? Theme.accent : Theme.palette.base
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.link : control.checked ? Theme.accent : Theme.controlEdge
        Rectangle {
            anchors.centerIn: parent
            width: 6
            height: 6
            radius: 3
            color: Theme.accentText
            visible: control.checked
        }
    }
}
