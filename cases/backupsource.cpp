/*
 * Implements BackupSource's display lines, its device comparison and its JSON form. toJson writes
 * every member. fromJson reads them back through readString and readInt, which accept a missing
 * key but refuse a value of the wrong type, so a record that toJson wrote decodes to an equal
 * value. sameDevice and deviceIdentity build on the same identifier and serial number fields that
 * deviceLine shows.
 */
#include "backupsource.h"

#include "isojson.h"

#include "messages/format.h"

#include <QJsonArray>

namespace trovane {

namespace {

// A missing key leaves `into` as it was and counts as success; only a present value that is not a
// string fails.
bool readString(const QJsonObject& object, QLatin1StringView key, QString& into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

// A missing key succeeds and leaves `into` unchanged. Otherwise only a JSON number that is a whole
// qint64 passes: toInteger returns its default when the double is not exactly an integer, so the
// two calls disagree. For example, 42 gives 42 both times and passes, while 3.5 gives 0 and then 1
// and fails.
bool readInt(const QJsonObject& object, QLatin1StringView key, qint64& into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        return false;
    into = value.toInteger();
    return true;
}

} // namespace

// Parts are joined in a fixed order, and the serial number is preferred over the identifier. For
// example, no name, "iPhone12,1", no version, no serial and identifier "X" gives "Unnamed device —
// iPhone12,1, identifier X".
QString BackupSource::deviceLine() const
{
    QStringList details;
    if (!productType.isEmpty())
        details << productType;
    if (!systemVersion.isEmpty())
        details << QStringLiteral("iOS ") + systemVersion;
    if (!serialNumber.isEmpty())
        details << QStringLiteral("serial ") + serialNumber;
    else if (!identifier.isEmpty())
        details << QStringLiteral("identifier ") + identifier;
    const QString name = deviceName.isEmpty() ? QStringLiteral("Unnamed device") : deviceName;
    if (details.isEmpty())
        return name;
    return name + QStringLiteral(" — ") + details.join(QStringLiteral(", "));
}

QString BackupSource::deviceAndDate(const QString& timeZoneId) const
{
    if (!backupDate)
        return deviceLine();
    return deviceLine() + QStringLiteral("; backup of ") + Format::timestamp(timeZoneId).format(*backupDate);
}

// The identifier pair is checked first, then the serial pair. A pair where either side is blank
// after trimming is skipped, and any known pair that differs returns false at once. For example,
// equal identifiers with one blank serial give true; a blank identifier and a blank serial on
// either side give nullopt.
std::optional<bool> BackupSource::sameDevice(const BackupSource& other) const
{
    bool compared = false;
    for (const auto& [mine, theirs] : {std::pair{&identifier, &other.identifier},
                                       std::pair{&serialNumber, &other.serialNumber}}) {
        if (mine->trimmed().isEmpty() || theirs->trimmed().isEmpty())
            continue;
        if (mine->trimmed().compare(theirs->trimmed(), Qt::CaseInsensitive) != 0)
            return false;
        compared = true;
    }
    if (!compared)
        return std::nullopt;
    return true;
}

QString BackupSource::deviceIdentity() const
{
    // When the serial number is missing, deviceLine already shows the identifier; when the
    // identifier is missing, there is nothing to add.
    if (serialNumber.isEmpty() || identifier.isEmpty())
        return deviceLine();
    return deviceLine() + QStringLiteral(", identifier ") + identifier;
}

QJsonObject BackupSource::toJson() const
{
    QJsonArray fileArray;
    for (const BackupSourceFile& file : files)
        fileArray.append(QJsonObject{{QStringLiteral("relativePath"), file.relativePath},
                                     {QStringLiteral("storedPath"), file.storedPath},
                                     {QStringLiteral("sha256"), file.sha256},
                                     {QStringLiteral("size"), file.size}});
    QJsonObject object{
        {QStringLiteral("deviceName"), deviceName},
        {QStringLiteral("productType"), productType},
        {QStringLiteral("systemVersion"), systemVersion},
        {QStringLiteral("serialNumber"), serialNumber},
        {QStringLiteral("identifier"), identifier},
        {QStringLiteral("encrypted"), encrypted},
        {QStringLiteral("files"), fileArray},
        {QStringLiteral("attachmentsCopied"), attachmentsCopied},
        {QStringLiteral("attachmentsMissing"), attachmentsMissing},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(warnings)},
    };
    // An absent date is left out rather than written as null, and fromJson reads absence as no
    // date.
    if (backupDate)
        object.insert(QStringLiteral("backupDate"), iso::dateText(*backupDate));
    return object;
}

std::optional<BackupSource> BackupSource::fromJson(const QJsonObject& object)
{
    BackupSource source;
    qint64 copied = 0;
    qint64 missing = 0;
    if (!readString(object, QLatin1StringView("deviceName"), source.deviceName) ||
        !readString(object, QLatin1StringView("productType"), source.productType) ||
        !readString(object, QLatin1StringView("systemVersion"), source.systemVersion) ||
        !readString(object, QLatin1StringView("serialNumber"), source.serialNumber) ||
        !readString(object, QLatin1StringView("identifier"), source.identifier) ||
        !readInt(object, QLatin1StringView("attachmentsCopied"), copied) ||
        !readInt(object, QLatin1StringView("attachmentsMissing"), missing))
        return std::nullopt;
    source.attachmentsCopied = int(copied);
    source.attachmentsMissing = int(missing);
    // A missing "encrypted" reads as false; any value that is present but not a boolean rejects
    // the whole record.
    const QJsonValue encrypted = object.value(QLatin1StringView("encrypted"));
    if (!encrypted.isUndefined() && !encrypted.isBool())
        return std::nullopt;
    source.encrypted = encrypted.toBool(false);
    const QJsonValue date = object.value(QLatin1StringView("backupDate"));
    if (!date.isUndefined()) {
        // A present date must be a string that parses; anything else rejects the whole record
        // rather than dropping the date.
        source.backupDate = date.isString() ? iso::parseDate(date.toString()) : std::nullopt;
        if (!source.backupDate)
            return std::nullopt;
    }
    // A missing or non-array "files" becomes an empty array, so no files; each element that is
    // present must be an object.
    for (const QJsonValue& value : object.value(QLatin1StringView("files")).toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject entry = value.toObject();
        BackupSourceFile file;
        if (!readString(entry, QLatin1StringView("relativePath"), file.relativePath) ||
            !readString(entry, QLatin1StringView("storedPath"), file.storedPath) ||
            !readString(entry, QLatin1StringView("sha256"), file.sha256) ||
            !readInt(entry, QLatin1StringView("size"), file.size))
            return std::nullopt;
        source.files.append(file);
    }
    // Unlike the other members, a warning that is not a string does not reject the record:
    // toString turns it into an empty string.
    for (const QJsonValue& value : object.value(QLatin1StringView("warnings")).toArray())
        source.warnings.append(value.toString());
    return source;
}

} // namespace trovane
