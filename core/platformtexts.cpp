/*
 * Decides which platform the texts speak of, a test's atomic override first and the build's
 * platform otherwise, and words a failed import, rewriting only a permission refusal for that
 * platform.
 */
#include "platformtexts.h"

#include "cases/importerror.h"

#include <atomic>

namespace trovane {

namespace {

// -1: the build's own platform; 0 or 1: what a test asked for.
std::atomic<int> testPlatform{-1};

} // namespace

bool PlatformTexts::onMac()
{
    const int asked = testPlatform.load();
    if (asked >= 0)
        return asked == 1;
    return ImportError::builtForMac;
}

void PlatformTexts::setPlatformForTesting(std::optional<bool> mac)
{
    // Absent stores -1, so onMac falls back to the build's own platform.
    testPlatform.store(mac ? int(*mac) : -1);
}

QString PlatformTexts::importFailure(const std::exception& error, bool mac)
{
    const auto* import = dynamic_cast<const ImportError*>(&error);
    if (!import || import->kind() != ImportError::Kind::permissionDenied)
        return QString::fromUtf8(error.what());
    return ImportError::permissionDenied(import->payload(), mac).description();
}

} // namespace trovane
