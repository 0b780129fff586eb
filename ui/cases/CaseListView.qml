import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Cases

// The cases of the library, one card each: the matter name, where the messages came from, when
// they were imported, size, message count and fingerprint; a damaged case says why it cannot be
// opened. Open, name and delete act on the row.
ListView {
    id: list
    objectName: "caseList"
    property alias cases: caseModel
    clip: true
    spacing: 8
    implicitHeight: contentHeight
    model: CaseListModel { id: caseModel }

    delegate: Rectangle {
        id: card
        required property int index
        required property string name
        required property bool hasName
        required property string source
        required property string imported
        required property string size
        required property string messages
        required property string fingerprint
        required property bool damaged
        required property string reason
        required property bool isOpen
        objectName: "caseRow" + index
        width: ListView.view.width
        implicitHeight: content.implicitHeight + 24
        radius: 10
        color: Theme.quaternaryFill
        border.color: isOpen ? Theme.accent : "transparent"

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 12
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: card.name + (card.isOpen ? "  (open)" : "")
                    font.bold: true
                    font.italic: !card.hasName
                    elide: Text.ElideRight
                }
                Button {
                    objectName: "openCase"
                    text: "Open"
                    visible: !card.damaged && !card.isOpen
                    enabled: caseModel.canSwitch
                    Accessible.name: "Open " + card.name
                    onClicked: caseModel.open(card.index)
                }
                Button {
                    objectName: "renameCase"
                    text: "Name…"
                    visible: !card.damaged
                    Accessible.name: "Name " + card.name
                    onClicked: { renameDialog.row = card.index; renameDialog.open() }
                }
                Button {
                    objectName: "deleteCase"
                    text: "Delete…"
                    enabled: !card.isOpen
                    Accessible.name: "Delete " + card.name
                    onClicked: { deleteDialog.row = card.index; deleteDialog.open() }
                }
            }
            Label {
                Layout.fillWidth: true
                text: card.source
                color: Theme.secondary
                wrapMode: Text.WrapAnywhere
            }
            Label {
                Layout.fillWidth: true
                visible: !card.damaged
                text: "Imported " + card.imported + " · " + card.size + " · " + card.messages
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                visible: !card.damaged
                text: "SHA-256 " + card.fingerprint
                color: Theme.tertiary
                font.family: "monospace"
                font.pointSize: Theme.footnote
                wrapMode: Text.WrapAnywhere
            }
            Label {
                Layout.fillWidth: true
                visible: card.damaged
                text: "Damaged: " + card.reason
                color: Theme.palette.text
                wrapMode: Text.Wrap
            }
        }
    }

    Dialog {
        id: renameDialog
        objectName: "renameCaseDialog"
        property int row: -1
        title: "Name this case"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, (parent ? parent.width : 460) - 40)
        onOpened: { nameField.text = caseModel.nameAt(row) === "Untitled case" ? "" : caseModel.nameAt(row); nameField.forceActiveFocus() }
        onAccepted: problem.show(caseModel.rename(row, nameField.text))
        ColumnLayout {
            width: renameDialog.availableWidth
            Label { text: "A matter name, shown in the list of cases. It is stored in the case."; wrapMode: Text.Wrap; Layout.fillWidth: true; color: Theme.secondary }
            TextField { id: nameField; objectName: "caseNameField"; Layout.fillWidth: true; placeholderText: "Matter name"; onAccepted: renameDialog.accept() }
        }
        standardButtons: Dialog.Cancel | Dialog.Save
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteCaseDialog"
        property int row: -1
        title: "Delete “" + caseModel.nameAt(row) + "”?"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, (parent ? parent.width : 480) - 40)
        onAccepted: problem.show(caseModel.remove(row))
        ColumnLayout {
            width: deleteDialog.availableWidth
            Label {
            Layout.fillWidth: true
            text: "The case’s copy of the messages, its search index, the names given in it and its attachments are deleted from this computer. The backup or database it was imported from is not touched. This cannot be undone."
            wrapMode: Text.Wrap
            }
        }
        standardButtons: Dialog.Cancel | Dialog.Yes
    }

    Dialog {
        id: problem
        objectName: "caseProblem"
        title: "The case was not changed"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, (parent ? parent.width : 460) - 40)
        function show(text) { if (text.length > 0) { problemText.text = text; open() } }
        Label { id: problemText; width: problem.availableWidth; wrapMode: Text.Wrap }
        standardButtons: Dialog.Ok
    }
}
