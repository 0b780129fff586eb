import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common

// The search field, the conversation scope, the filters popover and Done.
Pane {
    id: root
    objectName: "filterBar"
    padding: 10
    property alias showFilters: filtersPopup.visible
    property alias queryField: queryField
    // Down in the search field: the keyboard goes on to the results.
    signal downFromField()

    background: Item {}

    // A segment of the scope picker: the checked one filled with the accent colour, so the choice
    // shows plainly; the whole picker faint while disabled.
    component Segment: Button {
        id: segment
        checkable: true
        Accessible.name: text
        contentItem: Label {
            text: segment.text
            font: segment.font
            color: segment.checked ? Theme.accentText : Theme.primary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: ButtonFill {
            control: segment
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 10

        Rectangle {
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            implicitHeight: fieldRow.implicitHeight + 12
            radius: 8
            color: Theme.quaternaryFill
            // The field's frame: its edge, and its ring while typing goes there.
            border.width: queryField.activeFocus ? 2 : 1
            border.color: queryField.activeFocus ? Theme.link : Theme.controlEdge
            RowLayout {
                id: fieldRow
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 6
                Icon { fallback: "search"; name: "edit-find"; size: 14 }
                TextField {
                    id: queryField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Search messages"
                    Accessible.name: "Search messages"
                    selectByMouse: true
                    background: Item {}
                    text: App.query
                    onTextEdited: App.query = text
                    Component.onCompleted: forceActiveFocus()
                    Keys.onDownPressed: root.downFromField()
                }
                ToolButton {
                    objectName: "clearQuery"
                    visible: App.query.length > 0
                    icon.name: "edit-clear"
                    icon.source: "qrc:/Trovane/Common/icons/clear.svg"
                    icon.color: Theme.secondary
                    icon.width: 14
                    icon.height: 14
                    padding: 2
                    focusPolicy: Qt.NoFocus
                    Accessible.name: "Clear search"
                    onClicked: App.query = ""
                }
            }
        }

        RowLayout {
            objectName: "scopePicker"
            spacing: -1
            enabled: App.hasSelection
            Accessible.name: "Search scope"
            ButtonGroup { id: scopeGroup }
            Segment {
                objectName: "scopeAll"
                text: "All conversations"
                checked: !App.searchScopeCurrent
                ButtonGroup.group: scopeGroup
                onClicked: App.searchScopeCurrent = false
            }
            Segment {
                objectName: "scopeCurrent"
                text: "This conversation"
                checked: App.searchScopeCurrent
                ButtonGroup.group: scopeGroup
                onClicked: App.searchScopeCurrent = true
            }
        }

        Button {
            id: filtersButton
            objectName: "filtersButton"
            text: "Filters"
            icon.name: "view-filter"
            icon.source: "qrc:/Trovane/Common/icons/filters.svg"
            icon.color: Theme.primary
            Accessible.name: App.activeFilterCount > 0 ? "Filters, " + App.activeFilterCount + " active" : "Filters"
            rightPadding: App.activeFilterCount > 0 ? badge.width + 14 : 8
            onClicked: filtersPopup.visible ? filtersPopup.close() : filtersPopup.open()
            Rectangle {
                id: badge
                objectName: "filterBadge"
                visible: App.activeFilterCount > 0
                anchors.right: parent.right
                anchors.rightMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(height, badgeText.implicitWidth + 10)
                height: badgeText.implicitHeight + 2
                radius: height / 2
                color: Theme.accent
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: App.activeFilterCount
                    color: Theme.accentText
                    font.pointSize: Theme.caption * 0.9
                }
            }

            Popup {
                id: filtersPopup
                objectName: "filtersPopup"
                y: parent.height + 4
                x: parent.width - width
                width: 280
                padding: 14
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                background: PopupFrame {}

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 10
                    RowLayout {
                        Label { text: "Sender" }
                        ComboBox {
                            id: senderPicker
                            objectName: "senderPicker"
                            Layout.fillWidth: true
                            textRole: "label"
                            valueRole: "value"
                            Accessible.name: "Sender"
                            model: [{ value: "all", label: "Anyone" },
                                    { value: "me", label: "Me" },
                                    { value: "them", label: "Them" }]
                            currentIndex: indexOfValue(App.sender)
                            onActivated: App.sender = currentValue
                        }
                    }
                    CheckBox {
                        objectName: "attachmentsOnly"
                        text: "Only messages with attachments"
                        checked: App.attachmentsOnly
                        Accessible.name: text
                        onToggled: App.attachmentsOnly = checked
                    }
                    Switch {
                        objectName: "fromDate"
                        text: "From date"
                        checked: App.hasStartDate
                        Accessible.name: text
                        onToggled: App.hasStartDate = checked
                    }
                    TextField {
                        objectName: "startDay"
                        visible: App.hasStartDate
                        Layout.fillWidth: true
                        text: App.startDay
                        inputMask: "9999-99-99"
                        Accessible.name: "Start"
                        onEditingFinished: if (!App.setStartDay(text)) text = App.startDay
                    }
                    Switch {
                        objectName: "toDate"
                        text: "To date"
                        checked: App.hasEndDate
                        Accessible.name: text
                        onToggled: App.hasEndDate = checked
                    }
                    TextField {
                        objectName: "endDay"
                        visible: App.hasEndDate
                        Layout.fillWidth: true
                        text: App.endDay
                        inputMask: "9999-99-99"
                        Accessible.name: "End"
                        onEditingFinished: if (!App.setEndDay(text)) text = App.endDay
                    }
                    Button {
                        objectName: "clearFilters"
                        visible: App.activeFilterCount > 0
                        text: "Clear filters"
                        Accessible.name: text
                        palette.buttonText: Theme.destructive
                        onClicked: App.clearFilters()
                    }
                }
            }
        }

        Button {
            objectName: "searchDone"
            text: "Done"
            Accessible.name: text
            onClicked: App.isSearchMode = false
        }
    }

    // Escape is Done's shortcut while no popover is open (an open one takes Escape first).
    Shortcut {
        sequence: "Escape"
        enabled: !filtersPopup.visible
        onActivated: App.isSearchMode = false
    }
}
