/*
 * Finds where a 64-bit little-endian ELF image ends by reading its header, both header tables and
 * every segment and section extent through a caller's reader, keeping the largest end offset. Each
 * step fails closed: a short read, a wrong header, a mismatched entry size, an oversized table or
 * an overflowing extent gives nothing. The span overload wraps a bounds-checked reader around
 * bytes held in memory.
 */
#include "elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zant {

namespace {

// Real images hold a few dozen sections; this only bounds hostile tables.
constexpr std::uint32_t kMaxTableEntries = 4096;

// Refuses offset + size when it would wrap past 2^64, and otherwise raises end to it; e.g. offset
// 0x1000 and size 0x200 raise an end of 0x800 to 0x1200.
bool checkedEnd(std::uint64_t offset, std::uint64_t size, std::uint64_t& end) {
    if (offset > UINT64_MAX - size)
        return false;
    end = std::max(end, offset + size);
    return true;
}

template <typename Entry>
bool readTable(const ByteReader& read, std::uint64_t offset, std::uint32_t count,
               std::uint16_t entrySize, std::vector<Entry>& out) {
    if (count == 0)
        return true;
    // The entry size must equal the struct size so the raw bytes can be read straight into the
    // vector; with count capped at 4096 the byte count cannot overflow.
    if (count > kMaxTableEntries || entrySize != sizeof(Entry))
        return false;
    out.resize(count);
    return read(offset, out.data(), count * sizeof(Entry));
}

}  // namespace

std::optional<std::uint64_t> elfImageEnd(const ByteReader& read) {
    Elf64_Ehdr eh;
    if (!read(0, &eh, sizeof eh))
        return std::nullopt;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ehsize != sizeof eh)
        return std::nullopt;

    std::uint64_t end = sizeof eh;
    std::vector<Elf64_Phdr> phdrs;
    std::vector<Elf64_Shdr> shdrs;
    if (!readTable(read, eh.e_phoff, eh.e_phnum, eh.e_phentsize, phdrs) ||
        !readTable(read, eh.e_shoff, eh.e_shnum, eh.e_shentsize, shdrs))
        return std::nullopt;
    // The tables' own extents count toward the end as well as what their entries point to.
    if (!checkedEnd(eh.e_phoff, std::uint64_t(eh.e_phnum) * eh.e_phentsize, end) ||
        !checkedEnd(eh.e_shoff, std::uint64_t(eh.e_shnum) * eh.e_shentsize, end))
        return std::nullopt;
    for (const auto& ph : phdrs) {
        if (!checkedEnd(ph.p_offset, ph.p_filesz, end))
            return std::nullopt;
    }
    for (const auto& sh : shdrs) {
        // SHT_NOBITS sections such as .bss occupy no file bytes, so their size does not count.
        if (sh.sh_type != SHT_NOBITS && !checkedEnd(sh.sh_offset, sh.sh_size, end))
            return std::nullopt;
    }
    // The image must really be there; a table pointing past the file's end is
    // not an image we wrote.
    std::uint8_t last;
    if (!read(end - 1, &last, 1))
        return std::nullopt;
    return end;
}

std::optional<std::uint64_t> elfImageEnd(std::span<const std::uint8_t> bytes) {
    return elfImageEnd([bytes](std::uint64_t offset, void* out, std::size_t size) {
        // Written as two comparisons so offset + size is never computed and cannot overflow.
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        std::memcpy(out, bytes.data() + offset, size);
        return true;
    });
}

}  // namespace zant
