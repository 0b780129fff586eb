import QtQuick
import QtQuick.Controls.Fusion as Fusion

// The buttons of dialogs and alerts are ours too (Fusion's box makes its own).
Fusion.DialogButtonBox {
    delegate: Button {}
}
