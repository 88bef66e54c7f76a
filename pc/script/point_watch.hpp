// Waiting for one point of a run (a scenario step's `at label`, `after N ticks`, `when screen
// shows`, ...): a PointWatch arms what the machine must report for its point (a breakpoint, a
// deadline, a watch on video memory), hears the machine's events and says when the point is
// reached. The scenario runner waits for each step's point with one; anything else that stops a
// run at such points (a debugger) can hold its own beside it.
//
// `when screen shows` is exact to the instruction: while it waits, the watch listens to writes
// into video memory (and to the BIOS showing another page). A write that can complete the text -
// a character byte that occurs in it - asks the CPU to stop after the instruction doing it, and
// the rows it touched are looked at there. Nothing of this costs anything while no such point
// waits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bios/text_screen.hpp"
#include "machine/events.hpp"
#include "memory/listeners.hpp"
#include "script/script.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::script {

class PointWatch final : private WriteListener {
public:
    // Arms the point from now on: counts of instructions, ticks and printed characters start
    // here. Throws std::invalid_argument when the point names a label the machine cannot place.
    PointWatch(Machine& machine, Point point);
    ~PointWatch();
    PointWatch(const PointWatch&) = delete;
    PointWatch& operator=(const PointWatch&) = delete;

    const Point& point() const { return point_; }

    // The instruction count at which to ask due(); UINT64_MAX while nothing is known.
    std::uint64_t deadline() const { return deadline_; }
    // At the deadline: whether the point is reached. When not (a screen change that did not
    // complete the text), the watch waits on and its deadline is cleared.
    bool due();

    // Events that are the point themselves: true when this one is.
    bool poll(pc::PollKind kind, bool found_nothing) const;
    bool breakpoint(std::uint32_t linear) const { return breakpoint_ && *breakpoint_ == linear; }
    bool printed();  // one more character reached the paper
    bool printer_call() const;

    // A timer tick: a point counted in ticks may be due now.
    void tick();

    // How far the wait has come, for snapshots (what it arms follows from the point).
    template <class A>
    void fields(A& a) {
        a(deadline_)(start_ticks_)(printed_)(changed_rows_);
    }

private:
    static constexpr std::uint32_t kAllRows = (1u << TextScreen::kRows) - 1;

    void written(std::uint32_t address, std::uint32_t count) override;
    bool screen_shows(std::uint32_t rows) const;
    void due_now();

    Machine& machine_;
    const Point point_;
    std::uint64_t deadline_ = UINT64_MAX;
    std::optional<std::uint32_t> breakpoint_;
    std::uint64_t start_ticks_ = 0;
    std::uint64_t printed_ = 0;
    std::array<bool, 256> in_text_{};  // the character codes of the text waited for
    std::uint32_t changed_rows_ = 0;  // bit per row written since the screen was last looked at
};

}  // namespace pc::script
