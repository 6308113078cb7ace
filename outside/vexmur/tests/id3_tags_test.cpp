/*
 * Checks readTags, which takes bytes from a file's start and bytes from its end and returns the
 * ID3 fields found in them. Most tests are tables of built tags with the expected title, artist
 * and album, looped over with each row's name attached to any failure. One test mutates tags at
 * random and requires only that readTags returns with a bounded title.
 */
#include "id3_tags.h"
#include "id3_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vexmur;
using namespace vexmur::test;

namespace {

const Bytes kSjisTitle = raw({0x83, 0x65, 0x83, 0x58, 0x83, 0x67});  // テスト
const Bytes kSjisArtist = raw({0x93, 0xFA, 0x96, 0x7B});             // 日本

// head stands for a file's first bytes, where an ID3v2 tag sits, and tail for its last, where an
// ID3v1 trailer sits; an empty expectation means the field must come out empty.
struct TagCase {
    const char* name;
    Bytes head;
    Bytes tail;
    const char* title;
    const char* artist;
    const char* album;
};

}  // namespace

// In the unsynchronisation rows the reader must drop the inserted zeros. The whole v2.3 tag is
// flagged 0x80, while the v2.4 frame has flags 0x0003 and a length indicator of 7, its body before
// unsynchronising: an encoding byte, two BOM bytes and two 2-byte units. 0xFFFF - 0x00DE is
// 0xFF21, whose little-endian bytes put 0xFF before the unit 'x'. The v2.3 extended header is a
// 4-byte size of 6 followed by 6 bytes.
TEST(Id3Tags, ReadsEachVersionAndEncoding) {
    // Rows also check that Latin-1 accents stay Latin-1 while Latin-1-declared bytes that read as
    // Shift-JIS are taken as Shift-JIS, that only the first of several zero-separated strings is
    // kept, that ID3v1 trailing spaces are trimmed, and that ID3v1 only fills fields ID3v2 left
    // empty.
    const TagCase cases[] = {
        {"v2.2 latin1",
         tag(2, 0,
             cat({frame22("TT2", latin1("Title")), frame22("TP1", latin1("Artist")),
                  frame22("TAL", latin1("Album"))})),
         {},
         "Title",
         "Artist",
         "Album"},
        {"v2.3 utf-16 japanese",
         tag(3, 0,
             cat({frame23("TIT2", utf16({0x3046, 0x305F})),
                  frame23("TPE1", utf16({0x6B4C, 0x624B})),
                  frame23("TALB", utf16({0x30A2, 0x30EB, 0x30D0, 0x30E0}))})),
         {},
         "うた",
         "歌手",
         "アルバム"},
        {"v2.4 utf-8 and utf-16be",
         tag(4, 0,
             cat({frame24("TIT2", utf8("曲名")), frame24("TPE1", raw({2, 0x65, 0xE5})),
                  frame24("TALB", utf8("A"))})),
         {},
         "曲名",
         "日",
         "A"},
        {"v2.3 latin1 stays latin1",
         tag(3, 0, frame23("TIT2", latin1("Caf\xE9"))),
         {},
         "Café",
         "",
         ""},
        {"v2.4 latin1 french stays latin1",
         tag(4, 0,
             cat({frame24("TIT2", latin1("H\xE9l\xE8ne")),
                  frame24("TPE1", latin1("G\xE9n\xE9ration")),
                  frame24("TALB", latin1("C\xE9l\xE9"
                                         "bration"))})),
         {},
         "Hélène",
         "Génération",
         "Célébration"},
        {"id3v1 latin1 french stays latin1",
         {},
         id3v1(text("S\xE9r\xE9nade"), text("\xE9l\xE9phant"),
               text("Gr\xF6\xDF"
                    "e")),
         "Sérénade",
         "éléphant",
         "Größe"},
        {"v2.3 latin1 declared shift-jis",
         tag(3, 0, cat({frame23("TIT2", cat({raw({0}), kSjisTitle}))})),
         {},
         "テスト",
         "",
         ""},
        {"v2.4 first of several strings",
         tag(4, 0, frame24("TIT2", cat({utf8("One"), raw({0}), text("Two")}))),
         {},
         "One",
         "",
         ""},
        {"id3v1 shift-jis",
         {},
         id3v1(kSjisTitle, kSjisArtist, text("Album  ")),
         "テスト",
         "日本",
         "Album"},
        {"id3v1 fills what id3v2 lacks", tag(3, 0, frame23("TIT2", latin1("V2 title"))),
         id3v1(text("V1 title"), text("V1 artist"), text("")), "V2 title", "V1 artist", ""},
        {"v2.3 unsynchronised tag",
         tag(3, 0x80,
             unsynchronise(cat(
                 {frame23("TIT2", utf16({0x00FF, 0xFF21})), frame23("TPE1", latin1("After"))}))),
         {},
         "ÿＡ",
         "After",
         ""},
        {"v2.4 unsynchronised frame with length indicator",
         tag(4, 0,
             cat({frame24("TIT2", cat({syncsafe(7), unsynchronise(utf16({0xFFFF - 0x00DE, 'x'}))}),
                          0x0003),
                  frame24("TPE1", latin1("Next"))})),
         {},
         "\xEF\xBC\xA1"
         "x",
         "Next",
         ""},
        {"v2.3 extended header skipped",
         tag(3, 0x40, cat({bigEndian(6), raw({0, 0, 0, 0, 0, 0}), frame23("TIT2", latin1("Ext"))})),
         {},
         "Ext",
         "",
         ""},
        {"v2.3 compressed frame skipped",
         tag(3, 0, cat({frame23("TIT2", latin1("zz"), 0x0080), frame23("TPE1", latin1("Plain"))})),
         {},
         "",
         "Plain",
         ""},
        {"padding ends frames",
         tag(3, 0, cat({frame23("TIT2", latin1("T")), Bytes(64, 0)})),
         {},
         "T",
         "",
         ""},
        {"no tags", text("not a tag at all"), text("nor here"), "", "", ""},
    };
    for (const auto& c : cases) {
        // One call reads both tag kinds; a row with an empty head or tail exercises one alone.
        const TagFields tags = readTags(c.head, c.tail);
        EXPECT_EQ(tags.title, c.title) << c.name;
        EXPECT_EQ(tags.artist, c.artist) << c.name;
        EXPECT_EQ(tags.album, c.album) << c.name;
    }
}

TEST(Id3Tags, Id3v1DetailsAndComment) {
    Bytes v1 = id3v1(text("T"), text("A"), text("B"), 17);
    const TagFields tags = readTags({}, v1);
    EXPECT_TRUE(tags.hasId3v1);
    EXPECT_EQ(tags.year, "1999");
    EXPECT_EQ(tags.genre, 17);

    // COMM body: encoding byte 0, language 'eng', a zero-terminated description, then the comment
    // text.
    const Bytes comm = cat({raw({0}), text("eng"), text("desc"), raw({0}), text("The comment")});
    EXPECT_EQ(readTags(tag(3, 0, frame23("COMM", comm)), {}).comment, "The comment");
    // Without a terminator the description runs to the end, leaving no comment text.
    EXPECT_EQ(readTags(tag(3, 0, frame23("COMM", cat({raw({0}), text("engdesc")}))), {}).comment,
              "");
}

// Tags as some writers leave them, which other readers accept.
TEST(Id3Tags, V24TagsWithWriterBugs) {
    const std::string longTitle(300, 'a');  // 301-byte body: 00 00 01 2D reads 173 syncsafe
    const std::string longAlbum(199, 'b');  // 200-byte body: 00 00 00 C8 is not syncsafe
    // Frames with v2.3 big-endian sizes inside a v2.4 tag: read as syncsafe, the title's size
    // would end its frame early, and the album's size byte 0xC8 has its top bit set, which a
    // syncsafe size never has.
    const Bytes bigEndianFrames =
        cat({frame23("TIT2", latin1(longTitle)), frame23("TPE1", latin1("Artist")),
             frame23("TALB", latin1(longAlbum))});
    struct Case {
        const char* name;
        Bytes head;
        std::string title;
        std::string artist;
        std::string album;
    };
    // The last row follows v2.4: syncsafe(6) counts the whole extended header, meaning its 4 size
    // bytes, a flag-byte count of 1 and one zero flag byte. The rows with the flag set and no
    // extended header expect the frames to be read straight after the tag header.
    const Case cases[] = {
        {"frame sizes big-endian", tag(4, 0, bigEndianFrames), longTitle, "Artist", longAlbum},
        {"frame sizes big-endian, then padding", tag(4, 0, cat({bigEndianFrames, Bytes(300, 0)})),
         longTitle, "Artist", longAlbum},
        {"syncsafe sizes still read as such",
         tag(4, 0,
             cat({frame24("TIT2", latin1(longTitle)), frame24("TPE1", latin1("Artist")),
                  frame24("TALB", latin1(longAlbum)), Bytes(20, 0)})),
         longTitle, "Artist", longAlbum},
        {"v2.4 extended-header flag without one",
         tag(4, 0x40, cat({frame24("TIT2", latin1("T")), frame24("TPE1", latin1("A"))})), "T", "A",
         ""},
        {"v2.3 extended-header flag without one", tag(3, 0x40, frame23("TIT2", latin1("T"))), "T",
         "", ""},
        {"v2.4 extended header present",
         tag(4, 0x40, cat({syncsafe(6), raw({1, 0}), frame24("TIT2", latin1("T"))})), "T", "", ""},
    };
    for (const auto& c : cases) {
        const TagFields tags = readTags(c.head, {});
        EXPECT_EQ(tags.title, c.title) << c.name;
        EXPECT_EQ(tags.artist, c.artist) << c.name;
        EXPECT_EQ(tags.album, c.album) << c.name;
    }
}

TEST(Id3Tags, TheUsersCommentIsTheOneWithoutDescription) {
    // A COMM frame in Latin-1 with language 'eng' and the given description and text.
    auto comm = [](const std::string& description, const std::string& textValue) {
        return frame23("COMM",
                       cat({raw({0}), text("eng"), text(description), raw({0}), text(textValue)}));
    };
    const Bytes itunNorm = comm("iTunNORM", " 00000A2B 00000B3C");
    const Bytes cddb = comm("iTunes_CDDB_1", "9A0B1C0D+172375");
    struct Case {
        const char* name;
        Bytes head;
        const char* comment;
    };
    // The comment with an empty description is chosen wherever it stands, the earliest of several;
    // with none, the first described one is used. A UTF-16 description holding only a BOM before
    // its two-byte terminator counts as empty. The v2.2 COM row packs language and description
    // together as 'eng' plus 'iTunNORM'.
    const Case cases[] = {
        {"iTunes frames first", tag(3, 0, cat({itunNorm, cddb, comm("", "Mine")})), "Mine"},
        {"user comment first", tag(3, 0, cat({comm("", "Mine"), itunNorm, comm("", "Later")})),
         "Mine"},
        {"only described ones: the first", tag(3, 0, cat({itunNorm, cddb})), " 00000A2B 00000B3C"},
        {"utf-16 description of a lone BOM",
         tag(3, 0,
             cat({itunNorm, frame23("COMM", cat({raw({1}), text("eng"), raw({0xFF, 0xFE, 0, 0}),
                                                 raw({0xFF, 0xFE, 'U', 0, 's', 0})}))})),
         "Us"},
        {"v2.2 COM",
         tag(2, 0,
             cat({frame22("COM", cat({raw({0}), text("engiTunNORM"), raw({0}), text("norm")})),
                  frame22("COM", cat({raw({0}), text("eng"), raw({0}), text("Mine")}))})),
         "Mine"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readTags(c.head, {}).comment, c.comment) << c.name;
}

// A tag size past the buffer still reads every whole frame. A size byte with its top bit set, an
// unknown major version, an extended header past the end or the v2.2 compression flag drops the
// whole tag, including the good frame.
TEST(Id3Tags, HostileSizesAreContained) {
    const Bytes good = frame23("TIT2", latin1("Kept"));
    // A frame cut short or with an impossible size is dropped, and earlier frames stay. A length
    // indicator needs four bytes, so the two-byte body is skipped and TPE1 is still read. An empty
    // body, encoding byte 7 and a UTF-16 frame of only its encoding byte give empty fields. A
    // non-text byte in a frame id stops the walk before the good frame. A 4-byte header, or a tail
    // too short for a trailer, gives nothing.
    const TagCase cases[] = {
        {"tag size past the end",
         tag(3, 0, cat({good, frame23("TPE1", latin1("Cut off"))}), 0x0FFFFFFF),
         {},
         "Kept",
         "Cut off",
         ""},
        {"tag cut inside a frame",
         withoutLast(tag(3, 0, cat({good, frame23("TPE1", latin1("Cut off"))})), 3),
         {},
         "Kept",
         "",
         ""},
        {"huge frame size",
         tag(3, 0, cat({good, frame23("TPE1", latin1("x"), 0, 0xFFFFFFFF)})),
         {},
         "Kept",
         "",
         ""},
        {"huge syncsafe frame size",
         tag(4, 0,
             cat({frame24("TIT2", latin1("Kept")), frame24("TPE1", latin1("x"), 0, 0x0FFFFFFF)})),
         {},
         "Kept",
         "",
         ""},
        {"header size not syncsafe",
         cat({text("ID3"), raw({3, 0, 0, 0x80, 0, 0, 0x10}), good}),
         {},
         "",
         "",
         ""},
        {"unknown major version", tag(5, 0, good), {}, "", "", ""},
        {"extended header past the end",
         tag(3, 0x40, cat({bigEndian(0xFFFFFFF0), good})),
         {},
         "",
         "",
         ""},
        {"v2.4 length indicator without room",
         tag(4, 0, cat({frame24("TIT2", raw({0, 0}), 0x0001), frame24("TPE1", latin1("Ok"))})),
         {},
         "",
         "Ok",
         ""},
        {"empty and bad-encoding frames",
         tag(3, 0,
             cat({frame23("TIT2", {}), frame23("TPE1", raw({7, 'x'})), frame23("TALB", raw({1}))})),
         {},
         "",
         "",
         ""},
        {"frame id not text",
         tag(3, 0, cat({raw({'T', 'I', 0x01, '2', 0, 0, 0, 2, 0, 0, 0, 'a'}), good})),
         {},
         "",
         "",
         ""},
        {"v2.2 compression bit", tag(2, 0x40, frame22("TT2", latin1("x"))), {}, "", "", ""},
        {"truncated header", text("ID3\x03"), {}, "", "", ""},
        {"short tail", {}, text("TAG short"), "", "", ""},
    };
    for (const auto& c : cases) {
        const TagFields tags = readTags(c.head, c.tail);
        EXPECT_EQ(tags.title, c.title) << c.name;
        EXPECT_EQ(tags.artist, c.artist) << c.name;
        EXPECT_EQ(tags.album, c.album) << c.name;
    }
}

TEST(Id3Tags, MutatedTagsNeverCrash) {
    // Seeds that reach rarer paths: a v2.2 COM with a lone-BOM description; a v2.3 tag flagged for
    // unsynchronisation and an extended header, holding units 0xFFFE and 0xD800; and a v2.4 tag
    // with flags 0x90, whose title frame has flags 0x0043 and whose COMM body ends inside its
    // description.
    const Bytes seeds[] = {
        tag(2, 0,
            cat({frame22("TT2", latin1("Title")),
                 frame22("COM", cat({raw({1}), text("eng"), raw({0xFF, 0xFE, 0, 0})}))})),
        tag(3, 0xC0,
            cat({bigEndian(6), raw({0, 0, 0, 0, 0, 0}),
                 unsynchronise(frame23("TIT2", utf16({0xFFFE, 0xD800})))})),
        tag(4, 0x90,
            cat({frame24("TIT2", cat({syncsafe(3), utf8("abc")}), 0x0043),
                 frame24("COMM", utf8("engx"))})),
    };
    // A fixed seed, so any failure repeats on the next run.
    std::mt19937 random(12345);
    for (const auto& seed : seeds) {
        for (int round = 0; round < 3000; ++round) {
            Bytes mutated = seed;
            const int edits = 1 + random() % 4;
            for (int e = 0; e < edits; ++e)
                mutated[3 + random() % (mutated.size() - 3)] = static_cast<uint8_t>(random());
            // One round in four also truncates to a random shorter length, which may be zero.
            if (random() % 4 == 0)
                mutated.resize(random() % mutated.size());
            // The same bytes serve as head and tail, so both the ID3v2 and ID3v1 paths see them.
            const TagFields tags = readTags(mutated, mutated);
            // Beyond not crashing, the only check is that the title is at most three bytes per
            // input byte, plus three.
            EXPECT_LE(tags.title.size(), mutated.size() * 3 + 3);
        }
    }
}
