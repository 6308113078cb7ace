// Deflates the files of an archive on all cores while libzip writes it.
// Files are cut into chunks; each chunk is deflated with the previous 32 KiB
// as its dictionary and ended with a sync flush (the last with a finish), so
// the chunks of a file joined in order form one ordinary raw deflate stream,
// as pigz does it. Deflated chunks wait in memory until they are read, up to
// kHeldBudgetBytes: that bounds memory whatever the size of the files, yet
// lets the workers run well ahead of a writer that is slow to be scheduled.
#pragma once

#include <sys/types.h>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zip32 {

class ChunkDeflater {
public:
    struct Input {
        std::string diskPath;
        uint64_t sizeBytes = 0;  // 0: nothing to deflate (folders, stored files)
        // How the file was collected (see openCollectedFile).
        bool listed = true;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct ReadCursor {
        size_t chunk = 0;
        uint64_t within = 0;
    };

    ChunkDeflater(std::vector<Input> inputs, int level);
    ~ChunkDeflater();  // stops and joins the workers

    void start(unsigned threadCount);

    // Copies the next deflated bytes of input i, waiting for them as needed.
    // Inputs must be read in order, each to its end. Returns the count copied
    // (0 at the end) or -1 when the file could not be read (see error()).
    // Chunks are freed as soon as they have been read.
    int64_t read(size_t i, ReadCursor& cursor, char* buffer, uint64_t length);

    // Once input i has been read to its end: its CRC-32 and deflated size.
    uint32_t crc(size_t i) const;
    uint64_t compressedBytes(size_t i) const;

    // The first read failure, for the caller's message.
    std::string error() const;

    static constexpr uint64_t kChunkBytes = 512 * 1024;
    static constexpr uint64_t kHeldBudgetBytes = 16 * 1024 * 1024;

private:
    struct Chunk {
        size_t input = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
        bool done = false;
        uint32_t crc = 0;
        uint64_t compressedBytes = 0;
        std::string data;
    };
    struct State {
        size_t firstChunk = 0;
        size_t chunkCount = 0;
        std::string error;
    };

    void work();
    std::string deflateChunk(Chunk& chunk, std::vector<char>& inputBuffer, std::string& output,
                             void* stream);

    std::vector<Input> m_inputs;
    std::vector<State> m_states;
    std::vector<Chunk> m_chunks;
    int m_level;

    mutable std::mutex m_mutex;
    std::condition_variable m_chunkDone;
    std::condition_variable m_frontierMoved;
    size_t m_nextChunk = 0;
    size_t m_frontier = 0;     // first chunk not yet read
    uint64_t m_heldBytes = 0;  // deflated, not yet read
    bool m_stopping = false;
    std::string m_firstError;
    std::vector<std::thread> m_threads;
};

}  // namespace zip32
