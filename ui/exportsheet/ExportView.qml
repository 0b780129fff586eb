// The export sheet, 460 × 520: what to export (the selection, a date range or the whole
// conversation), the format (PDF or RSMF, or a production folder with both, and how RSMF files are
// sliced), Bates numbering with a live preview, the cover and the declaration, then Cancel
// (Escape) and Export… (Return), which asks where to save (the desktop's own dialog, unless a
// chooser is given) and writes in the background; the sheet closes once the export is written.
import QtQuick
import Trovane.Common
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.ExportSheet

Pane {
    id: view
    // The application state (trovane::AppState).
    required property QtObject appState
    // Asks where to save; the application's default chooser unless a test gives its own.
    property QtObject chooser: null
    readonly property alias sheet: sheet

    // The sheet is to close (Cancel, Escape, or an export started).
    signal dismissed()

    width: 460
    height: 520
    padding: 0

    ExportSheet {
        id: sheet
        state: view.appState
        chooser: view.chooser
        onDismissRequested: view.dismissed()
    }
    Component.onCompleted: sheet.configureInitialScope()

    Shortcut {
        sequence: "Escape"
        onActivated: view.dismissed()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        // The alert over the sheet (a failed export) takes Return itself.
        enabled: !sheet.isExporting && !App.hasError
        onActivated: {
            zoneBox.commitZone() // Return in the zone field confirms what it shows, then exports
            sheet.startExport()
        }
    }

    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pointSize: Theme.caption
        color: Theme.secondary
    }
    component SectionTitle: Label {
        font.pointSize: Theme.caption
        font.weight: Font.DemiBold
        color: Theme.secondary
        topPadding: 6
    }
    component Group: Frame {
        Layout.fillWidth: true
        padding: 10
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "sheetTitle"
            text: sheet.title
            font.pointSize: Theme.headline
            font.weight: Font.DemiBold
            padding: 12
        }
        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroll.availableWidth - 24
                x: 12
                spacing: 6

                SectionTitle { text: qsTr("What to export") }
                Group {
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 2
                        Label { text: qsTr("Export") }
                        ButtonGroup { id: scopeGroup }
                        RadioChoice {
                            objectName: "scopeSelection"
                            visible: sheet.selectionAvailable
                            text: sheet.selectionChoiceText
                            checked: sheet.scope === "messageRange"
                            ButtonGroup.group: scopeGroup
                            onClicked: sheet.scope = "messageRange"
                        }
                        RadioChoice {
                            objectName: "scopeDateRange"
                            text: qsTr("A date range")
                            checked: sheet.scope === "dateRange"
                            ButtonGroup.group: scopeGroup
                            onClicked: sheet.scope = "dateRange"
                        }
                        RadioChoice {
                            objectName: "scopeAll"
                            text: qsTr("Entire conversation")
                            checked: sheet.scope === "all"
                            ButtonGroup.group: scopeGroup
                            onClicked: sheet.scope = "all"
                        }
                        Caption {
                            objectName: "selectionSummary"
                            visible: sheet.scope === "messageRange"
                            text: sheet.selectionSummary
                        }
                        Caption {
                            objectName: "allCaption"
                            visible: sheet.scope === "all"
                            text: qsTr("Every message in this conversation will be exported.")
                        }
                        ColumnLayout {
                            visible: sheet.scope === "dateRange"
                            spacing: 2
                            Switch {
                                objectName: "useStart"
                                text: qsTr("From a start date")
                                checked: sheet.useStart
                                onToggled: sheet.useStart = checked
                            }
                            RowLayout {
                                visible: sheet.useStart
                                Label { text: qsTr("Start"); Layout.preferredWidth: 40 }
                                DateField {
                                    objectName: "startPicker"
                                    date: sheet.startPickerDay
                                    from: sheet.earliestDay
                                    to: sheet.latestDay
                                    onPicked: day => sheet.pickStartDay(day)
                                }
                            }
                            Switch {
                                objectName: "useEnd"
                                text: qsTr("To an end date")
                                checked: sheet.useEnd
                                onToggled: sheet.useEnd = checked
                            }
                            RowLayout {
                                visible: sheet.useEnd
                                Label { text: qsTr("End"); Layout.preferredWidth: 40 }
                                DateField {
                                    objectName: "endPicker"
                                    date: sheet.endPickerDay
                                    from: sheet.earliestDay
                                    to: sheet.latestDay
                                    onPicked: day => sheet.pickEndDay(day)
                                }
                            }
                        }
                    }
                }

                SectionTitle { text: qsTr("Format") }
                Group {
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 2
                        ButtonGroup { id: formatGroup }
                        RadioChoice {
                            objectName: "formatPdf"
                            text: qsTr("PDF — a court transcript")
                            ButtonGroup.group: formatGroup
                            enabled: !sheet.productionFolder
                            checked: sheet.format === "pdf"
                            onClicked: sheet.format = "pdf"
                        }
                        RadioChoice {
                            objectName: "formatRsmf"
                            text: qsTr("RSMF — for review platforms")
                            ButtonGroup.group: formatGroup
                            enabled: !sheet.productionFolder
                            checked: sheet.format === "rsmf"
                            onClicked: sheet.format = "rsmf"
                        }
                        Switch {
                            objectName: "productionFolder"
                            text: qsTr("Production folder (PDF, RSMF, attachments, checksums)")
                            checked: sheet.productionFolder
                            onToggled: sheet.productionFolder = checked
                        }
                        ButtonGroup { id: slicingGroup }
                        RadioChoice {
                            objectName: "slicingDay"
                            visible: sheet.writesFolder
                            text: qsTr("One RSMF file per day")
                            ButtonGroup.group: slicingGroup
                            checked: sheet.rsmfSlicing === "day"
                            onClicked: sheet.rsmfSlicing = "day"
                        }
                        RadioChoice {
                            objectName: "slicingWhole"
                            visible: sheet.writesFolder
                            text: qsTr("One RSMF file for everything")
                            ButtonGroup.group: slicingGroup
                            checked: sheet.rsmfSlicing === "whole"
                            onClicked: sheet.rsmfSlicing = "whole"
                        }
                        Caption {
                            objectName: "formatCaption"
                            visible: sheet.writesFolder
                            text: sheet.productionFolder
                                  ? qsTr("A new folder with the PDF, the RSMF files, every attachment under its annex number, a manifest and SHA256SUMS.")
                                  : qsTr("A new folder of RSMF files, at most 10,000 messages each, that review platforms load.")
                        }
                    }
                }

                SectionTitle { visible: sheet.includesPdf; text: qsTr("Bates numbering") }
                Group {
                    visible: sheet.includesPdf
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 4
                        Switch {
                            objectName: "batesEnabled"
                            text: qsTr("Stamp Bates numbers")
                            checked: sheet.batesEnabled
                            onToggled: sheet.batesEnabled = checked
                        }
                        ColumnLayout {
                            visible: sheet.batesEnabled
                            spacing: 4
                            RowLayout {
                                Label { text: qsTr("Prefix") }
                                TextField {
                                    objectName: "batesPrefix"
                                    Layout.fillWidth: true
                                    placeholderText: qsTr("e.g. BAKER")
                                    text: sheet.batesPrefix
                                    onTextEdited: sheet.batesPrefix = text
                                }
                            }
                            RowLayout {
                                Label { text: qsTr("Start at %1").arg(sheet.batesStart); Layout.fillWidth: true }
                                SpinBox {
                                    objectName: "batesStart"
                                    from: 0
                                    to: 1000000
                                    editable: true
                                    value: sheet.batesStart
                                    onValueModified: sheet.batesStart = value
                                }
                            }
                            RowLayout {
                                Label { text: qsTr("Digits: %1").arg(sheet.batesPadding); Layout.fillWidth: true }
                                SpinBox {
                                    objectName: "batesPadding"
                                    from: 1
                                    to: 10
                                    editable: true
                                    value: sheet.batesPadding
                                    onValueModified: sheet.batesPadding = value
                                }
                            }
                            Label {
                                objectName: "batesPreview"
                                text: sheet.batesPreview
                                font.family: "DejaVu Sans Mono"
                                font.pointSize: Theme.caption
                                color: Theme.secondary
                            }
                        }
                    }
                }

                // Every format writes its times in the chosen zone.
                Group {
                    Layout.topMargin: 6
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 4
                        RowLayout {
                            Label { text: qsTr("Time zone") }
                            ComboBox {
                                id: zoneBox
                                objectName: "timeZone"
                                Layout.fillWidth: true
                                editable: true
                                model: sheet.timeZoneIds
                                currentIndex: sheet.timeZoneIds.indexOf(sheet.timeZone)
                                onActivated: index => sheet.timeZone = sheet.timeZoneIds[index]
                                // What the field shows is the zone the export uses: text typed (or
                                // completed) counts once confirmed or left (Tab, a click elsewhere,
                                // Export…); text naming no zone gives way to the zone in use.
                                function commitZone() {
                                    sheet.timeZone = editText
                                    editText = sheet.timeZone
                                }
                                onAccepted: commitZone()
                                onActiveFocusChanged: if (!activeFocus) commitZone()
                                Accessible.name: qsTr("Time zone")
                            }
                        }
                        Caption {
                            objectName: "timeZoneCaption"
                            text: sheet.productionFolder
                                  ? qsTr("Every time in the PDF, the RSMF files and the manifest is in this zone, and each states it.")
                                  : sheet.includesPdf
                                    ? qsTr("Every time in the PDF is printed in this zone, and the cover states it.")
                                    : qsTr("Every time in the RSMF files is written in this zone with its UTC offset, and each file states it.")
                        }
                    }
                }

                Group {
                    visible: sheet.includesPdf
                    Layout.topMargin: 6
                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 4
                        Switch {
                            objectName: "includeCover"
                            text: qsTr("Include cover page (chain of custody)")
                            checked: sheet.includeCover
                            onToggled: sheet.includeCover = checked
                        }
                        Switch {
                            objectName: "includeDeliveryDetails"
                            text: qsTr("Include delivery details")
                            checked: sheet.includeDeliveryDetails
                            onToggled: sheet.includeDeliveryDetails = checked
                        }
                        Switch {
                            objectName: "includeDeclaration"
                            text: qsTr("Include signed declaration page")
                            checked: sheet.includeDeclaration
                            onToggled: sheet.includeDeclaration = checked
                        }
                        RowLayout {
                            visible: sheet.includeDeclaration
                            Label { text: qsTr("Declaration form") }
                            ComboBox {
                                objectName: "jurisdiction"
                                Layout.fillWidth: true
                                model: sheet.jurisdictionTitles
                                currentIndex: sheet.jurisdictionIndex
                                onActivated: index => sheet.jurisdictionIndex = index
                            }
                        }
                        Caption {
                            visible: sheet.includeDeclaration
                            text: qsTr("A fill-in-and-sign declaration of authenticity. Choose the form for where you'll file, then review with your attorney — requirements vary by jurisdiction.")
                        }
                    }
                }
                Item { implicitHeight: 6 }
            }
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            BusyIndicator {
                objectName: "renderingIndicator"
                visible: sheet.isExporting
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
            Label {
                objectName: "renderingText"
                visible: sheet.isExporting
                text: qsTr("Rendering…")
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: view.dismissed()
            }
            ProminentButton {
                objectName: "exportButton"
                text: qsTr("Export…")
                enabled: !sheet.isExporting
                onClicked: {
                    zoneBox.commitZone()
                    sheet.startExport()
                }
            }
        }
    }
}
