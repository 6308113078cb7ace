// The BMP decoder on its own (uncompressed, bit fields, RLE4 and RLE8).
#include "bmp.h"
#include "image_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzimage::checkDecoding([&](std::string& error) {
        return imgctl::decodeBmp({data, size}, error);
    });
    return 0;
}
