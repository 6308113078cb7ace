/* vexmur.h -- interface of libVexmur.so, the music player library.

   The library plays one MP3 (MPEG-1, 2 and 2.5 layer III), WAV, FLAC, Ogg
   Vorbis, Opus, M4A (AAC or ALAC), WMA or AIFF file at a time on its own
   thread, and reads their tags (ID3, Vorbis comments, MP4 atoms, ASF
   attributes) and embedded cover art.  Every function is meant to be
   called from one thread (the GUI thread); none blocks for long: decoding,
   seeking and audio output run on the library's playback thread.  Without an
   audio device, playback runs against a silent clock at real speed.

   Paths are NUL-terminated UTF-8.  Texts written into records are UTF-8,
   NUL-terminated and NUL-padded, cut at a character boundary to fit.

   Results: VEXMUR_OK (1) on success, a negative VEXMUR_E_* code on failure,
   so a result is "true" exactly when it is greater than 0.  vexmur_getState
   answers a truth value instead, see there.  No C++ exception leaves a
   function: memory or a system resource that runs out inside one makes it
   answer VEXMUR_E_SYSTEM (vexmur_getState: 0), with its out records
   zero-filled as after any failure. */

#ifndef VEXMUR_H
#define VEXMUR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VEXMUR_BUILDING)
#define VEXMUR_EXPORT __attribute__((visibility("default")))
#else
#define VEXMUR_EXPORT
#endif

#define VEXMUR_OK 1
#define VEXMUR_E_ARGUMENT (-1) /* null pointer or value out of range */
#define VEXMUR_E_STATE (-2)    /* not initialised, or no track open */
#define VEXMUR_E_FILE (-3)     /* the file cannot be opened or read */
#define VEXMUR_E_FORMAT (-4)   /* not a playable file, or a picture over the cap */
#define VEXMUR_E_SYSTEM (-5)   /* out of memory or a thread could not start */

/* Option record of vexmur_setVexmurOption.  The program passes 128, 30, 5, 0. */
typedef struct VexmurOption {
    int32_t Volume;    /* 0 (silent) to 128 (full scale) */
    int32_t Reserved1; /* accepted and ignored */
    int32_t Reserved2; /* accepted and ignored */
    int32_t Reserved3; /* accepted and ignored */
} VexmurOption;

/* Filled by vexmur_open. */
typedef struct TrackInfo {
    char FileName[128];   /* last component of the path */
    char FormatName[128]; /* e.g. "MPEG-1 Layer III", "WAV PCM 16-bit", "FLAC 16-bit" */
    int32_t SampleRate;   /* Hz */
    int32_t Channels;     /* as stored: 1 or 2, up to 8 for FLAC and the like
                             (played mixed down to stereo) */
    int32_t Bitrate;      /* average kbit/s */
    int32_t TotalSeconds; /* playing time, rounded to whole seconds */
} TrackInfo;

/* Filled by vexmur_getFileInfo. */
typedef struct TagInfo {
    char Title[128];
    char Artist[128];
    char Album[128];
    char Year[5];
    char Comment[128];
    char Filler[3];
    int32_t Genre;       /* ID3v1 genre number, -1 when none */
    char GenreName[128]; /* ID3v2 content type text as stored */
} TagInfo;

/* Filled by vexmur_getFileInfo without decoding the file. */
typedef struct FormatInfo {
    int32_t Codec;       /* 0 unknown, 1 MPEG audio, 2 WAV, 3 FLAC, 4 Ogg Vorbis,
                            5 Opus, 6 AAC, 7 ALAC, 8 WMA, 9 AIFF PCM */
    int32_t MpegVersion; /* 10 = 1, 20 = 2, 25 = 2.5; 0 for the others */
    int32_t Layer;       /* 1 to 3; 0 for the others */
    int32_t SampleRate;  /* Hz */
    int32_t Channels;
    int32_t BitsPerSample; /* WAV, FLAC, ALAC, WMA Lossless, AIFF; else 0 */
    int32_t Bitrate;       /* kbit/s of the first MPEG frame, of the WAV data,
                              or the other files' average */
    int32_t Vbr;           /* 1 when a Xing/VBRI header marks VBR */
    int32_t HasId3v1;
    int32_t HasId3v2;
    int32_t Id3v2Version; /* 2, 3 or 4; 0 when none */
    int32_t Reserved[3];
} FormatInfo;

#ifdef __cplusplus
#define VEXMUR_STATIC_ASSERT static_assert
#else
#define VEXMUR_STATIC_ASSERT _Static_assert
#endif
VEXMUR_STATIC_ASSERT(sizeof(VexmurOption) == 16, "VexmurOption layout");
VEXMUR_STATIC_ASSERT(sizeof(TrackInfo) == 272, "TrackInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TrackInfo, FormatName) == 128, "TrackInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TrackInfo, SampleRate) == 256, "TrackInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TrackInfo, Channels) == 260, "TrackInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TrackInfo, Bitrate) == 264, "TrackInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TrackInfo, TotalSeconds) == 268, "TrackInfo layout");
VEXMUR_STATIC_ASSERT(sizeof(TagInfo) == 652, "TagInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TagInfo, Artist) == 128, "TagInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TagInfo, Album) == 256, "TagInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TagInfo, Year) == 384, "TagInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TagInfo, Comment) == 389, "TagInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TagInfo, Genre) == 520, "TagInfo layout");
VEXMUR_STATIC_ASSERT(offsetof(TagInfo, GenreName) == 524, "TagInfo layout");
VEXMUR_STATIC_ASSERT(sizeof(FormatInfo) == 56, "FormatInfo layout");
#undef VEXMUR_STATIC_ASSERT

/* Starts the library: the audio subsystem and the playback thread.  Call it
   once before any other function.  Without an audio device it still succeeds
   and plays against a silent clock.  Returns VEXMUR_OK, or VEXMUR_E_SYSTEM
   when the playback thread cannot start.  A second call is harmless. */
VEXMUR_EXPORT int32_t vexmur_init(void);

/* Sets the options.  The record is read during the call only.  Returns
   VEXMUR_OK, VEXMUR_E_ARGUMENT when option is null or Volume is outside
   0..128 (the earlier options stay), VEXMUR_E_STATE before vexmur_init. */
VEXMUR_EXPORT int32_t vexmur_setVexmurOption(const VexmurOption* option);

/* Closes any open track, stops the playback thread and releases the audio
   device.  Returns VEXMUR_OK; harmless when not initialised. */
VEXMUR_EXPORT int32_t vexmur_free(void);

/* Closes the open track, if any, and opens the file at path for playback
   without starting it.  info (written during the call) receives the format
   and TotalSeconds, which is exact for MP3: taken from the Xing/Info/VBRI
   header or from a scan of every frame when the file has none; the other
   formats take it from their container (FLAC STREAMINFO, the last Ogg page,
   the MP4 and ASF headers, the AIFF COMM chunk), or from the timestamps of
   every packet when it declares none.  On failure nothing is
   open and info is zero-filled (TotalSeconds 0).  Returns VEXMUR_OK,
   VEXMUR_E_ARGUMENT (null path or info), VEXMUR_E_STATE (not initialised),
   VEXMUR_E_FILE (cannot read) or VEXMUR_E_FORMAT (nothing playable). */
VEXMUR_EXPORT int32_t vexmur_open(const char* path, TrackInfo* info);

/* Stops playback and closes the open track.  Returns VEXMUR_OK, also when
   nothing is open or the library is not initialised. */
VEXMUR_EXPORT int32_t vexmur_close(void);

/* Starts the open track from its beginning, also when it plays, is paused or
   has run out.  Returns VEXMUR_OK, or VEXMUR_E_STATE when no track is open. */
VEXMUR_EXPORT int32_t vexmur_play(void);

/* Halts a playing track, keeping its position.  Returns VEXMUR_OK (also when
   the track is paused or has run out: nothing changes), or VEXMUR_E_STATE
   when no track has been started. */
VEXMUR_EXPORT int32_t vexmur_pause(void);

/* Continues a paused track from its kept position.  Returns VEXMUR_OK (also
   when the track is not paused: nothing changes), or VEXMUR_E_STATE when no
   track has been started. */
VEXMUR_EXPORT int32_t vexmur_restart(void);

/* Moves a started track to positionSec seconds (clamped to 0..its length);
   audio goes on from there within a second.  A paused track stays paused at
   the new place; a track that has run out plays again from there.  Returns
   VEXMUR_OK, or VEXMUR_E_STATE when no track has been started. */
VEXMUR_EXPORT int32_t vexmur_seek(int32_t positionSec);

/* Answers 1 while a started track has not run out, whether it plays or is
   paused, and 0 otherwise (nothing open, not started, closed, run out, or a
   decoding failure ended it).  *positionSec (when positionSec is not null)
   receives the elapsed whole seconds of what the audio device has actually
   played: 0 with no started track, TotalSeconds once it has run out. */
VEXMUR_EXPORT int32_t vexmur_getState(int32_t* positionSec);

/* Reads the tags and the format of the file at path without touching
   playback.  tag and format (either may be null) are overwritten during the
   call: tag texts of MP3 and WAV come from ID3v2 (2.2, 2.3, 2.4) with ID3v1
   filling fields the ID3v2 tag lacks; those of FLAC, Ogg and Opus from their
   Vorbis comments, of M4A from its MP4 atoms, of WMA from its ASF attributes,
   of AIFF from its ID3v2 chunk, several values of one field joined by "; "
   and Genre -1.  A field without a tag is empty, and so is every field of a
   file whose tag structure exceeds 64 MiB or is refused as above (see
   vexmur_getCoverArt).  Texts stored as
   ISO-8859-1 (in ID3v2, or as bytes widened one per character in ASF) that
   read cleanly as Shift-JIS kana, common kanji or JIS
   punctuation, and not as a Western title, are taken as Shift-JIS.  The
   comment is the COMM frame without a description (the user's; taggers add
   described ones such as iTunNORM), else the first.  ID3v2.4 frame sizes
   written as plain big-endian numbers, and an extended-header flag with no
   extended header, are read as other readers read them.  Returns VEXMUR_OK (also for a
   file without tags), VEXMUR_E_ARGUMENT (null path) or VEXMUR_E_FILE (cannot read; the records are
   then zero-filled, Genre -1). */
VEXMUR_EXPORT int32_t vexmur_getFileInfo(const char* path, TagInfo* tag, FormatInfo* format);

#define VEXMUR_MIME_TYPE_SIZE 32

/* Reads the cover art embedded in the file at path without touching
   playback: the picture marked as the front cover, else the first (ID3v2
   APIC of MP3 and AIFF, FLAC PICTURE blocks, METADATA_BLOCK_PICTURE of Ogg
   and Opus, MP4 covr, ASF WM/Picture).  Answers the picture's size in bytes
   and, when bufferSize is at least that, copies it into buffer; call with a
   null buffer and bufferSize 0 to learn the size.  mimeType (when not null,
   VEXMUR_MIME_TYPE_SIZE bytes, written during the call) receives
   "image/jpeg", "image/png", "image/gif", "image/bmp" or "image/webp" by the
   picture's own signature, or "" for other data.  Answers 0 when the file has
   no picture, VEXMUR_E_ARGUMENT (null path, negative bufferSize, or a null
   buffer with a bufferSize), VEXMUR_E_FILE (cannot read) or VEXMUR_E_FORMAT
   when the picture exceeds 16 MiB, its tag structure 64 MiB, or an ASF
   header declares more records than it holds: such a tag is refused before
   it is read.  Nothing but the picture is copied
   into buffer. */
VEXMUR_EXPORT int32_t vexmur_getCoverArt(const char* path, void* buffer, int32_t bufferSize,
                                         char* mimeType);

#ifdef __cplusplus
}
#endif

#endif /* VEXMUR_H */
