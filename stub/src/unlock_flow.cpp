#include "unlock_flow.h"

#include "common/atomic_file.h"
#include "common/path_parts.h"
#include "cost_policy.h"
#include "elf_image.h"
#include "file_io.h"
#include "lock_format.h"
#include "lock_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace sfxstub {

using namespace zant;

namespace {

// Only the last component of the stored name, so the output always lands in
// the target folder; names that would not make a file there are refused.
std::optional<std::string> outputNameOf(const std::string& stored) {
    std::string name(common::lastPathComponent(stored));
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

class ProgressBridge : public LockProgress {
public:
    explicit ProgressBridge(UnlockUi& ui) : m_ui(ui) {}
    void advanced(int value) override { m_ui.progressAdvanced(value); }

private:
    UnlockUi& m_ui;
};

}  // namespace

// Puts the finished file into place. Without the user's consent to
// overwrite, a file that appeared under the name since the question is kept
// and ours discarded.
bool UnlockFlow::commitOutput(common::AtomicFile& out, bool mayReplace) {
    using common::AtomicFile;
    out.setFinalMode(0666 & ~common::currentUmask());
    if (out.commit(mayReplace ? AtomicFile::Existing::Replace : AtomicFile::Existing::Keep))
        return true;
    const bool appeared = out.failedStep() == AtomicFile::Step::Rename && out.error() == EEXIST;
    return fail(appeared ? texts::kAppeared : texts::kCannotCreate);
}

struct UnlockFlow::Checked {
    FileHandle file;
    OpenedHeader header;
    PayloadKey key;
    std::string outputName;
};

UnlockFlow::UnlockFlow(UnlockUi& ui, std::string lockedPath, std::string targetFolder)
    : m_ui(ui), m_lockedPath(std::move(lockedPath)), m_targetFolder(std::move(targetFolder)) {}

bool UnlockFlow::fail(const char* text, MessageIcon icon) {
    m_ui.showError(text, icon);
    return false;
}

UnlockFlow::Outcome UnlockFlow::run() {
    std::string password;
    password.reserve(4096);
    // Wiped however this ends, exceptions included.
    struct Wiper {
        std::string& text;
        ~Wiper() {
            text.resize(text.capacity());  // stays in place: reaches every byte once used
            wipe(text.data(), text.size());
        }
    } wiper{password};
    const bool entered = m_ui.askPassword(password);
    if (password.size() > kMaxPasswordBytes)
        password.resize(kMaxPasswordBytes);
    Checked checked;
    bool ok = false;
    if (entered) {
        ok = password.empty() ? fail(texts::kWrongPassword) : checkPassword(password, checked);
    }
    if (!entered)
        return Outcome::Cancelled;
    if (!ok)
        return Outcome::Failed;

    const std::string outputPath = m_targetFolder + checked.outputName;
    struct stat existing;
    const bool agreed = ::lstat(outputPath.c_str(), &existing) == 0;
    if (agreed) {
        if (!m_ui.askOverwrite(checked.outputName))
            return Outcome::Cancelled;
        // Replacing the locked file that is running would lose it; keep it.
        struct stat self;
        if (::fstat(checked.file.get(), &self) == 0 && self.st_dev == existing.st_dev &&
            self.st_ino == existing.st_ino) {
            fail(texts::kCannotCreate);
            return Outcome::Failed;
        }
    }
    return restore(checked, agreed) ? Outcome::Restored : Outcome::Failed;
}

bool UnlockFlow::checkPassword(const std::string& password, Checked& checked) {
    // Without blocking, so that a FIFO put at the path cannot hold the stub;
    // anything but a regular file is refused before a byte is read.
    checked.file = FileHandle(::open(m_lockedPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int fd = checked.file.get();
    if (fd < 0)
        return fail(texts::kCannotVerify, MessageIcon::Stop);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(texts::kCannotVerify);

    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    const auto imageEnd =
        elfImageEnd([fd, fileSize](std::uint64_t offset, void* out, std::size_t size) {
            return offset <= fileSize && size <= fileSize - offset &&
                   readExactlyAt(fd, offset, out, size);
        });
    HeaderBytes raw;
    if (!imageEnd || fileSize - *imageEnd < raw.size() ||
        !readExactlyAt(fd, *imageEnd, raw.data(), raw.size()))
        return fail(texts::kDamaged);
    auto opened = openHeader(raw, *imageEnd, fileSize, HeaderCheck::ExactLength);
    if (!opened)
        return fail(texts::kDamaged);
    const auto name = outputNameOf(opened->fields.storedName);
    if (!name)
        return fail(texts::kDamaged);
    // A verifier below the writer's cost makes the password cheap to guess;
    // no writer users run makes one, so such a file was tampered with.
    const auto cost = verifierLimits(opened->fields.verifier);
    if (!cost || !acceptedPwhashCost(*cost))
        return fail(texts::kDamaged);

    switch (verifyPassword(password, opened->fields.verifier, checked.key)) {
        case VerifyResult::Match:
            break;
        case VerifyResult::Mismatch:
            return fail(texts::kWrongPassword);
        case VerifyResult::BadRecord:
            return fail(texts::kDamaged);
        case VerifyResult::HashFailed:
            return fail(texts::kNoMemory);
    }
    checked.header = std::move(*opened);
    checked.outputName = *name;
    return true;
}

bool UnlockFlow::restore(Checked& checked, bool mayReplace) {
    // The plain bytes go to an unnamed 0600 file that only a checked tag
    // lets become the stored name: until then no interruption, SIGKILL
    // included, can leave them under any name. Any failure discards it.
    common::AtomicFile out(m_targetFolder + checked.outputName);
    if (!out.open())
        return fail(texts::kCannotCreate);

    const int fd = checked.file.get();
    const std::uint64_t payloadAt = checked.header.fields.payloadOffset;
    ProgressBridge progress(m_ui);
    m_ui.progressStarted();
    const StreamStatus status = unlockStream(
        checked.header, checked.key,
        [fd, payloadAt](std::uint64_t offset, std::uint8_t* data, std::size_t size) {
            return readExactlyAt(fd, payloadAt + offset, data, size);
        },
        [&out](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
            return out.writeAt(offset, data, size);
        },
        &progress);
    m_ui.progressFinished();
    switch (status) {
        case StreamStatus::Done:
            break;
        case StreamStatus::ReadFailed:
            return fail(texts::kInvalid);
        case StreamStatus::BadTag:
            return fail(texts::kDamaged);
        case StreamStatus::NoMemory:
            return fail(texts::kNoMemory);
        case StreamStatus::WriteFailed:
        case StreamStatus::TooLarge:
            return fail(texts::kCannotCreate);
    }
    return commitOutput(out, mayReplace);
}

}  // namespace sfxstub
