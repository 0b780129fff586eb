import QtQuick
import Trovane.Common
import Trovane.Transcript

// The detail column while a conversation is selected and search mode is off: the transcript of the
// selected conversation. A fresh one is made each time the column shows it, so it starts again
// with a window of 1500 messages.
TranscriptView {
    objectName: "transcriptSlot"
    appState: App.state
}
