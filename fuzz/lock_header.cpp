// Opening the lock header of a locked file: where the stub image ends, then
// the 512-byte header behind it, under both length rules the stub applies.
#include "lock_header.h"
#include "elf_image.h"
#include "fuzz_check.h"
#include "password_key.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zant;
    const std::span<const uint8_t> file(data, size);
    const auto imageEnd = elfImageEnd(file);
    if (!imageEnd)
        return 0;
    FUZZ_CHECK(*imageEnd <= size);
    if (size - *imageEnd < header::kSize)
        return 0;
    const auto raw = file.subspan(*imageEnd).first<header::kSize>();
    for (const auto check : {HeaderCheck::ExactLength, HeaderCheck::PayloadWithinFile}) {
        const auto opened = openHeader(raw, *imageEnd, size, check);
        if (!opened)
            continue;
        // The unlock reads the payload and the name straight from these.
        const auto& fields = opened->fields;
        FUZZ_CHECK(fields.payloadOffset == *imageEnd + header::kSize);
        FUZZ_CHECK(uint64_t(fields.payloadOffset) + fields.payloadLength <= size);
        if (check == HeaderCheck::ExactLength)
            FUZZ_CHECK(uint64_t(fields.payloadOffset) + fields.payloadLength == size);
        FUZZ_CHECK(fields.storedName.size() <= header::kMaxNameLength);
        FUZZ_CHECK(fields.storedName.find('\0') == std::string::npos);
        FUZZ_CHECK(fields.verifier.size() <= header::kVerifierFieldSize);
        if (const auto limits = verifierLimits(fields.verifier)) {
            FUZZ_CHECK(limits->opsLimit <= kMaxOpsLimit);
            FUZZ_CHECK(limits->memLimitKiB <= kMaxMemLimitKiB);
        }
    }
    return 0;
}
