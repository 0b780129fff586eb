#pragma once
// A bounded reader of binary property lists ("bplist00"), the format of the Messages database's
// `message_summary_info` column. Untrusted input: every offset, count and reference is checked
// against the bytes given; nesting is capped at maxDepth levels and the whole tree at maxNodes
// values, so a list whose objects refer to each other in a loop, or share one large object many
// times over, fails instead of hanging or exhausting memory. Failure is "no value", never a throw.
//
// Layout read: the 8-byte header "bplist00"; objects, each a marker byte (high nibble the kind, low
// nibble a size or a count, 0xF meaning an integer object with the count follows); an offset
// table of object offsets; a 32-byte trailer (offset size, reference size, object count, top
// object, offset-table offset; all big-endian).

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace trovane::bplist {

inline constexpr int maxDepth = 32;
inline constexpr std::size_t maxNodes = 100'000;

struct Value
{
    enum class Kind { null, boolean, integer, real, date, data, string, array, dictionary, uid };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0; // also a uid's value
    double real = 0;          // also a date: seconds since 2001-01-01 00:00:00 UTC
    QByteArray data;
    QString string;
    std::vector<Value> items;                       // an array's (or a set's) members, in order
    std::vector<std::pair<QString, Value>> entries; // a dictionary's, in stored order; keys are strings

    // Defined where Value is complete: a pair holding it cannot be made or destroyed inside its
    // own definition (clang with libstdc++ refuses it).
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    // The value under `key` in a dictionary; null for a missing key or another kind.
    const Value* find(QStringView key) const;
    // An integer, or a real with a whole value; absent otherwise.
    std::optional<std::int64_t> asInteger() const;
};

// The top object; absent when the bytes are not a well-formed binary property list within bounds.
std::optional<Value> parse(std::span<const std::uint8_t> bytes);

} // namespace trovane::bplist
