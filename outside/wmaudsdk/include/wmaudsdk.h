/* wmaudsdk.h -- the WMA writer of libwmaudsdk.so
 *
 * A writer turns PCM or IEEE float sample data into a Windows Media Audio
 * (wmav2 in ASF) file. It is created for one output file, configured (input
 * format, output format, attributes), fed with sample bytes and finished.
 * All calls on one writer must come from one thread at a time.
 *
 * Every operation returns a status code: WMAUD_OK (0) on success, a negative
 * WMAUD_E_* code on failure.
 */
#ifndef WMAUDSDK_H
#define WMAUDSDK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WMAUDSDK_BUILDING)
#define WMAUDSDK_EXPORT __attribute__((visibility("default")))
#else
#define WMAUDSDK_EXPORT
#endif

/* Status codes. */
#define WMAUD_OK 0
#define WMAUD_E_INVALIDARG (-1)   /* null pointer, bad length or value */
#define WMAUD_E_STATE (-2)        /* call out of order (see each operation) */
#define WMAUD_E_INPUTFORMAT (-3)  /* input format not PCM / IEEE float */
#define WMAUD_E_OUTPUTFORMAT (-4) /* output format the encoder refuses */
#define WMAUD_E_IO (-5)           /* the output file cannot be written */
#define WMAUD_E_NOMEM (-6)        /* out of memory */
#define WMAUD_E_UNSUPPORTED (-7)  /* unknown attribute name or type */
#define WMAUD_E_ENCODER (-8)      /* the encoder or muxer failed */

/* Attribute type codes. */
#define WMAUD_TYPE_STRING 1 /* NUL-terminated UTF-16LE text */
#define WMAUD_TYPE_DWORD 3  /* 32-bit unsigned integer */

/* Output-format mode codes (wmav2 codes every mode at constant bit rate). */
#define WMAUD_MODE_DEFAULT 0
#define WMAUD_MODE_1 1
#define WMAUD_MODE_2 2
#define WMAUD_MODE_3 3

/* A UTF-16 code unit, little-endian in memory on the supported targets. */
typedef uint16_t WmaudChar16;

typedef struct WmaWriter WmaWriter;

/* The writer's table of operations. Every entry takes the writer itself as
 * its first argument. */
typedef struct WmaWriterOps {
    /* Ends the writer and frees it. A writer that was not finished leaves
     * its output file as it stands (the header may be missing); the caller
     * removes it. Returns 0. */
    uint32_t (*release)(WmaWriter* self);

    /* Sets a file attribute. Allowed before the first writeSamples only.
     *   name: NUL-terminated UTF-16 name, matched exactly:
     *     "Title", "Author", "Copyright", "Description", "Rating" with type
     *     WMAUD_TYPE_STRING: value holds UTF-16 text of valueBytes bytes
     *     (an even count; the text ends at the first NUL or at valueBytes);
     *     an empty text clears the attribute;
     *     "use_drm" with type WMAUD_TYPE_DWORD and 4 bytes: accepted and
     *     ignored (no DRM is ever applied).
     * Errors: WMAUD_E_INVALIDARG (null pointer, odd or short length, bad
     * UTF-16), WMAUD_E_UNSUPPORTED (other name or type), WMAUD_E_STATE
     * (samples were written already). */
    int32_t (*setAttribute)(WmaWriter* self, const WmaudChar16* name, int32_t type,
                            const void* value, uint16_t valueBytes);

    /* Sets the format of the sample bytes to come: a RIFF WAVE format record
     * (format tag, channels, samples per second, average bytes per second,
     * block alignment, bits per sample, extra size, extra bytes) of at least
     * 18 + extra-size bytes. Accepted: PCM (tag 1) of 8, 16, 24 or 32-bit
     * containers, IEEE float (tag 3) of 32 or 64 bits, and
     * WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE, extra size >= 22) carrying either;
     * 1 to 64 channels, 1 Hz to 768 kHz.
     * Errors: WMAUD_E_INVALIDARG (null), WMAUD_E_INPUTFORMAT (anything else),
     * WMAUD_E_STATE (after setOutputFormat). */
    int32_t (*setInputFormat)(WmaWriter* self, const void* waveFormat);

    /* Sets the output: bit rate in kbit/s, sample rate in Hz (at most
     * 48000), channels (1 or 2) and a mode code (WMAUD_MODE_*). Needs the
     * input format first; channels are mixed and the rate converted as
     * needed. Errors: WMAUD_E_STATE (no input format yet, or set already),
     * WMAUD_E_OUTPUTFORMAT (values the wmav2 encoder refuses, for example
     * below 24 kbit/s). */
    int32_t (*setOutputFormat)(WmaWriter* self, int32_t bitrateKbps, int32_t sampleRateHz,
                               int32_t channels, int32_t mode);

    /* Not used; returns WMAUD_E_UNSUPPORTED. */
    int32_t (*reserved)(WmaWriter* self);

    /* Encodes byteCount bytes of interleaved samples in the input format.
     * Blocks need not end on a sample frame: a split frame is completed by
     * the next call. Writes the file header on the first call.
     * Errors: WMAUD_E_INVALIDARG (null data with a non-zero count),
     * WMAUD_E_STATE (output format missing, or finished), WMAUD_E_IO,
     * WMAUD_E_ENCODER, WMAUD_E_NOMEM. After an error the writer only
     * accepts release. */
    int32_t (*writeSamples)(WmaWriter* self, const void* data, uint32_t byteCount);

    /* Flushes the encoder and completes the file (a file with no samples is
     * valid). A trailing partial sample frame is dropped.
     * Errors: WMAUD_E_STATE (output format missing, already finished or
     * failed before), WMAUD_E_IO, WMAUD_E_ENCODER. */
    int32_t (*finish)(WmaWriter* self);
} WmaWriterOps;

struct WmaWriter {
    const WmaWriterOps* ops;
};

#ifdef __cplusplus
#define WMAUD_STATIC_ASSERT static_assert
#else
#define WMAUD_STATIC_ASSERT _Static_assert
#endif
WMAUD_STATIC_ASSERT(sizeof(WmaWriterOps) == 7 * sizeof(void*), "seven operations");
WMAUD_STATIC_ASSERT(offsetof(WmaWriterOps, writeSamples) == 5 * sizeof(void*),
                    "write samples is the sixth operation");
WMAUD_STATIC_ASSERT(offsetof(WmaWriter, ops) == 0, "the table comes first");

/* Creates a writer for a new WMA file.
 *   pathUtf8: the file to write, NUL-terminated; created or truncated now.
 *     The path is taken as the bytes the file system uses (UTF-8 on this
 *     platform): Linux file names are byte strings, so a detour through
 *     UTF-16 would only add a way to fail for names that open fine.
 *   writer: receives the writer (null on failure).
 * Returns WMAUD_OK, WMAUD_E_INVALIDARG (null or empty argument), WMAUD_E_IO
 * (the file cannot be created) or WMAUD_E_NOMEM. */
WMAUDSDK_EXPORT int32_t wmaud_createWriter(const char* pathUtf8, WmaWriter** writer);

/* The type of wmaud_createWriter, for binding with dlsym. */
typedef int32_t (*WmaudCreateWriterFn)(const char* pathUtf8, WmaWriter** writer);

#ifdef __cplusplus
}
#endif

#endif /* WMAUDSDK_H */
