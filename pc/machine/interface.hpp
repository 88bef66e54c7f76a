// The emulated PC as the rest of the system uses it: front ends, the debugger, scenarios, saved
// states and tests build a machine with make_machine() and drive and inspect it through Machine.
// How the machine is made (its run loop, the dispatch of ROM traps, the live service coroutines,
// the ports) is machine.hpp's, which only the machine room includes; so changing that rebuilds the
// machine, not everything that runs one.
//
// The rooms are reached through inline accessors that return the machine's own (a reference
// handed over when it is built: no call through a table); what a run does and what a debugger
// asks of it are virtual, called once a slice or a command, never once an instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bios/keys.hpp"
#include "bios/text_screen.hpp"
#include "loader/listing.hpp"
#include "loader/symbol_map.hpp"
#include "machine/config.hpp"
#include "machine/events.hpp"
#include "machine/outcome.hpp"
#include "machine/snapshot.hpp"
#include "printer/printer_state.hpp"
#include "state/archive.hpp"
#include "state/shape.hpp"

namespace pc {

namespace cpu {
class Cpu;
}
class CallRing;
class Channel;
class Dos;
class Keyboard;
class Memory;
class MouseDriver;
class Printer;
class ReadListener;
class Trace;
class Video;
class WriteListener;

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

class Machine {
public:
    virtual ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Loads the program as DOS's EXEC would, ready to run. `name` is its file name or full DOS
    // path (for the environment and messages), `tail` its command line after the name,
    // `directory` DOS's current drive and directory as it starts ("C:\\WORK"; none: the first
    // drive's root). Throws LoadError.
    virtual void load(const std::string& name, std::span<const std::uint8_t> file, const std::string& tail = {},
                      const std::string& directory = {}) = 0;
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
    virtual bool run_for(std::uint64_t n) = 0;
    // Runs until the end or until the total instruction count reaches `budget`.
    Outcome run_to_end(std::uint64_t budget);
    virtual const std::optional<Outcome>& outcome() const = 0;
    // The program's run is over (the shell got control back, a signal, the debugger's quit).
    virtual void end_run(Outcome outcome) = 0;
    // Ends the run now with the given verdict (front ends, scripts).
    void stop(Outcome::Verdict verdict, std::string message);
    // Ends the run as a fault of the emulated PC.
    virtual void fault(std::string message) = 0;

    // --- input, as the hardware delivers it
    // Each marks the instruction count as the last event's, and is told to the input tap.
    virtual void press_key(const bios::KeyStroke& key) = 0;
    virtual void send_scan_bytes(std::span<const bios::ScanByte> bytes) = 0;
    virtual void mouse_move(int x, int y) = 0;
    virtual void mouse_buttons(std::uint8_t mask, bool down) = 0;
    // The printer's state; NoPort takes LPT1 out of the BIOS data area, any other puts it back.
    virtual void set_printer_state(PrinterState state) = 0;
    // Any of these, as a tap heard it.
    virtual void deliver(const MachineInput& input) = 0;
    // Who hears every input, while the Held lives (one at a time).
    Held<InputTap> hold_input_tap(InputTap& tap) { return {tap_, tap}; }

    // --- what a run shows
    TextScreen screen() const;
    // The results as they are made: what DOS sends to the console device; what reaches the file
    // standard output is redirected to (StandardStreams::Output::Capture); the printer's paper.
    Channel& console() { return rooms_.console; }
    Channel& redirected_output() { return rooms_.redirected; }
    Channel& paper();
    // Standard output as the user sees it: the file when redirected there, else the console.
    Channel& standard_output();
    LostOutput lost_output() const;
    std::vector<DanglingVector> dangling_vectors() const;
    // The ROM as it was loaded: no byte of it changed.
    virtual bool rom_intact() const = 0;
    // Lowest address written inside the program's stack segment and the 4 KiB below it, as a
    // count of bytes below the initial stack pointer; nullopt when nothing was pushed.
    virtual std::optional<std::uint32_t> stack_high_water() const = 0;

    // --- the rooms, for front ends and tests
    cpu::Cpu& cpu() { return rooms_.cpu; }
    const cpu::Cpu& cpu() const { return rooms_.cpu; }
    Memory& memory() { return rooms_.memory; }
    const Memory& memory() const { return rooms_.memory; }
    // Where the CPU's linear addresses end: 1 MiB on the 8086; on the 80286, which reaches the
    // 64 KiB above it from real mode with line 20 on, 110000h.
    std::uint32_t address_space() const;
    Keyboard& keyboard() { return rooms_.keyboard; }
    const Keyboard& keyboard() const { return rooms_.keyboard; }
    Video& video() { return rooms_.video; }
    const Video& video() const { return rooms_.video; }
    Printer& printer() { return rooms_.printer; }
    const Printer& printer() const { return rooms_.printer; }
    MouseDriver* mouse() { return rooms_.mouse.get(); }
    Dos& dos() { return *rooms_.dos; }
    const Dos& dos() const { return *rooms_.dos; }
    Trace& trace() { return rooms_.trace; }
    const Trace& trace() const { return rooms_.trace; }
    // The latest service calls, raw, kept whether or not the trace is on.
    const CallRing& recent_calls() const { return rooms_.recent_calls; }
    const MachineConfig& config() const { return rooms_.config; }
    std::uint64_t instructions() const;
    virtual std::uint64_t ticks() const = 0;

    // --- services, as seen from outside
    // How deep service calls may nest: a program's handler calling DOS from inside a DOS call,
    // and so on. DOS keeps a nested call on its own 2 KB stack 32 bytes below what its caller
    // uses there, and a level costs that, two interrupt frames and the handler's own pushes:
    // about 64 bytes, so 32 levels fill the stack a real DOS has for it. Deeper is a fault.
    static constexpr std::size_t kMaxServiceDepth = 32;
    // Service coroutines alive now (each suspended on guest code, innermost last).
    virtual std::size_t live_services() const = 0;
    // A drive's host directory was changed in a way the run cannot take back (HostChange). The
    // run pauses at the next quiescent boundary, so that whoever keeps snapshots takes one there.
    virtual void note_host_change(std::string what) = 0;
    // The latest such change, kept whatever snapshot is restored.
    virtual const std::optional<HostChange>& last_host_change() const = 0;

    // --- for debuggers: inspection and control
    // Who watches the run (a debugger), while the Held lives (one at a time).
    Held<Monitor> hold_monitor(Monitor& monitor) { return {monitor_, monitor}; }
    // Makes run_for() return at the end of the current instruction (once the events and the tick
    // due at that count are delivered), or before it runs any when called between runs.
    virtual void pause() = 0;
    // The next time no service is live at an instruction boundary, pause there.
    virtual void pause_when_quiescent() = 0;
    // No service coroutine is alive: the machine can be snapshotted.
    virtual bool quiescent() const = 0;
    // While the CPU is halted: the count at which its HLT executed.
    virtual std::uint64_t halt_began() const = 0;
    // Code breakpoints (counted, shared with the scenario's), watched vectors and watched memory.
    void watch_code(std::uint32_t at, bool on);
    void watch_interrupt(std::uint8_t vector, bool on);
    void watch_memory(std::uint32_t linear, std::uint32_t size, WriteListener& listener);
    void unwatch_memory(WriteListener& listener);
    // Reads by the CPU's instructions inside a range (a debugger's read watch); while none is
    // watched the CPU runs an interpreter that does not look.
    void watch_reads(std::uint32_t linear, std::uint32_t size, ReadListener& listener);
    void unwatch_reads(ReadListener& listener);
    // Does what the CPU does at this boundary before its next instruction: takes a hardware
    // interrupt that is due and delivers what waits for a breakpoint at CS:IP (the scenario's
    // and the monitor's hooks run). A run stopped here then shows the instruction that really
    // comes next, and goes on exactly as it would have without the stop.
    virtual void settle() = 0;
    // Snapshots (only when quiescent(); `previous` shares its unchanged pages) and going back to
    // one (its source's fields too, unless it has none).
    virtual MachineSnapshot snapshot(const MachineSnapshot* previous = nullptr) = 0;
    virtual void restore(const MachineSnapshot& snapshot) = 0;
    // Every room's fields (not memory) followed by the event source's, with logs by length or by
    // contents: what tests compare.
    virtual std::vector<std::uint8_t> room_state(state::Archive::Logs logs = state::Archive::Logs::Length) = 0;
    virtual void restore_room_state(std::span<const std::uint8_t> bytes,
                                    state::Archive::Logs logs = state::Archive::Logs::Length) = 0;
    // The layout of every room's fields as an archive writes them, room by room (what a saved
    // state's format number stands for; see state/shape.hpp).
    virtual std::vector<state::Shape::Part> room_shapes() = 0;

protected:
    // The rooms of the machine that derives from this, handed over as it is built (they need not
    // be made yet: nothing here touches them until the machine is). DOS and the mouse driver are
    // made once the rest is, so they are reached through the machine's own pointers.
    struct Rooms {
        const MachineConfig& config;
        cpu::Cpu& cpu;
        Memory& memory;
        Keyboard& keyboard;
        Video& video;
        Printer& printer;
        const std::unique_ptr<MouseDriver>& mouse;
        const std::unique_ptr<Dos>& dos;
        Trace& trace;
        const CallRing& recent_calls;
        Channel& console;
        Channel& redirected;
    };
    explicit Machine(const Rooms& rooms) : rooms_(rooms) {}

    // The listeners held now, for the machine to tell (none: nullptr).
    Monitor* monitor() const { return monitor_; }
    InputTap* input_tap() const { return tap_; }

private:
    Rooms rooms_;
    EventStack events_;
    std::optional<SymbolMap> symbols_;
    std::optional<Listing> listing_;
    Monitor* monitor_ = nullptr;
    InputTap* tap_ = nullptr;
};

// The PC the configuration describes, powered on with DOS installed and no program loaded.
std::unique_ptr<Machine> make_machine(MachineConfig config);

}  // namespace pc
