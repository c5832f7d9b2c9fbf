// A small shared library of this machine's ELF flavour, made by the tests: an ELF header, a
// loadable and a dynamic segment around `body`, and three section headers at the end (none, the
// dynamic section, a large .bss that takes no bytes of the file). Not loadable in earnest, but
// whole as far as the setup program's check sees.
#pragma once

#include <elf.h>

#include <cstring>
#include <string>

namespace vyx::test {

#if __SIZEOF_POINTER__ == 8
using TestElfHeader = Elf64_Ehdr;
using TestProgramHeader = Elf64_Phdr;
using TestSectionHeader = Elf64_Shdr;
inline constexpr unsigned char TEST_ELF_CLASS = ELFCLASS64;
#else
using TestElfHeader = Elf32_Ehdr;
using TestProgramHeader = Elf32_Phdr;
using TestSectionHeader = Elf32_Shdr;
inline constexpr unsigned char TEST_ELF_CLASS = ELFCLASS32;
#endif

// The machine the programs of this build run on, read from the test program's own file.
inline uint16_t testElfMachine() {
    TestElfHeader self{};
    if (std::FILE* file = std::fopen("/proc/self/exe", "rb")) {
        if (std::fread(&self, sizeof self, 1, file) != 1) self = {};
        std::fclose(file);
    }
    return self.e_machine;
}

// Offsets within tinyLibrary(body): the headers, the body, the section headers.
inline constexpr size_t TEST_BODY_OFFSET = sizeof(TestElfHeader) + 2 * sizeof(TestProgramHeader);

inline std::string tinyLibrary(const std::string& body = std::string(200, '\x5a')) {
    const size_t sectionsAt = TEST_BODY_OFFSET + body.size();
    TestElfHeader header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = TEST_ELF_CLASS;
    header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = testElfMachine();
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(TestElfHeader);
    header.e_shoff = sectionsAt;
    header.e_ehsize = sizeof(TestElfHeader);
    header.e_phentsize = sizeof(TestProgramHeader);
    header.e_phnum = 2;
    header.e_shentsize = sizeof(TestSectionHeader);
    header.e_shnum = 3;
    header.e_shstrndx = SHN_UNDEF;

    TestProgramHeader programs[2]{};
    programs[0].p_type = PT_LOAD;
    programs[0].p_filesz = programs[0].p_memsz = sectionsAt;
    programs[1].p_type = PT_DYNAMIC;
    programs[1].p_offset = TEST_BODY_OFFSET;
    programs[1].p_filesz = programs[1].p_memsz = body.size();

    TestSectionHeader sections[3]{};
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_offset = TEST_BODY_OFFSET;
    sections[1].sh_size = body.size();
    sections[2].sh_type = SHT_NOBITS;
    sections[2].sh_offset = sectionsAt;
    sections[2].sh_size = 1 << 20;

    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(reinterpret_cast<const char*>(programs), sizeof programs);
    bytes += body;
    bytes.append(reinterpret_cast<const char*>(sections), sizeof sections);
    return bytes;
}

}  // namespace vyx::test
