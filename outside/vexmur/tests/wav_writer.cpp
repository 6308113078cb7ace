/*
 * Builds small RIFF WAVE files in memory for tests and gives file and folder helpers around them.
 * makeWav writes the 44-byte header and then one rampSample value per interleaved sample, coded as
 * unsigned 8-bit, signed little-endian PCM, or 32/64-bit IEEE float. writeFile and readFile move
 * whole byte vectors to and from disk. ScratchDir owns a temporary folder for the length of a
 * test, and fixture joins a name onto the folder given by VEXMUR_FIXTURE_DIR.
 */
#include "wav_writer.h"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vexmur::test {

namespace {

// Writes the low 16 bits of v in little-endian order, low byte first.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

// Sawtooth with a period of 1000 samples: index 0 gives -0.5, 999 gives 0.499 and 1500 gives 0.0.
float rampSample(int64_t index) {
    return static_cast<float>((index % 1000) - 500) / 1000.0f;
}

// For 10 frames of 16-bit mono at 44100 Hz, blockAlign is 2, dataBytes is 20, the byte rate is
// 88200, the RIFF size is 56 and the vector is 64 bytes.
std::vector<uint8_t> makeWav(const WavSpec& spec, int64_t frames) {
    const int bytes = spec.bitsPerSample / 8;
    const uint32_t blockAlign = spec.channels * bytes;
    const uint32_t dataBytes = static_cast<uint32_t>(frames * blockAlign);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    // Format tag 3 marks IEEE float and 1 marks integer PCM.
    put16(out, spec.isFloat ? 3 : 1);
    put16(out, spec.channels);
    put32(out, spec.sampleRateHz);
    put32(out, spec.sampleRateHz * blockAlign);
    put16(out, blockAlign);
    put16(out, spec.bitsPerSample);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (int64_t i = 0; i < frames * spec.channels; ++i) {
        const double v = rampSample(i);
        if (spec.isFloat && bytes == 4) {
            float f = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put32(out, u);
        } else if (spec.isFloat) {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            put32(out, static_cast<uint32_t>(u));
            put32(out, static_cast<uint32_t>(u >> 32));
        } else if (bytes == 1) {
            // 8-bit WAV is unsigned around 128, so -0.5 becomes 128 - 64 = 64.
            out.push_back(static_cast<uint8_t>(128 + static_cast<int>(v * 128)));
        } else {
            // Scales to full range and writes the low bytes little-endian: at 16 bits, -0.5 gives
            // -16384, written as 0x00 then 0xC0.
            const int64_t scaled =
                static_cast<int64_t>(v * double(int64_t(1) << (spec.bitsPerSample - 1)));
            for (int b = 0; b < bytes; ++b)
                out.push_back(
                    static_cast<uint8_t>((static_cast<uint64_t>(scaled) >> (8 * b)) & 0xFF));
        }
    }
    return out;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so this check catches it as well as a short
    // write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScratchDir::ScratchDir() {
    std::random_device random;
    // The random suffix lets tests that run at the same time get separate folders.
    m_path = std::filesystem::temp_directory_path() / ("vexmur-test-" + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(m_path, ignored);
}

std::string fixture(const std::string& name) {
    return std::string(VEXMUR_FIXTURE_DIR) + "/" + name;
}

}  // namespace vexmur::test
