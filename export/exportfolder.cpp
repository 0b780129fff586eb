/*
 * Gives exports a destination folder that appears only once complete. create sweeps stale
 * leftovers with removeAbandonedParts, refuses a name that is already taken, fills a hidden
 * sibling ".NAME.XXXXXX.part" folder through the caller's callback, and renames that folder into
 * place, deleting it on any failure. safeFileName and isRegularFile serve the files written
 * inside.
 */
#include "exportfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace trovane::exportfolder {

void removeAbandonedParts(const QString& destination)
{
    const QFileInfo target(destination);
    const QDir dir = target.dir();
    // Escaping makes a dot in the name literal: for "chat.pdf" this matches
    // ".chat.pdf.a1B2c3.part" but not ".chat.pdf.x.part".
    const QRegularExpression ours(QStringLiteral("^\\.%1\\.[A-Za-z0-9]{6}\\.part$")
                                      .arg(QRegularExpression::escape(target.fileName())));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral(".*.part")}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Links are left alone, as are entries changed within the last minute, which a running
        // export may still be writing.
        if (entry.isSymLink() || !ours.match(entry.fileName()).hasMatch() ||
            entry.lastModified().toUTC() >= before)
            continue;
        if (entry.isDir())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

void create(const QString& folder, const std::function<void(const QString&)>& fill)
{
    removeAbandonedParts(folder);
    const QFileInfo target(folder);
    // exists() follows links, so a dangling link reads as absent; isSymLink still refuses it.
    if (target.exists() || target.isSymLink())
        throw std::runtime_error("a file or folder of that name exists");
    if (!target.dir().exists())
        throw std::runtime_error("its folder does not exist");
    // QTemporaryDir fills in the six X's; the folder sits beside the target, so the rename stays
    // within one parent folder.
    QTemporaryDir dir(target.dir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".XXXXXX.part")));
    if (!dir.isValid())
        throw std::runtime_error("its folder refuses new files");
    try {
        fill(dir.path());
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther);
        if (std::rename(QFile::encodeName(dir.path()).constData(), QFile::encodeName(folder).constData()) != 0)
            throw std::runtime_error("the finished folder could not be moved into place");
        // After the rename the temporary path no longer exists; auto-removal is turned off so the
        // destructor does not try to delete it.
        dir.setAutoRemove(false);
    } catch (...) {
        dir.remove();
        throw;
    }
}

QString safeFileName(const QString& name, QChar replacement)
{
    QString out;
    for (const QChar c : name) {
        const bool refused =
            c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c);
        out += refused ? replacement : c;
    }
    out = out.trimmed();
    while (out.startsWith(u'.'))
        out.remove(0, 1);
    // Example: " .x:y? " becomes " .x_y_ ", then ".x_y_" after trimming, then "x_y_"; "..."
    // empties and gives "attachment".
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

bool isRegularFile(const QString& path)
{
    std::error_code error;
    // The error_code overload reports a failure as false instead of throwing.
    return std::filesystem::is_regular_file(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
}

} // namespace trovane::exportfolder
