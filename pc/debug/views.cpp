#include "debug/views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include "bios/cp437.hpp"
#include "dos/dos.hpp"
#include "machine/call_ring.hpp"
#include "machine/interface.hpp"
#include "output/printable.hpp"
#include "rom/layout.hpp"

namespace pc::debug {

namespace {

constexpr std::uint16_t kFlagsFixed = 0xF002;  // bits the 8086 always reads as 1
constexpr std::uint16_t kFlagsZero = 0x0028;  // bits it always reads as 0

}  // namespace

// The label of an address of the program, without its segment:offset ("" when none); the offset
// into the label in hexadecimal, as the address beside it is (break_trap+0Bh; under 10 the two agree).
std::string label_of(const Machine& m, std::uint16_t segment, std::uint16_t offset) {
    const std::string d = m.describe_address(segment, offset);
    const auto open = d.find(" (");
    if (open == std::string::npos) return {};
    std::string label = d.substr(open + 2, d.size() - open - 3);
    if (const auto plus = label.rfind('+'); plus != std::string::npos) {
        unsigned n = 0;
        const std::string digits = label.substr(plus + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc{} && end == digits.data() + digits.size() && n >= 10)
            label = fmt::format("{}+{}{:X}h", label.substr(0, plus), fmt::format("{:X}", n)[0] > '9' ? "0" : "", n);
    }
    return label;
}

std::string describe_address(const Machine& m, std::uint16_t segment, std::uint16_t offset) {
    const std::string label = label_of(m, segment, offset);
    return label.empty() ? fmt::format("{:04X}:{:04X}", segment, offset)
                         : fmt::format("{:04X}:{:04X} ({})", segment, offset, label);
}

namespace {

std::string address_text(const Machine& m, std::uint16_t segment, std::uint16_t offset) {
    std::string text = fmt::format("{:04X}:{:04X}", segment, offset);
    const std::string label = label_of(m, segment, offset);
    return label.empty() ? text : text + " " + label;
}

struct EntryName {
    rom::Entry entry;
    const char* name;
};
constexpr EntryName kEntries[] = {
    {rom::Entry::DivideOverflow, "DOS's divide-overflow handler"},
    {rom::Entry::Iret, "the BIOS's IRET"},
    {rom::Entry::Int08, "the BIOS timer interrupt"},
    {rom::Entry::Int09, "the BIOS keyboard interrupt"},
    {rom::Entry::UnusedIrq, "the BIOS's handler of unused IRQs"},
    {rom::Entry::Int10, "the BIOS video service"},
    {rom::Entry::Int11, "the BIOS equipment list"},
    {rom::Entry::Int12, "the BIOS memory size"},
    {rom::Entry::Int13, "the BIOS disk service"},
    {rom::Entry::Int14, "the BIOS serial service"},
    {rom::Entry::Int15, "the BIOS system services"},
    {rom::Entry::Int16, "the BIOS keyboard service"},
    {rom::Entry::Int17, "the BIOS printer service"},
    {rom::Entry::Int18, "the BIOS: no ROM BASIC"},
    {rom::Entry::Int19, "the BIOS bootstrap"},
    {rom::Entry::Int1A, "the BIOS clock service"},
    {rom::Entry::DosInt1B, "DOS's Ctrl-Break routine"},
    {rom::Entry::Int20, "DOS's INT 20h entry"},
    {rom::Entry::Int21, "DOS's INT 21h entry"},
    {rom::Entry::Int25, "DOS's absolute disk read"},
    {rom::Entry::Int26, "DOS's absolute disk write"},
    {rom::Entry::Int27, "DOS's stay-resident entry"},
    {rom::Entry::Int29, "DOS's fast console output"},
    {rom::Entry::Int33, "the mouse driver"},
    {rom::Entry::ShellInt23, "the shell's Ctrl-C handler"},
    {rom::Entry::ShellInt24, "the shell's critical-error handler"},
    {rom::Entry::ShellReturn, "the shell's return address"},
    {rom::Entry::CallInt10, "DOS issuing INT 10h"},
    {rom::Entry::CallInt16, "DOS issuing INT 16h"},
    {rom::Entry::CallInt17, "DOS issuing INT 17h"},
    {rom::Entry::CallInt21, "DOS issuing INT 21h"},
    {rom::Entry::CallInt23, "DOS issuing INT 23h"},
    {rom::Entry::CallInt24, "DOS issuing INT 24h"},
    {rom::Entry::CallInt29, "DOS issuing INT 29h"},
    {rom::Entry::CallInt28, "DOS issuing INT 28h"},
    {rom::Entry::Idle, "DOS waiting for an interrupt"},
    {rom::Entry::Reset, "the reset vector"},
};

// The ROM entry an offset lies in: the last one at or below it.
const EntryName* rom_entry(std::uint16_t offset) {
    const EntryName* best = nullptr;
    for (const auto& e : kEntries)
        if (rom::offset(e.entry) <= offset && (!best || rom::offset(e.entry) > rom::offset(best->entry))) best = &e;
    return best;
}

struct Block {
    std::uint16_t mcb;
    std::uint16_t owner;
    std::uint16_t paragraphs;
};

// DOS's memory chain, as it stands in memory (a damaged chain ends the walk).
std::vector<Block> memory_blocks(const Machine& m) {
    std::vector<Block> out;
    const Memory& mem = m.memory();
    std::uint32_t mcb = dosmem::kFirstMcb;
    for (int guard = 0; guard < 4096 && mcb < 0xA000; ++guard) {
        const std::uint8_t kind = mem.read8(static_cast<std::uint16_t>(mcb), 0);
        if (kind != 'M' && kind != 'Z') break;
        const Block b{static_cast<std::uint16_t>(mcb), mem.read16(static_cast<std::uint16_t>(mcb), 1),
                      mem.read16(static_cast<std::uint16_t>(mcb), 3)};
        out.push_back(b);
        if (kind == 'Z') break;
        mcb += b.paragraphs + 1u;
    }
    return out;
}

bool looks_like_flags(std::uint16_t w) { return (w & (kFlagsFixed | kFlagsZero)) == kFlagsFixed; }

// Code the far address could return to: the ROM, DOS, or a block DOS handed out.
bool plausible_code(const Machine& m, std::uint16_t cs, std::uint16_t ip) {
    if (cs == 0 && ip == 0) return false;
    if (cs == rom::kSegment || cs == dosmem::kSegment) return true;
    const std::uint32_t at = linear(cs, ip);
    for (const auto& b : memory_blocks(m))
        if (b.owner != 0 && at >= linear(static_cast<std::uint16_t>(b.mcb + 1), 0) &&
            at < (std::uint32_t{b.mcb} + 1 + b.paragraphs) * 16)
            return true;
    return false;
}

std::string flag_names(std::uint16_t f) {
    using namespace cpu;
    return fmt::format("{} {} {} {} {} {} {} {}", f & OF ? "OV" : "NV", f & DF ? "DN" : "UP", f & IF ? "EI" : "DI",
                       f & SF ? "NG" : "PL", f & ZF ? "ZR" : "NZ", f & AF ? "AC" : "NA", f & PF ? "PE" : "PO",
                       f & CF ? "CY" : "NC");
}

}  // namespace

std::string registers_view(const cpu::Registers& r, const cpu::Registers& before) {
    auto reg = [](const char* name, std::uint16_t now, std::uint16_t was) {
        return fmt::format("{}={:04X}{}", name, now, now != was ? '*' : ' ');
    };
    std::string out;
    out += reg("AX", r.ax(), before.ax()) + " " + reg("BX", r.bx(), before.bx()) + " " +
           reg("CX", r.cx(), before.cx()) + " " + reg("DX", r.dx(), before.dx()) + " " +
           reg("SP", r.sp(), before.sp()) + " " + reg("BP", r.bp(), before.bp()) + " " +
           reg("SI", r.si(), before.si()) + " " + reg("DI", r.di(), before.di());
    while (out.back() == ' ') out.pop_back();
    out += '\n';
    out += reg("DS", r.ds(), before.ds()) + " " + reg("ES", r.es(), before.es()) + " " +
           reg("SS", r.ss(), before.ss()) + " " + reg("CS", r.cs(), before.cs()) + " " + reg("IP", r.ip, before.ip) +
           " ";
    // The flags: each name followed by '*' when it changed.
    const std::string now = flag_names(r.flags);
    const std::string was = flag_names(before.flags);
    for (std::size_t i = 0; i < now.size(); i += 3) {
        out += now.substr(i, 2);
        out += now.substr(i, 2) != was.substr(i, 2) ? '*' : ' ';
    }
    if (r.flags & cpu::TF) out += "TF";
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
    return out;
}

std::string disassembly_view(const Machine& m, const Disassembler& dis, std::uint16_t cs, std::uint16_t ip, int count,
                             std::uint32_t current) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const std::string label = label_of(m, cs, ip);
        if (!label.empty() && label.find('+') == std::string::npos) out += label + ":\n";
        const Disassembled d = dis.at(m.memory(), cs, ip, m.cpu().model());
        std::string line = fmt::format("{} {:04X}:{:04X}  {:<18} {}", linear(cs, ip) == current ? "=>" : "  ", cs, ip,
                                       d.bytes, d.text);
        std::string note;
        if (d.target) {
            const std::uint32_t t = *d.target;
            const std::string target_label =
                label_of(m, static_cast<std::uint16_t>(t >> 4), static_cast<std::uint16_t>(t & 15));
            std::string by_cs;
            if (t >= linear(cs, 0) && t - linear(cs, 0) < 0x10000)
                by_cs = label_of(m, cs, static_cast<std::uint16_t>(t - linear(cs, 0)));
            if (!by_cs.empty())
                note = by_cs;
            else if (!target_label.empty())
                note = target_label;
        }
        if (!d.not_this_chip.empty())
            note += fmt::format("{}not an {} instruction: {}", note.empty() ? "" : "; ",
                                cpu::chip_name(m.cpu().model()), d.not_this_chip);
        if (!note.empty()) line += fmt::format("{:>{}}; {}", "", line.size() < 56 ? 56 - line.size() : 1, note);
        out += line + "\n";
        ip = static_cast<std::uint16_t>(ip + d.length);
    }
    return out;
}

std::string owner_of(const Machine& m, std::uint16_t segment, std::uint16_t offset) {
    if (segment == 0 && offset == 0) return "none (a null vector)";
    const std::uint32_t at = linear(segment, offset);
    if (at >= rom::kBase) {
        const std::uint16_t rom_offset = static_cast<std::uint16_t>(at - rom::kBase);
        const EntryName* e = rom_entry(rom_offset);
        return e ? fmt::format("ROM: {}", e->name) : "ROM";
    }
    if (at >= linear(dosmem::kSegment, 0) && at < linear(dosmem::kSegment, dosmem::kStackTop))
        return at == linear(dosmem::kSegment, dosmem::kIret) ? "DOS: its IRET" : "DOS's data";
    const Dos& dos = m.dos();
    for (const auto& b : memory_blocks(m)) {
        const std::uint32_t begin = linear(static_cast<std::uint16_t>(b.mcb + 1), 0);
        const std::uint32_t end = (std::uint32_t{b.mcb} + 1 + b.paragraphs) * 16;
        if (at < begin - 16 || at >= end) continue;
        if (at < begin) return fmt::format("DOS: the memory control block at {:04X}", b.mcb);
        if (b.owner == 0) return "freed memory: no one owns it";
        if (b.owner == dos.program_psp()) {
            const std::string label = label_of(m, segment, offset);
            return label.empty() ? "the program" : "the program: " + label;
        }
        return fmt::format("memory of PSP {:04X}", b.owner);
    }
    if (at < 0x400) return "the vector table";
    if (at < 0x500) return "the BIOS data area";
    return at >= 0xA0000 ? "video or adapter memory" : "memory outside DOS's blocks";
}

std::string vectors_view(const Machine& m, const std::vector<std::uint8_t>& vectors) {
    std::string out;
    for (const std::uint8_t n : vectors) {
        const std::uint16_t off = m.memory().peek16(std::uint32_t{n} * 4);
        const std::uint16_t seg = m.memory().peek16(std::uint32_t{n} * 4 + 2);
        out += fmt::format("{:02X}h  {:04X}:{:04X}  {}\n", n, seg, off, owner_of(m, seg, off));
    }
    return out;
}

std::string stack_view(const Machine& m, int words) {
    const auto& r = m.cpu().regs();
    const Memory& mem = m.memory();
    const std::uint16_t ss = r.ss();
    auto word = [&](int i) { return mem.read16(ss, static_cast<std::uint16_t>(r.sp() + 2 * i)); };
    const bool critical = mem.read8(dosmem::kSegment, dosmem::kErrorMode) != 0;
    const auto int24_return = static_cast<std::uint16_t>(rom::offset(rom::Entry::CallInt24) + 2);
    static constexpr std::array<const char*, 9> kSaved = {"AX", "BX", "CX", "DX", "SI", "DI", "BP", "DS", "ES"};

    std::string out = fmt::format("SS:SP = {:04X}:{:04X}\n", ss, r.sp());
    std::vector<std::string> notes(static_cast<std::size_t>(words));
    for (int i = 0; i < words; ++i) {
        if (!notes[static_cast<std::size_t>(i)].empty()) continue;
        const std::uint16_t w0 = word(i);
        if (i + 2 < words + 2) {
            const std::uint16_t w1 = word(i + 1);
            const std::uint16_t w2 = word(i + 2);
            if (looks_like_flags(w2) && plausible_code(m, w1, w0)) {
                std::string how = "hardware interrupt";
                if (w0 >= 2 && mem.read8(w1, static_cast<std::uint16_t>(w0 - 2)) == 0xCD)
                    how = fmt::format("INT {:02X}h", mem.read8(w1, static_cast<std::uint16_t>(w0 - 1)));
                const std::string from = address_text(m, w1, static_cast<std::uint16_t>(w0));
                std::string by = w1 == rom::kSegment ? fmt::format(" ({})", owner_of(m, w1, w0).substr(5)) : "";
                auto set = [&](int k, std::string text) {
                    if (k < words) notes[static_cast<std::size_t>(k)] = std::move(text);
                };
                set(i, fmt::format("{} frame: IP, back to {}{}", how, from, by));
                set(i + 1, "  CS");
                set(i + 2, fmt::format("  FLAGS  {}", flag_names(w2)));
                if (critical && w1 == rom::kSegment && w0 == int24_return) {
                    for (std::size_t k = 0; k < kSaved.size(); ++k)
                        set(i + 3 + static_cast<int>(k),
                            fmt::format("{} at the program's INT 21h (saved by DOS)", kSaved[k]));
                }
                i += 2;
                continue;
            }
        }
        // A near return address: a CALL ends right before it in the code segment.
        if (w0 >= 3 && mem.read8(r.cs(), static_cast<std::uint16_t>(w0 - 3)) == 0xE8) {
            const std::string label = label_of(m, r.cs(), w0);
            if (!label.empty()) notes[static_cast<std::size_t>(i)] = "return to " + label;
        }
    }
    for (int i = 0; i < words; ++i)
        out += fmt::format("  +{:02X}  {:04X}  {}\n", 2 * i, word(i), notes[static_cast<std::size_t>(i)]);
    // Trim trailing blanks of lines without a note.
    std::string trimmed;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        trimmed += line + "\n";
        start = end + 1;
    }
    return trimmed;
}

std::string memory_view(const Machine& m, std::uint32_t at, std::uint32_t length) {
    std::string out;
    for (std::uint32_t line = 0; line < length; line += 16) {
        const std::uint32_t base = (at + line) % m.address_space();
        std::string hex, text;
        for (std::uint32_t i = 0; i < 16 && line + i < length; ++i) {
            const std::uint8_t b = m.memory().read8(base + i);
            hex += fmt::format("{:02X}{}", b, i == 7 ? "-" : " ");
            text += (b < 0x20 || b == 0x7F) ? std::string(".") : cp437::to_utf8(b);
        }
        // Above 1 MiB (the 80286's, line 20 on) as FFFF:offset, the only segment that reaches it.
        const std::uint32_t segment = base < kAddressSpace ? base >> 4 : 0xFFFF;
        out += fmt::format("{:04X}:{:04X}  {:<48} {}\n", segment, base - segment * 16, hex, text);
    }
    return out;
}

std::string calls_view(const Machine& m, std::size_t n) {
    std::string out;
    // The trace's lines where it is on (with what each call gave back); the calls as they came
    // otherwise, from the machine's own record of them.
    if (m.trace().enabled()) {
        for (const auto& line : m.trace().last_lines(n)) out += line + "\n";
    } else {
        for (const auto& c : m.recent_calls().last(n, m.instructions())) {
            out += fmt::format("{:>10} INT {:02X}h AH={:02X} AL={:02X} BX={:04X} CX={:04X} DX={:04X}", c.at, c.vector,
                               c.ax >> 8, c.ax & 0xFF, c.bx, c.cx, c.dx);
            out += c.repeats ? fmt::format("  (and {} more alike)\n", c.repeats) : "\n";
        }
    }
    if (out.empty()) return "(no service calls yet)\n";
    return out;
}

std::string where_view(const Machine& m, const Disassembler& dis, bool with_source) {
    const auto& r = m.cpu().regs();
    const Disassembled d = dis.at(m.memory(), r.cs(), r.ip, m.cpu().model());
    std::string state = m.cpu().halted() ? "  (halted, waiting for an interrupt)" : "";
    std::string out =
        fmt::format("instruction {}  {}  {}{}\n", m.instructions(), address_text(m, r.cs(), r.ip), d.text, state);
    if (!with_source) return out;
    if (const std::string source = source_view(m, r.cs(), r.ip); !source.empty()) out += "    " + source + "\n";
    return out;
}

namespace {

// A listing's text as a person reads it: tabs to the next multiple of 8, nothing that would
// reach the terminal as a control sequence.
std::string expanded(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\t') {
            const std::size_t to = (column / 8 + 1) * 8;
            out.append(to - column, ' ');
            column = to;
        } else {
            out += c;
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
        }
    }
    return printable(out);
}

std::string file_name(const Machine& m, const Listing& listing, std::uint32_t file) {
    if (file != 0) return printable(listing.files()[file]);
    const std::string& source = m.symbols()->source_file();
    const auto slash = source.find_last_of("/\\");
    return printable(slash == std::string::npos ? source : source.substr(slash + 1));
}

std::string line_name(const std::string& file, std::uint32_t number) {
    return file.empty() ? fmt::format("line {}", number) : fmt::format("{}:{}", file, number);
}

}  // namespace

std::optional<SourceLine> source_at(const Machine& m, std::uint16_t segment, std::uint16_t offset) {
    if (!m.listing() || !m.symbols()) return std::nullopt;
    const std::uint16_t load = m.dos().program_load_segment();
    const std::int64_t from_load = static_cast<std::int64_t>(linear(segment, offset)) - std::int64_t{load} * 16;
    if (from_load < 0 || from_load > 0xFFFFF) return std::nullopt;
    // The segment of the image the address names first, then the others of the map.
    std::vector<std::uint16_t> paragraphs;
    const std::int64_t own = std::int64_t{segment} - load;
    if (own >= 0) paragraphs.push_back(static_cast<std::uint16_t>(own));
    for (const auto& [label, where] : m.symbols()->labels()) {
        (void)label;
        if (std::find(paragraphs.begin(), paragraphs.end(), where.paragraph) == paragraphs.end())
            paragraphs.push_back(where.paragraph);
    }
    const Listing& listing = *m.listing();
    const auto memory = [&](ImageAddress a) -> std::optional<std::uint8_t> {
        return m.memory().read8(static_cast<std::uint16_t>(load + a.paragraph), a.offset);
    };
    for (const std::uint16_t paragraph : paragraphs) {
        const std::int64_t rel = from_load - std::int64_t{paragraph} * 16;
        if (rel < 0 || rel > 0xFFFF) continue;
        const auto line = source_line(listing, *m.symbols(), {paragraph, static_cast<std::uint16_t>(rel)}, memory);
        if (!line) continue;
        const Listing::Line& home = listing.lines()[listing.lines()[*line].home];
        return SourceLine{file_name(m, listing, home.file), home.number, listing.lines()[*line].home};
    }
    return std::nullopt;
}

std::string source_view(const Machine& m, std::uint16_t segment, std::uint16_t offset) {
    const auto at = source_at(m, segment, offset);
    if (!at) return {};
    const Listing& listing = *m.listing();
    std::string text = expanded(listing.source(listing.lines()[at->index]));
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return line_name(at->file, at->number) + "  " + text;
}

std::string listing_view(const Machine& m, std::uint16_t segment, std::uint16_t offset, std::size_t count) {
    if (!m.listing())
        throw std::invalid_argument(
            "the program's listing was not found (NAME.lst beside it, made by nasm -l; or --listing FILE)");
    if (!m.symbols()) throw std::invalid_argument("the program's listing is read with its map, which was not found");
    const auto at = source_at(m, segment, offset);
    if (!at)
        throw std::invalid_argument(
            fmt::format("the program's listing has no line for {}", describe_address(m, segment, offset)));
    const Listing& listing = *m.listing();
    const std::vector<std::uint32_t> lines = listing.around(at->index, count);
    std::size_t width = 1;
    for (const std::uint32_t k : lines) width = std::max(width, fmt::format("{}", listing.lines()[k].number).size());
    std::string out = (at->file.empty() ? std::string("the program's source") : at->file) + "\n";
    for (const std::uint32_t k : lines) {
        const Listing::Line& line = listing.lines()[k];
        out += fmt::format("{} {:>{}}  {}\n", k == at->index ? "=>" : "  ", line.number, width,
                           expanded(listing.source(line)));
    }
    return out;
}

}  // namespace pc::debug
