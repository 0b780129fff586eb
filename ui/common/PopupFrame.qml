import QtQuick

// The background of popovers, dialogs and alerts: the window colour inside an edge that stands out
// from whatever lies behind, in both palettes.
Rectangle {
    color: Theme.palette.window
    radius: 8
    border.width: 1
    border.color: Theme.controlEdge
}
