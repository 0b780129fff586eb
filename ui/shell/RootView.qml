import QtQuick
import QtQuick.Controls
import Trovane.Common
import Trovane.Welcome
import Trovane.MainWindow

// The window's content: the main window while a case is open, otherwise the welcome screen; over
// either, the one "Import problem" alert for every error the application state reports.
Item {
    id: root
    objectName: "rootView"

    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        sourceComponent: App.hasCase ? mainView : welcomeView
    }
    Component { id: welcomeView; WelcomeView {} }
    Component { id: mainView; MainView {} }

    Dialog {
        id: alert
        objectName: "importProblem"
        title: "Import problem"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(460, root.width - 40)
        standardButtons: Dialog.Ok
        closePolicy: Popup.CloseOnEscape
        // Over everything, a failed export's sheet included.
        z: 100
        background: PopupFrame {}
        // Any way of closing the alert clears the message; a new message replaces the shown one.
        visible: App.hasError
        onClosed: App.dismissError()

        Label {
            objectName: "importProblemMessage"
            width: parent.width
            text: App.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: alert.visible
            onActivated: alert.close()
        }
    }
}
