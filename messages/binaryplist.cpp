/*
 * Parses a binary property list into a Value tree. parse builds a Reader over the caller's bytes,
 * and run checks the 32-byte trailer before reading the top object. read then follows object
 * references recursively, with uintAt as the one place bytes are fetched and bounds-checked.
 * offsetOf and room keep every object and payload between the header and the offset table. A
 * Reader keeps a running node count, so each Reader serves a single parse.
 */
#include "binaryplist.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace trovane::bplist {

namespace {

class Reader
{
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::optional<Value> run()
    {
        // Forty bytes is the smallest input holding both the header and a full trailer, so the
        // trailer reads below never run off the start.
        if (m_bytes.size() < 8 + 32 || std::memcmp(m_bytes.data(), "bplist00", 8) != 0)
            return std::nullopt;
        const std::uint8_t* trailer = m_bytes.data() + m_bytes.size() - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const std::uint64_t count = qFromBigEndian<quint64>(trailer + 8);
        const std::uint64_t top = qFromBigEndian<quint64>(trailer + 16);
        const std::uint64_t table = qFromBigEndian<quint64>(trailer + 24);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return std::nullopt;
        // The trailer is left out of body, and every later bound is measured against it. The table
        // check divides rather than multiplies, so a huge count cannot overflow. Example: for 100
        // bytes, body is 68; with 3 objects and 1-byte offsets, the table may start anywhere from
        // 8 up to 65.
        const std::uint64_t body = m_bytes.size() - 32;
        // Each object takes at least one byte, so no more objects than bytes.
        if (count == 0 || count > body || top >= count || table < 8 || table > body ||
            (body - table) / m_offsetSize < count)
            return std::nullopt;
        m_count = count;
        m_table = table;
        Value out;
        if (!read(top, 0, out))
            return std::nullopt;
        return out;
    }

private:
    // Reads `size` bytes as one big-endian unsigned number. The bound subtracts from the trailer's
    // start instead of adding at + size, so a huge `at` taken from the data cannot wrap around and
    // pass.
    bool uintAt(std::uint64_t at, unsigned size, std::uint64_t& out) const
    {
        if (size < 1 || size > 8 || at > m_bytes.size() - 32 || m_bytes.size() - 32 - at < size)
            return false;
        out = 0;
        for (unsigned i = 0; i < size; ++i)
            out = (out << 8) | m_bytes[at + i];
        return true;
    }

    // run already checked that count entries fit, so m_table + object * m_offsetSize cannot
    // overflow for object < m_count. An offset must lie past the header and before the table, so
    // no object is read from the table or the trailer.
    bool offsetOf(std::uint64_t object, std::uint64_t& out) const
    {
        if (object >= m_count)
            return false;
        return uintAt(m_table + object * m_offsetSize, m_offsetSize, out) && out >= 8 && out < m_table;
    }

    // The count of a container or string whose marker's low nibble is `nibble`; `at` moves past it.
    bool countOf(std::uint8_t nibble, std::uint64_t& at, std::uint64_t& out) const
    {
        if (nibble != 0xF) {
            out = nibble;
            return true;
        }
        // A nibble of 0xF means the count follows as its own integer object: high nibble 1 and a
        // size exponent of 0 to 3, giving 1, 2, 4 or 8 bytes. Example: bytes 0x11 0x01 0x2C give a
        // count of 300 and move `at` on by three.
        std::uint64_t marker = 0;
        if (!uintAt(at, 1, marker) || (marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return false;
        const unsigned size = 1u << (marker & 0x0F);
        if (!uintAt(at + 1, size, out))
            return false;
        at += 1 + size;
        return true;
    }

    bool room(std::uint64_t at, std::uint64_t size) const { return at <= m_table && m_table - at >= size; }

    bool read(std::uint64_t object, int depth, Value& out)
    {
        // m_nodes counts every visit, so an object referenced from many places counts each time.
        // This count, not a set of visited objects, bounds shared and looping references. The top
        // object is read at depth 0.
        if (depth > maxDepth || ++m_nodes > maxNodes)
            return false;
        std::uint64_t at = 0;
        if (!offsetOf(object, at))
            return false;
        const std::uint8_t marker = m_bytes[at];
        const std::uint8_t nibble = marker & 0x0F;
        ++at;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x00) {
                out.kind = Value::Kind::null;
                return true;
            }
            if (marker == 0x08 || marker == 0x09) {
                out.kind = Value::Kind::boolean;
                out.boolean = marker == 0x09;
                return true;
            }
            return false;
        case 0x1: {
            if (nibble > 4)
                return false;
            // A 16-byte integer keeps its low 8 bytes (values beyond 64 bits do not occur here).
            const unsigned size = 1u << nibble;
            std::uint64_t value = 0;
            if (!uintAt(at + (size > 8 ? size - 8 : 0), size > 8 ? 8 : size, value))
                return false;
            out.kind = Value::Kind::integer;
            out.integer = static_cast<std::int64_t>(value);
            return true;
        }
        case 0x2:
        case 0x3: {
            if ((marker >> 4) == 0x3 && marker != 0x33)
                return false;
            // A date is always an 8-byte real. For a real the nibble is a power of two, and only 4
            // or 8 bytes are accepted. Example: marker 0x22 gives size 4, read as a float and
            // widened to double.
            const unsigned size = (marker >> 4) == 0x3 ? 8 : 1u << nibble;
            std::uint64_t bits = 0;
            if ((size != 4 && size != 8) || !uintAt(at, size, bits))
                return false;
            if (size == 4) {
                float f;
                const auto narrow = static_cast<std::uint32_t>(bits);
                std::memcpy(&f, &narrow, 4);
                out.real = f;
            } else {
                std::memcpy(&out.real, &bits, 8);
            }
            out.kind = (marker >> 4) == 0x3 ? Value::Kind::date : Value::Kind::real;
            return true;
        }
        case 0x4:
        case 0x5:
        case 0x6:
        case 0x7: {
            std::uint64_t count = 0;
            if (!countOf(nibble, at, count))
                return false;
            const std::uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
            // Bounding count by m_table first keeps count * 2 from overflowing before room checks
            // the payload. The count is in bytes, except for UTF-16 text, where it is in 2-byte
            // units.
            if (count > m_table || !room(at, count * unit))
                return false;
            const auto* p = reinterpret_cast<const char*>(m_bytes.data() + at);
            const auto n = static_cast<qsizetype>(count);
            switch (marker >> 4) {
            case 0x4:
                out.kind = Value::Kind::data;
                out.data = QByteArray(p, n);
                return true;
            case 0x5:
                out.kind = Value::Kind::string;
                out.string = QString::fromLatin1(p, n);
                return true;
            case 0x6: {
                out.kind = Value::Kind::string;
                out.string.resize(n);
                // Each 2-byte unit becomes one QChar as it stands; surrogate pairs stay as two
                // units and are not checked.
                for (qsizetype i = 0; i < n; ++i)
                    out.string[i] = QChar(qFromBigEndian<quint16>(m_bytes.data() + at + 2 * i));
                return true;
            }
            default:
                out.kind = Value::Kind::string;
                out.string = QString::fromUtf8(p, n);
                return true;
            }
        }
        case 0x8: {
            std::uint64_t value = 0;
            if (!uintAt(at, nibble + 1u, value))
                return false;
            out.kind = Value::Kind::uid;
            out.integer = static_cast<std::int64_t>(value);
            return true;
        }
        case 0xA:
        case 0xC:
        case 0xD: {
            std::uint64_t count = 0;
            if (!countOf(nibble, at, count))
                return false;
            const bool dictionary = (marker >> 4) == 0xD;
            // A dictionary stores all key references first and then all value references, so it
            // has twice as many. Bounding count by m_count keeps refs * m_refSize from
            // overflowing.
            const std::uint64_t refs = dictionary ? 2 * count : count;
            if (count > m_count || !room(at, refs * m_refSize))
                return false;
            std::uint64_t ref = 0;
            if (dictionary) {
                out.kind = Value::Kind::dictionary;
                out.entries.reserve(count);
                for (std::uint64_t i = 0; i < count; ++i) {
                    Value key;
                    // A key of any kind other than string fails the whole parse. Duplicate keys
                    // are all kept, in stored order.
                    if (!uintAt(at + i * m_refSize, m_refSize, ref) || !read(ref, depth + 1, key) ||
                        key.kind != Value::Kind::string)
                        return false;
                    Value value;
                    if (!uintAt(at + (count + i) * m_refSize, m_refSize, ref) || !read(ref, depth + 1, value))
                        return false;
                    out.entries.emplace_back(std::move(key.string), std::move(value));
                }
            } else {
                out.kind = Value::Kind::array;
                out.items.reserve(count);
                for (std::uint64_t i = 0; i < count; ++i) {
                    Value item;
                    if (!uintAt(at + i * m_refSize, m_refSize, ref) || !read(ref, depth + 1, item))
                        return false;
                    out.items.push_back(std::move(item));
                }
            }
            return true;
        }
        default:
            return false;
        }
    }

    std::span<const std::uint8_t> m_bytes;
    // The trailer fields as run read them: the byte width of an offset-table entry and of an
    // object reference, the object count, and where the offset table starts.
    unsigned m_offsetSize = 0, m_refSize = 0;
    std::uint64_t m_count = 0, m_table = 0;
    std::size_t m_nodes = 0;
};

} // namespace

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// A linear search in stored order, so with duplicate keys the first wins. Any non-dictionary has
// no entries and yields null.
const Value* Value::find(QStringView key) const
{
    for (const auto& [name, value] : entries) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

std::optional<std::int64_t> Value::asInteger() const
{
    if (kind == Kind::integer)
        return integer;
    // The 9.0e18 bound keeps the cast below the int64 limit of about 9.22e18. Example: a real of
    // 3.0 gives 3, while 2.5 gives absent.
    if ((kind == Kind::real || kind == Kind::date) && std::isfinite(real) && real == std::trunc(real) &&
        std::fabs(real) < 9.0e18)
        return static_cast<std::int64_t>(real);
    return std::nullopt;
}

std::optional<Value> parse(std::span<const std::uint8_t> bytes)
{
    return Reader(bytes).run();
}

} // namespace trovane::bplist
