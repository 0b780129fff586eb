import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Search

// The search screen of the detail column: the filter bar, then the index build's progress, the
// hits, or an empty state. A search starts 250 ms after the last change of the search key, and
// once when the screen appears.
ColumnLayout {
    id: root
    objectName: "searchView"
    spacing: 0
    property alias results: hits

    SearchResultModel { id: hits }

    Timer {
        id: debounce
        objectName: "searchDebounce"
        interval: 250
        onTriggered: App.runSearch()
    }
    // The key the pending or last search was started for (set once, not bound).
    property string lastKey
    Connections {
        target: App
        function onSearchKeyChanged() {
            if (App.searchKey === root.lastKey)
                return
            root.lastKey = App.searchKey
            debounce.restart()
        }
    }
    Component.onCompleted: {
        lastKey = App.searchKey
        debounce.restart()
    }

    FilterBar {
        id: filterBar
        Layout.fillWidth: true
        onDownFromField: if (list.visible) { list.currentIndex = 0; list.forceActiveFocus() }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
    // A failed search or left-out words are said here, above whatever the results area shows.
    Label {
        objectName: "searchNotice"
        Layout.fillWidth: true
        visible: App.searchReady && App.searchNotice !== ""
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        wrapMode: Text.Wrap
        text: App.searchNotice
        color: Theme.secondary
        Accessible.name: text
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        color: Theme.palette.base

        ColumnLayout {
            objectName: "buildingIndex"
            anchors.centerIn: parent
            visible: !App.searchReady
            spacing: 8
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: parent.visible
                Accessible.name: "Building search index"
            }
            Label {
                objectName: "buildingText"
                Layout.alignment: Qt.AlignHCenter
                text: App.buildingText
                color: Theme.secondary
            }
        }

        ListView {
            id: list
            objectName: "searchResults"
            anchors.fill: parent
            visible: App.searchReady && hits.count > 0
            clip: true
            model: hits
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            currentIndex: -1
            Accessible.name: "Search results"
            // The keyboard: arrows move through the hits, Return opens the current one.
            Keys.onReturnPressed: if (currentIndex >= 0) hits.open(currentIndex)
            Keys.onEnterPressed: if (currentIndex >= 0) hits.open(currentIndex)
            // Up from the first hit goes back to the search field.
            Keys.onUpPressed: currentIndex > 0 ? decrementCurrentIndex() : filterBar.queryField.forceActiveFocus()
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            ScrollBar.vertical: ScrollBar {}
            header: Label {
                objectName: "resultsHeader"
                width: ListView.view.width
                leftPadding: 12
                topPadding: 10
                bottomPadding: 4
                text: hits.headerText
                font.pointSize: Theme.caption
                font.bold: true
                color: Theme.secondary
            }
            delegate: SearchResultRow {
                width: ListView.view.width
                highlighted: ListView.isCurrentItem && ListView.view.activeFocus
                onClicked: hits.open(index)
            }
        }

        ColumnLayout {
            objectName: "searchEmptyState"
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 420)
            visible: App.searchReady && hits.count === 0
            spacing: 8
            Icon {
                Layout.alignment: Qt.AlignHCenter
                fallback: "search"
                name: "edit-find"
                size: 40
                color: Theme.tertiary
            }
            Label {
                objectName: "emptyTitle"
                Layout.alignment: Qt.AlignHCenter
                text: App.filterIsEmpty ? "Search messages"
                                        : App.searchNotice.startsWith("The search failed") ? "Search failed" : "No matches"
                font.pointSize: Theme.title3
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                // A failure is no reason to try other words: its reason is said above.
                text: App.filterIsEmpty ? "Type a word or phrase, or set filters, to search the transcript."
                                        : App.searchNotice.startsWith("The search failed")
                                          ? "The search could not be run; the reason is given above."
                                          : "Try a different word or widen your filters."
                color: Theme.secondary
            }
        }
    }
}
