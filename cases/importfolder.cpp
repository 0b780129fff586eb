// Importing a Mac's Messages folder copied to this computer. On a Mac the folder is
// ~/Library/Messages: chat.db (with its -wal and -shm companions while Messages runs) and the
// Attachments folder. People copy either that folder or a whole home folder; both are accepted.
// The import itself is importDatabase's: the source is only read.

#include "importmanager.h"

namespace trovane {

namespace {

QString withoutTrailingSlashes(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

std::optional<QString> ImportManager::messagesFolderDatabase(const QString& folder) const
{
    const QString base = withoutTrailingSlashes(folder);
    for (const QString& relative : {QStringLiteral("/chat.db"), QStringLiteral("/Library/Messages/chat.db")}) {
        const QString candidate = base + relative;
        if (m_files.exists(candidate) && !m_files.isDirectory(candidate))
            return candidate;
    }
    return std::nullopt;
}

ImportRecord ImportManager::importMessagesFolder(const QString& folder) const
{
    const auto database = messagesFolderDatabase(folder);
    if (!database)
        throw ImportError::sourceNotFound(withoutTrailingSlashes(folder) + QStringLiteral("/chat.db"));
    if (!m_files.isReadable(*database))
        throw ImportError::permissionDenied(*database);
    // importDatabase takes the Attachments folder beside the database when there is one.
    return importDatabase(*database);
}

} // namespace trovane
