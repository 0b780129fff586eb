import QtQuick
import QtQuick.Controls.Fusion as Fusion

Fusion.TextField {
    id: control
    background: FieldFrame { control: control }
}
