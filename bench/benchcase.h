#pragma once
// A case library for benchmarks: one case whose copy is a given database (linked, not copied) with
// an index file already in place, so that opening it reads the list and starts no build.

#include "cases/importmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace trovane::bench {

// `index`: a search index built from the same bytes as `database`, linked as the case's index (the
// case opens with it, checked, and lists its conversations as the index allows); empty: a file
// that is not an index, which the case rebuilds in the background when it opens.
inline ImportRecord linkCase(const ImportManager& manager, const QString& database, const QString& index = {})
{
    ImportRecord record;
    record.id = QUuid::createUuid();
    record.sourcePath = QFileInfo(database).absoluteFilePath();
    record.importedAt = Instant::now();
    record.sha256 = QString(64, u'0');
    const QString folder = manager.caseFolder(record);
    QDir().mkpath(folder);
    QFile::link(record.sourcePath, folder + QStringLiteral("/chat.db"));
    if (!index.isEmpty()) {
        QFile::link(QFileInfo(index).absoluteFilePath(), folder + QStringLiteral("/index.db"));
    } else {
        QFile placeholder(folder + QStringLiteral("/index.db"));
        placeholder.open(QIODevice::WriteOnly);
        placeholder.write("not consulted");
        placeholder.close();
    }
    QFile json(folder + QStringLiteral("/import.json"));
    json.open(QIODevice::WriteOnly);
    json.write(record.encoded());
    json.close();
    return record;
}

} // namespace trovane::bench
