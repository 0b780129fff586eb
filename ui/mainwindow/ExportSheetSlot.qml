import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// The export sheet, shown exactly while the application state's `showExport` is on; closing it
// (Escape included) turns it off. Its content is the place the export form goes; until then it
// says so and offers Close.
Sheet {
    id: sheet
    objectName: "exportSheet"
    width: 520
    height: 260
    visible: App.showExport
    onClosed: App.showExport = false

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            Label {
                text: "Export PDF"
                font.pointSize: Theme.headline
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: App.selectedTitle
                textFormat: Text.PlainText
                color: Theme.secondary
                elide: Text.ElideRight
            }
            Button {
                Layout.alignment: Qt.AlignRight
                text: "Close"
                Accessible.name: text
                onClicked: sheet.close()
            }
        }
    }
}
