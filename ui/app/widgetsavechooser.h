#pragma once
// The desktop's own save dialog behind the export sheet, and its question before a file is
// replaced (the dialog's own question is turned off, so that a name completed with ".pdf" is asked
// about too). Modal; main thread only.

#include "exportsheet/exportsheet.h"

namespace trovane::ui {

class WidgetSaveChooser : public SaveLocationChooser
{
public:
    void chooseSaveLocation(const SaveLocationRequest& request,
                            std::function<void(std::optional<QString>)> done) override;
    void confirmReplace(const QString& path, std::function<void(bool)> done) override;
};

} // namespace trovane::ui
