#include "gdbstub/symbol_file.hpp"

#include <array>
#include <cstdint>

#include "dos/dos.hpp"

namespace pc::gdbstub {

namespace {

// Little-endian fields appended to a byte string.
class Bytes {
public:
    void u8(std::uint32_t v) { s_ += static_cast<char>(v & 0xFF); }
    void u16(std::uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    void text(const std::string& t) { s_ += t; }
    void pad_to(std::size_t n) { s_.resize(n, '\0'); }
    std::size_t size() const { return s_.size(); }
    std::string& str() { return s_; }

private:
    std::string s_;
};

constexpr std::uint32_t kHeaderSize = 52;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSymbolSize = 16;

}  // namespace

std::string symbol_file(const Machine& machine) {
    if (!machine.symbols()) return {};
    const std::uint16_t load = machine.dos().program_load_segment();
    // The string tables: symbol names, section names.
    std::string strtab(1, '\0');
    Bytes symtab;
    for (int i = 0; i < 4; ++i) symtab.u32(0);  // the null symbol
    for (const auto& [name, where] : machine.symbols()->labels()) {
        if (name.starts_with("..@")) continue;  // NASM's labels inside macros: not the program's
        const std::uint32_t at = linear(static_cast<std::uint16_t>(load + where.paragraph), where.offset);
        symtab.u32(static_cast<std::uint32_t>(strtab.size()));
        strtab += name;
        strtab += '\0';
        symtab.u32(at);
        symtab.u32(0);
        symtab.u8(0x10);  // STB_GLOBAL, STT_NOTYPE
        symtab.u8(0);
        symtab.u16(1);  // the one section
    }
    const std::string shstrtab = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
    constexpr std::uint32_t kText = 1, kSymtab = 7, kStrtab = 15, kShstrtab = 23;

    Bytes f;
    // The ELF header: 32-bit, little-endian, an executable for no machine in particular, so that
    // the target's description (the i8086) says what the machine is, not the file.
    f.text(
        std::string("\x7F"
                    "ELF\x01\x01\x01",
                    7));
    f.pad_to(16);
    f.u16(2);  // ET_EXEC
    f.u16(0);  // EM_NONE
    f.u32(1);
    f.u32(0);  // entry
    f.u32(0);  // no program headers
    const std::uint32_t symtab_at = kHeaderSize;
    const std::uint32_t strtab_at = symtab_at + static_cast<std::uint32_t>(symtab.size());
    const std::uint32_t shstrtab_at = strtab_at + static_cast<std::uint32_t>(strtab.size());
    const std::uint32_t sections_at = (shstrtab_at + static_cast<std::uint32_t>(shstrtab.size()) + 3) & ~3u;
    f.u32(sections_at);
    f.u32(0);  // flags
    f.u16(kHeaderSize);
    f.u16(32);  // program header size
    f.u16(0);
    f.u16(kSectionHeaderSize);
    f.u16(5);  // sections
    f.u16(4);  // the section names' section
    f.text(symtab.str());
    f.text(strtab);
    f.text(shstrtab);
    f.pad_to(sections_at);
    const auto section = [&](std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t addr,
                             std::uint32_t offset, std::uint32_t size, std::uint32_t link, std::uint32_t info,
                             std::uint32_t align, std::uint32_t entsize) {
        for (const std::uint32_t v : {name, type, flags, addr, offset, size, link, info, align, entsize}) f.u32(v);
    };
    section(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // .text: NOBITS over the address space, allocated and executable: the bytes are the target's.
    section(kText, 8, 0x6, 0, 0, kAddressSpace, 0, 0, 16, 0);
    section(kSymtab, 2, 0, 0, symtab_at, static_cast<std::uint32_t>(symtab.size()), 3, 1, 4, kSymbolSize);
    section(kStrtab, 3, 0, 0, strtab_at, static_cast<std::uint32_t>(strtab.size()), 0, 0, 1, 0);
    section(kShstrtab, 3, 0, 0, shstrtab_at, static_cast<std::uint32_t>(shstrtab.size()), 0, 0, 1, 0);
    return std::move(f.str());
}

}  // namespace pc::gdbstub
