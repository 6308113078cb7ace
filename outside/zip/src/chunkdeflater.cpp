/*
 * Deflates chunked files on a pool of workers that never pause. Each finished chunk is kept in
 * memory while the total stays within m_memoryBudgetBytes, and is otherwise written to one scratch
 * file that has no name on disk. For each file a caller first calls wait(), which blocks until all
 * its chunks are done and returns the combined CRC and compressed size. It then pulls the bytes
 * with read() and finally calls release() to drop the in-memory copies. Workers claim chunks in
 * global order under m_mutex, and they update per-file done counts and errors under the same lock,
 * signalling m_chunkDone.
 */
#include "chunkdeflater.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace kelvarro::zip {
namespace {

// Deflate's largest back-reference distance, used as the size of each chunk's dictionary.
constexpr uint64_t kWindowBytes = 32 * 1024;

// Reads exactly length bytes at offset, retrying after EINTR and after short reads; returns false
// on an error or when the file ends early.
bool preadAll(int fd, char* buffer, uint64_t length, uint64_t offset)
{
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

// Opens an unnamed read-write file in dir, or in the current folder when dir is empty.
int openScratchFile(const std::string& dir)
{
    const std::string folder = dir.empty() ? "." : dir;
    // O_TMPFILE creates a file with no name, which disappears when closed.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = folder + "/.kvzip-scratch-XXXXXX";
    // Where O_TMPFILE fails, mkostemp fills in the XXXXXX in place and the file is unlinked at
    // once, so it too disappears on close.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

} // namespace

// Lays out every file's chunks contiguously in input order; a file of size 0 gets none.
ChunkDeflater::ChunkDeflater(std::vector<Input> inputs, int level, std::string scratchDir,
                             uint64_t memoryBudgetBytes)
    : m_inputs(std::move(inputs)), m_level(level), m_scratchDir(std::move(scratchDir)),
      m_memoryBudgetBytes(memoryBudgetBytes)
{
    m_states.resize(m_inputs.size());
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        State& state = m_states[i];
        state.firstChunk = m_chunks.size();
        const uint64_t size = m_inputs[i].sizeBytes;
        for (uint64_t offset = 0; offset < size; offset += kChunkBytes) {
            Chunk chunk;
            chunk.input = i;
            chunk.offset = offset;
            chunk.length = std::min(kChunkBytes, size - offset);
            m_chunks.push_back(std::move(chunk));
        }
        state.chunkCount = m_chunks.size() - state.firstChunk;
    }
}

ChunkDeflater::~ChunkDeflater()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_chunkDone.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    // Closed only after the workers are joined, as they may still be writing to it.
    if (m_scratchFd >= 0)
        ::close(m_scratchFd);
}

void ChunkDeflater::start(unsigned threadCount)
{
    // A count of 0 still starts one worker.
    for (unsigned i = 0; i < std::max(1u, threadCount); ++i)
        m_threads.emplace_back([this] { work(); });
}

void ChunkDeflater::work()
{
    z_stream stream{};
    // Raw deflate with memLevel 9, one stream per worker, reset for every chunk.
    const bool streamOk =
        deflateInit2(&stream, m_level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    std::vector<char> inputBuffer;
    std::string output;
    for (;;) {
        size_t index;
        {
            std::lock_guard lock(m_mutex);
            // Workers never wait for a reader here; memory stays bounded by spilling output to the
            // scratch file instead.
            if (m_stopping || m_nextChunk >= m_chunks.size())
                break;
            index = m_nextChunk++;
        }
        Chunk& chunk = m_chunks[index];
        std::string error;
        {
            // A file that already failed needs no more work.
            std::lock_guard lock(m_mutex);
            error = m_states[chunk.input].error;
        }
        if (error.empty() && !streamOk)
            error = "out of memory for compression";
        if (error.empty())
            error = deflateChunk(chunk, inputBuffer, output, &stream);
        if (error.empty() && !storeOutput(chunk, output))
            error = std::string("cannot write scratch data: ") + std::strerror(errno);
        std::lock_guard lock(m_mutex);
        State& state = m_states[chunk.input];
        if (!error.empty() && state.error.empty())
            state.error = error;
        // Counted even for failed chunks, so that wait() returns once every chunk has been tried.
        ++state.chunksDone;
        m_chunkDone.notify_all();
    }
    if (streamOk)
        deflateEnd(&stream);
}

std::string ChunkDeflater::deflateChunk(Chunk& chunk, std::vector<char>& inputBuffer,
                                        std::string& output, void* streamPointer)
{
    auto* stream = static_cast<z_stream*>(streamPointer);
    const Input& input = m_inputs[chunk.input];
    // A chunk at offset 524288 reads from 491520: a 32 KiB dictionary, then its own bytes.
    const uint64_t dictionaryBytes = std::min(chunk.offset, kWindowBytes);
    inputBuffer.resize(dictionaryBytes + chunk.length);
    // Opened per chunk, so workers share no descriptor.
    const int fd = ::open(input.diskPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read " + input.diskPath + ": " + std::strerror(errno);
    const bool readOk = preadAll(fd, inputBuffer.data(), inputBuffer.size(), chunk.offset - dictionaryBytes);
    ::close(fd);
    if (!readOk)
        return "cannot read " + input.diskPath + " (changed while reading?)";

    const auto* data = reinterpret_cast<Bytef*>(inputBuffer.data() + dictionaryBytes);
    chunk.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(chunk.length)));

    deflateReset(stream);
    if (dictionaryBytes > 0)
        deflateSetDictionary(stream, reinterpret_cast<Bytef*>(inputBuffer.data()),
                             static_cast<uInt>(dictionaryBytes));
    const bool last = chunk.offset + chunk.length == input.sizeBytes;
    // deflateBound plus a margin, so that a single deflate call takes all of the input.
    output.resize(deflateBound(stream, static_cast<uLong>(chunk.length)) + 64);
    stream->next_in = const_cast<Bytef*>(data);
    stream->avail_in = static_cast<uInt>(chunk.length);
    stream->next_out = reinterpret_cast<Bytef*>(output.data());
    stream->avail_out = static_cast<uInt>(output.size());
    // A sync flush leaves the output byte-aligned with no final block, so chunks join into one
    // stream; only the last chunk finishes it.
    const int status = deflate(stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A chunk that is not the last must consume all its input and leave some output space, since a
    // full buffer could mean truncated output.
    if ((last && status != Z_STREAM_END) || (!last && (status != Z_OK || stream->avail_in != 0
                                                        || stream->avail_out == 0)))
        return "compression failed for " + input.diskPath;
    output.resize(output.size() - stream->avail_out);
    return {};
}

// Keeps the output in memory when m_memoryBytes plus its size stays within the budget. Otherwise
// it reserves a range at the end of the scratch file under the lock and writes to it after
// unlocking. With a 64 MiB budget and 63.9 MiB already held, a 200 KiB chunk goes to the scratch
// file.
bool ChunkDeflater::storeOutput(Chunk& chunk, const std::string& output)
{
    chunk.compressedBytes = output.size();
    int64_t offset = -1;
    {
        std::lock_guard lock(m_mutex);
        if (m_memoryBytes + output.size() <= m_memoryBudgetBytes) {
            m_memoryBytes += output.size();
            // A right-sized copy: the work buffer keeps its worst-case capacity.
            chunk.data.assign(output.data(), output.size());
            return true;
        }
        // Opened only when the budget is first exceeded.
        if (m_scratchFd < 0) {
            m_scratchFd = openScratchFile(m_scratchDir);
            if (m_scratchFd < 0)
                return false;
        }
        // Reserving the range under the lock lets several workers write at once to ranges that do
        // not overlap.
        offset = m_scratchSize;
        m_scratchSize += static_cast<int64_t>(output.size());
    }
    const char* p = output.data();
    uint64_t left = output.size();
    int64_t at = offset;
    while (left > 0) {
        // A write that returns 0 or fails ends the attempt; the reserved range is then left
        // unused.
        const ssize_t n = ::pwrite(m_scratchFd, p, left, at);
        if (n <= 0)
            return false;
        p += n;
        at += n;
        left -= static_cast<uint64_t>(n);
    }
    // Set only after the data is fully written; read() tells memory from scratch by whether
    // scratchOffset is negative.
    chunk.scratchOffset = offset;
    return true;
}

ChunkDeflater::Result ChunkDeflater::wait(size_t i)
{
    std::unique_lock lock(m_mutex);
    State& state = m_states[i];
    // Wakes on each finished chunk and rechecks this file's count; a stop from the destructor also
    // ends the wait.
    m_chunkDone.wait(lock, [&] { return state.chunksDone == state.chunkCount || m_stopping; });
    Result result;
    result.error = state.error;
    // A wait cut short by stopping counts as a failure even when no error was recorded.
    if (state.chunksDone != state.chunkCount && result.error.empty())
        result.error = "compression stopped";
    if (!result.error.empty())
        return result;
    // Combines the chunk CRCs in order by length and sums the compressed sizes. A file with no
    // chunks gives CRC 0 and size 0.
    uLong crc = crc32(0, nullptr, 0);
    for (size_t k = 0; k < state.chunkCount; ++k) {
        const Chunk& chunk = m_chunks[state.firstChunk + k];
        crc = crc32_combine(crc, chunk.crc, static_cast<z_off_t>(chunk.length));
        result.compressedBytes += chunk.compressedBytes;
    }
    result.crc = static_cast<uint32_t>(crc);
    return result;
}

// Takes no lock: it depends on wait(i) having seen every chunk of the file done, after which the
// workers do not touch those chunks.
int64_t ChunkDeflater::read(size_t i, ReadCursor& cursor, char* buffer, uint64_t length)
{
    const State& state = m_states[i];
    uint64_t copied = 0;
    while (copied < length && cursor.chunk < state.chunkCount) {
        const Chunk& chunk = m_chunks[state.firstChunk + cursor.chunk];
        const uint64_t n = std::min(length - copied, chunk.compressedBytes - cursor.within);
        // The source is chosen per chunk, so one call may copy from memory and from the scratch
        // file.
        if (chunk.scratchOffset < 0) {
            std::memcpy(buffer + copied, chunk.data.data() + cursor.within, n);
        } else if (!preadAll(m_scratchFd, buffer + copied, n,
                             static_cast<uint64_t>(chunk.scratchOffset) + cursor.within)) {
            return -1;
        }
        copied += n;
        cursor.within += n;
        if (cursor.within == chunk.compressedBytes) {
            ++cursor.chunk;
            cursor.within = 0;
        }
    }
    return static_cast<int64_t>(copied);
}

void ChunkDeflater::release(size_t i)
{
    std::lock_guard lock(m_mutex);
    const State& state = m_states[i];
    for (size_t k = 0; k < state.chunkCount; ++k) {
        Chunk& chunk = m_chunks[state.firstChunk + k];
        // Subtracts only the bytes actually held in memory. Chunks in the scratch file have empty
        // data and subtract 0, and their ranges stay in the file, since m_scratchSize only grows.
        m_memoryBytes -= chunk.data.size();
        chunk.data = std::string();
    }
}

} // namespace kelvarro::zip
