import QtQuick
import QtQuick.Controls

// A toolbar button labelled with its title and its icon, with a tooltip.
ToolButton {
    property string iconName
    property string fallback
    property string tip

    icon.name: iconName
    icon.source: fallback.length > 0 ? Qt.resolvedUrl("icons/" + fallback + ".svg") : ""
    icon.width: 16
    icon.height: 16
    icon.color: enabled ? Theme.primary : Theme.tertiary
    display: AbstractButton.TextBesideIcon
    focusPolicy: Qt.TabFocus
    Accessible.name: text.length > 0 ? text : tip
    Accessible.description: tip
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: 700
    ToolTip.text: tip
}
