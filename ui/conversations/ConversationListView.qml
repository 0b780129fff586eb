import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Conversations

// The sidebar: a filter field over the open case's conversations. The highlighted row is always
// the state's selection (none in search mode); choosing a row asks the state to select it.
Pane {
    id: root
    objectName: "conversationList"
    padding: 0
    background: Rectangle { color: Theme.palette.base }
    property alias searchText: filterField.text
    property alias model: conversations

    ConversationListModel {
        id: conversations
        filterText: filterField.text
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TextField {
            id: filterField
            objectName: "conversationFilter"
            Layout.fillWidth: true
            Layout.margins: 8
            placeholderText: "Search conversations"
            Accessible.name: "Search conversations"
            selectByMouse: true
            // Down takes the keyboard into the list; with nothing open yet it opens the first
            // conversation, so the keyboard's place shows at once.
            Keys.onDownPressed: {
                list.forceActiveFocus()
                if (conversations.selectedRow < 0)
                    list.step(1)
            }
        }

        ListView {
            id: list
            objectName: "conversationListView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: conversations
            activeFocusOnTab: true
            property bool focusByClick: false
            onActiveFocusChanged: if (!activeFocus) focusByClick = false
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            Accessible.name: "Conversations"
            Accessible.role: Accessible.List
            ScrollBar.vertical: ScrollBar {}

            delegate: ConversationRow {
                width: ListView.view.width
                selected: index === conversations.selectedRow
                onClicked: {
                    list.focusByClick = true
                    list.forceActiveFocus()
                    conversations.activate(index)
                }
            }

            // The keyboard moves from the state's selection, not from a row of the list's own.
            function step(delta) {
                if (count === 0)
                    return
                const from = conversations.selectedRow
                const to = from < 0 ? 0 : Math.max(0, Math.min(count - 1, from + delta))
                conversations.activate(to)
                positionViewAtIndex(to, ListView.Contain)
            }
            Keys.onUpPressed: step(-1)
            Keys.onDownPressed: step(1)

            Connections {
                target: conversations
                function onSelectedRowChanged() {
                    if (conversations.selectedRow >= 0)
                        list.positionViewAtIndex(conversations.selectedRow, ListView.Contain)
                }
            }

            // Where the keyboard is, when it came there by the keyboard.
            Rectangle {
                objectName: "conversationListFocusFrame"
                parent: list
                anchors.fill: parent
                z: 2
                visible: list.activeFocus && !list.focusByClick
                color: "transparent"
                border.width: 2
                border.color: Theme.link
            }
        }
    }

    Label {
        objectName: "noConversations"
        anchors.centerIn: parent
        width: parent.width - 32
        visible: conversations.sourceEmpty && !conversations.loading
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "This case holds no conversations."
        color: Theme.secondary
    }

    ColumnLayout {
        objectName: "loadingConversations"
        anchors.centerIn: parent
        visible: conversations.sourceEmpty && conversations.loading
        spacing: 8
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
            Accessible.name: "Loading conversations…"
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Loading conversations…"
            color: Theme.secondary
        }
    }
}
