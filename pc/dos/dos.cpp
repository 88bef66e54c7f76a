// DOS set-up, program loading, termination and the memory arena.
#include "dos/dos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "rom/layout.hpp"

namespace pc {

namespace {

// Where the shell (the parent of the program) lives: its PSP and a small stack.
constexpr std::uint16_t kShellParagraphs = 0x30;
constexpr std::uint16_t kShellStackTop = 0x02FE;
constexpr std::uint16_t kEnvironmentParagraphs = 0x10;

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

Dos::Dos(Machine& machine, const MachineConfig& config)
    : machine_(machine),
      memory_(machine.memory()),
      version_(config.dos_version),
      streams_(config.streams),
      memory_kb_(config.memory_kb) {}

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
        if (version_at_least(3) || (n >= 0x28 && n <= 0x2F)) set_vector(n, seg, dosmem::kIret);
        else set_vector(n, 0, 0);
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

    // The system file table: the console, the serial port and the printer, shared by every
    // program's handles 0-4 unless the shell redirected them.
    sft_.clear();
    add_file({OpenFile::Kind::Con});
    add_file({OpenFile::Kind::Aux});
    add_file({OpenFile::Kind::Prn});
}

std::uint8_t Dos::add_file(OpenFile f) {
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

std::uint16_t Dos::build_environment(std::uint16_t segment, const std::string& program_path) {
    std::string env;
    env += "COMSPEC=C:\\COMMAND.COM";
    env += '\0';
    env += "PATH=C:\\DOS";
    env += '\0';
    env += "PROMPT=$P$G";
    env += '\0';
    env += '\0';
    std::uint16_t at = 0;
    for (const char ch : env) memory_.write8(segment, at++, static_cast<std::uint8_t>(ch));
    if (version_at_least(3)) {  // DOS 3+ follows the strings with a count and the program's path
        memory_.write16(segment, at, 1);
        at = static_cast<std::uint16_t>(at + 2);
        for (const char ch : program_path) memory_.write8(segment, at++, static_cast<std::uint8_t>(ch));
        memory_.write8(segment, at++, 0);
    }
    return at;
}

void Dos::build_psp(std::uint16_t psp, std::uint16_t block_end, std::uint16_t env, const std::string& tail) {
    for (std::uint16_t i = 0; i < 0x100; ++i) memory_.write8(psp, i, 0);
    memory_.write8(psp, 0x00, 0xCD);  // INT 20h
    memory_.write8(psp, 0x01, 0x20);
    memory_.write16(psp, 0x02, block_end);
    memory_.write8(psp, 0x05, 0x9A);  // the old far call into DOS, here to the INT 21h entry
    memory_.write16(psp, 0x06, rom::offset(rom::Entry::Int21));
    memory_.write16(psp, 0x08, rom::kSegment);
    // Saved vectors 22h-24h as they are now; termination puts them back from here.
    for (std::uint8_t i = 0; i < 3; ++i) {
        memory_.write16(psp, static_cast<std::uint16_t>(0x0A + i * 4), vector_offset(static_cast<std::uint8_t>(0x22 + i)));
        memory_.write16(psp, static_cast<std::uint16_t>(0x0C + i * 4), vector_segment(static_cast<std::uint8_t>(0x22 + i)));
    }
    memory_.write16(psp, 0x16, current_psp_);  // parent
    for (std::uint16_t i = 0; i < 20; ++i) memory_.write8(psp, static_cast<std::uint16_t>(0x18 + i), 0xFF);
    memory_.write16(psp, 0x2C, env);
    memory_.write16(psp, 0x32, 20);
    memory_.write16(psp, 0x34, 0x18);
    memory_.write16(psp, 0x36, psp);
    memory_.write8(psp, 0x40, version_.major);
    memory_.write8(psp, 0x41, version_.minor);
    memory_.write8(psp, 0x50, 0xCD);  // INT 21h, RETF
    memory_.write8(psp, 0x51, 0x21);
    memory_.write8(psp, 0x52, 0xCB);
    for (std::uint16_t fcb : {std::uint16_t{0x5C}, std::uint16_t{0x6C}})
        for (std::uint16_t i = 1; i <= 11; ++i) memory_.write8(psp, static_cast<std::uint16_t>(fcb + i), ' ');
    // Command tail: count, the text (DOS keeps the blank after the name), CR.
    std::string text = tail.empty() ? std::string{} : " " + tail;
    if (text.size() > 126) text.resize(126);
    memory_.write8(psp, 0x80, static_cast<std::uint8_t>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i)
        memory_.write8(psp, static_cast<std::uint16_t>(0x81 + i), static_cast<std::uint8_t>(text[i]));
    memory_.write8(psp, static_cast<std::uint16_t>(0x81 + text.size()), 0x0D);
}

void Dos::exec(const std::string& name, const ProgramImage& image, const std::string& tail) {
    const std::uint16_t top = memory_top();
    // The shell: a PSP of its own that is the program's parent, with the stack DOS returns to.
    const std::uint16_t shell_mcb = dosmem::kFirstMcb;
    shell_psp_ = static_cast<std::uint16_t>(shell_mcb + 1);
    const std::uint16_t env_mcb = static_cast<std::uint16_t>(shell_psp_ + kShellParagraphs);
    const std::uint16_t env = static_cast<std::uint16_t>(env_mcb + 1);
    const std::uint16_t program_mcb = static_cast<std::uint16_t>(env + kEnvironmentParagraphs);
    const std::uint16_t psp = static_cast<std::uint16_t>(program_mcb + 1);
    if (psp + 0x10 >= top) throw LoadError("Program too big to fit in memory (no room above DOS)");

    current_psp_ = 0;
    build_psp(shell_psp_, static_cast<std::uint16_t>(shell_psp_ + kShellParagraphs), 0, {});
    memory_.write16(shell_psp_, 0x16, shell_psp_);  // the shell is its own parent
    for (std::uint16_t h = 0; h < 5; ++h) memory_.write8(shell_psp_, static_cast<std::uint16_t>(0x18 + h), h < 3 ? 0 : (h == 3 ? 1 : 2));
    memory_.write16(shell_psp_, 0x2E, kShellStackTop);
    memory_.write16(shell_psp_, 0x30, shell_psp_);
    write_mcb(shell_mcb, 'M', shell_psp_, kShellParagraphs);
    current_psp_ = shell_psp_;

    // The program's block: DOS needs the PSP, the image and the minimum extra memory.
    const std::uint32_t available = static_cast<std::uint32_t>(top - psp);
    std::uint32_t needed = 0x10 + image.image_paragraphs();
    std::uint32_t wanted = 0;
    if (image.format == ProgramImage::Format::Exe) {
        needed += image.min_extra_paragraphs;
        wanted = std::min<std::uint32_t>(available, 0x10 + image.image_paragraphs() + image.max_extra_paragraphs);
        wanted = std::max(wanted, needed);
    } else {
        needed = std::max<std::uint32_t>(needed, 0x10 + 0x10);  // and a little stack
        wanted = available;                                    // a COM program gets it all
    }
    if (needed > available)
        throw LoadError(fmt::format("Program too big to fit in memory (it needs {} bytes, {} are free)", needed * 16,
                                    available * 16));
    const auto block = static_cast<std::uint16_t>(wanted);

    std::string upper = name;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto slash = upper.find_last_of("/\\");
    if (slash != std::string::npos) upper = upper.substr(slash + 1);
    write_mcb(env_mcb, 'M', psp, kEnvironmentParagraphs);
    build_environment(env, "C:\\" + upper);
    const bool fills_memory = static_cast<std::uint32_t>(psp) + block >= top;
    write_mcb(program_mcb, fills_memory ? 'Z' : 'M', psp, block);
    if (!fills_memory) {
        const auto rest = static_cast<std::uint16_t>(psp + block);
        write_mcb(rest, 'Z', 0, static_cast<std::uint16_t>(top - rest - 1));
    }

    set_vector(0x22, rom::kSegment, rom::offset(rom::Entry::ShellReturn));
    build_psp(psp, static_cast<std::uint16_t>(psp + block), env, tail);
    // Handles: the shell's redirections of standard input and output; 2 = CON, 3 = AUX, 4 = PRN.
    auto share = [&](std::uint8_t sft_index) {
        ++sft_[sft_index].refs;
        return sft_index;
    };
    std::uint8_t in = 0xFF, out = 0xFF;
    if (streams_.input == StandardStreams::Input::Bytes) in = share(add_file({OpenFile::Kind::InputBytes}));
    else in = share(0);
    switch (streams_.output) {
        case StandardStreams::Output::Console: out = share(0); break;
        case StandardStreams::Output::Capture: out = share(add_file({OpenFile::Kind::Capture})); break;
        case StandardStreams::Output::Printer: out = share(2); break;
        case StandardStreams::Output::Nul: out = share(add_file({OpenFile::Kind::Nul})); break;
        case StandardStreams::Output::Closed: out = 0xFF; break;
    }
    const std::uint8_t handles[5] = {in, out, share(0), share(1), share(2)};
    for (std::uint16_t h = 0; h < 5; ++h) memory_.write8(psp, static_cast<std::uint16_t>(0x18 + h), handles[h]);

    // The image at PSP + 10h (or at the top of the block when the header asks for no extra memory).
    cpu::Registers& r = machine_.cpu().regs();
    std::uint16_t load = static_cast<std::uint16_t>(psp + 0x10);
    if (image.format == ProgramImage::Format::Exe && image.max_extra_paragraphs == 0 && image.min_extra_paragraphs == 0)
        load = static_cast<std::uint16_t>(psp + block - image.image_paragraphs());
    memory_.load(linear(load, 0), image.image);
    r = cpu::Registers{};
    if (image.format == ProgramImage::Format::Exe) {
        for (const auto& rel : image.relocations) {
            const auto seg = static_cast<std::uint16_t>(load + rel.segment);
            memory_.write16(seg, rel.offset, static_cast<std::uint16_t>(memory_.read16(seg, rel.offset) + load));
        }
        r.cs() = static_cast<std::uint16_t>(load + image.cs);
        r.ip = image.ip;
        r.ss() = static_cast<std::uint16_t>(load + image.ss);
        r.sp() = image.sp;
    } else {
        load = psp;
        memory_.load(linear(psp, 0x100), image.image);
        r.cs() = psp;
        r.ip = 0x100;
        r.ss() = psp;
        r.sp() = block >= 0x1000 ? 0xFFFE : static_cast<std::uint16_t>(block * 16 - 2);
        memory_.write16(psp, r.sp(), 0x0000);  // a near RET reaches PSP:0000, INT 20h
    }
    r.ds() = psp;
    r.es() = psp;
    r.ax() = 0;  // both FCB drive letters valid
    r.flags = 0xF202;
    load_segment_ = load;
    program_psp_ = psp;
    current_psp_ = psp;
    dta_segment_ = psp;
    dta_offset_ = 0x80;
    machine_.watch_stack(r.ss(), r.sp());
}

Machine::Abandon Dos::terminate(TerminationType type, std::uint8_t code) {
    exit_word_ = static_cast<std::uint16_t>((static_cast<std::uint16_t>(type) << 8) | code);
    last_exit_word_ = exit_word_;
    const std::uint16_t psp = current_psp_;
    // Vectors 22h-24h back from the PSP: six words at PSP:000Ah to 0000:0088h.
    for (std::uint16_t i = 0; i < 6; ++i)
        memory_.write16(0, static_cast<std::uint16_t>(0x88 + i * 2), memory_.read16(psp, static_cast<std::uint16_t>(0x0A + i * 2)));
    if (type != TerminationType::Resident) {
        for (std::uint16_t h = 0; h < 20; ++h) close_handle(h);
        // Free every block the program owns.
        for (std::optional<std::uint16_t> mcb = dosmem::kFirstMcb; mcb; mcb = next_mcb(*mcb))
            if (memory_.read16(*mcb, 1) == psp) memory_.write16(*mcb, 1, 0);
        coalesce();
    }
    const std::uint16_t parent = memory_.read16(psp, 0x16);
    current_psp_ = parent;
    cpu::Registers& r = machine_.cpu().regs();
    r.ss() = memory_.read16(parent, 0x30);
    r.sp() = memory_.read16(parent, 0x2E);
    r.cs() = vector_segment(0x22);
    r.ip = vector_offset(0x22);
    r.flags = 0xF202;  // interrupts on
    indos_ = 0;
    error_mode_ = false;
    sync_indos();
    machine_.trace().log(machine_.instructions(), "DOS ends the program: type {} code {:02X} -> INT 22h at {:04X}:{:04X}",
                         static_cast<int>(type), code, r.cs(), r.ip);
    machine_.cancel_services();
    return machine_.abandon();
}

void Dos::close_handle(std::uint16_t handle) {
    const std::uint16_t psp = current_psp_;
    if (handle >= 20) return;
    const std::uint8_t index = memory_.read8(psp, static_cast<std::uint16_t>(0x18 + handle));
    if (index == 0xFF) return;
    memory_.write8(psp, static_cast<std::uint16_t>(0x18 + handle), 0xFF);
    if (index < sft_.size() && sft_[index].refs > 0) --sft_[index].refs;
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
    for (std::optional<std::uint16_t> mcb = dosmem::kFirstMcb; mcb; mcb = next_mcb(*mcb)) {
        const char kind = static_cast<char>(memory_.read8(*mcb, 0));
        const std::uint16_t size = memory_.read16(*mcb, 3);
        if (memory_.read16(*mcb, 1) != 0) continue;
        if (size < paragraphs) {
            largest = std::max(largest, size);
            continue;
        }
        if (size > paragraphs) {  // split: the rest stays free behind the new block
            const auto rest = static_cast<std::uint16_t>(*mcb + paragraphs + 1);
            write_mcb(rest, kind, 0, static_cast<std::uint16_t>(size - paragraphs - 1));
            write_mcb(*mcb, 'M', owner, paragraphs);
        } else {
            write_mcb(*mcb, kind, owner, paragraphs);
        }
        return static_cast<std::uint16_t>(*mcb + 1);
    }
    return std::nullopt;
}

bool Dos::free_block(std::uint16_t segment) {
    const auto mcb = static_cast<std::uint16_t>(segment - 1);
    const char kind = static_cast<char>(memory_.read8(mcb, 0));
    if (kind != 'M' && kind != 'Z') return false;
    memory_.write16(mcb, 1, 0);
    return true;
}

bool Dos::resize_block(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest) {
    coalesce();
    const auto mcb = static_cast<std::uint16_t>(segment - 1);
    const char kind = static_cast<char>(memory_.read8(mcb, 0));
    if (kind != 'M' && kind != 'Z') return false;
    const std::uint16_t owner = memory_.read16(mcb, 1);
    std::uint32_t room = memory_.read16(mcb, 3);
    char end_kind = kind;
    if (const auto next = next_mcb(mcb); next && memory_.read16(*next, 1) == 0) {
        // a free block behind can be taken in
        end_kind = static_cast<char>(memory_.read8(*next, 0));
        room += memory_.read16(*next, 3) + 1u;
    }
    room = std::min<std::uint32_t>(room, 0xFFFF);
    largest = static_cast<std::uint16_t>(std::min<std::uint32_t>(room, 0xFFFF));
    if (paragraphs > room) return false;
    if (paragraphs + 1u <= room && paragraphs < room) {
        write_mcb(mcb, 'M', owner, paragraphs);
        write_mcb(static_cast<std::uint16_t>(mcb + paragraphs + 1), end_kind, 0,
                  static_cast<std::uint16_t>(room - paragraphs - 1));
    } else {
        write_mcb(mcb, end_kind, owner, static_cast<std::uint16_t>(room));
    }
    if (owner == current_psp_ && segment == current_psp_)
        memory_.write16(segment, 0x02, static_cast<std::uint16_t>(segment + memory_.read16(mcb, 3)));
    return true;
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
        "Write protect", "Bad unit", "Not ready", "Bad command", "Data", "Bad call format", "Seek",
        "Non-DOS disk", "Sector not found", "Printer out of paper", "Write fault", "Read fault", "General failure",
    };
    return code < std::size(kTexts) ? kTexts[code] : kTexts[0x0C];
}

}  // namespace pc
