#pragma once
// The case library: one folder per import under <application data>/Trovane/Cases/<UUID>/, holding
// the stabilised copy chat.db, import.json, and later contacts.json and index.db.
//
// ImportManager keeps no state beyond where the user's folders are: every operation reads the disk
// afresh, and any thread may call it.

#include "backupcrypto.h"
#include "importerror.h"
#include "importrecord.h"

#include "platform/files.h"

#include <QString>

#include <functional>
#include <optional>

namespace trovane {

// A case found in the library: its record and the location of its database copy.
struct CaseLocation
{
    ImportRecord record;
    QString dbURL; // <case folder>/<storedFilename>; the file need not exist
    bool operator==(const CaseLocation&) const = default;
};

// The outcome of re-hashing a case's copy against its recorded fingerprint.
struct Verification
{
    Instant at;                    // when the check finished (whole seconds)
    QString expected;              // the record's sha256
    std::optional<QString> actual; // the copy's digest now; absent when it could not be read
    QString error;                 // why it could not be read; empty otherwise

    bool matches() const { return actual && *actual == expected; }
    // "match", "mismatch" or "unreadable", as the audit log writes it.
    QString resultText() const;
    bool operator==(const Verification&) const = default;
};

class ImportManager
{
public:
    // Where the user's folders are. The shared instance asks the platform each time; tests give
    // folders of their own.
    struct Folders
    {
        std::function<QString()> applicationSupport; // empty text when it cannot be formed
        std::function<QString()> home;
    };

    // `files` must outlive the manager.
    explicit ImportManager(Folders folders, const FileSystem& files = FileSystem::local());

    // The one instance over the platform's folders, created on first use.
    static ImportManager& shared();

    // <application data>/Trovane/Cases, computed each time; the Trovane and Cases folders are not
    // created here. Empty when the application data folder cannot be formed.
    QString casesRoot() const;
    QString caseFolder(const ImportRecord& record) const;

    // The readable case with the newest import time, or absent. Never fails: a missing root, a plain
    // file, a folder without import.json or with one that does not decode is skipped silently. A
    // folder an import left unfinished (no import.json, no import holding it) is removed on the way
    // (removeIfAbandoned), and the case found is made private (secureCaseFolder).
    std::optional<CaseLocation> loadMostRecentRecord() const;

    // Removes a case folder (named by a UUID) that has no import.json, no audit log and that no
    // running import holds: what a failed or killed import left. Anything else is left alone (a
    // folder with a log but no import.json is a damaged case, for the user to judge).
    void removeIfAbandoned(const QString& folder) const;
    // Makes a case folder readable by this user only: the folder and every folder in it 0700, every
    // file 0600 (cases made before this rule were 0755 and 0644). Failures are ignored; links are
    // neither followed nor changed. Opening a case (AppState::open) calls it.
    void secureCaseFolder(const QString& folder) const;

    // Deletes the case's folder with everything in it; failures (already gone) are ignored.
    void removeCase(const ImportRecord& record) const;

    // ---- Imports. Each runs synchronously on the calling (background) thread, only reads the
    // source (never through SQLite; only regular files: a pipe or device is refused before
    // reading), writes only inside its own new case folder (0700, files 0600), and returns the new
    // case's record once the copy and import.json are on the disk. Failures throw ImportError
    // (writeFailed for the library's side: a full disk, a folder that refuses), or the failure of a
    // later step unchanged (sql::Error from stabilisation, FileError from hashing). A failed import
    // removes its folder.
    // Each import fingerprints the source's files in the copy pass (ImportRecord::sourceFiles) and
    // starts the case's audit log (auditlog.h) with an "import" line; a refresh carries the old
    // case's log into the new case and adds a "refresh" line.

    // The signed-in user's own Messages database: <home>/Library/Messages/chat.db.
    ImportRecord importLocalDatabase() const;
    // A chosen database file; without an attachments folder, an "Attachments" folder beside the
    // file is used when there is one.
    ImportRecord importDatabase(const QString& source,
                                const std::optional<QString>& attachmentsRoot = {}) const;
    // A Mac's Messages folder copied whole (importfolder.cpp): <folder>/chat.db, with
    // <folder>/Attachments as the attachments root when it is a folder. A copied home folder
    // (<folder>/Library/Messages/chat.db) is taken the same way. Throws sourceNotFound naming
    // <folder>/chat.db when neither holds a database.
    ImportRecord importMessagesFolder(const QString& folder) const;
    // The database importMessagesFolder would read from `folder`, or absent.
    std::optional<QString> messagesFolderDatabase(const QString& folder) const;
    // Imports the source of an existing case again into a new case and records the refresh
    // (recordRefresh). A case made from a device backup is imported again from the same backup
    // folder (BackupImporter), with `password` when it is encrypted (wiped when this returns;
    // BackupError passwordNeeded without it) and `progress` hearing the key derivation; other
    // cases ignore both. That folder must still hold a backup of the same device (BackupError
    // otherDevice otherwise, naming both). Nothing of the old case is removed or rewritten.
    ImportRecord reimport(const ImportRecord& old, SecretBytes password = {},
                          const std::function<void(double)>& progress = {}) const;
    // What a refresh keeps: the old case's contact and matter names copied into the new case, the
    // old case's history put before the new case's own lines followed by a "refresh" line naming
    // the old case, and a "superseded" line appended to the old case's log naming the new one
    // (auditlog.h). The old case stays whole and openable. Throws FileError when the new case's
    // log cannot be written; a line the old case's log refuses is left out.
    void recordRefresh(const ImportRecord& old, const ImportRecord& fresh) const;

    // Folds the copy's write-ahead log into it (or rolls back a hot journal copied beside it) and
    // leaves it in rollback-journal mode with no companion files, so its bytes are stable; then runs
    // SQLite's integrity check. Only ever called on a case's copy. Throws ImportError for an empty,
    // foreign or damaged file.
    void stabilize(const QString& copy) const;
    // Reads the stabilised copy the way the window will: the conversation list and one
    // conversation's messages. Throws ImportError naming SQLite's complaint.
    void checkReadable(const QString& copy) const;
    // The SHA-256 of a file's bytes as 64 lower-case hex digits, read in 1 MiB chunks.
    QString sha256(const QString& path) const;
    // Re-hashes the case's copy and compares it with the record's sha256; records the result in the
    // case's audit log (a log that cannot be written does not change the answer). Never throws: an
    // unreadable copy is a result. Synchronous; runs on the calling (background) thread.
    Verification verify(const CaseLocation& location) const;
    // The case in `folder` (import.json and the copy's location); absent when import.json is missing
    // or does not decode.
    static std::optional<CaseLocation> readCase(const QString& folder);
    // Copies the old case's contacts.json and matter.json over the new case's, when there are any;
    // failures ignored.
    void carryContacts(const ImportRecord& from, const ImportRecord& to) const;

    QString localDatabasePath() const;
    QString homeFolder() const { return m_folders.home(); }

private:
    Folders m_folders;
    const FileSystem& m_files;
};

} // namespace trovane
