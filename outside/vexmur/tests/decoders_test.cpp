/*
 * Tests the decoders through openDecoder, using WAV images built by makeWav in a ScratchDir and
 * MP3 fixtures. decodeAll drains a decoder and can capture its first buffer. patch32 writes a
 * little-endian word into a byte image. With these, each test edits a known-good file at fixed
 * header offsets and checks the decoded frame count, the samples against rampSample, or which
 * OpenError is reported.
 */
#include "decoder.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <sys/stat.h>

using namespace vexmur;
using namespace vexmur::test;

namespace {

// Reads the whole stream; returns the frames decoded.
int64_t decodeAll(Decoder& decoder, std::vector<float>* firstSamples = nullptr) {
    // Sized for 4096 frames at the stream's channel count, matching the maxFrames passed to each
    // read.
    std::vector<float> buffer(4096 * decoder.info().channels);
    int64_t total = 0;
    size_t frames = 0;
    while ((frames = decoder.read(buffer.data(), 4096)) > 0) {
        // Only the first non-empty read is captured, while total is still 0.
        if (firstSamples && total == 0)
            firstSamples->assign(buffer.begin(), buffer.begin() + frames * decoder.info().channels);
        total += static_cast<int64_t>(frames);
    }
    return total;
}

// Writes value low byte first. at() throws on an offset past the image rather than writing beyond
// it.
void patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TEST(WavDecoder, EachSampleFormatDecodesToTheSameSignal) {
    struct Case {
        WavSpec spec;
        float tolerance;
    };
    // Each tolerance is about one quantisation step of its format; for example, 1/128 for 8-bit.
    const Case cases[] = {
        {{8000, 1, 8, false}, 1.0f / 128}, {{44100, 2, 16, false}, 1.0f / 32768},
        {{48000, 1, 24, false}, 1e-6f},    {{22050, 2, 32, false}, 1e-6f},
        {{96000, 2, 32, true}, 1e-7f},     {{11025, 1, 64, true}, 1e-7f},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.spec.bitsPerSample) +
                                 (c.spec.isFloat ? "f" : "i") + "_" +
                                 std::to_string(c.spec.channels) + ".wav";
        // Half a second plus 7 frames is never a multiple of the 4096-frame read size, so the last
        // read is partial. For example, 8000 Hz gives 4007 frames.
        const int64_t frames = c.spec.sampleRateHz / 2 + 7;
        writeFile(dir.file(name), makeWav(c.spec, frames));
        OpenError error;
        auto decoder = openDecoder(dir.file(name), error);
        ASSERT_TRUE(decoder) << name;
        EXPECT_EQ(decoder->info().sampleRateHz, c.spec.sampleRateHz) << name;
        EXPECT_EQ(decoder->info().channels, c.spec.channels) << name;
        EXPECT_EQ(decoder->info().totalFrames, frames) << name;
        std::vector<float> first;
        EXPECT_EQ(decodeAll(*decoder, &first), frames) << name;
        // The smallest case, 8000 Hz mono, still gives 4007 samples in its first read.
        ASSERT_GE(first.size(), 600u);
        // Indexes interleaved samples. Because the step of 37 is odd, both channels of the stereo
        // cases are checked.
        for (size_t i = 0; i < 600; i += 37)
            EXPECT_NEAR(first[i], rampSample(static_cast<int64_t>(i)), c.tolerance)
                << name << " sample " << i;

        // A seek lands exactly on the frame.
        ASSERT_TRUE(decoder->seekToFrame(100));
        std::vector<float> after(decoder->info().channels);
        ASSERT_EQ(decoder->read(after.data(), 1), 1u);
        // rampSample counts interleaved samples, so the first channel of frame 100 is sample 100 *
        // channels.
        EXPECT_NEAR(after[0], rampSample(100 * c.spec.channels), c.tolerance) << name;
    }
}

TEST(WavDecoder, ExtensibleHeaderIsReadByItsSubFormat) {
    // Replace the 16-byte PCM fmt body with a 40-byte WAVE_FORMAT_EXTENSIBLE one.
    auto bytes = makeWav({48000, 2, 24, false}, 480);
    // Copies the 16-byte fmt body at offsets 20 to 35 and turns its tag into 0xFFFE.
    std::vector<uint8_t> fmt(bytes.begin() + 20, bytes.begin() + 36);
    fmt[0] = 0xFE;
    fmt[1] = 0xFF;
    const uint8_t extension[] = {
        22, 0, 24, 0, 3, 0, 0,    0,  // cbSize, valid bits, channel mask
        1,  0, 0,  0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};  // PCM GUID
    // The extension appends 24 bytes, making the 40-byte body that parseFmt requires for the
    // extensible tag.
    fmt.insert(fmt.end(), std::begin(extension), std::end(extension));
    bytes.erase(bytes.begin() + 20, bytes.begin() + 36);
    bytes.insert(bytes.begin() + 20, fmt.begin(), fmt.end());
    // The fmt size at 16 becomes 40, and the RIFF size at 4 becomes the image size minus 8.
    patch32(bytes, 16, 40);
    patch32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));

    ScratchDir dir;
    writeFile(dir.file("ext.wav"), bytes);
    OpenError error;
    auto decoder = openDecoder(dir.file("ext.wav"), error);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->info().channels, 2);
    EXPECT_EQ(decoder->info().totalFrames, 480);
    std::vector<float> first;
    EXPECT_EQ(decodeAll(*decoder, &first), 480);
    EXPECT_NEAR(first[5], rampSample(5), 1e-6);

    // Offset 20 + 24 is the first byte of the sub-format, so 2 is neither PCM nor float and the
    // open fails.
    bytes[20 + 24] = 2;  // sub-format ADPCM
    writeFile(dir.file("ext.wav"), bytes);
    EXPECT_FALSE(openDecoder(dir.file("ext.wav"), error));
}

TEST(WavDecoder, TruncatedDataPlaysWhatIsThere) {
    ScratchDir dir;
    auto bytes = makeWav({8000, 2, 16, false}, 1000);
    bytes.resize(bytes.size() - 401);  // 100 whole frames and one stray byte gone
    writeFile(dir.file("cut.wav"), bytes);
    OpenError error;
    auto decoder = openDecoder(dir.file("cut.wav"), error);
    ASSERT_TRUE(decoder);
    // The 4000 data bytes drop to 3599, and 3599 - 3599 % 4 = 3596 bytes leaves 899 whole stereo
    // 16-bit frames.
    EXPECT_EQ(decoder->info().totalFrames, 899);
    EXPECT_EQ(decodeAll(*decoder), 899);
}

TEST(WavDecoder, UnsupportedOrBrokenHeadersAreFormatErrors) {
    // In this canonical header, the tag is at 20, channels at 22, rate at 24, block align at 32,
    // bits at 34, "data" at 36 and its size at 40.
    const auto good = makeWav({8000, 1, 16, false}, 100);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto variant = [&](const char* name, auto edit) {
        auto bytes = good;
        edit(bytes);
        cases.push_back({name, bytes});
    };
    // Block align is set to 6 to match three 16-bit channels, so only the channel count is wrong.
    variant("three channels", [](auto& b) {
        b[22] = 3;
        b[32] = 6;
    });
    variant("12-bit samples", [](auto& b) { b[34] = 12; });
    variant("a-law", [](auto& b) { b[20] = 6; });
    // 7 is not one frame of mono 16-bit, which is 2 bytes.
    variant("block align wrong", [](auto& b) { b[32] = 7; });
    variant("rate zero", [](auto& b) { patch32(b, 24, 0); });
    variant("rate absurd", [](auto& b) { patch32(b, 24, 0xFFFFFFFF); });
    // Both above the 4096-byte limit and past the file's end.
    variant("fmt chunk huge", [](auto& b) { patch32(b, 16, 0x7FFFFFF0); });
    // Shorter than the 16 bytes parseFmt needs.
    variant("fmt chunk too short", [](auto& b) { patch32(b, 16, 8); });
    // Renames the data chunk, so the walk runs to the end of the file without finding one.
    variant("no data chunk", [](auto& b) { std::memcpy(b.data() + 36, "junk", 4); });
    // Renames "fmt ", so the data chunk is met with no format read.
    variant("data before fmt", [](auto& b) { std::memcpy(b.data() + 12, "abcd", 4); });
    // With 12 bytes, no chunk header fits and the walk does not start.
    variant("header only", [](auto& b) { b.resize(12); });
    // A size of 0 falls back to the bytes left after the header, which are none, so dataBytes is
    // 0.
    variant("empty data", [](auto& b) {
        patch32(b, 40, 0);
        b.resize(44);
    });
    ScratchDir dir;
    for (const auto& c : cases) {
        writeFile(dir.file("bad.wav"), c.bytes);
        // Preset to None so the check proves openDecoder wrote Format.
        OpenError error = OpenError::None;
        EXPECT_FALSE(openDecoder(dir.file("bad.wav"), error)) << c.name;
        EXPECT_EQ(error, OpenError::Format) << c.name;
    }
}

// Each length must land within 0.1 s of the fixture's duration, and a full decode must yield
// exactly totalFrames.
TEST(Mp3Decoder, LayerThreeOfEachMpegVersionWithExactLength) {
    struct Case {
        const char* file;
        int sampleRateHz;
        const char* formatName;
        double seconds;
    };
    // The VBR files start with two seconds of silence, so a length guessed
    // from the first frames would be about twice too long.
    const Case cases[] = {
        {"cbr_mpeg1.mp3", 44100, "MPEG-1 Layer III", 3.0},
        {"vbr_xing.mp3", 44100, "MPEG-1 Layer III", 4.0},
        {"vbr_noxing.mp3", 44100, "MPEG-1 Layer III", 4.0},
        {"vbr_vbri.mp3", 44100, "MPEG-1 Layer III", 4.0},
        {"mpeg2_22050.mp3", 22050, "MPEG-2 Layer III", 2.0},
        {"mpeg25_8000.mp3", 8000, "MPEG-2.5 Layer III", 2.0},
    };
    for (const auto& c : cases) {
        OpenError error;
        auto decoder = openDecoder(fixture(c.file), error);
        ASSERT_TRUE(decoder) << c.file;
        const auto& info = decoder->info();
        EXPECT_EQ(info.sampleRateHz, c.sampleRateHz) << c.file;
        EXPECT_EQ(info.formatName, c.formatName) << c.file;
        // Without a LAME header the encoder delay and padding stay in.
        EXPECT_NEAR(double(info.totalFrames) / info.sampleRateHz, c.seconds, 0.1) << c.file;
        EXPECT_EQ(decodeAll(*decoder), info.totalFrames) << c.file;
    }
}

TEST(Mp3Decoder, DamagedFilesDecodeWhatIsThere) {
    // Every variant edits a copy of this VBR fixture with a Xing header.
    const auto good = readFile(fixture("vbr_xing.mp3"));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto variant = [&](const char* name, auto edit) {
        auto bytes = good;
        edit(bytes);
        cases.push_back({name, bytes});
    };
    variant("cut in half", [](auto& b) { b.resize(b.size() / 2); });
    variant("cut after the header frame", [](auto& b) { b.resize(1000); });
    variant("garbage in the middle", [](auto& b) {
        std::mt19937 random(3);
        for (size_t i = b.size() / 3; i < b.size() / 2; ++i)
            b[i] = static_cast<uint8_t>(random());
    });
    variant("id3v2 size past the end", [](auto& b) {
        // An ID3v2 header whose four synchsafe size bytes are all 0x7F, claiming a tag far longer
        // than the file.
        const uint8_t header[] = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
        b.insert(b.begin(), std::begin(header), std::end(header));
    });
    ScratchDir dir;
    for (const auto& c : cases) {
        writeFile(dir.file("damaged.mp3"), c.bytes);
        OpenError error = OpenError::None;
        // The allowed overshoot of 1152 frames is one MPEG-1 Layer III frame.
        auto decoder = openDecoder(dir.file("damaged.mp3"), error);
        // Refusing a damaged file is acceptable, but only as a Format error.
        if (!decoder) {
            EXPECT_EQ(error, OpenError::Format) << c.name;
            continue;
        }
        // Never more than the header promised, and the reads come to an end.
        EXPECT_LE(decodeAll(*decoder), decoder->info().totalFrames + 1152) << c.name;
        // A seek into the damage must neither hang nor crash.
        decoder->seekToFrame(decoder->info().totalFrames / 2);
        // Reads to the end after the seek, which must terminate.
        decodeAll(*decoder);
    }
}

// Contents no decoder accepts must give Format, while paths that cannot be read as ordinary files
// must give File.
TEST(Decoders, UnreadableAndUndecodableFiles) {
    ScratchDir dir;
    std::mt19937 random(7);
    std::vector<uint8_t> noise(64 * 1024);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    writeFile(dir.file("noise.mp3"), noise);
    // 5000 'a' bytes contain no frame sync.
    writeFile(dir.file("text.mp3"), std::vector<uint8_t>(5000, 'a'));
    writeFile(dir.file("empty.mp3"), {});
    for (const char* name : {"noise.mp3", "text.mp3", "empty.mp3"}) {
        OpenError error = OpenError::None;
        EXPECT_FALSE(openDecoder(dir.file(name), error)) << name;
        EXPECT_EQ(error, OpenError::Format) << name;
    }
    // Nothing to read, or reading would block for ever: clear file errors.
    ASSERT_EQ(mkfifo(dir.file("pipe.mp3").c_str(), 0600), 0);
    // A missing file, a directory, a FIFO with no writer and /dev/zero.
    for (const std::string& path : {dir.file("missing.mp3"), dir.path().string(),
                                    dir.file("pipe.mp3"), std::string("/dev/zero")}) {
        OpenError error = OpenError::None;
        EXPECT_FALSE(openDecoder(path, error)) << path;
        EXPECT_EQ(error, OpenError::File) << path;
    }
}
