import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// The detail column when nothing is selected.
Item {
    id: root
    objectName: "contentUnavailable"
    property string text: "Select a conversation"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 32)
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignHCenter
            fallback: "bubbles"
            name: "internet-group-chat"
            size: 40
            color: Theme.tertiary
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: root.width - 32
            text: root.text
            textFormat: Text.PlainText
            color: Theme.secondary
            elide: Text.ElideRight
        }
    }
}
