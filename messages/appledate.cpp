/*
 * Converts raw Messages timestamps to Instants and back, reading a raw value as seconds or
 * nanoseconds by its size.
 */
#include "appledate.h"

#include <cmath>
#include <limits>

namespace trovane {

std::optional<Instant> AppleDate::date(std::optional<std::int64_t> raw)
{
    if (!raw || *raw == 0)
        return std::nullopt;
    // A raw value of 1 stays 1 second; 700,000,000,000,000,000 exceeds secondsLimit and becomes
    // 7e8 seconds.
    const double seconds = *raw <= secondsLimit ? static_cast<double>(*raw) : static_cast<double>(*raw) / 1e9;
    const Instant instant{seconds + referenceUnixSeconds};
    return instant.isValid() ? instant : Instant::invalid(*raw);
}

std::int64_t AppleDate::rawNanos(Instant instant)
{
    const double nanos = (instant.unixSeconds - referenceUnixSeconds) * 1e9;
    if (std::isnan(nanos))
        return 0;
    // Exactly 2^63, which a double holds exactly and INT64_MAX is not, so every value passing both
    // checks casts within range.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (nanos >= twoTo63)
        return std::numeric_limits<std::int64_t>::max();
    if (nanos <= -twoTo63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(nanos);
}

} // namespace trovane
