// FLAC, Ogg Vorbis, Opus, M4A, WMA and AIFF files written by other programs
// (ffmpeg, flac, oggenc, opusenc, mutagen), read back through the library:
// length, seeking, tags against what mutagen reads, covers, damaged files.

#include "decoder.h"
#include "media_tags.h"
#include "text_decode.h"
#include "vexmur.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace vexmur;
using namespace vexmur::test;
using namespace std::chrono_literals;

namespace {

// Six segments of 0.5 s over 3 s at 44100 Hz; the levels run 0.1, 0.22 and so on up to 0.70.
constexpr int kRate = 44100;
constexpr double kSeconds = 3.0;
constexpr double kSegmentSeconds = 0.5;

// command -v exits 0 only when the shell finds the program.
bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// This is the same interpreter path the scripts are later run with.
bool haveMutagen() {
    return std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") == 0;
}

// Wraps text in single quotes for the shell; each quote inside becomes a close, an escaped quote
// and a reopen. Example: it's gives 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its output, or a test failure when it fails.
std::string run(const std::string& command) {
    std::string output;
    // stderr is merged so that a failing tool's message lands in the failure output.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    // A non-zero exit fails the test, but the output is still returned so the caller carries on.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// The amplitude of segment floor(seconds / 0.5): 0.25 s gives 0.1, 1.25 s gives 0.34 and 2.75 s
// gives 0.70.
double steppedLevel(double seconds) {
    return 0.1 + 0.12 * std::floor(seconds / kSegmentSeconds);
}

// A stereo 16-bit WAV of kSeconds: a 440 Hz sine whose level steps up every
// kSegmentSeconds, so where a decoder is can be told even through a lossy
// codec.
void writeSteppedWav(const std::string& path) {
    const int frames = static_cast<int>(kRate * kSeconds);
    // A 44-byte RIFF header, then 4 bytes per frame for two 16-bit channels: 44 + 132300 * 4 =
    // 529244 bytes.
    std::vector<uint8_t> bytes(44 + size_t(frames) * 4);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint16_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(bytes.data(), "RIFF", 4);
    // The RIFF size counts everything after the first 8 bytes.
    put32(4, uint32_t(bytes.size() - 8));
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    // A 16-byte fmt chunk: PCM (1), 2 channels, the rate, 176400 bytes a second, 4-byte blocks and
    // 16 bits.
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, kRate);
    put32(28, kRate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(bytes.data() + 36, "data", 4);
    put32(40, uint32_t(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        const double level = steppedLevel(double(i) / kRate);
        const auto sample =
            int16_t(std::lround(level * 32767 * std::sin(2 * M_PI * 440 * i / kRate)));
        // Both channels get the same sample, little-endian, at byte offsets 0 and 2 of the frame.
        put16(44 + size_t(i) * 4, uint16_t(sample));
        put16(46 + size_t(i) * 4, uint16_t(sample));
    }
    writeFile(path, bytes);
}

// Root mean square of the first channel over the next frames, times sqrt 2:
// the sine's level.
double levelAfterSeek(Decoder& decoder, double seconds, size_t frames = 2048) {
    // A refused seek returns -1, which is near no expected level.
    if (!decoder.seekToFrame(std::llround(seconds * decoder.info().sampleRateHz)))
        return -1;
    const size_t channels = size_t(decoder.info().channels);
    std::vector<float> buffer(frames * channels);
    size_t done = 0;
    while (done < frames) {
        // read may return fewer frames than asked for; the loop stops when it returns zero.
        const size_t got = decoder.read(buffer.data() + done * channels, frames - done);
        if (got == 0)
            break;
        done += got;
    }
    double sum = 0;
    for (size_t i = 0; i < done; ++i)
        sum += double(buffer[i * channels]) * buffer[i * channels];
    // A sine's RMS is its amplitude over sqrt 2, so sqrt(2 * mean square) gives back the
    // amplitude, for example 0.34 for a full read in segment 2.
    return done == 0 ? -1 : std::sqrt(2 * sum / double(done));
}

int64_t decodeAll(Decoder& decoder) {
    std::vector<float> buffer(4096 * size_t(decoder.info().channels));
    int64_t total = 0;
    size_t got = 0;
    // Counts frames from wherever the decoder stands until read returns zero.
    while ((got = decoder.read(buffer.data(), 4096)) > 0)
        total += int64_t(got);
    return total;
}

// What mutagen reads from a file: title, artist, album, date, comment and
// genre, several values joined by "; ", as key=value lines.
const char* const kMutagenReader = R"PY(
import sys, mutagen
m = mutagen.File(sys.argv[1])
t = m.tags
keys = {
    'title': ['TIT2', '\xa9nam', 'Title', 'title'],
    'artist': ['TPE1', '\xa9ART', 'Author', 'artist'],
    'album': ['TALB', '\xa9alb', 'WM/AlbumTitle', 'album'],
    'year': ['TDRC', '\xa9day', 'WM/Year', 'date'],
    'comment': ['COMM', '\xa9cmt', 'Description', 'comment'],
    'genre': ['TCON', '\xa9gen', 'WM/Genre', 'genre'],
}
def values(v):
    out = []
    for x in (v if isinstance(v, list) else [v]):
        if hasattr(x, 'text'):
            out += [str(s) for s in x.text]
        elif hasattr(x, 'value'):
            out.append(str(x.value))
        else:
            out.append(str(x))
    return '; '.join(o for o in out if o)
for name, candidates in keys.items():
    text = ''
    for k in candidates:
        if t is None:
            break
        if k == 'COMM' and hasattr(t, 'getall'):
            frames = [f for f in t.getall('COMM') if not f.desc]
            if frames:
                text = values(frames[0])
                break
            continue
        try:
            present = k in t
        except ValueError:  # not a valid key in this tag kind
            present = False
        if present:
            text = values(t[k])
            break
    print(name + '=' + text.replace('\n', ' '))
)PY";

// Tags and covers written by mutagen where the encoders cannot.
const char* const kMutagenWriter = R"PY(
import sys, base64, mutagen
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC, COMM, TCON, APIC
from mutagen.flac import Picture
path, kind = sys.argv[1], sys.argv[2]
cover = open(sys.argv[3], 'rb').read() if len(sys.argv) > 3 and sys.argv[3] else None
mime = 'image/png' if cover and cover[:4] == b'\x89PNG' else 'image/jpeg'
jp = '\u591c\u306e\u6b4c'  # 夜の歌
sjis = jp.encode('cp932').decode('latin-1')
if kind == 'mp4':
    from mutagen.mp4 import MP4, MP4Cover
    m = MP4(path)
    m['\xa9nam'] = [jp + ' \u2014 caf\xe9']
    m['\xa9ART'] = ['First', '\u4e8c\u756a\u76ee']
    m['\xa9alb'] = ['Album ' + 'x' * 200]
    m['\xa9day'] = ['2003-04-05']
    m['\xa9cmt'] = ['a comment']
    m['\xa9gen'] = ['Jazz']
    if cover:
        m['covr'] = [MP4Cover(cover, MP4Cover.FORMAT_PNG if mime == 'image/png' else MP4Cover.FORMAT_JPEG)]
    m.save()
elif kind == 'vorbis':
    from mutagen.oggvorbis import OggVorbis
    m = OggVorbis(path)
    m['title'] = [jp]
    m['artist'] = ['One', 'Two']
    m['album'] = ['Caf\xe9 \xe9t\xe9']
    m['date'] = ['1999']
    m['comment'] = ['c']
    m['genre'] = ['Rock']
    if cover:
        p = Picture(); p.type = 3; p.mime = mime; p.data = cover
        m['metadata_block_picture'] = [base64.b64encode(p.write()).decode()]
    m.save()
elif kind in ('asf', 'asf-legacy'):
    from mutagen.asf import ASF, ASFByteArrayAttribute
    import struct
    m = ASF(path)
    m['Title'] = [sjis if kind == 'asf-legacy' else jp]
    m['Author'] = ['\u6b4c\u624b']
    m['WM/AlbumTitle'] = ['Caf\xe9']
    m['WM/Year'] = ['2010']
    m['Description'] = ['note']
    m['WM/Genre'] = ['Pop']
    if cover:
        def utf16z(s):
            return s.encode('utf-16-le') + b'\0\0'
        blob = struct.pack('<bI', 3, len(cover)) + utf16z(mime) + utf16z('') + cover
        m['WM/Picture'] = [ASFByteArrayAttribute(blob)]
    m.save()
elif kind in ('id3', 'id3-legacy'):
    if path.endswith('.mp3'):
        m = ID3()
    else:
        m = mutagen.File(path)
        m.add_tags()
        m = m.tags
    legacy = kind == 'id3-legacy'
    m.add(TIT2(encoding=0 if legacy else 3, text=[sjis if legacy else jp]))
    m.add(TPE1(encoding=0, text=['Caf\xe9 Band']))
    m.add(TALB(encoding=1, text=['\u30a2\u30eb\u30d0\u30e0']))
    m.add(TDRC(encoding=3, text=['2007']))
    m.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text=['norm']))
    m.add(COMM(encoding=3, lang='eng', desc='', text=['user comment']))
    m.add(TCON(encoding=3, text=['Ambient']))
    if cover:
        m.add(APIC(encoding=3, mime=mime, type=0, desc='back', data=b'\xff\xd8\xff' + b'b' * 50))
        m.add(APIC(encoding=3, mime=mime, type=3, desc='front', data=cover))
    if path.endswith('.mp3'):
        m.save(path)
    else:
        m.save(path)
)PY";

// Runs script on path. Each output line's text before its first '=' becomes the key and the rest
// the value; lines without '=' are dropped.
std::map<std::string, std::string> mutagenTags(const std::string& script, const std::string& path) {
    std::map<std::string, std::string> tags;
    std::istringstream lines(run("/usr/bin/python3 " + quoted(script) + " " + quoted(path)));
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            tags[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return tags;
}

// The field as the record holds it: cut to its size at a character boundary.
std::string fitted(const std::string& text, size_t fieldSize) {
    std::vector<char> field(fieldSize);
    copyUtf8Field(text, field.data(), fieldSize);
    return std::string(field.data());
}

// One row per encoded file. codecName must equal the decoder's formatName and codec the Codec
// number that getFileInfo reports; lossless rows must report 16 bits and seek to the exact sample.
struct Made {
    std::string name;
    std::string codecName;  // FormatName starts with it
    int codec;
    bool lossless;
};

// External tools build all media files once for the suite, into a shared scratch folder. If any
// tool or mutagen is missing, nothing is built, s_dir stays null and SetUp skips every test before
// it can be used.
class MediaFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Only the last missing name is kept, which is enough for the skip message.
        for (const char* tool : {"ffmpeg", "flac", "metaflac", "oggenc", "opusenc"}) {
            if (!haveTool(tool))
                s_missing = tool;
        }
        if (!haveMutagen())
            s_missing = "python3-mutagen";
        if (!s_missing.empty())
            return;
        // Held as a pointer so it lives across the suite; TearDownTestSuite deletes it, and
        // deleting null does nothing when nothing was built.
        s_dir = new ScratchDir;
        // Paths in the scratch folder, shell-quoted for the commands below.
        const auto in = [](const std::string& name) { return quoted(s_dir->file(name)); };
        writeSteppedWav(s_dir->file("source.wav"));
        // The Python scripts are written out so the interpreter can run them by path.
        writeFile(
            s_dir->file("reader.py"),
            std::vector<uint8_t>(kMutagenReader, kMutagenReader + std::strlen(kMutagenReader)));
        writeFile(
            s_dir->file("writer.py"),
            std::vector<uint8_t>(kMutagenWriter, kMutagenWriter + std::strlen(kMutagenWriter)));
        const std::string ff = "ffmpeg -nostdin -v error -y ";
        // One-frame images, a JPEG and a PNG, to embed as covers.
        run(ff + "-f lavfi -i color=red:s=64x48 -frames:v 1 " + in("cover.jpg"));
        run(ff + "-f lavfi -i color=blue:s=40x30 -frames:v 1 " + in("cover.png"));
        const std::string writer = "/usr/bin/python3 " + in("writer.py") + " ";
        // 100 'L's make the FLAC title long: 9 bytes of Japanese and a space, the Ls, then 9 more
        // bytes, 119 bytes in all.
        const std::string long300(100, 'L');

        // ARTIST is given twice, so the file holds two artist values, which are read back joined
        // as 'Alpha; ベータ'.
        run("flac -s -f -T " + quoted("TITLE=夜の歌 " + long300 + "あいう") +
            " -T ARTIST=Alpha -T ARTIST=ベータ -T ALBUM=Café -T DATE=2001 -T COMMENT=flac "
            "-T GENRE=Classical " +
            in("source.wav") + " -o " + in("flac.flac"));
        run("metaflac --import-picture-from=" + in("cover.jpg") + " " + in("flac.flac"));
        run("opusenc --quiet --title 歌 --artist A --artist B --album Ω --date 2020 "
            "--comment comment=opus --genre Electronic --picture " +
            in("cover.png") + " " + in("source.wav") + " " + in("opus.opus"));
        // oggenc writes no tags here; the mutagen script adds them and the JPEG cover afterwards.
        run("oggenc -Q " + in("source.wav") + " -o " + in("vorbis.ogg"));
        run(writer + in("vorbis.ogg") + " vorbis " + in("cover.jpg"));
        // ffmpeg makes AAC, ALAC, WMA, AIFF and MP3 files from the same WAV, and the writer script
        // then tags each one, choosing the tag kind from its second argument.
        run(ff + "-i " + in("source.wav") + " -c:a aac -b:a 128k " + in("aac.m4a"));
        run(writer + in("aac.m4a") + " mp4 " + in("cover.jpg"));
        run(ff + "-i " + in("source.wav") + " -c:a alac " + in("alac.m4a"));
        run(writer + in("alac.m4a") + " mp4 " + in("cover.png"));
        run(ff + "-i " + in("source.wav") + " -c:a wmav2 -b:a 128k " + in("wma.wma"));
        run(writer + in("wma.wma") + " asf " + in("cover.png"));
        run(ff + "-i " + in("source.wav") + " -c:a wmav2 " + in("legacy.wma"));
        // An empty third argument leaves the script's cover as None, so this file gets no picture.
        run(writer + in("legacy.wma") + " asf-legacy ''");
        run(ff + "-i " + in("source.wav") + " " + in("aiff.aiff"));
        run(writer + in("aiff.aiff") + " id3 " + in("cover.jpg"));
        run(ff + "-i " + in("source.wav") + " " + in("legacy.aif"));
        run(writer + in("legacy.aif") + " id3-legacy ''");
        run(ff + "-i " + in("source.wav") + " -c:a libmp3lame -b:a 128k " + in("mp3.mp3"));
        run(writer + in("mp3.mp3") + " id3 " + in("cover.png"));
    }

    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    // The skip ends the test here, before s_dir is used.
    void SetUp() override {
        if (!s_missing.empty())
            GTEST_SKIP() << s_missing << " is not installed";
    }

    static std::string file(const std::string& name) { return s_dir->file(name); }

    static inline ScratchDir* s_dir = nullptr;
    static inline std::string s_missing;
};

// Codec numbers pair with the formats shown. The MP3 and legacy files are not in this table and
// appear only in tests that name them.
const Made kMade[] = {
    {"flac.flac", "FLAC 16-bit", 3, true},      {"opus.opus", "Ogg Opus", 5, false},
    {"vorbis.ogg", "Ogg Vorbis", 4, false},     {"aac.m4a", "AAC (MP4)", 6, false},
    {"alac.m4a", "ALAC (MP4) 16-bit", 7, true}, {"wma.wma", "WMA 8/9", 8, false},
    {"aiff.aiff", "AIFF PCM 16-bit", 9, true},
};

}  // namespace

TEST_F(MediaFiles, EachFormatOpensWithItsLengthAndFormat) {
    // Initialised for vexmur_open below; closed and freed after the loop.
    vexmur_init();
    for (const Made& made : kMade) {
        SCOPED_TRACE(made.name);
        OpenError error = OpenError::None;
        auto decoder = openDecoder(file(made.name), error);
        ASSERT_TRUE(decoder) << int(error);
        const StreamInfo& info = decoder->info();
        EXPECT_EQ(info.formatName, made.codecName);
        EXPECT_EQ(info.sourceChannels, 2);
        EXPECT_NEAR(double(info.totalFrames) / info.sampleRateHz, kSeconds, 0.2);
        // The declared length and the decoded length agree too.
        EXPECT_NEAR(double(decodeAll(*decoder)) / info.sampleRateHz, kSeconds, 0.2);

        TrackInfo track{};
        ASSERT_EQ(vexmur_open(file(made.name).c_str(), &track), VEXMUR_OK);
        EXPECT_EQ(track.TotalSeconds, 3);
        EXPECT_STREQ(track.FormatName, made.codecName.c_str());
        EXPECT_GT(track.Bitrate, 0);
        FormatInfo format{};
        ASSERT_EQ(vexmur_getFileInfo(file(made.name).c_str(), nullptr, &format), VEXMUR_OK);
        EXPECT_EQ(format.Codec, made.codec);
        EXPECT_EQ(format.SampleRate, info.sampleRateHz);
        EXPECT_EQ(format.Channels, 2);
        // Lossy formats report 0 bits per sample.
        EXPECT_EQ(format.BitsPerSample, made.lossless ? 16 : 0);
        EXPECT_EQ(format.MpegVersion, 0);
    }
    vexmur_close();
    vexmur_free();
}

TEST_F(MediaFiles, SeekingLandsWhereAsked) {
    for (const Made& made : kMade) {
        SCOPED_TRACE(made.name);
        OpenError error = OpenError::None;
        auto decoder = openDecoder(file(made.name), error);
        ASSERT_TRUE(decoder);
        // Mid-segment targets, out of order, so a seek that lands a segment
        // off or keeps reading on is seen.
        for (const double at : {2.25, 0.25, 1.75, 1.25, 2.75, 0.75}) {
            // 2048 frames last about 46 ms at 44100 Hz, so a read starting at a quarter point
            // stays inside one 0.5 s segment; at 2.25 s the expected level is 0.58.
            const double level = levelAfterSeek(*decoder, at, 2048);
            // Levels step by 0.12; AAC and Vorbis blur a level by a few hundredths.
            EXPECT_NEAR(level, steppedLevel(at), 0.05) << "at " << at;
        }
        if (made.lossless) {
            // Lossless files seek to the very sample.
            const int64_t target = 56789;
            ASSERT_TRUE(decoder->seekToFrame(target));
            float got[2] = {};
            ASSERT_EQ(decoder->read(got, 1), 1u);
            const double expected = std::lround(steppedLevel(double(target) / kRate) * 32767 *
                                                std::sin(2 * M_PI * 440 * target / kRate)) /
                                    32768.0;
            EXPECT_NEAR(got[0], expected, 1e-6);
        }
        // Past the end: nothing more, and the start again after it.
        EXPECT_TRUE(decoder->seekToFrame(decoder->info().totalFrames));
        // Some frames may follow the end seek, but fewer than 2048.
        EXPECT_LT(decodeAll(*decoder), 2048);
        EXPECT_NEAR(levelAfterSeek(*decoder, 0.1), steppedLevel(0.1), 0.05);
    }
}

TEST_F(MediaFiles, TagsReadAsMutagenReadsThem) {
    const char* const names[] = {"flac.flac", "opus.opus", "vorbis.ogg", "aac.m4a",
                                 "alac.m4a",  "wma.wma",   "aiff.aiff"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // mutagen's reading of the file, from the reader script, one key per field.
        auto expected = mutagenTags(file("reader.py"), file(name));
        TagInfo tag{};
        ASSERT_EQ(vexmur_getFileInfo(file(name).c_str(), &tag, nullptr), VEXMUR_OK);
        // Both sides are cut to the field's size in the same way, so long values compare equal.
        EXPECT_EQ(tag.Title, fitted(expected["title"], sizeof tag.Title));
        EXPECT_EQ(tag.Artist, fitted(expected["artist"], sizeof tag.Artist));
        EXPECT_EQ(tag.Album, fitted(expected["album"], sizeof tag.Album));
        EXPECT_EQ(tag.Year, fitted(expected["year"], sizeof tag.Year));
        EXPECT_EQ(tag.Comment, fitted(expected["comment"], sizeof tag.Comment));
        EXPECT_EQ(tag.GenreName, fitted(expected["genre"], sizeof tag.GenreName));
        // The numeric genre stays -1, and the genre text is carried in GenreName.
        EXPECT_EQ(tag.Genre, -1);
        // Guards against both sides being empty and so comparing equal.
        EXPECT_FALSE(expected["title"].empty());
    }
    // Spot checks that the table above compares what was meant: a Japanese
    // title cut at a character, two artists, Latin-1 letters in UTF-8.
    TagInfo flac{};
    // The result is unchecked here because the loop above already asserted it.
    vexmur_getFileInfo(file("flac.flac").c_str(), &flac, nullptr);
    // rfind at position 0 returning 0 means the title starts with that text.
    EXPECT_EQ(std::string(flac.Title).rfind("夜の歌 LLL", 0), 0u);
    EXPECT_GT(std::strlen(flac.Title), 100u);
    EXPECT_STREQ(flac.Artist, "Alpha; ベータ");
    EXPECT_STREQ(flac.Album, "Café");
}

TEST_F(MediaFiles, LegacyTextTakesTheSameJudgementAsOurId3Reader) {
    struct Case {
        const char* name;
        const char* title;
        const char* artist;
    };
    // The AIFF's ID3 title is Shift-JIS declared as Latin-1, its artist real
    // Latin-1; the WMA's title is Shift-JIS bytes widened into UTF-16.
    const Case cases[] = {
        {"legacy.aif", "夜の歌", "Café Band"},
        {"legacy.wma", "夜の歌", "歌手"},
        {"aiff.aiff", "夜の歌", "Café Band"},
    };
    // aiff.aiff is the control: its title frame is UTF-8, and all three files must give the same
    // title.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagInfo tag{};
        FormatInfo format{};
        ASSERT_EQ(vexmur_getFileInfo(file(c.name).c_str(), &tag, &format), VEXMUR_OK);
        EXPECT_STREQ(tag.Title, c.title);
        EXPECT_STREQ(tag.Artist, c.artist);
    }
    TagInfo aiff{};
    FormatInfo format{};
    vexmur_getFileInfo(file("aiff.aiff").c_str(), &aiff, &format);
    EXPECT_STREQ(aiff.Comment, "user comment") << "the described COMM is a tagger's";
    // TALB was written as UTF-16, encoding 1.
    EXPECT_STREQ(aiff.Album, "アルバム");
    EXPECT_EQ(format.HasId3v2, 1);
}

TEST_F(MediaFiles, CoversComeOutAsEmbedded) {
    struct Case {
        const char* name;
        const char* cover;  // the source image, or null for none
        const char* mime;
    };
    const Case cases[] = {
        {"flac.flac", "cover.jpg", "image/jpeg"},
        {"opus.opus", "cover.png", "image/png"},
        {"vorbis.ogg", "cover.jpg", "image/jpeg"},
        {"aac.m4a", "cover.jpg", "image/jpeg"},
        {"alac.m4a", "cover.png", "image/png"},
        {"wma.wma", "cover.png", "image/png"},
        {"aiff.aiff", "cover.jpg", "image/jpeg"},
        {"mp3.mp3", "cover.png", "image/png"},
        {"legacy.aif", nullptr, ""},
        {"source.wav", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char mime[VEXMUR_MIME_TYPE_SIZE];
        // Filled with 'x' so that the STREQ below proves the call wrote an empty string.
        std::memset(mime, 'x', sizeof mime);
        // A null buffer with size 0 asks only for the picture's size and MIME type.
        const int32_t size = vexmur_getCoverArt(file(c.name).c_str(), nullptr, 0, mime);
        if (!c.cover) {
            EXPECT_EQ(size, 0);
            EXPECT_STREQ(mime, "");
            continue;
        }
        const auto expected = readFile(file(c.cover));
        ASSERT_EQ(size, int32_t(expected.size()));
        EXPECT_STREQ(mime, c.mime);
        // Too small a buffer is left alone; a large enough one gets the picture.
        std::vector<uint8_t> small(size_t(size) - 1, 0xAA);
        // A null MIME pointer is accepted when the type isn't wanted.
        EXPECT_EQ(vexmur_getCoverArt(file(c.name).c_str(), small.data(), size - 1, nullptr), size);
        EXPECT_EQ(small, std::vector<uint8_t>(size_t(size) - 1, 0xAA));
        std::vector<uint8_t> picture(size_t(size) + 8);
        EXPECT_EQ(vexmur_getCoverArt(file(c.name).c_str(), picture.data(), size + 8, nullptr),
                  size);
        picture.resize(size_t(size));
        // For MP3 and AIFF, the writer stores a type-0 picture before the type-3 one.
        EXPECT_EQ(picture, expected) << "the front cover, not the first picture";
    }
    char mime[VEXMUR_MIME_TYPE_SIZE];
    // Argument errors: a null path, a null buffer with a non-zero size, and a negative size. A
    // missing file and a folder give VEXMUR_E_FILE.
    EXPECT_EQ(vexmur_getCoverArt(nullptr, nullptr, 0, mime), VEXMUR_E_ARGUMENT);
    EXPECT_EQ(vexmur_getCoverArt(file("flac.flac").c_str(), nullptr, 10, mime), VEXMUR_E_ARGUMENT);
    EXPECT_EQ(vexmur_getCoverArt(file("flac.flac").c_str(), mime, -1, mime), VEXMUR_E_ARGUMENT);
    EXPECT_EQ(vexmur_getCoverArt(file("missing.flac").c_str(), nullptr, 0, mime), VEXMUR_E_FILE);
    EXPECT_EQ(vexmur_getCoverArt(s_dir->path().c_str(), nullptr, 0, mime), VEXMUR_E_FILE);
}

TEST_F(MediaFiles, PicturesClaimingHundredsOfMegabytesAreRefusedUnread) {
    // Each file claims a huge tag structure in its few bytes: a reader that
    // believed the claim would allocate it.
    auto patchBe32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.at(at + i) = uint8_t(value >> (24 - 8 * i));
    };
    auto find = [](const std::vector<uint8_t>& bytes, const char* what) {
        const auto it = std::search(bytes.begin(), bytes.end(), what, what + std::strlen(what));
        return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
    };
    // 500 MiB, which is 524288000 bytes.
    constexpr uint32_t kHuge = 500u << 20;

    auto mp4 = readFile(file("aac.m4a"));
    const size_t covr = find(mp4, "covr");
    const size_t ilst = find(mp4, "ilst");
    ASSERT_NE(covr, std::string::npos);
    // An MP4 box's size is the 4 big-endian bytes before its type. ilst claims 1000 bytes more
    // than covr, so covr still fits inside its parent's claim.
    patchBe32(mp4, covr - 4, kHuge);
    patchBe32(mp4, ilst - 4, kHuge + 1000);
    writeFile(file("huge.m4a"), mp4);

    auto asf = readFile(file("wma.wma"));
    // An ASF file starts with a 16-byte GUID followed by an 8-byte little-endian object size, here
    // set to kHuge.
    for (int i = 0; i < 8; ++i)
        asf[16 + i] = uint8_t((uint64_t(kHuge) >> (8 * i)) & 0xFF);
    writeFile(file("huge.wma"), asf);

    auto mp3 = readFile(file("mp3.mp3"));
    mp3[6] = 0x7F;  // a 256 MiB ID3v2 tag, the most its header can claim
    // All four syncsafe size bytes, offsets 6 to 9, are set to 0x7F, giving 2^28 - 1 bytes.
    mp3[7] = mp3[8] = mp3[9] = 0x7F;
    writeFile(file("huge.mp3"), mp3);

    auto aiff = readFile(file("aiff.aiff"));
    const size_t id3 = find(aiff, "ID3 ");
    ASSERT_NE(id3, std::string::npos);
    // An AIFF chunk's 4-byte big-endian size follows its 4-byte id.
    patchBe32(aiff, id3 + 4, kHuge);
    writeFile(file("huge.aiff"), aiff);

    for (const char* name : {"huge.m4a", "huge.wma", "huge.mp3", "huge.aiff"}) {
        SCOPED_TRACE(name);
        char mime[VEXMUR_MIME_TYPE_SIZE];
        // Cover reading refuses the claim with VEXMUR_E_FORMAT, while tag reading still succeeds.
        EXPECT_EQ(vexmur_getCoverArt(file(name).c_str(), nullptr, 0, mime), VEXMUR_E_FORMAT);
        TagInfo tag{};
        EXPECT_EQ(vexmur_getFileInfo(file(name).c_str(), &tag, nullptr), VEXMUR_OK);
    }
}

TEST_F(MediaFiles, DamagedFilesFailAloneAndNeverHang) {
    vexmur_init();
    std::vector<std::string> damaged;
    for (const Made& made : kMade) {
        const auto bytes = readFile(file(made.name));
        // Each file is cut to half and to a tenth; the names take int(keep * 10), for example
        // cut5_flac.flac and cut1_flac.flac.
        for (const double keep : {0.5, 0.1}) {
            const std::string name = "cut" + std::to_string(int(keep * 10)) + "_" + made.name;
            writeFile(file(name),
                      {bytes.begin(), bytes.begin() + long(double(bytes.size()) * keep)});
            damaged.push_back(name);
        }
        const std::string head = "head_" + made.name;
        writeFile(file(head), {bytes.begin(), bytes.begin() + 64});
        damaged.push_back(head);
        // The signature kept, everything after it noise.
        std::vector<uint8_t> noisy = bytes;
        uint32_t seed = 12345;
        // Bytes from offset 32 on are replaced by a fixed linear congruential sequence, the same
        // on every run.
        for (size_t i = 32; i < noisy.size(); ++i) {
            seed = seed * 1103515245 + 12345;
            noisy[i] = uint8_t(seed >> 16);
        }
        const std::string noise = "noise_" + made.name;
        writeFile(file(noise), noisy);
        damaged.push_back(noise);
        // A stretch in the middle overwritten: playable around it.
        std::vector<uint8_t> holed = bytes;
        std::fill(holed.begin() + long(holed.size() / 2),
                  holed.begin() + long(holed.size() / 2 + 2000), uint8_t(0x5A));
        const std::string hole = "hole_" + made.name;
        writeFile(file(hole), holed);
        damaged.push_back(hole);
    }
    for (const std::string& name : damaged) {
        SCOPED_TRACE(name);
        OpenError error = OpenError::None;
        auto decoder = openDecoder(file(name), error);
        // A damaged file may still open; if it doesn't, the only accepted error is Format.
        if (decoder) {
            // Whatever opens decodes to an end no later than its length allows.
            EXPECT_LE(decodeAll(*decoder),
                      decoder->info().totalFrames + decoder->info().sampleRateHz);
        } else {
            EXPECT_EQ(error, OpenError::Format);
        }
        TrackInfo track{};
        const int32_t result = vexmur_open(file(name).c_str(), &track);
        // Through the C API, only success or VEXMUR_E_FORMAT is accepted.
        EXPECT_TRUE(result == VEXMUR_OK || result == VEXMUR_E_FORMAT) << result;
        TagInfo tag{};
        FormatInfo format{};
        // Tag reading must succeed on every damaged file, even pure noise.
        EXPECT_EQ(vexmur_getFileInfo(file(name).c_str(), &tag, &format), VEXMUR_OK);
        char mime[VEXMUR_MIME_TYPE_SIZE];
        // Any size, including 0, passes, as does any code not below VEXMUR_E_FORMAT.
        EXPECT_GE(vexmur_getCoverArt(file(name).c_str(), nullptr, 0, mime), VEXMUR_E_FORMAT);
        // The next good file is untouched by the bad one.
        TrackInfo good{};
        EXPECT_EQ(vexmur_open(file("flac.flac").c_str(), &good), VEXMUR_OK);
        EXPECT_EQ(good.TotalSeconds, 3);
    }
    vexmur_close();
    vexmur_free();
}

TEST_F(MediaFiles, PlaysToTheEndThroughTheDummyDevice) {
    // SDL reads this variable when it starts audio; it is set first so that no sound device is
    // needed.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(vexmur_init(), VEXMUR_OK);
    for (const char* name : {"opus.opus", "aac.m4a"}) {
        SCOPED_TRACE(name);
        TrackInfo track{};
        ASSERT_EQ(vexmur_open(file(name).c_str(), &track), VEXMUR_OK);
        ASSERT_EQ(vexmur_play(), VEXMUR_OK);
        // Playback starts 2 s in, which leaves about one second to play.
        ASSERT_EQ(vexmur_seek(2), VEXMUR_OK);
        int32_t position = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Polls every 20 ms until the state is 0, for at most 20 s, so a stuck player fails
        // instead of hanging.
        while (vexmur_getState(&position) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(vexmur_getState(&position), 0) << "runs out";
        // Position 3 is the end of a 3-second file.
        EXPECT_EQ(position, 3);
    }
    vexmur_close();
    vexmur_free();
}
