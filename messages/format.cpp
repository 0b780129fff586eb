/*
 * Wraps an ICU DateFormat behind DateFormatter, whose Impl pairs the formatter with a mutex so one
 * instance can be shared across threads. withPattern and mediumDate build the formatter for a
 * locale and then set its zone. Format hands out function-local statics for the user's zone and,
 * through zoned, one cached formatter per named zone. Invalid instants never reach ICU.
 */
#include "format.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <functional>
#include <map>
#include <mutex>

namespace trovane {

namespace {

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

// An empty name takes ICU's default locale at the moment the formatter is built.
icu::Locale localeFor(const QString& name)
{
    return name.isEmpty() ? icu::Locale::getDefault() : icu::Locale(name.toUtf8().constData());
}

} // namespace

struct DateFormatter::Impl
{
    std::unique_ptr<icu::DateFormat> format;
    // ICU formatters are not documented as safe for concurrent use; formatting is cheap, so one
    // formatter serves all threads one call at a time.
    mutable std::mutex mutex;
};

DateFormatter::DateFormatter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;
DateFormatter::~DateFormatter() = default;

// adoptTimeZone hands the new zone to the formatter, which then owns it. An empty id takes the
// default zone at creation time, so a formatter already built keeps that zone.
static void adoptZone(icu::DateFormat& format, const QString& timeZoneId)
{
    if (timeZoneId.isEmpty())
        format.adoptTimeZone(icu::TimeZone::createDefault());
    else
        format.adoptTimeZone(icu::TimeZone::createTimeZone(toIcu(timeZoneId)));
}

DateFormatter
DateFormatter::withPattern(const QString& pattern, const QString& localeName, const QString& timeZoneId)
{
    UErrorCode status = U_ZERO_ERROR;
    auto impl = std::make_unique<Impl>();
    impl->format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), localeFor(localeName), status);
    // On failure the formatter falls back to ICU's default date-and-time style, without the
    // pattern or localeName; the zone is still applied afterwards.
    if (U_FAILURE(status))
        impl->format.reset(icu::DateFormat::createInstance()); // the patterns are ours; this is a guard
    adoptZone(*impl->format, timeZoneId);
    return DateFormatter(std::move(impl));
}

DateFormatter DateFormatter::mediumDate(const QString& localeName, const QString& timeZoneId)
{
    auto impl = std::make_unique<Impl>();
    impl->format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, localeFor(localeName)));
    if (!impl->format)
        impl->format.reset(icu::DateFormat::createInstance());
    adoptZone(*impl->format, timeZoneId);
    return DateFormatter(std::move(impl));
}

QString DateFormatter::format(Instant instant) const
{
    // Checked before taking the lock, so an invalid instant prints the same text in every format.
    if (!instant.isValid())
        return Format::invalid(instant);
    icu::UnicodeString out;
    {
        std::lock_guard lock(m_impl->mutex);
        // Instant holds seconds, while ICU's UDate counts milliseconds since 1970, hence the
        // factor of 1000; e.g. 1.5 seconds becomes 1500.0.
        m_impl->format->format(static_cast<UDate>(instant.unixSeconds * 1000.0), out);
    }
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

QString Format::invalid(Instant instant)
{
    if (!instant.hasInvalidRaw())
        return QStringLiteral("invalid date");
    return QStringLiteral("invalid date (raw value %1)").arg(instant.invalidRaw);
}

const DateFormatter& Format::dayHeader()
{
    // A function-local static is built once, even when several threads make the first call at the
    // same time, and it lives until the process ends.
    static const DateFormatter formatter = DateFormatter::withPattern(QStringLiteral("EEEE, MMMM d, yyyy"));
    return formatter;
}

const DateFormatter& Format::timestamp()
{
    static const DateFormatter formatter = DateFormatter::withPattern(QStringLiteral("MMM d, yyyy  h:mm a"));
    return formatter;
}

const DateFormatter& Format::timeOnly()
{
    static const DateFormatter formatter = DateFormatter::withPattern(QStringLiteral("h:mm a"));
    return formatter;
}

const DateFormatter& Format::shortDate()
{
    static const DateFormatter formatter = DateFormatter::mediumDate();
    return formatter;
}

namespace {

// One formatter per zone and kind, made on first use; entries are never removed, so references
// handed out stay valid.
const DateFormatter& zoned(const QString& kind, const QString& timeZoneId,
                           const std::function<DateFormatter(const QString&)>& make)
{
    static std::mutex lock;
    static std::map<QString, std::unique_ptr<DateFormatter>> made;
    const std::lock_guard guard(lock);
    // The newline between kind and zone keeps the keys of different kinds apart. The lock is held
    // while the formatter is made, so two threads asking for a new zone build it only once.
    auto& slot = made[kind + u'\n' + timeZoneId];
    if (!slot)
        slot = std::make_unique<DateFormatter>(make(timeZoneId));
    return *slot;
}

} // namespace

const DateFormatter& Format::timestamp(const QString& timeZoneId)
{
    // An empty zone returns the shared user-zone formatter rather than caching a second one.
    if (timeZoneId.isEmpty())
        return timestamp();
    return zoned(QStringLiteral("timestamp"), timeZoneId, [](const QString& zone) {
        return DateFormatter::withPattern(QStringLiteral("MMM d, yyyy  h:mm a"), {}, zone);
    });
}

const DateFormatter& Format::shortDate(const QString& timeZoneId)
{
    if (timeZoneId.isEmpty())
        return shortDate();
    return zoned(QStringLiteral("shortDate"), timeZoneId,
                 [](const QString& zone) { return DateFormatter::mediumDate({}, zone); });
}

} // namespace trovane
