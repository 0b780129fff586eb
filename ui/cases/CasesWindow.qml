import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Cases

// The Cases window: every case of the library, with the imports that make new ones.
ApplicationWindow {
    id: window
    objectName: "casesWindow"
    title: "Cases"
    width: 640
    height: 520
    minimumWidth: 420
    minimumHeight: 300
    color: Theme.palette.window
    // The main window's imports of a Mac's Messages folder and of a database file (their words
    // follow the platform there).
    property Action importFolderAction: null
    property Action importFileAction: null

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: list.count === 0 ? "No cases yet." : (list.count === 1 ? "1 case" : list.count + " cases")
            font.pointSize: Theme.headline
            font.bold: true
        }
        // The imports, wrapping onto a second line when the window is narrow.
        Flow {
            Layout.fillWidth: true
            spacing: 8
            Button {
                objectName: "casesImportFolder"
                visible: action !== null
                action: window.importFolderAction
            }
            Button {
                objectName: "casesImportFile"
                visible: action !== null
                action: window.importFileAction
            }
            Button {
                objectName: "casesImportBackup"
                text: "Import an iPhone backup…"
                enabled: !App.isImporting
                onClicked: BackupImport.choose()
            }
        }
        Label {
            Layout.fillWidth: true
            visible: App.isImporting
            text: BackupImport.unlocking ? BackupImport.progressText : "Importing…"
            color: Theme.secondary
        }
        CaseListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
    Shortcut { sequences: [StandardKey.Close]; onActivated: window.close() }
}
