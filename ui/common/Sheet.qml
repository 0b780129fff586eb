import QtQuick
import QtQuick.Controls

// A modal sheet over the window, centred. Escape closes it; what Return does is the content's.
Popup {
    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    padding: 0
    closePolicy: Popup.CloseOnEscape
    // The window behind a sheet dims, so the sheet reads as the one thing to answer.
    Overlay.modal: Rectangle {
        color: Theme.dark ? "#66000000" : "#33000000"
    }
    background: Rectangle {
        color: Theme.palette.window
        radius: 10
        border.color: Theme.controlEdge
    }
}
