import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// The open case's import record and fingerprint, in a popover from a toolbar button.
IconButton {
    id: button
    objectName: "importInfoButton"
    property bool showing: false

    fallback: "checkmark-seal"
    iconName: "security-high"
    tip: "Database integrity details"
    display: AbstractButton.IconOnly
    Accessible.name: "Database integrity details"
    onClicked: showing = !showing

    Popup {
        id: popover
        objectName: "importInfoPopover"
        visible: button.showing
        onClosed: button.showing = false
        y: button.height + 4
        x: Math.min(0, button.width - width)
        width: 460
        padding: 14
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                text: "Imported database"
                font.pointSize: Theme.headline
                font.bold: true
            }
            GridLayout {
                columns: 2
                columnSpacing: 10
                rowSpacing: 6
                Layout.fillWidth: true
                Label { text: "Source"; color: Theme.secondary }
                Label {
                    Layout.fillWidth: true
                    text: App.recordSource
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                }
                Label { text: "Imported"; color: Theme.secondary }
                Label { Layout.fillWidth: true; text: App.recordImported }
                Label { text: "Size"; color: Theme.secondary }
                Label { Layout.fillWidth: true; text: App.recordSize }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: "SHA-256"
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                }
                TextEdit {
                    objectName: "sha256Text"
                    Layout.fillWidth: true
                    text: App.recordSha256
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: Theme.monospace
                    font.pointSize: Theme.caption
                    color: Theme.primary
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.accentText
                    Accessible.name: "SHA-256"
                }
            }
        }
    }
}
