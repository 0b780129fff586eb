import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// One conversation of the sidebar: the one-to-one or group icon, the title on one line (elided,
// whatever its length or direction), and the message count with the last date.
ItemDelegate {
    id: row
    required property int index
    required property string title
    required property bool isGroup
    required property string countText
    required property string lastDateText
    property bool selected: false

    padding: 6
    leftPadding: 10
    rightPadding: 10
    highlighted: selected
    Accessible.name: title
    Accessible.role: Accessible.ListItem
    Accessible.selected: selected

    contentItem: RowLayout {
        spacing: 10
        Item {
            implicitWidth: 22
            implicitHeight: 22
            Icon {
                anchors.centerIn: parent
                fallback: row.isGroup ? "person-2" : "person"
                name: row.isGroup ? "system-users" : "avatar-default"
                color: row.selected ? Theme.accentText : Theme.secondary
                size: 18
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            spacing: 2
            Label {
                objectName: "conversationTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font.weight: Font.Medium
                elide: Text.ElideRight
                maximumLineCount: 1
                color: row.selected ? Theme.accentText : Theme.primary
            }
            Label {
                Layout.fillWidth: true
                text: row.lastDateText.length > 0 ? row.countText + "  ·  " + row.lastDateText : row.countText
                textFormat: Text.PlainText
                font.pointSize: Theme.caption
                elide: Text.ElideRight
                maximumLineCount: 1
                color: row.selected ? Theme.accentText : Theme.secondary
            }
        }
    }
}
