/* daskoro.h -- WAV to WMA encoding in libDaskoro.so
 *
 * One encoding at a time: dsko_encodeOpen reads the WAV file's format and
 * configures the WMA writer, dsko_encodeStart feeds the sample data to it on
 * a worker thread, and the caller polls dsko_getEncodeState until it returns
 * 0, then asks dsko_getEncodeResult how the run ended.
 *
 * Call every function from one thread (the caller's). The worker shares only
 * the state and the byte count with it. Texts are NUL-terminated UTF-8.
 *
 * The WMA file is written as an unnamed file in the output folder (a hidden
 * temporary where the folder offers none) and put under the output path
 * only when every sample is in it. A stopped or failed run, like a process
 * that ends mid-run, leaves no file under the output path and keeps
 * whatever file was there before.
 *
 * The writer comes from libwmaudsdk.so in the folder of libDaskoro.so,
 * loaded at the first dsko_encodeOpen.
 *
 * Beside it, dsko_transcode turns any audio file FFmpeg reads (MP3, WAV,
 * FLAC, Ogg Vorbis, Opus, M4A, WMA, AIFF) into WMA, MP3, AAC, Opus or FLAC
 * on the caller's thread, with the tags and the cover carried over. It keeps
 * no state between calls, so runs on several threads may go at once.
 */
#ifndef DASKORO_H
#define DASKORO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DASKORO_BUILDING)
#define DASKORO_EXPORT __attribute__((visibility("default")))
#else
#define DASKORO_EXPORT
#endif

/* Options of one encoding (788 bytes). Text fields may fill their whole
 * length without a NUL; they are read up to their field size. */
typedef struct WmaOptions {
    int32_t OutputBitrate;    /* kbit/s, passed to the writer (GUI: 128) */
    int32_t OutputSampleRate; /* Hz, at most 48000 (GUI: 44100) */
    int32_t OutputChannels;   /* 1 or 2 (GUI: 2) */
    int32_t OutputMode;       /* 0, 1, 2 reach the writer as 2, 1, 3; other values as 0 */
    int32_t UseDrm;           /* exactly 1: set "use_drm" (accepted, never applied) */
    char TitleText[128];
    char AuthorText[128];
    char CopyrightText[128];
    char DescriptionText[256];
    char RatingText[128];
} WmaOptions;

/* Facts of the opened WAV file. */
typedef struct EncodeInfo {
    int32_t Channels;
    int32_t BitsPerSample;
    int32_t SamplesPerSec;
    /* The length of the job: BytesEncoded after a complete run. A "data"
     * chunk that claims more than the file holds (a WAV written to a pipe, a
     * cut recording) counts up to the end of the file. Above 2 GiB the value
     * reads negative: take it as uint32_t. */
    int32_t DataBytes;
} EncodeInfo;

#ifdef __cplusplus
#define DSKO_STATIC_ASSERT static_assert
#else
#define DSKO_STATIC_ASSERT _Static_assert
#endif
DSKO_STATIC_ASSERT(sizeof(WmaOptions) == 788, "WmaOptions is 788 bytes");
DSKO_STATIC_ASSERT(offsetof(WmaOptions, OutputMode) == 12, "WmaOptions layout");
DSKO_STATIC_ASSERT(offsetof(WmaOptions, UseDrm) == 16, "WmaOptions layout");
DSKO_STATIC_ASSERT(offsetof(WmaOptions, TitleText) == 20, "WmaOptions layout");
DSKO_STATIC_ASSERT(offsetof(WmaOptions, AuthorText) == 148, "WmaOptions layout");
DSKO_STATIC_ASSERT(offsetof(WmaOptions, CopyrightText) == 276, "WmaOptions layout");
DSKO_STATIC_ASSERT(offsetof(WmaOptions, DescriptionText) == 404, "WmaOptions layout");
DSKO_STATIC_ASSERT(offsetof(WmaOptions, RatingText) == 660, "WmaOptions layout");
DSKO_STATIC_ASSERT(sizeof(EncodeInfo) == 16, "EncodeInfo is four 32-bit integers");
DSKO_STATIC_ASSERT(offsetof(EncodeInfo, DataBytes) == 12, "EncodeInfo layout");

/* Results of dsko_getEncodeResult. */
#define DSKO_RESULT_COMPLETED 0 /* every sample written and the file in place */
#define DSKO_RESULT_STOPPED 1   /* stopped before the end; no file */
/* read (the file shrank or an I/O error), write, finish or rename failed; no file */
#define DSKO_RESULT_FAILED 2
#define DSKO_RESULT_NONE 3 /* no run has ended since the last open, or one runs */

/* Resets the library after loading: no encoding open, state 0. Stops and
 * waits for a running worker first. */
DASKORO_EXPORT void dsko_init(void);

/* Before unloading: stops a running encoding and waits for its worker,
 * closes the WAV file, finishes and releases a writer still held and discards
 * the file of a run that never completed. */
DASKORO_EXPORT void dsko_free(void);

/* Opens an encoding of wavPath to wmaPath.
 *   info: filled on success with the WAV file's channels, bits per sample,
 *     sample rate and sample-data length (the bytes present, see EncodeInfo).
 *   options: read during the call only.
 * Returns 1 when ready for dsko_encodeStart, 0 on failure: a null argument;
 * a worker still running (stopped runs are waited for); libwmaudsdk.so or
 * its wmaud_createWriter missing; a WAV file that cannot be opened or has no
 * RIFF "WAVE" chunk with "fmt " and non-empty "data"; a sub-chunk running
 * past the RIFF chunk; an output folder where the temporary file cannot be
 * made; a writer that refuses the input format (not PCM or IEEE float) or
 * the output values. On failure nothing stays open and no file is left.
 * An open that was never started is abandoned by the next open. */
DASKORO_EXPORT int32_t dsko_encodeOpen(const char* wavPath, const char* wmaPath, EncodeInfo* info,
                                       const WmaOptions* options);

/* Starts the worker for the open encoding; the state reads 1 from now until
 * the run ends. Returns 1 when started, 0 when no encoding is open (never
 * opened, failed, or already started) or no thread could be made (the WAV
 * file is closed then; the writer is released by dsko_free). */
DASKORO_EXPORT int32_t dsko_encodeStart(void);

/* Asks a running encoding to stop after the block in hand; does not wait.
 * The state reads 0 at once; the worker then discards the file, unless the
 * block in hand was the last (the run completes). Returns 1 when a running
 * encoding was asked, 0 when none was running. */
DASKORO_EXPORT int32_t dsko_encodeStop(void);

/* Stores the sample-data bytes handed to the writer by the current or last
 * run into *bytesEncoded (when not null); returns 1 while a run is going
 * and not asked to stop, 0 otherwise. */
DASKORO_EXPORT int32_t dsko_getEncodeState(uint32_t* bytesEncoded);

/* How the last run ended: DSKO_RESULT_COMPLETED (0) or non-zero. Call it
 * once dsko_getEncodeState returns 0; after a stop it waits for the worker
 * to end the run. */
DASKORO_EXPORT int32_t dsko_getEncodeResult(void);

/* Returns 0. */
DASKORO_EXPORT int32_t dsko_debug(void);

/* Output kinds of dsko_transcode. */
#define DSKO_FORMAT_WMA 0  /* wmav2 in ASF (.wma) */
#define DSKO_FORMAT_MP3 1  /* MPEG-1/2 layer III with an ID3v2.4 tag (.mp3) */
#define DSKO_FORMAT_AAC 2  /* AAC-LC in MPEG-4 (.m4a) */
#define DSKO_FORMAT_OPUS 3 /* Opus in Ogg at 48000 Hz (.opus) */
#define DSKO_FORMAT_FLAC 4 /* FLAC, every sample as decoded (.flac) */

/* Options of one transcoding. */
typedef struct TranscodeOptions {
    int32_t Format; /* DSKO_FORMAT_* */
    /* kbit/s. WMA 32-320, AAC 32-320, Opus 6-510; MP3: 32-320 for constant
     * rate, 0 for variable rate at Quality. Unused for FLAC. */
    int32_t Bitrate;
    /* MP3 at variable rate: 0 (best, V0) to 9 (smallest, V9). FLAC: the
     * compression level, 0 (fastest) to 8 (smallest). Unused otherwise. */
    int32_t Quality;
} TranscodeOptions;

DSKO_STATIC_ASSERT(sizeof(TranscodeOptions) == 12, "TranscodeOptions is three 32-bit integers");

/* Called between blocks with the input time decoded so far and the input's
 * length (both in milliseconds; the length is 0 when the file does not say).
 * A non-zero return stops the run. */
typedef int32_t (*DskoTranscodeProgress)(void* context, uint32_t doneMs, uint32_t totalMs);

/* Transcodes inputPath into outputPath and returns DSKO_RESULT_COMPLETED,
 * DSKO_RESULT_STOPPED (progress asked to stop) or DSKO_RESULT_FAILED.
 *   progress: may be null; called on the caller's thread.
 *   message: when not null, receives messageBytes at most of a
 *     NUL-terminated UTF-8 text saying why a run failed or stopped (empty on
 *     success), naming the file concerned (last path component, control
 *     characters and bytes that are not UTF-8 shown as \xNN).
 * Tags carried over: title, artist, album, album artist, date (year),
 * genre, track, disc, composer and comment, written in the output's own form
 * (ID3v2 frames, MP4 atoms, Vorbis comments, ASF attributes); the first
 * attached picture (JPEG or PNG) as the cover (APIC, covr, FLAC PICTURE,
 * METADATA_BLOCK_PICTURE, WM/Picture). A picture over 16 MiB is dropped
 * and the run goes on without a cover.
 * Fails, leaving no file under outputPath and whatever file was there
 * before, on: a null argument or an option out of range; an input that
 * cannot be opened, holds no audio stream FFmpeg decodes, or holds damaged
 * audio data; a compressed input that ends before the length its header
 * gives (a cut download); an output that cannot be written. As
 * dsko_encodeOpen does, the output is written without a name in its folder
 * and put in place only when complete. */
DASKORO_EXPORT int32_t dsko_transcode(const char* inputPath, const char* outputPath,
                                      const TranscodeOptions* options,
                                      DskoTranscodeProgress progress, void* context, char* message,
                                      uint32_t messageBytes);

#ifdef __cplusplus
}
#endif

#endif /* DASKORO_H */
