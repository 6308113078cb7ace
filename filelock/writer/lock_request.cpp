#include "lock_request.h"

#include "common/atomic_file.h"
#include "common/path_parts.h"
#include "cost_policy.h"
#include "elf_image.h"
#include "file_io.h"
#include "lock_format.h"
#include "lock_stream.h"
#include "progress_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace zant {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxSourceBytes = UINT32_MAX;  // lengths in the header are 32-bit

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Both paths name one file: the same inode, or (when the output does not
// exist yet) the same normalised path. Letter case matters on Linux.
bool sameFile(const std::string& source, const std::string& output) {
    struct stat a, b;
    if (::stat(source.c_str(), &a) == 0 && ::stat(output.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    std::error_code ec1, ec2;
    const fs::path s = fs::weakly_canonical(fs::absolute(source, ec1), ec1);
    const fs::path o = fs::weakly_canonical(fs::absolute(output, ec2), ec2);
    return !ec1 && !ec2 && s == o;
}

bool tooLarge(const std::string& source) {
    struct stat st;
    return ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) > kMaxSourceBytes;
}

std::int32_t lockRun(WriterUi& ui, const std::string& source, const std::string& output,
                     std::string_view password, std::span<const std::uint8_t> stubImage) {
    ProgressSession progress(ui);

    // The image must end where its ELF headers say, or the stub would look
    // for the header in the wrong place.
    const auto imageEnd = elfImageEnd(stubImage);
    if (stubImage.empty() || !imageEnd || *imageEnd != stubImage.size())
        return kStubMissing;

    // Non-blocking so that a FIFO at the source path cannot hang the caller.
    FileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return kSourceUnreadable;
    const std::uint64_t n = static_cast<std::uint64_t>(st.st_size);
    if (n == 0)
        return kSourceFileEmpty;
    if (n > kMaxSourceBytes)
        return kSourceTooLarge;

    // Hash first: its memory is released before the pieces' is taken.
    if (!initCrypto())
        return kNoMemory;
    if (progress.stopRequested())
        return kStopped;
    LockSecrets secrets;
    if (!makeLockSecrets(password, writerPwhashLimits(), secrets))
        return kNoMemory;
    if (progress.stopRequested())
        return kStopped;

    common::AtomicFile out(output);
    if (!out.open() || !out.write(stubImage.data(), stubImage.size()))
        return kOutputFailed;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int fd = in.get();
    const std::uint64_t payloadAt = *imageEnd + header::kSize;
    HeaderBytes sealed;
    // A stop is taken between pieces: the write of the next one fails, and
    // the unnamed output goes with `out`.
    bool stopped = false;
    const StreamStatus status = lockStream(
        n,
        [fd](std::uint64_t offset, std::uint8_t* data, std::size_t size) {
            return readExactlyAt(fd, offset, data, size);
        },
        stoppingWriter(
            progress, stopped,
            [&out, payloadAt](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
                return out.writeAt(payloadAt + offset, data, size);
            }),
        secrets, std::string(common::lastPathComponent(source)), *imageEnd, local, freshNonce(),
        &progress, sealed);
    if (stopped)
        return kStopped;
    switch (status) {
        case StreamStatus::Done:
            break;
        case StreamStatus::ReadFailed:
            return kSourceUnreadable;
        case StreamStatus::WriteFailed:
            return kOutputFailed;
        case StreamStatus::NoMemory:
        case StreamStatus::TooLarge:  // a name the header cannot hold
        case StreamStatus::BadTag:
            return kNoMemory;
    }
    // The header last: a file cut short by a failure has none.
    if (!out.writeAt(*imageEnd, sealed.data(), sealed.size()))
        return kOutputFailed;
    out.setFinalMode(0755 & ~common::currentUmask());
    if (!out.commit())
        return kOutputFailed;
    return kLockOk;
}

}  // namespace

std::int32_t lockFile(WriterUi& ui, const char* source, const char* output, const char* password,
                      std::span<const std::uint8_t> stubImage) {
    if (!source)
        return kSourceArgEmpty;
    if (!output)
        return kOutputArgEmpty;
    if (!password)
        return kPasswordEmpty;
    if (!*source)
        return kSourceArgEmpty;
    if (!*output)
        return kOutputArgEmpty;
    if (!*password)
        return kPasswordEmpty;
    const std::string_view pass(password);
    if (pass.size() > kMaxPasswordBytes)
        return kPasswordTooLong;

    const std::string sourcePath(source);
    const std::string outputPath(output);
    if (!exists(sourcePath))
        return kSourceMissing;
    if (sameFile(sourcePath, outputPath))
        return kSameFile;
    if (tooLarge(sourcePath))
        return kSourceTooLarge;

    const auto slash = outputPath.rfind('/');
    if (slash == std::string::npos)
        return kOutputNoFolder;
    const std::string folder = outputPath.substr(0, slash);
    struct stat st;
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kOutputFolderMissing;

    if (exists(outputPath) && !ui.askOverwrite(outputPath))
        return kOverwriteDeclined;

    const std::int32_t result = lockRun(ui, sourcePath, outputPath, pass, stubImage);
    if (result == kStopped)
        return kStopped;  // an earlier file of that name stays as it was
    if (!exists(outputPath))
        return kOutputFailed;
    return result;
}

}  // namespace zant
