// Any audio file FFmpeg reads into WMA, MP3, AAC, Opus or FLAC, with the
// tags and the cover carried over, on the caller's thread.
#pragma once

#include "daskoro.h"

#include <cstdint>
#include <string>

namespace daskoro {

struct TranscodeOutcome {
    int32_t result = DSKO_RESULT_FAILED;  // DSKO_RESULT_*
    std::string message;                  // why it failed or stopped; empty on success
};

// Pictures above this are dropped rather than carried into the output.
constexpr size_t kMaxCoverBytes = 16u << 20;

TranscodeOutcome transcode(const char* inputPath, const char* outputPath,
                           const TranscodeOptions& options, DskoTranscodeProgress progress,
                           void* context);

// Copies text into buffer (size bytes, NUL included), cut at a UTF-8
// character boundary. Nothing is written when size is 0.
void copyMessage(const std::string& text, char* buffer, uint32_t size);

}  // namespace daskoro
