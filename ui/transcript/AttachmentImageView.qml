// One picture of a bubble, decoded in the background by the thumbnail provider (720 pixels on the
// longer side, orientation applied). Until the picture is there, a grey 180 × 120 placeholder with a
// small spinner stands in its place; when it cannot be decoded (a damaged or truncated file, a header
// claiming an absurd size, a picture over the decoding bounds, a folder or device where the file
// should be) the placeholder becomes a frame labelled "[Image could not be read: NAME]", as in the PDF.
import QtQuick
import Trovane.Common
import QtQuick.Controls

Item {
    id: view
    // The thumbnail URL of the file ("image://thumbnail/…").
    required property string source
    // The attachment's name, for the label of a picture that cannot be read.
    property string fileName
    readonly property bool failed: image.status === Image.Error
    // The largest box the picture may fill; it keeps its aspect ratio inside.
    property real maxWidth: 260
    property real maxHeight: 260

    readonly property bool ready: image.status === Image.Ready
    readonly property real scale: ready ? Math.min(1, maxWidth / image.implicitWidth,
                                                   maxHeight / image.implicitHeight) : 1

    implicitWidth: ready ? Math.round(image.implicitWidth * scale) : 180
    implicitHeight: ready ? Math.round(image.implicitHeight * scale) : 120

    Image {
        id: image
        anchors.fill: parent
        source: view.source
        asynchronous: true
        // The provider decides the size; asking again per view would decode again.
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        visible: view.ready
    }

    Rectangle {
        id: placeholder
        objectName: "placeholder"
        anchors.fill: parent
        visible: !view.ready
        radius: 12
        color: Theme.quaternaryFill
        border.width: view.failed ? 1 : 0
        border.color: Theme.secondary
        Text {
            objectName: "unreadableLabel"
            anchors.fill: parent
            anchors.margins: 8
            visible: view.failed
            text: "[Image could not be read: " + view.fileName + "]"
            color: Theme.secondary
            font.pointSize: Theme.caption
            wrapMode: Text.Wrap
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 24
            height: 24
            objectName: "placeholderSpinner"
            running: placeholder.visible && image.status !== Image.Error
        }
    }
}
