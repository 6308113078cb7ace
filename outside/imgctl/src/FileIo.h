// Output files written through a temporary file in the same folder, and
// the whole-file reads of the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace imgctl {

// Where encoders put their bytes, in order.
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

// A new file at path that appears only when commit() succeeds: bytes go to
// a temporary file beside path, which commit() flushes to disk and renames
// over path. Until then, and on any failure, an existing file at path is
// untouched; the temporary file is removed when the object goes away
// uncommitted.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open(std::string& error);
    // A failed write is remembered and reported by commit().
    void write(const uint8_t* data, size_t size);
    ByteSink sink();
    bool commit(std::string& error);

private:
    std::string m_path;
    std::string m_temporary;
    int m_fd = -1;
    int m_writeErrno = 0;
    bool m_committed = false;
};

// Reads a whole regular file; fails for folders and files over maxBytes.
bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error);

// Reads up to maxBytes from the start of a regular file.
bool readFileHead(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                  std::string& error);

}  // namespace imgctl
