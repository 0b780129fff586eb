#pragma once
// Test-support writer of binary property lists ("bplist00"), for the `message_summary_info` rows
// of edited and unsent messages and for damaged variants of them. Not for production use.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trovane::testsupport {

struct PlistNode
{
    enum class Kind { integer, real, data, string, array, dictionary };
    Kind kind = Kind::integer;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes; // data, or a string's UTF-8
    std::vector<PlistNode> items;
    std::vector<std::pair<std::string, PlistNode>> entries;

    // Defined where PlistNode is complete: a pair holding it cannot be destroyed inside its own
    // definition (clang with libstdc++ refuses it).
    PlistNode();
    PlistNode(const PlistNode&);
    PlistNode(PlistNode&&) noexcept;
    PlistNode& operator=(const PlistNode&);
    PlistNode& operator=(PlistNode&&) noexcept;
    ~PlistNode();

    static PlistNode makeInteger(std::int64_t value);
    static PlistNode makeReal(double value);
    static PlistNode makeData(std::string bytes);
    static PlistNode makeString(std::string utf8);
    static PlistNode makeArray(std::vector<PlistNode> items);
    static PlistNode makeDictionary(std::vector<std::pair<std::string, PlistNode>> entries);
};

// The bytes of a binary property list whose top object is `root`. Every node is written once (no
// sharing); strings outside ASCII are written as UTF-16.
std::string writeBinaryPlist(const PlistNode& root);

// One wording of a message part in an edit history.
struct EditedWording
{
    std::string utf8;         // archived as a message body
    std::int64_t rawDate = 0; // as message.date: nanoseconds (or seconds) since 2001
};

// A message_summary_info of an edited message: "ec" maps each part index to its wordings, oldest
// first (the last one is the wording that stands); "ep" lists the edited parts; "rp" the
// retracted (unsent) ones.
std::string editSummaryInfo(const std::vector<std::vector<EditedWording>>& parts,
                            const std::vector<std::int64_t>& retractedParts = {});

} // namespace trovane::testsupport
