#pragma once
// A point in time: seconds since the Unix epoch (1970-01-01 00:00:00 UTC) as a double, the one
// representation every record uses. Fractions of a second are kept (the Messages database stores
// nanoseconds); printing goes through the shared formatters, which take the user's time zone.
//
// Only years 1 to 9999 (UTC) are dates: 0001-01-01 00:00:00 up to, not including,
// 10000-01-01 00:00:00. A stored value that names no such day is kept as an *invalid* instant
// holding the stored integer (`invalid(raw)`), so that it is printed as "invalid date (raw value N)"
// and never as a false date. isValid() is the one test of that rule.

#include <QDateTime>

#include <compare>
#include <cstdint>
#include <limits>

namespace trovane {

struct Instant
{
    double unixSeconds = 0;
    // For an invalid instant made by invalid(): the stored integer, as stored. 0 otherwise.
    std::int64_t invalidRaw = 0;

    // Invalid instants compare below every valid one (their unixSeconds is -infinity), and among
    // themselves by their stored integer: sorted and grouped by date they come first, in the order
    // of the values stored.
    auto operator<=>(const Instant&) const = default;

    static constexpr double validFromSeconds = -62135596800.0; // 0001-01-01 00:00:00 UTC
    static constexpr double validUntilSeconds = 253402300800.0; // 10000-01-01 00:00:00 UTC
    static constexpr bool isValidSeconds(double seconds)
    {
        return seconds >= validFromSeconds && seconds < validUntilSeconds; // false for NaN
    }
    constexpr bool isValid() const { return isValidSeconds(unixSeconds); }
    // A stored date `raw` that names no day of years 1 to 9999.
    static constexpr Instant invalid(std::int64_t raw)
    {
        return Instant{-std::numeric_limits<double>::infinity(), raw};
    }
    // Made by invalid(), so invalidRaw is the value stored (an out-of-range instant computed some
    // other way has no stored value to show).
    constexpr bool hasInvalidRaw() const { return unixSeconds == -std::numeric_limits<double>::infinity(); }

    // Earlier than any real date; messages without a date sort and group here.
    static constexpr Instant distantPast() { return Instant{-62135596800.0}; } // 0001-01-01 00:00:00 UTC
    static Instant now() { return fromDateTime(QDateTime::currentDateTimeUtc()); }

    static Instant fromDateTime(const QDateTime& dateTime)
    {
        return Instant{static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0};
    }
    // Millisecond precision, in UTC. An invalid instant gives an invalid QDateTime.
    QDateTime toDateTime() const
    {
        if (!isValid())
            return QDateTime();
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixSeconds * 1000.0), Qt::UTC);
    }
};

inline size_t qHash(const Instant& instant, size_t seed = 0) noexcept
{
    return ::qHash(instant.invalidRaw, ::qHash(instant.unixSeconds, seed));
}

} // namespace trovane
