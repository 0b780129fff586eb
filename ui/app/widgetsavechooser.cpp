/*
 * Implements the export sheet's SaveLocationChooser with modal Qt dialogs: chooseSaveLocation asks
 * where to save, and confirmReplace asks separately before an existing file is overwritten. Both
 * run their dialog to the end and call done before returning, so the caller gets its answer
 * synchronously.
 */
#include "widgetsavechooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace trovane::ui {

void WidgetSaveChooser::chooseSaveLocation(const SaveLocationRequest& request,
                                           std::function<void(std::optional<QString>)> done)
{
    QFileDialog dialog(nullptr, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog's own overwrite question is off; confirmReplace is the one place that asks.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::ShowDirsOnly, false);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    // ReadOnly keeps the user from creating folders when the request does not allow it.
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    dialog.setDirectory(request.initialFolder);
    dialog.selectFile(request.suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        done(std::nullopt);
        return;
    }
    done(dialog.selectedFiles().constFirst());
}

void WidgetSaveChooser::confirmReplace(const QString& path, std::function<void(bool)> done)
{
    const QFileInfo file(path);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Replace “%1”?").arg(file.fileName()),
                    QStringLiteral("“%1” already exists in “%2”. Do you want to replace it?")
                        .arg(file.fileName(), file.absoluteDir().dirName()));
    box.setInformativeText(QStringLiteral("Replacing it overwrites its current contents."));
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the Escape button, so Enter or Escape never replaces the
    // file; only a click on Replace reports true.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    done(box.clickedButton() == replace);
}

} // namespace trovane::ui
