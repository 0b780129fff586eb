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

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: list.count === 0 ? "No cases yet." : (list.count === 1 ? "1 case" : list.count + " cases")
                font.pointSize: Theme.headline
                font.bold: true
            }
            Button {
                objectName: "casesImportBackup"
                text: "Import an iPhone backup…"
                enabled: !App.isImporting
                onClicked: BackupImport.choose()
            }
            Button {
                text: "Import a database file…"
                enabled: !App.isImporting
                onClicked: App.importFromFile()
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
