import QtQuick
import QtQuick.Controls
import Trovane.Common
import Trovane.ExportSheet

// The export sheet, shown exactly while the application state's `showExport` is on; closing it
// (Escape included) turns it off. Each presentation makes a fresh form, which starts from the scope
// of what the user is looking at.
Sheet {
    id: frame
    objectName: "exportSheet"
    width: 460
    height: 520
    visible: App.showExport
    onClosed: App.showExport = false

    contentItem: Loader {
        active: frame.visible
        focus: true
        sourceComponent: ExportView {
            objectName: "exportView"
            appState: App.state
            onDismissed: frame.close()
        }
    }
}
