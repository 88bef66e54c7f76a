// The debugger: moves a machine forwards and backwards in time and stops it where asked.
//
// It works through the machine's inspection and control interface only (breakpoints, watched
// vectors and memory, pause, settle, snapshots). Attached, it is on top of the machine's event
// stack, in front of the scenario (or whatever source was there), so it sees the scenario's steps
// and the polls the scenario's points use, and the machine's monitor, so it hears of
// breakpoints, watched interrupts and writes.
//
// Positions are instruction counts (the machine's time). A stop at count N shows the machine as
// it is before its next instruction: the events due at N delivered, a hardware interrupt due at
// that boundary entered. Going back restores the latest snapshot before the target and runs
// forward to it; the run is deterministic, so it gets there exactly, and every output only grows
// past the furthest point reached (what was written is written once).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cpu/cpu.hpp"
#include "debug/edit_log.hpp"
#include "debug/expression.hpp"
#include "debug/timeline.hpp"
#include "machine/call_ring.hpp"
#include "machine/forwarding_source.hpp"
#include "machine/interface.hpp"
#include "script/point_watch.hpp"
#include "script/runner.hpp"
#include "script/script.hpp"

namespace pc::debug {

// A stop condition.
struct Breakpoint {
    enum class Kind {
        Code,  // execution reaches an address
        Interrupt,  // a vector is entered, with AH (and AL) as given
        Vector,  // a vector's far address changes
        Word,  // a word of memory changes
        Watch,  // a range of memory is written, read, or either (by the program or the machine)
        Scenario,  // the scenario delivers a step
        Point,  // a scenario point is reached (at poll, when screen shows ...)
    };
    int id = 0;
    Kind kind = Kind::Code;
    std::string text;  // as given, for listings and stop reports
    std::uint32_t linear = 0;
    std::uint8_t vector = 0;
    std::optional<std::uint8_t> ah, al;
    // A watch: what it watches for, over how many bytes from `linear`.
    enum class Access { Write, Read, Either };
    Access access = Access::Write;
    std::uint32_t size = 0;
    script::Point point;
    std::vector<std::string> commands;  // run at each stop (a script's "do" list)
    // Met only where this is not 0 ("if"): looked at when the condition is met, so for a watch
    // with the program in the middle of its instruction (memory as written, IP and FLAGS as
    // before it).
    std::optional<Expression> condition;
    std::uint64_t hits = 0;
};

// Why and where a movement ended.
struct Stop {
    std::uint64_t instructions = 0;
    std::vector<int> breakpoints;  // the stop conditions met here
    std::string reason;  // one line: "breakpoint 2 (int 21h ah=40h)", "stepped", ...
    bool ended = false;  // the program's run is over
    bool history_begins = false;  // went back as far as the run's past goes
    bool interrupted = false;  // cut short (keep_going said no) before it got where it was going
    // A watch met: the address its access touched, and how.
    std::optional<std::uint32_t> watched_address = std::nullopt;
    Breakpoint::Access watched_access = Breakpoint::Access::Write;
};

class Debugger final : public ForwardingSource, public Monitor, private WriteListener, private ReadListener {
public:
    static constexpr std::size_t kCallsKept = CallRing::kSize;  // of the trace, for the calls view
    struct Config {
        std::uint64_t snapshot_interval = 1'000'000;
        std::size_t snapshot_capacity = 48;
        std::uint64_t budget = UINT64_MAX;  // the run's instruction budget (--max-instructions)
        std::function<std::string()> budget_message;  // how a run that used it up is told
        // Asked now and then while a movement runs; false ends it where it is ("interrupted").
        std::function<bool()> keep_going;
    };
    // Attaches to the machine in front of the source on top of its event stack (the scenario,
    // or a front end's own source that passes the scenario's events on, or none). The machine
    // must be quiescent: the first snapshot is taken here.
    Debugger(Machine& machine, script::Runner* scenario, const Config& config);
    ~Debugger() override;
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    Machine& machine() { return machine_; }
    const Machine& machine() const { return machine_; }
    std::uint64_t now() const { return machine_.instructions(); }
    // The furthest instruction count the run has reached.
    std::uint64_t furthest() const { return furthest_; }
    const Timeline& timeline() const { return timeline_; }

    // --- stop conditions; add() throws std::invalid_argument for one the machine cannot watch
    int add(Breakpoint b);
    bool remove(int id);
    void remove_all();
    const std::vector<Breakpoint>& breakpoints() const { return breakpoints_; }
    Breakpoint* find(int id);

    // --- movement; each ends stopped (settled) and tells why
    Stop step(std::uint64_t n = 1);  // into: one instruction, or into the interrupt that comes
    Stop next(std::uint64_t n = 1);  // over CALL, INT, REP and LOOP, and over interrupts that come
    Stop finish();  // out: to the RET, RETF or IRET of the current routine
    // From the ROM (the BIOS or DOS serving the program) on to the program's next instruction;
    // stopped where it is when the CPU waits there for an interrupt (the program waits for
    // input), and cut short as any movement is (keep_going). Elsewhere it does nothing.
    Stop leave_rom();
    Stop run();  // continue: to the next stop condition or the end
    Stop until(const script::Point& point);  // to a scenario point (counted from here)
    Stop back(std::uint64_t n = 1);  // n instructions back
    Stop reverse();  // back to the previous stop condition
    Stop go_to(std::uint64_t count);  // exactly to an instruction count, forwards or back
    // To the end of the run with no stop condition (the debugger stays attached).
    Stop run_to_end();
    // For a front end that runs the machine in slices of its own (paced to the wall clock): at
    // most `n` instructions with the stop conditions watched and snapshots taken as the run
    // goes; the stop when a condition was met (settled there), nothing otherwise.
    std::optional<Stop> run_slice(std::uint64_t n);

    // Where the run cannot be taken back to: the snapshots before `count` are dropped, and
    // going back before the first one left is refused with `reason`. The machine says so itself
    // when the program changes a drive's host files; a front end whose log of input lets go of
    // its oldest part says so too.
    void forbid_before(std::uint64_t count, std::string reason);
    // Why the run cannot go back to `count`, when it cannot.
    std::optional<std::string> unreachable(std::uint64_t count) const;

    // --- edits: a register or memory changed by hand at a stop. Made where the run is furthest
    // (an edit in its past would change a future already written), and made again at their
    // instruction when the run goes over it again, as typed keys are. Memory is written as the
    // program would write it: the ROM cannot be. Each throws std::invalid_argument with the
    // reason when it cannot be made.
    void set_register(Register reg, std::uint16_t value);
    void write_memory(std::uint32_t at, std::span<const std::uint8_t> bytes);
    // Why an edit cannot be made here and now, if it cannot.
    std::optional<std::string> edit_refused() const;
    const EditLog& edits() const { return edits_; }
    // The count of the latest edit, if any. An edit made where the machine can be snapshotted is
    // followed by a snapshot at once; one made inside a DOS call is in no snapshot until later.
    std::optional<std::uint64_t> last_edit_at() const {
        return edits_.size() ? std::optional(edits_.entries().back().at) : std::nullopt;
    }

    // The registers at the stop before this one, for marking what changed.
    const cpu::Registers& previous_registers() const { return previous_; }
    // Called with every stop a movement makes (a script prints it; a breakpoint's commands run).
    void set_stop_listener(std::function<void(const Stop&)> listener) { listener_ = std::move(listener); }

    // EventSource: everything passes to the inner source; the stop conditions hear the hooks
    // that can meet them.
    bool on_poll(PollKind kind, bool found_nothing) override;
    std::uint64_t next_deadline() const override;
    void on_deadline() override;
    void on_breakpoint(std::uint32_t linear) override;
    void on_tick() override;
    void on_printed() override;
    void on_printer_call() override;
    void fields(state::Archive& a) override;
    // Monitor
    void breakpoint_reached(std::uint32_t linear) override;
    void interrupt_entered(std::uint8_t vector) override;

private:
    enum class Mode {
        Idle,  // going somewhere: stop conditions are not looked at
        Running,  // a movement: a stop condition met pauses the machine
        Settling,  // at a stop: conditions met here are noted
        Scanning,  // re-executing the past: conditions met are listed with their counts
    };
    struct PointWait {
        int id;
        std::unique_ptr<script::PointWatch> watch;
        bool armed = true;
    };
    // A watched word or vector and the value it had when last looked at, or a watched range.
    struct Watched {
        int id;
        std::uint32_t linear;
        std::uint32_t size;
        std::uint32_t value;
        bool any_write = false;  // a watch: every write counts, changed or not
        Breakpoint::Access access = Breakpoint::Access::Write;  // a watch's, as gdb is told
    };
    // WriteListener: a write into a watched word or vector.
    void written(std::uint32_t address, std::uint32_t count) override;
    // ReadListener: an instruction read a watched range.
    void read(std::uint32_t address, std::uint32_t count) override;
    void note_watch(int id, std::uint32_t address, Breakpoint::Access access);
    std::uint32_t value_at(std::uint32_t at, std::uint32_t size) const;
    void refresh_watched();
    void point_reached(PointWait& p);
    // Where a step over or a step out is bound: an address, reached with the stack at or above
    // a given SS:SP (deeper calls to the same address do not count).
    struct Target {
        std::uint32_t linear;
        std::uint16_t ss;
        std::uint16_t sp;
    };
    // Public movements may use one another; only the outermost reports its stop.
    struct Nested {
        explicit Nested(Debugger& debugger) : owner(debugger) { ++owner.depth_; }
        ~Nested() { --owner.depth_; }
        Debugger& owner;
    };

    void arm(Breakpoint& b, bool on);
    void arm_points();
    // `during_instruction`: told from inside an instruction (a watch), where the count is not yet its own.
    bool hit(int id, bool during_instruction = false);
    void apply_due_edits();
    void after_edit();
    void after_inner_event(std::size_t steps_before);
    void begin();
    // Runs up to `limit` (and the budget), to a stop condition unless `conditions` is false, or to
    // the end of the run, taking snapshots at the frontier as it goes.
    void advance(std::uint64_t limit, bool conditions);
    std::uint64_t limit_for(std::uint64_t wanted) const;
    bool halt_ended() const;
    void stop_for_budget();
    Stop settle_and_stop(std::string reason);
    Stop done(Stop s);  // reports the stop when it ends the outermost movement
    void restore_at_or_before(std::uint64_t count);
    std::vector<std::pair<std::uint64_t, int>> scan(std::uint64_t from, std::uint64_t to);
    bool interrupt_entered_over(const cpu::Registers& before) const;
    Stop run_until_address(std::uint16_t cs, std::uint16_t ip, std::uint16_t ss, std::uint16_t sp, std::string reason);
    Stop refused(std::string reason, bool history_begins = false);
    // At the frontier: a snapshot when one is due (or forced by a change of the host's files).
    void keep_snapshots();
    void see_host_changes();
    bool cut_short(Stop& s, std::uint64_t done_so_far, std::uint64_t n, std::string_view what);
    bool interrupted();
    Stop step_one();
    Stop next_one();
    void note_furthest();

    Machine& machine_;
    Held<Monitor> monitor_;  // the machine's monitor while this lives
    Config config_;
    script::Runner* scenario_;
    Timeline timeline_;
    std::vector<Breakpoint> breakpoints_;
    std::vector<PointWait> points_;
    std::vector<Watched> watched_;
    std::vector<Watched> watched_reads_;
    int next_id_ = 1;
    int depth_ = 0;
    Mode mode_ = Mode::Idle;
    std::vector<int> hits_;  // conditions met since the movement began
    std::vector<std::pair<std::uint64_t, int>> scan_hits_;  // ... while scanning, with their counts
    std::vector<int> scan_after_;  // met inside the instruction running while scanning
    std::optional<Target> target_;
    std::optional<std::uint32_t> watched_address_;  // where the first watch met since the movement began
    Breakpoint::Access watched_access_ = Breakpoint::Access::Write;
    EditLog edits_;
    bool applying_edits_ = false;
    bool arrived_ = false;
    bool halt_wait_ = false;
    std::uint64_t furthest_ = 0;
    std::uint64_t host_changes_seen_ = 0;
    bool snapshot_wanted_ = false;  // the next quiescent boundary at the frontier, whatever the interval
    std::string horizon_;  // why the snapshots before the first one left were dropped
    bool interrupted_ = false;
    cpu::Registers previous_;
    cpu::Registers current_;
    std::function<void(const Stop&)> listener_;
};

}  // namespace pc::debug
