#pragma once
// PlatformTexts: the words that depend on the system the program runs on. On macOS the program
// reads the signed-in user's own Messages, which the system guards with Full Disk Access; elsewhere
// a file is guarded by its owner and mode alone, there is no such setting, and the texts say what
// is true on this computer instead.
//
// Threads: any; the platform is fixed for the life of the process, except through
// setPlatformForTesting, which tests call before the texts are read.

#include <QString>

#include <exception>
#include <optional>

namespace trovane {

class PlatformTexts
{
public:
    // Whether this build runs on macOS, unless a test said otherwise.
    static bool onMac();
    // Tests: the platform the next texts speak of; absent gives back the real one.
    static void setPlatformForTesting(std::optional<bool> mac);

    // What the user is told about a failed import or refresh: the failure's own description, except
    // that a refused read is explained for the platform, in ImportError::permissionAdvice's words
    // (macOS: how to grant Full Disk Access).
    static QString importFailure(const std::exception& error, bool mac = onMac());
};

} // namespace trovane
