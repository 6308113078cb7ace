// Writes small locked files for the lock_header and stub_unlock seeds: a
// minimal ELF image standing in for the stub, then header and payload as the
// writer lays them out, locked with the password "fuzz" at libsodium's
// lowest Argon2 cost so the fuzz runs stay fast.
//   fuzz_make_lock_seeds OUTPUT_FOLDER
#include "elf_image.h"
#include "lock_format.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ELF header, one program header covering both, one section header table
// entry: the smallest image that walks every table the reader checks.
Bytes minimalImage() {
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 1;
    eh.e_shoff = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 1;
    Elf64_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_filesz = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    Elf64_Shdr sh{};
    Bytes image(sizeof eh + sizeof ph + sizeof sh);
    std::memcpy(image.data(), &eh, sizeof eh);
    std::memcpy(image.data() + sizeof eh, &ph, sizeof ph);
    std::memcpy(image.data() + sizeof eh + sizeof ph, &sh, sizeof sh);
    return image;
}

bool writeSeed(const std::string& path, const Bytes& image, const std::string& storedName,
               Bytes payload) {
    zant::LockSecrets secrets;
    if (!zant::makeLockSecrets("fuzz", {1, 8}, secrets))
        return false;
    std::tm when{};
    when.tm_year = 126;
    when.tm_mday = 16;
    const auto header =
        zant::lockPayload(payload, secrets, storedName, image.size(), when, nullptr);
    if (!header)
        return false;
    Bytes file = image;
    file.insert(file.end(), header->begin(), header->end());
    file.insert(file.end(), payload.begin(), payload.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !zant::initCrypto())
        return 2;
    const std::string folder = std::string(argv[1]) + "/";
    const Bytes image = minimalImage();
    if (zant::elfImageEnd(image) != image.size())
        return 1;
    const std::string text = "Kelvarro fuzz seed\n";
    Bytes ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::uint8_t(i * 7);
    const bool ok =
        writeSeed(folder + "text", image, "memo.txt", Bytes(text.begin(), text.end())) &&
        writeSeed(folder + "empty", image, "empty.bin", {}) &&
        writeSeed(folder + "japanese-name", image, "報告書.dat", ramp) &&
        writeSeed(folder + "path-name", image, "sub/../other.txt",
                  Bytes(text.begin(), text.end())) &&
        writeSeed(folder + "control-name", image, "a\x1B[2J\n\xE2\x80\xAEtxt.exe\xFF",
                  Bytes(text.begin(), text.end()));
    return ok ? 0 : 1;
}
