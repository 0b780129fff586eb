import QtQuick
import QtQuick.Controls

// The prominent button of a screen or sheet (its default action): filled with the accent colour,
// its text in the colour drawn on the accent.
Button {
    id: button
    Accessible.name: text
    palette.buttonText: Theme.accentText
    icon.color: Theme.accentText
    contentItem: Label {
        text: button.text
        font: button.font
        color: Theme.accentText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: ButtonFill {
        control: button
        prominent: true
    }
}
