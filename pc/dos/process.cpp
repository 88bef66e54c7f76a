// Programs: EXEC of the first program and of a child started by a running one (4Bh), the
// environment, termination and 4Dh.
//
// A child runs on its own: no DOS call waits while it runs. EXEC keeps the parent's registers
// where DOS keeps them, on the parent's stack under its INT 21h frame, with that stack in the
// parent's PSP (2Eh/30h), and points INT 22h and the child's PSP:0Ah at the parent's next
// instruction. Termination makes the parent's PSP current again, loads that stack, writes the
// INT 22h address into the frame and goes through the ROM's TerminateReturn, which pops the
// registers and IRETs: the parent goes on as if its INT 21h had just returned. The first
// program's parent is DOS's own shell PSP, whose frame leads to ShellReturn: the run is over.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "dos/dos.hpp"
#include "rom/layout.hpp"
#include "shell/shell.hpp"

namespace pc {

namespace {

// Where the shell (the parent of the first program) lives: its PSP and a small stack.
constexpr std::uint16_t kShellParagraphs = 0x30;
constexpr std::uint16_t kShellStackTop = 0x02FE;
constexpr std::uint16_t kEnvironmentParagraphs = 0x10;  // at least: room to add to it
constexpr std::uint16_t kSavedRegisters = 18;  // AX BX CX DX SI DI BP DS ES under the frame
constexpr std::size_t kLargestEnvironment = 32768;
constexpr std::uint64_t kLargestProgram = 0xA0000;  // no program file bigger fits in memory

std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace

// The environment's strings, each NUL-ended, and the NUL that ends them: COMSPEC and PATH,
// then what --env adds (a name given again replaces the earlier value in its place).
std::string Dos::environment_strings() const {
    std::vector<std::string> vars = {"COMSPEC=" + std::string(kShellPath), "PATH=C:\\"};
    for (const auto& v : environment_) {
        const auto eq = v.find('=');
        const std::string name = upper(v.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string{} : v.substr(eq + 1);
        auto same = std::find_if(vars.begin(), vars.end(),
                                 [&](const std::string& o) { return o.substr(0, o.find('=')) == name; });
        if (same != vars.end())
            *same = name + "=" + value;
        else
            vars.push_back(name + "=" + value);
    }
    std::string out;
    for (const auto& v : vars) out += v + '\0';
    return out + '\0';
}

void Dos::build_environment(std::uint16_t segment, const std::string& strings, const std::string& program_path) {
    std::uint16_t at = 0;
    for (const char ch : strings) memory_.write8(segment, at++, static_cast<std::uint8_t>(ch));
    if (version_at_least(3)) {  // DOS 3+ follows the strings with a count and the program's path
        memory_.write16(segment, at, 1);
        at = static_cast<std::uint16_t>(at + 2);
        for (const char ch : program_path) memory_.write8(segment, at++, static_cast<std::uint8_t>(ch));
        memory_.write8(segment, at, 0);
    }
}

void Dos::build_psp(std::uint16_t psp, std::uint16_t block_end, std::uint16_t env, const std::string& tail) {
    for (std::uint16_t i = 0; i < 0x100; ++i) memory_.write8(psp, i, 0);
    memory_.write8(psp, 0x00, 0xCD);  // INT 20h
    memory_.write8(psp, 0x01, 0x20);
    memory_.write16(psp, 0x02, block_end);
    // The CP/M-style far call into DOS: F01D:FEF0 is 0000:00C0 past the wrap at 1 MiB, and its
    // offset is what a CP/M program reads as the size of its segment.
    memory_.write8(psp, 0x05, 0x9A);
    memory_.write16(psp, 0x06, 0xFEF0);
    memory_.write16(psp, 0x08, 0xF01D);
    // Saved vectors 22h-24h as they are now; termination puts them back from here.
    for (std::uint8_t i = 0; i < 3; ++i) {
        memory_.write16(psp, static_cast<std::uint16_t>(0x0A + i * 4),
                        vector_offset(static_cast<std::uint8_t>(0x22 + i)));
        memory_.write16(psp, static_cast<std::uint16_t>(0x0C + i * 4),
                        vector_segment(static_cast<std::uint8_t>(0x22 + i)));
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
    if (text.size() > kTailMost) text.resize(kTailMost);
    memory_.write8(psp, 0x80, static_cast<std::uint8_t>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i)
        memory_.write8(psp, static_cast<std::uint16_t>(0x81 + i), static_cast<std::uint8_t>(text[i]));
    memory_.write8(psp, static_cast<std::uint16_t>(0x81 + text.size()), 0x0D);
}

namespace {
// An MZ header that asks for no memory beyond the image, neither at least nor at most (a program
// linked to load high): DOS gives it the whole largest block and puts the image at its top.
bool loads_high(const ProgramImage& image) {
    return image.format == ProgramImage::Format::Exe && image.max_extra_paragraphs == 0 &&
           image.min_extra_paragraphs == 0;
}
}  // namespace

// The image at PSP + 10h (or at the top of the block for one that loads high), relocated, and the
// registers at its entry point. Returns the load segment.
std::uint16_t Dos::place_image(const ProgramImage& image, std::uint16_t psp, std::uint16_t block, cpu::Registers& r) {
    std::uint16_t load = static_cast<std::uint16_t>(psp + 0x10);
    if (loads_high(image)) load = static_cast<std::uint16_t>(psp + block - image.image_paragraphs());
    r = cpu::Registers{};
    if (image.format == ProgramImage::Format::Exe) {
        memory_.load(linear(load, 0), image.image);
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
    r.flags = 0xF202;
    return load;
}

// Paragraphs a program's block needs at least and would like, from the header.
namespace {
struct BlockSize {
    std::uint32_t needed, wanted;
};
BlockSize block_size(const ProgramImage& image, std::uint32_t available) {
    const std::uint32_t needed = 0x10 + image.image_paragraphs();
    if (image.format == ProgramImage::Format::Com)  // all there is, and a little stack at least
        return {std::max<std::uint32_t>(needed, 0x10 + 0x10), available};
    if (loads_high(image)) return {needed, available};
    const std::uint32_t least = needed + image.min_extra_paragraphs;
    return {least, std::max(least, std::min<std::uint32_t>(available, needed + image.max_extra_paragraphs))};
}

// The parent's registers at its INT 21h under its frame, nine words with AX lowest, as DOS
// pushes them; the stack pointer to them goes into the PSP.
void save_parent(Memory& memory, std::uint16_t psp, std::uint16_t ss, std::uint16_t frame, const cpu::Registers& k) {
    const std::uint16_t regs[] = {k.ax(), k.bx(), k.cx(), k.dx(), k.si(), k.di(), k.bp(), k.ds(), k.es()};
    const auto sp = static_cast<std::uint16_t>(frame - kSavedRegisters);
    for (std::uint16_t i = 0; i < 9; ++i) memory.write16(ss, static_cast<std::uint16_t>(sp + i * 2), regs[i]);
    memory.write16(psp, 0x2E, sp);
    memory.write16(psp, 0x30, ss);
}
}  // namespace

void Dos::exec(const std::string& name, const ProgramImage& image, const std::string& tail) {
    const std::uint16_t top = memory_top();
    // The shell: a PSP of its own that is the program's parent, with the stack DOS returns to.
    const std::uint16_t shell_mcb = dosmem::kFirstMcb;
    shell_psp_ = static_cast<std::uint16_t>(shell_mcb + 1);
    const std::string upper_name = upper(name);
    const bool on_drive = upper_name.size() > 3 && upper_name[1] == ':' && upper_name[2] == '\\';
    std::string program_path = upper_name;
    if (!on_drive) {
        const auto slash = program_path.find_last_of("/\\");
        if (slash != std::string::npos) program_path = program_path.substr(slash + 1);
        program_path = "C:\\" + program_path;
    }
    const std::string strings = environment_strings();
    const auto env_paragraphs = static_cast<std::uint16_t>(
        std::max<std::size_t>(kEnvironmentParagraphs, (strings.size() + 3 + program_path.size() + 15) / 16));
    const std::uint16_t env_mcb = static_cast<std::uint16_t>(shell_psp_ + kShellParagraphs);
    const std::uint16_t env = static_cast<std::uint16_t>(env_mcb + 1);
    const std::uint16_t program_mcb = static_cast<std::uint16_t>(env + env_paragraphs);
    const std::uint16_t psp = static_cast<std::uint16_t>(program_mcb + 1);
    if (psp + 0x10 >= top) throw LoadError("Program too big to fit in memory (no room above DOS)");

    current_psp_ = 0;
    build_psp(shell_psp_, static_cast<std::uint16_t>(shell_psp_ + kShellParagraphs), 0, {});
    memory_.write16(shell_psp_, 0x16, shell_psp_);  // the shell is its own parent
    for (std::uint16_t h = 0; h < 5; ++h)
        memory_.write8(shell_psp_, static_cast<std::uint16_t>(0x18 + h), h < 3 ? 0 : (h == 3 ? 1 : 2));
    // Its stack holds what termination returns through: registers and a frame to ShellReturn.
    const auto frame = static_cast<std::uint16_t>(kShellStackTop - 6);
    memory_.write16(shell_psp_, frame, rom::offset(rom::Entry::ShellReturn));
    memory_.write16(shell_psp_, static_cast<std::uint16_t>(frame + 2), rom::kSegment);
    memory_.write16(shell_psp_, static_cast<std::uint16_t>(frame + 4), 0xF202);
    cpu::Registers shell_regs{};
    shell_regs.ds() = shell_regs.es() = shell_psp_;
    save_parent(memory_, shell_psp_, shell_psp_, frame, shell_regs);
    write_mcb(shell_mcb, 'M', shell_psp_, kShellParagraphs);
    current_psp_ = shell_psp_;

    // The program's block: DOS needs the PSP, the image and the minimum extra memory.
    const std::uint32_t available = static_cast<std::uint32_t>(top - psp);
    const BlockSize size = block_size(image, available);
    if (size.needed > available)
        throw LoadError(fmt::format("Program too big to fit in memory (it needs {} bytes, {} are free)",
                                    size.needed * 16, available * 16));
    const auto block = static_cast<std::uint16_t>(size.wanted);

    write_mcb(env_mcb, 'M', psp, env_paragraphs);
    build_environment(env, strings, program_path);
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
    if (streams_.input == StandardStreams::Input::Bytes)
        in = share(add_file({OpenFile::Kind::InputBytes}));
    else
        in = share(0);
    switch (streams_.output) {
        case StandardStreams::Output::Console: out = share(0); break;
        case StandardStreams::Output::Capture: out = share(add_file({OpenFile::Kind::Capture})); break;
        case StandardStreams::Output::Printer: out = share(2); break;
        case StandardStreams::Output::Nul: out = share(add_file({OpenFile::Kind::Nul})); break;
        case StandardStreams::Output::Closed: out = 0xFF; break;
    }
    const std::uint8_t handles[5] = {in, out, share(0), share(1), share(2)};
    for (std::uint16_t h = 0; h < 5; ++h) memory_.write8(psp, static_cast<std::uint16_t>(0x18 + h), handles[h]);

    // It starts from its own drive and directory when it lies on a drive.
    if (on_drive) {
        const Drives::Path where = drives_.resolve(upper_name);
        if (!where.error && drives_.select(where.drive)) drives_.set_directory(where.drive, where.dos_dir);
    }

    cpu::Registers& r = host_.regs();
    load_segment_ = place_image(image, psp, block, r);
    // The first two arguments in the PSP's FCBs, as the shell parses them (29h, AL = 01h), and
    // in AL and AH whether their drives are there.
    const ParsedName first = parse_name(0x01, psp, 0x81, psp, 0x5C);
    const ParsedName second = parse_name(0x01, psp, first.end, psp, 0x6C);
    r.set_al(first.result == 0xFF ? 0xFF : 0x00);
    r.set_ah(second.result == 0xFF ? 0xFF : 0x00);
    program_psp_ = psp;
    current_psp_ = psp;
    dta_segment_ = psp;
    dta_offset_ = 0x80;
    host_.watch_stack(r.ss(), r.sp());
}

// The bytes of a program to run: the file on its drive, or the shell of COMSPEC when that is
// asked for and not there.
std::optional<std::vector<std::uint8_t>> Dos::program_file(Call& c, const Drives::Path& path) {
    const bool shell = (path.error == doserr::kInvalidDrive || (!path.error && !path.entry)) &&
                       upper(guest_string(c.caller.ds(), c.caller.dx())) == kShellPath;
    if (shell) {
        const auto image = shell::command_com();
        return std::vector<std::uint8_t>(image.begin(), image.end());
    }
    if (path.error)
        set_error(c, drive_error(path.error));
    else if (!path.device.empty())
        set_error(c, doserr::kAccessDenied);
    else if (!path.name || dosname::has_wildcards(*path.name) || !path.entry)
        set_error(c, doserr::kFileNotFound);
    else if (path.entry->attributes & attr::kDirectory)
        set_error(c, doserr::kAccessDenied);
    if (c.carry) return std::nullopt;
    auto opened = drives_.volume(path.drive)->open(path.host(), {});
    if (!opened.ok()) {
        set_error(c, doserr::kAccessDenied);
        return std::nullopt;
    }
    // The file as it is now (a listing kept may be older than the file's last change).
    const std::uint64_t size = opened.value->size();
    if (size > kLargestProgram) {
        set_error(c, doserr::kNotEnoughMemory);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const std::int64_t n = opened.value->read(0, bytes);
    if (n < 0) {
        set_error(c, doserr::kAccessDenied);
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

// 4Bh: AL=00h loads and runs a child, AL=03h loads an overlay. ES:BX is the parameter block.
void Dos::fn_exec(Call& c) {
    const std::uint8_t sub = c.caller.al();
    if (sub != 0x00 && sub != 0x03) {
        set_error(c, doserr::kInvalidFunction);
        host_.trace().log(host_.instructions(), "INT 21h function 4Bh {:02X}h is not provided", sub);
        return;
    }
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx());
    const std::string dos_path =
        path.error == doserr::kInvalidDrive ? upper(guest_string(c.caller.ds(), c.caller.dx())) : path.dos();
    auto done = [&](std::string_view what) { trace_file(c, [&] { return std::string(what) + " " + dos_path; }); };
    const auto bytes = program_file(c, path);
    if (!bytes) return done(sub == 0 ? "exec" : "load overlay");
    ProgramImage image;
    try {
        image = parse_program(*bytes);
    } catch (const LoadError&) {
        set_error(c, doserr::kBadFormat);
        return done(sub == 0 ? "exec" : "load overlay");
    }
    const std::uint16_t es = c.caller.es(), bx = c.caller.bx();
    auto word = [&](std::uint16_t at) { return memory_.read16(es, static_cast<std::uint16_t>(bx + at)); };

    if (sub == 0x03) {
        // The image at the segment given, relocated by the factor given; no PSP, no memory.
        const std::uint16_t load = word(0), factor = word(2);
        memory_.load(linear(load, 0), image.image);
        if (image.format == ProgramImage::Format::Exe)
            for (const auto& rel : image.relocations) {
                const auto seg = static_cast<std::uint16_t>(load + rel.segment);
                memory_.write16(seg, rel.offset, static_cast<std::uint16_t>(memory_.read16(seg, rel.offset) + factor));
            }
        return done("load overlay");
    }

    // The environment: the one given, or the parent's, copied for the child.
    const std::uint16_t env_source = word(0) ? word(0) : memory_.read16(current_psp_, 0x2C);
    std::string strings;
    if (env_source == 0) {
        strings = std::string(1, '\0');
    } else {
        for (std::uint16_t i = 0;; ++i) {
            if (i >= kLargestEnvironment) {
                set_error(c, doserr::kBadEnvironment);
                return done("exec");
            }
            strings += static_cast<char>(memory_.read8(env_source, i));
            if (strings.back() == '\0' && (strings.size() == 1 || strings[strings.size() - 2] == '\0')) break;
        }
    }
    std::uint16_t largest = 0;
    const auto env_paragraphs = static_cast<std::uint16_t>((strings.size() + 3 + dos_path.size() + 15) / 16);
    const auto env = allocate(env_paragraphs, current_psp_, largest);
    if (!env) {
        set_error(c, chain_intact() ? doserr::kNotEnoughMemory : doserr::kArenaTrashed);
        return done("exec");
    }
    allocate(0xFFFF, 0, largest);  // only asks how much there is
    const BlockSize size = block_size(image, largest);
    if (size.needed > largest) {
        free_block(*env);
        set_error(c, doserr::kNotEnoughMemory);
        return done("exec");
    }
    const auto block = static_cast<std::uint16_t>(size.wanted);
    const std::uint16_t psp = *allocate(block, current_psp_, largest);
    memory_.write16(static_cast<std::uint16_t>(psp - 1), 1, psp);
    memory_.write16(static_cast<std::uint16_t>(*env - 1), 1, psp);
    build_environment(*env, strings, dos_path);

    // The parent: its return address from the frame of its INT 21h, its registers under it.
    const std::uint16_t ss = c.caller.ss(), frame = c.caller.sp();
    const std::uint16_t return_ip = memory_.read16(ss, frame),
                        return_cs = memory_.read16(ss, static_cast<std::uint16_t>(frame + 2));
    const auto flags_at = static_cast<std::uint16_t>(frame + 4);
    memory_.write16(ss, flags_at, static_cast<std::uint16_t>(memory_.read16(ss, flags_at) & ~cpu::CF));
    save_parent(memory_, current_psp_, ss, frame, c.caller);

    build_psp(psp, static_cast<std::uint16_t>(psp + block), *env, {});
    memory_.write16(psp, 0x0A, return_ip);
    memory_.write16(psp, 0x0C, return_cs);
    set_vector(0x22, return_cs, return_ip);
    // Command tail and the two FCBs, as given.
    const std::uint16_t tail_off = word(2), tail_seg = word(4);
    for (std::uint16_t i = 0; i < 0x80; ++i)
        memory_.write8(psp, static_cast<std::uint16_t>(0x80 + i),
                       memory_.read8(tail_seg, static_cast<std::uint16_t>(tail_off + i)));
    bool fcb_valid[2] = {true, true};
    for (std::uint16_t n = 0; n < 2; ++n) {
        const std::uint16_t off = word(static_cast<std::uint16_t>(6 + n * 4)),
                            seg = word(static_cast<std::uint16_t>(8 + n * 4));
        for (std::uint16_t i = 0; i < 16; ++i)
            memory_.write8(psp, static_cast<std::uint16_t>(0x5C + n * 16 + i),
                           memory_.read8(seg, static_cast<std::uint16_t>(off + i)));
        const std::uint8_t drive = memory_.read8(seg, off);
        fcb_valid[n] = drive == 0 || drives_.exists(drive - 1);
    }
    // Handles: every one the parent has open, unless it was opened not to be inherited.
    for (std::uint16_t h = 0; h < 20; ++h) {
        const std::uint8_t index = memory_.read8(current_psp_, static_cast<std::uint16_t>(0x18 + h));
        if (index >= sft_.size() || sft_[index].refs == 0 || (sft_[index].mode & 0x80)) continue;
        memory_.write8(psp, static_cast<std::uint16_t>(0x18 + h), index);
        ++sft_[index].refs;
    }

    cpu::Registers& r = host_.regs();
    place_image(image, psp, block, r);
    r.set_al(fcb_valid[0] ? 0x00 : 0xFF);
    r.set_ah(fcb_valid[1] ? 0x00 : 0xFF);
    current_psp_ = psp;
    dta_segment_ = psp;
    dta_offset_ = 0x80;
    c.transferred = true;
    host_.trace().log(host_.instructions(), "DOS exec {} -> child PSP {:04X}", dos_path, psp);
}

void Dos::open_files_of(std::uint16_t psp, std::vector<std::string>& into, std::size_t& more) const {
    for (std::uint16_t h = 0; h < 20; ++h) {
        const std::uint8_t index = memory_.read8(psp, static_cast<std::uint16_t>(0x18 + h));
        if (index >= sft_.size() || sft_[index].refs == 0 || sft_[index].kind != OpenFile::Kind::Disk) continue;
        if (into.size() >= kLeftOpenKept) {
            ++more;
            continue;
        }
        const std::uint8_t access = sft_[index].mode & 7;
        into.push_back(fmt::format("{} (handle {}, {})", sft_[index].dos_path, h,
                                   access == 0   ? "read"
                                   : access == 1 ? "write"
                                                 : "read/write"));
    }
}

std::vector<std::string> Dos::files_left_open() const {
    std::vector<std::string> out = left_open_;
    std::size_t more = left_open_more_;
    // A run that stopped with a program still running: what it has open now.
    if (current_psp_ && current_psp_ != shell_psp_) open_files_of(current_psp_, out, more);
    if (more) out.push_back(fmt::format("and {} more", more));
    return out;
}

Abandon Dos::terminate(TerminationType type, std::uint8_t code, bool divide_overflow) {
    exit_word_ = static_cast<std::uint16_t>((static_cast<std::uint16_t>(type) << 8) | code);
    divide_overflow_ended_ = divide_overflow;
    last_exit_word_ = exit_word_;
    const std::uint16_t psp = current_psp_;
    // Vectors 22h-24h back from the PSP: six words at PSP:000Ah to 0000:0088h.
    for (std::uint16_t i = 0; i < 6; ++i)
        memory_.write16(0, static_cast<std::uint16_t>(0x88 + i * 2),
                        memory_.read16(psp, static_cast<std::uint16_t>(0x0A + i * 2)));
    if (type != TerminationType::Resident) {
        open_files_of(psp, left_open_, left_open_more_);
        for (std::uint16_t h = 0; h < 20; ++h) close_handle(h);
        // Free every block the program owns.
        for (std::optional<std::uint16_t> mcb = dosmem::kFirstMcb; mcb; mcb = next_mcb(*mcb))
            if (memory_.read16(*mcb, 1) == psp) memory_.write16(*mcb, 1, 0);
        coalesce();
    }
    const std::uint16_t parent = memory_.read16(psp, 0x16);
    current_psp_ = parent;
    dta_segment_ = parent;
    dta_offset_ = 0x80;
    // Back into the parent through its saved registers and its INT 21h frame, which now leads to
    // the INT 22h address.
    cpu::Registers& r = host_.regs();
    r.ss() = memory_.read16(parent, 0x30);
    r.sp() = memory_.read16(parent, 0x2E);
    const auto frame = static_cast<std::uint16_t>(r.sp() + kSavedRegisters);
    memory_.write16(r.ss(), frame, vector_offset(0x22));
    memory_.write16(r.ss(), static_cast<std::uint16_t>(frame + 2), vector_segment(0x22));
    r.cs() = rom::kSegment;
    r.ip = rom::offset(rom::Entry::TerminateReturn);
    r.flags = 0xF202;  // interrupts on
    indos_ = 0;
    error_mode_ = false;
    sync_indos();
    host_.trace().log(host_.instructions(), "DOS ends the program: type {} code {:02X} -> INT 22h at {:04X}:{:04X}",
                      static_cast<int>(type), code, vector_segment(0x22), vector_offset(0x22));
    host_.cancel_services();
    return host_.abandon();
}

}  // namespace pc
