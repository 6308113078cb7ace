// Entry-name decoding and path confinement of UNZIP32, chained as the
// extractor chains them. Input layout: one flag byte (bit 0: the UTF-8 flag
// of the entry, bit 1: a Unicode Path extra field is present), one byte with
// the raw name's length, the raw name, then the extra field's payload.
#include "entry_name.h"
#include "fuzz_check.h"
#include "path_confine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const bool flaggedUtf8 = data[0] & 1;
    const bool hasField = data[0] & 2;
    const size_t nameBytes = std::min<size_t>(data[1], size - 2);
    const std::string_view rawName(reinterpret_cast<const char*>(data + 2), nameBytes);
    std::optional<std::string_view> field;
    if (hasField)
        field = std::string_view(reinterpret_cast<const char*>(data + 2 + nameBytes),
                                 size - 2 - nameBytes);

    const auto name = zip32::decodeEntryName(rawName, flaggedUtf8, field);
    if (!name)
        return 0;
    FUZZ_CHECK(zip32::isValidUtf8(*name));

    const auto path = zip32::confineEntryPath(*name);
    if (!path.error.empty())
        return 0;
    // Whatever the name, an accepted path is a chain of plain names below
    // the destination.
    for (const auto& component : path.components) {
        FUZZ_CHECK(!component.empty() && component != "." && component != "..");
        FUZZ_CHECK(component.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
    }
    FUZZ_CHECK(!path.components.empty() || path.isDirectory);
    return 0;
}
