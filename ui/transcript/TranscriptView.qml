// The selected conversation's messages, grouped by day, newest at the bottom; fills the detail
// column while a conversation is selected and search mode is off. Shows the most recent 1500
// messages and pages further back 2000 at a time; turns clicks into the message selection, with a
// banner over the list while messages are selected; brings the scroll target (an opened search
// hit) into view and centres it.
import QtQuick
import Trovane.Common
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Transcript

Item {
    id: view
    // The application state (trovane::AppState).
    required property QtObject appState
    // The model behind the list, for the window's own users (tests, screenshots).
    readonly property alias transcript: transcriptModel
    readonly property alias list: list

    // Scrolls so that the row is centred vertically (as far as the list's ends allow).
    function centre(row) {
        list.positionViewAtIndex(row, ListView.Center)
    }

    TranscriptModel {
        id: transcriptModel
        state: view.appState
        onCentreRequested: row => view.centre(row)
    }

    // Ctrl+C copies the words selected with the mouse in a message, when there are any; otherwise
    // the selected messages with their headers.
    Shortcut {
        sequences: [StandardKey.Copy]
        enabled: transcriptModel.selectionCount > 0 || view.wordsSelected
        onActivated: view.wordsSelected ? list.selectedWords.copy() : transcriptModel.copySelection()
    }
    readonly property bool wordsSelected: list.selectedWords !== null && list.selectedWords.selectedText.length > 0

    Rectangle {
        anchors.fill: parent
        color: Theme.palette.base
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The selection bar: the banner while messages are selected, else a hint. It keeps its
        // height either way, so rows never move when a selection starts or ends (a Shift-click
        // lands where the pointer is).
        Rectangle {
            id: banner
            objectName: "selectionBar"
            Layout.fillWidth: true
            implicitHeight: Math.max(bannerRow.implicitHeight, exportSelection.implicitHeight) + 16
            color: Qt.rgba(view.palette.window.r, view.palette.window.g, view.palette.window.b, 0.92)

            Label {
                objectName: "selectionHint"
                visible: !bannerRow.visible
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Click a message to select it, Shift-click another to select the messages between.")
                font.pointSize: Theme.callout
                color: Theme.secondary
                elide: Text.ElideRight
            }

            RowLayout {
                id: bannerRow
                objectName: "selectionBanner"
                visible: transcriptModel.selectionCount > 0
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 12

                Rectangle {
                    // "checkmark.circle" in orange.
                    implicitWidth: 16
                    implicitHeight: 16
                    radius: 8
                    color: "transparent"
                    border.color: Theme.orange
                    border.width: 1.5
                    Text {
                        anchors.centerIn: parent
                        text: "\u2713"
                        color: Theme.orange
                        font.pointSize: Theme.caption
                        font.bold: true
                    }
                }
                Label {
                    objectName: "bannerText"
                    text: transcriptModel.bannerText
                    font.pointSize: Theme.callout
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                ProminentButton {
                    id: exportSelection
                    objectName: "exportSelectionButton"
                    text: qsTr("Export Selection…")
                    font.pointSize: Theme.callout
                    onClicked: transcriptModel.exportSelection()
                }
                Button {
                    objectName: "clearSelectionButton"
                    text: qsTr("Clear")
                    flat: true
                    font.pointSize: Theme.callout
                    onClicked: transcriptModel.clearSelection()
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }

        Item {
            id: listArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "loadingState"
                anchors.centerIn: parent
                visible: view.appState && view.appState.isLoadingMessages
                spacing: 8
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                }
                Label {
                    text: qsTr("Loading messages…")
                    Layout.alignment: Qt.AlignHCenter
                }
            }

            Label {
                objectName: "emptyState"
                anchors.centerIn: parent
                visible: view.appState && !view.appState.isLoadingMessages && transcriptModel.count === 0
                text: qsTr("No messages in this conversation.")
                color: Theme.secondary
            }

            ListView {
                id: list
                objectName: "transcriptList"
                anchors.fill: parent
                visible: view.appState && !view.appState.isLoadingMessages && count > 0
                clip: true
                model: transcriptModel
                // Rows are built only near the visible area, so only they resolve attachments and
                // ask for pictures.
                cacheBuffer: 600
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                // The keyboard: Home and End go to the first and last rows, Page Up and Page Down
                // move by most of a screen, the arrows by a line. A click on a message gives the
                // list the keyboard; Tab reaches it too.
                activeFocusOnTab: true
                Accessible.name: qsTr("Transcript")
                property bool focusByClick: false
                // The message text whose words were last selected with the mouse (MessageRow).
                property Item selectedWords: null
                onActiveFocusChanged: if (!activeFocus) focusByClick = false
                function scrollTo(y) {
                    const top = originY - topMargin
                    const bottom = Math.max(top, originY + contentHeight + bottomMargin - height)
                    contentY = Math.max(top, Math.min(bottom, y))
                }
                Keys.onPressed: event => {
                    switch (event.key) {
                    case Qt.Key_Home: positionViewAtBeginning(); scrollTo(originY - topMargin); break
                    case Qt.Key_End: positionViewAtEnd(); scrollTo(originY + contentHeight); break
                    case Qt.Key_PageUp: scrollTo(contentY - height * 0.9); break
                    case Qt.Key_PageDown: scrollTo(contentY + height * 0.9); break
                    case Qt.Key_Up: scrollTo(contentY - 40); break
                    case Qt.Key_Down: scrollTo(contentY + 40); break
                    default: return
                    }
                    event.accepted = true
                }

                header: Item {
                    width: list.width
                    height: transcriptModel.olderCount > 0 ? loadEarlier.implicitHeight + 12 : 0
                    visible: transcriptModel.olderCount > 0
                    Button {
                        id: loadEarlier
                        objectName: "loadEarlierButton"
                        x: 12
                        y: 6
                        width: parent.width - 24
                        text: "\u2B06  " + transcriptModel.loadEarlierText
                        onClicked: transcriptModel.loadEarlier()
                    }
                }

                section.property: "dayLabel"
                section.criteria: ViewSection.FullString
                section.delegate: DayHeader {}

                delegate: MessageRow {
                    onClicked: extend => {
                        // A click selects messages, not words (a Shift-click would extend both).
                        if (list.selectedWords)
                            list.selectedWords.deselect()
                        list.selectedWords = null
                        transcriptModel.clickRow(index, extend)
                        list.focusByClick = true
                        list.forceActiveFocus()
                    }
                    onShowMoreRequested: transcriptModel.showMore(index)
                    onReplyClicked: id => transcriptModel.jumpTo(id)
                }
            }

            // Where the keyboard is, when it came there by the keyboard.
            Rectangle {
                objectName: "transcriptFocusFrame"
                anchors.fill: list
                visible: list.visible && list.activeFocus && !list.focusByClick
                color: "transparent"
                border.width: 2
                border.color: Theme.accent
            }
        }
    }
}
