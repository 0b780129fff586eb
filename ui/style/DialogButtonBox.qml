import QtQuick
import QtQuick.Controls.Fusion as Fusion

// The buttons of dialogs and alerts are ours too (Fusion's box makes its own), with the room the
// dialog leaves around its words.
Fusion.DialogButtonBox {
    padding: 12
    delegate: Button {}
}
