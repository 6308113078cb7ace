#pragma once

#include <daskoro.h>

#include <QString>

namespace kelvarro {

// The options of a WAV to WMA conversion: 128 kbit/s, 44100 Hz, stereo,
// mode 1, no DRM, empty texts.
WmaOptions defaultWmaOptions();

// Trims each text field of spaces and ends it with a NUL, in record order.
void normaliseWmaTexts(WmaOptions& options);

// The output kinds of the music conversion, in the page's order; the values
// are the library's DSKO_FORMAT_* codes.
enum class MusicKind { Wma = 0, Mp3 = 1, Aac = 2, Opus = 3, Flac = 4 };
inline constexpr int kMusicKindCount = 5;

// MP3 at variable rate V0-V9, or at one of these constant rates (kbit/s).
inline constexpr int kMp3Bitrates[] = {128, 192, 256, 320};
inline constexpr int kAacBitrates[] = {96, 128, 160, 192, 256, 320};
inline constexpr int kOpusBitrates[] = {64, 96, 128, 160, 192, 256};

// What the page's controls say, with the defaults a first start shows.
struct MusicOutputOptions {
    MusicKind kind = MusicKind::Wma;
    int mp3Bitrate = 0;  // kbit/s; 0 for variable rate at mp3Quality
    int mp3Quality = 2;  // V0 (best) to V9
    int aacBitrate = 192;
    int opusBitrate = 128;
    int flacLevel = 5;  // 0 (fastest) to 8 (smallest)
};

// ".wma", ".mp3", ".m4a", ".opus", ".flac".
QString musicExtension(MusicKind kind);

// WAV to WMA goes through the WMA writer at the designed 128 kbit/s; every
// other pair through the transcoder.
bool usesWmaWriter(MusicKind kind, const QString& source);

// The transcoder's options for the page's choice; WMA at 128 kbit/s as the
// writer has it.
TranscodeOptions transcodeOptions(const MusicOutputOptions& options);

// A file's kind as the result message names it: "Wav", "Flac", "M4a".
QString musicFormatCaption(const QString& path);

}  // namespace kelvarro
