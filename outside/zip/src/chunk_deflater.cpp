/*
 * Splits every input file into kChunkBytes pieces. A pool of worker threads deflates them in
 * global chunk order, each chunk from its own read of the file, while a reader pulls each file's
 * deflated bytes in order through read(). Workers claim chunks from m_nextChunk under m_mutex.
 * They pause once finished but unread output reaches kHeldBudgetBytes. read() waits on m_chunkDone
 * for the chunk it needs, frees the chunk once it has been fully copied, and wakes the workers
 * through m_frontierMoved. crc() and compressedBytes() combine the per-chunk results. Errors are
 * kept per file, and the first one seen by the reader is kept in m_firstError.
 */
#include "chunk_deflater.h"

#include "file_collector.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zip32 {
namespace {

// Deflate's largest back-reference distance: priming a chunk with this much preceding data lets
// its matches reach back across the chunk boundary.
constexpr uint64_t kWindowBytes = 32 * 1024;

// Reads exactly length bytes at offset, retrying after EINTR and after short reads. It returns
// false on an error, or when the file ends early, as a file that shrank since it was listed would.
bool preadAll(int fd, char* buffer, uint64_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        buffer += n;
        length -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// All chunks go into one vector in input order, so a file's chunks are the contiguous range from
// firstChunk to firstChunk + chunkCount; a size of 0 gives chunkCount 0.
ChunkDeflater::ChunkDeflater(std::vector<Input> inputs, int level)
    : m_inputs(std::move(inputs)), m_level(level) {
    m_states.resize(m_inputs.size());
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        State& state = m_states[i];
        state.firstChunk = m_chunks.size();
        const uint64_t size = m_inputs[i].sizeBytes;
        for (uint64_t offset = 0; offset < size; offset += kChunkBytes) {
            Chunk chunk;
            chunk.input = i;
            chunk.offset = offset;
            // The last chunk takes the remainder: a 600 KiB file gives a 512 KiB chunk at offset 0
            // and an 88 KiB chunk at offset 512 KiB.
            chunk.length = std::min(kChunkBytes, size - offset);
            m_chunks.push_back(std::move(chunk));
        }
        state.chunkCount = m_chunks.size() - state.firstChunk;
    }
}

ChunkDeflater::~ChunkDeflater() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so waiters checking their predicates see it. Both condition variables
        // are then woken, so neither a paused worker nor a blocked read() sleeps on.
        m_stopping = true;
    }
    m_frontierMoved.notify_all();
    m_chunkDone.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void ChunkDeflater::start(unsigned threadCount) {
    // A count of 0 still starts one worker.
    threadCount = std::max(1u, threadCount);
    for (unsigned i = 0; i < threadCount; ++i)
        m_threads.emplace_back([this] { work(); });
}

void ChunkDeflater::work() {
    z_stream stream{};
    // Raw deflate (negative window bits, no zlib header) with memLevel 9. Each worker has one
    // stream, reset for every chunk.
    const bool streamOk =
        deflateInit2(&stream, m_level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    std::vector<char> inputBuffer;
    std::string output;
    for (;;) {
        size_t index;
        std::string error;
        {
            std::unique_lock lock(m_mutex);
            m_frontierMoved.wait(lock, [&] {
                // The chunk the reader waits for is never held back: while it
                // is unclaimed, nothing after it is held either.
                return m_stopping || m_nextChunk >= m_chunks.size() ||
                       m_heldBytes < kHeldBudgetBytes;
            });
            // Stopping, or having no chunk left to claim, ends this worker.
            if (m_stopping || m_nextChunk >= m_chunks.size())
                break;
            index = m_nextChunk++;
            // A file that already failed needs no more work.
            error = m_states[m_chunks[index].input].error;
        }
        Chunk& chunk = m_chunks[index];
        // A failed stream init is still recorded against each claimed chunk's file, so the reader
        // gets an error instead of waiting for data.
        if (error.empty() && !streamOk)
            error = "out of memory for compression";
        if (error.empty())
            error = deflateChunk(chunk, inputBuffer, output, &stream);
        std::lock_guard lock(m_mutex);
        if (error.empty()) {
            // A right-sized copy: the work buffer keeps its worst-case capacity.
            chunk.data.assign(output.data(), output.size());
            chunk.compressedBytes = output.size();
            // Counted against kHeldBudgetBytes until read() frees the chunk.
            m_heldBytes += chunk.compressedBytes;
        } else if (m_states[chunk.input].error.empty()) {
            m_states[chunk.input].error = error;
        }
        // Set even on failure, so that read() stops waiting and sees the file's error.
        chunk.done = true;
        m_chunkDone.notify_all();
    }
    if (streamOk)
        deflateEnd(&stream);
}

std::string ChunkDeflater::deflateChunk(Chunk& chunk, std::vector<char>& inputBuffer,
                                        std::string& output, void* streamPointer) {
    auto* stream = static_cast<z_stream*>(streamPointer);
    const Input& input = m_inputs[chunk.input];
    // A chunk at offset 0 has no dictionary. A chunk at offset 524288 reads from 491520, its 32
    // KiB dictionary followed by its own bytes.
    const uint64_t dictionaryBytes = std::min(chunk.offset, kWindowBytes);
    inputBuffer.resize(dictionaryBytes + chunk.length);
    std::string openError;
    // The file is opened per chunk, so workers share no descriptor; the listing details recorded
    // in Input are passed along, and openError receives the message on failure.
    const int fd =
        openCollectedFile(input.diskPath, input.listed, input.device, input.inode, openError);
    if (fd < 0)
        return openError;
    const bool readOk =
        preadAll(fd, inputBuffer.data(), inputBuffer.size(), chunk.offset - dictionaryBytes);
    ::close(fd);
    if (!readOk)
        return "cannot read " + input.diskPath + " (changed while reading?)";

    auto* data = reinterpret_cast<Bytef*>(inputBuffer.data() + dictionaryBytes);
    // CRC of this chunk alone; crc() combines them per file.
    chunk.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(chunk.length)));

    // The reset clears the state left by the previous chunk and keeps the settings from
    // deflateInit2.
    deflateReset(stream);
    if (dictionaryBytes > 0)
        deflateSetDictionary(stream, reinterpret_cast<Bytef*>(inputBuffer.data()),
                             static_cast<uInt>(dictionaryBytes));
    const bool last = chunk.offset + chunk.length == input.sizeBytes;
    // deflateBound plus a margin, so that one deflate call can take all of the input along with
    // the flush marker.
    output.resize(deflateBound(stream, static_cast<uLong>(chunk.length)) + 64);
    stream->next_in = data;
    stream->avail_in = static_cast<uInt>(chunk.length);
    stream->next_out = reinterpret_cast<Bytef*>(output.data());
    stream->avail_out = static_cast<uInt>(output.size());
    // Z_SYNC_FLUSH ends on a byte boundary without a final block, so the next chunk's output can
    // follow directly; Z_FINISH on the last chunk closes the stream.
    const int status = deflate(stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A chunk that is not the last must consume all its input and leave some output space, since a
    // full buffer could mean the output was cut off.
    if ((last && status != Z_STREAM_END) ||
        (!last && (status != Z_OK || stream->avail_in != 0 || stream->avail_out == 0)))
        return "compression failed for " + input.diskPath;
    output.resize(output.size() - stream->avail_out);
    return {};
}

int64_t ChunkDeflater::read(size_t i, ReadCursor& cursor, char* buffer, uint64_t length) {
    const State& state = m_states[i];
    uint64_t copied = 0;
    std::unique_lock lock(m_mutex);
    // Loops across chunks, so one call can fill the buffer from several of them.
    while (copied < length && cursor.chunk < state.chunkCount) {
        const size_t global = state.firstChunk + cursor.chunk;
        Chunk& chunk = m_chunks[global];
        // Waits for a worker to finish this chunk, or for the destructor to stop everything.
        m_chunkDone.wait(lock, [&] { return chunk.done || m_stopping; });
        // An earlier failure of the file, or a stop, fails the read. m_firstError keeps only the
        // first message, for error().
        if (!state.error.empty() || !chunk.done) {
            if (m_firstError.empty())
                m_firstError = state.error.empty() ? "compression stopped" : state.error;
            return -1;
        }
        // Copies the rest of this chunk, or as much of it as fits in the buffer, whichever is
        // smaller.
        const uint64_t n = std::min(length - copied, chunk.compressedBytes - cursor.within);
        std::memcpy(buffer + copied, chunk.data.data() + cursor.within, n);
        copied += n;
        cursor.within += n;
        if (cursor.within == chunk.compressedBytes) {
            // Move-assigning an empty string would keep the buffer.
            std::string().swap(chunk.data);
            // Lowering m_heldBytes and advancing m_frontier let workers paused by the budget claim
            // more chunks.
            m_heldBytes -= chunk.compressedBytes;
            ++cursor.chunk;
            cursor.within = 0;
            m_frontier = std::max(m_frontier, global + 1);
            m_frontierMoved.notify_all();
        }
    }
    return static_cast<int64_t>(copied);
}

uint32_t ChunkDeflater::crc(size_t i) const {
    std::lock_guard lock(m_mutex);
    const State& state = m_states[i];
    // crc32_combine joins the chunk CRCs in order using each chunk's length. A file with no chunks
    // keeps the CRC of empty input, 0.
    uLong crc = crc32(0, nullptr, 0);
    for (size_t k = 0; k < state.chunkCount; ++k) {
        const Chunk& chunk = m_chunks[state.firstChunk + k];
        crc = crc32_combine(crc, chunk.crc, static_cast<z_off_t>(chunk.length));
    }
    return static_cast<uint32_t>(crc);
}

uint64_t ChunkDeflater::compressedBytes(size_t i) const {
    std::lock_guard lock(m_mutex);
    const State& state = m_states[i];
    uint64_t total = 0;
    for (size_t k = 0; k < state.chunkCount; ++k)
        total += m_chunks[state.firstChunk + k].compressedBytes;
    return total;
}

std::string ChunkDeflater::error() const {
    std::lock_guard lock(m_mutex);
    return m_firstError;
}

}  // namespace zip32
