/*
 * Drives Encoder against FakeSdk, which records each writer call. Tests check the order of SDK
 * calls, the attributes sent, the block sizes and what ends up in the output folder. Each test
 * writes a WAV, opens it with encodeOpen, starts the worker with encodeStart and polls
 * getEncodeState until it reads 0. WriteGate pauses the worker inside a chosen write, so stop,
 * reopen and free can be tried while a block is in hand. Results come back from getEncodeResult as
 * DSKO_RESULT_* values.
 */
#include "encoder.h"

#include "fake_sdk.h"
#include "temp_dir.h"
#include "wave_test_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

using namespace daskoro;
using namespace wavetest;
using namespace std::chrono_literals;

namespace {

// The format of every generated WAV; its values come back in EncodeInfo after an open.
const Format kStereo16{kTagPcm, 2, 44100, 16};
// The text attributes in the order the encoder sets them; tests compare against this list exactly.
const std::vector<std::string> kTextNames = {"Title", "Author", "Copyright", "Description",
                                             "Rating"};

// Blocks the worker inside a chosen write until the test lets it go.
class WriteGate {
public:
    // Arming replaces fake.onWrite, so one gate works per FakeSdk; indexes count writes from 0, so
    // index 1 is the second block.
    void arm(FakeSdk& fake, size_t index) {
        // The worker holds its own share of the release, so the gate may go
        // out of scope while the worker is still waking up.
        fake.onWrite = [this, index, released = m_release.get_future().share()](size_t i) {
            if (i != index)
                return;
            m_entered.set_value();
            released.wait();
        };
    }
    void waitEntered() {
        // The 10-second limit makes a worker that never reaches the chosen write fail the test
        // instead of hanging it.
        ASSERT_EQ(m_entered.get_future().wait_for(10s), std::future_status::ready);
    }
    // Each test that arms a gate must open it, or the worker stays blocked and the free in the
    // fixture's destructor waits on it.
    void open() { m_release.set_value(); }

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

class EncoderTest : public ::testing::Test {
protected:
    EncoderTest() {
        // The fake functions reach the test through this static, so one fixture lives at a time;
        // the destructor frees the encoder before clearing it because free still ends in finish
        // and release calls.
        FakeSdk::current = &m_fake;
        m_options.OutputBitrate = 128;
        m_options.OutputSampleRate = 44100;
        m_options.OutputChannels = 2;
        // Mode 1 is passed to the SDK unchanged, as OutputModeMapping shows.
        m_options.OutputMode = 1;
    }
    ~EncoderTest() override {
        m_encoder.free();
        FakeSdk::current = nullptr;
    }

    std::string wav(uint32_t dataBytes, const std::string& name = "in.wav") {
        // Every data byte is 0x11; only the count matters to these tests.
        return m_dir.write(name, wavFile(kStereo16, std::vector<uint8_t>(dataBytes, 0x11)));
    }
    int32_t open(const std::string& wavPath) {
        return m_encoder.encodeOpen(wavPath.c_str(), out().c_str(), &m_info, &m_options);
    }
    std::string out() const { return m_dir.file("out.wma"); }

    // Polls as the GUI does until the state drops to 0; returns the result.
    int32_t runToEnd() {
        EXPECT_EQ(m_encoder.encodeStart(), 1);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        uint32_t bytes = 0;
        // The loop gives up after 10 seconds, so a hung worker fails the test instead of blocking
        // it.
        while (m_encoder.getEncodeState(&bytes) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return m_encoder.getEncodeResult();
    }

    std::vector<std::string> callsFrom(const std::string& first) const {
        // When first was never called, find yields end and the result is empty.
        const auto it = std::find(m_fake.calls.begin(), m_fake.calls.end(), first);
        return {it, m_fake.calls.end()};
    }

    std::vector<std::string> attributeNames() const {
        std::vector<std::string> names;
        for (const auto& a : m_fake.attributes)
            names.push_back(a.name);
        return names;
    }

    TempDir m_dir;
    FakeSdk m_fake;
    // The factory hands the encoder FakeSdk::create as its writer-creation function.
    Encoder m_encoder{[] { return &FakeSdk::create; }};
    WmaOptions m_options{};
    EncodeInfo m_info{};
};

TEST_F(EncoderTest, CompleteRunInBlocks) {
    ASSERT_EQ(open(wav(40000)), 1);
    EXPECT_EQ(m_info.Channels, 2);
    EXPECT_EQ(m_info.BitsPerSample, 16);
    EXPECT_EQ(m_info.SamplesPerSec, 44100);
    EXPECT_EQ(m_info.DataBytes, 40000);
    EXPECT_EQ(runToEnd(), DSKO_RESULT_COMPLETED);

    // 40000 bytes go out in 16384-byte blocks: 16384 + 16384 + 7232 = 40000.
    const std::vector<std::string> expected = {"create",
                                               "setInputFormat",
                                               "setOutputFormat 128 44100 2 1",
                                               "setAttribute Title",
                                               "setAttribute Author",
                                               "setAttribute Copyright",
                                               "setAttribute Description",
                                               "setAttribute Rating",
                                               "write 16384",
                                               "write 16384",
                                               "write 7232",
                                               "finish",
                                               "release"};
    EXPECT_EQ(m_fake.calls, expected);

    // The writer wrote to an unnamed file (reached through /proc), which got
    // the output's name at the end.
    EXPECT_EQ(m_fake.createdPath.rfind("/proc/self/fd/", 0), 0u) << m_fake.createdPath;
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"in.wav", "out.wma"}));

    // The state stays 0 with the last count.
    for (int i = 0; i < 2; ++i) {
        uint32_t bytes = 0;
        EXPECT_EQ(m_encoder.getEncodeState(&bytes), 0);
        EXPECT_EQ(bytes, 40000u);
    }
    EXPECT_EQ(m_encoder.getEncodeResult(), DSKO_RESULT_COMPLETED);
    EXPECT_EQ(m_encoder.encodeStop(), 0);
    EXPECT_EQ(m_encoder.encodeStart(), 0);  // nothing open any more
}

TEST_F(EncoderTest, TextAttributesEvenWhenEmpty) {
    ASSERT_EQ(open(wav(100)), 1);
    ASSERT_EQ(attributeNames(), kTextNames);
    for (const auto& a : m_fake.attributes) {
        EXPECT_EQ(a.type, WMAUD_TYPE_STRING);
        EXPECT_EQ(a.text, u"");
        EXPECT_EQ(a.bytes, 2);  // a lone NUL
    }

    m_fake.attributes.clear();
    std::strcpy(m_options.TitleText, "夜の曲");
    std::memset(m_options.AuthorText, 'a', sizeof m_options.AuthorText);  // fills the field, no NUL
    std::strcpy(m_options.RatingText, "bad \xff byte");
    ASSERT_EQ(open(wav(100)), 1);
    EXPECT_EQ(m_fake.attributes[0].text, u"夜の曲");
    // Three characters plus the NUL, two bytes each, make 8 bytes.
    EXPECT_EQ(m_fake.attributes[0].bytes, (3 + 1) * 2);
    EXPECT_EQ(m_fake.attributes[1].text, std::u16string(128, u'a'));
    // The 128-byte field with no NUL is read to its full size, giving 128 characters; the added
    // NUL makes 258 bytes.
    EXPECT_EQ(m_fake.attributes[1].bytes, (128 + 1) * 2);
    // 0xFF is never a valid lead byte, so it alone becomes U+FFFD and the text around it survives.
    EXPECT_EQ(m_fake.attributes[4].text, u"bad \uFFFD byte");
}

TEST_F(EncoderTest, UseDrmOnlyWhenExactlyOneAndAfterTheTexts) {
    // 2 and -1 are checked so that only exactly 1 adds use_drm.
    for (const int32_t useDrm : {1, 0, 2, -1}) {
        SCOPED_TRACE(useDrm);
        m_fake.attributes.clear();
        m_options.UseDrm = useDrm;
        ASSERT_EQ(open(wav(100)), 1);
        auto expected = kTextNames;
        if (useDrm == 1)
            expected.push_back("use_drm");
        ASSERT_EQ(attributeNames(), expected);
        if (useDrm == 1) {
            EXPECT_EQ(m_fake.attributes.back().type, WMAUD_TYPE_DWORD);
            EXPECT_EQ(m_fake.attributes.back().bytes, 4);
            EXPECT_EQ(m_fake.attributes.back().dword, 1u);
        }
    }
}

TEST_F(EncoderTest, OutputModeMapping) {
    // Pairs of option mode and SDK mode: 0 gives 2, 1 gives 1, 2 gives 3, and anything else, even
    // 3 or -1, gives 0.
    const std::pair<int32_t, int32_t> cases[] = {{0, 2}, {1, 1}, {2, 3}, {7, 0}, {-1, 0}, {3, 0}};
    for (const auto& [mode, sdkMode] : cases) {
        SCOPED_TRACE(mode);
        m_fake.calls.clear();
        // All options are reset with empty texts, so the cases differ only in the mode.
        m_options = {64, 22050, 1, mode, 0, {}, {}, {}, {}, {}};
        ASSERT_EQ(open(wav(100)), 1);
        // at(1) is the call made right after setInputFormat.
        EXPECT_EQ(callsFrom("setInputFormat").at(1),
                  "setOutputFormat 64 22050 1 " + std::to_string(sdkMode));
    }
}

// A stopped run (the window closing, say) ends after the block in hand and
// leaves no partial file under the output path: an earlier file stays.
TEST_F(EncoderTest, StopEndsAfterTheBlockInHandAndDiscardsTheFile) {
    EXPECT_EQ(m_encoder.encodeStop(), 0);  // nothing running
    // An existing out.wma that a stopped run must leave untouched.
    m_dir.write("out.wma", {'o', 'l', 'd'});
    ASSERT_EQ(open(wav(10 * 16384)), 1);
    EXPECT_EQ(m_encoder.encodeStop(), 0);  // opened, not started

    WriteGate gate;
    // Index 1 pauses the worker in the second of ten blocks, so the stop lands mid-run.
    gate.arm(m_fake, 1);
    ASSERT_EQ(m_encoder.encodeStart(), 1);
    gate.waitEntered();
    EXPECT_EQ(m_encoder.encodeStop(), 1);
    uint32_t bytes = 0;
    // The state already reads 0 once the stop is asked, while the worker is still inside the
    // write.
    EXPECT_EQ(m_encoder.getEncodeState(&bytes), 0);
    EXPECT_EQ(m_encoder.encodeStop(), 0);  // already asked
    gate.open();

    EXPECT_EQ(m_encoder.getEncodeResult(), DSKO_RESULT_STOPPED);
    EXPECT_EQ(m_encoder.getEncodeState(&bytes), 0);
    // Both blocks handed to the writer count: 2 × 16384 = 32768, the second finished after the
    // stop.
    EXPECT_EQ(bytes, 2u * 16384);
    EXPECT_EQ(m_fake.writes.size(), 2u);
    // Even a stopped run calls finish before release.
    EXPECT_EQ(callsFrom("finish"), (std::vector<std::string>{"finish", "release"}));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"in.wav", "out.wma"}));
    std::ifstream old(out());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
}

TEST_F(EncoderTest, StopOnTheLastBlockStillCompletes) {
    // With two blocks the paused one is the last, so the stop has nothing left to cut and the run
    // completes.
    ASSERT_EQ(open(wav(2 * 16384)), 1);
    WriteGate gate;
    gate.arm(m_fake, 1);
    ASSERT_EQ(m_encoder.encodeStart(), 1);
    gate.waitEntered();
    EXPECT_EQ(m_encoder.encodeStop(), 1);
    gate.open();
    EXPECT_EQ(m_encoder.getEncodeResult(), DSKO_RESULT_COMPLETED);
    EXPECT_TRUE(std::filesystem::exists(out()));
}

TEST_F(EncoderTest, FailedOpenThenAGoodOne) {
    const std::string good = wav(40000);
    struct Case {
        const char* what;
        std::string wavPath;
        // The FakeSdk status to make negative; null leaves every status at success, so only the
        // input file is at fault.
        int32_t FakeSdk::*status;
    };
    const Case cases[] = {
        {"missing file", m_dir.file("missing.wav"), nullptr},
        {"not a WAV", m_dir.write("text.wav", std::vector<uint8_t>(100, 'x')), nullptr},
        {"no data chunk", m_dir.write("nodata.wav", riffFile({{"fmt ", formatRecord(kStereo16)}})),
         nullptr},
        {"writer not created", good, &FakeSdk::createStatus},
        {"input format refused", good, &FakeSdk::inputStatus},
        {"output format refused", good, &FakeSdk::outputStatus},
    };
    const auto inputs = m_dir.entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake for each case keeps the created and released writer counts comparable.
        m_fake = FakeSdk{};
        if (c.status)
            m_fake.*c.status = WMAUD_E_INPUTFORMAT;
        EXPECT_EQ(open(c.wavPath), 0);
        // Any writer the failed open created must already be released.
        EXPECT_EQ(m_fake.createdWriters, m_fake.releasedWriters);
        EXPECT_EQ(m_dir.entries(), inputs);  // no output, no temporary
        EXPECT_EQ(m_encoder.encodeStart(), 0);
    }
    m_fake = FakeSdk{};
    ASSERT_EQ(open(good), 1);
    EXPECT_EQ(runToEnd(), DSKO_RESULT_COMPLETED);
    EXPECT_EQ(m_fake.writes.size(), 3u);

    // Null input or output paths, an empty output path, and null info or options are each refused
    // with 0.
    EXPECT_EQ(m_encoder.encodeOpen(nullptr, out().c_str(), &m_info, &m_options), 0);
    EXPECT_EQ(m_encoder.encodeOpen(good.c_str(), nullptr, &m_info, &m_options), 0);
    EXPECT_EQ(m_encoder.encodeOpen(good.c_str(), "", &m_info, &m_options), 0);
    EXPECT_EQ(m_encoder.encodeOpen(good.c_str(), out().c_str(), nullptr, &m_options), 0);
    EXPECT_EQ(m_encoder.encodeOpen(good.c_str(), out().c_str(), &m_info, nullptr), 0);
    // A factory returning an empty function also makes the open fail.
    EXPECT_EQ(Encoder([] {
                  return WmaudCreateWriterFn{};
              }).encodeOpen(good.c_str(), out().c_str(), &m_info, &m_options),
              0);
}

TEST_F(EncoderTest, DataCutByTheEndOfTheFileEncodesWhatIsThere) {
    // A recording cut short: its data chunk claims 40000 bytes, 20000 are there.
    const auto cut =
        riffFile({{"fmt ", formatRecord(kStereo16)}, {"data", std::vector<uint8_t>(20000), 40000}},
                 "WAVE", 4 + 24 + 8 + 40000);
    ASSERT_EQ(open(m_dir.write("cut.wav", cut)), 1);
    // DataBytes reports the 20000 bytes present, not the 40000 claimed.
    EXPECT_EQ(m_info.DataBytes, 20000);
    EXPECT_EQ(runToEnd(), DSKO_RESULT_COMPLETED);
    uint32_t bytes = 0;
    EXPECT_EQ(m_encoder.getEncodeState(&bytes), 0);
    EXPECT_EQ(bytes, 20000u);
    // 20000 = 16384 + 3616.
    EXPECT_EQ(callsFrom("write 16384"),
              (std::vector<std::string>{"write 16384", "write 3616", "finish", "release"}));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"cut.wav", "out.wma"}));
}

TEST_F(EncoderTest, FailedRunLeavesNoFileAndKeepsTheOldOne) {
    struct Case {
        const char* what;
        std::string wavPath;
        int failWriteAt;
        int32_t finishStatus;
        uint32_t bytesEncoded;
        uintmax_t shrinkTo;  // cut the file after the open; 0: leave it
    };
    // bytesEncoded follows the failure point: write index 1 fails after two blocks (32768), the
    // shrunk file allows one block (16384), and finish fails after all 40000.
    const Case cases[] = {
        {"write fails", wav(40000), 1, WMAUD_OK, 32768, 0},
        // the end of the file moved after the open: a read error, not the end of the data
        {"file shrinks during the run", wav(40000, "shrinks.wav"), -1, WMAUD_OK, 16384, 44 + 20000},
        {"finish fails", wav(40000), -1, WMAUD_E_IO, 40000,
         0},  // last: its writer is still held below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_dir.write("out.wma", {'o', 'l', 'd'});
        const auto before = m_dir.entries();
        m_fake = FakeSdk{};
        m_fake.failWriteAt = c.failWriteAt;
        m_fake.finishStatus = c.finishStatus;
        ASSERT_EQ(open(c.wavPath), 1);
        if (c.shrinkTo != 0)
            std::filesystem::resize_file(c.wavPath, c.shrinkTo);
        EXPECT_EQ(runToEnd(), DSKO_RESULT_FAILED);
        uint32_t bytes = 0;
        EXPECT_EQ(m_encoder.getEncodeState(&bytes), 0);
        EXPECT_EQ(bytes, c.bytesEncoded);
        EXPECT_EQ(m_dir.entries(), before);
        std::ifstream old(out());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
        // After a failed finish the writer is not released, so finish is the last call; otherwise
        // release is.
        EXPECT_EQ(m_fake.calls.back(), c.finishStatus < 0 ? "finish" : "release");
    }
    // The writer held after a failed finish is released by the next open.
    m_fake = FakeSdk{};
    ASSERT_EQ(open(wav(100)), 1);
    // The fresh fake counts from 0, so this 1 is the writer left over from the finish-fails case.
    EXPECT_EQ(m_fake.releasedWriters, 1);
}

TEST_F(EncoderTest, MisuseIsRefused) {
    EXPECT_EQ(m_encoder.encodeStart(), 0);  // never opened
    ASSERT_EQ(open(wav(4 * 16384)), 1);
    // The second open releases the first writer, and the abandoned output leaves no file behind.
    ASSERT_EQ(open(wav(100, "second.wav")), 1);  // the first open is abandoned
    EXPECT_EQ(m_fake.releasedWriters, 1);
    // The pending output has no name in the folder; the SDK got its /proc one.
    EXPECT_EQ(m_fake.createdPath.rfind("/proc/self/fd/", 0), 0u) << m_fake.createdPath;
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"in.wav", "second.wav"}));

    ASSERT_EQ(open(wav(4 * 16384)), 1);
    WriteGate gate;
    gate.arm(m_fake, 0);
    ASSERT_EQ(m_encoder.encodeStart(), 1);
    // A second start while the worker runs is refused.
    EXPECT_EQ(m_encoder.encodeStart(), 0);
    gate.waitEntered();
    EXPECT_EQ(open(wav(100, "third.wav")), 0);  // a worker is running
    // The result stays NONE while the worker is still running.
    EXPECT_EQ(m_encoder.getEncodeResult(), DSKO_RESULT_NONE);
    gate.open();
}

TEST_F(EncoderTest, FreeWaitsForTheWorker) {
    ASSERT_EQ(open(wav(8 * 16384)), 1);
    WriteGate gate;
    gate.arm(m_fake, 0);
    ASSERT_EQ(m_encoder.encodeStart(), 1);
    gate.waitEntered();
    auto freed = std::async(std::launch::async, [this] { m_encoder.free(); });
    EXPECT_EQ(freed.wait_for(50ms), std::future_status::timeout);  // held by the write in hand
    gate.open();
    freed.get();
    EXPECT_EQ(callsFrom("finish"), (std::vector<std::string>{"finish", "release"}));
    // The worker stops after the block in hand, so only one write happens.
    EXPECT_EQ(m_fake.writes.size(), 1u);
    EXPECT_EQ(m_encoder.getEncodeResult(), DSKO_RESULT_STOPPED);
    // Unlike a completed run, no out.wma is left.
    EXPECT_EQ(m_dir.entries(), std::vector<std::string>{"in.wav"});
}

TEST_F(EncoderTest, FreeAfterAnOpenThatNeverStarted) {
    ASSERT_EQ(open(wav(100)), 1);
    m_encoder.free();
    // Freeing an opened but unstarted encoder still finishes and releases the writer, yet leaves
    // no output file.
    EXPECT_EQ(callsFrom("finish"), (std::vector<std::string>{"finish", "release"}));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"in.wav"}));
}

}  // namespace
