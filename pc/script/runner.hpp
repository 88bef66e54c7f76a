// Runs a scenario against the machine: each step waits for its point, then its actions reach
// the machine's keyboard, mouse and printer, or check what the screen and the output show.
#pragma once

#include <cstdint>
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
    bool exhausted() const override { return next_ >= script_.steps.size(); }
    // Where the scenario is; going back re-arms the breakpoint of the step it waits for.
    void fields(state::Archive& a) override;

    // A run taken up from a saved state starts the scenario here: the first step's point counts
    // from now, and `expect output contains` looks at what the program writes from now on.
    void begin_here();

    std::size_t steps_delivered() const { return next_; }
    // The step whose point the run waits for now, if any.
    const Step* waiting_step() const { return current(); }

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

    const Step* current() const { return exhausted() ? nullptr : &script_.steps[next_]; }
    void arm();
    void deliver();
    void perform(const Expect& e, int line);

    Machine& machine_;
    Script script_;
    std::size_t next_ = 0;
    std::optional<PointWatch> watch_;  // the current step's point
    std::unique_ptr<OutputWatch> output_watch_;
};

}  // namespace pc::script
