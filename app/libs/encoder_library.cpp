/*
 * Binds the eight encoder functions of libDaskoro.so by symbol name, and gives EncoderLibrary a
 * default transcode that always fails.
 */
#include "encoder_library.h"

namespace kelvarro {

namespace {
const QString kLibrary = QStringLiteral("libDaskoro.so");
}

DaskoroLibrary::DaskoroLibrary(LibraryBinder& binder)
    : m_init(binder.library(kLibrary), "dsko_init"),
      m_encodeStop(binder.library(kLibrary), "dsko_encodeStop"),
      m_free(binder.library(kLibrary), "dsko_free"),
      m_encodeOpen(binder.library(kLibrary), "dsko_encodeOpen"),
      m_encodeStart(binder.library(kLibrary), "dsko_encodeStart"),
      m_getEncodeState(binder.library(kLibrary), "dsko_getEncodeState"),
      m_getEncodeResult(binder.library(kLibrary), "dsko_getEncodeResult"),
      m_transcode(binder.library(kLibrary), "dsko_transcode") {}

// This default serves implementations without the transcoder: the message becomes an empty string
// when there is room, and the result is DSKO_RESULT_FAILED, so callers see a failure with no
// reason.
int32_t EncoderLibrary::transcode(const char*, const char*, const TranscodeOptions*,
                                  DskoTranscodeProgress, void*, char* message,
                                  uint32_t messageBytes) {
    if (message != nullptr && messageBytes > 0) {
        message[0] = '\0';
    }
    return DSKO_RESULT_FAILED;
}

}  // namespace kelvarro
