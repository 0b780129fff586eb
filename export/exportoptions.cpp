/*
 * Converts the export enums to their stable raw strings and back, formats Bates labels, resolves
 * the document's time zone and participant names, and builds the three ExportError messages. Each
 * parser compares exactly against the raw values of its listed cases and returns nullopt for
 * anything else, including text that differs only in letter case.
 */
#include "exportoptions.h"

#include "messages/phonenumber.h"

#include <QTimeZone>

namespace trovane {

QString ExportScope::rawValue() const
{
    // The all case breaks out to the final return, so a value outside the named ones also reads as
    // "all".
    switch (m_value) {
    case messageRange:
        return QStringLiteral("messageRange");
    case dateRange:
        return QStringLiteral("dateRange");
    case all:
        break;
    }
    return QStringLiteral("all");
}

std::optional<ExportScope> ExportScope::fromRawValue(QStringView raw)
{
    for (const ExportScope scope : allCases()) {
        if (scope.rawValue() == raw)
            return scope;
    }
    return std::nullopt;
}

QString DeclarationJurisdiction::rawValue() const
{
    switch (m_value) {
    case unitedStates:
        return QStringLiteral("unitedStates");
    case canada:
        return QStringLiteral("canada");
    case unitedKingdom:
        return QStringLiteral("unitedKingdom");
    case generic:
        break;
    }
    return QStringLiteral("generic");
}

QString DeclarationJurisdiction::title() const
{
    switch (m_value) {
    case unitedStates:
        return QStringLiteral("United States");
    case canada:
        return QStringLiteral("Canada");
    case unitedKingdom:
        return QStringLiteral("United Kingdom");
    case generic:
        break;
    }
    // Generic, and any unnamed value, falls through to this title.
    return QStringLiteral("Generic / international");
}

std::optional<DeclarationJurisdiction> DeclarationJurisdiction::fromRawValue(QStringView raw)
{
    for (const DeclarationJurisdiction form : allCases()) {
        if (form.rawValue() == raw)
            return form;
    }
    return std::nullopt;
}

QString BatesConfig::label(std::int64_t n) const
{
    // Padding below 2 gives a width of 1, so no zeros are added; padding above 64 is capped at 64.
    const int width = padding < 2 ? 1 : static_cast<int>(std::min<std::int64_t>(padding, 64));
    // The magnitude is computed in unsigned arithmetic, so the most negative int64 still negates:
    // -9223372036854775808 gives the digits 9223372036854775808.
    QString digits = QString::number(n < 0 ? -static_cast<quint64>(n) : static_cast<quint64>(n));
    const int sign = n < 0 ? 1 : 0;
    // printf's "%0*lld": the sign counts toward the width and the zeros go after it.
    if (digits.size() + sign < width)
        digits.prepend(QString(width - sign - digits.size(), u'0'));
    // Example: padding 6, n = -5: digits "5", sign 1, four zeros added, giving "-00005"; n =
    // 1234567 stays "1234567".
    return prefix + (sign ? QStringLiteral("-") : QString()) + digits;
}

QString ExportDocument::timeZoneID() const
{
    if (!options.timeZone.isEmpty())
        return options.timeZone;
    // systemTimeZoneId returns bytes, which are read as UTF-8.
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

QString ExportDocument::displayName(const std::optional<QString>& handle) const
{
    if (!handle || handle->isEmpty())
        return QStringLiteral("Unknown");
    const QString exact = names.value(*handle);
    if (!exact.isEmpty())
        return exact;
    // Tried second, and only when the handle as written maps to no name.
    const QString canonical = names.value(PhoneNumber::canonical(*handle));
    if (!canonical.isEmpty())
        return canonical;
    return *handle;
}

// The description is stored as UTF-8 in what(), which description() decodes back.
ExportError::ExportError(Kind kind, const QString& path, const QString& description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_path(path)
{
}

namespace {
QString withReason(const QString& lead, const QString& path, const QString& reason)
{
    // Example: lead "Couldn't create the PDF at ", path "/out/a.pdf" and reason "disk full" give
    // "Couldn't create the PDF at /out/a.pdf: disk full."; an empty reason drops the colon part.
    return lead + path + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) + u'.';
}
} // namespace

ExportError ExportError::makeCannotCreate(const QString& path, const QString& reason)
{
    return ExportError(cannotCreate, path, withReason(QStringLiteral("Couldn't create the PDF at "), path, reason));
}

ExportError ExportError::makeCannotCreateRSMF(const QString& path, const QString& reason)
{
    return ExportError(cannotCreateRSMF, path, withReason(QStringLiteral("Couldn't create the RSMF files at "), path, reason));
}

ExportError ExportError::makeCannotCreateProduction(const QString& path, const QString& reason)
{
    return ExportError(cannotCreateProduction, path,
                       withReason(QStringLiteral("Couldn't create the production folder at "), path, reason));
}

QString rawValue(ExportFormat format)
{
    // Every value but rsmf reads as "pdf".
    return format == ExportFormat::rsmf ? QStringLiteral("rsmf") : QStringLiteral("pdf");
}

std::optional<ExportFormat> exportFormatFromRawValue(QStringView raw)
{
    for (const ExportFormat format : {ExportFormat::pdf, ExportFormat::rsmf})
        if (rawValue(format) == raw)
            return format;
    return std::nullopt;
}

QString rawValue(RsmfSlicing slicing)
{
    // Every value but whole reads as "day".
    return slicing == RsmfSlicing::whole ? QStringLiteral("whole") : QStringLiteral("day");
}

std::optional<RsmfSlicing> rsmfSlicingFromRawValue(QStringView raw)
{
    for (const RsmfSlicing slicing : {RsmfSlicing::day, RsmfSlicing::whole})
        if (rawValue(slicing) == raw)
            return slicing;
    return std::nullopt;
}

} // namespace trovane
