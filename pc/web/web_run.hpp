// The web front end: one run of a program on the emulated PC inside a web page.
//
// The page's script owns the loop: it calls advance() and waits the time it returns before the
// next call (a timer, never a busy loop), and hands in what the person does (keys by their PC
// names, the mouse by screen cell, the printer's switches, the Break button) between two calls.
// As in the terminal, the virtual clock is paced to the wall clock, events are delivered between
// slices at instruction counts a scenario can name, and a recording of them replays the run
// exactly with `dosrun --script FILE`.
//
// What the page shows is read from here after each call: the text screen (CP437 codes and
// attribute bytes, 80x25), the paper, the vectors a program takes over, the last calls of the
// trace, and how the run ended.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bios/text_screen.hpp"
#include "cpu/model.hpp"
#include "debug/commands.hpp"
#include "debug/debugger.hpp"
#include "machine/interface.hpp"
#include "memdrive/memory_volume.hpp"
#include "mouse/mouse.hpp"
#include "script/runner.hpp"
#include "session/interaction.hpp"
#include "session/pacing.hpp"
#include "session/recorder.hpp"
#include "trace/trace.hpp"

namespace pc::web {

// A scenario that does not parse or does not fit the program, or a program that does not load.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Built on the interactive core: what the person does goes through an Interaction, as at the
// terminal, which delivers it, writes it down and tells when the program only waits for input.
// The debugger is always attached, as at the terminal, so that the page can stop the run
// anywhere and take it back over all of its past; its console runs the terminal's commands.
class WebRun final {
public:
    // Where the program comes from: one of the site's own (run by its name, as `dosrun NAME`
    // runs a built-in program), or the visitor's own file, which is put on the drive and run
    // from there, as `dosrun FILE` runs a file in the current directory.
    enum class Origin { BuiltIn, Visitor };
    // `name` is the program's file name (GREET.EXE), `map` its NASM map (may be empty), `scenario`
    // a scenario to play alongside the person (may be empty), `drive` the page's drive, C: (may
    // be null: no drives). Throws RunError.
    WebRun(const std::string& name, std::span<const std::uint8_t> program, const std::string& map,
           const std::string& scenario, std::shared_ptr<MemoryVolume> drive = nullptr, Origin origin = Origin::BuiltIn,
           cpu::Model model = cpu::Model::I8086);
    ~WebRun();
    WebRun(const WebRun&) = delete;
    WebRun& operator=(const WebRun&) = delete;

    // Runs what the wall clock allows since the last call (all that a slice of work allows when
    // not paced) and returns the milliseconds to wait before the next call; -1 once the run is over.
    int advance();
    // The program waits for input and nothing else is due: it has polled for a virtual second
    // and found nothing, and in that second no cell of the screen changed, nothing was printed,
    // no watched vector moved, no event came and it did not read the clock (nor does it keep a
    // handler of its own on the timer's vectors); no scenario has steps left. The page then calls advance() again only when
    // something comes, and the PC's clock stands still meanwhile: its next slice starts from
    // the moment it is called, never with a burst of the time it waited.
    bool waiting() const;
    // Something outside the run changed (a panel opened, the speed): the run goes on for a
    // virtual second before it may wait again, so that what the page shows catches up.
    void wake() { interaction_->wake(); }
    // Paced at a PC's timer rate (the default), or as fast as the host goes.
    void set_paced(bool paced);
    // Runs `instructions` more at once, unpaced (benchmarks); returns the instruction count.
    double run_instructions(double instructions);

    // --- what the person does; each returns false when it was not taken (the run is over, the
    // key has no PC name)
    bool key(const std::string& name);
    bool alt_code(int code);
    bool type_text(const std::string& utf8);
    bool mouse_cell(int column, int row);
    bool mouse_buttons(int mask, bool down);
    bool printer(const std::string& state);
    // The Stop button: the run ends as a scenario's `stop` ends it.
    bool leave();
    // The page added a file to the drive, or removed one, while the program runs (`what`: "added
    // NOTE.TXT"): the machine is told, as of a change DOS made, and the recording says so, since
    // a replay finds the drive's files as they are when it starts.
    void drive_changed(const std::string& what);

    // --- what the page shows
    // Bumped whenever a cell changed (its character or attribute) in the last advance; the cursor
    // is read on its own.
    int screen_version() const { return screen_version_; }
    // Addresses of the 2000 CP437 codes and 2000 attributes, row by row, in the module's memory.
    std::uintptr_t screen_chars() const { return reinterpret_cast<std::uintptr_t>(screen_.chars.data()); }
    std::uintptr_t screen_attrs() const { return reinterpret_cast<std::uintptr_t>(screen_.attrs.data()); }
    int cursor_row() const { return screen_.cursor_row; }
    int cursor_column() const { return screen_.cursor_column; }
    bool cursor_visible() const { return screen_.cursor_visible; }
    // The mouse driver draws its pointer on the screen (the program uses the mouse).
    bool mouse_pointer_shown() const { return machine_->mouse() && machine_->mouse()->pointer_visible(); }
    // The screen as `dosrun --screen` writes it.
    std::string screen_dump() const;

    // What reached the paper from byte `from` on, as UTF-8 text (line ends as '\n').
    // What reached the paper since the last call, as UTF-8 text (line ends as '\n'). The page
    // keeps what it shows; nothing is kept here.
    std::string take_paper();
    std::string printer_state() const;

    // The interrupt vectors the page watches, as JSON: [{"vector":"23h","address":"0B2A:0123",
    // "owner":"STOPWARD (ctrl_c_handler)","taken":true}, ...]. Taken: no longer where it pointed
    // when the program started.
    std::string vectors_json() const;
    // The trace of calls costs a formatted line for every DOS and BIOS call: it is kept only
    // while the page shows it (on at the start).
    void set_tracing(bool on) { machine_->trace().enable(on); }
    // Bumped whenever the trace got a line or a repeat.
    double trace_version() const { return static_cast<double>(machine_->trace().changes()); }
    // The last `count` lines of the trace of DOS and BIOS calls, '\n' after each.
    std::string trace_tail(int count) const;

    // --- the debugger (the terminal's, on the same core: its commands, stops and landings)
    // The PC is stopped in the debugger: advance() runs nothing until a command lets it go on.
    bool debugging() const { return debugging_; }
    // Stops the PC where it is (at the next instruction boundary) and opens the debugger.
    void pause();
    // One line of the debugger's command language (step, next, back 10, break int 1bh, regs...).
    // As at the terminal, `continue` and `until` let the PC run on at its pace from here, keys and
    // mouse its own, until a stop condition; every other movement runs at once, for at most three
    // seconds of the host's time.
    void debug_command(const std::string& line);
    // Runs on to a label of the map (with +N), as a breakpoint there and `continue` would; the
    // breakpoint goes at the next stop, wherever that is. Why not, or "".
    std::string run_to(const std::string& label);
    // What the console wrote since the last call.
    std::string take_debug_output();
    // The views, as the terminal's debugger shows them: the registers (changed ones marked), the
    // code at CS:IP, the stack with its interrupt frames, the vectors with their owners.
    std::string debug_registers() const;
    std::string debug_code(int count) const;
    std::string debug_stack(int words) const;
    std::string debug_vectors() const;
    // Where CS:IP is among the map's labels ("break_trap+7"), or "" outside them.
    std::string debug_label() const;
    // The program's NASM listing (nasm -l), read as dosrun reads it: "" once it is the run's, or
    // why it is not (it is no listing, or larger than 4 MB). The source line of CS:IP from it
    // ("break_capture.inc:86  push bx"), or "" where it has none.
    std::string use_listing(const std::string& text);
    std::string debug_source() const;
    // The map's labels, one a line (for a page to offer them).
    std::string labels() const;

    // --- the end of the run
    bool over() const { return machine_->outcome().has_value(); }
    // dosrun's exit status for this end (-1 while running) and what happened, in words.
    int exit_status() const;
    std::string ending() const;
    double instructions() const { return static_cast<double>(machine_->instructions()); }

    // The session so far as a scenario that replays it (empty when a scenario is playing: there
    // is nothing of the person's own to record). A run still going is stopped in the replay
    // where it is now, so the replay ends on the screen the page shows.
    std::string recording() const;
    std::string recording_name() const { return recording_path_; }

private:
    void after_slice();
    bool vectors_changed();
    // Runs up to `n` instructions through the debugger (its stop conditions watched, its
    // snapshots taken), the keys typed ahead fed as the BIOS's buffer has room; a stop there
    // opens the debugger.
    void run_slice(std::uint64_t n);
    void open_debugger(const debug::Stop& stop);
    void close_debugger();

    MemorySink paper_;  // what was printed since the page last took it
    std::unique_ptr<Machine> machine_;
    // On the machine's event stack, the scenario beneath what the person does; the destructor
    // takes them off in that order's reverse.
    std::unique_ptr<script::Runner> scenario_;
    EventStack::Layer scenario_layer_;
    std::unique_ptr<frontend::Interaction> interaction_;  // made once the program is loaded
    std::unique_ptr<debug::Debugger> debugger_;  // on top of the stack, then its console
    std::unique_ptr<debug::Console> console_;
    std::string debug_output_;
    bool debugging_ = false;
    std::optional<int> run_to_;  // the breakpoint run_to() set, while the PC runs to it
    frontend::Pacer::Clock::time_point movement_until_ = frontend::Pacer::Clock::time_point::max();
    std::string program_name_;
    std::string recording_path_;
    // The session as a scenario, one step per event at its instruction count, as the terminal's
    // --record writes it (it grows only with what the person does); none while a scenario plays.
    MemorySink recorded_;
    std::optional<frontend::Recorder> recorder_;
    frontend::Pacer pacer_;
    bool paced_ = true;
    std::array<std::uint32_t, 4> start_vectors_{};
    mutable std::array<std::uint32_t, 4> vectors_shown_{};
    mutable std::string vectors_json_;
    TextScreen screen_;
    int screen_version_ = 0;
    bool finished_ = false;
    std::array<std::uint32_t, 4> vectors_seen_{};  // the watched ones at the last slice's end
    bool waited_ = false;  // the last advance() ended waiting
};

// CP437 code to the character the screen shows, as 256 UTF-8 characters joined together.
std::string cp437_characters();

}  // namespace pc::web
