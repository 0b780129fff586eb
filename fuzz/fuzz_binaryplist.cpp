// libFuzzer target: the property-list reader and the edit-history reader over it must never
// crash, hang or read outside the input, whatever the bytes.

#include "messages/binaryplist.h"
#include "messages/messagekinds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    (void)trovane::bplist::parse(bytes);
    (void)trovane::kinds::readEditHistory(bytes, QStringLiteral("current"));
    return 0;
}
