/*
 * Shows a modal desktop file dialog set up from the FileChooserSettings and returns the first
 * selected path, or nothing when the user cancels or selects nothing.
 */
#include "widgetfilechooser.h"

#include <QDir>
#include <QFileDialog>

namespace trovane::ui {

std::optional<QString> WidgetFileChooser::chooseFile(const FileChooserSettings& settings)
{
    QFileDialog dialog(nullptr, settings.title);
    dialog.setLabelText(QFileDialog::LookIn, settings.message);
    // An initial folder that does not exist falls back to the home folder.
    dialog.setDirectory(QDir(settings.initialFolder).exists() ? settings.initialFolder : QDir::homePath());
    // Folder-only settings choose a directory; otherwise existing files are chosen, several at
    // once when multipleSelection is set.
    if (settings.foldersSelectable && !settings.filesSelectable)
        dialog.setFileMode(QFileDialog::Directory);
    else
        dialog.setFileMode(settings.multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Hidden folders such as ~/.local hold copies of Messages databases as often as visible ones.
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace trovane::ui
