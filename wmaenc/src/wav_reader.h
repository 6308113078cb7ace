// The one WAV file being encoded: its format copy and its sample data.
#pragma once

#include "file_source.h"
#include "riff_walk.h"

#include <cstdint>
#include <memory>

namespace daskoro {

// Not thread-safe: opened on the caller's thread, then read and closed by
// the worker alone.
class WavReader {
public:
    // 1 on success, -1 on failure (the reader is then closed).
    int openWav(const char* path);
    void closeWav();
    bool isOpen() const { return m_file != nullptr; }
    // The format copy (18 + extra-size bytes) while open, else null.
    const uint8_t* wavFormat() const;
    // The sample data size while open, else 0.
    uint32_t wavDataSize() const;
    // 1 when exactly byteCount bytes at offset into the sample data were
    // read into buffer, -1 otherwise.
    int readWavData(uint32_t offset, uint32_t byteCount, void* buffer);

private:
    std::unique_ptr<FileSource> m_file;
    WavLayout m_layout;
};

}  // namespace daskoro
