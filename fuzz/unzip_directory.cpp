// UNZIP32's own central-directory reader against libzip's listing of the
// same bytes, opened as the extractor opens archives (read-only, without
// ZIP_CHECKCONS) but with no end record hidden: whenever both accept, they
// must agree entry by entry (count, names, sizes, compressed sizes, CRCs),
// and entries that do not overlap cannot hold more compressed data than the
// archive. One disagreement is expected: libzip taking the end record of an
// empty archive stored last, which our reader passes over (the extractor
// hides such end records from libzip).
#include "entry_spans.h"
#include "fuzz_check.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

struct Discard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zip32::CentralDirectory ours;
    const bool oursAccepts = zip32::readCentralDirectory({data, size}, ours).empty();

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive && source)
        zip_source_free(source);
    zip_error_fini(&error);
    const std::unique_ptr<zip_t, Discard> owner(archive);
    if (!archive || !oursAccepts)
        return 0;

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count == 0 && !ours.entries.empty() && ours.emptyEndRecordPassedOver)
        return 0;
    FUZZ_CHECK(count >= 0 && static_cast<uint64_t>(count) == ours.entries.size());
    for (size_t i = 0; i < ours.entries.size(); ++i) {
        const zip32::DirectoryEntry& entry = ours.entries[i];
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        FUZZ_CHECK(name && std::string_view(name) == entry.name);
        zip_stat_t st;
        FUZZ_CHECK(zip_stat_index(archive, i, 0, &st) == 0);
        FUZZ_CHECK((st.valid & ZIP_STAT_SIZE) && st.size == entry.size);
        FUZZ_CHECK((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size == entry.compressedSize);
        FUZZ_CHECK(st.crc == entry.crc);
    }
    if (zip32::checkEntrySpans(ours).empty()) {
        uint64_t total = 0;
        for (const zip32::DirectoryEntry& entry : ours.entries)
            total += entry.compressedSize;
        FUZZ_CHECK(total <= size);
    }
    return 0;
}
