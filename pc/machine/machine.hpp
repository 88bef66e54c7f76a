// The emulated PC: CPU, memory with the ROM, interrupt controller, timer, keyboard, text video,
// printer port, mouse driver and DOS, with one program loaded by DOS and run to its end.
//
// Every service is reached through the interrupt vector table into ROM code that traps to the
// host (see rom/rom.asm). A service that has to run guest code on its way is a coroutine: it
// suspends, the CPU runs the ROM sequence, and the sequence's Resume trap continues it.
// Time is the instruction count; the timer ticks every `instructions_per_tick` instructions and a
// halted CPU's wait moves the count on to the next tick.
//
// The machine knows nothing of terminals or files: front ends load bytes, feed events through
// an EventSource, read the screen, and attach sinks to the channels its results go out on (the
// console, standard output redirected to a file, the paper, the trace) while the run goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bios/keyboard.hpp"
#include "bios/services.hpp"
#include "bios/text_screen.hpp"
#include "bios/video.hpp"
#include "chipset/pic.hpp"
#include "chipset/timer.hpp"
#include "contract/contract.hpp"
#include "cpu/cpu.hpp"
#include "dos/host.hpp"
#include "loader/listing.hpp"
#include "loader/symbol_map.hpp"
#include "machine/call_ring.hpp"
#include "machine/config.hpp"
#include "machine/events.hpp"
#include "machine/outcome.hpp"
#include "machine/snapshot.hpp"
#include "memory/memory.hpp"
#include "mouse/mouse.hpp"
#include "output/sink.hpp"
#include "printer/printer.hpp"
#include "rom/layout.hpp"
#include "service/task.hpp"
#include "state/archive.hpp"
#include "state/shape.hpp"
#include "trace/trace.hpp"

namespace pc {

class Dos;

// A change the program made to a drive's host directory that the run cannot take back: a file
// made, deleted, renamed or cut short, a directory made or removed. Snapshots hold the machine,
// not the host's files, so the run cannot be taken back before it and run forward again.
struct HostChange {
    std::uint64_t at = 0;  // the instruction count of the DOS call that made it
    std::string what;  // "deleted C:\OLD.TXT"
    std::uint64_t serial = 0;  // how many there have been
};

// A vector left pointing into memory that no longer belongs to anyone.
struct DanglingVector {
    std::uint8_t number;
    std::uint16_t segment;
    std::uint16_t offset;

    // Whether the PC itself calls the vector once the program is gone, so that it would run
    // whatever comes to lie in that memory: the CPU's, the hardware's and the BIOS's (00h-1Fh),
    // DOS's (20h-2Fh), the mouse driver's (33h), the alarm's (4Ah) and IRQ 8-15's (70h-77h).
    // Other vectors (a floating-point emulator's 34h-3Dh, a user's) only programs call.
    bool called_by_the_pc() const {
        return number <= 0x2F || number == 0x33 || number == 0x4A || (number >= 0x70 && number <= 0x77);
    }
};

class Machine final : private cpu::IoBus, private cpu::HostTrap, private DosHost, private BiosHooks {
public:
    explicit Machine(MachineConfig config);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Loads the program as DOS's EXEC would, ready to run. `name` is its file name or full DOS
    // path (for the environment and messages), `tail` its command line after the name,
    // `directory` DOS's current drive and directory as it starts ("C:\\WORK"; none: the first
    // drive's root). Throws LoadError.
    void load(const std::string& name, std::span<const std::uint8_t> file, const std::string& tail = {},
              const std::string& directory = {});
    void set_symbols(SymbolMap map) { symbols_ = std::move(map); }
    const std::optional<SymbolMap>& symbols() const { return symbols_; }
    // The program's NASM listing, for the debugger's source lines (read with the map's labels).
    void set_listing(Listing listing) { listing_ = std::move(listing); }
    const std::optional<Listing>& listing() const { return listing_; }
    // Linear address of a label of the loaded program, with an optional byte offset.
    std::optional<std::uint32_t> label_address(std::string_view label, std::int64_t offset = 0) const;
    std::string describe_address(std::uint16_t segment, std::uint16_t offset) const;

    // Where events come from: the sources on the machine's stack, the one on top told first.
    EventStack& events() { return events_; }
    EventSource* event_source() const { return events_.top(); }

    // Runs until `instructions` more have passed (halted time included), the run ends, or the
    // services have done a great deal of host work in the slice (a program that writes large
    // blocks of output), so that a front end gets control back within bounded host time
    // whatever the program does. Returns true while the program is still running.
    bool run_for(std::uint64_t n);
    // Runs until the end or until the total instruction count reaches `budget`.
    Outcome run_to_end(std::uint64_t budget);
    const std::optional<Outcome>& outcome() const { return outcome_; }
    // Ends the run now with the given verdict (front ends, scripts).
    void stop(Outcome::Verdict verdict, std::string message);

    // --- input, as the hardware delivers it
    // Each marks the instruction count as the last event's, and is told to the input tap.
    void press_key(const bios::KeyStroke& key);
    void send_scan_bytes(std::span<const bios::ScanByte> bytes);
    void mouse_move(int x, int y);
    void mouse_buttons(std::uint8_t mask, bool down);
    // The printer's state; NoPort takes LPT1 out of the BIOS data area, any other puts it back.
    void set_printer_state(PrinterState state);
    // Any of these, as a tap heard it.
    void deliver(const MachineInput& input);
    // Who hears every input, while the Held lives (one at a time).
    Held<InputTap> hold_input_tap(InputTap& tap) { return {tap_, tap}; }

    // --- what a run shows
    TextScreen screen() const { return video_.snapshot(); }
    // The results as they are made: what DOS sends to the console device; what reaches the file
    // standard output is redirected to (StandardStreams::Output::Capture); the printer's paper.
    Channel& console() override { return console_; }
    Channel& redirected_output() override { return redirected_; }
    Channel& paper() { return printer_.paper(); }
    // Standard output as the user sees it: the file when redirected there, else the console.
    Channel& standard_output();
    LostOutput lost_output() const;
    std::vector<DanglingVector> dangling_vectors() const;
    bool rom_intact() const;
    // Lowest address written inside the program's stack segment and the 4 KiB below it, as a
    // count of bytes below the initial stack pointer; nullopt when nothing was pushed.
    std::optional<std::uint32_t> stack_high_water() const;

    // --- the rooms, for front ends and tests
    cpu::Cpu& cpu() { return cpu_; }
    const cpu::Cpu& cpu() const { return cpu_; }
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    // Where the CPU's linear addresses end: 1 MiB on the 8086; on the 80286, which reaches the
    // 64 KiB above it from real mode with line 20 on, 110000h.
    std::uint32_t address_space() const { return config_.cpu == cpu::Model::I80286 ? kMemorySize : kAddressSpace; }
    Keyboard& keyboard() { return keyboard_; }
    const Keyboard& keyboard() const { return keyboard_; }
    Video& video() { return video_; }
    const Video& video() const { return video_; }
    Printer& printer() { return printer_; }
    const Printer& printer() const { return printer_; }
    MouseDriver* mouse() { return mouse_.get(); }
    Dos& dos() { return *dos_; }
    const Dos& dos() const { return *dos_; }
    Trace& trace() override { return trace_; }
    const Trace& trace() const { return trace_; }
    // The latest service calls, raw, kept whether or not the trace is on.
    const CallRing& recent_calls() const { return recent_calls_; }
    const MachineConfig& config() const { return config_; }
    std::uint64_t instructions() const override { return cpu_.instructions(); }
    std::uint64_t ticks() const { return timer_.ticks(); }

    // --- for services
    // How deep service calls may nest: a program's handler calling DOS from inside a DOS call,
    // and so on. DOS keeps a nested call on its own 2 KB stack 32 bytes below what its caller
    // uses there, and a level costs that, two interrupt frames and the handler's own pushes:
    // about 64 bytes, so 32 levels fill the stack a real DOS has for it. Deeper is a fault.
    static constexpr std::size_t kMaxServiceDepth = 32;
    // Service coroutines alive now (each suspended on guest code, innermost last).
    std::size_t live_services() const override { return live_.size(); }
    // The program left the guest code that services beneath the running one wait on, for good
    // (an INT 24h handler that returned to the program instead of to DOS): those waiting on
    // `entry` are given up, never to be resumed, and dropped, frames and all, as soon as the
    // running one has finished or suspended. Returns how many. `why` says what gave them up, for
    // the fault should the guest still come back to that sequence.
    std::size_t give_up_services_waiting_on(rom::Entry entry, std::string why) override;

    // Starts a service coroutine as the handler of the current trap.
    void spawn(Task<void> task);
    // Reported by services: a program asked for input; `found_nothing` when none was waiting.
    // When no more input can come, a program that blocks for it starves at once, and one that
    // only peeks starves once it has gone on peeking for a virtual second since the last event
    // (so a program that looks once and carries on runs on).
    void report_poll(PollKind kind, bool found_nothing, InputWait wait) override;
    // Reported by services: the program read the time of day.
    void report_clock_read() override {
        if (EventSource* const source = events_.top()) source->on_clock_read();
        deadline_may_have_moved();
    }
    // The program's run is over (the shell got control back, or DOS could not load it).
    void end_run(Outcome outcome);
    void fault(std::string message) override;
    // Every live service coroutine is dropped when control is back (DOS is ending the program).
    void cancel_services() override { cancel_services_ = true; }
    // The caller's FLAGS image in the interrupt frame at SS:SP + offset.
    void set_frame_flag(std::uint16_t flag, bool on, std::uint16_t frame_offset = 0);
    std::uint16_t frame_flags(std::uint16_t frame_offset = 0) const;
    void update_interrupt_line() { cpu_.set_interrupt_request(pic_.interrupt_pending()); }
    void watch_stack(std::uint16_t ss, std::uint16_t sp) override;
    // A service moved `bytes` between the guest and the host in one go (a handle write into a
    // file, a read from one): enough of that in one slice ends the slice early.
    void count_bulk_transfer(std::uint64_t bytes) override;
    // DOS changed a drive's host directory in a way the run cannot take back (HostChange). The
    // run pauses at the next quiescent boundary, so that whoever keeps snapshots takes one there.
    void note_host_change(std::string what) override;
    // The latest such change, kept whatever snapshot is restored.
    const std::optional<HostChange>& last_host_change() const { return host_change_; }

    // --- for debuggers: inspection and control
    // Who watches the run (a debugger), while the Held lives (one at a time).
    Held<Monitor> hold_monitor(Monitor& monitor) { return {monitor_, monitor}; }
    // Makes run_for() return at the end of the current instruction (once the events and the tick
    // due at that count are delivered), or before it runs any when called between runs.
    void pause();
    // The next time no service is live at an instruction boundary, pause there.
    void pause_when_quiescent() { pause_when_quiescent_ = true; }
    // No service coroutine is alive: the machine can be snapshotted.
    bool quiescent() const;
    // While the CPU is halted: the count at which its HLT executed.
    std::uint64_t halt_began() const { return halt_began_; }
    // Code breakpoints (counted, shared with the scenario's), watched vectors and watched memory.
    void watch_code(std::uint32_t at, bool on);
    void watch_interrupt(std::uint8_t vector, bool on) { cpu_.watch_interrupt(vector, on); }
    void watch_memory(std::uint32_t linear, std::uint32_t size, WriteListener& listener) {
        memory_.add_write_listener(linear, size, listener);
    }
    void unwatch_memory(WriteListener& listener) { memory_.remove_write_listener(listener); }
    // Reads by the CPU's instructions inside a range (a debugger's read watch); while none is
    // watched the CPU runs an interpreter that does not look.
    void watch_reads(std::uint32_t linear, std::uint32_t size, ReadListener& listener) {
        memory_.add_read_listener(linear, size, listener);
    }
    void unwatch_reads(ReadListener& listener) { memory_.remove_read_listener(listener); }
    // Does what the CPU does at this boundary before its next instruction: takes a hardware
    // interrupt that is due and delivers what waits for a breakpoint at CS:IP (the scenario's
    // and the monitor's hooks run). A run stopped here then shows the instruction that really
    // comes next, and goes on exactly as it would have without the stop.
    void settle();
    // Snapshots (only when quiescent(); `previous` shares its unchanged pages) and going back to
    // one (its source's fields too, unless it has none).
    MachineSnapshot snapshot(const MachineSnapshot* previous = nullptr);
    void restore(const MachineSnapshot& snapshot);
    // Every room's fields (not memory) followed by the event source's, with logs by length or by
    // contents: what tests compare.
    std::vector<std::uint8_t> room_state(state::Archive::Logs logs = state::Archive::Logs::Length);
    void restore_room_state(std::span<const std::uint8_t> bytes,
                            state::Archive::Logs logs = state::Archive::Logs::Length);
    // The layout of every room's fields as an archive writes them, room by room (what a saved
    // state's format number stands for; see state/shape.hpp).
    std::vector<state::Shape::Part> room_shapes();

private:
    // An event source told of something while a slice runs may now want a deadline before the
    // slice's end (a scenario's step delivered at a poll, and the next one "after N
    // instructions"): the slice then ends at the next instruction boundary, and the next one
    // runs up to that deadline, so the step comes at its count whoever watches the run.
    void deadline_may_have_moved() {
        if (slice_end_ && events_.top() && events_.top()->next_deadline() < *slice_end_) cpu_.request_stop();
    }
    std::optional<std::uint64_t> slice_end_;  // while the CPU runs a slice: where it ends
    // cpu::IoBus
    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t acknowledge_interrupt() override;
    // cpu::HostTrap
    void host_trap(cpu::Cpu& cpu, std::uint16_t id) override;
    // ServiceHost
    void suspend_on_guest(coro::coroutine_handle<> service, rom::Entry entry) override;
    void abandon_service() noexcept override;
    // DosHost, beside what is public
    cpu::Registers& regs() override { return cpu_.regs(); }
    void host_keyboard_call(bool begins) override {
        DOSPC_EXPECT(begins || host_keyboard_calls_ > 0, "DOS ended a keyboard call it had not begun");
        host_keyboard_calls_ += begins ? 1 : -1;
    }
    bool keyboard_buffer_empty() const override { return keyboard_.buffer_empty(); }
    std::uint8_t printer_status() const override { return printer_.status(); }
    // BiosHooks
    void printer_called() override {
        if (EventSource* const source = events_.top()) source->on_printer_call();
        deadline_may_have_moved();
    }
    void printed() override {
        if (EventSource* const source = events_.top()) source->on_printed();
        deadline_may_have_moved();
    }
    void clock_read() override { report_clock_read(); }
    void set_a20(bool on) override { memory_.set_a20(on); }

    // The 80286's PC is an AT: its BIOS, its gate of address line 20.
    bool at() const { return config_.cpu == cpu::Model::I80286; }
    static constexpr std::uint16_t kFastGatePort = 0x92;
    static constexpr std::uint32_t kModelByte = 0xFFFE;  // in the ROM
    static constexpr std::uint8_t kAtModel = 0xFC;
    // The keyboard controller's output port as command D0h reads it: the reset line high, line 20's gate.
    std::uint8_t kbc_output_port() const { return static_cast<std::uint8_t>(0xDD | (memory_.a20() ? 0x02 : 0x00)); }
    // The instruction bytes at segment:offset, for a fault's report ("0F 0B 90 ...", six of them).
    std::string bytes_at(std::uint16_t segment, std::uint16_t offset) const;

    void dispatch(rom::Call call);
    void resume_service();
    // After the innermost service ran: it is done, abandoned, or waiting on guest code again.
    void settle_services();
    void drop_finished_service();
    void timer_tick();
    void bios_int16();
    void mouse_int33();
    template <class... Args>
    void trace_call(fmt::format_string<Args...> format, Args&&... args) {
        trace_.log(cpu_.instructions(), format, std::forward<Args>(args)...);
    }
    template <class A>
    void fields(A& a);
    void restore_from(state::Archive& a, bool with_source);

    MachineConfig config_;
    Memory memory_;
    Pic pic_;
    Timer timer_;
    cpu::Cpu cpu_;
    Video video_;
    Keyboard keyboard_;
    Printer printer_;
    std::unique_ptr<MouseDriver> mouse_;
    Trace trace_;
    CallRing recent_calls_;
    BiosServices bios_;
    std::unique_ptr<Dos> dos_;
    EventStack events_;
    std::optional<SymbolMap> symbols_;
    std::optional<Listing> listing_;

    // Service coroutines alive, innermost last: each but the one running is suspended on a guest
    // sequence whose Resume trap continues it, and they nest, so the innermost is always the one
    // to resume, to finish or to drop.
    struct LiveService {
        Task<void> task;
        coro::coroutine_handle<> waiting;  // where it suspended on guest code
        rom::Entry waiting_on{};  // the guest sequence whose Resume trap continues it
        bool abandoned = false;  // never to be resumed: dropped once nothing runs
    };
    std::vector<LiveService> live_;
    std::size_t given_up_ = 0;  // abandoned services beneath the innermost
    std::optional<std::pair<rom::Entry, std::string>> given_up_why_;  // the last give-up, and what did it
    bool cancel_services_ = false;

    std::optional<Outcome> outcome_;
    Channel console_;
    Channel redirected_;
    std::uint32_t stack_top_linear_ = 0;
    std::uint8_t system_port_61_ = 0;
    std::uint8_t kbc_command_ = 0;  // a keyboard controller command waiting for its byte at port 60h
    static constexpr std::uint16_t kNoReply = 0x100;
    std::uint16_t kbc_reply_ = kNoReply;  // the controller's answer, read next at port 60h
    int host_keyboard_calls_ = 0;
    std::uint64_t bulk_transfer_ = 0;  // in the current slice
    std::uint64_t last_event_at_ = 0;  // instruction count of the last input delivered
    std::uint64_t polling_since_ = 0;  // ... of the first poll of the current stretch of polls
    std::optional<std::uint64_t> last_poll_at_;
    Monitor* monitor_ = nullptr;
    InputTap* tap_ = nullptr;
    std::optional<HostChange> host_change_;
    bool paused_ = false;
    bool pause_when_quiescent_ = false;
    std::uint64_t halt_began_ = 0;
};

}  // namespace pc
