/*
 * Converts an ImportRecord to import.json bytes and back, and builds the hash of a record and the
 * members of a case's "import" audit line. Decoding is strict: each required member must have its
 * JSON type, an optional key that is present must be well formed, and any failure makes the whole
 * record absent rather than partly filled. encodeSourceFiles serves both encoded() and
 * importAuditFields, so the fingerprint list is written the same way in import.json and in the
 * log.
 */
#include "importrecord.h"

#include "isojson.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace trovane {

namespace {

// A missing key and a key holding null, a number or anything else but a string all give absent; an
// empty string still counts as present.
std::optional<QString> stringMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// An integer written as a JSON number; 12.5, strings and numbers beyond 64 bits do not count.
std::optional<qint64> integerMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // toInteger() answers its default for anything that is not a 64-bit integer: two different
    // defaults agree exactly when the value really is one.
    const qint64 value0 = value.toInteger(0);
    // Worked example: 12.5 gives 0 and 1, which differ, so absent; 42 gives 42 both times; 0 gives
    // 0 both times, so zero is accepted. The text "42" fails isDouble.
    if (!value.isDouble() || value0 != value.toInteger(1))
        return std::nullopt;
    return value0;
}

} // namespace

QJsonArray encodeSourceFiles(const QList<SourceFile>& files)
{
    QJsonArray list;
    for (const SourceFile& file : files) {
        list.append(QJsonObject{
            {QStringLiteral("modifiedAt"), iso::dateText(file.modifiedAt)},
            {QStringLiteral("path"), file.path},
            {QStringLiteral("sha256"), file.sha256},
            {QStringLiteral("size"), file.sizeBytes},
        });
    }
    return list;
}

std::optional<QList<SourceFile>> decodeSourceFiles(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<SourceFile> files;
    // An item that is not an object becomes an empty object, so its path is missing; one bad entry
    // rejects the whole list, and with it the record.
    for (const QJsonValue& item : value.toArray()) {
        const QJsonObject object = item.toObject();
        const auto path = stringMember(object, QLatin1StringView("path"));
        const auto sha256 = stringMember(object, QLatin1StringView("sha256"));
        const auto size = integerMember(object, QLatin1StringView("size"));
        const auto modifiedText = stringMember(object, QLatin1StringView("modifiedAt"));
        // The date is parsed only when the member is text; unparsable text leaves it absent and
        // rejects the entry.
        const auto modifiedAt = modifiedText ? iso::parseDate(*modifiedText) : std::nullopt;
        if (!path || !sha256 || !size || !modifiedAt)
            return std::nullopt;
        files.append(SourceFile{*path, *sha256, *size, *modifiedAt});
    }
    return files;
}

QString ImportRecord::idText() const
{
    // Upper-case without braces, the same form the case folder is named by, and the form decode
    // reads back.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QByteArray ImportRecord::encoded() const
{
    QJsonObject object{
        {QStringLiteral("fileSize"), fileSize},
        {QStringLiteral("id"), idText()},
        {QStringLiteral("importedAt"), iso::dateText(importedAt)},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("sourcePath"), sourcePath},
        {QStringLiteral("storedFilename"), storedFilename},
    };
    // The optional keys are written only when they hold something, so decode can tell an absent
    // key from a damaged one.
    if (attachmentsRoot)
        object.insert(QStringLiteral("attachmentsRoot"), *attachmentsRoot);
    if (!sourceFiles.isEmpty())
        object.insert(QStringLiteral("sourceFiles"), encodeSourceFiles(sourceFiles));
    if (backup)
        object.insert(QStringLiteral("backup"), backup->toJson());
    return iso::encode(object);
}

std::optional<ImportRecord> ImportRecord::decode(const QByteArray& bytes)
{
    const auto object = iso::decodeObject(bytes);
    if (!object)
        return std::nullopt;

    const auto idText = stringMember(*object, QLatin1StringView("id"));
    const auto sourcePath = stringMember(*object, QLatin1StringView("sourcePath"));
    const auto storedFilename = stringMember(*object, QLatin1StringView("storedFilename"));
    const auto importedAtText = stringMember(*object, QLatin1StringView("importedAt"));
    const auto sha256 = stringMember(*object, QLatin1StringView("sha256"));
    const auto fileSize = integerMember(*object, QLatin1StringView("fileSize"));
    if (!idText || !sourcePath || !storedFilename || !importedAtText || !sha256 || !fileSize)
        return std::nullopt;

    // Text that is not a UUID gives a null QUuid, which is refused.
    const QUuid id = QUuid::fromString(*idText);
    const auto importedAt = iso::parseDate(*importedAtText);
    if (id.isNull() || !importedAt)
        return std::nullopt;

    std::optional<QString> attachmentsRoot;
    if (object->contains(QLatin1StringView("attachmentsRoot"))) {
        attachmentsRoot = stringMember(*object, QLatin1StringView("attachmentsRoot"));
        // A present key must hold a path; null or a number is a damaged file, not "no folder".
        if (!attachmentsRoot)
            return std::nullopt;
    }

    // No key means an empty list, as for cases imported before fingerprints were recorded.
    QList<SourceFile> sourceFiles;
    if (object->contains(QLatin1StringView("sourceFiles"))) {
        const auto files = decodeSourceFiles(object->value(QLatin1StringView("sourceFiles")));
        if (!files)
            return std::nullopt;
        sourceFiles = *files;
    }

    std::optional<BackupSource> backup;
    if (object->contains(QLatin1StringView("backup"))) {
        const QJsonValue value = object->value(QLatin1StringView("backup"));
        // A value that is not an object, or one BackupSource::fromJson refuses, makes the record
        // unreadable.
        backup = value.isObject() ? BackupSource::fromJson(value.toObject()) : std::nullopt;
        if (!backup)
            return std::nullopt;
    }

    return ImportRecord{id,        *sourcePath,     *storedFilename, *importedAt, *sha256,
                        *fileSize, attachmentsRoot, sourceFiles,     backup};
}

size_t qHash(const ImportRecord& record, size_t seed) noexcept
{
    // attachmentsRoot is hashed with its presence, so absent and an empty path differ. The source
    // files count only by number and the first digest: records differing in a later entry share a
    // hash but still compare unequal.
    return qHashMulti(seed, record.id, record.sourcePath, record.storedFilename, record.importedAt,
                      record.sha256, record.fileSize, record.attachmentsRoot.has_value(),
                      record.attachmentsRoot.value_or(QString()), record.sourceFiles.size(),
                      record.sourceFiles.isEmpty() ? QString() : record.sourceFiles.first().sha256);
}

} // namespace trovane

namespace trovane {

// Unlike encoded(), "sourceFiles" is always written here, as an empty list when there are none;
// "toolVersion" comes from the build's TROVANE_TOOL_VERSION.
QJsonObject importAuditFields(const ImportRecord& record)
{
    QJsonObject fields{
        {QStringLiteral("caseId"), record.idText()},
        {QStringLiteral("fileSize"), record.fileSize},
        {QStringLiteral("sha256"), record.sha256},
        {QStringLiteral("sourceFiles"), encodeSourceFiles(record.sourceFiles)},
        {QStringLiteral("sourcePath"), record.sourcePath},
        {QStringLiteral("toolVersion"), QStringLiteral(TROVANE_TOOL_VERSION)},
    };
    if (record.backup)
        fields.insert(QStringLiteral("backup"), record.backup->toJson());
    return fields;
}

} // namespace trovane
