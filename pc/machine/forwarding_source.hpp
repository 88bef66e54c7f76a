// An event source in front of another: while it lives it is on top of the machine's event stack,
// in front of the source that was on top when it was made (its inner one, which may be none),
// and every hook passes to that one. Layers that add something of their own (a debugger, a
// replay of recorded input) override what they add to and call these for the rest.
#pragma once

#include <cstdint>

#include "machine/events.hpp"

namespace pc {

class Machine;

class ForwardingSource : public EventSource {
public:
    explicit ForwardingSource(Machine& machine);
    ForwardingSource(const ForwardingSource&) = delete;
    ForwardingSource& operator=(const ForwardingSource&) = delete;
    EventSource* inner() const { return inner_; }

    bool on_poll(PollKind kind, bool found_nothing) override { return inner_ && inner_->on_poll(kind, found_nothing); }
    std::uint64_t next_deadline() const override { return inner_ ? inner_->next_deadline() : UINT64_MAX; }
    // The inner source's deadline is passed on once it is due (another layer's may come first).
    void on_deadline() override;
    void on_breakpoint(std::uint32_t linear) override {
        if (inner_) inner_->on_breakpoint(linear);
    }
    void on_tick() override {
        if (inner_) inner_->on_tick();
    }
    void on_printed() override {
        if (inner_) inner_->on_printed();
    }
    void on_printer_call() override {
        if (inner_) inner_->on_printer_call();
    }
    void on_clock_read() override {
        if (inner_) inner_->on_clock_read();
    }
    bool exhausted() const override { return !inner_ || inner_->exhausted(); }
    void fields(state::Archive& a) override {
        if (inner_) inner_->fields(a);
    }

protected:
    Machine& machine() const { return machine_; }

private:
    Machine& machine_;
    EventSource* const inner_;
    EventStack::Layer layer_;  // last: it leaves the stack before anything else of this goes
};

}  // namespace pc
