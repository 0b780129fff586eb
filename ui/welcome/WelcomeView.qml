import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Cases

// Fills the window while no case is open: what the app does, how to start, and the two imports.
ScrollView {
    id: root
    objectName: "welcomeView"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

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
                        Layout.fillWidth: true
                        number: 1
                        title: "Open your messages"
                        detail: "Click “Use this Mac’s Messages” below to read the Messages on this Mac."
                    }
                    StepRow {
                        Layout.fillWidth: true
                        number: 2
                        title: "Grant access if asked"
                        detail: "macOS protects the Messages database. If access is blocked, open Full Disk Access, click + to add this app (it won’t be listed until you do), turn it on, then quit and reopen the app."
                    }
                    StepRow {
                        Layout.fillWidth: true
                        number: 3
                        title: "Review and export"
                        detail: "The app makes a read-only copy, builds a search index, then lets you search, filter, and export conversations to PDF."
                    }
                }
            }

            RowLayout {
                id: actions
                visible: !App.isImporting
                Layout.fillWidth: true
                spacing: 14
                Button {
                    id: localButton
                    objectName: "useLocalButton"
                    // Equal shares of the row, whatever the labels' lengths.
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    Layout.preferredHeight: 40
                    text: "Use this Mac’s Messages"
                    icon.name: "computer"
                    icon.source: "qrc:/Trovane/Common/icons/computer.svg"
                    icon.color: Theme.accentText
                    // The prominent style: filled with the accent colour.
                    palette.button: Theme.accent
                    palette.buttonText: Theme.accentText
                    Accessible.name: text
                    onClicked: App.importLocalDatabase()
                }
                Button {
                    objectName: "importFileButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.minimumWidth: 0
                    Layout.preferredHeight: 40
                    text: "Import a database file…"
                    icon.name: "folder"
                    icon.source: "qrc:/Trovane/Common/icons/folder.svg"
                    icon.color: Theme.primary
                    Accessible.name: text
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
                visible: !App.isImporting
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
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 440
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "Everything stays on this Mac. The original Messages database is opened read-only and never modified; the app keeps a SHA-256–verified copy for evidence integrity."
                font.pointSize: Theme.footnote
                color: Theme.tertiary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}
