#pragma once

// Test helpers: WAV files made in code and scratch folders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexmur::test {

struct WavSpec {
    int sampleRateHz = 44100;
    int channels = 1;
    int bitsPerSample = 16;
    bool isFloat = false;
};

// A WAV whose sample i (interleaved) is sampleAt(i) scaled to the format;
// sampleAt runs a slow ramp in -0.5..0.5 so every format can represent it.
std::vector<uint8_t> makeWav(const WavSpec& spec, int64_t frames);
float rampSample(int64_t index);

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::filesystem::path& path);

// A fresh folder under the temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

std::string fixture(const std::string& name);

}  // namespace vexmur::test
