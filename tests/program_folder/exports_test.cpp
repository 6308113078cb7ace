// Each library of the program folder exports exactly its designed C
// functions: nothing of the C++ runtime or of our internals leaks into the
// dynamic symbol table, where it could clash with another library's.

#include <gtest/gtest.h>

#include <algorithm>

#include "elf_file.h"

namespace fs = std::filesystem;
using kelvarro::packaging::readElfFacts;

namespace {

// Names one shared library in the binary folder and the complete set of dynamic symbols it must
// define.
struct Library {
    const char* file;
    std::vector<std::string> exports;
};

// The order inside each list does not matter because the test sorts it, but a duplicate name would
// make the comparison fail.
const Library kLibraries[] = {
    {"libBrennix.so",
     {"BrandString", "CPUIDExecute", "CpuIDsupport", "GetCPUClock", "GetCPUClockHi", "GetSignature",
      "SerialNumber", "VenderID"}},
    {"libDaskoro.so",
     {"dsko_debug", "dsko_encodeOpen", "dsko_encodeStart", "dsko_encodeStop", "dsko_free",
      "dsko_getEncodeResult", "dsko_getEncodeState", "dsko_init", "dsko_transcode"}},
    {"libUNZIP32.so",
     {"UnZip", "UnZipSetProgressCallback", "UnZipSetStopCallback", "UnZipList",
      "UnZipSetPassword"}},
    {"libZIP32J.so", {"Zip", "ZipSetProgressCallback", "ZipSetStopCallback", "ZipSetPassword"}},
    {"libVexmur.so",
     {"vexmur_close", "vexmur_free", "vexmur_getCoverArt", "vexmur_getFileInfo", "vexmur_getState",
      "vexmur_init", "vexmur_open", "vexmur_pause", "vexmur_play", "vexmur_restart", "vexmur_seek",
      "vexmur_setVexmurOption"}},
    {"libZant.so", {"Zant", "ZantIsLocked", "ZantSetStopCallback", "ZantUnlock"}},
    {"libimgctl.so",
     {"DIBDeferSync", "DIBLastError", "DIBto8Bit", "DIBtoAVIF", "DIBtoBMP", "DIBtoJPG", "DIBtoPNG",
      "DIBtoRLE", "DIBtoWEBP", "DeleteDIB", "GetDIBInfo", "IsImageFile", "IsRLE", "RLEtoDIB",
      "ToDIB"}},
    {"libwmaudsdk.so", {"wmaud_createWriter"}},
};

// Both lists are sorted before comparison, so an extra symbol or a missing one shows up as a
// mismatch. ASSERT_TRUE ends the whole test at the first unreadable library, so the libraries
// after it are not checked in that run.
TEST(Exports, EveryLibraryExportsExactlyItsInterface) {
    for (const auto& library : kLibraries) {
        // Tags any failure below with the library file name, so a mismatch can be traced to its
        // library.
        SCOPED_TRACE(library.file);
        auto facts = readElfFacts(fs::path(KELVARRO_BIN_DIR) / library.file);
        ASSERT_TRUE(facts);
        auto exported = facts->definedDynamic;
        std::sort(exported.begin(), exported.end());
        auto expected = library.exports;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(exported, expected);
    }
}

}  // namespace
