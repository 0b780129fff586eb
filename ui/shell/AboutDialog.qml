import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Shell

// The About dialog (Help ▸ About Trovane): the icon, name, version and what the program does; the
// licence, with its full text a click away; and the libraries this installation runs with, as
// they report themselves. Escape or Close dismisses it.
Dialog {
    id: dialog
    objectName: "aboutDialog"
    title: "About " + AboutInfo.name
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 460
    padding: 18
    height: Math.min(implicitHeight, parent ? parent.height - 40 : implicitHeight)
    standardButtons: Dialog.Close
    Overlay.modal: Rectangle {
        color: Theme.dark ? "#66000000" : "#33000000"
    }
    // Opens with the licence folded, whatever it was when last closed.
    onAboutToShow: licenceShown = false

    property bool licenceShown: false

    ColumnLayout {
        anchors.fill: parent
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Image {
                Layout.alignment: Qt.AlignTop
                source: "qrc:/Trovane/Common/icons/app-icon.svg"
                sourceSize: Qt.size(64, 64)
                Accessible.ignored: true
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Label {
                    objectName: "aboutName"
                    text: AboutInfo.name
                    font.pointSize: Theme.title3
                    font.bold: true
                    Accessible.name: text
                }
                Label {
                    objectName: "aboutVersion"
                    text: "Version " + AboutInfo.version
                    color: Theme.secondary
                    Accessible.name: text
                }
                Label {
                    objectName: "aboutDescription"
                    Layout.fillWidth: true
                    text: AboutInfo.description
                    wrapMode: Text.Wrap
                    Accessible.name: text
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "aboutLicence"
                    Layout.fillWidth: true
                    text: "Licensed under the " + AboutInfo.licenceName + " License."
                    wrapMode: Text.Wrap
                    Accessible.name: text
                }
                Button {
                    objectName: "aboutLicenceToggle"
                    text: dialog.licenceShown ? "Hide Licence" : "Show Licence"
                    checkable: true
                    checked: dialog.licenceShown
                    onToggled: dialog.licenceShown = checked
                    Accessible.name: text
                }
            }
            ScrollView {
                objectName: "aboutLicenceView"
                visible: dialog.licenceShown
                Layout.fillWidth: true
                Layout.preferredHeight: 180
                // The text wraps to the view's width rather than widening the view (and the dialog)
                // to its longest line.
                contentWidth: availableWidth
                TextArea {
                    objectName: "aboutLicenceText"
                    text: AboutInfo.licenceText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pointSize: Theme.caption
                    background: Rectangle {
                        color: Theme.palette.base
                        border.color: Theme.separator
                        radius: 4
                    }
                    Accessible.name: AboutInfo.licenceName + " License text"
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                text: "Runs with"
                font.bold: true
            }
            Repeater {
                model: AboutInfo.libraries
                RowLayout {
                    id: library
                    objectName: "aboutLibrary"
                    required property var modelData
                    spacing: 12
                    Label {
                        objectName: "aboutLibraryName"
                        Layout.preferredWidth: 64
                        text: library.modelData.name
                        color: Theme.secondary
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: "aboutLibraryVersion"
                        text: library.modelData.version
                        Accessible.name: library.modelData.name + " " + library.modelData.version
                    }
                }
            }
        }
    }
}
