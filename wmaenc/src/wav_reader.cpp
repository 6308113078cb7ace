/*
 * Holds one open WAV file and the layout walkRiff found in it. openWav closes first and adopts the
 * file and layout only after the walk succeeds, so a failed open leaves the reader closed.
 */
#include "wav_reader.h"

namespace daskoro {

int WavReader::openWav(const char* path) {
    closeWav();
    if (!path)
        return -1;
    auto file = FileSource::open(path);
    if (!file)
        return -1;
    auto layout = walkRiff(*file);
    if (!layout)
        return -1;
    m_file = std::move(file);
    m_layout = std::move(*layout);
    return 1;
}

void WavReader::closeWav() {
    m_file.reset();
    m_layout = WavLayout{};
}

const uint8_t* WavReader::wavFormat() const {
    return m_file ? m_layout.format.data() : nullptr;
}

uint32_t WavReader::wavDataSize() const {
    return m_file ? m_layout.dataSize : 0;
}

int WavReader::readWavData(uint32_t offset, uint32_t byteCount, void* buffer) {
    if (!m_file || !buffer)
        return -1;
    // The offset is relative to the data chunk, and a short read counts as failure.
    return m_file->readAt(m_layout.dataOffset + offset, buffer, byteCount) == byteCount ? 1 : -1;
}

}  // namespace daskoro
