// The stub's whole unlock run on a locked file held in memory (a memfd): ELF
// image end, header, password check, overwrite question, payload unlock and
// the restored file, answered by a scripted user who types "fuzz".
#include "elf_image.h"
#include "fuzz_check.h"
#include "lock_header.h"
#include "password_key.h"
#include "unlock_flow.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ScriptedUi : sfxstub::UnlockUi {
    bool askPassword(std::string& password) override {
        password = "fuzz";
        return true;
    }
    bool askOverwrite(const std::string&) override { return true; }
    void showError(const std::string&, sfxstub::MessageIcon) override {}
    void progressStarted() override {}
    void progressAdvanced(int) override {}
    void progressFinished() override {}
};

struct Workspace {
    Workspace() {
        FUZZ_CHECK(zant::initCrypto());
        char pattern[] = "/tmp/kelvarro-fuzz-unlock-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern));
        folder = pattern;
        lockedFd = ::memfd_create("locked", MFD_CLOEXEC);
        FUZZ_CHECK(lockedFd >= 0);
    }
    ~Workspace() { fs::remove_all(folder); }
    fs::path folder;
    int lockedFd = -1;
};

// The real stub accepts a cost up to 64 passes over 1 GiB; a run at that cost
// takes seconds and would read as a hang. Inputs the seeds' minimal cost does
// not open are left to the unit tests.
bool hasMinimalCost(std::span<const uint8_t> file) {
    using namespace zant;
    const auto imageEnd = elfImageEnd(file);
    if (!imageEnd || file.size() - *imageEnd < header::kSize)
        return true;  // refused before any hashing
    const auto opened = openHeader(file.subspan(*imageEnd).first<header::kSize>(), *imageEnd,
                                   file.size(), HeaderCheck::ExactLength);
    if (!opened)
        return true;
    const auto limits = verifierLimits(opened->fields.verifier);
    return !limits || (limits->opsLimit <= 1 && limits->memLimitKiB <= 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Workspace workspace;
    if (!hasMinimalCost({data, size}))
        return 0;
    const int fd = workspace.lockedFd;
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    for (size_t written = 0; written < size;) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, off_t(written));
        FUZZ_CHECK(n > 0);
        written += size_t(n);
    }

    ScriptedUi ui;
    sfxstub::UnlockFlow flow(ui, "/proc/self/fd/" + std::to_string(fd),
                             workspace.folder.string() + "/");
    const auto outcome = flow.run();
    FUZZ_CHECK(outcome != sfxstub::UnlockFlow::Outcome::Cancelled);

    // A failed run leaves nothing behind, not even a temporary file; a
    // restored one leaves exactly the restored file.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(workspace.folder)) {
        ++entries;
        fs::remove_all(entry.path());
    }
    FUZZ_CHECK(entries == (outcome == sfxstub::UnlockFlow::Outcome::Restored ? 1u : 0u));
    return 0;
}
