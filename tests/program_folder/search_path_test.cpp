// Every ELF file of the program folder may only search for libraries in its
// own folder. An empty or relative entry in RUNPATH/RPATH is resolved against
// the current folder, so a library planted where the user starts the program
// would be loaded into it.

#include <gtest/gtest.h>

#include "elf_file.h"

namespace fs = std::filesystem;
using kelvarro::packaging::isElf;
using kelvarro::packaging::readElfFacts;
using kelvarro::packaging::splitSearchPath;

namespace {

TEST(SearchPath, SplitsEveryEntryIncludingEmptyOnes) {
    EXPECT_EQ(splitSearchPath(""), std::vector<std::string>{});
    EXPECT_EQ(splitSearchPath("$ORIGIN"), std::vector<std::string>{"$ORIGIN"});
    EXPECT_EQ(splitSearchPath(":::"), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(splitSearchPath("$ORIGIN:lib"), (std::vector<std::string>{"$ORIGIN", "lib"}));
}

TEST(SearchPath, ProgramFolderBinariesSearchOnlyTheirOwnFolder) {
    int checked = 0;
    for (const auto& file : fs::directory_iterator(KELVARRO_BIN_DIR)) {
        if (!file.is_regular_file() || !isElf(file.path()))
            continue;
        ++checked;
        auto facts = readElfFacts(file.path());
        ASSERT_TRUE(facts) << file.path() << ": cannot read its dynamic section";
        for (const auto& entry : facts->searchPaths)
            EXPECT_EQ(entry, "$ORIGIN")
                << file.path().filename() << " searches \"" << entry << "\"";
    }
    // The window and the libraries it binds are all there when this runs.
    EXPECT_GE(checked, 10);
}

}  // namespace
