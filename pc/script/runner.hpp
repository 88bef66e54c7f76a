// Runs a scenario against the machine: each step waits for its point, then its actions reach
// the machine's keyboard, mouse and printer, or check what the screen and the output show.
//
// Keys are typed as a person types them: as many as the BIOS's buffer has room for go at once,
// the rest wait in order and go at the first polls that find room (once the keys given before
// have come through the keyboard's interrupt), so a typed line reaches the program whole
// whatever its length. The next step's point counts from when the last of them went. Ctrl-Break
// goes at once, and the keys waiting go with the buffer, which the BIOS empties. Keys the
// program never read are told at the end (unread()), never dropped without a word.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/events.hpp"
#include "output/sink.hpp"
#include "script/point_watch.hpp"
#include "script/script.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::script {

class Runner final : public EventSource {
public:
    // Throws ScriptError when a step names a label the program's map does not have.
    Runner(Machine& machine, Script script);
    ~Runner() override;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    bool on_poll(pc::PollKind kind, bool found_nothing) override;
    std::uint64_t next_deadline() const override { return watch_ ? watch_->deadline() : UINT64_MAX; }
    void on_deadline() override;
    void on_breakpoint(std::uint32_t linear) override;
    void on_tick() override;
    void on_printed() override;
    void on_printer_call() override;
    bool exhausted() const override { return next_ >= script_.steps.size() && waiting_.empty(); }
    // Where the scenario is; going back re-arms the breakpoint of the step it waits for.
    void fields(state::Archive& a) override;

    // A run taken up from a saved state starts the scenario here: the first step's point counts
    // from now, and `expect output contains` looks at what the program writes from now on.
    void begin_here();

    std::size_t steps_delivered() const { return next_; }
    // The step whose point the run waits for now, if any.
    const Step* waiting_step() const { return waiting_.empty() ? current() : nullptr; }
    // The steps not delivered yet that would have done something (a step that only stops the
    // run is done when the run ends anyway: a recording ends with one), and the first of them.
    std::size_t steps_left() const;
    const Step* next_step() const;

    // Keys the scenario typed that never reached the program's buffer: still waiting for room
    // when the run ended, or gone with a buffer Ctrl-Break emptied first. With the scenario line
    // of the first of them.
    struct Unread {
        std::size_t waiting = 0;
        std::size_t emptied = 0;
        int first_line = 0;
    };
    Unread unread() const;

private:
    // Watches standard output as it goes for the texts that `expect output contains` asks about,
    // so that the expectation sees all the output so far without anyone keeping it.
    class OutputWatch final : public Sink {
    public:
        explicit OutputWatch(std::vector<std::string> texts);
        using Sink::write;
        void write(std::span<const std::uint8_t> bytes) override;
        bool seen(const std::string& text) const;
        void forget();
        template <class A>
        void fields(A& a) {
            a(texts_);
        }

    private:
        struct Text {
            std::string text;
            std::vector<std::size_t> fallback;  // Knuth-Morris-Pratt: longest proper border of each prefix
            std::size_t matched = 0;
            bool seen = false;
            template <class A>
            void fields(A& a) {
                a(matched)(seen);
            }
        };
        std::vector<Text> texts_;
    };

    // A key of a delivered step still to reach the keyboard.
    struct Waiting {
        bios::KeyStroke key;
        int line = 0;
        template <class A>
        void fields(A& a) {
            a(key.kind)(key.scan)(key.extended)(key.modifiers)(key.code)(key.word)(line);
        }
    };

    const Step* current() const { return next_ >= script_.steps.size() ? nullptr : &script_.steps[next_]; }
    void arm();
    void deliver();
    void type(const Keys& keys, int line);
    // Gives the keyboard as many waiting keys as its buffer has room for; whether it gave any.
    bool feed();
    void perform(const Expect& e, int line);

    Machine& machine_;
    Script script_;
    std::size_t next_ = 0;
    std::optional<PointWatch> watch_;  // the current step's point, once the keys before it have gone
    std::deque<Waiting> waiting_;
    std::size_t emptied_ = 0;  // waiting keys a Ctrl-Break took with the buffer
    int emptied_line_ = 0;
    std::unique_ptr<OutputWatch> output_watch_;
};

}  // namespace pc::script
