// Hostile MP3 tags through vexmur_getFileInfo and vexmur_open: a tag is
// never a reason to fail reading the file's facts, and playable frames stay
// playable whatever the tag in front of them claims.
#include "builders.h"
#include "corpus.h"

#include <gtest/gtest.h>

using namespace hostile;

namespace {

const char* kPlayable = "1 1";        // VEXMUR_OK, VEXMUR_OK
const char* kNothingToPlay = "1 -4";  // VEXMUR_OK, VEXMUR_E_FORMAT

Bytes title(const std::string& text) {
    Bytes body{0};
    append(body, text);
    return id3Frame("TIT2", body);
}

Bytes withFrames(const Bytes& tag) {
    Bytes file = tag;
    append(file, mp3Frames(40));
    return file;
}

}  // namespace

TEST(HostileMp3, TagsCutAndBent) {
    const Bytes frames = [] {
        Bytes f = title("Title");
        append(f, id3Frame("TPE1", bytesOf(std::string("\0Artist", 7))));
        append(f, id3Frame("COMM", bytesOf(std::string("\0eng\0comment", 12))));
        return f;
    }();
    const Bytes tag = id3v2Tag(frames);
    std::vector<CorpusCase> cases;
    // Cut inside the tag, at the header and at each frame: no audio left.
    for (std::size_t cut :
         {std::size_t(0), std::size_t(3), std::size_t(10), std::size_t(20), tag.size() - 1})
        cases.push_back({"tag cut at " + std::to_string(cut), Bytes(tag.begin(), tag.begin() + cut),
                         kNothingToPlay});
    Bytes hugeFrame = title("x");
    append(hugeFrame, id3Frame("TALB", bytesOf("\0a"), 0xFFFFFFFF));
    Bytes manyFrames;
    for (int i = 0; i < 50000; ++i)
        append(manyFrames, title("t"));
    Bytes manyTags;
    for (int i = 0; i < 2000; ++i)
        append(manyTags, id3v2Tag(title("again")));
    Bytes pastEnd = id3v2Tag(frames);
    const Bytes huge = syncsafe(0x0FFFFFFF);
    std::copy(huge.begin(), huge.end(), pastEnd.begin() + 6);
    // Version 2.4 sizes are syncsafe; these frames carry plain big-endian
    // sizes whose syncsafe reading lands inside the next frame's text, behind
    // the extended-header flag with no extended header.
    Bytes bigEndianV24;
    for (int i = 0; i < 5000; ++i)
        append(bigEndianV24, title(std::string(299, 'b')));
    Bytes strayFlag = id3v2Tag(bigEndianV24, 4);
    strayFlag[5] = 0x40;
    Bytes v1Only(128, 0);
    std::copy_n("TAG", 3, v1Only.begin());
    const std::vector<CorpusCase> more = {
        {"sound", withFrames(tag), kPlayable},
        {"tag size past the end", withFrames(pastEnd), kNothingToPlay},
        {"frame size 0xFFFFFFFF", withFrames(id3v2Tag(hugeFrame)), kPlayable},
        {"fifty thousand frames", withFrames(id3v2Tag(manyFrames)), kPlayable},
        {"two thousand tags in a row", withFrames(manyTags), kPlayable},
        {"unknown major version 9", withFrames(id3v2Tag(frames, 9)), kPlayable},
        {"v2.4 frames", withFrames(id3v2Tag(frames, 4)), kPlayable},
        {"v2.4 five thousand big-endian frames", withFrames(strayFlag), kPlayable},
        // Each text is weighed as Latin-1 and as Shift-JIS in one pass.
        {"two-megabyte title of accented letters and quotes",
         withFrames(id3v2Tag(title(std::string(1000000, '\xE9') + std::string(500000, '\x93') +
                                   std::string(500000, 'a')))),
         kPlayable},
        {"only an ID3v1 tag", v1Only, kNothingToPlay},
        {"frame headers only", Bytes(4000, 0xFF), kNothingToPlay},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    expectCorpus("mp3", cases);
}
