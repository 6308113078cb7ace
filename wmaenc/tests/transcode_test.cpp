// dsko_transcode of the shipped libDaskoro.so over files other programs
// wrote (ffmpeg, flac, opusenc, oggenc), each output read back by ffprobe.
#include "daskoro.h"

#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

// Runs a program, returning its standard output; a failure to run fails the test.
std::string run(std::vector<std::string> args, bool mustSucceed = true) {
    // Output is returned whether or not the program succeeded; with mustSucceed false a failure is
    // not reported.
    std::string out;
    if (!testprocess::captureOutput(args, out, true) && mustSucceed)
        ADD_FAILURE() << args[0] << " (installed by scripts/setup) failed";
    return out;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates or truncates path and writes the bytes unchanged.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// What ffprobe says of a file: its audio codec, duration, tags (the file's,
// else the audio stream's, keys in lower case) and whether an attached
// picture is present.
struct Probe {
    std::string codec;
    double duration = -1;
    std::map<std::string, std::string> tags;
    bool cover = false;
};

// ffprobe's flat output has one key=value per line, strings quoted:
// streams.stream.0.codec_name="mp3" becomes key streams.stream.0.codec_name and value mp3.
// format.tags. is 12 characters, hence substr(12); every other key goes into streamValues for the
// second pass.
Probe probe(const std::string& path) {
    const std::string flat = run({"ffprobe", "-v", "error", "-show_entries",
                                  "format=duration:format_tags:stream=codec_type,codec_name:"
                                  "stream_tags:stream_disposition=attached_pic",
                                  "-of", "flat", path});
    Probe result;
    std::map<std::string, std::string> streamValues;
    std::map<std::string, std::string> formatTags;
    std::istringstream lines(flat);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "format.duration")
            result.duration = std::atof(value.c_str());
        else if (key.rfind("format.tags.", 0) == 0)
            formatTags[key.substr(12)] = value;
        else
            streamValues[key] = value;  // streams.stream.N.<what>
    }
    // The first key in the map's sorted order whose codec_type is audio fixes the prefix:
    // streams.stream.0.codec_type minus codec_type leaves streams.stream.0., from which codec_name
    // and the tags are looked up. Any stream marked as an attached picture sets cover.
    std::string audio;  // "streams.stream.N."
    for (const auto& [key, value] : streamValues) {
        if (key.find(".disposition.attached_pic") != std::string::npos && value == "1")
            result.cover = true;
        if (audio.empty() && key.find(".codec_type") != std::string::npos && value == "audio") {
            audio = key.substr(0, key.size() - std::strlen("codec_type"));
            result.codec = streamValues[audio + "codec_name"];
        }
    }
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    };
    // File tags go in first and emplace never overwrites, so a stream tag is used only for a
    // lower-cased key the file-level tags lack; the 5 skips the tags. part.
    for (const auto& [key, value] : formatTags)
        result.tags.emplace(lower(key), value);
    for (const auto& [key, value] : streamValues)
        if (!audio.empty() && key.rfind(audio + "tags.", 0) == 0)
            result.tags.emplace(lower(key.substr(audio.size() + 5)), value);
    return result;
}

struct Library {
    void* handle = nullptr;
    decltype(&dsko_transcode) transcode = nullptr;
};

// message is built from the library's buffer up to its first NUL.
struct Outcome {
    int32_t result;
    std::string message;
};

// Multibyte UTF-8 text, so each output format's tag writer must keep non-ASCII characters intact.
const std::string kTitle = "夜明けの歌 ～第二章～";
const std::string kArtist = "Café Müller";  // Latin-1 letters, kept so by the ID3v2.3 writer
const std::string kAlbum = "Ålbum";
const std::string kComment(1500, 'x');  // longer than any one-byte length field

class TranscodeTest : public ::testing::Test {
protected:
    // The library is loaded and the shared inputs built once for the whole suite; s_dir lives on
    // the heap until TearDownTestSuite deletes it, which removes every input.
    static void SetUpTestSuite() {
        s_lib.handle = dlopen(KELVARRO_BIN_DIR "/libDaskoro.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_lib.handle, nullptr) << dlerror();
        s_lib.transcode =
            reinterpret_cast<decltype(&dsko_transcode)>(dlsym(s_lib.handle, "dsko_transcode"));
        ASSERT_NE(s_lib.transcode, nullptr);
        s_dir = new TempDir;
        makeInputs(*s_dir);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    // The shared inputs, made once: a 16-bit stereo sine, a 24-bit one and
    // a small JPEG cover, then each format written by its own tool.
    static void makeInputs(const TempDir& dir) {
        // The pan filter puts the sine on the left and half of it on the right, so the two
        // channels differ. The 3 s and 2 s durations are what the sources table expects.
        const auto in = [&](const char* name) { return dir.file(name); };
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=3:sample_rate=44100",
             "-af", "pan=stereo|c0=c0|c1=0.5*c0", "-c:a", "pcm_s16le", in("sine.wav")});
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=300:d=2:sample_rate=48000",
             "-ac", "2", "-c:a", "pcm_s24le", in("deep.wav")});
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1",
             in("cover.jpg")});
        const std::vector<std::string> tags = {
            "-metadata", "title=" + kTitle,    "-metadata", "artist=" + kArtist,
            "-metadata", "album=" + kAlbum,    "-metadata", "date=2024",
            "-metadata", "genre=Ambient",      "-metadata", "track=7",
            "-metadata", "comment=" + kComment};
        // Maps the audio and the picture, copies the JPEG as an attached picture, then adds the
        // codec's options, the shared tags and finally the output path, which ffmpeg takes last.
        const auto ffmpegWithCover = [&](const char* out, std::vector<std::string> codec) {
            std::vector<std::string> args = {
                "ffmpeg",      "-v", "error", "-i", in("sine.wav"), "-i",   in("cover.jpg"),
                "-map",        "0",  "-map",  "1",  "-c:v",         "copy", "-disposition:v",
                "attached_pic"};
            args.insert(args.end(), codec.begin(), codec.end());
            args.insert(args.end(), tags.begin(), tags.end());
            args.push_back(in(out));
            run(args);
        };
        ffmpegWithCover("lame.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-id3v2_version", "3"});
        ffmpegWithCover("aac.m4a", {"-c:a", "aac", "-b:a", "128k"});
        ffmpegWithCover("alac.m4a", {"-c:a", "alac"});
        {
            // WMA and AIFF are made without a cover, matching cover false in the sources table;
            // the AIFF carries its tags in an ID3v2 chunk.
            std::vector<std::string> args = {"ffmpeg", "-v",    "error", "-i",  in("sine.wav"),
                                             "-c:a",   "wmav2", "-b:a",  "128k"};
            args.insert(args.end(), tags.begin(), tags.end());
            args.push_back(in("ffmpeg.wma"));
            run(args);
            args = {"ffmpeg", "-v",        "error",        "-i", in("sine.wav"),
                    "-c:a",   "pcm_s16be", "-write_id3v2", "1"};
            args.insert(args.end(), tags.begin(), tags.end());
            args.push_back(in("sine.aiff"));
            run(args);
        }
        // flac writes Vorbis comments from each -T and embeds cover.jpg as a picture block.
        run({"flac",
             "-s",
             "-o",
             in("flac.flac"),
             "-T",
             "TITLE=" + kTitle,
             "-T",
             "ARTIST=" + kArtist,
             "-T",
             "ALBUM=" + kAlbum,
             "-T",
             "DATE=2024",
             "-T",
             "GENRE=Ambient",
             "-T",
             "TRACKNUMBER=7",
             "-T",
             "COMMENT=" + kComment,
             "--picture=" + in("cover.jpg"),
             in("sine.wav")});
        run({"opusenc",       "--quiet",
             "--title",       kTitle,
             "--artist",      kArtist,
             "--album",       kAlbum,
             "--date",        "2024",
             "--genre",       "Ambient",
             "--tracknumber", "7",
             "--comment",     "COMMENT=" + kComment,
             "--picture",     in("cover.jpg"),
             in("sine.wav"),  in("opusenc.opus")});
        // oggenc is given no picture, so oggenc.ogg has cover false in the sources table.
        run({"oggenc", "--quiet",        "-q",          "4",    "-t", kTitle,
             "-a",     kArtist,          "-l",          kAlbum, "-d", "2024",
             "-G",     "Ambient",        "-N",          "7",    "-c", "COMMENT=" + kComment,
             "-o",     in("oggenc.ogg"), in("sine.wav")});
    }

    // Fills the buffer with 'z' first, so an empty message can only mean the library wrote a NUL
    // at its start. options is taken by value and its copy's address is passed.
    Outcome transcode(const std::string& input, const std::string& output, TranscodeOptions options,
                      DskoTranscodeProgress progress = nullptr, void* context = nullptr) {
        char message[512];
        std::memset(message, 'z', sizeof message);
        const int32_t result = s_lib.transcode(input.c_str(), output.c_str(), &options, progress,
                                               context, message, sizeof message);
        return {result, message};
    }

    static std::string in(const char* name) { return s_dir->file(name); }

    static Library s_lib;
    static TempDir* s_dir;
    TempDir m_out;
};

Library TranscodeTest::s_lib;
TempDir* TranscodeTest::s_dir = nullptr;

// Options are listed as format, bitrate, quality; each target sets one of bitrate and quality to
// 0.
struct Target {
    const char* extension;
    TranscodeOptions options;
    const char* codec;
};

// MP3 appears twice, once chosen by quality and once by bitrate.
const Target kTargets[] = {
    {".wma", {DSKO_FORMAT_WMA, 128, 0}, "wmav2"},  {".mp3", {DSKO_FORMAT_MP3, 0, 2}, "mp3"},
    {".mp3", {DSKO_FORMAT_MP3, 192, 0}, "mp3"},    {".m4a", {DSKO_FORMAT_AAC, 192, 0}, "aac"},
    {".opus", {DSKO_FORMAT_OPUS, 128, 0}, "opus"}, {".flac", {DSKO_FORMAT_FLAC, 0, 5}, "flac"},
};

// Ten sources times six targets give sixty conversions; each must complete with an empty message,
// keep the length within 0.2 s, carry a cover exactly when its source has one, and copy every tag
// of a tagged source.
TEST_F(TranscodeTest, EveryInputBecomesEveryOutputWithItsTagsAndCover) {
    struct Source {
        const char* name;
        double seconds;
        bool tagged;
        bool cover;
    };
    const Source sources[] = {
        {"sine.wav", 3, false, false},   {"deep.wav", 2, false, false},
        {"lame.mp3", 3, true, true},     {"aac.m4a", 3, true, true},
        {"alac.m4a", 3, true, true},     {"ffmpeg.wma", 3, true, false},
        {"sine.aiff", 3, true, false},   {"flac.flac", 3, true, true},
        {"opusenc.opus", 3, true, true}, {"oggenc.ogg", 3, true, false},
    };
    for (const Source& source : sources) {
        for (const Target& target : kTargets) {
            const std::string output = m_out.file("out" + std::string(target.extension));
            SCOPED_TRACE(std::string(source.name) + " -> " + target.codec + " " +
                         std::to_string(target.options.Bitrate));
            const Outcome outcome = transcode(in(source.name), output, target.options);
            ASSERT_EQ(outcome.result, DSKO_RESULT_COMPLETED) << outcome.message;
            EXPECT_EQ(outcome.message, "");
            const Probe p = probe(output);
            EXPECT_EQ(p.codec, target.codec);
            EXPECT_NEAR(p.duration, source.seconds, 0.2);
            EXPECT_EQ(p.cover, source.cover);
            if (source.tagged) {
                EXPECT_EQ(p.tags.count("title") ? p.tags.at("title") : "", kTitle);
                EXPECT_EQ(p.tags.count("artist") ? p.tags.at("artist") : "", kArtist);
                EXPECT_EQ(p.tags.count("album") ? p.tags.at("album") : "", kAlbum);
                // Only the first four characters of date and the first of track are compared, so
                // values that start with 2024 or 7 pass.
                EXPECT_EQ(p.tags.count("date") ? p.tags.at("date").substr(0, 4) : "", "2024");
                EXPECT_EQ(p.tags.count("genre") ? p.tags.at("genre") : "", "Ambient");
                EXPECT_EQ(p.tags.count("track") ? p.tags.at("track").substr(0, 1) : "", "7");
                // A comment may come back under either key; all 1500 characters must survive.
                const std::string comment = p.tags.count("comment")       ? p.tags.at("comment")
                                            : p.tags.count("description") ? p.tags.at("description")
                                                                          : "";
                EXPECT_EQ(comment, kComment);
            }
            // Both mp3 targets write out.mp3, so removing each output keeps a later check from
            // reading an earlier result.
            std::remove(output.c_str());
        }
    }
}

// The PCM of a file as ffmpeg decodes it, in the given raw sample format.
std::string pcm(const std::string& path, const char* format) {
    // -map 0:a keeps only the audio, so a cover stream cannot enter the raw bytes compared.
    return run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", format, "-"});
}

// Levels 0 and 8 must both decode to exactly the source's PCM; deep.wav is compared as s24le, so
// any loss of its low 8 bits would show.
TEST_F(TranscodeTest, FlacHoldsEverySampleOfALosslessInput) {
    struct Case {
        const char* input;
        const char* rawFormat;
    };
    const Case cases[] = {
        {"sine.wav", "s16le"},  {"flac.flac", "s16le"}, {"alac.m4a", "s16le"},
        {"sine.aiff", "s16le"}, {"deep.wav", "s24le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string output = m_out.file("exact.flac");
        for (int32_t level : {0, 8}) {
            const Outcome outcome = transcode(in(c.input), output, {DSKO_FORMAT_FLAC, 0, level});
            ASSERT_EQ(outcome.result, DSKO_RESULT_COMPLETED) << outcome.message;
            const std::string expected = pcm(in(c.input), c.rawFormat);
            // Two empty decodes would compare equal, so an empty expectation stops the case.
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(pcm(output, c.rawFormat) == expected) << "level " << level;
        }
        // flac's own decoder agrees (it checks the stored MD5 too).
        run({"flac", "-s", "-t", output});
    }
}

TEST_F(TranscodeTest, MissingSettingsAndOptionsOutOfRangeWriteNothing) {
    const std::string output = m_out.file("x.mp3");
    // Each set must fail with a message; the last check then proves that neither these nor the
    // null-argument calls left x.mp3 or anything else behind.
    const TranscodeOptions cases[] = {
        {DSKO_FORMAT_MP3, 0, 10},
        {DSKO_FORMAT_MP3, 0, -1},
        {DSKO_FORMAT_MP3, 31, 0},
        {DSKO_FORMAT_WMA, 0, 0},
        {DSKO_FORMAT_AAC, 321, 0},
        {DSKO_FORMAT_OPUS, 511, 0},
        {DSKO_FORMAT_FLAC, 0, 9},
        {5, 128, 0},
        {-1, 128, 0},
    };
    for (const TranscodeOptions& options : cases) {
        SCOPED_TRACE(std::to_string(options.Format) + "/" + std::to_string(options.Bitrate) + "/" +
                     std::to_string(options.Quality));
        const Outcome outcome = transcode(in("sine.wav"), output, options);
        EXPECT_EQ(outcome.result, DSKO_RESULT_FAILED);
        EXPECT_FALSE(outcome.message.empty());
    }
    // With options null the library must still write into the message buffer, so it no longer
    // reads unchanged.
    char message[64] = "unchanged";
    EXPECT_EQ(s_lib.transcode(in("sine.wav").c_str(), output.c_str(), nullptr, nullptr, nullptr,
                              message, sizeof message),
              DSKO_RESULT_FAILED);
    EXPECT_NE(std::string(message), "unchanged");
    const TranscodeOptions mp3{DSKO_FORMAT_MP3, 0, 2};
    // A null input with a null message buffer of size 0 must fail without writing a message.
    EXPECT_EQ(s_lib.transcode(nullptr, output.c_str(), &mp3, nullptr, nullptr, nullptr, 0),
              DSKO_RESULT_FAILED);
    EXPECT_TRUE(m_out.entries().empty());
}

// Counts its calls and asks for a stop on the first; the test expects exactly one call.
int32_t stopAtOnce(void* context, uint32_t, uint32_t) {
    ++*static_cast<int*>(context);
    return 1;
}

struct ProgressLog {
    uint32_t lastDone = 0;
    uint32_t total = 0;
    bool backwards = false;
    int stopAfter = -1;  // calls; -1 never
    int calls = 0;
};

// Notes any done value smaller than the one before, and returns 1, asking for a stop, on call
// number stopAfter; calls starts at 0 and is incremented first, so a stopAfter of -1 never
// matches.
int32_t logProgress(void* context, uint32_t doneMs, uint32_t totalMs) {
    auto& log = *static_cast<ProgressLog*>(context);
    log.backwards = log.backwards || doneMs < log.lastDone;
    log.lastDone = doneMs;
    log.total = totalMs;
    return ++log.calls == log.stopAfter ? 1 : 0;
}

// flac.flac holds 3 s, so the total reported is 3000 ms and the last done value must lie within 50
// ms of it.
TEST_F(TranscodeTest, ProgressRunsForwardToTheLengthAndAStopLeavesNoFile) {
    ProgressLog log;
    const std::string output = m_out.file("flac.opus");
    Outcome outcome =
        transcode(in("flac.flac"), output, {DSKO_FORMAT_OPUS, 96, 0}, logProgress, &log);
    ASSERT_EQ(outcome.result, DSKO_RESULT_COMPLETED) << outcome.message;
    EXPECT_FALSE(log.backwards);
    EXPECT_EQ(log.total, 3000u);
    EXPECT_NEAR(log.lastDone, 3000.0, 50.0);

    // Stopped part-way, whether a file was there before or not.
    writeAll(output, "earlier file");
    // For every target: stopped at the third progress call, the result is STOPPED and the message
    // names the fresh output; stopped at the first call over the existing output, that file keeps
    // its bytes. Only flac.opus may remain afterwards, so neither stopped run leaves a file or a
    // temporary.
    for (const Target& target : kTargets) {
        SCOPED_TRACE(target.codec);
        ProgressLog halfway;
        halfway.stopAfter = 3;
        const std::string fresh = m_out.file(std::string("fresh") + target.extension);
        outcome = transcode(in("flac.flac"), fresh, target.options, logProgress, &halfway);
        EXPECT_EQ(outcome.result, DSKO_RESULT_STOPPED);
        EXPECT_NE(outcome.message.find("fresh"), std::string::npos) << outcome.message;
        int calls = 0;
        outcome = transcode(in("lame.mp3"), output, target.options, stopAtOnce, &calls);
        EXPECT_EQ(outcome.result, DSKO_RESULT_STOPPED);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(m_out.entries(), std::vector<std::string>{"flac.opus"});
        EXPECT_EQ(readAll(output), "earlier file");
    }
}

// Each case writes its bytes under its name, expects FAILED with the name in the message and
// result.flac unchanged, then deletes the input so that only result.flac remains.
TEST_F(TranscodeTest, DamagedOrForeignInputsFailAloneNamingTheFile) {
    const std::string flac = readAll(in("flac.flac"));
    const std::string mp3 = readAll(in("lame.mp3"));
    const std::string m4a = readAll(in("aac.m4a"));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // bent.flac keeps the file's length but replaces 4096 bytes from its middle with 0xff;
    // headonly.flac keeps only the first 8192 bytes.
    const Case cases[] = {
        {"empty.flac", ""},
        {"noise.mp3", std::string(20000, '\x5a')},
        {"cut.flac", flac.substr(0, flac.size() / 2)},
        {"headonly.flac", flac.substr(0, 8192)},
        {"cut.m4a", m4a.substr(0, m4a.size() / 2)},
        {"bent.flac", flac.substr(0, flac.size() / 2) + std::string(4096, '\xff') +
                          flac.substr(flac.size() / 2 + 4096)},
        // A playlist under an audio name would have FFmpeg open what it lists.
        {"list.mp3", "ffconcat version 1.0\nfile '" + in("sine.wav") + "'\n"},
        {"list2.mp3",
         "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" + in("lame.mp3") + "\n#EXT-X-ENDLIST\n"},
        {"escape\x1b[31m.mp3", std::string(4096, '\0')},
    };
    const std::string output = m_out.file("result.flac");
    writeAll(output, "earlier file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = m_out.file(c.name);
        writeAll(input, c.bytes);
        const Outcome outcome = transcode(input, output, {DSKO_FORMAT_FLAC, 0, 5});
        EXPECT_EQ(outcome.result, DSKO_RESULT_FAILED);
        // The ESC byte must appear as the four characters \x1B, and no raw ESC may reach the
        // message.
        const std::string shown = std::string(c.name) == "escape\x1b[31m.mp3"
                                      ? std::string("escape\\x1B[31m.mp3")
                                      : std::string(c.name);
        EXPECT_NE(outcome.message.find(shown), std::string::npos) << outcome.message;
        EXPECT_EQ(outcome.message.find('\x1b'), std::string::npos);
        EXPECT_EQ(readAll(output), "earlier file");
        std::remove(input.c_str());
    }
    EXPECT_EQ(m_out.entries(), std::vector<std::string>{"result.flac"});
    // The mp3 taken whole still converts: what failed was the damage alone.
    EXPECT_EQ(transcode(in("lame.mp3"), output, {DSKO_FORMAT_FLAC, 0, 5}).result,
              DSKO_RESULT_COMPLETED);
    (void)mp3;
}

// Ten three-byte characters make the name 30 bytes long. The message must stay under size so its
// NUL fits: with size 16 at most 15 bytes remain, 12 for cannot read plus one whole character; 17
// and 18 allow 16 and 17 bytes but still only one character, since a second needs 18. Sizes 1 and
// 2 only check the length, as the max with 12 makes the remainder 0.
TEST_F(TranscodeTest, ALongMessageIsCutWholeCharactersFirst) {
    const std::string input = m_out.file("ああああああああああ.flac");  // 3 bytes each
    writeAll(input, "not audio");
    const TranscodeOptions options{DSKO_FORMAT_FLAC, 0, 5};
    for (uint32_t size : {1u, 2u, 15u, 16u, 17u, 18u}) {
        char message[32];
        std::memset(message, 'z', sizeof message);
        s_lib.transcode(input.c_str(), m_out.file("o.flac").c_str(), &options, nullptr, nullptr,
                        message, size);
        const std::string text(message);
        EXPECT_LT(text.size(), size);
        // "cannot read " is 12 bytes; then whole three-byte characters only.
        EXPECT_EQ((std::max<size_t>(text.size(), 12) - 12) % 3, 0u) << size << " " << text;
    }
}

// Writes an ID3v2.3 tag holding one APIC frame of pictureBytes (a JPEG
// and zeros after its end) before the audio of mp3.
std::string withBigPicture(const std::string& mp3, const std::string& jpeg, size_t pictureBytes) {
    // 14 header bytes: the text-encoding byte, the MIME type and its NUL, a picture-type byte and
    // the empty description's NUL.
    std::string frameBody = std::string("\0image/jpeg\0\x03\0", 14) + jpeg;
    // Zero padding up to pictureBytes; with 0 the picture is just the JPEG.
    frameBody.resize(14 + std::max(pictureBytes, jpeg.size()), '\0');
    std::string frame = "APIC";
    const auto be32 = [](size_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // ID3v2.3 frame header: the id, a plain big-endian size of the body, then two flag bytes.
    frame += be32(frameBody.size()) + std::string(2, '\0') + frameBody;
    const size_t size = frame.size();
    // Tag header ID3, version 3.0, no flags, then the frame size in synchsafe form, seven bits per
    // byte: 200 would be 0, 0, 1, 0x48.
    std::string tag = std::string("ID3\x03\0\0", 6);
    tag += std::string{char((size >> 21) & 0x7f), char((size >> 14) & 0x7f),
                       char((size >> 7) & 0x7f), char(size & 0x7f)};
    return tag + frame + mp3;
}

// (16 << 20) + 1 is one byte over 16 MiB: the cover must be dropped in every target while the
// audio still converts to 3 s; the 0 case holds just the JPEG and must keep it.
TEST_F(TranscodeTest, APictureOver16MiBIsLeftOutAndTheAudioConverts) {
    // The audio of an mp3 without a tag of its own.
    const std::string bare = m_out.file("bare.mp3");
    // No ID3 tag and no Xing frame, so the tag built below is the only one in front of the audio.
    run({"ffmpeg", "-v", "error", "-i", in("sine.wav"), "-c:a", "libmp3lame", "-write_id3v2", "0",
         "-write_xing", "0", bare});
    const std::string audio = readAll(bare);
    struct Case {
        size_t pictureBytes;
        bool kept;
    };
    const Case cases[] = {{0, true}, {(16u << 20) + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictureBytes);
        const std::string input = m_out.file("tagged.mp3");
        writeAll(input, withBigPicture(audio, readAll(in("cover.jpg")), c.pictureBytes));
        for (const Target& target : kTargets) {
            const std::string output = m_out.file(std::string("big") + target.extension);
            const Outcome outcome = transcode(input, output, target.options);
            ASSERT_EQ(outcome.result, DSKO_RESULT_COMPLETED) << outcome.message;
            const Probe p = probe(output);
            EXPECT_EQ(p.cover, c.kept) << target.codec;
            EXPECT_NEAR(p.duration, 3, 0.2);
            std::remove(output.c_str());
        }
    }
}

TEST_F(TranscodeTest, APictureThatClaimsMoreThanTheFileHoldsIsNeverRead) {
    const std::string bare = m_out.file("bare.mp3");
    run({"ffmpeg", "-v", "error", "-i", in("sine.wav"), "-c:a", "libmp3lame", "-write_id3v2", "0",
         "-write_xing", "0", bare});
    const std::string audio = readAll(bare);
    // The same seven-bits-per-byte encoding that withBigPicture uses for its tag size.
    const auto synchsafe = [](uint32_t v) {
        return std::string{char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f),
                           char(v & 0x7f)};
    };
    const std::string body = std::string("\0image/jpeg\0\x03\0", 14) + readAll(in("cover.jpg"));
    // The frame says 500 MB; the tag either says as much as it may (256 MB)
    // or the few bytes it truly holds.
    const std::string frame =
        std::string("APIC") + std::string{'\x1f', '\x40', 0, 0} + std::string(2, '\0') + body;
    struct Case {
        const char* name;
        uint32_t tagSize;
        int32_t result;
    };
    // A tag claiming more than the file holds must fail with the file named; a truthful tag around
    // a frame that overclaims must still convert, with no cover read.
    const Case cases[] = {
        {"huge-tag.mp3", 0x0FFFFFFF, DSKO_RESULT_FAILED},
        {"huge-frame.mp3", uint32_t(frame.size()), DSKO_RESULT_COMPLETED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = m_out.file(c.name);
        writeAll(input, std::string("ID3\x03\0\0", 6) + synchsafe(c.tagSize) + frame + audio);
        const std::string output = m_out.file("claimed.opus");
        const Outcome outcome = transcode(input, output, {DSKO_FORMAT_OPUS, 128, 0});
        EXPECT_EQ(outcome.result, c.result) << outcome.message;
        if (c.result == DSKO_RESULT_FAILED)
            EXPECT_NE(outcome.message.find(c.name), std::string::npos) << outcome.message;
        else
            EXPECT_FALSE(probe(output).cover);
        std::remove(output.c_str());
    }
}

// Runs inside m_out so the names are relative; the outputs also begin with pipe:1, and each must
// be written there as an ordinary file, which is read back by its full path. The earlier working
// directory is restored at the end.
TEST_F(TranscodeTest, NamesThatLookLikeAddressesStayFileNames) {
    // Relative names, as FFmpeg would read "pipe:0" as standard input and
    // "http:x" as an address.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(m_out.path().c_str()), 0);
    const std::string flac = readAll(in("flac.flac"));
    for (const std::string name : {"http:x.flac", "pipe:0", "subfile,,start,0,end,0,,:a.flac"}) {
        SCOPED_TRACE(name);
        writeAll(name, flac);
        const std::string output = "pipe:1." + name + ".mp3";
        const Outcome outcome = transcode(name, output, {DSKO_FORMAT_MP3, 0, 2});
        EXPECT_EQ(outcome.result, DSKO_RESULT_COMPLETED) << outcome.message;
        EXPECT_EQ(probe(m_out.file(output)).codec, "mp3");
    }
    ASSERT_EQ(chdir(before), 0);
}

}  // namespace
