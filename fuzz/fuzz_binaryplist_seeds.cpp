// Writes edit histories (message_summary_info property lists) into a folder, as seeds for
// fuzz_binaryplist: usage fuzz_binaryplist_seeds FOLDER.

#include "plistwriter.h"

#include <fstream>
#include <iostream>
#include <string>

using namespace trovane::testsupport;

// Writes the seeds as FOLDER/seed0, seed1 and so on; exits 2 on a wrong argument count and 1 when
// a file cannot be written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_binaryplist_seeds FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The last seed is a plain array holding a real and a non-ASCII string, not an edit history,
    // so that the generic reader gets input too.
    const std::string seeds[] = {
        editSummaryInfo(
            {{{"See you at 5", 700'000'000'000'000'000}, {"See you at 7", 700'000'060'000'000'000}}}),
        editSummaryInfo({{{"one", 1}}, {{"two", 2}, {"three", 3}}}, {1}),
        editSummaryInfo({}, {0}),
        writeBinaryPlist(
            PlistNode::makeArray({PlistNode::makeReal(1.5), PlistNode::makeString("caf\u00E9")})),
    };
    int n = 0;
    for (const std::string& seed : seeds) {
        std::ofstream out(folder + "/seed" + std::to_string(n++), std::ios::binary);
        out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
        // The stream state covers a failed open as well as a failed write; files written earlier
        // stay in place.
        if (!out) {
            std::cerr << "cannot write into " << folder << "\n";
            return 1;
        }
    }
    return 0;
}
