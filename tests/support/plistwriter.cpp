/*
 * Serializes a PlistNode tree into the binary property list format, and builds edit-history
 * summaries on top of it. Writer::add flattens the tree depth first into a list of encoded
 * objects, and parents refer to their children by object number. writeBinaryPlist then
 * concatenates those objects after the header and appends their offset table and a trailer that
 * names object 0 as the top. editSummaryInfo only assembles nodes for writeBinaryPlist.
 */
#include "plistwriter.h"

#include "archivewriter.h"

#include <cstring>

namespace trovane::testsupport {

PlistNode::PlistNode() = default;
PlistNode::PlistNode(const PlistNode&) = default;
PlistNode::PlistNode(PlistNode&&) noexcept = default;
PlistNode& PlistNode::operator=(const PlistNode&) = default;
PlistNode& PlistNode::operator=(PlistNode&&) noexcept = default;
PlistNode::~PlistNode() = default;

PlistNode PlistNode::makeInteger(std::int64_t value)
{
    PlistNode n;
    n.kind = Kind::integer;
    n.integer = value;
    return n;
}

PlistNode PlistNode::makeReal(double value)
{
    PlistNode n;
    n.kind = Kind::real;
    n.real = value;
    return n;
}

PlistNode PlistNode::makeData(std::string bytes)
{
    PlistNode n;
    n.kind = Kind::data;
    n.bytes = std::move(bytes);
    return n;
}

PlistNode PlistNode::makeString(std::string utf8)
{
    PlistNode n;
    n.kind = Kind::string;
    n.bytes = std::move(utf8);
    return n;
}

PlistNode PlistNode::makeArray(std::vector<PlistNode> items)
{
    PlistNode n;
    n.kind = Kind::array;
    n.items = std::move(items);
    return n;
}

PlistNode PlistNode::makeDictionary(std::vector<std::pair<std::string, PlistNode>> entries)
{
    PlistNode n;
    n.kind = Kind::dictionary;
    n.entries = std::move(entries);
    return n;
}

namespace {

// References and offsets keep these widths whatever the object count, and the trailer announces
// the same two sizes.
constexpr unsigned refSize = 4;
constexpr unsigned offsetSize = 8;

void bigEndian(std::string& out, std::uint64_t value, unsigned size)
{
    // Writes the low `size` bytes, most significant first: bigEndian(out, 0x0102, 2) appends 0x01
    // then 0x02, and any higher bytes are dropped.
    for (unsigned i = size; i-- > 0;)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void marker(std::string& out, unsigned kind, std::uint64_t count)
{
    // A count below 15 fits in the low nibble, so a 3-byte ASCII string gets 0x53. For a larger
    // count the nibble is 0xF and an 8-byte integer object follows, so 20 gives 0x5F, 0x13, then
    // eight bytes ending in 0x14.
    if (count < 15) {
        out.push_back(static_cast<char>((kind << 4) | count));
        return;
    }
    out.push_back(static_cast<char>((kind << 4) | 0xF));
    out.push_back(static_cast<char>(0x13));
    bigEndian(out, count, 8);
}

// UTF-8 to UTF-16 code units (input is trusted: test data).
std::vector<std::uint16_t> utf16(const std::string& utf8)
{
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp;
        int len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b < 0xE0) {
            cp = b & 0x1F;
            len = 2;
        } else if (b < 0xF0) {
            cp = b & 0x0F;
            len = 3;
        } else {
            cp = b & 0x07;
            len = 4;
        }
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        // A code point beyond U+FFFF becomes a surrogate pair: U+1F389 minus 0x10000 is 0xF389,
        // which gives 0xD83C and 0xDF89.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    return out;
}

struct Writer
{
    std::vector<std::string> objects;

    // Writes `node` and everything under it; returns its object number.
    std::uint64_t add(const PlistNode& node)
    {
        // The slot is reserved before any children are added, so every node numbers below its
        // descendants and the root is object 0, as the trailer assumes. Without this step, a child
        // would take its parent's number.
        const std::uint64_t number = objects.size();
        objects.emplace_back();
        std::string out;
        switch (node.kind) {
        case PlistNode::Kind::integer:
            // Every integer takes eight bytes, and negative values appear in two's complement.
            out.push_back(static_cast<char>(0x13));
            bigEndian(out, static_cast<std::uint64_t>(node.integer), 8);
            break;
        case PlistNode::Kind::real: {
            out.push_back(static_cast<char>(0x23));
            std::uint64_t bits;
            std::memcpy(&bits, &node.real, 8);
            bigEndian(out, bits, 8);
            break;
        }
        case PlistNode::Kind::data:
            marker(out, 0x4, node.bytes.size());
            out += node.bytes;
            break;
        case PlistNode::Kind::string: {
            // Pure ASCII is copied byte for byte under marker 0x5. Anything else is converted to
            // UTF-16 under 0x6, with the count given in code units.
            bool ascii = true;
            for (const char c : node.bytes)
                ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            if (ascii) {
                marker(out, 0x5, node.bytes.size());
                out += node.bytes;
            } else {
                const auto units = utf16(node.bytes);
                marker(out, 0x6, units.size());
                for (const std::uint16_t u : units)
                    bigEndian(out, u, 2);
            }
            break;
        }
        case PlistNode::Kind::array: {
            std::vector<std::uint64_t> refs;
            for (const PlistNode& item : node.items)
                refs.push_back(add(item));
            marker(out, 0xA, refs.size());
            for (const std::uint64_t r : refs)
                bigEndian(out, r, refSize);
            break;
        }
        case PlistNode::Kind::dictionary: {
            std::vector<std::uint64_t> keys, values;
            for (const auto& [key, value] : node.entries) {
                // Each key becomes its own string object and is never shared. For {"a": 1} as the
                // root, the key is object 1 and the value is object 2. All key references precede
                // all value references.
                keys.push_back(add(PlistNode::makeString(key)));
                values.push_back(add(value));
            }
            marker(out, 0xD, keys.size());
            for (const std::uint64_t r : keys)
                bigEndian(out, r, refSize);
            for (const std::uint64_t r : values)
                bigEndian(out, r, refSize);
            break;
        }
        }
        objects[number] = std::move(out);
        return number;
    }
};

} // namespace

std::string writeBinaryPlist(const PlistNode& root)
{
    Writer writer;
    writer.add(root);
    // Offsets count from the start of the output, so the first object sits at offset 8, just after
    // the header.
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : writer.objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets)
        bigEndian(out, offset, offsetSize);
    // The trailer holds six zero bytes, the two sizes, the object count, the top object number 0,
    // and the offset table's start.
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    bigEndian(out, writer.objects.size(), 8);
    bigEndian(out, 0, 8);
    bigEndian(out, table, 8);
    return out;
}

std::string editSummaryInfo(const std::vector<std::vector<EditedWording>>& parts,
                            const std::vector<std::int64_t>& retractedParts)
{
    std::vector<std::pair<std::string, PlistNode>> edits;
    std::vector<PlistNode> edited;
    // A part's "ec" key is its index as a decimal string. A part with no wordings still gets an
    // empty array there but is left out of "ep".
    for (std::size_t p = 0; p < parts.size(); ++p) {
        std::vector<PlistNode> versions;
        for (const EditedWording& wording : parts[p]) {
            const auto body = encodeAttributedString(wording.utf8);
            versions.push_back(PlistNode::makeDictionary({
                {"d", PlistNode::makeInteger(wording.rawDate)},
                {"t", PlistNode::makeData(std::string(body.begin(), body.end()))},
            }));
        }
        edits.emplace_back(std::to_string(p), PlistNode::makeArray(std::move(versions)));
        if (!parts[p].empty())
            edited.push_back(PlistNode::makeInteger(static_cast<std::int64_t>(p)));
    }
    std::vector<PlistNode> retracted;
    // Retracted parts are listed as given, whether or not they have any wordings.
    for (const std::int64_t part : retractedParts)
        retracted.push_back(PlistNode::makeInteger(part));
    return writeBinaryPlist(PlistNode::makeDictionary({
        {"amc", PlistNode::makeInteger(1)},
        {"ec", PlistNode::makeDictionary(std::move(edits))},
        {"ep", PlistNode::makeArray(std::move(edited))},
        {"rp", PlistNode::makeArray(std::move(retracted))},
    }));
}

} // namespace trovane::testsupport
