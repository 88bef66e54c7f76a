// What a person does at a front end (the terminal, the web page), given to the run: the one
// place every front end's input goes through, on the machine's event stack in front of the
// scenario that may play alongside.
//
// - Each input is delivered at the next instruction boundary and written down with its
//   instruction count (`set_on_delivered`: the recording of the session), so that a run taken
//   back in time by a debugger gets it again at the same moment and goes the same way. While the
//   run re-executes its past, what is given now waits: it is delivered once the run is back where
//   it had been furthest (a different input in the past would make a different future from the
//   one already written to the results). A scenario needs none of this: its state comes back
//   with each snapshot and it gives its events again by itself.
// - Keys typed faster than the program takes them (text pasted) wait here, not in the BIOS's
//   buffer of 15 keys, which would drop the rest; the keyboard gets them as the buffer has room.
//   Ctrl-Break goes at once, and the keys waiting go with the BIOS's buffer, which it empties.
// - It tells when the program only waits for input (`idle`), so that a front end may sleep until
//   input comes instead of running the PC's clock on.
// - It is never exhausted: a person can always give more.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "bios/keys.hpp"
#include "bios/text_screen.hpp"
#include "machine/forwarding_source.hpp"
#include "script/script.hpp"

namespace pc::frontend {

class Interaction final : public ForwardingSource {
public:
    // So many inputs are kept; past that the oldest half is let go (`set_on_forgotten`).
    static constexpr std::size_t kKept = 1u << 18;
    // So many keys may wait to be typed; more are dropped.
    static constexpr std::size_t kTypedAhead = 1u << 16;
    // A program that has polled this many ticks (a second) finding nothing, with nothing else
    // going on, is idle (the machine's own rule for a program that only peeks).
    static constexpr std::uint64_t kIdleTicks = 18;

    // On top of the machine's event stack, in front of the source that was there. The program
    // must be loaded: the timer's vectors as it finds them are the ones an idle program keeps.
    explicit Interaction(Machine& machine);

    // --- what the person does
    // A key: it waits behind those typed before it, and the keyboard gets it once its buffer has
    // room (feed_keyboard); Ctrl-Break goes at once. False when kTypedAhead keys wait already:
    // this one is dropped.
    bool type(const bios::KeyStroke& key);
    // The mouse moved or its buttons, the printer's switches: delivered at the next boundary.
    void give(script::Action action);
    // The person ends the run: the end is written down now, where the run is.
    void leave();
    // Between slices: the keys typed ahead that the BIOS's buffer has room for, once the keys
    // given before have reached it (through the keyboard's controller, one interrupt per byte).
    void feed_keyboard();
    bool keys_waiting() const { return !typed_ahead_.empty(); }
    // How many more keys may wait to be typed before more are dropped.
    std::size_t room_to_type() const { return kTypedAhead - typed_ahead_.size(); }
    // Runs the machine `instructions` more as Machine::run_for does, and while keys wait to be
    // typed, in stretches of kFeedStep with the keyboard fed between them, so that they come as
    // soon as its buffer has room (a front end that runs long slices, or one at a time).
    static constexpr std::uint64_t kFeedStep = 1024;
    void run_for(std::uint64_t instructions);
    // The same through `run`, which runs so many instructions its own way (a debugger's slice,
    // watching its stop conditions) and says whether to go on.
    void run_for(std::uint64_t instructions, const std::function<bool(std::uint64_t)>& run);

    // --- the log
    // The furthest count the run has reached (a debugger's), where the present is; without it
    // the present is where the run is.
    void set_present(std::function<std::uint64_t()> furthest) { furthest_ = std::move(furthest); }
    // Told each input as it is first delivered, with its count, and the person's leaving.
    void set_on_delivered(std::function<void(std::uint64_t, const script::Action&)> f) { on_delivered_ = std::move(f); }
    // Told the count before which the run can no longer be replayed, when old inputs are let go.
    void set_on_forgotten(std::function<void(std::uint64_t)> f) { on_forgotten_ = std::move(f); }
    // Inputs given that are not delivered yet (they wait for the next boundary, or for the run
    // to come back to the present).
    bool undelivered() const { return !pending_.empty(); }

    // --- what the program does
    // It asked for keys or the mouse (a poll, not of the printer) at least once.
    bool asked_for_input() const { return asked_for_input_; }
    // It only waits for input and nothing else is due: it has polled for a virtual second and
    // found nothing, and in that second no cell of the screen changed, nothing was printed, no
    // input came and it did not read the clock, nor does it keep a handler of its own on the
    // timer's vectors; no key waits to be typed and no scenario has steps left.
    bool idle() const;
    // Something the person looks at changed (a view opened, a vector a page shows moved): the run
    // goes on for a virtual second before it may be idle again.
    void wake();
    // Between slices: a cell of the screen changed or something printed since the last look
    // wakes the run (the cursor alone does not: a program that writes its line again and again
    // leaves it elsewhere after every slice, and waits all the same).
    void look_at_results();

    // EventSource
    bool on_poll(PollKind kind, bool found_nothing) override;
    std::uint64_t next_deadline() const override;
    void on_deadline() override;
    void on_clock_read() override;
    bool exhausted() const override { return false; }
    void fields(state::Archive& a) override;

private:
    struct Entry {
        std::uint64_t at;
        script::Action action;
    };
    bool at_present() const;
    std::uint32_t timer_vector(std::size_t i) const;

    // The log of what was delivered, and what waits.
    std::deque<Entry> log_;
    std::uint64_t forgotten_ = 0;  // entries let go from the front of the log
    std::uint64_t delivered_ = 0;  // entries delivered, counted from the start of the run
    std::vector<script::Action> pending_;
    std::deque<bios::KeyStroke> typed_ahead_;
    std::function<std::uint64_t()> furthest_;
    std::function<void(std::uint64_t, const script::Action&)> on_delivered_;
    std::function<void(std::uint64_t)> on_forgotten_;

    // For idle(): the last thing that happened (an input, a change shown, a clock read), the
    // stretch of polls that found nothing (each within two ticks of the one before), the
    // timer's vectors 08h and 1Ch as the program found them, and the results last looked at.
    bool asked_for_input_ = false;
    std::uint64_t active_at_ = 0;
    std::uint64_t polling_since_ = 0;
    std::optional<std::uint64_t> last_poll_at_;
    std::array<std::uint32_t, 2> timer_vectors_{};
    decltype(TextScreen::chars) cells_{};
    decltype(TextScreen::attrs) attrs_{};
    std::uint64_t printed_ = 0;
};

}  // namespace pc::frontend
