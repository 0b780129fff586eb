#pragma once
// The selected messages as plain text, for the clipboard: each message under a header line naming
// its sender (as the transcript does: "Me", or the name given to the handle) and its date and time
// (Format::timestamp), then its text exactly as stored, its attachments one per line as
// "[Attachment: NAME]", and its marks ("This message was unsent", "(edited)"). Messages are in
// transcript order and separated by an empty line; a system message is its text alone.
//
// Threads: main thread only (reads the AppState).

#include "core/appstate.h"

#include <QString>

namespace trovane {

QString selectionAsText(const AppState& state);

} // namespace trovane
