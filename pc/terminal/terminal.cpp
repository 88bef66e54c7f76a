#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>

#include "debug/commands.hpp"
#include "debug/debugger.hpp"
#include "debug/views.hpp"
#include "gdbstub/attachment.hpp"
#include "launch/replay_command.hpp"
#include "launch/saved_state.hpp"
#include "launch/session.hpp"
#include "launch/signals.hpp"
#include "machine/forwarding_source.hpp"
#include "memory/memory.hpp"
#include "printer/printer.hpp"
#include "session/interaction.hpp"
#include "session/pacing.hpp"
#include "session/recorder.hpp"
#include "terminal/debugger_panel.hpp"
#include "terminal/paper_panel.hpp"
#include "terminal/screen_view.hpp"
#include "terminal/terminal_device.hpp"
#include "terminal/terminal_input.hpp"
#include "terminal/terminal_layout.hpp"
#include "terminal/terminal_status.hpp"
#include "terminal/terminal_text.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace pc::frontend {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kTeletype = 0x0E;
// After the mouse moves, the view follows the pointer rather than the cursor for this long.
constexpr std::chrono::milliseconds kMouseFocus{1500};
// How long a notice of the front end's own stays on the status line.
constexpr std::chrono::milliseconds kNoticeTime{3000};
// A command typed at the debugger's console runs at full speed for at most this long (a program
// that waits for a key would have it wait for ever); `continue` runs the PC at its pace instead.
constexpr std::chrono::seconds kMovementTime{3};

// INT 10h calls other than teletype output: a program that makes one draws on the screen
// itself, which a byte stream cannot show.
std::uint64_t screen_calls(Video& video) {
    std::uint64_t n = 0;
    for (int function = 0; function < 256; ++function)
        if (function != kTeletype) n += video.calls(static_cast<std::uint8_t>(function));
    return n;
}

std::string printer_words(PrinterState s) {
    switch (s) {
        case PrinterState::Ready: return "printer ready";
        case PrinterState::Offline: return "printer off line";
        case PrinterState::PaperOut: return "printer out of paper";
        case PrinterState::Unattached: return "printer not attached";
        case PrinterState::NoPort: return "no printer port";
    }
    return "printer";
}

bool same_screen(const TextScreen& a, const TextScreen& b) {
    return a.chars == b.chars && a.attrs == b.attrs && a.cursor_row == b.cursor_row &&
           a.cursor_column == b.cursor_column && a.cursor_visible == b.cursor_visible;
}

// What one frame of the full screen shows; a frame like the last one is not drawn again.
struct Frame {
    TextScreen screen;
    int view_top = 0, view_left = 0;
    std::vector<std::string> lines;  // the status line, or the chords over the screen's foot
    std::uint64_t printed = 0;
    std::string printer;
    std::vector<std::string> debugger;  // the debugger's view, while it is shown
    bool operator==(const Frame& o) const {
        return same_screen(screen, o.screen) && view_top == o.view_top && view_left == o.view_left &&
               lines == o.lines && printed == o.printed && printer == o.printer && debugger == o.debugger;
    }
};

// One interactive run: the machine paced to the wall clock, the terminal's input given to it
// through the interactive core (delivered at the next instruction boundary, recorded, given again
// when the run goes over its past), the program's output shown in line mode until it needs the
// full screen. On the machine's event stack, in front of the scenario when one runs alongside:
// the core's Interaction, the replay of a saved run, and the debugger, always attached so that
// its view can show the run stopped anywhere and its past.
class InteractiveRun final {
public:
    InteractiveRun(Session& session, const Options& options, TerminalDevice& terminal, Recorder* recorder)
        : session_(session),
          machine_(*session.machine),
          files_(*session.files),
          scenario_(session.runner.get()),
          options_(options),
          terminal_(terminal),
          recorder_(recorder),
          screen_calls_at_start_(screen_calls(machine_.video())),
          interaction_(machine_),
          replay_(session.replay_saved_run()),
          debugger_(machine_, scenario_, debugger_config()),
          debug_console_(debugger_, [this](std::string_view text) { panel_.add(text); }) {
        machine_.console().attach(console_);
        machine_.paper().attach(paper_);
        interaction_.set_present([this] { return debugger_.furthest(); });
        interaction_.set_on_delivered([this](std::uint64_t at, const script::Action& action) {
            if (recorder_) recorder_->record(at, action);
        });
        interaction_.set_on_forgotten([this](std::uint64_t before) {
            debugger_.forbid_before(before, "the oldest part of what was typed at the terminal is no longer kept");
        });
        debugger_.set_stop_listener([this](const debug::Stop& stop) {
            stopped_because_ = stop.reason;
            // gdb's own movements are told in the console too.
            if (gdb_moves_)
                panel_.add(
                    fmt::format("-- {} (gdb)\n{}", stop.reason,
                                stop.ended ? "" : debug::where_view(machine_, debug_console_.disassembler(), false)));
        });
        debug_console_.set_report_source(false);  // the view shows the source line of CS:IP
        debug_console_.set_gdb([this](const std::string& where) { listen_for_gdb(where); });
        if (!options.gdb.empty()) {
            try {
                listen_for_gdb(options.gdb);
            } catch (const debug::CommandError& e) {
                throw UsageError(fmt::format("--gdb {}: {}", options.gdb, e.what()));
            }
            // Said where a script or an IDE that started dosrun can read it; the view says it too.
            if (!isatty(STDERR_FILENO))
                std::cerr << "dosrun: waiting for gdb: target remote " << gdb_->address() << std::endl;
        }
    }
    ~InteractiveRun() {
        machine_.paper().detach(paper_);
        machine_.console().detach(console_);
    }
    InteractiveRun(const InteractiveRun&) = delete;
    InteractiveRun& operator=(const InteractiveRun&) = delete;

    void run();
    // Leaves the run's last screen in the terminal's normal buffer.
    void finish();

private:
    debug::Debugger::Config debugger_config() {
        debug::Debugger::Config config;
        // A movement of the console goes on for kMovementTime at most, and until a key is pressed
        // (looked for every kKeyLook; the key then goes to the console as typed).
        config.keep_going = [this] {
            const auto now = Clock::now();
            if (now >= movement_until_) return false;
            if (movement_until_ == Clock::time_point::max() || now - key_looked_at_ < kKeyLook) return true;
            key_looked_at_ = now;
            return !terminal_.input_waiting() && !(gdb_ && gdb_->interrupt_requested());
        };
        return config;
    }
    void take_input();
    // gdb, when it is let in: its connection, its packets, its Ctrl-C (never waits).
    void listen_for_gdb(const std::string& where);
    void serve_gdb();
    debug::Stop stop_here(std::string reason);
    void take_key(const TerminalKey& key);
    void take_mouse(const MouseReport& report);
    // The debugger's view: shown with the run stopped (settled) at `stop`, or hidden with the PC
    // running on at its pace from wherever the debugger left it. gdb, when its continue was
    // running, hears of the stop (`interrupted`: a person's or gdb's Ctrl-C, not a stop condition).
    void open_debugger(const debug::Stop& stop, bool interrupted = false);
    void close_debugger();
    debug::Stop stop_in_the_program();
    void debugger_command(const std::string& line);
    bool debugger_place(Rect& where) const;
    void perform(const Command& command);
    void type_key(const bios::KeyStroke& key);
    void answer_signals();
    void suspend();
    void show();
    void draw();
    void lay_out_again();
    bool paper_wanted() const { return paper_choice_.value_or(paper_.printed() > 0); }
    std::optional<Rect> paper_place() const {
        return paper_panel_ < layout_.panels.size() ? layout_.panels[paper_panel_] : std::nullopt;
    }
    std::vector<std::string> foot_lines(int width) const;
    void notice(std::string text) {
        notice_ = std::move(text);
        notice_until_ = Clock::now() + kNoticeTime;
    }

    Session& session_;
    Machine& machine_;
    ResultFiles& files_;
    script::Runner* scenario_;
    const Options& options_;
    TerminalDevice& terminal_;
    Recorder* recorder_;
    const std::uint64_t screen_calls_at_start_;

    ChordReader chords_;
    MouseTracker mouse_;
    LineView line_;
    MemorySink console_;  // what the program wrote to the console since the last look
    bool suspended_ = false;  // the shell has written to the normal screen since line mode did

    ScreenView view_;
    Layout layout_;
    Viewport viewport_;
    Clock::time_point mouse_focus_until_{};
    std::optional<Frame> shown_;
    PaperText paper_;
    std::uint64_t paper_seen_ = 0;  // what the layout last knew of the paper
    std::uint64_t reams_seen_ = 0;  // reams the paper ran out at the end of, told
    std::optional<bool> paper_choice_;  // shown or hidden by the chord; by itself: once printing starts
    std::string notice_;
    Clock::time_point notice_until_{};
    std::size_t paper_panel_ = SIZE_MAX;  // index of the layout's panels, when asked for
    std::size_t debugger_panel_ = SIZE_MAX;

    DebuggerPanel panel_;
    bool debugging_ = false;  // the view is shown, the PC stopped
    std::string stopped_because_;  // the title's account of the stop
    std::optional<int> until_;  // the breakpoint `until` set, while the PC runs to it
    Clock::time_point movement_until_ = Clock::time_point::max();
    Clock::time_point key_looked_at_{};
    static constexpr std::chrono::milliseconds kKeyLook{20};
    std::optional<Pacer> pacer_;

    // The event sources stacked in front of the scenario, made in this order and gone in the
    // other (the machine's stack checks it): what the person does, the replay of a saved run
    // (with --load-state), the debugger; last, the debugger's console, which writes to the panel.
    Interaction interaction_;
    const std::unique_ptr<savestate::Replay> replay_;
    debug::Debugger debugger_;
    debug::Console debug_console_;
    // gdb, once let in (--gdb, or the console's gdb): gone before the debugger it drives.
    std::unique_ptr<gdbstub::Attachment> gdb_;
    bool gdb_moves_ = false;  // gdb's packets are being answered: their stops go to the console
};

void InteractiveRun::run() {
    // With --gdb too the run starts stopped, the view shown, waiting for gdb.
    const bool stopped = options_.debug || gdb_;
    if (replay_) {
        // The saved run's last stretch, re-executed: the session goes on where that run ended.
        const debug::Stop at = debugger_.go_to(session_.resumed_at);
        if (stopped) open_debugger({at.instructions, {}, "where the saved run ended", at.ended});
    } else if (stopped) {
        open_debugger({machine_.instructions(), {}, "at the program's first instruction", false});
    }
    pacer_.emplace(machine_.config().instructions_per_tick, machine_.instructions(), Clock::now());
    // After the end the debugger's view stays while it is shown: the run can still go back.
    while (!machine_.outcome() || debugging_) {
        if (const int signal = terminal_.signal_received()) {
            debugging_ = false;
            interaction_.leave();
            machine_.end_run(
                {.verdict = Outcome::Verdict::Signalled, .message = signal_name(signal), .signal = signal});
            break;
        }
        answer_signals();
        take_input();
        serve_gdb();
        interaction_.feed_keyboard();
        if (machine_.outcome() && !debugging_) break;
        const int gdb_socket = gdb_ ? gdb_->descriptor() : -1;
        if (debugging_) {
            show();
            terminal_.wait_for_input(std::chrono::milliseconds(500), gdb_socket);
            continue;
        }
        const std::uint64_t count = machine_.instructions();
        if (options_.max_instructions && count >= *options_.max_instructions) {
            machine_.stop(Outcome::Verdict::Budget, budget_message(session_, options_));
            break;
        }
        const std::uint64_t allowed = pacer_->allowed(count, Clock::now());
        if (allowed > count) {
            const std::uint64_t end =
                std::min(pacer_->slice_end(count, allowed), options_.max_instructions.value_or(UINT64_MAX));
            const std::optional<debug::Stop> stop = debugger_.run_slice(end - count);
            files_.flush();
            if (stop && !machine_.outcome()) open_debugger(*stop);
        }
        show();
        if (machine_.outcome()) break;
        terminal_.wait_for_input(pacer_->wait(machine_.instructions(), Clock::now()), gdb_socket);
    }
    // gdb waiting on its continue hears that the run is over.
    if (gdb_ && gdb_->running() && machine_.outcome()) {
        debug::Stop end;
        end.instructions = machine_.instructions();
        end.ended = true;
        end.reason = machine_.outcome()->message;
        gdb_->stopped(end, false);
    }
    show();
    if (!options_.save_state.empty()) save_state(session_, options_, debugger_);
}

// ---------------------------------------------------------------- the debugger's view

void InteractiveRun::open_debugger(const debug::Stop& stop, bool interrupted) {
    if (gdb_ && gdb_->running()) gdb_->stopped(stop, interrupted);
    if (!terminal_.can_full_screen()) {
        terminal_.write(
            "\r\ndosrun: the debugger's view needs a terminal that can place the cursor (--debug-script "
            "runs one without)\r\n");
        return;
    }
    if (until_) {
        debugger_.remove(*until_);
        until_.reset();
    }
    debugging_ = true;
    stopped_because_ = stop.reason;
    movement_until_ = Clock::now() + kMovementTime;
    debug_console_.stopped(stop);
    movement_until_ = Clock::time_point::max();
    lay_out_again();
}

// Ctrl-] d while the PC is in the ROM (most of the time, for a program that calls DOS in a
// loop) stops at the program's next instruction instead, and says so: the view then shows the
// program's code, not the BIOS's or DOS's sequences followed by the ROM's empty bytes.
debug::Stop InteractiveRun::stop_in_the_program() {
    debug::Stop stop = debugger_.go_to(machine_.instructions());
    const auto& r = machine_.cpu().regs();
    if (linear(r.cs(), r.ip) < machine_.memory().rom_start()) return stop;
    std::string owner = debug::owner_of(machine_, r.cs(), r.ip);
    if (owner.starts_with("ROM: ")) owner.erase(0, 5);
    const std::string from = fmt::format("{:04X}:{:04X} ({})", r.cs(), r.ip, owner);
    movement_until_ = Clock::now() + kMovementTime;
    stop = debugger_.leave_rom();
    movement_until_ = Clock::time_point::max();
    stop.reason = fmt::format("was in the ROM at {}: {}", from, stop.reason);
    return stop;
}

void InteractiveRun::close_debugger() {
    debugging_ = false;
    pacer_.emplace(machine_.config().instructions_per_tick, machine_.instructions(), Clock::now());
    lay_out_again();
}

void InteractiveRun::debugger_command(const std::string& line) {
    debug::Command command;
    try {
        command = debug::parse_command(line);
    } catch (const debug::CommandError& e) {
        panel_.add(fmt::format("> {}\nerror: {}\n", line, e.what()));
        return;
    }
    if (command.name.empty()) return;
    // While gdb is attached it moves and changes the run (gdb keeps what it read of it); the
    // console looks, sets stop conditions, and can end the run.
    if (gdb_ && gdb_->attached() && (command.moves() || command.name == "set" || command.name == "write")) {
        panel_.add(fmt::format("> {}\nerror: gdb drives the run: move or change it from gdb, or detach gdb first\n",
                               command.text));
        return;
    }
    // Going on at the PC's pace, with the PC's screen and keys, until a stop condition.
    if (command.name == "continue" || command.name == "until") {
        panel_.add("> " + command.text + "\n");
        if (command.name == "until") {
            debug::Breakpoint b;
            b.kind = debug::Breakpoint::Kind::Point;
            b.text = command.text;
            try {
                b.point = debug::parse_point(line.substr(line.find_first_of(" \t") + 1));
                until_ = debugger_.add(std::move(b));
            } catch (const std::exception& e) {
                panel_.add(fmt::format("error: {}\n", e.what()));
                return;
            }
        }
        if (machine_.outcome()) {
            panel_.add("-- the run is over: back, goto or reverse take it back; Ctrl-] d leaves the view\n");
            return;
        }
        close_debugger();
        return;
    }
    // A view that can be long is shown a page at a time.
    if (command.name == "mem" || command.name == "calls") {
        panel_.add("> " + command.text + "\n");
        try {
            panel_.page(debug_console_.long_view(command));
        } catch (const std::exception& e) {
            panel_.add(fmt::format("error: {}\n", e.what()));
        }
        return;
    }
    movement_until_ = Clock::now() + kMovementTime;
    debug_console_.execute(command);
    movement_until_ = Clock::time_point::max();
    if (debug_console_.quit()) {
        debugging_ = false;
        if (!machine_.outcome()) machine_.stop(Outcome::Verdict::Quit, "the debugger's quit ended the run");
    }
}

// ---------------------------------------------------------------- gdb

void InteractiveRun::listen_for_gdb(const std::string& where) {
    if (gdb_) throw debug::CommandError(fmt::format("gdb is let in already, at {}", gdb_->address()));
    try {
        gdb_ = std::make_unique<gdbstub::Attachment>(debugger_, where);
    } catch (const gdbstub::ServerError& e) {
        throw debug::CommandError(e.what());
    }
    panel_.add(
        fmt::format("waiting for gdb: target remote {} (once it attaches, gdb drives the run)\n", gdb_->address()));
}

debug::Stop InteractiveRun::stop_here(std::string reason) {
    debug::Stop stop = debugger_.go_to(machine_.instructions());
    stop.reason = std::move(reason);
    return stop;
}

void InteractiveRun::serve_gdb() {
    if (!gdb_) return;
    gdbstub::Attachment::News news;
    if (gdb_->running()) {
        // Its continue runs at the PC's pace: only its Ctrl-C, or its going, can come meanwhile.
        news = gdb_->poll();
        if (news.interrupt) open_debugger(stop_here("gdb's Ctrl-C"), true);
    }
    // Every other packet is answered at once, its movements bounded as the console's are.
    for (bool again = !gdb_->running() && !news.gone && !news.killed; again;) {
        movement_until_ = Clock::now() + kMovementTime;
        gdb_moves_ = true;
        news = gdb_->poll();
        gdb_moves_ = false;
        movement_until_ = Clock::time_point::max();
        again = false;
        if (news.attached) {
            // gdb finds the run stopped: where the PC is, if it was running.
            panel_.add("gdb attached: it drives the run now (this console looks; gdb's detach gives it back)\n");
            if (!debugging_ && !machine_.outcome()) open_debugger(stop_here("gdb attached"));
            again = true;  // and its first packets are answered from there
        }
    }
    if (news.killed) {
        panel_.add("gdb killed the run\n");
        gdb_.reset();
        debugging_ = false;
        interaction_.leave();
        if (!machine_.outcome()) machine_.stop(Outcome::Verdict::Quit, "gdb killed the run");
        return;
    }
    if (news.gone) {
        gdb_.reset();
        panel_.add("gdb has gone: the console has the run again\n");
        if (!debugging_ && !machine_.outcome()) open_debugger(stop_here("gdb has gone"));
        return;
    }
    if (news.run) close_debugger();  // gdb's continue, at the PC's pace
}

void InteractiveRun::answer_signals() {
    if (terminal_.take_suspend_request()) suspend();
    if (terminal_.take_continued()) shown_.reset();  // stopped from outside: the shell wrote over us
    if (terminal_.take_resize()) lay_out_again();
}

void InteractiveRun::suspend() {
    terminal_.suspend();
    suspended_ = true;
    lay_out_again();
}

void InteractiveRun::take_input() {
    while (auto input = terminal_.read()) {
        if (machine_.outcome() && !debugging_) return;
        if (const auto* key = std::get_if<TerminalKey>(&*input)) {
            take_key(*key);
        } else if (const auto* report = std::get_if<MouseReport>(&*input)) {
            if (!debugging_) take_mouse(*report);
        }
    }
}

// While the debugger's view is shown, keys go to its console; Ctrl-] and its chords still work.
void InteractiveRun::take_key(const TerminalKey& key) {
    const bool chord = chords_.choosing() || !chords_.prompt().empty() ||
                       (key.kind == TerminalKey::Kind::Char && !key.meta && key.code == ChordReader::kPrefix);
    if (debugging_ && !chord) {
        if (const auto line = panel_.key(key)) debugger_command(*line);
        return;
    }
    if (const auto command = chords_.feed(key)) perform(*command);
}

// A report in terminal cells: the PC cell under it through the viewport, and the view moved on
// when the pointer sits on its edge.
void InteractiveRun::take_mouse(const MouseReport& report) {
    const Viewport::Cell cell = viewport_.pc_cell(report.row, report.column, layout_.pc);
    if (layout_.clipped) {
        viewport_.pan_at_edge(report.row, report.column, layout_.pc);
        mouse_focus_until_ = Clock::now() + kMouseFocus;
    }
    const MouseReport on_pc{cell.column, cell.row, report.pressed, report.released};
    for (const MouseInput& change : mouse_.update(on_pc)) {
        if (const auto* move = std::get_if<MouseMoveTo>(&change))
            interaction_.give(script::MouseMove{move->x, move->y});
        else if (const auto* b = std::get_if<MouseButtonChange>(&change))
            interaction_.give(script::MouseButtons{b->buttons, b->down});
    }
}

void InteractiveRun::perform(const Command& command) {
    if (const auto* send = std::get_if<SendKey>(&command)) {
        type_key(send->key);
    } else if (const auto* printer = std::get_if<ChangePrinter>(&command)) {
        interaction_.give(script::SetPrinter{printer->state});
    } else if (std::holds_alternative<TogglePaper>(command)) {
        const bool shown = paper_wanted() && paper_place().has_value();
        paper_choice_ = !shown;
        lay_out_again();
        if (!shown && !paper_place())
            notice(fmt::format("no room for the paper panel in {} x {}: the count is on this line", terminal_.columns(),
                               terminal_.rows()));
    } else if (std::holds_alternative<Suspend>(command)) {
        suspend();
    } else if (std::holds_alternative<ToggleDebugger>(command)) {
        if (debugging_ && gdb_ && gdb_->attached())
            panel_.add("gdb holds the run here: continue from gdb (or detach gdb) to let the PC run on\n");
        else if (debugging_)
            close_debugger();
        else if (!machine_.outcome())
            open_debugger(stop_in_the_program(), true);
    } else {
        debugging_ = false;
        interaction_.leave();
        machine_.stop(Outcome::Verdict::Left, "left with Ctrl-] q");
    }
}

// Keys typed faster than the program takes them (text pasted into the terminal) wait in the
// core; past Interaction::kTypedAhead of them, more are dropped, and said so.
void InteractiveRun::type_key(const bios::KeyStroke& key) {
    if (!interaction_.type(key))
        notice(fmt::format("{} keys wait for the program to take them: the ones typed now are dropped",
                           Interaction::kTypedAhead));
}

void InteractiveRun::lay_out_again() {
    std::vector<PanelWish> wishes;
    paper_panel_ = debugger_panel_ = SIZE_MAX;
    if (debugging_) {
        debugger_panel_ = wishes.size();
        wishes.push_back(DebuggerPanel::kWish);
    }
    if (paper_wanted()) {
        paper_panel_ = wishes.size();
        wishes.push_back(PaperPanel::kWish);
    }
    layout_ = lay_out(terminal_.rows(), terminal_.columns(), wishes);
    viewport_.clamp(layout_.pc);
    shown_.reset();
}

void InteractiveRun::show() {
    const std::vector<std::uint8_t> out = console_.take();
    if (paper_.printed() != paper_seen_) {
        // The panel asks for its room once there is paper to show.
        if (paper_seen_ == 0) lay_out_again();
        paper_seen_ = paper_.printed();
    }
    // Once for each ream, not again when the debugger goes back over its end.
    if (const std::uint64_t reams = machine_.printer().reams_used_up(); reams > reams_seen_) {
        notice(fmt::format("the paper ran out at --paper-limit ({} characters): Ctrl-] r loads a new ream",
                           machine_.printer().paper_limit()));
        reams_seen_ = reams;
    }
    if (!terminal_.full_screen()) {
        if (!out.empty()) terminal_.write(line_.translate(out));
        // The full screen once the program needs it, once there is paper to watch, or for the debugger.
        if (!interaction_.asked_for_input() && screen_calls(machine_.video()) == screen_calls_at_start_ &&
            paper_.printed() == 0 && !debugging_)
            return;
        if (!terminal_.can_full_screen()) return;
        terminal_.enter_full_screen();
        lay_out_again();
    }
    draw();
}

// The line under the PC's screen, or the lines laid over its foot while a chord is chosen or a
// notice is up.
std::vector<std::string> InteractiveRun::foot_lines(int width) const {
    if (chords_.choosing()) return wrap(ChordReader::choices(), width);
    if (const std::string prompt = chords_.prompt(); !prompt.empty()) return {cut(prompt, width)};
    if (!chords_.notice().empty()) return {cut(chords_.notice(), width)};
    if (!notice_.empty() && Clock::now() < notice_until_) return {cut(notice_, width)};
    if (interaction_.undelivered() && machine_.instructions() < debugger_.furthest())
        return {cut(fmt::format("the run goes over its past again: what is typed waits for instruction {}",
                                debugger_.furthest()),
                    width)};
    if (!layout_.line) return {};
    std::string printer = printer_words(machine_.printer().state());
    if (paper_.printed() > 0 && !(paper_wanted() && paper_place()))
        printer += fmt::format(", {} printed", paper_.printed());
    std::vector<StatusItem> left;
    if (layout_.clipped) left.push_back({viewport_.describe(layout_.pc), 0});
    for (StatusItem& item : ChordReader::summary()) left.push_back(std::move(item));
    const int room = width - text_width(printer) - 2;
    return {spread(fit(left, room), printer, width)};
}

bool InteractiveRun::debugger_place(Rect& where) const {
    if (debugger_panel_ < layout_.panels.size() && layout_.panels[debugger_panel_]) {
        where = *layout_.panels[debugger_panel_];
        return true;
    }
    where = {0, 0, terminal_.rows(), terminal_.columns()};  // over the PC's screen
    return false;
}

void InteractiveRun::draw() {
    const TextScreen screen = machine_.screen();
    if (layout_.clipped && Clock::now() >= mouse_focus_until_ && screen.cursor_visible)
        viewport_.follow(screen.cursor_row, screen.cursor_column, layout_.pc);
    const int width = layout_.line ? layout_.line->columns : layout_.pc.columns;
    Frame frame{screen,
                viewport_.top(),
                viewport_.left(),
                foot_lines(width),
                paper_.printed(),
                printer_words(machine_.printer().state()),
                {}};
    Rect panel_rect;
    const bool beside = debugging_ && debugger_place(panel_rect);
    std::vector<DebuggerPanel::Row> panel_rows;
    if (debugging_) {
        std::string title = fmt::format("instruction {}  {}", machine_.instructions(), stopped_because_);
        if (gdb_) title += gdb_->attached() ? "  [gdb]" : "  [waiting for gdb]";
        panel_rows = panel_.rows(machine_, debug_console_.disassembler(), debugger_.previous_registers(), title,
                                 panel_rect.rows, panel_rect.columns);
        for (const auto& row : panel_rows) frame.debugger.push_back(row.text);
    }
    if (shown_ && *shown_ == frame) return;

    erase();
    if (!debugging_ || beside) {
        view_.draw(screen, layout_.pc, viewport_);
        if (const auto place = paper_place(); place && paper_wanted()) PaperPanel::draw(paper_, frame.printer, *place);
    }
    if (debugging_) panel_.draw(panel_rows, panel_rect);
    // The foot: the status line where there is one, and above it over the PC's screen what
    // does not fit on it (over the debugger's view too when it covers the screen).
    const bool over = debugging_ && !beside;
    const int bottom = over           ? panel_rect.rows - 1
                       : layout_.line ? layout_.line->top
                                      : layout_.pc.top + layout_.pc.rows - 1;
    const int foot_width = over ? panel_rect.columns : width;
    const std::vector<std::string> foot =
        over ? (chords_.choosing() || !chords_.prompt().empty() || !chords_.notice().empty()
                    ? foot_lines(foot_width)
                    : std::vector<std::string>{})
             : frame.lines;
    const int count = static_cast<int>(foot.size());
    for (int i = 0; i < count; ++i) {
        const int row = bottom - (count - 1 - i);
        if (row >= 0) ScreenView::draw_line({row, 0, 1, foot_width}, foot[static_cast<std::size_t>(i)]);
    }
    if (debugging_ && count == 0) {
        curs_set(1);
        move(panel_rect.top + panel_rect.rows - 1, panel_rect.left + panel_.cursor_column(panel_rect.columns));
    } else if (!debugging_) {
        ScreenView::place_cursor(screen, layout_.pc, viewport_);
    }
    refresh();
    shown_ = std::move(frame);
}

void InteractiveRun::finish() {
    if (!terminal_.full_screen() && line_.screen_matches(machine_.screen())) {
        // What dosrun says next, and the shell's prompt, start a line of their own.
        if (line_.column() != 0) terminal_.write("\r\n");
        return;
    }
    terminal_.leave_full_screen();
    // The normal screen shows what line mode wrote; the final screen takes its place (below
    // what the shell wrote there, after a suspend). A terminal without an alternate screen
    // still shows the full screen: the final screen is drawn once, over it.
    if (terminal_.drew_on_normal_screen())
        terminal_.write(terminal_.wipe_screen());
    else if (!suspended_)
        terminal_.write(terminal_.erase_lines_above(line_.rows_down()));
    terminal_.write(screen_for_terminal(machine_.screen(), terminal_.colours()));
}

}  // namespace

int run_interactive(const Options& options) {
    if (!options.debug_script.empty())
        throw UsageError(
            "--debug-script runs the debugger's commands without the terminal: leave out --interactive "
            "(--debug shows its view at the terminal)");
    if (!options.record_file.empty() && !options.script_file.empty())
        throw UsageError("--record cannot be used with --script: a recording holds only what is typed at the terminal");
    // With a standard stream redirected the screen goes to the controlling terminal, and the
    // console output to standard output as well.
    const bool redirected = !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO);
    if (redirected) {
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0)
            throw UsageError("--interactive needs a terminal, and dosrun has none (no /dev/tty); run without it");
        close(tty);
    }
    StandardError messages;
    Session session(options, messages);
    // Standard output redirected: it gets the console output as a headless run's would.
    if (!isatty(STDOUT_FILENO)) session.files->pass_console_through(*session.machine);
    std::optional<Recorder> recorder;
    if (OutputFile* file = session.files->record())
        recorder.emplace(
            *file, recording_header(session.program_name, replay_command(options, session.machine->config().clock)));
    {
        TerminalDevice terminal(redirected);
        if (!terminal.stand_in_note().empty()) std::cerr << "dosrun: " << terminal.stand_in_note() << '\n';
        if (!terminal.can_full_screen())
            std::cerr << "dosrun: " << terminal.why_line_mode()
                      << ": line mode (the program's output as text, keys from the terminal, Ctrl-] q leaves)\n";
        InteractiveRun run(session, options, terminal, recorder ? &*recorder : nullptr);
        run.run();
        run.finish();
    }
    if (recorder) recorder->finish(session.machine->instructions());
    return finish_session(session);
}

}  // namespace pc::frontend
