import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Cases
import Trovane.Welcome

// Fills the window while no case is open: what the app does, how to start, and the imports. Its
// words follow the platform (WelcomeTexts): on Linux there are no Messages of this computer's own.
ScrollView {
    id: root
    objectName: "welcomeView"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    // One import action: an equal share of the row, its label wrapping when the share is narrow.
    component ActionButton: Button {
        id: action
        property bool prominent: false
        property string iconName
        property string fallback
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        Layout.minimumHeight: 40
        Layout.fillHeight: true
        Accessible.name: text
        contentItem: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Icon {
                name: action.iconName
                fallback: action.fallback
                size: 18
                color: action.prominent ? Theme.accentText : Theme.primary
            }
            Label {
                Layout.maximumWidth: action.availableWidth - 26
                text: action.text
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: action.prominent ? Theme.accentText : Theme.primary
            }
            Item { Layout.fillWidth: true }
        }
        background: ButtonFill {
            control: action
            prominent: action.prominent
        }
    }

    Item {
        width: root.availableWidth
        implicitHeight: column.implicitHeight + 80

        ColumnLayout {
            id: column
            width: Math.min(540, parent.width - 80)
            x: (parent.width - width) / 2
            y: 40
            spacing: 22

            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 10
                Image {
                    Layout.alignment: Qt.AlignHCenter
                    source: "qrc:/Trovane/Common/icons/app-icon.svg"
                    sourceSize: Qt.size(84, 84)
                    Accessible.ignored: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Trovane"
                        font.pointSize: Theme.largeTitle
                        font.bold: true
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Search, review, and produce court-ready records of your text messages."
                        font.pointSize: Theme.title3
                        color: Theme.secondary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
            }

            RowLayout {
                objectName: "importingIndicator"
                visible: App.isImporting
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 8
                BusyIndicator {
                    running: parent.visible
                    implicitWidth: 24
                    implicitHeight: 24
                    Accessible.name: "Importing"
                }
                Label {
                    text: "Importing and indexing your messages…"
                    color: Theme.secondary
                }
            }
            Label {
                objectName: "unlockingProgress"
                visible: App.isImporting && BackupImport.unlocking
                Layout.alignment: Qt.AlignHCenter
                text: BackupImport.progressText
                color: Theme.secondary
            }

            Rectangle {
                objectName: "stepsCard"
                visible: !App.isImporting
                Layout.fillWidth: true
                implicitHeight: steps.implicitHeight + 40
                radius: 14
                color: Theme.quaternaryFill
                ColumnLayout {
                    id: steps
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 16
                    Label {
                        text: "Getting started"
                        font.pointSize: Theme.headline
                        font.bold: true
                    }
                    StepRow {
                        objectName: "step1"
                        Layout.fillWidth: true
                        number: 1
                        title: WelcomeTexts.step1Title
                        detail: WelcomeTexts.step1Detail
                    }
                    StepRow {
                        objectName: "step2"
                        Layout.fillWidth: true
                        number: 2
                        title: WelcomeTexts.step2Title
                        detail: WelcomeTexts.step2Detail
                    }
                    StepRow {
                        objectName: "step3"
                        Layout.fillWidth: true
                        number: 3
                        title: WelcomeTexts.step3Title
                        detail: WelcomeTexts.step3Detail
                    }
                }
            }

            // The imports, side by side in equal shares of the row whatever their labels; a label
            // that does not fit its share wraps, so the row holds a third action as well as two.
            RowLayout {
                id: actions
                visible: !App.isImporting
                Layout.fillWidth: true
                spacing: 14
                ActionButton {
                    id: localButton
                    objectName: "useLocalButton"
                    prominent: true
                    text: WelcomeTexts.localAction
                    iconName: WelcomeTexts.localActionIcon
                    fallback: WelcomeTexts.onMac ? "computer" : "folder"
                    onClicked: WelcomeTexts.onMac ? App.importLocalDatabase() : App.importMessagesFolder()
                }
                ActionButton {
                    objectName: "importFileButton"
                    text: "Import a database file…"
                    iconName: "folder"
                    fallback: "folder"
                    onClicked: App.importFromFile()
                }
            }

            Button {
                objectName: "importBackupButton"
                visible: !App.isImporting
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                text: "Import an iPhone backup…"
                icon.name: "phone"
                Accessible.name: text
                onClicked: BackupImport.choose()
            }

            ColumnLayout {
                objectName: "welcomeCases"
                visible: !App.isImporting && welcomeCaseList.count > 0
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: "Cases on this computer"
                    font.pointSize: Theme.headline
                    font.bold: true
                }
                CaseListView {
                    id: welcomeCaseList
                    Layout.fillWidth: true
                    Layout.preferredHeight: contentHeight
                    interactive: false
                }
            }

            AbstractButton {
                id: settingsLink
                objectName: "fullDiskAccessLink"
                visible: !App.isImporting && WelcomeTexts.showsFullDiskAccess
                Layout.alignment: Qt.AlignHCenter
                text: "Can’t read Messages? Open Full Disk Access settings"
                Accessible.name: text
                Accessible.role: Accessible.Link
                focusPolicy: Qt.TabFocus
                hoverEnabled: true
                contentItem: RowLayout {
                    spacing: 5
                    Icon {
                        fallback: "lock-shield"
                        name: "security-medium"
                        color: Theme.link
                        size: 14
                    }
                    Label {
                        text: settingsLink.text
                        color: Theme.link
                        font.pointSize: Theme.callout
                        font.underline: settingsLink.hovered || settingsLink.visualFocus
                    }
                }
                onClicked: App.openFullDiskAccessSettings()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }

            Label {
                objectName: "privacyNote"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 440
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: WelcomeTexts.privacyNote
                font.pointSize: Theme.footnote
                color: Theme.tertiary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}
