/*
 * Exercises the wmaud writer end to end through its ops table. Each test gets a fresh temporary
 * folder and writes out.wma there. The fixture opens a writer with input and output formats, feeds
 * sample bytes in blocks, and releases any writer still held. The tests cover which format records
 * are accepted, encodes read back through libavformat, extreme rate ratios, empty output, text
 * attributes as ASF metadata, call order and argument errors, failed creation, and a colon in a
 * file name. The calls go createWriter, setInputFormat, setOutputFormat, writeSamples, finish; the
 * tests show calls out of this order return WMAUD_E_STATE.
 */
#include "wmaudsdk.h"

#include "wave_test_data.h"
#include "wma_probe.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace wavetest;

namespace {

class WmaudTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the array in place, so pattern then holds the created
    // folder's path.
    void SetUp() override {
        char pattern[] = "/tmp/wmaud_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // Only m_writer is released here, so tests that release their writer themselves set it to
        // null to avoid a second release.
        if (m_writer)
            m_writer->ops->release(m_writer);
        fs::remove_all(m_dir);
    }

    // A writer for out.wma configured for the given input and output.
    void open(const Format& in, int32_t rateHz = 44100, int32_t channels = 2, int32_t kbps = 128) {
        ASSERT_EQ(wmaud_createWriter(outPath().c_str(), &m_writer), WMAUD_OK);
        // fullRecord pads a 16-byte PCM record to 18 bytes, so the extra-size field the writer
        // reads is present and zero.
        const auto record = fullRecord(in);
        ASSERT_EQ(m_writer->ops->setInputFormat(m_writer, record.data()), WMAUD_OK);
        ASSERT_EQ(m_writer->ops->setOutputFormat(m_writer, kbps, rateHz, channels, WMAUD_MODE_1),
                  WMAUD_OK);
    }

    // The size passed counts bytes including the terminating NUL. Example: u"desc" gives (4 + 1) *
    // 2 = 10.
    int32_t setText(const char16_t* name, const std::u16string& text) {
        const std::u16string n = name;
        return m_writer->ops->setAttribute(
            m_writer, reinterpret_cast<const WmaudChar16*>(n.c_str()), WMAUD_TYPE_STRING,
            text.c_str(), uint16_t((text.size() + 1) * 2));
    }

    // Feeds the samples in blocks of blockBytes, as the encoder library does.
    void writeAll(const std::vector<uint8_t>& samples, size_t blockBytes = 16384) {
        // The last block may be short, and block sizes that do not divide the frame size split
        // frames across calls.
        for (size_t off = 0; off < samples.size(); off += blockBytes) {
            const size_t n = std::min(blockBytes, samples.size() - off);
            ASSERT_EQ(m_writer->ops->writeSamples(m_writer, samples.data() + off, uint32_t(n)),
                      WMAUD_OK);
        }
    }

    std::string outPath() const { return (m_dir / "out.wma").string(); }

    fs::path m_dir;
    WmaWriter* m_writer = nullptr;
};

TEST_F(WmaudTest, InputFormatsAcceptedAndRefused) {
    struct Case {
        const char* what;
        Format format;
        int32_t expected;
    };
    // Refused cases: ADPCM and MP3 tags are neither PCM nor float, 16-bit float has no float kind,
    // and zero channels or a zero rate fail the bounds check.
    const Case cases[] = {
        {"pcm 8", {kTagPcm, 1, 22050, 8}, WMAUD_OK},
        {"pcm 16", {kTagPcm, 2, 44100, 16}, WMAUD_OK},
        {"pcm 24", {kTagPcm, 2, 48000, 24}, WMAUD_OK},
        {"pcm 32", {kTagPcm, 2, 96000, 32}, WMAUD_OK},
        {"float 32", {kTagFloat, 2, 44100, 32}, WMAUD_OK},
        {"float 64", {kTagFloat, 1, 44100, 64}, WMAUD_OK},
        {"extensible pcm", {kTagExtensible, 2, 48000, 24, kTagPcm}, WMAUD_OK},
        {"extensible float", {kTagExtensible, 6, 48000, 32, kTagFloat}, WMAUD_OK},
        {"adpcm", {2, 2, 44100, 4}, WMAUD_E_INPUTFORMAT},
        {"mp3", {0x55, 2, 44100, 16}, WMAUD_E_INPUTFORMAT},
        {"float 16", {kTagFloat, 2, 44100, 16}, WMAUD_E_INPUTFORMAT},
        {"no channels", {kTagPcm, 0, 44100, 16}, WMAUD_E_INPUTFORMAT},
        {"no rate", {kTagPcm, 2, 0, 16}, WMAUD_E_INPUTFORMAT},
        {"extensible adpcm", {kTagExtensible, 2, 44100, 16, 2}, WMAUD_E_INPUTFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WmaWriter* writer = nullptr;
        // Each case gets its own writer on the same path, released before the next case.
        ASSERT_EQ(wmaud_createWriter(outPath().c_str(), &writer), WMAUD_OK);
        const auto record = fullRecord(c.format);
        EXPECT_EQ(writer->ops->setInputFormat(writer, record.data()), c.expected);
        writer->ops->release(writer);
    }

    // An extensible record whose extra size is too short for its fields.
    auto shortExtensible = fullRecord({kTagExtensible, 2, 44100, 16, kTagPcm});
    // Offset 16 is the extra-size field, and 20 is below the 22 bytes an extensible record needs.
    shortExtensible[16] = 20;
    // A block alignment that is not a whole number of samples per channel.
    auto oddAlign = fullRecord({kTagPcm, 2, 44100, 16});
    // Offset 12 is block alignment, and 5 bytes cannot split evenly over 2 channels.
    oddAlign[12] = 5;
    // A GUID with the right tag but a foreign tail.
    auto foreignGuid = fullRecord({kTagExtensible, 2, 44100, 16, kTagPcm});
    // Offset 39 is the last byte of the GUID tail, which runs from offset 26 to 39.
    foreignGuid[39] ^= 0xFF;
    for (const auto* record : {&shortExtensible, &oddAlign, &foreignGuid}) {
        WmaWriter* writer = nullptr;
        ASSERT_EQ(wmaud_createWriter(outPath().c_str(), &writer), WMAUD_OK);
        EXPECT_EQ(writer->ops->setInputFormat(writer, record->data()), WMAUD_E_INPUTFORMAT);
        writer->ops->release(writer);
    }
}

TEST_F(WmaudTest, EncodesToWmaThatReadsBack) {
    struct Case {
        const char* what;
        Format in;
        int32_t outRateHz;
        int32_t outChannels;
        size_t blockBytes;
    };
    // 16384 is not a multiple of 6 (16384 = 6 * 2730 + 4), and the 7-byte blocks split the 16-byte
    // double frames.
    const Case cases[] = {
        {"16-bit stereo as is", {kTagPcm, 2, 44100, 16}, 44100, 2, 16384},
        {"8-bit mono 22050 Hz to stereo 44100 Hz", {kTagPcm, 1, 22050, 8}, 44100, 2, 16384},
        // 6-byte frames split across 16384-byte blocks
        {"24-bit 48 kHz to 44.1 kHz", {kTagPcm, 2, 48000, 24}, 44100, 2, 16384},
        {"32-bit to mono", {kTagPcm, 2, 44100, 32}, 44100, 1, 1000},
        {"float 96 kHz 6 channels", {kTagExtensible, 6, 96000, 32, kTagFloat}, 48000, 2, 16384},
        {"double float", {kTagFloat, 2, 32000, 64}, 32000, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.in, c.outRateHz, c.outChannels);
        const double seconds = 1.5;
        writeAll(sineSamples(c.in, seconds), c.blockBytes);
        ASSERT_EQ(m_writer->ops->finish(m_writer), WMAUD_OK);
        // Nulling m_writer lets the next open() start clean and keeps TearDown from releasing this
        // writer again.
        m_writer->ops->release(m_writer);
        m_writer = nullptr;

        const WmaProbe probe = probeWma(outPath());
        ASSERT_TRUE(probe.opened);
        EXPECT_EQ(probe.format, "asf");
        EXPECT_EQ(probe.codec, "wmav2");
        EXPECT_EQ(probe.sampleRateHz, c.outRateHz);
        EXPECT_EQ(probe.channels, c.outChannels);
        // The fixture's default 128 kbps should be reported as 128000 bit/s.
        EXPECT_EQ(probe.bitRate, 128000);
        EXPECT_NEAR(probe.durationSeconds, seconds, 0.05);
        // A 440 Hz sine survives the conversion: garbled samples would not.
        EXPECT_NEAR(probe.zeroCrossings / seconds, 440, 20);
        // A half-scale sine peaks near 0.5, so 0.2 leaves room for codec loss.
        EXPECT_GT(probe.peak, 0.2);
    }
}

TEST_F(WmaudTest, ExtremeRateRatiosStayBounded) {
    // 3 s at 1 Hz rises to 48 kHz; 0.2 s at 768 kHz falls to 8 kHz.
    const std::pair<Format, int32_t> cases[] = {{{kTagPcm, 2, 1, 16}, 48000},
                                                {{kTagPcm, 2, 768000, 16}, 8000}};
    for (const auto& [in, outRateHz] : cases) {
        SCOPED_TRACE(in.rateHz);
        open(in, outRateHz, 2, 32);
        const double seconds = in.rateHz == 1 ? 3 : 0.2;
        // The constant bytes matter only for duration. Example: 0.2 s at 768000 Hz is 153600
        // frames of 4 bytes, 614400 bytes in all.
        writeAll(std::vector<uint8_t>(size_t(seconds * in.rateHz) * in.blockAlign(), 0x10));
        ASSERT_EQ(m_writer->ops->finish(m_writer), WMAUD_OK);
        m_writer->ops->release(m_writer);
        m_writer = nullptr;
        // Decoding is skipped, since only the container's duration is checked.
        const WmaProbe probe = probeWma(outPath(), false);
        ASSERT_TRUE(probe.opened);
        if (in.rateHz > 1) {  // three samples at 1 Hz are too few for the resampler to say much
            EXPECT_NEAR(probe.durationSeconds, seconds, 0.05);
        }
    }
}

// finish with no samples written must still produce a WMA file that opens.
TEST_F(WmaudTest, EmptyFileIsValid) {
    open({kTagPcm, 2, 44100, 16});
    ASSERT_EQ(m_writer->ops->finish(m_writer), WMAUD_OK);
    const WmaProbe probe = probeWma(outPath(), false);
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(probe.codec, "wmav2");
}

TEST_F(WmaudTest, TextAttributesBecomeMetadata) {
    open({kTagPcm, 2, 44100, 16});
    EXPECT_EQ(setText(u"Title", u"夜の曲"), WMAUD_OK);
    EXPECT_EQ(setText(u"Author", u"Author 1"), WMAUD_OK);
    EXPECT_EQ(setText(u"Copyright", u"(c) 2026"), WMAUD_OK);
    EXPECT_EQ(setText(u"Description", u"desc"), WMAUD_OK);
    // Accepted, and test 597 checks that no rating entry appears in the file.
    EXPECT_EQ(setText(u"Rating", u""), WMAUD_OK);  // empty: nothing written
    const uint32_t one = 1;
    const std::u16string drm = u"use_drm";
    EXPECT_EQ(
        m_writer->ops->setAttribute(m_writer, reinterpret_cast<const WmaudChar16*>(drm.c_str()),
                                    WMAUD_TYPE_DWORD, &one, 4),
        WMAUD_OK);
    // Attribute names outside the handled set are refused with WMAUD_E_UNSUPPORTED.
    EXPECT_EQ(setText(u"Album", u"x"), WMAUD_E_UNSUPPORTED);
    const char16_t lone[] = {0xD800, 0};
    // A lone high surrogate followed by NUL is refused as an invalid argument.
    EXPECT_EQ(setText(u"Title", lone), WMAUD_E_INVALIDARG);

    writeAll(sineSamples({kTagPcm, 2, 44100, 16}, 0.2));
    // Attributes are refused once samples have been written.
    EXPECT_EQ(setText(u"Title", u"too late"), WMAUD_E_STATE);
    ASSERT_EQ(m_writer->ops->finish(m_writer), WMAUD_OK);

    WmaProbe probe = probeWma(outPath(), false);
    ASSERT_TRUE(probe.opened);
    // Non-ASCII text must come back from the file as the same UTF-8.
    EXPECT_EQ(probe.metadata["title"], "夜の曲");
    // libavformat's ASF reader names the Author field "artist"
    EXPECT_EQ(probe.metadata["artist"], "Author 1");
    EXPECT_EQ(probe.metadata["copyright"], "(c) 2026");
    EXPECT_EQ(probe.metadata["comment"], "desc");
    EXPECT_EQ(probe.metadata.count("rating"), 0u);
}

TEST_F(WmaudTest, OrderAndValueErrors) {
    ASSERT_EQ(wmaud_createWriter(outPath().c_str(), &m_writer), WMAUD_OK);
    const uint8_t byte = 0;
    // Before setInputFormat, every later step returns WMAUD_E_STATE.
    EXPECT_EQ(m_writer->ops->setOutputFormat(m_writer, 128, 44100, 2, 1), WMAUD_E_STATE);
    EXPECT_EQ(m_writer->ops->writeSamples(m_writer, &byte, 1), WMAUD_E_STATE);
    EXPECT_EQ(m_writer->ops->finish(m_writer), WMAUD_E_STATE);
    EXPECT_EQ(m_writer->ops->reserved(m_writer), WMAUD_E_UNSUPPORTED);
    EXPECT_EQ(m_writer->ops->setInputFormat(m_writer, nullptr), WMAUD_E_INVALIDARG);
    const auto record = fullRecord({kTagPcm, 2, 44100, 16});
    ASSERT_EQ(m_writer->ops->setInputFormat(m_writer, record.data()), WMAUD_OK);

    struct Out {
        int32_t kbps, rateHz, channels, mode;
    };
    // The formats are refused for a 96 kHz rate, 3 or 0 channels, 8 or 0 kbps, mode 4 and a
    // negative rate, in that order.
    for (const Out& o :
         {Out{128, 96000, 2, 1}, Out{128, 44100, 3, 1}, Out{128, 44100, 0, 1}, Out{8, 44100, 2, 1},
          Out{0, 44100, 2, 1}, Out{128, 44100, 2, 4}, Out{128, -1, 2, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << o.kbps << " " << o.rateHz << " " << o.channels << " " << o.mode);
        EXPECT_EQ(m_writer->ops->setOutputFormat(m_writer, o.kbps, o.rateHz, o.channels, o.mode),
                  WMAUD_E_OUTPUTFORMAT);
    }
    // A refused setOutputFormat leaves the writer able to accept a valid one.
    ASSERT_EQ(m_writer->ops->setOutputFormat(m_writer, 64, 22050, 1, 0), WMAUD_OK);
    EXPECT_EQ(m_writer->ops->writeSamples(m_writer, nullptr, 4), WMAUD_E_INVALIDARG);
    ASSERT_EQ(m_writer->ops->finish(m_writer), WMAUD_OK);
    // After finish, both a second finish and writeSamples are out of order.
    EXPECT_EQ(m_writer->ops->finish(m_writer), WMAUD_E_STATE);
    EXPECT_EQ(m_writer->ops->writeSamples(m_writer, &byte, 1), WMAUD_E_STATE);
}

TEST_F(WmaudTest, CreateFailsCleanly) {
    // A non-null starting value shows that the failed call writes null to the out-pointer.
    WmaWriter* writer = reinterpret_cast<WmaWriter*>(1);
    // The parent folder does not exist, so opening the file fails with WMAUD_E_IO.
    EXPECT_EQ(wmaud_createWriter((m_dir / "missing" / "x.wma").c_str(), &writer), WMAUD_E_IO);
    EXPECT_EQ(writer, nullptr);
    EXPECT_EQ(wmaud_createWriter("", &writer), WMAUD_E_INVALIDARG);
    EXPECT_EQ(wmaud_createWriter(nullptr, &writer), WMAUD_E_INVALIDARG);
    EXPECT_EQ(wmaud_createWriter(outPath().c_str(), nullptr), WMAUD_E_INVALIDARG);
}

TEST_F(WmaudTest, NameWithColonIsAPlainFile) {
    // A relative name that looks like a URL still names a file here.
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir);
    const int32_t rc = wmaud_createWriter("http:example.wma", &m_writer);
    // The working folder is restored before any assertion, so a failure cannot leave it changed
    // for later tests.
    fs::current_path(previous);
    ASSERT_EQ(rc, WMAUD_OK);
    // The file must sit in the test folder under exactly the name given.
    EXPECT_TRUE(fs::exists(m_dir / "http:example.wma"));
}

}  // namespace
