import QtQuick
import QtQuick.Controls.Fusion as Fusion

// A dialog's standard buttons come in our button box (Fusion's dialog makes its own).
Fusion.Dialog {
    footer: DialogButtonBox {
        visible: count > 0
    }
}
