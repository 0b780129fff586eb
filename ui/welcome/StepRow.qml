import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// One numbered step of the welcome screen.
RowLayout {
    property int number
    property string title
    property string detail

    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: number + ". " + title

    Rectangle {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 24
        implicitHeight: 24
        radius: 12
        color: Theme.accent
        Label {
            anchors.centerIn: parent
            text: number
            color: "white"
            font.bold: true
            font.pointSize: Theme.subheadline
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 2
        Label {
            Layout.fillWidth: true
            text: title
            textFormat: Text.PlainText
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: detail
            textFormat: Text.PlainText
            color: Theme.secondary
            font.pointSize: Theme.callout
            wrapMode: Text.Wrap
        }
    }
}
