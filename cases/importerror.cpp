/*
 * Builds ImportError values: each factory pairs a Kind with its payload and writes the message
 * that description later shows, stored in runtime_error as UTF-8. permissionDenied appends one of
 * two advice texts, chosen by permissionAdvice from the `mac` flag.
 */
#include "importerror.h"

namespace trovane {

ImportError::ImportError(Kind kind, const QString& payload, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_payload(payload)
{
}

ImportError ImportError::sourceNotFound(const QString& sourcePath)
{
    // The payload is the bare path, so a caller can use it without parsing the message.
    return ImportError(Kind::sourceNotFound, sourcePath,
                       QStringLiteral("No Messages database found at ") + sourcePath + QStringLiteral("."));
}

ImportError ImportError::permissionDenied(const QString& sourcePath, bool mac)
{
    // Each advice text starts with ".", which ends the "Couldn't read <path>" sentence.
    return ImportError(Kind::permissionDenied, sourcePath,
                       QStringLiteral("Couldn't read ") + sourcePath + permissionAdvice(mac));
}

ImportError ImportError::copyFailed(const QString& description)
{
    return ImportError(Kind::copyFailed, description,
                       QStringLiteral("Failed to import the database: ") + description);
}

ImportError ImportError::writeFailed(const QString& folder, const QString& reason)
{
    // The payload is the folder that refused the write; the reason is placed inside the sentence,
    // which ends with a full stop.
    return ImportError(Kind::writeFailed, folder,
                       QStringLiteral("Couldn't write the case into ") + folder + QStringLiteral(": ") + reason +
                           QStringLiteral("."));
}

const QString& ImportError::permissionAdvice(bool mac)
{
    // Both texts are function-local statics, built once on the first call, so the returned
    // reference stays valid for the whole program.
    static const QString macText = QStringLiteral(
        ".\n\nmacOS protects the Messages database, so this app needs Full Disk Access:\n\n"
        "1. System Settings \u2192 Privacy & Security \u2192 Full Disk Access\n"
        "2. Click the + button and add this app (it won't be listed until you do)\n"
        "3. Turn its switch on\n"
        "4. Quit this app completely (\u2318Q) and open it again\n\n"
        "(Alternatively, copy chat.db and the Attachments folder out of\n"
        "~/Library/Messages to your Desktop, then use \u201CImport a database file\u2026\u201D.)");
    // Folders copied from a Mac, or by another account, often keep an owner or mode that shuts this
    // account out.
    static const QString ownerText = QStringLiteral(
        ".\n\nYour account on this computer is not allowed to read it. Files copied from a Mac, "
        "or by another account, can keep permissions that let only their owner read them.\n\n"
        "1. Open the folder's properties in the file manager (or use a terminal)\n"
        "2. Give your account permission to read the folder and everything in it, or copy it "
        "again as yourself\n"
        "3. Import it again");
    return mac ? macText : ownerText;
}

} // namespace trovane
