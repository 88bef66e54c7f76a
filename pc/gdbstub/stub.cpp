#include "gdbstub/stub.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "cpu/cpu.hpp"
#include "debug/edit_log.hpp"
#include "gdbstub/packet.hpp"
#include "gdbstub/symbol_file.hpp"
#include "memory/memory.hpp"

namespace pc::gdbstub {

namespace {

constexpr std::size_t kPacketSize = 0x4000;  // what gdb may send, and the longest answer
constexpr int kSigInt = 2, kSigTrap = 5, kSigKill = 9;
// The symbol file's name as the target gives it (it exists only here).
constexpr const char* kSymbolFileName = "/dosrun/program.elf";

// gdb's i386 register numbers 0-15: eax ecx edx ebx esp ebp esi edi eip eflags cs ss ds es fs gs.
constexpr unsigned kEip = 8, kEflags = 9, kCs = 10, kSs = 11, kDs = 12, kEs = 13, kFs = 14, kGs = 15;
constexpr unsigned kRegisters = 16;

std::optional<debug::Register> register_of(unsigned n) {
    using debug::Register;
    if (n < 8) return static_cast<Register>(n);  // the same order as the 8086's
    switch (n) {
        case kEflags: return Register::Flags;
        case kCs: return Register::CS;
        case kSs: return Register::SS;
        case kDs: return Register::DS;
        case kEs: return Register::ES;
        default: return std::nullopt;
    }
}

std::string error(int code) { return fmt::format("E{:02x}", code); }

// "addr,length" in hexadecimal.
std::optional<std::pair<std::uint64_t, std::uint64_t>> address_and_length(std::string_view s) {
    const auto comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto a = hex_number(s.substr(0, comma));
    const auto n = hex_number(s.substr(comma + 1));
    if (!a || !n) return std::nullopt;
    return std::pair{*a, *n};
}

std::string big_endian(std::uint64_t v, unsigned size) {
    std::string out;
    for (unsigned i = size; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

Stub::Stub(debug::Debugger& debugger)
    : debugger_(debugger),
      console_(std::make_unique<debug::Console>(debugger, [this](std::string_view t) { monitor_output_ += t; })),
      symbol_file_(gdbstub::symbol_file(debugger.machine())) {
    console_->set_echo(false);
}

Stub::~Stub() {
    for (const auto& [key, id] : inserted_) debugger_.remove(id);
}

std::string Stub::target_description() {
    std::string regs;
    const auto reg = [&](const char* name, const char* type) {
        regs += fmt::format("    <reg name=\"{}\" bitsize=\"32\" type=\"{}\"/>\n", name, type);
    };
    for (const char* name : {"eax", "ecx", "edx", "ebx"}) reg(name, "int32");
    reg("esp", "data_ptr");
    reg("ebp", "data_ptr");
    reg("esi", "int32");
    reg("edi", "int32");
    reg("eip", "code_ptr");
    reg("eflags", "i386_eflags");
    for (const char* name : {"cs", "ss", "ds", "es", "fs", "gs"}) reg(name, "int32");
    std::string fpu;
    for (int i = 0; i < 8; ++i) fpu += fmt::format("    <reg name=\"st{}\" bitsize=\"80\" type=\"i387_ext\"/>\n", i);
    for (const char* name : {"fctrl", "fstat", "ftag", "fiseg", "fioff", "foseg", "fooff", "fop"})
        fpu += fmt::format("    <reg name=\"{}\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n", name);
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
           "  <architecture>i8086</architecture>\n  <osabi>none</osabi>\n"
           "  <feature name=\"org.gnu.gdb.i386.core\">\n"
           "    <flags id=\"i386_eflags\" size=\"4\">\n"
           "      <field name=\"CF\" start=\"0\" end=\"0\"/>\n      <field name=\"\" start=\"1\" end=\"1\"/>\n"
           "      <field name=\"PF\" start=\"2\" end=\"2\"/>\n      <field name=\"AF\" start=\"4\" end=\"4\"/>\n"
           "      <field name=\"ZF\" start=\"6\" end=\"6\"/>\n      <field name=\"SF\" start=\"7\" end=\"7\"/>\n"
           "      <field name=\"TF\" start=\"8\" end=\"8\"/>\n      <field name=\"IF\" start=\"9\" end=\"9\"/>\n"
           "      <field name=\"DF\" start=\"10\" end=\"10\"/>\n      <field name=\"OF\" start=\"11\" end=\"11\"/>\n"
           "    </flags>\n" +
           regs + fpu + "  </feature>\n</target>\n";
}

std::string Stub::memory_map() const {
    const std::uint32_t rom = debugger_.machine().memory().rom_start();
    const std::uint32_t space = debugger_.machine().address_space();
    // On the 80286 the 64 KiB above 1 MiB (line 20 on) are RAM too.
    const std::string high = space > kAddressSpace
                                 ? fmt::format("  <memory type=\"ram\" start=\"{:#x}\" length=\"{:#x}\"/>\n",
                                               kAddressSpace, space - kAddressSpace)
                                 : std::string();
    return fmt::format(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n"
        "  <memory type=\"ram\" start=\"0x0\" length=\"{:#x}\"/>\n"
        "  <memory type=\"rom\" start=\"{:#x}\" length=\"{:#x}\"/>\n{}</memory-map>\n",
        rom, rom, kAddressSpace - rom, high);
}

// ---------------------------------------------------------------- registers

std::string Stub::read_register(unsigned n) const {
    const auto& r = debugger_.machine().cpu().regs();
    if (n == kEip) return hex_le(debugger_.machine().memory().at(r.cs(), r.ip), 4);
    if (n == kFs || n == kGs) return "xxxxxxxx";  // the 8086 has neither
    if (const auto reg = register_of(n)) return hex_le(debug::register_value(r, *reg), 4);
    return {};
}

std::string Stub::registers() const {
    std::string out;
    for (unsigned n = 0; n < kRegisters; ++n) out += read_register(n);
    return out;
}

bool Stub::write_register(unsigned n, std::uint32_t value) {
    const auto& r = debugger_.machine().cpu().regs();
    if (n == kEip) {
        // A linear address inside the code segment: IP moves, CS stays.
        const std::uint32_t base = debugger_.machine().memory().at(r.cs(), 0);
        const std::uint32_t ip = (value - base) & 0xFFFFFFFFu;
        if (value >= debugger_.machine().address_space() || ip > 0xFFFF) return false;
        debugger_.set_register(debug::Register::IP, static_cast<std::uint16_t>(ip));
        return true;
    }
    const auto reg = register_of(n);
    if (!reg || value > 0xFFFF) return false;
    debugger_.set_register(*reg, static_cast<std::uint16_t>(value));
    return true;
}

// ---------------------------------------------------------------- memory

std::string Stub::read_memory(std::string_view args) const {
    const auto al = address_and_length(args);
    if (!al) return error(1);
    const auto [at, length] = *al;
    const std::uint32_t space = debugger_.machine().address_space();
    if (at >= space) return error(14);
    const std::uint64_t n = std::min<std::uint64_t>({length, space - at, kPacketSize / 2});
    std::string out;
    out.reserve(n * 2);
    const Memory& m = debugger_.machine().memory();
    for (std::uint64_t i = 0; i < n; ++i) out += hex_byte(m.read8(static_cast<std::uint32_t>(at + i)));
    return out;
}

std::string Stub::write_memory(std::string_view args, bool binary) {
    const auto colon = args.find(':');
    if (colon == std::string_view::npos) return error(1);
    const auto al = address_and_length(args.substr(0, colon));
    if (!al) return error(1);
    std::string bytes;
    if (binary) {
        bytes = std::string(args.substr(colon + 1));
    } else {
        const auto decoded = from_hex(args.substr(colon + 1));
        if (!decoded) return error(1);
        bytes = *decoded;
    }
    if (bytes.size() != al->second) return error(1);
    if (al->first >= debugger_.machine().address_space()) return error(14);
    try {
        debugger_.write_memory(static_cast<std::uint32_t>(al->first),
                               {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    } catch (const std::invalid_argument&) {
        return error(14);
    }
    return "OK";
}

// ---------------------------------------------------------------- breakpoints

std::string Stub::breakpoint(std::string_view args, bool insert) {
    // type,addr,kind
    const auto first = args.find(',');
    if (first != 1) return error(1);
    const int type = args[0] - '0';
    if (type < 0 || type > 4) return "";
    const auto al = address_and_length(
        args.substr(2, args.find(';') == std::string_view::npos ? std::string_view::npos : args.find(';') - 2));
    const std::uint32_t space = debugger_.machine().address_space();
    if (!al || al->first >= space) return error(1);
    const auto at = static_cast<std::uint32_t>(al->first);
    // Code breakpoints are one address whatever their kind; watchpoints cover their length.
    const std::uint32_t length = type <= 1 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(al->second, space));
    const auto key = std::tuple{type, at, length};
    if (!insert) {
        const auto it = inserted_.find(key);
        if (it == inserted_.end()) return "OK";
        debugger_.remove(it->second);
        inserted_.erase(it);
        return "OK";
    }
    if (inserted_.contains(key)) return "OK";
    debug::Breakpoint b;
    if (type <= 1) {
        b.kind = debug::Breakpoint::Kind::Code;
        b.linear = at;
        b.text = fmt::format("gdb {}break *{:#x}", type == 1 ? "h" : "", at);
    } else {
        b.kind = debug::Breakpoint::Kind::Watch;
        b.linear = at;
        b.size = length;
        b.access = type == 2   ? debug::Breakpoint::Access::Write
                   : type == 3 ? debug::Breakpoint::Access::Read
                               : debug::Breakpoint::Access::Either;
        b.text = fmt::format("gdb {}watch {:#x}, {} byte{}",
                             type == 2   ? ""
                             : type == 3 ? "r"
                                         : "a",
                             at, length, length == 1 ? "" : "s");
    }
    try {
        inserted_[key] = debugger_.add(std::move(b));
    } catch (const std::invalid_argument&) {
        return "";  // not supported here: gdb says so
    }
    return "OK";
}

// ---------------------------------------------------------------- stops

std::string Stub::stop_reply(const debug::Stop& s) const {
    const Machine& m = debugger_.machine();
    if (s.ended && m.outcome()) {
        const Outcome& o = *m.outcome();
        if (o.verdict == Outcome::Verdict::Exited) return fmt::format("W{:02x}", o.exit_code);
        return fmt::format("X{:02x}", o.verdict == Outcome::Verdict::Signalled && o.signal ? o.signal : kSigKill);
    }
    std::string out = fmt::format("T{:02x}", s.interrupted ? kSigInt : kSigTrap);
    // Every register, so that gdb needs no 'g' after a stop.
    for (unsigned n = 0; n < kRegisters; ++n)
        if (n != kFs && n != kGs) out += fmt::format("{:02x}:{};", n, read_register(n));
    out += "thread:1;";
    if (s.watched_address) {
        const char* kind = s.watched_access == debug::Breakpoint::Access::Write  ? "watch"
                           : s.watched_access == debug::Breakpoint::Access::Read ? "rwatch"
                                                                                 : "awatch";
        out += fmt::format("{}:{:x};", kind, *s.watched_address);
    } else if (s.history_begins) {
        out += "replaylog:begin;";
    } else if (swbreak_) {
        for (const int id : s.breakpoints) {
            const auto it =
                std::find_if(inserted_.begin(), inserted_.end(), [&](const auto& e) { return e.second == id; });
            if (it == inserted_.end() || std::get<0>(it->first) > 1) continue;
            out += std::get<0>(it->first) == 0 ? "swbreak:;" : "hwbreak:;";
            break;
        }
    }
    return out;
}

std::vector<std::string> Stub::resume(debug::Stop stop) {
    std::vector<std::string> out;
    // Why a run ended, before gdb says that it did.
    if (stop.ended) out.push_back(fmt::format("O{}", to_hex(fmt::format("dosrun: {}\n", stop.reason))));
    out.push_back(stop_reply(stop));
    return out;
}

std::vector<std::string> Stub::proceed() {
    if (!paced_ || debugger_.machine().outcome()) return resume(debugger_.run());
    running_ = true;
    return {};
}

std::vector<std::string> Stub::stopped(const debug::Stop& stop) {
    running_ = false;
    return resume(stop);
}

std::vector<std::string> Stub::v_cont(std::string_view actions) {
    // vCont;ACTION[:THREAD];...: one thread, so the first action is the one.
    if (actions.empty() || actions[0] != ';') return {error(1)};
    const std::string_view action = actions.substr(1, actions.find_first_of(":;", 1) - 1);
    if (action.empty()) return {error(1)};
    switch (action[0]) {
        case 'c':
        case 'C': return proceed();
        case 's':
        case 'S': return resume(debugger_.step(1));
        default: return {""};
    }
}

// ---------------------------------------------------------------- monitor, files

std::vector<std::string> Stub::monitor(std::string_view hex) {
    const auto command = from_hex(hex);
    if (!command) return {error(1)};
    monitor_output_.clear();
    bool moved = false;
    try {
        const debug::Command c = debug::parse_command(*command);
        if (c.name == "quit") {
            monitor_output_ = "quit is gdb's own here: detach leaves the run going on, kill ends it\n";
        } else {
            moved = c.moves();
            console_->execute(c);
        }
    } catch (const debug::CommandError& e) {
        monitor_output_ = fmt::format("error: {}\n", e.what());
    }
    if (moved)
        monitor_output_ +=
            "(gdb still holds the registers it read before: \"maintenance flush register-cache\" reads them again)\n";
    std::vector<std::string> out;
    for (std::size_t i = 0; i < monitor_output_.size(); i += kPacketSize / 4)
        out.push_back(fmt::format("O{}", to_hex(std::string_view(monitor_output_).substr(i, kPacketSize / 4))));
    out.emplace_back("OK");
    return out;
}

// qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
std::string Stub::transfer(std::string_view args) {
    const auto parts = [&] {
        std::vector<std::string_view> p;
        std::size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const auto colon = args.find(':', start);
            if (colon == std::string_view::npos) break;
            p.push_back(args.substr(start, colon - start));
            start = colon + 1;
        }
        p.push_back(args.substr(start));
        return p;
    }();
    if (parts.size() != 4 || parts[1] != "read") return "";
    std::string document;
    if (parts[0] == "features" && parts[2] == "target.xml")
        document = target_description();
    else if (parts[0] == "memory-map")
        document = memory_map();
    else if (parts[0] == "exec-file" && !symbol_file_.empty())
        document = kSymbolFileName;
    else
        return parts[0] == "features" ? error(0) : "";
    const auto al = address_and_length(parts[3]);
    if (!al) return error(1);
    if (al->first >= document.size()) return "l";
    const std::size_t n = std::min<std::uint64_t>({al->second, document.size() - al->first, kPacketSize / 2});
    std::string out(1, al->first + n >= document.size() ? 'l' : 'm');
    out.append(document, al->first, n);
    return out;
}

// Host I/O: the symbol file, the one file the target has to give.
std::string Stub::host_file(std::string_view packet) {
    const auto args = [&](std::string_view prefix) { return packet.substr(prefix.size()); };
    constexpr int kEnoent = 2, kEbadf = 9, kEinval = 22;
    if (packet.starts_with("vFile:setfs:")) return "F0";
    if (packet.starts_with("vFile:open:")) {
        const std::string_view a = args("vFile:open:");
        const auto name = from_hex(a.substr(0, a.find(',')));
        if (!name || *name != kSymbolFileName || symbol_file_.empty()) return fmt::format("F-1,{:x}", kEnoent);
        file_open_ = true;
        return "F1";
    }
    if (packet.starts_with("vFile:close:")) {
        if (!file_open_ || args("vFile:close:") != "1") return fmt::format("F-1,{:x}", kEbadf);
        file_open_ = false;
        return "F0";
    }
    if (packet.starts_with("vFile:pread:")) {
        const std::string_view a = args("vFile:pread:");
        if (!file_open_ || !a.starts_with("1,")) return fmt::format("F-1,{:x}", kEbadf);
        const auto al = address_and_length(a.substr(2));
        if (!al) return fmt::format("F-1,{:x}", kEinval);
        const std::uint64_t offset = al->second, count = al->first;
        if (offset >= symbol_file_.size()) return "F0;";
        const std::size_t n = std::min<std::uint64_t>({count, symbol_file_.size() - offset, kPacketSize / 2});
        std::string out = fmt::format("F{:x};", n);
        out.append(symbol_file_, offset, n);
        return out;
    }
    if (packet.starts_with("vFile:fstat:")) {
        if (!file_open_) return fmt::format("F-1,{:x}", kEbadf);
        // gdb's struct stat: big-endian, 64 bytes.
        std::string st = big_endian(0, 4) + big_endian(1, 4) + big_endian(0100444, 4) + big_endian(1, 4) +
                         big_endian(0, 4) + big_endian(0, 4) + big_endian(0, 4) + big_endian(symbol_file_.size(), 8) +
                         big_endian(512, 8) + big_endian((symbol_file_.size() + 511) / 512, 8) + big_endian(0, 4) +
                         big_endian(0, 4) + big_endian(0, 4);
        std::string out = fmt::format("F{:x};", st.size());
        out += st;
        return out;
    }
    return "";
}

// ---------------------------------------------------------------- packets

std::vector<std::string> Stub::handle(std::string_view p) {
    if (p.empty()) return {""};
    try {
        switch (p[0]) {
            case '?': {
                debug::Stop here;
                here.instructions = debugger_.now();
                return {stop_reply(here)};
            }
            case 'g': return {registers()};
            case 'G': {
                for (unsigned n = 0; n < kRegisters; ++n) {
                    if (p.size() < 1 + 8 * (n + 1)) break;
                    const std::string_view field = p.substr(1 + 8 * n, 8);
                    if (field.find('x') != std::string_view::npos || n == kFs || n == kGs) continue;
                    const auto v = le_value(field, 4);
                    if (!v) return {error(1)};
                    const auto& r = debugger_.machine().cpu().regs();
                    const std::uint32_t now = n == kEip ? debugger_.machine().memory().at(r.cs(), r.ip)
                                                        : debug::register_value(r, *register_of(n));
                    if (*v != now && !write_register(n, *v)) return {error(1)};
                }
                return {"OK"};
            }
            case 'p': {
                const auto n = hex_number(p.substr(1));
                if (!n || *n >= kRegisters) return {error(1)};
                return {read_register(static_cast<unsigned>(*n))};
            }
            case 'P': {
                const auto eq = p.find('=');
                const auto n = eq == std::string_view::npos ? std::nullopt : hex_number(p.substr(1, eq - 1));
                const auto v = n ? le_value(p.substr(eq + 1), 4) : std::nullopt;
                if (!v) return {error(1)};
                return {write_register(static_cast<unsigned>(*n), *v) ? "OK" : error(1)};
            }
            case 'm': return {read_memory(p.substr(1))};
            case 'M': return {write_memory(p.substr(1), false)};
            case 'X': return {write_memory(p.substr(1), true)};
            case 'Z': return {breakpoint(p.substr(1), true)};
            case 'z': return {breakpoint(p.substr(1), false)};
            case 'c':
            case 'C': return proceed();
            case 's':
            case 'S': return resume(debugger_.step(1));
            case 'b':
                if (p == "bs") return resume(debugger_.back(1));
                if (p == "bc") return resume(debugger_.reverse());
                return {""};
            case 'H': return {"OK"};
            case 'T': return {p == "T1" || p == "Tp1.1" ? "OK" : error(1)};
            case 'D': detached_ = true; return {"OK"};
            case 'k': killed_ = true; return {};
            default: break;
        }
        if (p.starts_with("qSupported")) {
            swbreak_ = p.find("swbreak+") != std::string_view::npos;
            return {
                fmt::format("PacketSize={:x};qXfer:features:read+;qXfer:memory-map:read+;{}QStartNoAckMode+;"
                            "swbreak+;hwbreak+;ReverseStep+;ReverseContinue+;vContSupported+",
                            kPacketSize, symbol_file_.empty() ? "" : "qXfer:exec-file:read+;")};
        }
        if (p.starts_with("qXfer:")) return {transfer(p.substr(6))};
        if (p == "QStartNoAckMode") {
            no_ack_ = true;
            return {"OK"};
        }
        if (p.starts_with("vFile:")) return {host_file(p)};
        if (p == "vCont?") return {"vCont;c;C;s;S"};
        if (p.starts_with("vCont")) return v_cont(p.substr(5));
        if (p.starts_with("vKill")) {
            killed_ = true;
            return {"OK"};
        }
        if (p == "qC") return {"QC1"};
        if (p == "qfThreadInfo") return {"m1"};
        if (p == "qsThreadInfo") return {"l"};
        if (p.starts_with("qAttached")) return {"1"};
        if (p.starts_with("qSymbol")) return {"OK"};
        if (p.starts_with("qRcmd,")) return monitor(p.substr(6));
    } catch (const std::invalid_argument&) {
        return {error(1)};
    }
    return {""};  // not supported: the empty answer tells gdb so
}

}  // namespace pc::gdbstub
