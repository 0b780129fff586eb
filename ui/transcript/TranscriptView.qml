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

    Rectangle {
        anchors.fill: parent
        color: Theme.palette.base
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The selection banner.
        Rectangle {
            id: banner
            objectName: "selectionBanner"
            visible: transcriptModel.selectionCount > 0
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 16
            color: Qt.rgba(view.palette.window.r, view.palette.window.g, view.palette.window.b, 0.92)

            RowLayout {
                id: bannerRow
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
                    border.color: "#ff9500"
                    border.width: 1.5
                    Text {
                        anchors.centerIn: parent
                        text: "\u2713"
                        color: "#ff9500"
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
                Button {
                    objectName: "exportSelectionButton"
                    text: qsTr("Export Selection…")
                    highlighted: true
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
                    onClicked: extend => transcriptModel.clickRow(index, extend)
                    onShowMoreRequested: transcriptModel.showMore(index)
                }
            }
        }
    }
}
