import QtQuick
import QtQuick.Controls.impl as Impl

// An icon from the desktop's icon theme by its freedesktop name, or our bundled drawing of the
// same idea (`fallback`, a file name under icons/) when the theme has none; tinted with `color`.
Impl.IconImage {
    property string fallback
    property int size: 16

    sourceSize: Qt.size(size, size)
    source: fallback.length > 0 ? Qt.resolvedUrl("icons/" + fallback + ".svg") : ""
    color: Theme.secondary
    fillMode: Image.PreserveAspectFit
    Accessible.ignored: true
}
