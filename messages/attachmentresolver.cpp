#include "attachmentresolver.h"

#include "namematch.h"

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
AttachmentLookup underRoot(const QString& root, const QString& inside)
{
    const QStringList segments = inside.split(u'/');
    if (segments.contains(QStringLiteral("..")))
        return {};
    // Appended as a relative path even when it starts with a slash, as a file URL would append it.
    QString base = root;
    if (!base.endsWith(u'/'))
        base += u'/';
    const auto exists = [&](const QString& relative) { return QFileInfo::exists(base + relative); };
    const auto list = [&](const QString& folder) {
        return QDir(base + folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name);
    };
    const PathMatch match = QFileInfo::exists(base + inside) ? PathMatch{inside} : matchPath(inside, exists, list);
    if (!match.found)
        return AttachmentLookup{std::nullopt, {}, match.problem};
    const QString candidate = base + *match.found;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalCandidate = QFileInfo(candidate).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalCandidate.isEmpty() ||
        !isInside(canonicalCandidate, canonicalRoot))
        return {};
    return AttachmentLookup{candidate, differenceNote(inside, match), {}};
}

} // namespace

std::optional<QString>
AttachmentResolver::url(const Attachment& attachment, const std::optional<QString>& root, const QString& home)
{
    return lookup(attachment, root, home).url;
}

ResolvedAttachment AttachmentResolver::resolve(const Attachment& attachment, const std::optional<QString>& root,
                                               const QString& home)
{
    AttachmentLookup found = lookup(attachment, root, home);
    return ResolvedAttachment{attachment, std::move(found.url), std::move(found.note), std::move(found.problem)};
}

AttachmentLookup
AttachmentResolver::lookup(const Attachment& attachment, const std::optional<QString>& root, const QString& home)
{
    if (!attachment.filename)
        return {};
    const QString& filename = *attachment.filename;
    // No path on disk holds a NUL; the file layer would cut the name short at it and look for a
    // different file.
    if (filename.contains(QChar(0)))
        return {};

    static const QString marker = QStringLiteral("/Attachments/");
    const qsizetype at = filename.indexOf(marker); // exact and case-sensitive; the first one counts
    QString problem;
    if (root && !root->isEmpty() && at >= 0) {
        AttachmentLookup found = underRoot(*root, filename.mid(at + marker.size()));
        if (found.url)
            return found;
        problem = found.problem;
    }

    QString expanded = filename;
    if (filename == u"~" || filename.startsWith(QLatin1StringView("~/")))
        expanded = (home.isEmpty() ? QDir::homePath() : home) + filename.mid(1);
    // A recorded path is absolute on the machine that kept it; a relative one names no place, and
    // would otherwise be looked up wherever this process happens to run.
    if (!expanded.startsWith(u'/'))
        return AttachmentLookup{std::nullopt, {}, problem};
    if (QFileInfo::exists(expanded))
        return AttachmentLookup{QFileInfo(expanded).absoluteFilePath(), {}, {}};
    return AttachmentLookup{std::nullopt, {}, problem};
}

size_t qHash(const ResolvedAttachment& resolved, size_t seed) noexcept
{
    seed = qHash(resolved.attachment, seed);
    seed = qHashMulti(seed, resolved.note, resolved.problem);
    return resolved.url ? qHashMulti(seed, true, *resolved.url) : ::qHash(false, seed);
}

} // namespace trovane
