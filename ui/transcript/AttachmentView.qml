// One attachment inside a bubble: its picture when the file was found and is an image, otherwise a
// reference card with an icon for its kind, its name, and its type and size or "File not found".
// Attachments are shown, never opened: a click on one selects the message like any click.
import QtQuick
import Trovane.Common

Item {
    id: view
    // A map from TranscriptModel's attachments role: name, subtitle, symbol, missing, detail,
    // isPicture, source.
    required property var info
    // The bubble's text colour, and the colour of secondary texts in it.
    property color foreground: Theme.primary
    property color secondaryColor: Theme.secondary
    // The colour around the attachment (the bubble's), for the picture's rounded corners;
    // transparent leaves them square.
    property color surround: "transparent"

    implicitWidth: loader.implicitWidth
    implicitHeight: loader.implicitHeight

    // System symbol names to glyphs of the bundled symbol font.
    function glyph(symbol) {
        switch (symbol) {
        case "video": return "\u{1F39E}"
        case "waveform": return "\u{1F50A}"
        case "photo": return "\u{1F5BC}"
        case "doc.richtext": return "\u{1F5CE}"
        case "person.crop.rectangle": return "\u{1F464}"
        default: return "\u{1F4CE}"
        }
    }

    Loader {
        id: loader
        sourceComponent: view.info.isPicture ? picture : card
    }

    Component {
        id: picture
        Item {
            implicitWidth: image.implicitWidth
            implicitHeight: image.implicitHeight
            clip: true
            AttachmentImageView {
                id: image
                source: view.info.source
                fileName: view.info.name
                width: implicitWidth
                height: implicitHeight
            }
            // Rounded corners: the corners outside a 12-point rounded rectangle are painted in the
            // colour around the picture (the software renderer has no masks).
            Canvas {
                anchors.fill: parent
                visible: image.ready && view.surround.a > 0
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onVisibleChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.fillStyle = view.surround
                    ctx.fillRule = Qt.OddEvenFill
                    ctx.beginPath()
                    ctx.rect(0, 0, width, height)
                    ctx.roundedRect(0, 0, width, height, 12, 12)
                    ctx.fill()
                }
            }
        }
    }

    Component {
        id: card
        Rectangle {
            objectName: "referenceCard"
            implicitWidth: Math.min(280, row.implicitWidth + 16)
            implicitHeight: row.implicitHeight + 16
            radius: 10
            color: Theme.quaternaryFill
            Row {
                id: row
                x: 8
                y: 8
                spacing: 10
                Text {
                    objectName: "icon"
                    width: 28
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: view.glyph(view.info.symbol)
                    font.family: "Symbola"
                    // Pixels, not points: the symbol fills its 28-pixel box whatever the UI font.
                    font.pixelSize: 24
                    color: view.secondaryColor
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    // The card is at most 280 wide: padding, icon box and spacing leave this much.
                    width: Math.min(Math.max(name.implicitWidth, subtitle.implicitWidth), 280 - 16 - 28 - 10)
                    Text {
                        id: name
                        width: parent.width
                        text: view.info.name
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.pointSize: Theme.body
                        color: view.foreground
                    }
                    Text {
                        id: subtitle
                        objectName: "subtitle"
                        width: parent.width
                        text: view.info.subtitle
                        elide: Text.ElideRight
                        font.pointSize: Theme.caption
                        // A missing file in the warning colour where it reads (received bubbles);
                        // on the accent of a sent bubble, in the bubble's own secondary colour.
                        color: view.info.missing && !Qt.colorEqual(view.surround, Theme.accent) ? Theme.destructive
                                                                                  : view.secondaryColor
                        font.bold: view.info.missing
                    }
                    // Why a file that seems to be there was not read, or which file was used when
                    // its name differs from the recorded one.
                    Text {
                        objectName: "detail"
                        visible: text.length > 0
                        width: parent.width
                        text: view.info.detail || ""
                        wrapMode: Text.Wrap
                        font.pointSize: Theme.caption
                        color: view.secondaryColor
                    }
                }
            }
        }
    }
}
