// DOS set-up, the file table's handles and the memory arena.
#include "dos/dos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "rom/layout.hpp"

namespace pc {

namespace {

struct DeviceHeader {
    std::uint16_t offset;
    std::uint16_t next;  // offset of the next header, FFFFh ends the chain
    std::uint16_t attribute;
    const char* name;
};

constexpr DeviceHeader kDevices[] = {
    {dosmem::kNulHeader, dosmem::kConHeader, 0x8004, "NUL     "},
    {dosmem::kConHeader, dosmem::kAuxHeader, 0x8013, "CON     "},
    {dosmem::kAuxHeader, dosmem::kPrnHeader, 0x8000, "AUX     "},
    {dosmem::kPrnHeader, dosmem::kClockHeader, 0xA040, "PRN     "},
    {dosmem::kClockHeader, 0xFFFF, 0x8008, "CLOCK$  "},
};

}  // namespace

Dos::Dos(DosHost& host, Memory& memory, DosConfig config)
    : host_(host),
      memory_(memory),
      version_(config.version),
      streams_(std::move(config.streams)),
      memory_kb_(config.memory_kb),
      drives_(std::move(config.drives)),
      environment_(std::move(config.environment)),
      days_(days_of(config.clock)) {
    disk_.limit = config.disk_limit;
}

bool Dos::version_at_least(std::uint8_t major, std::uint8_t minor) const {
    return version_.major > major || (version_.major == major && version_.minor >= minor);
}

std::uint16_t Dos::vector_offset(std::uint8_t n) const { return memory_.peek16(std::uint32_t{n} * 4); }
std::uint16_t Dos::vector_segment(std::uint8_t n) const { return memory_.peek16(std::uint32_t{n} * 4 + 2); }
void Dos::set_vector(std::uint8_t n, std::uint16_t segment, std::uint16_t offset) {
    memory_.write16(0, static_cast<std::uint16_t>(n * 4), offset);
    memory_.write16(0, static_cast<std::uint16_t>(n * 4 + 2), segment);
}

void Dos::sync_indos() {
    memory_.write8(dosmem::kSegment, dosmem::kInDos, static_cast<std::uint8_t>(std::clamp(indos_, 0, 255)));
    memory_.write8(dosmem::kSegment, dosmem::kErrorMode, error_mode_ ? 1 : 0);
}

std::uint16_t Dos::memory_top() const { return static_cast<std::uint16_t>(memory_kb_ * 64); }

void Dos::install() {
    const std::uint16_t seg = dosmem::kSegment;
    memory_.write8(seg, dosmem::kIret, 0xCF);
    memory_.write8(seg, dosmem::kRetf, 0xCB);
    for (const auto& d : kDevices) {
        memory_.write16(seg, d.offset, d.next);
        memory_.write16(seg, static_cast<std::uint16_t>(d.offset + 2), d.next == 0xFFFF ? 0xFFFF : seg);
        memory_.write16(seg, static_cast<std::uint16_t>(d.offset + 4), d.attribute);
        memory_.write16(seg, static_cast<std::uint16_t>(d.offset + 6), dosmem::kRetf);
        memory_.write16(seg, static_cast<std::uint16_t>(d.offset + 8), dosmem::kRetf);
        for (int i = 0; i < 8; ++i)
            memory_.write8(seg, static_cast<std::uint16_t>(d.offset + 10 + i), static_cast<std::uint8_t>(d.name[i]));
    }
    sync_indos();

    // The vectors DOS owns. DOS 3+ points the unused ones of 20h-3Fh at an IRET of its own;
    // DOS 2 clears only 2Ah-2Fh and leaves 30h-3Fh as the BIOS had them (zero).
    const auto rom = rom::kSegment;
    for (std::uint8_t n = 0x20; n <= 0x3F; ++n) {
        if (version_at_least(3) || (n >= 0x28 && n <= 0x2F))
            set_vector(n, seg, dosmem::kIret);
        else
            set_vector(n, 0, 0);
    }
    set_vector(0x00, rom, rom::offset(rom::Entry::DivideOverflow));
    set_vector(0x1B, rom, rom::offset(rom::Entry::DosInt1B));
    set_vector(0x20, rom, rom::offset(rom::Entry::Int20));
    set_vector(0x21, rom, rom::offset(rom::Entry::Int21));
    set_vector(0x22, rom, rom::offset(rom::Entry::ShellReturn));
    set_vector(0x23, rom, rom::offset(rom::Entry::ShellInt23));
    set_vector(0x24, rom, rom::offset(rom::Entry::ShellInt24));
    set_vector(0x25, rom, rom::offset(rom::Entry::Int25));
    set_vector(0x26, rom, rom::offset(rom::Entry::Int26));
    set_vector(0x27, rom, rom::offset(rom::Entry::Int27));
    set_vector(0x29, rom, rom::offset(rom::Entry::Int29));
    // Over vectors 30h and 31h, as in every DOS: a far jump to the CP/M-style entry, where the
    // far call at PSP:0005 leads (F01D:FEF0 wraps to 0000:00C0).
    memory_.write8(dosmem::kSegment, dosmem::kMediaByte, 0xF8);
    memory_.write8(0, 0xC0, 0xEA);
    memory_.write16(0, 0xC1, rom::offset(rom::Entry::CallFive));
    memory_.write16(0, 0xC3, rom);

    // The system file table: the console, the serial port and the printer, shared by every
    // program's handles 0-4 unless the shell redirected them.
    sft_.clear();
    add_file({OpenFile::Kind::Con});
    add_file({OpenFile::Kind::Aux});
    add_file({OpenFile::Kind::Prn});
}

std::uint8_t Dos::add_file(const OpenFile& f) {
    for (std::size_t i = 0; i < sft_.size(); ++i)
        if (sft_[i].refs == 0 && i >= 3) {
            sft_[i] = f;
            return static_cast<std::uint8_t>(i);
        }
    sft_.push_back(f);
    return static_cast<std::uint8_t>(sft_.size() - 1);
}

void Dos::write_mcb(std::uint16_t segment, char kind, std::uint16_t owner, std::uint16_t size) {
    memory_.write8(segment, 0, static_cast<std::uint8_t>(kind));
    memory_.write16(segment, 1, owner);
    memory_.write16(segment, 3, size);
    for (std::uint16_t i = 5; i < 16; ++i) memory_.write8(segment, i, 0);
}

void Dos::close_handle(std::uint16_t handle) {
    const std::uint16_t psp = current_psp_;
    if (handle >= 20) return;
    const std::uint8_t index = memory_.read8(psp, static_cast<std::uint16_t>(0x18 + handle));
    if (index == 0xFF) return;
    memory_.write8(psp, static_cast<std::uint16_t>(0x18 + handle), 0xFF);
    if (index < sft_.size() && sft_[index].refs > 0 && --sft_[index].refs == 0) release_file(sft_[index]);
}

void Dos::coalesce() {
    for (std::optional<std::uint16_t> mcb = dosmem::kFirstMcb; mcb;) {
        const auto next = next_mcb(*mcb);
        if (!next) return;
        const std::uint32_t merged = std::uint32_t{memory_.read16(*mcb, 3)} + memory_.read16(*next, 3) + 1;
        if (memory_.read16(*mcb, 1) == 0 && memory_.read16(*next, 1) == 0 && merged <= 0xFFFF &&
            *mcb + merged + 1 <= memory_top()) {
            write_mcb(*mcb, static_cast<char>(memory_.read8(*next, 0)), 0, static_cast<std::uint16_t>(merged));
            continue;  // this block may swallow the next one too
        }
        mcb = next;
    }
}

std::optional<std::uint16_t> Dos::next_mcb(std::uint16_t mcb) const {
    if (memory_.read8(mcb, 0) != 'M') return std::nullopt;  // 'Z' ends the chain
    const std::uint32_t next = std::uint32_t{mcb} + memory_.read16(mcb, 3) + 1;
    if (next >= memory_top()) return std::nullopt;
    const std::uint8_t kind = memory_.read8(static_cast<std::uint16_t>(next), 0);
    if (kind != 'M' && kind != 'Z') return std::nullopt;
    return static_cast<std::uint16_t>(next);
}

bool Dos::chain_intact() const {
    std::uint16_t last = dosmem::kFirstMcb;
    for (std::optional<std::uint16_t> mcb = last; mcb; mcb = next_mcb(*mcb)) last = *mcb;
    return memory_.read8(last, 0) == 'Z' && std::uint32_t{last} + memory_.read16(last, 3) + 1 == memory_top();
}

std::optional<std::uint16_t> Dos::allocate(std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& largest) {
    coalesce();
    largest = 0;
    // The strategy of 58h: the first block that fits, the smallest, or the last (its high end).
    const std::uint8_t fit = std::min<std::uint8_t>(allocation_strategy_ & 0x3F, 2);
    std::optional<std::uint16_t> chosen;
    for (std::optional<std::uint16_t> mcb = dosmem::kFirstMcb; mcb; mcb = next_mcb(*mcb)) {
        const std::uint16_t size = memory_.read16(*mcb, 3);
        if (memory_.read16(*mcb, 1) != 0) continue;
        if (size < paragraphs) {
            largest = std::max(largest, size);
            continue;
        }
        if (fit != 1 || !chosen || size < memory_.read16(*chosen, 3)) chosen = mcb;
        if (fit == 0) break;
    }
    if (!chosen) return std::nullopt;
    const char kind = static_cast<char>(memory_.read8(*chosen, 0));
    const std::uint16_t size = memory_.read16(*chosen, 3);
    if (size == paragraphs) {
        write_mcb(*chosen, kind, owner, paragraphs);
        return static_cast<std::uint16_t>(*chosen + 1);
    }
    const auto rest = static_cast<std::uint16_t>(size - paragraphs - 1);
    if (fit == 2) {  // the new block at the top, the rest stays free below it
        const auto block = static_cast<std::uint16_t>(*chosen + rest + 1);
        write_mcb(*chosen, 'M', 0, rest);
        write_mcb(block, kind, owner, paragraphs);
        return static_cast<std::uint16_t>(block + 1);
    }
    write_mcb(static_cast<std::uint16_t>(*chosen + paragraphs + 1), kind, 0, rest);  // the rest behind it
    write_mcb(*chosen, 'M', owner, paragraphs);
    return static_cast<std::uint16_t>(*chosen + 1);
}

bool Dos::free_block(std::uint16_t segment) {
    const auto mcb = static_cast<std::uint16_t>(segment - 1);
    const char kind = static_cast<char>(memory_.read8(mcb, 0));
    if (kind != 'M' && kind != 'Z') return false;
    memory_.write16(mcb, 1, 0);
    return true;
}

std::uint8_t Dos::resize_block(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest) {
    coalesce();
    const auto mcb = static_cast<std::uint16_t>(segment - 1);
    const char kind = static_cast<char>(memory_.read8(mcb, 0));
    if (kind != 'M' && kind != 'Z') return 7;  // no arena there: DOS takes the chain for destroyed
    const std::uint16_t owner = memory_.read16(mcb, 1);
    std::uint32_t room = memory_.read16(mcb, 3);
    char end_kind = kind;
    if (const auto next = next_mcb(mcb); next && memory_.read16(*next, 1) == 0) {
        // a free block behind can be taken in
        end_kind = static_cast<char>(memory_.read8(*next, 0));
        room += memory_.read16(*next, 3) + 1u;
    }
    room = std::min<std::uint32_t>(room, 0xFFFF);
    largest = static_cast<std::uint16_t>(room);
    if (paragraphs < room) {
        write_mcb(mcb, 'M', owner, paragraphs);
        write_mcb(static_cast<std::uint16_t>(mcb + paragraphs + 1), end_kind, 0,
                  static_cast<std::uint16_t>(room - paragraphs - 1));
    } else {
        // Exactly the room, or more than there is: DOS has joined the free block behind to this
        // one before it looks, so a block that cannot grow as asked is left as large as it can be.
        write_mcb(mcb, end_kind, owner, static_cast<std::uint16_t>(room));
    }
    return paragraphs > room ? 8 : 0;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Dos::free_regions() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::optional<std::uint16_t> mcb = dosmem::kFirstMcb; mcb; mcb = next_mcb(*mcb)) {
        const char kind = static_cast<char>(memory_.read8(linear(*mcb, 0)));
        if (kind != 'M' && kind != 'Z') break;
        if (memory_.read16(*mcb, 1) == 0)
            out.emplace_back(linear(static_cast<std::uint16_t>(*mcb + 1), 0),
                             std::min<std::uint32_t>((std::uint32_t{*mcb} + 1 + memory_.read16(*mcb, 3)) * 16,
                                                     std::uint32_t{memory_top()} * 16));
    }
    return out;
}

std::string_view Dos::error_text(std::uint8_t code) {
    static constexpr std::string_view kTexts[] = {
        "Write protect",   "Bad unit",   "Not ready",       "Bad command",      "Data",
        "Bad call format", "Seek",       "Non-DOS disk",    "Sector not found", "Printer out of paper",
        "Write fault",     "Read fault", "General failure",
    };
    return code < std::size(kTexts) ? kTexts[code] : kTexts[0x0C];
}

}  // namespace pc
