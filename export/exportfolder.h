#pragma once
// What the RSMF export and the production folder share: a new folder that appears only when
// complete, and file names that every file system and sha256sum's list take as written.

#include <QChar>
#include <QString>

#include <functional>

namespace trovane::exportfolder {

// Makes a hidden temporary folder beside `folder` (".NAME.XXXXXX.part"), lets `fill` write into it,
// then renames it to `folder` (rwxr-xr-x). Throws std::runtime_error with the reason when `folder`
// exists already (nothing is ever replaced), its parent is missing or refuses, `fill` throws, or the
// rename fails; the temporary folder is removed then.
void create(const QString& folder, const std::function<void(const QString& temporary)>& fill);

// Removes what killed exports to `destination` left beside it: the hidden ".NAME.XXXXXX.part" files
// and folders of that very name, when last changed over a minute before this call (a running
// export keeps writing to its own). Failures are ignored.
void removeAbandonedParts(const QString& destination);

// `name` with the characters that folders refuse or that mislead (separators, control characters
// and line breaks, wildcards, quotes) as `replacement`, blanks trimmed, leading dots removed (no
// hidden files); "attachment" when nothing is left.
QString safeFileName(const QString& name, QChar replacement = u'_');

// A regular file (links followed): never a folder, a device or a pipe, which would block a copy.
bool isRegularFile(const QString& path);

} // namespace trovane::exportfolder
