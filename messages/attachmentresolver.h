#pragma once
// Maps an attachment to the file to show or embed: first under the case's attachments root, then
// at the path the database recorded (a leading "~" meaning the user's home folder).
//
// Under the root, a name not found exactly is looked for in its other Unicode normalization form
// and then apart from letter case (see namematch.h): copies of a Mac's folder and backups may hold
// either form. When two entries match, none is used, and the lookup says why. The recorded path
// outside the root is used only as written.
//
// The database is untrusted. What is found under the root lies inside it: a path whose ".."
// segments or symbolic links lead out of the root is not honoured there. The recorded path is
// honoured as written, wherever it points, but only when it is absolute (after "~" expansion): a
// relative one names no place. A name holding a NUL resolves to nothing.

#include "records.h"

#include <QString>

#include <optional>

namespace trovane {

// An attachment paired with the file found for it. Identified by the attachment's id.
struct ResolvedAttachment
{
    Attachment attachment;
    std::optional<QString> url; // absolute path of the file; absent when none was found
    QString note;    // when the file's name differs from the recorded one: which file was used
    QString problem; // when files resemble the name but none was chosen: why

    bool operator==(const ResolvedAttachment&) const = default;
};

size_t qHash(const ResolvedAttachment& resolved, size_t seed = 0) noexcept;

// The file found for an attachment, with what a record must say about how it was found.
struct AttachmentLookup
{
    std::optional<QString> url;
    QString note;    // see ResolvedAttachment
    QString problem; // see ResolvedAttachment
};

struct AttachmentResolver
{
    // Only existence counts (not readability, not whether it is a folder). `root` absent or empty
    // means the case has no attachments folder. `home` is the folder "~" stands for; empty means
    // the current user's.
    static std::optional<QString>
    url(const Attachment& attachment, const std::optional<QString>& root, const QString& home = {});
    // The same lookup, saying which file was used when its name differs, or why none was.
    static AttachmentLookup
    lookup(const Attachment& attachment, const std::optional<QString>& root, const QString& home = {});
    static ResolvedAttachment resolve(const Attachment& attachment, const std::optional<QString>& root,
                                      const QString& home = {});
};

} // namespace trovane
