// Every ELF file of the program folder may only search for libraries in its
// own folder. An empty or relative entry in RUNPATH/RPATH is resolved against
// the current folder, so a library planted where the user starts the program
// would be loaded into it.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SearchPaths {
    std::vector<std::string> entries;  // every entry of DT_RPATH and DT_RUNPATH
};

std::vector<char> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isElf(const std::vector<char>& bytes) {
    return bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

template <typename T>
std::optional<T> readAt(const std::vector<char>& bytes, uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::vector<std::string> splitEntries(const std::string& list) {
    std::vector<std::string> out;
    std::string entry;
    std::istringstream in(list);
    while (std::getline(in, entry, ':'))
        out.push_back(entry);
    if (!list.empty() && list.back() == ':')
        out.emplace_back();
    return out;
}

// Reads the search-path entries of a 64-bit little-endian ELF file; a file it
// cannot parse is a failure of the test, not a pass.
std::optional<SearchPaths> readSearchPaths(const std::vector<char>& bytes) {
    auto header = readAt<Elf64_Ehdr>(bytes, 0);
    if (!header || header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    std::vector<Elf64_Phdr> segments;
    for (unsigned i = 0; i < header->e_phnum; ++i) {
        auto segment =
            readAt<Elf64_Phdr>(bytes, header->e_phoff + uint64_t{i} * header->e_phentsize);
        if (!segment)
            return std::nullopt;
        segments.push_back(*segment);
    }
    auto fileOffsetOf = [&](uint64_t address) -> std::optional<uint64_t> {
        for (const auto& s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz)
                return s.p_offset + (address - s.p_vaddr);
        return std::nullopt;
    };

    SearchPaths result;
    for (const auto& s : segments) {
        if (s.p_type != PT_DYNAMIC)
            continue;
        std::optional<uint64_t> strtab;
        std::vector<uint64_t> pathOffsets;
        for (uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz;
             at += sizeof(Elf64_Dyn)) {
            auto entry = readAt<Elf64_Dyn>(bytes, at);
            if (!entry || entry->d_tag == DT_NULL)
                break;
            if (entry->d_tag == DT_STRTAB)
                strtab = fileOffsetOf(entry->d_un.d_ptr);
            if (entry->d_tag == DT_RPATH || entry->d_tag == DT_RUNPATH)
                pathOffsets.push_back(entry->d_un.d_val);
        }
        if (pathOffsets.empty())
            continue;
        if (!strtab)
            return std::nullopt;
        for (uint64_t offset : pathOffsets) {
            uint64_t start = *strtab + offset;
            if (start >= bytes.size())
                return std::nullopt;
            const char* text = bytes.data() + start;
            size_t length = strnlen(text, bytes.size() - start);
            for (auto& e : splitEntries(std::string(text, length)))
                result.entries.push_back(e);
        }
    }
    return result;
}

TEST(SearchPath, SplitsEveryEntryIncludingEmptyOnes) {
    EXPECT_EQ(splitEntries("$ORIGIN"), std::vector<std::string>{"$ORIGIN"});
    EXPECT_EQ(splitEntries(":::"), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(splitEntries("$ORIGIN:lib"), (std::vector<std::string>{"$ORIGIN", "lib"}));
}

TEST(SearchPath, ProgramFolderBinariesSearchOnlyTheirOwnFolder) {
    int checked = 0;
    for (const auto& file : fs::directory_iterator(KELVARRO_BIN_DIR)) {
        if (!file.is_regular_file())
            continue;
        auto bytes = readWhole(file.path());
        if (!isElf(bytes))
            continue;
        ++checked;
        auto paths = readSearchPaths(bytes);
        ASSERT_TRUE(paths) << file.path() << ": cannot read its dynamic section";
        for (const auto& entry : paths->entries)
            EXPECT_EQ(entry, "$ORIGIN")
                << file.path().filename() << " searches \"" << entry << "\"";
    }
    // The window and the libraries it binds are all there when this runs.
    EXPECT_GE(checked, 10);
}

}  // namespace
