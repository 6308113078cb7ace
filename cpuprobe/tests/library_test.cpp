// The built library on the real processor, bound the way the GUI binds it.
#include "brennix.h"

#include "scheduling_state.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <pthread.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The path is made by pasting the build-supplied KELVARRO_BIN_DIR literal.
const char* const kLibraryPath = KELVARRO_BIN_DIR "/libBrennix.so";

// Names of the functions the library file defines and exports.
std::set<std::string> exportedFunctions(const std::string& path) {
    // A missing or unreadable file gives an empty image, and so an empty set.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // The file is read as 64-bit ELF. The header is copied out with memcpy because the vector's
    // bytes need not be aligned for Elf64_Ehdr.
    if (image.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    // Section header index lives at e_shoff + index × e_shentsize.
    auto section = [&](size_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        // The sh_link of the dynamic symbol table names its string table, into which each st_name
        // is an offset.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size;
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + offset, sizeof symbol);
            // Only defined functions count, so undefined imports and data objects are left out.
            if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC) {
                names.insert(image.data() + strings.sh_offset + symbol.st_name);
            }
        }
    }
    return names;
}

#if defined(__x86_64__)
TEST(Library, ExportsExactlyTheProbeFunctions) {
    const std::set<std::string> expected = {"CpuIDsupport", "VenderID",     "GetSignature",
                                            "CPUIDExecute", "SerialNumber", "BrandString",
                                            "GetCPUClock",  "GetCPUClockHi"};
    std::set<std::string> exported = exportedFunctions(kLibraryPath);
    // The sanitizer runtime's interceptors are no part of the interface.
    std::erase_if(exported, [](const std::string& name) { return name.starts_with("__"); });
    EXPECT_EQ(exported, expected);

    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here and not at a
    // first call.
    void* library = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : expected) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    dlclose(library);
}

TEST(Library, Leaf0RegistersSpellTheVendor) {
    // The later checks compare the library's decoded results with its own raw CPUIDExecute output.
    ASSERT_EQ(CpuIDsupport(), 1);
    char vendor[64];
    // Filled with '#' so that a strlen of 12 proves a NUL follows the vendor text.
    std::memset(vendor, '#', sizeof vendor);
    const int32_t highestLeaf = VenderID(vendor, sizeof vendor);

    CpuidRegisters leaf0{};
    EXPECT_EQ(CPUIDExecute(0, &leaf0), 0);
    char spelled[13] = {};
    // Leaf 0 spells the vendor in the order EBX, EDX, ECX, four bytes each, copied in memory
    // order.
    std::memcpy(spelled, &leaf0.Ebx, 4);
    std::memcpy(spelled + 4, &leaf0.Edx, 4);
    std::memcpy(spelled + 8, &leaf0.Ecx, 4);
    EXPECT_STREQ(vendor, spelled);
    EXPECT_EQ(std::strlen(vendor), 12u);
    EXPECT_EQ(highestLeaf, static_cast<int32_t>(leaf0.Eax));
    // A highest leaf of at least 1 means leaf 1 exists for GetSignature.
    EXPECT_GE(highestLeaf, 1);

    CpuSignature signature{};
    CpuidRegisters leaf1{};
    EXPECT_EQ(GetSignature(&signature), 1);
    CPUIDExecute(1, &leaf1);
    EXPECT_EQ(signature.FeatureFlags, leaf1.Edx);
    // The family is bits 8-11 of leaf-1 EAX.
    EXPECT_EQ(signature.Family, (leaf1.Eax >> 8) & 0xF);
}

TEST(Library, ClockMeasurementsMatchEachOther) {
    // Both measurements span 50 ms, so they should agree within the tolerance below.
    const int32_t precise = GetCPUClockHi(50);
    const int32_t plain = GetCPUClock(50);
    ASSERT_GT(precise, 0);
    ASSERT_GT(plain, 0);
    // Loose bounds: the tick count has 1 ms resolution and the machine may be busy.
    EXPECT_NEAR(plain, precise, precise / 10);
}
#endif

// Each case runs on a thread of its own, which starts from the given state,
// so the test process keeps its own scheduling.
TEST(Library, GetCPUClockHiRestoresTheThreadsScheduling) {
    struct Start {
        const char* name;
        int policy;
        int priority;
        int nice;
    };
    // Besides the policy, the starts vary the nice value and real-time priority, which
    // GetCPUClockHi must also put back.
    const Start starts[] = {
        {"default", SCHED_OTHER, 0, 0},         {"niced", SCHED_OTHER, 0, 7},
        {"batch", SCHED_BATCH, 0, 3},           {"idle", SCHED_IDLE, 0, 0},
        {"already real-time", SCHED_RR, 20, 0},
    };
    for (const Start& start : starts) {
        bool applied = false;
        SchedulingState before;
        SchedulingState after;
        std::thread([&] {
            sched_param param{};
            param.sched_priority = start.priority;
            // Both calls act on the calling thread alone: pid 0 and the thread's gettid. If either
            // fails, for example real-time without permission, the case is skipped.
            applied = sched_setscheduler(0, start.policy, &param) == 0 &&
                      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), start.nice) == 0;
            // Read after the start is applied, since this is the state GetCPUClockHi must restore.
            before = SchedulingState::current();
            GetCPUClockHi(50);
            after = SchedulingState::current();
        }).join();
        if (!applied) {
            continue;  // e.g. real-time scheduling not permitted here
        }
        // Confirms the start policy took effect, so that the equality below is not vacuous.
        EXPECT_EQ(before.policy, start.policy) << start.name;
        EXPECT_EQ(after, before) << start.name;
    }
}

}  // namespace
