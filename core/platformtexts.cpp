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
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

void PlatformTexts::setPlatformForTesting(std::optional<bool> mac)
{
    testPlatform.store(mac ? int(*mac) : -1);
}

QString PlatformTexts::importFailure(const std::exception& error, bool mac)
{
    const auto* import = dynamic_cast<const ImportError*>(&error);
    if (mac || !import || import->kind() != ImportError::Kind::permissionDenied)
        return QString::fromUtf8(error.what());
    // Here only the file's owner and mode can refuse a read. Folders copied from a Mac, or by
    // another account, often keep an owner or mode that shuts this account out.
    return QStringLiteral("Couldn't read ") + import->payload() +
           QStringLiteral(
               ".\n\nYour account on this computer is not allowed to read it. Files copied from a Mac, "
               "or by another account, can keep permissions that let only their owner read them.\n\n"
               "1. Open the folder's properties in the file manager (or use a terminal)\n"
               "2. Give your account permission to read the folder and everything in it, or copy it "
               "again as yourself\n"
               "3. Import it again");
}

} // namespace trovane
