// Hostile WAV files through dsko_encodeOpen and, when it accepts one, a whole
// encoding run: each ends in its designed result, inside a memory limit, and
// leaves nothing in the output folder.
#include "builders.h"
#include "corpus.h"

#include <gtest/gtest.h>

using namespace hostile;

namespace {

const char* kRefused = "0 -1";  // dsko_encodeOpen returned 0
const char* kEncoded = "1 0";   // opened, DSKO_RESULT_COMPLETED

RiffChunk fmtChunk() {
    return {"fmt ", pcmFormat(2, 44100, 16)};
}

Layout goodWave() {
    return riffWave({{"LIST", bytesOf("INFOx")}, fmtChunk(), {"data", pcmSilence(8820)}});
}

}  // namespace

TEST(HostileWav, TruncatedAtEveryChunkBoundary) {
    const Layout good = goodWave();
    // The sample data begins at the last boundary but one. The end of the
    // file inside a "data" chunk ends the data: a cut at the sample data's
    // start leaves no sample and is refused, a cut inside it encodes what is
    // there.
    std::vector<CorpusCase> cases;
    for (std::size_t cut : good.boundaries) {
        if (cut == good.bytes.size())
            continue;
        cases.push_back({"cut at " + std::to_string(cut),
                         Bytes(good.bytes.begin(), good.bytes.begin() + cut), kRefused});
    }
    cases.push_back(
        {"cut inside the data", Bytes(good.bytes.begin(), good.bytes.end() - 1001), kEncoded});
    cases.push_back({"whole file", good.bytes, kEncoded});
    expectCorpus("wav", cases);
}

TEST(HostileWav, LengthsAndRepetitions) {
    Layout manyLists;
    {
        std::vector<RiffChunk> chunks(20000, RiffChunk{"LIST", bytesOf("x")});
        chunks.push_back(fmtChunk());
        chunks.push_back({"data", pcmSilence(400)});
        manyLists = riffWave(chunks);
    }
    std::vector<RiffChunk> manyFmt(5000, fmtChunk());
    manyFmt.push_back({"data", pcmSilence(400)});
    // "fmt " and "data" only inside a LIST: sub-chunks are not descended.
    const Bytes nestedBody = [] {
        Bytes inner = riffWave({fmtChunk(), {"data", pcmSilence(400)}}).bytes;
        return Bytes(inner.begin() + 12, inner.end());
    }();
    const std::vector<CorpusCase> cases = {
        {"data claims 4 GiB within a 4 GiB RIFF",
         riffWave({fmtChunk(), {"data", pcmSilence(400), 0xFFFFFFC0}}, 0xFFFFFFFF).bytes, kEncoded},
        // The file ends inside both chunks: the end of the file ends the data.
        {"data end overflows 32 bits",
         riffWave({fmtChunk(), {"data", pcmSilence(400), 0xFFFFFFF0}}, 0xFFFFFFFF).bytes, kEncoded},
        {"data past the RIFF end", riffWave({fmtChunk(), {"data", pcmSilence(400), 401}}).bytes,
         kRefused},
        {"fmt claims 4 GiB",
         riffWave({{"fmt ", pcmFormat(2, 44100, 16), 0xFFFFFFE0}}, 0xFFFFFFFF).bytes, kRefused},
        {"RIFF size 0", riffWave({fmtChunk(), {"data", pcmSilence(400)}}, 0).bytes, kRefused},
        {"RIFF size 3", riffWave({fmtChunk(), {"data", pcmSilence(400)}}, 3).bytes, kRefused},
        {"twenty thousand LIST chunks first", manyLists.bytes, kEncoded},
        {"five thousand fmt chunks", riffWave(manyFmt).bytes, kEncoded},
        {"fmt and data nested in a LIST", riffWave({{"LIST", nestedBody}}).bytes, kRefused},
        {"zero channels",
         riffWave({{"fmt ", pcmFormat(0, 44100, 16)}, {"data", pcmSilence(400)}}).bytes, kRefused},
        {"zero sample rate",
         riffWave({{"fmt ", pcmFormat(2, 0, 16)}, {"data", pcmSilence(400)}}).bytes, kRefused},
        {"65535 channels",
         riffWave({{"fmt ", pcmFormat(65535, 44100, 16)}, {"data", pcmSilence(400)}}).bytes,
         kRefused},
        {"odd-sized data", riffWave({fmtChunk(), {"data", pcmSilence(401)}}).bytes, kEncoded},
    };
    expectCorpus("wav", cases);
}
