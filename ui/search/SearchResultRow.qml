import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// One search hit: who sent it, where (unless the search is scoped to this conversation), whether
// it has attachments, when, and up to three lines of its snippet with the searched words marked.
ItemDelegate {
    id: row
    required property int index
    required property string sender
    required property string conversationTitle
    required property bool hasAttachments
    required property string dateText
    required property string snippet
    required property bool snippetIsEmpty

    topPadding: 6
    bottomPadding: 6
    leftPadding: 12
    rightPadding: 12
    // The row with the keyboard on it is drawn in the accent colour: its texts take the colour
    // drawn on the accent (the secondary grey would fall under 4.5:1 there).
    readonly property color ink: highlighted ? Theme.accentText : Theme.primary
    readonly property color faint: highlighted ? Theme.accentText : Theme.secondary
    Accessible.name: sender + ": " + (snippetIsEmpty ? snippet : snippetLabel.text.replace(/<[^>]*>/g, ""))

    contentItem: ColumnLayout {
        spacing: 3
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            // The sender keeps its whole width while the row has room (the conversation's name
            // gives way first), and at least half the row when it has not.
            Label {
                objectName: "hitSender"
                text: row.sender
                textFormat: Text.PlainText
                font.pointSize: Theme.subheadline
                font.weight: Font.DemiBold
                color: row.ink
                elide: Text.ElideRight
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: Math.min(implicitWidth, row.availableWidth / 2)
            }
            Label {
                objectName: "hitConversation"
                visible: !App.searchScopeCurrent
                text: "in " + row.conversationTitle
                textFormat: Text.PlainText
                font.pointSize: Theme.caption
                color: row.faint
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            Item { Layout.fillWidth: App.searchScopeCurrent }
            Icon {
                visible: row.hasAttachments
                fallback: "paperclip"
                name: "mail-attachment"
                size: 13
            }
            Label {
                visible: row.dateText.length > 0
                text: row.dateText
                font.pointSize: Theme.caption
                color: row.faint
            }
        }
        Label {
            id: snippetLabel
            objectName: "hitSnippet"
            Layout.fillWidth: true
            text: row.snippet
            textFormat: row.snippetIsEmpty ? Text.PlainText : Text.RichText
            color: row.snippetIsEmpty ? row.faint : row.ink
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }
}
