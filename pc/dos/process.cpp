#include "dos/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "dos/console.hpp"
#include "dos/errors.hpp"
#include "dos/fcb.hpp"
#include "dos/files.hpp"
#include "dos/mcb.hpp"
#include "dos/parse.hpp"
#include "dos/tables.hpp"
#include "shell/shell.hpp"

namespace pc::dos {

namespace {

// Where the shell (the parent of the first program) lives: its PSP and a small stack.
constexpr std::uint16_t kShellParagraphs = 0x30;
constexpr std::uint16_t kShellStackTop = 0x02FE;
constexpr std::uint16_t kEnvironmentParagraphs = 0x10;  // at least: room to add to it
constexpr std::uint16_t kSavedRegisters = 18;  // AX BX CX DX SI DI BP DS ES under the frame
constexpr std::size_t kLargestEnvironment = 32768;
constexpr std::uint64_t kLargestProgram = 0xA0000;  // no program file bigger fits in memory
// The CP/M-style far call at PSP:0005 leads to 0000:00C0 (vectors 30h and 31h hold a far jump
// into DOS), and its offset is what a CP/M program reads as the bytes of its segment: the
// paragraphs from the PSP to the top of memory, at most FFFh, times 16, the segment making up
// the rest (past the wrap at 1 MiB). DOS 3 and later keep back 100h bytes for a COM program's
// stack (MS-DOS 4.0's source has it without the marks of its own changes), so a PSP 64 KiB or
// more below the top of memory gets F00D:FFF0 under DOS 2 and F01D:FEF0 from DOS 3.
struct CallFive {
    std::uint16_t offset, segment;
};
CallFive call_five(std::uint16_t psp, std::uint16_t top, bool keeps_stack) {
    constexpr std::uint16_t kEntryParagraph = 0x000C;  // 0000:00C0
    std::uint16_t paragraphs = top > psp ? static_cast<std::uint16_t>(top - psp) : 0;
    paragraphs = std::min<std::uint16_t>(paragraphs, 0x0FFF);
    if (keeps_stack) paragraphs = static_cast<std::uint16_t>(paragraphs - 0x10);
    return {static_cast<std::uint16_t>(paragraphs << 4), static_cast<std::uint16_t>(kEntryParagraph - paragraphs)};
}

std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// An MZ header that asks for no memory beyond the image, neither at least nor at most (a program
// linked to load high): DOS gives it the whole largest block and puts the image at its top.
bool loads_high(const ProgramImage& image) {
    return image.format == ProgramImage::Format::Exe && image.max_extra_paragraphs == 0 &&
           image.min_extra_paragraphs == 0;
}

// Paragraphs a program's block needs at least and would like, from the header.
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
void save_parent(Memory& memory, Psp parent, std::uint16_t ss, std::uint16_t frame, const cpu::Registers& k) {
    const std::uint16_t regs[] = {k.ax(), k.bx(), k.cx(), k.dx(), k.si(), k.di(), k.bp(), k.ds(), k.es()};
    const auto sp = static_cast<std::uint16_t>(frame - kSavedRegisters);
    for (std::uint16_t i = 0; i < 9; ++i) memory.write16(ss, static_cast<std::uint16_t>(sp + i * 2), regs[i]);
    parent.set_saved_stack(ss, sp);
}

}  // namespace

// ---------------------------------------------------------------- the environment and the PSP

// The environment's strings, each NUL-ended, and the NUL that ends them: COMSPEC and PATH,
// then what --env adds (a name given again replaces the earlier value in its place).
std::string Processes::environment_strings() const {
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

void Processes::build_environment(std::uint16_t segment, const std::string& strings, const std::string& program_path) {
    Memory& memory = kernel_.memory();
    std::uint16_t at = 0;
    for (const char ch : strings) memory.write8(segment, at++, static_cast<std::uint8_t>(ch));
    if (kernel_.version_at_least(3)) {  // DOS 3+ follows the strings with a count and the program's path
        memory.write16(segment, at, 1);
        at = static_cast<std::uint16_t>(at + 2);
        for (const char ch : program_path) memory.write8(segment, at++, static_cast<std::uint8_t>(ch));
        memory.write8(segment, at, 0);
    }
}

void Processes::build_psp(std::uint16_t segment, std::uint16_t block_end, std::uint16_t env, const std::string& tail) {
    Memory& memory = kernel_.memory();
    Psp psp(memory, segment);
    psp.clear();
    const CallFive call = call_five(segment, arena_.top(), kernel_.version_at_least(3));
    psp.set_entries(call.offset, call.segment);
    psp.set_block_end(block_end);
    // Saved vectors 22h-24h as they are now; termination puts them back from here.
    for (unsigned i = 0; i < 3; ++i) {
        const auto n = static_cast<std::uint8_t>(0x22 + i);
        psp.set_saved_vector(i, kernel_.vector_segment(n), kernel_.vector_offset(n));
    }
    psp.set_parent(kernel_.current_psp);
    for (std::uint16_t h = 0; h < Psp::kHandles; ++h) psp.set_handle(h, Psp::kNoFile);
    psp.set_environment(env);
    psp.set_handle_table();
    psp.set_version(kernel_.version().major, kernel_.version().minor);
    psp.blank_fcb_name(Psp::kFcb1);
    psp.blank_fcb_name(Psp::kFcb2);
    // Command tail: count, the text (DOS keeps the blank after the name), CR.
    std::string text = tail.empty() ? std::string{} : " " + tail;
    if (text.size() > kTailMost) text.resize(kTailMost);
    memory.write8(segment, Psp::kTail, static_cast<std::uint8_t>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i)
        memory.write8(segment, static_cast<std::uint16_t>(Psp::kTail + 1 + i), static_cast<std::uint8_t>(text[i]));
    memory.write8(segment, static_cast<std::uint16_t>(Psp::kTail + 1 + text.size()), 0x0D);
}

// The image at PSP + 10h (or at the top of the block for one that loads high), relocated, and the
// registers at its entry point. Returns the load segment.
std::uint16_t Processes::place_image(const ProgramImage& image, std::uint16_t psp, std::uint16_t block,
                                     cpu::Registers& r) {
    Memory& memory = kernel_.memory();
    std::uint16_t load = static_cast<std::uint16_t>(psp + 0x10);
    if (loads_high(image)) load = static_cast<std::uint16_t>(psp + block - image.image_paragraphs());
    r = cpu::Registers{};
    if (image.format == ProgramImage::Format::Exe) {
        memory.load(linear(load, 0), image.image);
        for (const auto& rel : image.relocations) {
            const auto seg = static_cast<std::uint16_t>(load + rel.segment);
            memory.write16(seg, rel.offset, static_cast<std::uint16_t>(memory.read16(seg, rel.offset) + load));
        }
        r.cs() = static_cast<std::uint16_t>(load + image.cs);
        r.ip = image.ip;
        r.ss() = static_cast<std::uint16_t>(load + image.ss);
        r.sp() = image.sp;
    } else {
        load = psp;
        memory.load(linear(psp, 0x100), image.image);
        r.cs() = psp;
        r.ip = 0x100;
        r.ss() = psp;
        r.sp() = block >= 0x1000 ? 0xFFFE : static_cast<std::uint16_t>(block * 16 - 2);
        memory.write16(psp, r.sp(), 0x0000);  // a near RET reaches PSP:0000, INT 20h
    }
    r.ds() = psp;
    r.es() = psp;
    r.flags = 0xF202;
    return load;
}

// ---------------------------------------------------------------- the first program

void Processes::exec_first(const std::string& name, const ProgramImage& image, const std::string& tail,
                           const std::string& directory) {
    Memory& memory = kernel_.memory();
    const std::uint16_t top = arena_.top();
    // The shell: a PSP of its own that is the program's parent, with the stack DOS returns to.
    const std::uint16_t shell_mcb = arena_.first();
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

    kernel_.current_psp = 0;
    build_psp(shell_psp_, static_cast<std::uint16_t>(shell_psp_ + kShellParagraphs), 0, {});
    Psp shell(memory, shell_psp_);
    shell.set_parent(shell_psp_);  // the shell is its own parent
    for (std::uint16_t h = 0; h < 5; ++h)
        shell.set_handle(h, h < 3 ? FileTable::kConsole : (h == 3 ? FileTable::kSerial : FileTable::kPrinter));
    // Its stack holds what termination returns through: registers and a frame to ShellReturn.
    const auto frame = static_cast<std::uint16_t>(kShellStackTop - 6);
    memory.write16(shell_psp_, frame, rom::offset(rom::Entry::ShellReturn));
    memory.write16(shell_psp_, static_cast<std::uint16_t>(frame + 2), rom::kSegment);
    memory.write16(shell_psp_, static_cast<std::uint16_t>(frame + 4), 0xF202);
    cpu::Registers shell_regs{};
    shell_regs.ds() = shell_regs.es() = shell_psp_;
    save_parent(memory, shell, shell_psp_, frame, shell_regs);
    arena_.mcb(shell_mcb).write(Mcb::kMiddle, shell_psp_, kShellParagraphs);
    kernel_.current_psp = shell_psp_;

    // The program's block: DOS needs the PSP, the image and the minimum extra memory.
    const std::uint32_t available = static_cast<std::uint32_t>(top - psp);
    const BlockSize size = block_size(image, available);
    if (size.needed > available)
        throw LoadError(fmt::format("Program too big to fit in memory (it needs {} bytes, {} are free)",
                                    size.needed * 16, available * 16));
    const auto block = static_cast<std::uint16_t>(size.wanted);

    arena_.mcb(env_mcb).write(Mcb::kMiddle, psp, env_paragraphs);
    build_environment(env, strings, program_path);
    const bool fills_memory = static_cast<std::uint32_t>(psp) + block >= top;
    arena_.mcb(program_mcb).write(fills_memory ? Mcb::kLast : Mcb::kMiddle, psp, block);
    if (!fills_memory) {
        const auto rest = static_cast<std::uint16_t>(psp + block);
        arena_.mcb(rest).write(Mcb::kLast, 0, static_cast<std::uint16_t>(top - rest - 1));
    }

    kernel_.set_vector(0x22, rom::kSegment, rom::offset(rom::Entry::ShellReturn));
    build_psp(psp, static_cast<std::uint16_t>(psp + block), env, tail);
    // Handles: the shell's redirections of standard input and output; 2 = CON, 3 = AUX, 4 = PRN.
    // The devices DOS opened at its start, and what the shell opened for the program, are its
    // first process's: the program is not their owner.
    auto share = [&](std::uint8_t index) {
        table_.share(index);
        return index;
    };
    for (const std::uint8_t index : {FileTable::kSerial, FileTable::kConsole, FileTable::kPrinter})
        table_[index].owner = shell_psp_;
    auto opened = [&](OpenFile::Kind kind) {
        OpenFile f(kind);
        f.owner = shell_psp_;
        return share(table_.add(f));
    };
    std::uint8_t in = Psp::kNoFile, out = Psp::kNoFile;
    if (streams_.input == StandardStreams::Input::Bytes)
        in = opened(OpenFile::Kind::InputBytes);
    else
        in = share(FileTable::kConsole);
    switch (streams_.output) {
        case StandardStreams::Output::Console: out = share(FileTable::kConsole); break;
        case StandardStreams::Output::Capture: out = opened(OpenFile::Kind::Capture); break;
        case StandardStreams::Output::Printer: out = share(FileTable::kPrinter); break;
        case StandardStreams::Output::Nul: out = opened(OpenFile::Kind::Nul); break;
        case StandardStreams::Output::Closed: out = Psp::kNoFile; break;
    }
    const std::uint8_t handles[5] = {in, out, share(FileTable::kConsole), share(FileTable::kSerial),
                                     share(FileTable::kPrinter)};
    Psp program(memory, psp);
    for (std::uint16_t h = 0; h < 5; ++h) program.set_handle(h, handles[h]);

    // DOS's current drive and directory, where it is given one that is there.
    if (!directory.empty()) {
        const Drives::Path where = drives_.resolve(directory, {.directory = true});
        if (!where.error && drives_.select(where.drive)) drives_.set_directory(where.drive, where.dos_dir);
    }

    cpu::Registers& r = kernel_.host().regs();
    load_segment_ = place_image(image, psp, block, r);
    // The first two arguments in the PSP's FCBs, as the shell parses them (29h, AL = 01h), and
    // in AL and AH whether their drives are there.
    const ParsedName first = parse_name(memory, drives_, 0x01, psp, Psp::kTail + 1, psp, Psp::kFcb1);
    const ParsedName second = parse_name(memory, drives_, 0x01, psp, first.end, psp, Psp::kFcb2);
    r.set_al(first.result == 0xFF ? 0xFF : 0x00);
    r.set_ah(second.result == 0xFF ? 0xFF : 0x00);
    program_psp_ = psp;
    kernel_.current_psp = psp;
    kernel_.dta_segment = psp;
    kernel_.dta_offset = Psp::kTail;
    kernel_.host().watch_stack(r.ss(), r.sp());
}

// ---------------------------------------------------------------- EXEC of a child

// The bytes of a program to run: the file on its drive, or the shell of COMSPEC when that is
// asked for and not there.
bool Processes::serves_shell(const Drives::Path& path, std::string_view asked) {
    return (path.error == doserr::kInvalidDrive || (!path.error && !path.entry)) &&
           upper(std::string(asked)) == kShellPath;
}

std::optional<std::vector<std::uint8_t>> Processes::program_file(Call& c, const Drives::Path& path) {
    if (serves_shell(path, kernel_.guest_string(c.caller.ds(), c.caller.dx()))) {
        const auto image = shell::command_com();
        return std::vector<std::uint8_t>(image.begin(), image.end());
    }
    if (path.error)
        kernel_.set_error(c, Files::drive_error(path.error));
    else if (!path.device.empty())
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (!path.name || dosname::has_wildcards(*path.name) || !path.entry)
        kernel_.set_error(c, doserr::kFileNotFound);
    else if (path.entry->attributes & attr::kDirectory)
        kernel_.set_error(c, doserr::kAccessDenied);
    if (c.carry) return std::nullopt;
    auto opened = drives_.volume(path.drive)->open(path.host(), {});
    if (!opened.ok()) {
        kernel_.set_error(c, doserr::kAccessDenied);
        return std::nullopt;
    }
    // The file as it is now (a listing kept may be older than the file's last change).
    const std::uint64_t size = opened.value->size();
    if (size > kLargestProgram) {
        kernel_.set_error(c, doserr::kNotEnoughMemory);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const std::int64_t n = opened.value->read(0, bytes);
    if (n < 0) {
        kernel_.set_error(c, doserr::kAccessDenied);
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

// 4Bh: AL=00h loads and runs a child, AL=01h loads it and hands its registers back (a debugger's
// way), AL=03h loads an overlay. ES:BX is the parameter block.
void Processes::fn_exec(Call& c) {
    DosHost& host = kernel_.host();
    Memory& memory = kernel_.memory();
    const std::uint8_t sub = c.caller.al();
    if (sub != 0x00 && sub != 0x01 && sub != 0x03) {
        kernel_.set_error(c, doserr::kInvalidFunction);
        host.trace().log(host.instructions(), "INT 21h function 4Bh {:02X}h is not provided", sub);
        return;
    }
    const Drives::Path path = files_.resolve_arg(c.caller.ds(), c.caller.dx());
    const std::string dos_path =
        path.error == doserr::kInvalidDrive ? upper(kernel_.guest_string(c.caller.ds(), c.caller.dx())) : path.dos();
    auto done = [&](std::string_view what) {
        kernel_.trace_file(c, [&] { return std::string(what) + " " + dos_path; });
    };
    const auto bytes = program_file(c, path);
    const char* what = sub == 0x00 ? "exec" : sub == 0x01 ? "load" : "load overlay";
    if (!bytes) return done(what);
    ProgramImage image;
    try {
        image = parse_program(*bytes);
    } catch (const LoadError&) {
        kernel_.set_error(c, doserr::kBadFormat);
        return done(what);
    }
    const ExecBlock block{memory, c.caller.es(), c.caller.bx()};
    if (sub == 0x03) {
        load_overlay(image, block.word(0), block.word(2));
        return done("load overlay");
    }

    Psp parent = kernel_.psp();
    // The environment: the one given, or the parent's, copied for the child.
    const auto strings = environment_of(c, block.word(0) ? block.word(0) : parent.environment());
    if (!strings) return done(what);
    std::uint16_t largest = 0;
    const auto env_paragraphs = static_cast<std::uint16_t>((strings->size() + 3 + dos_path.size() + 15) / 16);
    const auto env = arena_.allocate(env_paragraphs, kernel_.current_psp, largest);
    if (!env) {
        kernel_.set_error(c, arena_.intact() ? doserr::kNotEnoughMemory : doserr::kArenaTrashed);
        return done(what);
    }
    arena_.allocate(0xFFFF, 0, largest);  // only asks how much there is
    const BlockSize size = block_size(image, largest);
    if (size.needed > largest) {
        arena_.free(*env);
        kernel_.set_error(c, doserr::kNotEnoughMemory);
        return done(what);
    }
    const auto paragraphs = static_cast<std::uint16_t>(size.wanted);
    const std::uint16_t psp = *arena_.allocate(paragraphs, kernel_.current_psp, largest);
    arena_.mcb(static_cast<std::uint16_t>(psp - 1)).set_owner(psp);
    arena_.mcb(static_cast<std::uint16_t>(*env - 1)).set_owner(psp);
    build_environment(*env, *strings, dos_path);

    // The parent: its return address from the frame of its INT 21h, its registers under it.
    const std::uint16_t ss = c.caller.ss(), frame = c.caller.sp();
    const std::uint16_t return_ip = memory.read16(ss, frame),
                        return_cs = memory.read16(ss, static_cast<std::uint16_t>(frame + 2));
    if (sub == 0x00) {  // the parent waits for the child with its registers under its frame
        const auto flags_at = static_cast<std::uint16_t>(frame + 4);
        memory.write16(ss, flags_at, static_cast<std::uint16_t>(memory.read16(ss, flags_at) & ~cpu::CF));
        save_parent(memory, parent, ss, frame, c.caller);
    }

    build_psp(psp, static_cast<std::uint16_t>(psp + paragraphs), *env, {});
    Psp child(memory, psp);
    child.set_saved_vector(0, return_cs, return_ip);
    kernel_.set_vector(0x22, return_cs, return_ip);
    const std::uint16_t first_ax = give_child(block, parent, child);
    cpu::Registers entry;
    place_image(image, psp, paragraphs, entry);
    kernel_.current_psp = psp;
    kernel_.dta_segment = psp;
    kernel_.dta_offset = Psp::kTail;
    if (sub == 0x01) {
        hand_back(block, entry, first_ax);
        host.trace().log(host.instructions(), "DOS load {} -> child PSP {:04X}, CS:IP {:04X}:{:04X}", dos_path, psp,
                         entry.cs(), entry.ip);
        return;
    }
    cpu::Registers& r = host.regs();
    r = entry;
    r.ax() = first_ax;
    c.transferred = true;
    host.trace().log(host.instructions(), "DOS exec {} -> child PSP {:04X}", dos_path, psp);
}

// 4Bh 03h: the image at the segment given, relocated by the factor given; no PSP, no memory.
void Processes::load_overlay(const ProgramImage& image, std::uint16_t load, std::uint16_t factor) {
    Memory& memory = kernel_.memory();
    memory.load(linear(load, 0), image.image);
    if (image.format != ProgramImage::Format::Exe) return;
    for (const auto& rel : image.relocations) {
        const auto seg = static_cast<std::uint16_t>(load + rel.segment);
        memory.write16(seg, rel.offset, static_cast<std::uint16_t>(memory.read16(seg, rel.offset) + factor));
    }
}

// The strings of the environment at `source` (none at 0), up to the empty one that ends them;
// nullopt (error 10) when they run past the largest environment DOS copies.
std::optional<std::string> Processes::environment_of(Call& c, std::uint16_t source) {
    if (source == 0) return std::string(1, '\0');
    std::string strings;
    for (std::uint16_t i = 0; i < kLargestEnvironment; ++i) {
        strings += static_cast<char>(kernel_.memory().read8(source, i));
        if (strings.back() == '\0' && (strings.size() == 1 || strings[strings.size() - 2] == '\0')) return strings;
    }
    kernel_.set_error(c, doserr::kBadEnvironment);
    return std::nullopt;
}

// What the parameter block gives the child: its command tail, and of each FCB its drive, name
// and extension (its current block and record size zero, as DOS sets up an FCB the child has
// not opened); and every handle the parent has open, unless it was opened not to be inherited.
// The child's first AX: FFh in AL (AH) when the first (second) FCB names a drive there is not.
std::uint16_t Processes::give_child(const ExecBlock& block, Psp parent, Psp child) {
    Memory& memory = kernel_.memory();
    const std::uint16_t psp = child.segment();
    const std::uint16_t tail_off = block.word(2), tail_seg = block.word(4);
    for (std::uint16_t i = 0; i < 0x80; ++i)
        memory.write8(psp, static_cast<std::uint16_t>(Psp::kTail + i),
                      memory.read8(tail_seg, static_cast<std::uint16_t>(tail_off + i)));
    std::uint16_t first_ax = 0;
    for (std::uint16_t n = 0; n < 2; ++n) {
        const std::uint16_t off = block.word(static_cast<std::uint16_t>(6 + n * 4)),
                            seg = block.word(static_cast<std::uint16_t>(8 + n * 4));
        for (std::uint16_t i = 0; i < 16; ++i)
            memory.write8(psp, static_cast<std::uint16_t>(Psp::kFcb1 + n * 16 + i),
                          i < 12 ? memory.read8(seg, static_cast<std::uint16_t>(off + i)) : std::uint8_t{0});
        const std::uint8_t drive = memory.read8(seg, off);
        if (drive != 0 && !drives_.exists(drive - 1)) first_ax |= static_cast<std::uint16_t>(0xFF << (n * 8));
    }
    for (std::uint16_t h = 0; h < Psp::kHandles; ++h) {
        const std::uint8_t index = parent.handle(h);
        const OpenFile* f = table_.open_entry(index);
        if (!f || (f->mode & 0x80)) continue;
        child.set_handle(h, index);
        table_.share(index);
    }
    return first_ax;
}

// 4Bh 01h, loaded and not run: the block gets the child's stack, with the AX it would start with
// pushed on it, and its entry point; the caller goes on, the child's PSP current.
void Processes::hand_back(const ExecBlock& block, const cpu::Registers& entry, std::uint16_t first_ax) {
    Memory& memory = kernel_.memory();
    const auto sp = static_cast<std::uint16_t>(entry.sp() - 2);
    memory.write16(entry.ss(), sp, first_ax);
    block.set_word(0x0E, sp);
    block.set_word(0x10, entry.ss());
    block.set_word(0x12, entry.ip);
    block.set_word(0x14, entry.cs());
}

// ---------------------------------------------------------------- PSPs made by the program

void Processes::set_up_copy(std::uint16_t segment, std::uint16_t block_end) {
    Psp psp(kernel_.memory(), segment);
    psp.set_block_end(block_end);
    for (unsigned i = 0; i < 3; ++i) {
        const auto n = static_cast<std::uint8_t>(0x22 + i);
        psp.set_saved_vector(i, kernel_.vector_segment(n), kernel_.vector_offset(n));
    }
    const CallFive call = call_five(segment, arena_.top(), kernel_.version_at_least(3));
    psp.set_entries(call.offset, call.segment);
    psp.set_handle_table();
}

// 26h (DOS 1's way): the PSP of the caller's code segment (a .COM program's own) copied to DX,
// its handles as they are (no more references to them), the new PSP not made current.
void Processes::fn_create_psp(Call& c) {
    Memory& memory = kernel_.memory();
    // The caller's CS is in its INT 21h frame (CS:IP at the call are the ROM's).
    const std::uint16_t from = memory.read16(c.caller.ss(), static_cast<std::uint16_t>(c.caller.sp() + 2));
    const std::uint16_t to = c.caller.dx();
    for (std::uint16_t i = 0; i < Psp::kSize; ++i) memory.write8(to, i, memory.read8(from, i));
    set_up_copy(to, Psp(memory, from).block_end());
}

// 55h: the current PSP copied to DX, SI the paragraph past its memory, with the handles it may
// inherit (each one more reference) and the current process as its parent; it becomes current.
void Processes::fn_create_child_psp(Call& c) {
    Memory& memory = kernel_.memory();
    const Psp parent = kernel_.psp();
    const std::uint16_t to = c.caller.dx();
    for (std::uint16_t i = 0; i < Psp::kSize; ++i) memory.write8(to, i, memory.read8(parent.segment(), i));
    Psp child(memory, to);
    for (std::uint16_t h = 0; h < Psp::kHandles; ++h) {
        const std::uint8_t index = parent.handle(h);
        const OpenFile* f = table_.open_entry(index);
        if (!f || (f->mode & 0x80)) {
            child.set_handle(h, Psp::kNoFile);
            continue;
        }
        child.set_handle(h, index);
        table_.share(index);
    }
    child.set_parent(parent.segment());
    set_up_copy(to, c.caller.si());
    kernel_.current_psp = to;
}

// ---------------------------------------------------------------- termination

void Processes::open_files_of(std::uint16_t segment, std::vector<std::string>& into, std::size_t& more) const {
    const Psp psp(kernel_.memory(), segment);
    for (std::uint16_t h = 0; h < Psp::kHandles; ++h) {
        const OpenFile* f = table_.open_entry(psp.handle(h));
        if (!f || !table_.device(*f).is_file()) continue;
        if (into.size() >= kLeftOpenKept) {
            ++more;
            continue;
        }
        const std::uint8_t access = f->mode & 7;
        into.push_back(fmt::format("{} (handle {}, {})", f->dos_path, h,
                                   access == 0   ? "read"
                                   : access == 1 ? "write"
                                                 : "read/write"));
    }
}

std::vector<std::string> Processes::files_left_open() const {
    std::vector<std::string> out = left_open_;
    std::size_t more = left_open_more_;
    // A run that stopped with a program still running: what it has open now.
    if (kernel_.current_psp && kernel_.current_psp != shell_psp_) open_files_of(kernel_.current_psp, out, more);
    if (more) out.push_back(fmt::format("and {} more", more));
    return out;
}

Abandon Processes::terminate(TerminationType type, std::uint8_t code, bool divide_overflow) {
    DosHost& host = kernel_.host();
    Memory& memory = kernel_.memory();
    exit_word_ = static_cast<std::uint16_t>((static_cast<std::uint16_t>(type) << 8) | code);
    divide_overflow_ended_ = divide_overflow;
    last_exit_word_ = exit_word_;
    Psp psp = kernel_.psp();
    // Vectors 22h-24h back from the PSP.
    for (unsigned i = 0; i < 3; ++i)
        kernel_.set_vector(static_cast<std::uint8_t>(0x22 + i), psp.saved_vector_segment(i),
                           psp.saved_vector_offset(i));
    if (type != TerminationType::Resident) {
        open_files_of(psp.segment(), left_open_, left_open_more_);
        for (std::uint16_t h = 0; h < Psp::kHandles; ++h) table_.close(psp, h);
        fcbs_.close_all_of(psp.segment());
        arena_.free_all_of(psp.segment());  // every block the program owns
    }
    kernel_.forget_calls_of(psp.segment());
    const Psp parent = kernel_.psp_at(psp.parent());
    kernel_.restore_call(parent.segment());
    kernel_.current_psp = parent.segment();
    kernel_.dta_segment = parent.segment();
    kernel_.dta_offset = Psp::kTail;
    // Back into the parent through its saved registers and its INT 21h frame, which now leads to
    // the INT 22h address.
    cpu::Registers& r = host.regs();
    r.ss() = parent.saved_ss();
    r.sp() = parent.saved_sp();
    const auto frame = static_cast<std::uint16_t>(r.sp() + kSavedRegisters);
    memory.write16(r.ss(), frame, kernel_.vector_offset(0x22));
    memory.write16(r.ss(), static_cast<std::uint16_t>(frame + 2), kernel_.vector_segment(0x22));
    r.cs() = rom::kSegment;
    r.ip = rom::offset(rom::Entry::TerminateReturn);
    r.flags = 0xF202;  // interrupts on
    kernel_.indos = 0;
    kernel_.error_mode = false;
    kernel_.sync_indos();
    host.trace().log(host.instructions(), "DOS ends the program: type {} code {:02X} -> INT 22h at {:04X}:{:04X}",
                     static_cast<int>(type), code, kernel_.vector_segment(0x22), kernel_.vector_offset(0x22));
    tables_.sync(0x4C);
    host.cancel_services();
    return host.abandon();
}

Task<void> Processes::fn_terminate(Call&) { co_await terminate(TerminationType::Normal, 0); }

Task<void> Processes::fn_exit(Call& c) { co_await terminate(TerminationType::Normal, c.caller.al()); }

Task<void> Processes::fn_keep(Call& c) {
    std::uint16_t largest = 0;
    arena_.resize(kernel_.current_psp, std::max<std::uint16_t>(c.caller.dx(), 0x10), largest);
    co_await terminate(TerminationType::Resident, c.caller.al());
}

Task<void> Processes::int20(Call& c) {
    DosHost& host = kernel_.host();
    const std::uint16_t caller_cs =
        kernel_.memory().read16(c.caller.ss(), static_cast<std::uint16_t>(c.caller.sp() + 2));
    if (caller_cs != kernel_.current_psp)
        host.trace().log_note(host.instructions(), "INT 20h from CS={:04X}, which is not the PSP {:04X}", caller_cs,
                              kernel_.current_psp);
    co_await terminate(TerminationType::Normal, 0);
}

Task<void> Processes::int27(Call& c) {
    // DX = bytes to keep from the PSP on.
    std::uint16_t largest = 0;
    const auto paragraphs = static_cast<std::uint16_t>((std::uint32_t{c.caller.dx()} + 15) / 16);
    arena_.resize(kernel_.current_psp, std::max<std::uint16_t>(paragraphs, 0x10), largest);
    co_await terminate(TerminationType::Resident, 0);
}

Task<void> Processes::divide_overflow() {
    co_await console_.console_text("\r\nDivide overflow\r\n");
    co_await terminate(TerminationType::CtrlC, 0, true);
}

void Processes::fn_exit_code(Call& c) {
    c.result.ax() = last_exit_word_;
    last_exit_word_ = 0;
}

void Processes::fn_set_psp(Call& c) { kernel_.current_psp = c.caller.bx(); }

void Processes::fn_get_psp(Call& c) { c.result.bx() = kernel_.current_psp; }

// ---------------------------------------------------------------- memory

void Processes::fn_allocate(Call& c) {
    std::uint16_t largest = 0;
    const auto segment = arena_.allocate(c.caller.bx(), kernel_.current_psp, largest);
    if (segment) {
        c.result.ax() = *segment;
    } else {
        kernel_.set_error(c, arena_.intact() ? doserr::kNotEnoughMemory : doserr::kArenaTrashed);
        c.result.bx() = largest;
    }
}

void Processes::fn_free(Call& c) {
    if (!arena_.free(c.caller.es())) kernel_.set_error(c, doserr::kInvalidBlock);
}

void Processes::fn_resize(Call& c) {
    std::uint16_t largest = 0;
    if (const std::uint8_t error = arena_.resize(c.caller.es(), c.caller.bx(), largest); error != 0) {
        kernel_.set_error(c, error);
        if (error == doserr::kNotEnoughMemory) c.result.bx() = largest;
    }
}

// The allocation strategy; there are no upper memory blocks to link.
void Processes::fn_strategy(Call& c) {
    const std::uint16_t bx = c.caller.bx();
    if (c.caller.al() == 0x00) {
        c.result.ax() = arena_.strategy();
    } else if (const auto high = static_cast<std::uint16_t>(bx & ~0x3Fu);
               c.caller.al() == 0x01 && (bx & 0x3F) <= 2 && (high == 0 || high == 0x40 || high == 0x80)) {
        arena_.set_strategy(bx);  // the high bits ask for upper memory first or only: there is none
    } else if (c.caller.al() == 0x02) {
        c.result.set_al(0);  // not linked
    } else if (c.caller.al() != 0x03 || bx != 0) {  // unlinking what is not linked is no fault
        kernel_.set_error(c, doserr::kInvalidFunction);
    }
}

}  // namespace pc::dos
