/*
 * Pulls the run-time library search paths and the defined dynamic symbol names out of a 64-bit
 * little-endian ELF file. readElfFacts loads the whole file into memory, checks the header, and
 * reads the program and section header tables. It then passes the segments to searchPaths and the
 * sections to definedDynamic. Every read of file contents goes through readAt or stringAt, which
 * check bounds against the loaded bytes, so a truncated table or entry makes the whole result
 * nullopt.
 */
#include "elf_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kelvarro::packaging {
namespace {

using Bytes = std::vector<char>;

// A missing or unreadable file gives an empty vector, which readElfFacts then rejects because the
// header cannot be read.
Bytes readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
std::optional<T> readAt(const Bytes& bytes, uint64_t offset) {
    // The check avoids computing offset + sizeof(T), which could overflow. With size 10 and offset
    // 8, a 4-byte T fails because 2 < 4.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::optional<std::string> stringAt(const Bytes& bytes, uint64_t offset) {
    if (offset >= bytes.size())
        return std::nullopt;
    const char* text = bytes.data() + offset;
    // strnlen stops at the end of the buffer, so a string with no terminator is cut at the end of
    // the file.
    return std::string(text, strnlen(text, bytes.size() - offset));
}

template <typename T>
std::optional<std::vector<T>> readTable(const Bytes& bytes, uint64_t offset, unsigned count,
                                        unsigned stride) {
    std::vector<T> out;
    for (unsigned i = 0; i < count; ++i) {
        // The stride comes from the ELF header, not from sizeof(T), so entries are read at the
        // spacing the file declares.
        auto item = readAt<T>(bytes, offset + uint64_t{i} * stride);
        if (!item)
            return std::nullopt;
        out.push_back(*item);
    }
    return out;
}

std::optional<std::vector<std::string>> searchPaths(const Bytes& bytes,
                                                    const std::vector<Elf64_Phdr>& segments) {
    // DT_STRTAB holds a virtual address. This lambda maps it to a file offset through the PT_LOAD
    // segment whose file-backed range contains it.
    auto fileOffsetOf = [&](uint64_t address) -> std::optional<uint64_t> {
        for (const auto& s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz)
                return s.p_offset + (address - s.p_vaddr);
        return std::nullopt;
    };
    std::vector<std::string> out;
    for (const auto& s : segments) {
        if (s.p_type != PT_DYNAMIC)
            continue;
        std::optional<uint64_t> strtab;
        std::vector<uint64_t> pathOffsets;
        // Entries are read until DT_NULL, the end of the segment, or an unreadable entry,
        // whichever comes first.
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
        // Search paths with no mappable string table make the whole result nullopt, whereas a
        // segment without paths is simply skipped.
        if (!strtab)
            return std::nullopt;
        for (uint64_t offset : pathOffsets) {
            auto list = stringAt(bytes, *strtab + offset);
            if (!list)
                return std::nullopt;
            for (auto& e : splitSearchPath(*list))
                out.push_back(e);
        }
    }
    return out;
}

std::optional<std::vector<std::string>> definedDynamic(const Bytes& bytes,
                                                       const std::vector<Elf64_Shdr>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) {
        if (s.sh_type != SHT_DYNSYM || s.sh_entsize != sizeof(Elf64_Sym) ||
            s.sh_link >= sections.size())
            continue;
        // sh_link of a dynamic symbol table is the index of its string section, and st_name is an
        // offset into that section.
        const auto& names = sections[s.sh_link];
        for (uint64_t at = s.sh_offset; at + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size;
             at += sizeof(Elf64_Sym)) {
            auto symbol = readAt<Elf64_Sym>(bytes, at);
            if (!symbol)
                return std::nullopt;
            unsigned binding = ELF64_ST_BIND(symbol->st_info);
            // Undefined symbols are imports, not definitions. Name offset 0 is skipped because it
            // carries no name.
            if (symbol->st_shndx == SHN_UNDEF || symbol->st_name == 0)
                continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)
                continue;
            auto name = stringAt(bytes, names.sh_offset + symbol->st_name);
            if (!name)
                return std::nullopt;
            out.push_back(*name);
        }
    }
    return out;
}

}  // namespace

bool isElf(const std::filesystem::path& path) {
    char magic[SELFMAG] = {};
    std::ifstream in(path, std::ios::binary);
    // A file shorter than SELFMAG fails the read and counts as not ELF.
    return in.read(magic, SELFMAG) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

std::optional<ElfFacts> readElfFacts(const std::filesystem::path& path) {
    Bytes bytes = readWhole(path);
    auto header = readAt<Elf64_Ehdr>(bytes, 0);
    // Only ELFCLASS64 and little-endian files are accepted, because the structures are read with
    // memcpy in host layout.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    auto segments =
        readTable<Elf64_Phdr>(bytes, header->e_phoff, header->e_phnum, header->e_phentsize);
    auto sections =
        readTable<Elf64_Shdr>(bytes, header->e_shoff, header->e_shnum, header->e_shentsize);
    if (!segments || !sections)
        return std::nullopt;
    auto paths = searchPaths(bytes, *segments);
    auto symbols = definedDynamic(bytes, *sections);
    if (!paths || !symbols)
        return std::nullopt;
    return ElfFacts{*paths, *symbols};
}

std::vector<std::string> splitSearchPath(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t colon = list.find(':', start);
        // When no colon is left, colon is npos, so substr takes the rest of the string. For
        // example, "a::b:" yields "a", "", "b", and a final "".
        out.push_back(list.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // Without this step, an empty list would give one empty entry.
    if (list.empty())
        out.clear();
    return out;
}

}  // namespace kelvarro::packaging
