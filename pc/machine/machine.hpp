// How the emulated PC is made: the Machine (interface.hpp) of a CPU, memory with the ROM,
// interrupt controller, timer, keyboard, text video, printer port, mouse driver and DOS, with one
// program loaded by DOS and run to its end. Only the machine room's own sources include this;
// everything else reaches the machine through interface.hpp.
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
#include "loader/symbol_map.hpp"
#include "machine/call_ring.hpp"
#include "machine/config.hpp"
#include "machine/events.hpp"
#include "machine/interface.hpp"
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

class PcMachine final : public Machine, private cpu::IoBus, private cpu::HostTrap, private DosHost, private BiosHooks {
public:
    explicit PcMachine(MachineConfig config);
    ~PcMachine() override;

    // --- Machine
    void load(const std::string& name, std::span<const std::uint8_t> file, const std::string& tail,
              const std::string& directory) override;
    bool run_for(std::uint64_t n) override;
    const std::optional<Outcome>& outcome() const override { return outcome_; }
    void end_run(Outcome outcome) override;
    void fault(std::string message) override;
    void press_key(const bios::KeyStroke& key) override;
    void send_scan_bytes(std::span<const bios::ScanByte> bytes) override;
    void mouse_move(int x, int y) override;
    void mouse_buttons(std::uint8_t mask, bool down) override;
    void set_printer_state(PrinterState state) override;
    void deliver(const MachineInput& input) override;
    bool rom_intact() const override;
    std::optional<std::uint32_t> stack_high_water() const override;
    std::uint64_t ticks() const override { return timer_.ticks(); }
    std::size_t live_services() const override { return live_.size(); }
    void note_host_change(std::string what) override;
    const std::optional<HostChange>& last_host_change() const override { return host_change_; }
    void pause() override;
    void pause_when_quiescent() override { pause_when_quiescent_ = true; }
    bool quiescent() const override;
    std::uint64_t halt_began() const override { return halt_began_; }
    void settle() override;
    MachineSnapshot snapshot(const MachineSnapshot* previous = nullptr) override;
    void restore(const MachineSnapshot& snapshot) override;
    std::vector<std::uint8_t> room_state(state::Archive::Logs logs = state::Archive::Logs::Length) override;
    void restore_room_state(std::span<const std::uint8_t> bytes,
                            state::Archive::Logs logs = state::Archive::Logs::Length) override;
    std::vector<state::Shape::Part> room_shapes() override;

    // --- for services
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
        if (EventSource* const source = event_source()) source->on_clock_read();
        deadline_may_have_moved();
    }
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

private:
    // An event source told of something while a slice runs may now want a deadline before the
    // slice's end (a scenario's step delivered at a poll, and the next one "after N
    // instructions"): the slice then ends at the next instruction boundary, and the next one
    // runs up to that deadline, so the step comes at its count whoever watches the run.
    void deadline_may_have_moved() {
        if (slice_end_ && event_source() && event_source()->next_deadline() < *slice_end_) cpu_.request_stop();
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
    // DosHost, beside what is public (the Machine's own of these serve everyone else)
    cpu::Registers& regs() override { return cpu_.regs(); }
    std::uint64_t instructions() const override { return cpu_.instructions(); }
    Trace& trace() override { return trace_; }
    Channel& console() override { return console_; }
    Channel& redirected_output() override { return redirected_; }
    void host_keyboard_call(bool begins) override {
        DOSPC_EXPECT(begins || host_keyboard_calls_ > 0, "DOS ended a keyboard call it had not begun");
        host_keyboard_calls_ += begins ? 1 : -1;
    }
    bool keyboard_buffer_empty() const override { return keyboard_.buffer_empty(); }
    std::uint8_t printer_status() const override { return printer_.status(); }
    // BiosHooks
    void printer_called() override {
        if (EventSource* const source = event_source()) source->on_printer_call();
        deadline_may_have_moved();
    }
    void printed() override {
        if (EventSource* const source = event_source()) source->on_printed();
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
    // The instruction an exception's frame on the stack points at, and how many prefixes it has.
    struct FaultingInstruction {
        std::uint16_t cs, ip;
        unsigned prefixes;
    };
    FaultingInstruction faulting_instruction() const;
    static std::string rom_basic_note(const cpu::Fault& f);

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
    std::optional<HostChange> host_change_;
    bool paused_ = false;
    bool pause_when_quiescent_ = false;
    std::uint64_t halt_began_ = 0;
};

}  // namespace pc
