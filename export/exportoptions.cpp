#include "exportoptions.h"

#include "messages/phonenumber.h"

#include <QTimeZone>

namespace trovane {

QString ExportScope::rawValue() const
{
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
    const int width = padding < 2 ? 1 : static_cast<int>(std::min<std::int64_t>(padding, 64));
    QString digits = QString::number(n < 0 ? -static_cast<quint64>(n) : static_cast<quint64>(n));
    const int sign = n < 0 ? 1 : 0;
    // printf's "%0*lld": the sign counts toward the width and the zeros go after it.
    if (digits.size() + sign < width)
        digits.prepend(QString(width - sign - digits.size(), u'0'));
    return prefix + (sign ? QStringLiteral("-") : QString()) + digits;
}

QString ExportDocument::timeZoneID() const
{
    if (!options.timeZone.isEmpty())
        return options.timeZone;
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

QString ExportDocument::displayName(const std::optional<QString>& handle) const
{
    if (!handle || handle->isEmpty())
        return QStringLiteral("Unknown");
    const QString exact = names.value(*handle);
    if (!exact.isEmpty())
        return exact;
    const QString canonical = names.value(PhoneNumber::canonical(*handle));
    if (!canonical.isEmpty())
        return canonical;
    return *handle;
}

ExportError::ExportError(Kind kind, const QString& path, const QString& description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_path(path)
{
}

ExportError ExportError::makeCannotCreate(const QString& path)
{
    return ExportError(cannotCreate, path, QStringLiteral("Couldn't create the PDF at ") + path + u'.');
}

} // namespace trovane
