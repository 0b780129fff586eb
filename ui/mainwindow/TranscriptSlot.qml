import QtQuick
import Trovane.Common

// The detail column while a conversation is selected and search mode is off: the place the
// transcript of the selected conversation goes (created with a display count of 1500). Until the
// transcript screen exists it names the selected conversation.
ContentUnavailablePlaceholder {
    objectName: "transcriptSlot"
    readonly property int displayCount: 1500
    text: App.selectedTitle
}
