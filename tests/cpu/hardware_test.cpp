// Runs the single-instruction tests recorded from a real 8086 (tests/cpu/data, see its README), or
// with CPU_TEST_MODEL=286 those from a real 80286 in real mode (tests/cpu/data/80286, whose README
// says where they differ: 24-bit addresses, flag bits 12-15 of the initial state to clear, a HLT
// after each instruction, its own exceptions): one parameterised test per opcode file. Opcodes
// whose status is `normal` must pass every test; the undocumented, alias and undefined ones are
// run and reported. CPU_TEST_ALL_FLAGS=1 compares every flag, those documented as undefined too;
// CPU_TEST_DATA=DIR runs another directory of captures in the same form (more of the chip's).

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu.hpp"
#include "memory/memory.hpp"

namespace {

using pc::cpu::Cpu;
using pc::cpu::Registers;

const bool k286 = [] {
    const char* model = std::getenv("CPU_TEST_MODEL");
    return model != nullptr && std::string(model) == "286";
}();
// CPU_TEST_DATA names another directory of captures in the same form (a fuller set of the chip's).
const std::filesystem::path kDataDir = [] {
    if (const char* dir = std::getenv("CPU_TEST_DATA"); dir != nullptr && *dir != '\0')
        return std::filesystem::path(dir);
    return k286 ? std::filesystem::path(CPU_TEST_DATA_DIR) / "80286" : std::filesystem::path(CPU_TEST_DATA_DIR);
}();

// --- metadata.json: status and flags mask per opcode and reg field ---

struct Verdict {
    std::string status = "normal";
    std::uint16_t flags_mask = 0xFFFF;
};

// Just enough JSON for metadata.json: objects, strings and numbers.
class Json {
public:
    struct Value {
        std::string text;  // a string or a number's digits
        std::map<std::string, Value> members;
        const Value* find(const std::string& key) const {
            const auto it = members.find(key);
            return it == members.end() ? nullptr : &it->second;
        }
    };
    static Value parse(const std::string& source) {
        std::size_t at = 0;
        return Json{source, at}.value();
    }

private:
    Json(const std::string& s, std::size_t& at) : s_(s), at_(at) {}
    void skip() {
        while (at_ < s_.size() &&
               (std::isspace(static_cast<unsigned char>(s_[at_])) || s_[at_] == ',' || s_[at_] == ':'))
            ++at_;
    }
    Value value() {
        skip();
        Value v;
        if (s_[at_] == '{') {
            ++at_;
            for (skip(); s_[at_] != '}'; skip()) {
                const std::string key = value().text;
                v.members[key] = value();
            }
            ++at_;
        } else if (s_[at_] == '[') {  // not needed by the metadata's content; skipped
            int depth = 0;
            do depth += s_[at_] == '[' ? 1 : s_[at_] == ']' ? -1 : 0;
            while (++at_, depth > 0);
        } else if (s_[at_] == '"') {
            const std::size_t end = s_.find('"', at_ + 1);
            v.text = s_.substr(at_ + 1, end - at_ - 1);
            at_ = end + 1;
        } else {
            while (at_ < s_.size() && !std::strchr(",}] \n\r\t", s_[at_])) v.text += s_[at_++];
        }
        return v;
    }
    const std::string& s_;
    std::size_t& at_;
};

Verdict verdict_of(const Json::Value& entry) {
    Verdict v;
    if (const auto* status = entry.find("status")) v.status = status->text;
    if (const auto* mask = entry.find("flags-mask")) v.flags_mask = static_cast<std::uint16_t>(std::stoul(mask->text));
    return v;
}

const Json::Value& metadata() {
    static const Json::Value root = [] {
        std::ifstream in(kDataDir / "metadata.json");
        std::stringstream text;
        text << in.rdbuf();
        return Json::parse(text.str());
    }();
    return root;
}

// Status for opcode `op` (two hex digits) and, when the opcode has a reg split, reg field `reg`.
Verdict verdict_for(const std::string& op, int reg) {
    const Json::Value* entry = metadata().find("opcodes")->find(op);
    if (entry == nullptr) return {"missing", 0xFFFF};
    if (const auto* regs = entry->find("reg"); regs != nullptr && reg >= 0) {
        if (const auto* r = regs->find(std::to_string(reg))) return verdict_of(*r);
    }
    return verdict_of(*entry);
}

// --- The test files ---

struct State {
    std::array<std::uint16_t, 14> regs{};  // ax bx cx dx cs ss ds es sp bp si di ip flags
    std::vector<std::pair<std::uint32_t, std::uint8_t>> memory;
};

struct Case {
    std::string text;
    State initial;
    State final;
};

std::vector<std::string> read_gzip_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(path.c_str(), "rb"), gzclose);
    if (!file) return lines;
    std::string line;
    char buffer[8192];
    while (gzgets(file.get(), buffer, sizeof buffer) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

State read_state(std::istream& in) {
    State s;
    for (auto& r : s.regs) in >> r;
    std::size_t n = 0;
    in >> n;
    s.memory.resize(n);
    for (auto& [address, value] : s.memory) {
        unsigned v = 0;
        in >> address >> v;
        value = static_cast<std::uint8_t>(v);
    }
    return s;
}

std::vector<Case> read_cases(const std::vector<std::string>& lines) {
    std::vector<Case> cases;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t tab = lines[i].find('\t');
        std::istringstream in(lines[i].substr(tab + 1));
        Case c{lines[i].substr(0, tab), {}, {}};
        c.initial = read_state(in);
        c.final = read_state(in);
        cases.push_back(std::move(c));
    }
    return cases;
}

// --- Running one case ---

class OpenBus : public pc::cpu::IoBus {
public:
    std::uint8_t in8(std::uint16_t) override { return 0xFF; }
    void out8(std::uint16_t, std::uint8_t) override {}
    std::uint8_t acknowledge_interrupt() override { return 0; }
};

constexpr std::array<const char*, 14> kNames{"ax", "bx", "cx", "dx", "cs", "ss", "ds",
                                             "es", "sp", "bp", "si", "di", "ip", "flags"};

void store(Registers& r, const std::array<std::uint16_t, 14>& v) {
    r.ax() = v[0];
    r.bx() = v[1];
    r.cx() = v[2];
    r.dx() = v[3];
    r.cs() = v[4];
    r.ss() = v[5];
    r.ds() = v[6];
    r.es() = v[7];
    r.sp() = v[8];
    r.bp() = v[9];
    r.si() = v[10];
    r.di() = v[11];
    r.ip = v[12];
    r.flags = v[13];
}

std::array<std::uint16_t, 14> load(const Registers& r) {
    return {r.ax(), r.bx(), r.cx(), r.dx(), r.cs(), r.ss(), r.ds(),
            r.es(), r.sp(), r.bp(), r.si(), r.di(), r.ip,   r.flags};
}

// Instruction bytes at a state's CS:IP: prefixes, then the opcode and its ModR/M byte.
struct Decoded {
    std::uint8_t opcode = 0;
    std::uint8_t modrm = 0;
    bool rep = false;
};

Decoded decode(const State& s) {
    const auto byte_at = [&](std::uint16_t ip) {
        const std::uint32_t address = pc::linear(s.regs[4], ip);
        for (const auto& [a, v] : s.memory) {
            if (a == address) return v;
        }
        return std::uint8_t{0};
    };
    Decoded d;
    for (std::uint16_t ip = s.regs[12];; ++ip) {
        const std::uint8_t b = byte_at(ip);
        if (b == 0xF2 || b == 0xF3) d.rep = true;
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || (b >= 0xF0 && b <= 0xF3)) continue;
        d.opcode = b;
        d.modrm = byte_at(static_cast<std::uint16_t>(ip + 1));
        return d;
    }
}

bool is_string(std::uint8_t opcode) { return (opcode >= 0xA4 && opcode <= 0xA7) || (opcode >= 0xAA && opcode <= 0xAF); }

class Runner {
public:
    Runner() : cpu_(memory_, bus_) {
        if (k286) {
            cpu_.set_model(pc::cpu::Model::I80286);
            memory_.set_a20(true);  // the captures run with address line 20 on
        }
    }

    // Runs `c` and returns an empty string when the chip's final state is met, else what differs.
    std::string run(const Case& c, std::uint16_t flags_mask) {
        for (const auto& [address, value] : c.initial.memory) memory_.poke8(address, value);
        cpu_.reset();
        store(cpu_.regs(), c.initial.regs);
        const std::uint16_t start_cs = cpu_.regs().cs();
        const std::uint16_t start_ip = cpu_.regs().ip;
        const Decoded d = decode(c.initial);
        if (k286) {
            // Bits 12-15 of the initial flags are noise the real mode cannot hold; the test ends
            // once the HLT after the instruction (or at the handler it entered) has run.
            cpu_.regs().flags &= 0x0FFF;
            for (int i = 0; i < 0x400 && !cpu_.halted(); ++i) cpu_.step();
        } else {
            const bool repeated = d.rep && is_string(d.opcode);
            // One test is one whole instruction; a REP string instruction takes one step per repetition.
            cpu_.step();
            for (int i = 0; repeated && i < 0x10000 && cpu_.regs().cs() == start_cs && cpu_.regs().ip == start_ip; ++i)
                cpu_.step();
        }

        std::ostringstream diff;
        const auto actual = load(cpu_.regs());
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const std::uint16_t mask = i == 13 ? flags_mask : 0xFFFF;
            if ((actual[i] & mask) != (c.final.regs[i] & mask)) {
                diff << ' ' << kNames[i] << '=' << std::hex << actual[i] << " (want " << c.final.regs[i] << ')'
                     << std::dec;
            }
        }
        // A divide error pushes FLAGS; those two stack bytes compare under the flags mask too. On
        // the 80286 so does every interrupt the instruction entered (its handler's HLT ran).
        const bool divide_error = k286 ? entered_interrupt(c)
                                       : (d.opcode == 0xF6 || d.opcode == 0xF7 || d.opcode == 0xD4) &&
                                             c.final.regs[8] == static_cast<std::uint16_t>(c.initial.regs[8] - 6);
        const std::uint32_t pushed_flags = address(c.final.regs[5], static_cast<std::uint16_t>(c.final.regs[8] + 4));
        const auto byte_mask = [&](std::uint32_t address) -> std::uint8_t {
            if (!divide_error) return 0xFF;
            if (address == pushed_flags) return static_cast<std::uint8_t>(flags_mask);
            if (address == pushed_flags + 1) return static_cast<std::uint8_t>(flags_mask >> 8);
            return 0xFF;
        };
        for (const auto& [address, value] : c.final.memory) {
            if ((memory_.read8(address) & byte_mask(address)) != (value & byte_mask(address))) {
                diff << " [" << std::hex << address << "]=" << unsigned{memory_.read8(address)} << " (want "
                     << unsigned{value} << ')' << std::dec;
            }
        }
        for (const auto& [address, value] : c.initial.memory) memory_.poke8(address, 0);
        for (const auto& [address, value] : c.final.memory) memory_.poke8(address, 0);
        return diff.str();
    }

    const pc::Memory& memory() const { return memory_; }

    // Where segment:offset lies on the chip under test (24-bit addresses on the 80286).
    static std::uint32_t address(std::uint16_t segment, std::uint16_t offset) {
        return k286 ? (std::uint32_t{segment} << 4) + offset : pc::linear(segment, offset);
    }
    // Whether the test ends in an interrupt handler: its HLT, one before the final CS:IP, is the
    // first byte of a vector's handler.
    static bool entered_interrupt(const Case& c) {
        const auto byte = [&](std::uint32_t a) -> int {
            for (const auto& [at, v] : c.initial.memory)
                if (at == a) return v;
            return -1;
        };
        for (std::uint32_t vector = 0; vector < 256; ++vector) {
            const int b[4] = {byte(vector * 4), byte(vector * 4 + 1), byte(vector * 4 + 2), byte(vector * 4 + 3)};
            if (b[0] < 0 || b[1] < 0 || b[2] < 0 || b[3] < 0) continue;
            if ((b[2] | b[3] << 8) == c.final.regs[4] &&
                (b[0] | b[1] << 8) == static_cast<std::uint16_t>(c.final.regs[12] - 1))
                return true;
        }
        return false;
    }

private:
    pc::Memory memory_;
    OpenBus bus_;
    Cpu cpu_;
};

// --- Totals, printed once at the end ---

struct Totals {
    unsigned normal_passed = 0, normal_failed = 0, other_passed = 0, other_failed = 0;
    std::vector<std::string> other_results;
};

Totals& totals() {
    static Totals t;
    return t;
}

class Summary : public ::testing::Environment {
public:
    void TearDown() override {
        const Totals& t = totals();
        for (const auto& line : t.other_results) std::printf("  %s\n", line.c_str());
        std::printf(
            "cpu hardware tests: %u passed, %u failed (normal: %u passed, %u failed; undocumented/alias/undefined: %u "
            "passed, %u failed)\n",
            t.normal_passed + t.other_passed, t.normal_failed + t.other_failed, t.normal_passed, t.normal_failed,
            t.other_passed, t.other_failed);
    }
};

const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new Summary);

std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".txt.gz")) names.push_back(name.substr(0, name.size() - 7));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class HardwareTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HardwareTest, MatchesTheChip) {
    const std::string name = GetParam();  // "F6" or "F6.6"
    const std::string op = name.substr(0, 2);
    const int file_reg = name.size() > 2 ? name[3] - '0' : -1;
    const std::vector<Case> cases = read_cases(read_gzip_lines(kDataDir / (name + ".txt.gz")));
    ASSERT_FALSE(cases.empty()) << name;

    static Runner runner;  // one 1 MiB memory for all cases; each case clears what it used
    std::map<std::string, std::pair<unsigned, unsigned>> by_status;  // status -> passed, failed
    unsigned reported = 0;
    unsigned normal_failures = 0;
    for (const Case& c : cases) {
        const Decoded d = decode(c.initial);
        const Verdict v = verdict_for(op, file_reg >= 0 ? file_reg : (d.modrm >> 3) & 7);
        // CPU_TEST_ALL_FLAGS=1 also compares the flags the metadata calls undefined.
        static const bool all_flags = std::getenv("CPU_TEST_ALL_FLAGS") != nullptr;
        const std::string diff = runner.run(c, all_flags ? 0xFFFF : v.flags_mask);
        auto& [passed, failed] = by_status[v.status];
        (diff.empty() ? passed : failed) += 1;
        const bool normal = v.status == "normal";
        (normal ? (diff.empty() ? totals().normal_passed : totals().normal_failed)
                : (diff.empty() ? totals().other_passed : totals().other_failed)) += 1;
        if (diff.empty()) continue;
        normal_failures += normal ? 1 : 0;
        if (normal ? reported < 5 : reported < 3 && std::getenv("CPU_TEST_VERBOSE") != nullptr) {
            std::printf("  %s `%s`:%s\n", name.c_str(), c.text.c_str(), diff.c_str());
            ++reported;
        }
    }
    EXPECT_EQ(normal_failures, 0u) << name << ": documented-instruction tests that do not match the chip";
    for (const auto& [status, counts] : by_status) {
        if (status != "normal") {
            totals().other_results.push_back(name + " (" + status + "): " + std::to_string(counts.first) + " passed, " +
                                             std::to_string(counts.second) + " failed");
        }
    }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    std::replace(n.begin(), n.end(), '.', '_');
    return "op" + n;
}

INSTANTIATE_TEST_SUITE_P(Opcodes, HardwareTest, ::testing::ValuesIn(data_files()), test_name);

}  // namespace
