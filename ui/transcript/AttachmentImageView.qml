// One picture of a bubble, decoded in the background by the thumbnail provider (720 pixels on the
// longer side, orientation applied). Until the picture is there, a grey 180 × 120 placeholder with a
// small spinner stands in its place; when it cannot be decoded (a damaged file, a header claiming an
// absurd size, a folder or device where the file should be) the placeholder stays, without spinner.
import QtQuick
import Trovane.Common
import QtQuick.Controls

Item {
    id: view
    // The thumbnail URL of the file ("image://thumbnail/…").
    required property string source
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
        BusyIndicator {
            anchors.centerIn: parent
            width: 24
            height: 24
            objectName: "placeholderSpinner"
            running: placeholder.visible && image.status !== Image.Error
        }
    }
}
