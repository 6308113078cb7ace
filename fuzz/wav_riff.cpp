// The RIFF walk that finds the format and sample data of a WAV file.
#include "fuzz_check.h"
#include "riff_walk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    daskoro::MemorySource source({data, size});
    const auto layout = daskoro::walkRiff(source);
    if (!layout)
        return 0;
    // What the encoder relies on: a whole format record and sample data that
    // lies inside the file (a data chunk claiming more ends at the file's end).
    const auto& format = layout->format;
    FUZZ_CHECK(format.size() >= daskoro::kWaveFormatMinBytes);
    FUZZ_CHECK(format.size() >= daskoro::kWaveFormatMinBytes + (format[16] | format[17] << 8));
    FUZZ_CHECK(layout->dataSize > 0);
    FUZZ_CHECK(layout->dataOffset + layout->dataSize <= size);
    return 0;
}
