import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// The toolbar's activity: "Refreshing…" during a refresh, otherwise "Indexing N%" while the
// search index builds, otherwise nothing.
RowLayout {
    objectName: "activityIndicator"
    visible: App.activityText.length > 0
    spacing: 6
    BusyIndicator {
        implicitWidth: 18
        implicitHeight: 18
        padding: 0
        running: parent.visible
        Accessible.name: App.activityText
    }
    Label {
        objectName: "activityText"
        text: App.activityText
        font.pointSize: Theme.caption
        color: Theme.secondary
    }
}
