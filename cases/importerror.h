#pragma once
// The typed failures of an import. Their description is shown to the user unchanged.

#include <QString>

#include <stdexcept>

namespace trovane {

class ImportError : public std::runtime_error
{
public:
    enum class Kind {
        sourceNotFound,   // payload: the source location
        permissionDenied, // payload: the source location
        copyFailed,       // payload: the underlying failure's description
        writeFailed,      // payload: the case library folder that could not be written
    };

    static ImportError sourceNotFound(const QString& sourcePath);
    // Whether this build runs on macOS: the system whose words explain a refused read.
#ifdef Q_OS_MACOS
    static constexpr bool builtForMac = true;
#else
    static constexpr bool builtForMac = false;
#endif

    // "Couldn't read <path>" and how to get access on that system (`permissionAdvice`).
    static ImportError permissionDenied(const QString& sourcePath, bool mac = builtForMac);
    static ImportError copyFailed(const QString& description);
    // Writing into the case library failed (a full disk, a folder that refuses): the source is fine.
    static ImportError writeFailed(const QString& folder, const QString& reason);

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    QString description() const { return QString::fromUtf8(what()); }

    // What follows the path in the permission message. macOS guards the Messages database with Full
    // Disk Access, and the text says how to grant it; elsewhere only a file's owner and mode refuse
    // a read, and the text says so without naming any macOS setting.
    static const QString& permissionAdvice(bool mac);

private:
    ImportError(Kind kind, const QString& payload, const QString& message);
    Kind m_kind;
    QString m_payload;
};

} // namespace trovane
