import QtQuick
import QtQuick.Controls.Fusion as Fusion

Fusion.Switch {
    id: control
    indicator: SwitchMark {
        control: control
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
    }
}
