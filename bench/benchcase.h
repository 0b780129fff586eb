#pragma once
// A case library for benchmarks: one case whose copy is a given database (linked, not copied) with
// an index file already in place, so that opening it reads the list and starts no build.

#include "cases/importmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace trovane::bench {

inline ImportRecord linkCase(const ImportManager& manager, const QString& database)
{
    ImportRecord record;
    record.id = QUuid::createUuid();
    record.sourcePath = QFileInfo(database).absoluteFilePath();
    record.importedAt = Instant::now();
    record.sha256 = QString(64, u'0');
    const QString folder = manager.caseFolder(record);
    QDir().mkpath(folder);
    QFile::link(record.sourcePath, folder + QStringLiteral("/chat.db"));
    QFile index(folder + QStringLiteral("/index.db"));
    index.open(QIODevice::WriteOnly);
    index.write("not consulted");
    index.close();
    QFile json(folder + QStringLiteral("/import.json"));
    json.open(QIODevice::WriteOnly);
    json.write(record.encoded());
    json.close();
    return record;
}

} // namespace trovane::bench
