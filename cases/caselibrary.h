#pragma once
// Every case in the library, as the Cases window lists them: the record, the name the user gave
// the matter, the size and message count, and for a case whose files are damaged the reason. A
// damaged case is listed, never hidden, and never stops the others from being listed.
//
// The matter name lives in the case's matter.json ({"name": …}), apart from import.json, so that
// naming a case never rewrites the record of its import.

#include "importmanager.h"

#include <QList>
#include <QString>

#include <optional>

namespace trovane {

struct CaseEntry
{
    QString folder;                     // the case folder
    QString folderName;                 // its last component (the case's id for a sound case)
    std::optional<ImportRecord> record; // absent when import.json is missing or unreadable
    QString matterName;                 // empty when none was given
    std::optional<qint64> messageCount; // absent when the copy cannot be read
    QString damage;                     // empty for a sound case; else why it cannot be opened
    QString dbURL() const;              // the copy's path; empty without a record
    bool operator==(const CaseEntry&) const = default;
};

class CaseLibrary
{
public:
    explicit CaseLibrary(const ImportManager& manager);

    // Newest import first; damaged cases (no import time) after the sound ones, by folder name.
    // Opens each copy read-only to count its messages.
    QList<CaseEntry> list() const;

    // Writes the matter name into the case folder (a new matter.json moved into place). An empty
    // or blank name removes it. Throws FileError.
    void rename(const QString& caseFolder, const QString& name) const;

    // Deletes the case folder with its copy, index, names and matter name. False when something
    // stayed behind. Only folders directly inside the cases root are touched.
    bool remove(const QString& caseFolder) const;

    // The matter name stored in a case folder, or empty.
    static QString matterName(const QString& caseFolder);

private:
    bool isCaseFolder(const QString& path) const;
    const ImportManager& m_manager;
};

} // namespace trovane
