import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Cases
import Trovane.Welcome

// The application window: at least 900 × 600, the Help menu with the update command, and the root
// view. Each time its content comes on screen the most recent case reopens (nothing once one is
// open).
ApplicationWindow {
    id: window
    objectName: "window"
    width: 1120
    height: 720
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    // The controls take their colours from the system palette (SystemPalette follows the
    // application's palette, which follows the desktop).
    palette.window: Theme.palette.window
    palette.windowText: Theme.palette.windowText
    palette.base: Theme.palette.base
    palette.alternateBase: Theme.palette.alternateBase
    palette.text: Theme.palette.text
    palette.button: Theme.palette.button
    palette.buttonText: Theme.palette.buttonText
    palette.highlight: Theme.palette.highlight
    palette.highlightedText: Theme.palette.highlightedText
    palette.light: Theme.palette.light
    palette.midlight: Theme.palette.midlight
    palette.mid: Theme.palette.mid
    palette.dark: Theme.palette.dark
    palette.shadow: Theme.palette.shadow
    palette.placeholderText: Theme.palette.placeholderText
    palette.toolTipBase: Theme.palette.toolTipBase
    palette.toolTipText: Theme.palette.toolTipText
    palette.disabled.windowText: Theme.disabledPalette.windowText
    palette.disabled.text: Theme.disabledPalette.text
    palette.disabled.buttonText: Theme.disabledPalette.buttonText
    title: App.hasCase && App.hasSelection && !App.isSearchMode ? App.selectedTitle : "Trovane"

    menuBar: MenuBar {
        // Every way in stays at hand once a case is open, to make another case beside it.
        Menu {
            title: "&File"
            Action {
                id: importFolderCommand
                objectName: "importFolderCommand"
                text: WelcomeTexts.localAction
                enabled: !App.isImporting
                onTriggered: WelcomeTexts.onMac ? App.importLocalDatabase() : App.importMessagesFolder()
            }
            Action {
                id: importFileCommand
                objectName: "importFileCommand"
                text: "Import a database file…"
                enabled: !App.isImporting
                onTriggered: App.importFromFile()
            }
            Action {
                objectName: "importBackupCommand"
                text: "Import an iPhone backup…"
                enabled: !App.isImporting
                onTriggered: BackupImport.choose()
            }
            MenuSeparator {}
            Action {
                objectName: "casesCommand"
                text: "Cases…"
                onTriggered: { casesWindow.show(); casesWindow.raise(); casesWindow.requestActivate() }
            }
        }
        Menu {
            title: "&Help"
            Action {
                objectName: "aboutCommand"
                text: "About Trovane"
                onTriggered: about.open()
            }
            Action {
                objectName: "checkForUpdates"
                text: "Check for Updates…"
                enabled: Updates.canCheckForUpdates
                onTriggered: Updates.checkForUpdates()
            }
        }
    }

    RootView {
        anchors.fill: parent
    }

    PasswordSheet {}
    CasesWindow {
        id: casesWindow
        visible: false
        importFolderAction: importFolderCommand
        importFileAction: importFileCommand
        // A window of its own does not inherit these colours: it takes them here.
        palette: window.palette
    }

    onVisibleChanged: if (visible) App.reopenMostRecent()
    Component.onCompleted: if (visible) App.reopenMostRecent()

    Connections {
        target: Updates
        function onCheckFinished(title, message) {
            updateResult.title = title
            updateResult.text = message
            updateResult.open()
        }
    }

    Dialog {
        id: updateResult
        objectName: "updateResult"
        property alias text: updateText.text
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(440, window.width - 40)
        standardButtons: Dialog.Ok
        Label {
            id: updateText
            width: parent.width
            wrapMode: Text.Wrap
        }
    }

    AboutDialog {
        id: about
    }
}
