// One message of the transcript. A system message is a centred grey line; any other message is a
// bubble on the right (sent) or the left (received) with, around it, the sender's name in group
// chats, the time and an edited mark, the tapback reactions and, for the message a search hit
// pointed to, an orange outline. A reply shows what it answers (a click jumps to it), an app
// message its kind; "Edited" opens the earlier versions and "Details" the service and the
// delivered and read times. The row holds no state: a click is reported through `clicked`,
// and the transcript turns it into a selection.
import QtQuick
import QtQuick.Controls
import Trovane.Common

Rectangle {
    id: row

    required property int index
    required property var messageId
    required property bool isSystem
    required property bool isFromMe
    required property string senderName
    required property bool showSender
    required property string text
    // UTF-16 units of the text not shown yet (a very long message shows a few screens at first).
    required property int hiddenLength
    required property string styledText
    required property string timeText
    required property bool wasEdited
    required property bool wasUnsent
    required property var reactions
    required property var attachments
    required property bool isSelected
    required property bool isScrollTarget
    required property string replyText
    required property var replyTarget
    required property string appKind
    required property var editHistory
    required property string reactors
    required property string details

    // View-local: whether the earlier versions and the details are open.
    property bool historyOpen: false
    property bool detailsOpen: false

    // A click anywhere on the row; `extend` when the Shift key was held.
    signal clicked(bool extend)
    // "Show more of this message": the view asks the model for more of the text.
    signal showMoreRequested()

    // A click on a reply's quote whose original is in this conversation.
    signal replyClicked(var messageId)

    readonly property color accent: Theme.accent
    readonly property color foreground: isFromMe ? "white" : Theme.primary
    readonly property color secondary: Theme.secondary
    // Secondary texts inside a sent bubble stay readable on the accent (4.5:1).
    readonly property color bubbleSecondary: isFromMe ? Qt.rgba(1, 1, 1, 0.92) : secondary
    // Bubbles never come closer than this to the far edge.
    readonly property real farGap: 60
    readonly property real contentMaxWidth: Math.max(60, width - 24 - farGap - 24)

    width: ListView.view ? ListView.view.width : 600
    implicitHeight: (isSystem ? systemLine.implicitHeight + 8 : column.implicitHeight + 6 + reactionsDrop) + 4
    readonly property real reactionsDrop: reactionsBar.visible ? reactionsBar.height - reactionsOverlap : 0
    // How far the reactions reach up into the bubble: within its bottom padding, never over words.
    readonly property real reactionsOverlap: 6
    color: isSelected ? Qt.rgba(accent.r, accent.g, accent.b, 0.15) : "transparent"

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: row.clicked((point.modifiers & Qt.ShiftModifier) !== 0)
    }

    Text {
        id: systemLine
        objectName: "systemLine"
        visible: row.isSystem
        x: 12
        y: 2 + 4
        width: row.width - 24
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        // A group event keeps its time: who added whom, and when.
        text: (row.text.length > 0 ? row.text : qsTr("(system message)"))
              + (row.timeText.length > 0 ? "  \u00B7  " + row.timeText : "")
        font.pointSize: Theme.caption
        color: row.secondary
    }

    Column {
        id: column
        visible: !row.isSystem
        y: 2 + 3
        x: row.isFromMe ? row.width - 12 - width : 12
        spacing: 2

        Text {
            objectName: "senderLine"
            visible: row.showSender
            text: row.senderName
            font.pointSize: Theme.caption * 0.92
            font.weight: Font.DemiBold
            color: row.secondary
        }

        Item {
            id: bubbleBox
            x: row.isFromMe ? column.width - width : 0
            implicitWidth: bubble.width
            implicitHeight: bubble.height

            Rectangle {
                id: bubble
                objectName: "bubble"
                width: content.width + 24
                height: content.height + 16
                radius: 16
                // Received bubbles: the control background of the appearance in use.
                color: row.isFromMe ? row.accent : Theme.receivedBubble

                Column {
                    id: content
                    x: 12
                    y: 8
                    spacing: 6

                    Text {
                        objectName: "replyQuote"
                        visible: row.replyText.length > 0
                        width: Math.min(implicitWidth, row.contentMaxWidth)
                        wrapMode: Text.Wrap
                        text: "\u21AA " + row.replyText
                        font.pointSize: Theme.caption
                        font.underline: row.replyTarget >= 0 && replyHover.hovered
                        color: row.bubbleSecondary
                        Accessible.role: row.replyTarget >= 0 ? Accessible.Link : Accessible.StaticText
                        Accessible.name: row.replyText
                        HoverHandler {
                            id: replyHover
                            enabled: row.replyTarget >= 0
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            enabled: row.replyTarget >= 0
                            onTapped: row.replyClicked(row.replyTarget)
                        }
                    }

                    Text {
                        objectName: "appKind"
                        visible: !row.wasUnsent && row.appKind.length > 0
                        text: row.appKind
                        font.italic: true
                        font.pointSize: Theme.caption
                        color: row.bubbleSecondary
                    }

                    Text {
                        objectName: "unsentNotice"
                        visible: row.wasUnsent
                        text: qsTr("This message was unsent")
                        font.italic: true
                        font.pointSize: Theme.body
                        color: row.bubbleSecondary
                    }

                    TextEdit {
                        id: body
                        objectName: "body"
                        visible: !row.wasUnsent && row.text.length > 0
                        width: Math.min(implicitWidth, row.contentMaxWidth)
                        readOnly: true
                        selectByMouse: true
                        // The text never takes the keyboard, so the window's shortcuts and the
                        // transcript's keys keep working after a click into it; words selected
                        // with the mouse are offered to the transcript's Ctrl+C.
                        activeFocusOnPress: false
                        onSelectedTextChanged: if (selectedText.length > 0 && row.ListView.view)
                                                   row.ListView.view.selectedWords = body
                        wrapMode: TextEdit.Wrap
                        textFormat: row.styledText.length > 0 ? TextEdit.RichText : TextEdit.PlainText
                        text: visible ? (row.styledText.length > 0 ? row.styledText : row.text) : ""
                        font.pointSize: Theme.body
                        color: row.foreground
                        selectionColor: row.isFromMe ? Qt.rgba(1, 1, 1, 0.35) : row.accent
                        selectedTextColor: row.foreground
                        // The text takes presses for selecting words; a click on it still selects
                        // the message (the row's own handler never sees presses the text took).
                        TapHandler {
                            acceptedButtons: Qt.LeftButton
                            onTapped: row.clicked((point.modifiers & Qt.ShiftModifier) !== 0)
                        }
                    }

                    // The rest of a very long message, on request: laying out megabytes at once
                    // would stop the window.
                    Text {
                        objectName: "showMore"
                        visible: !row.wasUnsent && row.hiddenLength > 0
                        text: qsTr("Show more of this message (%1 characters not shown)")
                                .arg(row.hiddenLength.toLocaleString(Qt.locale("en_US"), "f", 0))
                        font.pointSize: Theme.body
                        font.underline: true
                        color: row.foreground
                        wrapMode: Text.Wrap
                        width: Math.min(implicitWidth, row.contentMaxWidth)
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        TapHandler {
                            onTapped: row.showMoreRequested()
                        }
                    }

                    Repeater {
                        model: row.wasUnsent ? [] : row.attachments
                        delegate: AttachmentView {
                            required property var modelData
                            info: modelData
                            foreground: row.foreground
                            secondaryColor: row.bubbleSecondary
                            surround: bubble.color
                        }
                    }

                    Text {
                        objectName: "noText"
                        visible: !row.wasUnsent && row.text.length === 0 && row.attachments.length === 0
                                 && row.appKind.length === 0
                        text: qsTr("(no text)")
                        font.pointSize: Theme.body
                        color: row.isFromMe ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(row.secondary.r, row.secondary.g,
                                                                                   row.secondary.b, 0.6)
                    }
                }
            }

            Rectangle {
                objectName: "targetOutline"
                visible: row.isScrollTarget
                anchors.fill: bubble
                radius: 16
                color: "transparent"
                border.color: "#ff9500"
                border.width: 2.5
            }

            Rectangle {
                id: reactionsBar
                objectName: "reactions"
                visible: row.reactions.length > 0
                // Over the bubble's bottom corner towards the middle of the window, reaching into its
                // padding only, so the last line's words (descenders too) stay uncovered.
                x: row.isFromMe ? -4 : bubble.width - width + 4
                y: bubble.height - row.reactionsOverlap
                width: reactionRow.implicitWidth + 6
                height: reactionRow.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(row.palette.window.r, row.palette.window.g, row.palette.window.b, 0.9)
                border.width: 1
                border.color: Theme.separator
                Accessible.name: row.reactors
                HoverHandler {
                    id: reactionsHover
                }
                ToolTip.visible: reactionsHover.hovered
                ToolTip.text: row.reactors
                Row {
                    id: reactionRow
                    x: 3
                    y: 3
                    spacing: 1
                    Repeater {
                        model: row.reactions
                        // Each emoji its own text, in the colour font, so none turns monochrome.
                        delegate: Text {
                            required property string modelData
                            text: modelData
                            // A reaction without an emoji ("Sticker") is words, in the palette's text colour.
                            color: Theme.primary
                            font.family: "Noto Color Emoji"
                            font.pointSize: Theme.caption
                        }
                    }
                }
            }
        }

        Item {
            // Room for the reactions hanging below the bubble.
            width: 1
            height: row.reactionsDrop
            visible: height > 0
        }

        Row {
            objectName: "metadata"
            x: row.isFromMe ? column.width - width : 0
            spacing: 4
            Text {
                visible: row.timeText.length > 0
                text: row.timeText
                font.pointSize: Theme.caption * 0.92
                color: row.secondary
            }
            Text {
                objectName: "editedMark"
                visible: row.wasEdited
                text: qsTr("· Edited") + (row.editHistory.length > 0 ? (row.historyOpen ? " \u25B4" : " \u25BE") : "")
                font.pointSize: Theme.caption * 0.92
                color: row.secondary
                Accessible.role: Accessible.Button
                Accessible.name: row.historyOpen ? qsTr("Hide earlier versions") : qsTr("Show earlier versions")
                TapHandler {
                    enabled: row.editHistory.length > 0
                    onTapped: row.historyOpen = !row.historyOpen
                }
            }
            Text {
                objectName: "detailsButton"
                visible: row.details.length > 0
                text: qsTr("· Details")
                font.pointSize: Theme.caption * 0.92
                color: row.secondary
                Accessible.role: Accessible.Button
                Accessible.name: row.detailsOpen ? qsTr("Hide details") : qsTr("Show details")
                TapHandler {
                    onTapped: row.detailsOpen = !row.detailsOpen
                }
            }
        }

        Column {
            objectName: "editHistory"
            visible: row.historyOpen && row.editHistory.length > 0
            x: row.isFromMe ? column.width - width : 0
            spacing: 2
            Repeater {
                model: row.historyOpen ? row.editHistory : []
                delegate: Text {
                    required property string modelData
                    width: Math.min(implicitWidth, row.contentMaxWidth)
                    wrapMode: Text.Wrap
                    text: modelData
                    font.pointSize: Theme.caption * 0.92
                    color: row.secondary
                }
            }
        }

        Text {
            objectName: "details"
            visible: row.detailsOpen
            x: row.isFromMe ? column.width - width : 0
            width: Math.min(implicitWidth, row.contentMaxWidth)
            wrapMode: Text.Wrap
            text: row.detailsOpen ? row.details : ""
            font.pointSize: Theme.caption * 0.92
            color: row.secondary
        }
    }
}
