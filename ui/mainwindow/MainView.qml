import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Conversations
import Trovane.Contacts
import Trovane.Search

// The browsing screen while a case is open: conversations on the left, the detail column on the
// right (search screen, transcript, or a placeholder), the toolbar above, and its sheets.
Item {
    id: root
    objectName: "mainView"
    property bool showContacts: false
    property bool showRefreshConfirm: false
    readonly property bool sheetOpen: showContacts || showRefreshConfirm || App.showExport

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 4
                Item { Layout.fillWidth: true }
                ActivityIndicator { Layout.rightMargin: 8 }
                IconButton {
                    id: refreshButton
                    objectName: "refreshButton"
                    text: "Refresh"
                    iconName: "view-refresh"
                    fallback: "refresh"
                    tip: "Re-read the latest messages from the source database"
                    enabled: !App.isImporting && !App.isIndexing && !App.isExporting
                    onClicked: root.showRefreshConfirm = true
                }
                IconButton {
                    id: exportButton
                    objectName: "exportButton"
                    text: "Export PDF"
                    iconName: "document-send"
                    fallback: "export"
                    tip: "Export this conversation to a court-ready PDF (Ctrl+E)"
                    enabled: App.hasSelection && !App.isExporting
                    onClicked: App.showExport = true
                }
                IconButton {
                    objectName: "contactsButton"
                    text: "Contacts"
                    iconName: "x-office-address-book"
                    fallback: "contacts"
                    tip: "Assign names to phone numbers and emails"
                    onClicked: root.showContacts = true
                }
                IconButton {
                    id: searchButton
                    objectName: "searchButton"
                    text: "Search"
                    iconName: "edit-find"
                    fallback: "search"
                    tip: "Search messages (Ctrl+F)"
                    enabled: App.searchReady
                    checkable: false
                    checked: App.isSearchMode
                    onClicked: App.toggleSearch()
                }
                ImportInfoButton {
                    visible: App.hasRecord
                }
            }
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            ConversationListView {
                SplitView.minimumWidth: 260
                SplitView.preferredWidth: 320
                SplitView.maximumWidth: 420
            }

            Loader {
                id: detail
                objectName: "detailColumn"
                SplitView.fillWidth: true
                SplitView.minimumWidth: 300
                sourceComponent: App.isSearchMode ? searchScreen
                               : App.hasSelection ? transcript : placeholder
            }
        }
    }

    Component { id: searchScreen; SearchView {} }
    Component { id: transcript; TranscriptSlot {} }
    Component { id: placeholder; ContentUnavailablePlaceholder {} }

    Shortcut {
        sequence: "Ctrl+R"
        enabled: refreshButton.enabled && !root.sheetOpen
        onActivated: root.showRefreshConfirm = true
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: searchButton.enabled && !root.sheetOpen
        onActivated: App.toggleSearch()
    }
    Shortcut {
        sequence: "Ctrl+E"
        enabled: exportButton.enabled && !root.sheetOpen
        onActivated: App.showExport = true
    }

    Sheet {
        id: contactsSheet
        objectName: "contactsSheet"
        width: 560
        height: 480
        visible: root.showContacts
        onClosed: root.showContacts = false
        // Created afresh each time the sheet opens, so the filter starts empty.
        contentItem: Loader {
            active: contactsSheet.visible
            focus: true
            sourceComponent: ContactsEditorView {
                focus: true
                onDone: contactsSheet.close()
            }
        }
    }

    ExportSheetSlot {}

    Dialog {
        id: refreshConfirm
        objectName: "refreshConfirm"
        title: "Refresh messages?"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(440, root.width - 40)
        visible: root.showRefreshConfirm
        background: PopupFrame {}
        onClosed: root.showRefreshConfirm = false
        onAccepted: App.refresh()
        Label {
            objectName: "refreshExplanation"
            width: parent.width
            text: "Re-reads the source (the database or the iPhone backup) to include the latest messages into a new case, with its own integrity-checked copy and search index. The case open now stays in the library, unchanged, and can be opened again from Cases. Your assigned contact names are kept."
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "refreshCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Accessible.name: text
            }
            Button {
                objectName: "refreshConfirmButton"
                text: "Refresh"
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Accessible.name: text
            }
        }
        // Return takes the default action, Refresh; Escape cancels.
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: refreshConfirm.visible
            onActivated: refreshConfirm.accept()
        }
    }
}
