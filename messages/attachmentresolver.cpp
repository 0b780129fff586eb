#include "attachmentresolver.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>

namespace trovane {

namespace {

// True when `path` lies at or below `folder`; both are canonical (absolute, symbolic links
// resolved, no "." or ".." segments).
bool isInside(const QString& path, const QString& folder)
{
    if (folder == u"/")
        return path.startsWith(u'/');
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == u'/');
}

// The file under the case's attachments root for the path inside the attachments folder, or
// absent. What is found here is promised to be inside the root: a path whose ".." segments or
// symbolic links lead out of it is not honoured here (the recorded path may still be, below).
std::optional<QString> underRoot(const QString& root, const QString& inside)
{
    const QStringList segments = inside.split(u'/');
    if (segments.contains(QStringLiteral("..")))
        return std::nullopt;
    // Appended as a relative path even when it starts with a slash, as a file URL would append it.
    QString candidate = root;
    if (!candidate.endsWith(u'/'))
        candidate += u'/';
    candidate += inside;
    if (!QFileInfo::exists(candidate))
        return std::nullopt;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalCandidate = QFileInfo(candidate).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalCandidate.isEmpty() ||
        !isInside(canonicalCandidate, canonicalRoot))
        return std::nullopt;
    return candidate;
}

} // namespace

std::optional<QString>
AttachmentResolver::url(const Attachment& attachment, const std::optional<QString>& root, const QString& home)
{
    if (!attachment.filename)
        return std::nullopt;
    const QString& filename = *attachment.filename;
    // No path on disk holds a NUL; the file layer would cut the name short at it and look for a
    // different file.
    if (filename.contains(QChar(0)))
        return std::nullopt;

    static const QString marker = QStringLiteral("/Attachments/");
    const qsizetype at = filename.indexOf(marker); // exact and case-sensitive; the first one counts
    if (root && !root->isEmpty() && at >= 0) {
        if (auto found = underRoot(*root, filename.mid(at + marker.size())))
            return found;
    }

    QString expanded = filename;
    if (filename == u"~" || filename.startsWith(QLatin1StringView("~/")))
        expanded = (home.isEmpty() ? QDir::homePath() : home) + filename.mid(1);
    // A recorded path is absolute on the machine that kept it; a relative one names no place, and
    // would otherwise be looked up wherever this process happens to run.
    if (!expanded.startsWith(u'/'))
        return std::nullopt;
    if (QFileInfo::exists(expanded))
        return QFileInfo(expanded).absoluteFilePath();
    return std::nullopt;
}

size_t qHash(const ResolvedAttachment& resolved, size_t seed) noexcept
{
    seed = qHash(resolved.attachment, seed);
    return resolved.url ? qHashMulti(seed, true, *resolved.url) : ::qHash(false, seed);
}

} // namespace trovane
