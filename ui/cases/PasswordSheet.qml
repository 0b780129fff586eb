import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Trovane.Common
import Trovane.Cases

// Asks for an encrypted backup's password. The field is emptied as soon as the password is handed
// over (or the sheet closes), so the window keeps no copy of it.
Dialog {
    id: sheet
    objectName: "backupPasswordSheet"
    title: "Enter the backup’s password"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, (parent ? parent.width : 500) - 40)
    visible: BackupImport.passwordRequested
    background: PopupFrame {}
    onOpened: field.forceActiveFocus()
    onClosed: {
        field.text = ""
        if (BackupImport.passwordRequested)
            BackupImport.cancel()
    }
    onAccepted: {
        const password = field.text
        field.text = ""
        BackupImport.submitPassword(password)
    }

    ColumnLayout {
        width: sheet.availableWidth
        spacing: 10
        Label {
            Layout.fillWidth: true
            text: BackupImport.deviceText
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: "This backup is encrypted. Enter the password that was chosen when encrypted backups were turned on for this device. Trovane does not keep it; unlocking takes a few seconds."
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "backupPasswordError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: BackupImport.passwordError
            color: Theme.destructive
            font.bold: true
            wrapMode: Text.Wrap
        }
        TextField {
            id: field
            objectName: "backupPasswordField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: "Backup password"
            Accessible.name: "Backup password"
            onAccepted: if (text.length > 0) sheet.accept()
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "backupPasswordCancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Accessible.name: text
        }
        Button {
            objectName: "backupPasswordUnlock"
            text: "Unlock and Import"
            highlighted: true
            enabled: field.text.length > 0
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Accessible.name: text
        }
    }
}
