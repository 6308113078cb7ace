// Deflates the files of an archive on all cores. Files are cut into chunks;
// each chunk is deflated with the previous 32 KiB as its dictionary and ended
// with a sync flush (the last with a finish), so the chunks of a file joined
// in order form one ordinary raw deflate stream, as pigz does it.
// Finished chunks stay in memory up to a budget, beyond it they go to an
// unlinked scratch file beside the archive, so memory use stays bounded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvarro::zip {

class ChunkDeflater {
public:
    struct Input {
        std::string diskPath;
        uint64_t sizeBytes = 0;
    };
    struct Result {
        std::string error; // non-empty: the file could not be read as stated
        uint32_t crc = 0;
        uint64_t compressedBytes = 0;
    };

    ChunkDeflater(std::vector<Input> inputs, int level, std::string scratchDir,
                  uint64_t memoryBudgetBytes = kMemoryBudgetBytes);
    ~ChunkDeflater(); // stops and joins the workers

    void start(unsigned threadCount);

    // Blocks until every chunk of input i is done (or failed).
    Result wait(size_t i);
    struct ReadCursor {
        size_t chunk = 0;
        uint64_t within = 0;
    };
    // Copies the next compressed bytes of input i at cursor; only after wait(i).
    // Returns the count copied (0 at the end), or -1 on a scratch file read error.
    int64_t read(size_t i, ReadCursor& cursor, char* buffer, uint64_t length);
    // Frees the memory held for input i.
    void release(size_t i);

    static constexpr uint64_t kChunkBytes = 512 * 1024;
    static constexpr uint64_t kMemoryBudgetBytes = 64ull * 1024 * 1024;

private:
    struct Chunk {
        size_t input = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
        // output
        uint32_t crc = 0;
        std::string data;        // in memory, or
        int64_t scratchOffset = -1; // in the scratch file
        uint64_t compressedBytes = 0;
    };
    struct State {
        size_t firstChunk = 0;
        size_t chunkCount = 0;
        size_t chunksDone = 0;
        std::string error;
    };

    void work();
    std::string deflateChunk(Chunk& chunk, std::vector<char>& inputBuffer, std::string& output,
                             void* stream);
    bool storeOutput(Chunk& chunk, const std::string& output);

    std::vector<Input> m_inputs;
    std::vector<State> m_states;
    std::vector<Chunk> m_chunks;
    int m_level;
    std::string m_scratchDir;
    uint64_t m_memoryBudgetBytes;

    std::mutex m_mutex;
    std::condition_variable m_chunkDone;
    size_t m_nextChunk = 0;
    uint64_t m_memoryBytes = 0;
    bool m_stopping = false;
    int m_scratchFd = -1;
    int64_t m_scratchSize = 0;
    std::vector<std::thread> m_threads;
};

} // namespace kelvarro::zip
