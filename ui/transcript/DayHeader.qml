// The label over one calendar day of the transcript: the day written in full, centred, on a
// translucent band spanning the list's width.
import QtQuick
import Trovane.Common

Rectangle {
    id: header
    // The day as the model writes it ("Thursday, March 7, 2024").
    required property string section

    width: ListView.view ? ListView.view.width : implicitWidth
    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 12
    color: Qt.rgba(palette.window.r, palette.window.g, palette.window.b, 0.85)

    Text {
        id: label
        anchors.centerIn: parent
        text: header.section
        font.pointSize: Theme.caption
        font.weight: Font.DemiBold
        color: Theme.secondary
    }
}
