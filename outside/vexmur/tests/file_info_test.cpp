// vexmur_getFileInfo and vexmur_open on tagged files made from the fixtures.

#include "id3_builder.h"
#include "vexmur.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

using namespace vexmur::test;

namespace {

// Each test gets its own scratch folder; tagged() builds a file there by joining head bytes, a
// fixture's bytes and tail bytes, so a tag can be put in front of or behind real audio.
class FileInfo : public ::testing::Test {
protected:
    std::string tagged(const std::string& name, const Bytes& head, const std::string& source,
                       const Bytes& tail) {
        writeFile(m_dir.file(name), cat({head, readFile(fixture(source)), tail}));
        return m_dir.file(name);
    }

    ScratchDir m_dir;
    // Value-initialised, so every test starts from zeroed records.
    TagInfo m_tag{};
    FormatInfo m_format{};
};

}  // namespace

TEST_F(FileInfo, Utf16JapaneseId3v2) {
    // A version 3 tag whose three text frames are UTF-16 with a BOM, followed by a 100000-byte
    // APIC body of 0xFF bytes and 512 zero bytes of padding.
    const Bytes head = tag(3, 0,
                           cat({frame23("TIT2", utf16({0x685C, 0x306E, 0x6B4C})),  // 桜の歌
                                frame23("TPE1", utf16({0x5C71, 0x7530})),          // 山田
                                frame23("TALB", utf16({0x30D9, 0x30B9, 0x30C8})),  // ベスト
                                frame23("APIC", Bytes(100000, 0xFF)), Bytes(512, 0)}));
    // No tail, so the file has no ID3v1 trailer and every field must come from the ID3v2 tag.
    const std::string path = tagged("jp.mp3", head, "cbr_mpeg1.mp3", {});
    ASSERT_EQ(vexmur_getFileInfo(path.c_str(), &m_tag, &m_format), VEXMUR_OK);
    EXPECT_STREQ(m_tag.Title, "桜の歌");
    EXPECT_STREQ(m_tag.Artist, "山田");
    EXPECT_STREQ(m_tag.Album, "ベスト");
    // No genre frame and no ID3v1 genre byte, so the library reports -1.
    EXPECT_EQ(m_tag.Genre, -1);
    EXPECT_EQ(m_format.Codec, 1);
    EXPECT_EQ(m_format.MpegVersion, 10);
    EXPECT_EQ(m_format.Layer, 3);
    EXPECT_EQ(m_format.SampleRate, 44100);
    EXPECT_EQ(m_format.Id3v2Version, 3);

    // The tag (with its large picture) does not disturb decoding or length.
    ASSERT_EQ(vexmur_init(), VEXMUR_OK);
    TrackInfo track{};
    EXPECT_EQ(vexmur_open(path.c_str(), &track), VEXMUR_OK);
    // The fixture's own length, unchanged by the roughly 100 KB tag placed before the audio.
    EXPECT_EQ(track.TotalSeconds, 3);
    vexmur_free();
}

TEST_F(FileInfo, ShiftJisId3v1) {
    // Title and artist are Shift-JIS bytes while the album holds the Latin-1 byte 0xC0, so each
    // field must be judged on its own; the genre byte is 13.
    const Bytes v1 = id3v1(raw({0x83, 0x65, 0x83, 0x58, 0x83, 0x67}),  // テスト
                           raw({0x89, 0xCC, 0x8E, 0xE8}),              // 歌手
                           text("Latin \xC0 la carte"), 13);
    const std::string path = tagged("sjis.mp3", {}, "mpeg2_22050.mp3", v1);
    ASSERT_EQ(vexmur_getFileInfo(path.c_str(), &m_tag, &m_format), VEXMUR_OK);
    EXPECT_STREQ(m_tag.Title, "テスト");
    EXPECT_STREQ(m_tag.Artist, "歌手");
    EXPECT_STREQ(m_tag.Album, "Latin À la carte");
    // The year is the fixed one that id3v1() writes into every trailer.
    EXPECT_STREQ(m_tag.Year, "1999");
    EXPECT_EQ(m_tag.Genre, 13);
    EXPECT_EQ(m_format.MpegVersion, 20);
    EXPECT_EQ(m_format.HasId3v1, 1);
}

TEST_F(FileInfo, VbrIsSetWhenAHeaderMarksIt) {
    const struct {
        const char* file;
        int vbr;
    } cases[] = {
        {"vbr_xing.mp3", 1},    // a Xing header
        {"vbr_vbri.mp3", 1},    // a Fraunhofer VBRI header
        {"vbr_noxing.mp3", 0},  // VBR, but nothing says so
    };
    for (const auto& c : cases) {
        // A null tag pointer is allowed when only the format is wanted.
        ASSERT_EQ(vexmur_getFileInfo(fixture(c.file).c_str(), nullptr, &m_format), VEXMUR_OK);
        EXPECT_EQ(m_format.Vbr, c.vbr) << c.file;
        EXPECT_EQ(m_format.Codec, 1) << c.file;
    }
    // Behind an ID3v2 tag as well.
    const std::string path =
        tagged("vbri.mp3", tag(3, 0, frame23("TIT2", latin1("T"))), "vbr_vbri.mp3", {});
    // The VBRI header must still be found after skipping the tag that now comes first.
    ASSERT_EQ(vexmur_getFileInfo(path.c_str(), nullptr, &m_format), VEXMUR_OK);
    EXPECT_EQ(m_format.Vbr, 1);
}

TEST_F(FileInfo, LongTitleIsCutAtCharacterBoundary) {
    // Sixty three-byte characters, more than the Title field holds.
    std::string title;
    for (int i = 0; i < 60; ++i)
        title += "あ";  // 180 bytes of UTF-8
    const std::string path =
        tagged("long.mp3", tag(4, 0, frame24("TIT2", utf8(title))), "mpeg25_8000.mp3", {});
    // Only tags are asked for, so the format pointer may be null.
    ASSERT_EQ(vexmur_getFileInfo(path.c_str(), &m_tag, nullptr), VEXMUR_OK);
    // A cut at 127 bytes would split the 43rd character, so only its first 126 bytes may remain.
    EXPECT_EQ(std::string(m_tag.Title), title.substr(0, 126));  // 42 whole characters in 127 bytes
}

TEST_F(FileInfo, UntaggedWavAndUnreadableFiles) {
    writeFile(m_dir.file("a.wav"), makeWav({22050, 2, 24, false}, 100));
    ASSERT_EQ(vexmur_getFileInfo(m_dir.file("a.wav").c_str(), &m_tag, &m_format), VEXMUR_OK);
    // An untagged WAV reads as empty strings with genre -1.
    EXPECT_STREQ(m_tag.Title, "");
    EXPECT_STREQ(m_tag.Artist, "");
    EXPECT_EQ(m_tag.Genre, -1);
    EXPECT_EQ(m_format.Codec, 2);
    EXPECT_EQ(m_format.SampleRate, 22050);
    EXPECT_EQ(m_format.Channels, 2);
    EXPECT_EQ(m_format.BitsPerSample, 24);

    // Filling the record with 'x' lets the check below show that the failing call clears Title
    // instead of leaving old bytes.
    std::memset(&m_tag, 'x', sizeof(m_tag));
    EXPECT_EQ(vexmur_getFileInfo(m_dir.file("missing.mp3").c_str(), &m_tag, &m_format),
              VEXMUR_E_FILE);
    EXPECT_STREQ(m_tag.Title, "");
    // m_format still held the WAV's codec 2, so 0 here shows that a failure resets it.
    EXPECT_EQ(m_format.Codec, 0);
    EXPECT_EQ(vexmur_getFileInfo(m_dir.path().c_str(), &m_tag, &m_format), VEXMUR_E_FILE)
        << "a folder";
    // Under POSIX, opening a named pipe for reading waits for a writer, so the call must turn it
    // away as VEXMUR_E_FILE without blocking.
    ASSERT_EQ(mkfifo(m_dir.file("pipe.mp3").c_str(), 0600), 0);
    EXPECT_EQ(vexmur_getFileInfo(m_dir.file("pipe.mp3").c_str(), &m_tag, &m_format), VEXMUR_E_FILE);
}
