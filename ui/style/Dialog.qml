import QtQuick
import QtQuick.Controls.Fusion as Fusion
import QtQuick.Templates as T
import Trovane.Common

// A dialog's standard buttons come in our button box (Fusion's dialog makes its own). Every dialog
// stands apart from what it covers, in both palettes: an edge that stands out (PopupFrame), room
// around its title, words and buttons (Fusion leaves 6 pixels, so text ran up to the edge), and
// the window behind it dimmed, as behind a sheet, so that the covered window's words do not read
// as part of it.
Fusion.Dialog {
    id: control
    padding: 16
    topPadding: 6
    background: PopupFrame {}
    T.Overlay.modal: Rectangle {
        color: Theme.dark ? "#66000000" : "#33000000"
    }
    header: Fusion.Label {
        text: control.title
        visible: control.title.length > 0
        elide: Text.ElideRight
        font.bold: true
        leftPadding: 16
        rightPadding: 16
        topPadding: 14
        bottomPadding: 4
    }
    footer: DialogButtonBox {
        visible: count > 0
    }
}
