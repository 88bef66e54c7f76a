#include "web/web_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "bios/cp437.hpp"
#include "bios/keys.hpp"
#include "debug/views.hpp"
#include "dos/dos.hpp"
#include "loader/listing.hpp"
#include "loader/program_image.hpp"
#include "memory/memory.hpp"
#include "output/sink.hpp"
#include "printer/printer.hpp"
#include "rom/layout.hpp"
#include "script/input.hpp"
#include "session/exit_codes.hpp"
#include "session/screen_text.hpp"

namespace pc::web {

namespace {

using Clock = frontend::Pacer::Clock;

// The vectors a program of this kind takes over: Ctrl-Break, Ctrl-C, critical error, mouse.
constexpr std::array<std::uint8_t, 4> kWatchedVectors{0x1B, 0x23, 0x24, 0x33};
// Unpaced, one call runs at most this many instructions, so that the page stays responsive.
constexpr std::uint64_t kUnpacedSlice = 2'000'000;
// The trace keeps this many lines for the page; older ones are dropped.
constexpr std::size_t kTraceLines = 200;
constexpr int kCellSize = 8;  // the mouse driver's virtual screen is 640x200 in text mode
// A movement of the debugger other than continue runs at once, for at most this long (as at the
// terminal); one cut short says so.
constexpr std::chrono::seconds kMovementTime{3};
constexpr std::uint64_t kSnapshotInterval = 8'000'000;
// The kept output of the debugger's console: the page takes it after each command.
constexpr std::size_t kDebugOutputMost = 1 << 20;
// A listing the page is given is read whole and kept (as is its parsed form): at most this much.
constexpr std::size_t kListingMost = 4 << 20;

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string stem(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// `text` as a JSON string: names and labels come from the visitor's files.
std::string json_quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\')
            out += {'\\', ch};
        else if (byte < 0x20)
            out += fmt::format("\\u{:04x}", byte);
        else
            out += ch;
    }
    return out + '"';
}

// `word` as one word of a POSIX shell's command line.
std::string shell_word(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-' || ch == '/';
    });
    if (plain) return word;
    std::string out = "'";
    for (const char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// The chip on dosrun's command line, where it is not the default.
std::string cpu_words(cpu::Model model) {
    return model == cpu::Model::I8086 ? std::string() : fmt::format("--cpu {} ", cpu::model_option(model));
}

std::uint32_t vector_at(const Machine& m, std::uint8_t n) {
    const auto at = static_cast<std::uint32_t>(n) * 4;
    return std::uint32_t{m.memory().peek16(at + 2)} << 16 | m.memory().peek16(at);
}

}  // namespace

WebRun::WebRun(const std::string& name, std::span<const std::uint8_t> program, const std::string& map,
               const std::string& scenario, std::shared_ptr<MemoryVolume> drive, Origin origin, cpu::Model model)
    : program_name_(name),
      recording_path_(lower(stem(name)) + "-session.txt"),
      pacer_(MachineConfig{}.instructions_per_tick, 0, Clock::now()) {
    // The name goes into the recording's comments and onto the drive: a line break in it would
    // end a comment line, and no DOS name has one.
    if (name.empty() || std::any_of(name.begin(), name.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F || ch == '/' || ch == '\\';
        }))
        throw RunError("a program's file name must be a name, without control characters or slashes");
    MachineConfig config;
    config.trace = true;
    config.cpu = model;
    if (drive) config.drives = {{'C', drive}};
    machine_ = make_machine(config);
    machine_->trace().keep_last(kTraceLines);
    machine_->paper().attach(paper_);
    // The visitor's program lies on the drive, as a file run from the current directory does.
    std::string dos_name = name;
    if (origin == Origin::Visitor && drive) {
        switch (drive->put(name, program)) {
            case VolumeError::None: break;
            case VolumeError::NoSpace: throw RunError(fmt::format("{}: the page's drive has no room for it", name));
            default:
                throw RunError(fmt::format("{}: the page's drive has a file of that name it cannot replace", name));
        }
        dos_name = machine_->dos().drives().dos_path_of('C' - 'A', name).value_or(name);
    }
    try {
        machine_->load(dos_name, program);
    } catch (const LoadError& e) {
        throw RunError(fmt::format("{}: {}", name, e.what()));
    }
    if (!map.empty()) {
        try {
            machine_->set_symbols(SymbolMap::parse(map));
        } catch (const SymbolMapError& e) {
            throw RunError(fmt::format("the map of {}: {}", name, e.what()));
        }
    }
    if (!scenario.empty()) {
        try {
            scenario_ = std::make_unique<script::Runner>(*machine_, script::parse(scenario));
        } catch (const script::ScriptError& e) {
            throw RunError(fmt::format("the scenario: {}", e.what()));
        }
        scenario_layer_ = machine_->events().push(*scenario_);
    } else {
        // What the visitor can run: the built-in program by its name, their own by its file.
        if (origin == Origin::Visitor)
            recorder_.emplace(
                recorded_,
                fmt::format("# {} as it was used in the web page; replay it, in a directory that holds {} and\n"
                            "# the files the page's drive had when it started, with\n"
                            "#   dosrun {}--script {} {}\n",
                            name, name, cpu_words(model), shell_word(recording_path_), shell_word(name)));
        else
            recorder_.emplace(recorded_, fmt::format("# {} as it was used in the web page; replay it with\n"
                                                     "#   dosrun {}--script {} {}\n",
                                                     name, cpu_words(model), recording_path_, stem(name)));
    }
    interaction_ = std::make_unique<frontend::Interaction>(*machine_);
    interaction_->set_on_delivered([this](std::uint64_t at, const script::Action& action) {
        if (recorder_) recorder_->record(at, action);
    });
    debug::Debugger::Config debugging;
    debugging.keep_going = [this] { return Clock::now() < movement_until_; };
    // A snapshot every 8 million instructions rather than every million: the page's core runs at
    // 95 % of its speed without the debugger, not 80 %, and going back re-executes at most that
    // much, a few hundredths of a second.
    debugging.snapshot_interval = kSnapshotInterval;
    debugger_ = std::make_unique<debug::Debugger>(*machine_, scenario_.get(), debugging);
    console_ = std::make_unique<debug::Console>(*debugger_, [this](std::string_view text) {
        if (debug_output_.size() + text.size() <= kDebugOutputMost) debug_output_ += text;
    });
    console_->set_report_source(false);  // the page shows the source line of CS:IP itself
    interaction_->set_present([this] { return debugger_->furthest(); });
    interaction_->set_on_forgotten([this](std::uint64_t before) {
        debugger_->forbid_before(before, "the oldest part of what was done in the page is no longer kept");
    });
    for (std::size_t i = 0; i < kWatchedVectors.size(); ++i)
        start_vectors_[i] = vector_at(*machine_, kWatchedVectors[i]);
    vectors_seen_ = start_vectors_;
    pacer_ = frontend::Pacer(machine_->config().instructions_per_tick, machine_->instructions(), Clock::now());
    screen_ = machine_->screen();
}

WebRun::~WebRun() {
    // Off the machine's event stack in the reverse order of coming on.
    console_.reset();
    debugger_.reset();
    interaction_.reset();
    scenario_layer_.leave();
}

int WebRun::advance() {
    if (waited_) {
        // Called again after a wait: the clock goes on from now.
        waited_ = false;
        pacer_ = frontend::Pacer(machine_->config().instructions_per_tick, machine_->instructions(), Clock::now());
    }
    if (debugging_) return 1000;  // stopped: nothing runs until a command lets the PC go on
    if (!machine_->outcome()) {
        const std::uint64_t count = machine_->instructions();
        if (!paced_) {
            // Never ending on a tick, as a paced slice: input given after it comes where a
            // scenario's "at instruction N" gives it again.
            run_slice(pacer_.slice_end(count, count + kUnpacedSlice) - count);
        } else if (const std::uint64_t allowed = pacer_.allowed(count, Clock::now()); allowed > count) {
            run_slice(pacer_.slice_end(count, allowed) - count);
        }
    }
    after_slice();
    if (machine_->outcome()) return -1;
    if (debugging_) return 1000;
    waited_ = waiting();
    if (!paced_) return 0;
    return static_cast<int>(pacer_.wait(machine_->instructions(), Clock::now()).count());
}

// Whether a watched vector changed since the last look.
bool WebRun::vectors_changed() {
    bool changed = false;
    for (std::size_t i = 0; i < kWatchedVectors.size(); ++i) {
        const std::uint32_t v = vector_at(*machine_, kWatchedVectors[i]);
        changed = changed || v != vectors_seen_[i];
        vectors_seen_[i] = v;
    }
    return changed;
}

void WebRun::run_slice(std::uint64_t n) {
    interaction_->run_for(n, [this](std::uint64_t stretch) {
        const std::optional<debug::Stop> stop = debugger_->run_slice(stretch);
        if (stop && !machine_->outcome()) open_debugger(*stop);
        return !stop && !machine_->outcome();
    });
}

bool WebRun::waiting() const { return !debugging_ && interaction_->idle(); }

void WebRun::set_paced(bool paced) {
    if (paced == paced_) return;
    paced_ = paced;
    // Pacing starts again from here, not from when the run began.
    if (paced_)
        pacer_ = frontend::Pacer(machine_->config().instructions_per_tick, machine_->instructions(), Clock::now());
}

double WebRun::run_instructions(double instructions) {
    if (!machine_->outcome() && !debugging_) run_slice(static_cast<std::uint64_t>(std::max(0.0, instructions)));
    after_slice();
    return static_cast<double>(machine_->instructions());
}

void WebRun::after_slice() {
    const TextScreen now = machine_->screen();
    const bool cells_changed = now.chars != screen_.chars || now.attrs != screen_.attrs;
    if (cells_changed) ++screen_version_;
    interaction_->look_at_results();
    if (vectors_changed()) wake();
    screen_ = now;
    if (machine_->outcome() && !finished_) {
        finished_ = true;
        if (recorder_) recorder_->finish(machine_->instructions());
    }
}

// ---------------------------------------------------------------- input

bool WebRun::key(const std::string& name) {
    const auto stroke = bios::key_named(name);
    if (!stroke || machine_->outcome()) return false;
    return interaction_->type(*stroke);
}

bool WebRun::alt_code(int code) {
    if (code < 0 || code > 255 || machine_->outcome()) return false;
    bios::KeyStroke k;
    k.kind = bios::KeyStroke::Kind::AltKeypad;
    k.code = static_cast<std::uint8_t>(code);
    return interaction_->type(k);
}

bool WebRun::type_text(const std::string& utf8) {
    if (machine_->outcome()) return false;
    std::string text;
    try {
        text = cp437::decode_utf8_to_cp437(utf8);
    } catch (const std::invalid_argument&) {
        return false;  // a character the PC cannot show: nothing of it is typed
    }
    const auto keys = bios::keys_for_text(text);
    if (keys.empty()) return false;
    // Typed ahead, as a paste at the terminal: the keyboard gets them as its buffer has room.
    // All of it or, when that many keys cannot wait, none.
    if (keys.size() > interaction_->room_to_type()) return false;
    for (const auto& k : keys) interaction_->type(k);
    return true;
}

bool WebRun::mouse_cell(int column, int row) {
    if (machine_->outcome()) return false;
    interaction_->give(script::MouseMove{std::clamp(column, 0, TextScreen::kColumns - 1) * kCellSize,
                                         std::clamp(row, 0, TextScreen::kRows - 1) * kCellSize});
    return true;
}

bool WebRun::mouse_buttons(int mask, bool down) {
    const auto buttons =
        static_cast<std::uint8_t>(mask & (MouseDriver::kLeft | MouseDriver::kRight | MouseDriver::kMiddle));
    if (buttons == 0 || machine_->outcome()) return false;
    interaction_->give(script::MouseButtons{buttons, down});
    return true;
}

bool WebRun::printer(const std::string& state) {
    const auto s = printer_state_named(state);
    if (!s || machine_->outcome()) return false;
    interaction_->give(script::SetPrinter{*s});
    return true;
}

bool WebRun::leave() {
    if (machine_->outcome()) return false;
    debugging_ = false;
    interaction_->leave();
    machine_->stop(Outcome::Verdict::Stopped, "stopped with the page's Stop button");
    after_slice();
    return true;
}

void WebRun::drive_changed(const std::string& what) {
    if (machine_->outcome()) return;
    machine_->note_host_change(what);
    wake();
    if (recorder_) recorder_->note(fmt::format("at instruction {} the page {}", machine_->instructions(), what));
}

// ---------------------------------------------------------------- the debugger

void WebRun::open_debugger(const debug::Stop& stop) {
    if (run_to_) {
        debugger_->remove(*run_to_);
        run_to_.reset();
    }
    debugging_ = true;
    movement_until_ = Clock::now() + kMovementTime;
    console_->stopped(stop);
    movement_until_ = Clock::time_point::max();
    after_slice();
}

void WebRun::close_debugger() {
    debugging_ = false;
    pacer_ = frontend::Pacer(machine_->config().instructions_per_tick, machine_->instructions(), Clock::now());
    wake();
}

void WebRun::pause() {
    if (debugging_ || machine_->outcome()) return;
    open_debugger(debugger_->go_to(machine_->instructions()));
}

void WebRun::debug_command(const std::string& line) {
    debug::Command command;
    try {
        command = debug::parse_command(line);
    } catch (const debug::CommandError& e) {
        debug_output_ += fmt::format("> {}\nerror: {}\n", line, e.what());
        return;
    }
    if (command.name.empty()) return;
    // Stopped where it is; after the end the view stays, and the run can still go back.
    if (!debugging_ && machine_->outcome())
        debugging_ = true;
    else if (!debugging_)
        pause();
    // Going on at the PC's pace, with the page's keys and mouse, until a stop condition.
    if (command.name == "continue" || command.name == "until") {
        debug_output_ += "> " + command.text + "\n";
        if (command.name == "until") {
            debug::Breakpoint b;
            b.kind = debug::Breakpoint::Kind::Point;
            b.text = command.text;
            try {
                b.point = debug::parse_point(line.substr(line.find_first_of(" \t") + 1));
                run_to_ = debugger_->add(std::move(b));
            } catch (const std::exception& e) {
                debug_output_ += fmt::format("error: {}\n", e.what());
                return;
            }
        }
        if (machine_->outcome()) {
            debug_output_ += "-- the run is over: back, goto or reverse take it back\n";
            return;
        }
        close_debugger();
        return;
    }
    movement_until_ = Clock::now() + kMovementTime;
    console_->execute(command);
    movement_until_ = Clock::time_point::max();
    after_slice();
    if (console_->quit()) {
        debugging_ = false;
        if (!machine_->outcome()) machine_->stop(Outcome::Verdict::Stopped, "the debugger's quit ended the run");
        after_slice();
    }
}

std::string WebRun::run_to(const std::string& label) {
    const auto plus = label.find('+');
    std::int64_t offset = 0;
    if (plus != std::string::npos) {
        const std::string digits = label.substr(plus + 1);
        if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
            return fmt::format("{}: give a label, or a label and +N", label);
        offset = std::stoll(digits);
    }
    const std::string name = label.substr(0, plus);
    const auto at = machine_->label_address(name, offset);
    if (!at) return fmt::format("the program's map has no label \"{}\"", name);
    if (machine_->outcome()) return "the run is over: back, goto or reverse take it back";
    debug::Breakpoint b;
    b.kind = debug::Breakpoint::Kind::Code;
    b.linear = *at;
    b.text = label;
    if (!debugging_) pause();
    if (run_to_) debugger_->remove(*run_to_);
    try {
        run_to_ = debugger_->add(std::move(b));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    debug_output_ += fmt::format("> run to {}\n", label);
    close_debugger();
    return {};
}

std::string WebRun::take_debug_output() { return std::exchange(debug_output_, {}); }

std::string WebRun::debug_registers() const {
    return debug::registers_view(machine_->cpu().regs(), debugger_->previous_registers());
}

std::string WebRun::debug_code(int count) const {
    const auto& r = machine_->cpu().regs();
    return debug::disassembly_view(*machine_, console_->disassembler(), r.cs(), r.ip, std::clamp(count, 1, 64),
                                   linear(r.cs(), r.ip));
}

std::string WebRun::debug_stack(int words) const { return debug::stack_view(*machine_, std::clamp(words, 1, 64)); }

std::string WebRun::debug_vectors() const {
    return debug::vectors_view(*machine_, {0x08, 0x09, 0x16, 0x1B, 0x21, 0x23, 0x24, 0x33});
}

std::string WebRun::debug_label() const {
    const auto& r = machine_->cpu().regs();
    const std::string where = machine_->describe_address(r.cs(), r.ip);
    const auto paren = where.find(" (");
    return paren == std::string::npos ? std::string() : where.substr(paren + 2, where.size() - paren - 3);
}

std::string WebRun::use_listing(const std::string& text) {
    if (text.size() > kListingMost)
        return fmt::format("{} bytes, more than a listing the page reads ({} at most)", text.size(), kListingMost);
    try {
        machine_->set_listing(Listing::parse(text));
    } catch (const ListingError& e) {
        return e.what();
    }
    return {};
}

std::string WebRun::debug_source() const {
    const auto& r = machine_->cpu().regs();
    return debug::source_view(*machine_, r.cs(), r.ip);
}

std::string WebRun::labels() const {
    std::string out;
    if (!machine_->symbols()) return out;
    for (const auto& [name, where] : machine_->symbols()->labels())
        if (!name.starts_with("__") && !name.starts_with("..@")) out += name + '\n';
    return out;
}

// ---------------------------------------------------------------- what the page shows

std::string WebRun::screen_dump() const { return format_screen(machine_->screen()); }

std::string WebRun::take_paper() {
    std::string text;
    for (const std::uint8_t byte : paper_.take()) {
        switch (byte) {
            case 0x0A: text += '\n'; break;
            case 0x0C: text += "\n\f\n"; break;  // a form feed: the page tears off
            case 0x0D: break;  // the head goes back; the next line feed moves on
            case 0x09: text += '\t'; break;
            default: text += cp437::to_utf8(byte); break;
        }
    }
    return text;
}

std::string WebRun::printer_state() const { return std::string(name(machine_->printer().state())); }

std::string WebRun::vectors_json() const {
    // Asked for after every slice: made again only when a vector changed.
    std::array<std::uint32_t, kWatchedVectors.size()> now{};
    for (std::size_t i = 0; i < kWatchedVectors.size(); ++i) now[i] = vector_at(*machine_, kWatchedVectors[i]);
    if (!vectors_json_.empty() && now == vectors_shown_) return vectors_json_;
    vectors_shown_ = now;
    std::string out = "[";
    for (std::size_t i = 0; i < kWatchedVectors.size(); ++i) {
        const std::uint32_t v = now[i];
        const auto segment = static_cast<std::uint16_t>(v >> 16);
        const auto offset = static_cast<std::uint16_t>(v);
        std::string owner;
        if (segment == 0 && offset == 0)
            owner = "nothing (null vector)";
        else if (segment == rom::kSegment)
            owner = "the ROM";
        else if (segment == dosmem::kSegment)
            owner = "DOS";
        else {
            const std::string where = machine_->describe_address(segment, offset);
            const auto paren = where.find(" (");
            owner = program_name_ + (paren == std::string::npos ? "" : where.substr(paren));
        }
        out += fmt::format("{}{{\"vector\":\"{:02X}h\",\"address\":\"{:04X}:{:04X}\",\"owner\":{},\"taken\":{}}}",
                           i ? "," : "", kWatchedVectors[i], segment, offset, json_quoted(owner),
                           v != start_vectors_[i] ? "true" : "false");
    }
    vectors_json_ = out + "]";
    return vectors_json_;
}

std::string WebRun::trace_tail(int count) const {
    std::string out;
    for (const auto& line : machine_->trace().last_lines(static_cast<std::size_t>(std::max(0, count))))
        out += line + '\n';
    return out;
}

int WebRun::exit_status() const {
    const auto& o = machine_->outcome();
    return o ? exit_status::of(*o) : -1;
}

std::string WebRun::ending() const {
    const auto& o = machine_->outcome();
    if (!o) return {};
    switch (o->verdict) {
        case Outcome::Verdict::Exited:
            switch (o->type) {
                case TerminationType::Normal:
                    return fmt::format("{} ended with exit code {}", program_name_, o->exit_code);
                case TerminationType::CtrlC:
                    return fmt::format("{} was ended by {}", program_name_,
                                       o->message.empty() ? std::string("Ctrl-C or Ctrl-Break") : o->message);
                case TerminationType::CriticalError:
                    return fmt::format("{} was ended after a critical error (Abort)", program_name_);
                case TerminationType::Resident: return fmt::format("{} stayed resident", program_name_);
            }
            break;
        case Outcome::Verdict::Starved: return "starved: " + o->message;
        case Outcome::Verdict::Budget: return "stopped: " + o->message;
        case Outcome::Verdict::Fault: return "the emulated PC stopped: " + o->message;
        case Outcome::Verdict::Stopped:
        case Outcome::Verdict::Left:
        case Outcome::Verdict::Quit:
        case Outcome::Verdict::Signalled: return o->message;
        case Outcome::Verdict::ExpectFailed: return "an expectation failed: " + o->message;
    }
    return o->message;
}

std::string WebRun::recording() const {
    if (!recorder_) return {};
    std::string text = recorded_.text();
    if (!machine_->outcome()) {
        text += fmt::format("# the page was showing instruction {} when this was saved\n", machine_->instructions());
        text += script::format_step(script::step_at(machine_->instructions(), script::Stop{})) + '\n';
    }
    return text;
}

std::string cp437_characters() {
    std::string out;
    for (int code = 0; code < 256; ++code) out += cp437::to_utf8(static_cast<std::uint8_t>(code));
    return out;
}

}  // namespace pc::web
