import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.MainWindow

// The open case's import record and its two kinds of fingerprint (the source's files as acquired,
// the case's copy with the log folded in), the latest check of the copy with "Verify now", and the
// case's history from its audit log, in a popover from a toolbar button.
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

    CustodyInfo {
        id: custody
        state: App.state
    }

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
                Label { text: "Device"; color: Theme.secondary; visible: App.recordDevice.length > 0 }
                Label {
                    objectName: "recordDevice"
                    Layout.fillWidth: true
                    visible: App.recordDevice.length > 0
                    text: App.recordDevice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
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
                    text: "Source files SHA-256 (as acquired)"
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                }
                Label {
                    visible: custody.sourceFiles.length === 0
                    Layout.fillWidth: true
                    text: "Not recorded (imported before source fingerprints were kept)"
                    font.pointSize: Theme.caption
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: custody.sourceFiles
                    delegate: ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 0
                        Label {
                            text: modelData.name + " · " + modelData.size + " · modified " + modelData.modified
                            textFormat: Text.PlainText
                            font.pointSize: Theme.caption
                            color: Theme.secondary
                        }
                        TextEdit {
                            objectName: "sourceSha256Text"
                            Layout.fillWidth: true
                            text: modelData.sha256
                            readOnly: true
                            selectByMouse: true
                            selectByKeyboard: true
                            wrapMode: TextEdit.WrapAnywhere
                            font.family: Theme.monospace
                            font.pointSize: Theme.caption
                            color: Theme.primary
                            selectionColor: Theme.accent
                            selectedTextColor: Theme.accentText
                            Accessible.name: modelData.name + " SHA-256"
                        }
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: "Case copy SHA-256 (log folded in)"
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
                    Accessible.name: "Case copy SHA-256"
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    objectName: "verificationText"
                    Layout.fillWidth: true
                    text: custody.verificationText
                    textFormat: Text.PlainText
                    // Between words (a time is not cut in two); a fingerprint too long for a line
                    // still breaks where it must.
                    wrapMode: Text.Wrap
                    color: custody.verificationFailed ? (Theme.dark ? "#ff7b72" : "#b00020") : Theme.primary
                    font.bold: custody.verificationFailed
                }
                Button {
                    objectName: "verifyNowButton"
                    text: "Verify now"
                    enabled: !custody.isVerifying
                    Accessible.name: "Verify now"
                    onClicked: custody.verifyNow()
                }
            }
            Label {
                text: "History"
                font.pointSize: Theme.caption
                color: Theme.secondary
            }
            ListView {
                objectName: "historyList"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 150)
                clip: true
                model: custody.history
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Label {
                    required property var modelData
                    width: ListView.view.width
                    text: (modelData.when ? modelData.when + "   " : "") + modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pointSize: Theme.caption
                }
            }
        }
    }
}
