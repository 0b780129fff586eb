#pragma once
// The desktop's own file dialog behind the application state's FileChooser.

#include "core/platformservices.h"

namespace trovane::ui {

class WidgetFileChooser : public FileChooser
{
public:
    // Modal: runs the dialog's own event loop until the user confirms or cancels.
    std::optional<QString> chooseFile(const FileChooserSettings& settings) override;
};

} // namespace trovane::ui
