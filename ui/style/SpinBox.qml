import QtQuick
import QtQuick.Controls.Fusion as Fusion

Fusion.SpinBox {
    id: control
    background: FieldFrame { control: control }
}
