import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Contacts

// The contacts editor: the account holder's own name, then one row per person with their handles
// and a name field. Every keystroke is written through to the application state; there is no save
// step. Return (the sheet's default action) and Done close it.
FocusScope {
    id: root
    objectName: "contactsEditor"
    signal done()
    property alias model: groups

    implicitWidth: 560
    implicitHeight: 480

    ContactGroupModel {
        id: groups
        filterText: filterField.text
    }

    Keys.onReturnPressed: root.done()
    Keys.onEnterPressed: root.done()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Label {
                text: "Contacts"
                font.pointSize: Theme.headline
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "contactsDone"
                text: "Done"
                highlighted: true
                Accessible.name: text
                onClicked: root.done()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.preferredWidth: 220
                    text: "You"
                    font.family: Theme.monospace
                    color: Theme.secondary
                }
                Icon { fallback: "arrow-right"; name: "go-next"; color: Theme.tertiary; size: 14 }
                TextField {
                    id: ownerField
                    objectName: "ownerNameField"
                    Layout.fillWidth: true
                    placeholderText: "Your name (shown for messages you sent)"
                    Accessible.name: "Your name"
                    selectByMouse: true
                    text: App.ownerName
                    onTextEdited: App.ownerName = text
                    Connections {
                        target: App
                        // Only a change made elsewhere replaces what is being typed.
                        function onOwnerNameChanged() {
                            if (!ownerField.activeFocus)
                                ownerField.text = App.ownerName
                        }
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                text: "Used to label “Me” in exported PDFs — the cover, the declaration, and your own messages. Leave blank to keep “Me”."
                font.pointSize: Theme.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 6
            Icon { fallback: "search"; name: "edit-find"; color: Theme.secondary; size: 14 }
            TextField {
                id: filterField
                objectName: "handleFilter"
                Layout.fillWidth: true
                placeholderText: "Filter handles"
                Accessible.name: "Filter handles"
                selectByMouse: true
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ListView {
            id: list
            objectName: "contactGroupList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: groups
            boundsBehavior: Flickable.StopAtBounds
            Accessible.name: "People"
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: entry
                required property int index
                required property string handlesText
                required property string name
                width: ListView.view.width
                implicitHeight: layout.implicitHeight + 12

                RowLayout {
                    id: layout
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    Label {
                        Layout.preferredWidth: 220
                        Layout.maximumWidth: 220
                        text: entry.handlesText
                        textFormat: Text.PlainText
                        font.family: Theme.monospace
                        color: Theme.secondary
                        elide: Text.ElideRight
                    }
                    Icon { fallback: "arrow-right"; name: "go-next"; color: Theme.tertiary; size: 14 }
                    TextField {
                        id: nameField
                        objectName: "nameField"
                        Layout.fillWidth: true
                        placeholderText: "Name"
                        Accessible.name: "Name for " + entry.handlesText.split("\n")[0]
                        selectByMouse: true
                        Component.onCompleted: text = entry.name
                        onTextEdited: groups.setName(entry.index, text)
                        Connections {
                            target: entry
                            // The stored name may differ from the text being typed (a blank name
                            // is none); only a change made elsewhere replaces the field's text.
                            function onNameChanged() {
                                if (!nameField.activeFocus)
                                    nameField.text = entry.name
                            }
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 12
                    implicitHeight: 1
                    color: Theme.separator
                    opacity: 0.6
                }
            }
        }
    }
}
