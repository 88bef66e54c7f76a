// How events reach a machine and who hears of them: the EventSource the machine tells about the
// points at which input can be given, the inputs as the hardware gets them and the InputTap that
// hears each, and the Monitor a debugger watches the run through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bios/keys.hpp"
#include "contract/contract.hpp"
#include "printer/printer_state.hpp"
#include "service/poll.hpp"
#include "state/archive.hpp"

namespace pc {

// Where events come from: a scenario script, the terminal, a test. The machine tells it about
// the points at which events can be delivered; it delivers them through the machine's input API.
// Every hook does nothing unless a source needs it.
class EventSource {
public:
    virtual ~EventSource() = default;
    // A program asked for input. `found_nothing`: nothing was waiting for it. Returns true when
    // it delivered something at this point.
    virtual bool on_poll(PollKind, bool /*found_nothing*/) { return false; }
    // Instruction count at which on_deadline() wants to run; UINT64_MAX for none.
    virtual std::uint64_t next_deadline() const { return UINT64_MAX; }
    virtual void on_deadline() {}
    virtual void on_breakpoint(std::uint32_t /*linear*/) {}
    virtual void on_tick() {}
    // A character reached the printer's paper; a printer call (INT 17h) is about to be served.
    virtual void on_printed() {}
    virtual void on_printer_call() {}
    // The program read the time of day (INT 1Ah's tick count, DOS's time): it may be timing
    // something, such as how long it has waited for a key.
    virtual void on_clock_read() {}
    // No event will come any more: a program that waits for input now waits for ever.
    virtual bool exhausted() const { return true; }
    // The source's own state, which a machine snapshot keeps with the machine's.
    virtual void fields(state::Archive&) {}
};

// A listener of a kind the machine has at most one of at a time (the debugger's Monitor, the
// journal's InputTap): there while the Held that put it there lives. A second one while one is
// there, or a slot found holding another when its Held goes, is a fault of dosrun's own.
template <class T>
class [[nodiscard]] Held {
public:
    Held() = default;
    Held(T*& slot, T& listener) : slot_(&slot), listener_(&listener) {
        DOSPC_EXPECT(!slot, "the machine was given a second listener of a kind it has one of");
        slot = &listener;
    }
    Held(Held&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), listener_(std::exchange(other.listener_, nullptr)) {}
    Held& operator=(Held&& other) noexcept {
        if (this != &other) {
            release();
            slot_ = std::exchange(other.slot_, nullptr);
            listener_ = std::exchange(other.listener_, nullptr);
        }
        return *this;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { release(); }
    void release() {
        if (!slot_) return;
        DOSPC_EXPECT(*slot_ == listener_, "a listener of the machine was replaced behind its back");
        *slot_ = nullptr;
        slot_ = nullptr;
        listener_ = nullptr;
    }

private:
    T** slot_ = nullptr;
    T* listener_ = nullptr;
};

// The machine's event sources as a stack: the machine tells the one on top of every hook, and a
// layer in front of another (a ForwardingSource: a debugger, the replay of a saved run, the log
// of what is typed) passes on what it does not take itself to the one beneath it. A source is
// on the stack while the Layer that put it there lives; layers leave in the order opposite to
// the one they came in, and the machine is not destroyed with a layer still on it. Either broken
// is a fault of whoever built the layers, and ends dosrun on the spot (DOSPC_EXPECT).
class EventStack {
public:
    // Keeps one source on the stack for as long as it lives. An empty layer (default-made, or
    // moved from) holds none.
    class [[nodiscard]] Layer {
    public:
        Layer() = default;
        Layer(Layer&& other) noexcept;
        Layer& operator=(Layer&& other) noexcept;
        ~Layer() { leave(); }
        // Takes the source off the stack now (it must be on top); then the layer is empty.
        void leave();
        explicit operator bool() const { return source_ != nullptr; }

    private:
        friend class EventStack;
        Layer(EventStack& stack, EventSource& source) : stack_(&stack), source_(&source) {}
        EventStack* stack_ = nullptr;
        EventSource* source_ = nullptr;
    };

    EventStack() = default;
    ~EventStack();
    EventStack(const EventStack&) = delete;
    EventStack& operator=(const EventStack&) = delete;

    // Puts `source` on top, in front of the one there.
    Layer push(EventSource& source);
    // The source the machine tells of its hooks; nullptr when none is on the stack.
    EventSource* top() const { return top_; }
    std::size_t size() const { return sources_.size(); }

private:
    void pop(const EventSource& source);
    std::vector<EventSource*> sources_;
    EventSource* top_ = nullptr;  // sources_.back(), read at every hook
};

// One input as the hardware gets it: bytes from the keyboard, the mouse moved or its buttons,
// the printer's state. What records a run's inputs (a saved state) hears each through an
// InputTap; Machine::deliver gives one back.
struct MachineInput {
    enum class Kind : std::uint8_t { ScanBytes, MouseMove, MouseButtons, Printer };
    Kind kind = Kind::ScanBytes;
    std::vector<bios::ScanByte> bytes;  // ScanBytes
    std::int32_t x = 0, y = 0;  // MouseMove
    std::uint8_t buttons = 0;  // MouseButtons
    bool down = false;
    PrinterState printer = PrinterState::Ready;  // Printer

    template <class A>
    void fields(A& a) {
        a(kind)(bytes)(x)(y)(buttons)(down)(printer);
    }
};

class InputTap {
public:
    virtual ~InputTap() = default;
    virtual void input(const MachineInput& input) = 0;
};

// What a debugger watches: the machine tells it, and it may pause() the run there.
class Monitor {
public:
    virtual ~Monitor() = default;
    // CS:IP reached a breakpoint of the CPU (the debugger's or a scenario's), before the
    // instruction there.
    virtual void breakpoint_reached(std::uint32_t /*linear*/) {}
    // A vector given to watch_interrupt() was entered; CS:IP is its handler's first instruction.
    virtual void interrupt_entered(std::uint8_t /*vector*/) {}
};

}  // namespace pc
