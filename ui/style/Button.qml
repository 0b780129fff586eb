import QtQuick
import QtQuick.Controls.Fusion as Fusion
import Trovane.Common

// Every button has our frame (a prominent one sets its own); a flat one shows it only while used.
// A checked button is filled with the accent colour, so its label takes the colour drawn on it.
Fusion.Button {
    id: control
    palette.buttonText: checked ? Theme.accentText
                                : enabled ? Theme.palette.buttonText : Theme.disabledPalette.buttonText
    background: ButtonFill {
        control: control
        visible: !control.flat || control.down || control.checked || control.hovered || control.visualFocus
    }
}
