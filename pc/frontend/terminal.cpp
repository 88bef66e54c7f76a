#include "frontend/terminal.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "frontend/pacing.hpp"
#include "frontend/recorder.hpp"
#include "frontend/screen_view.hpp"
#include "frontend/session.hpp"
#include "frontend/terminal_device.hpp"
#include "frontend/terminal_input.hpp"
#include "frontend/terminal_text.hpp"

namespace pc::frontend {

namespace {

constexpr std::uint8_t kTeletype = 0x0E;

// INT 10h calls other than teletype output: a program that makes one draws on the screen
// itself, which a byte stream cannot show.
std::uint64_t screen_calls(Video& video) {
    std::uint64_t n = 0;
    for (int function = 0; function < 256; ++function)
        if (function != kTeletype) n += video.calls(static_cast<std::uint8_t>(function));
    return n;
}

// One interactive run: the machine paced to the wall clock, the terminal's input delivered
// between slices (and recorded), the program's output shown in line mode until it needs the
// full screen. It is the machine's event source: it learns of the program's first poll, and
// hands every other event to the scenario when one runs alongside.
class InteractiveRun final : public EventSource {
public:
    InteractiveRun(Session& session, const Options& options, TerminalDevice& terminal, Recorder* recorder)
        : session_(session),
          machine_(*session.machine),
          files_(*session.files),
          scenario_(session.runner.get()),
          options_(options),
          terminal_(terminal),
          recorder_(recorder),
          screen_calls_at_start_(screen_calls(machine_.video())) {
        machine_.set_event_source(this);
        machine_.console().attach(console_);
    }
    ~InteractiveRun() override {
        machine_.console().detach(console_);
        machine_.set_event_source(scenario_);
    }
    InteractiveRun(const InteractiveRun&) = delete;
    InteractiveRun& operator=(const InteractiveRun&) = delete;

    void run();
    // Leaves the run's last screen in the terminal's normal buffer.
    void finish();

    // EventSource
    bool on_poll(PollKind kind, bool found_nothing) override {
        if (kind != PollKind::Printer) asked_for_input_ = true;
        return scenario_ && scenario_->on_poll(kind, found_nothing);
    }
    std::uint64_t next_deadline() const override { return scenario_ ? scenario_->next_deadline() : UINT64_MAX; }
    void on_deadline() override {
        if (scenario_) scenario_->on_deadline();
    }
    void on_breakpoint(std::uint32_t linear) override {
        if (scenario_) scenario_->on_breakpoint(linear);
    }
    void on_tick() override {
        if (scenario_) scenario_->on_tick();
    }
    void on_printed() override {
        if (scenario_) scenario_->on_printed();
    }
    void on_printer_call() override {
        if (scenario_) scenario_->on_printer_call();
    }
    // A person is at the keyboard: more input can always come.
    bool exhausted() const override { return false; }

private:
    void take_input();
    void perform(const Command& command);
    void deliver(script::Action action);
    void show();
    std::string status() const;

    const Session& session_;
    Machine& machine_;
    ResultFiles& files_;
    script::Runner* scenario_;
    const Options& options_;
    TerminalDevice& terminal_;
    Recorder* recorder_;
    const std::uint64_t screen_calls_at_start_;

    ChordReader chords_;
    MouseTracker mouse_;
    LineView line_;
    MemorySink console_;  // what the program wrote to the console since the last look
    ScreenView view_;
    bool asked_for_input_ = false;
};

void InteractiveRun::run() {
    Pacer pacer(machine_.config().instructions_per_tick, machine_.instructions(), Pacer::Clock::now());
    while (!machine_.outcome()) {
        if (const int signal = terminal_.signal_received()) {
            deliver(script::Stop{});
            machine_.end_run({.verdict = Outcome::Verdict::Signalled, .message = signal_name(signal), .signal = signal});
            break;
        }
        take_input();
        if (machine_.outcome()) break;
        const std::uint64_t count = machine_.instructions();
        if (options_.max_instructions && count >= *options_.max_instructions) {
            machine_.stop(Outcome::Verdict::Budget, budget_message(session_, options_));
            break;
        }
        const std::uint64_t allowed = pacer.allowed(count, Pacer::Clock::now());
        if (allowed > count) {
            const std::uint64_t end = std::min(pacer.slice_end(count, allowed), options_.max_instructions.value_or(UINT64_MAX));
            machine_.run_for(end - count);
            files_.flush();
            show();
        }
        if (machine_.outcome()) break;
        terminal_.wait_for_input(pacer.wait(machine_.instructions(), Pacer::Clock::now()));
    }
    show();
}

void InteractiveRun::take_input() {
    while (auto input = terminal_.read()) {
        if (machine_.outcome()) return;
        if (const auto* key = std::get_if<TerminalKey>(&*input)) {
            if (const auto command = chords_.feed(*key)) perform(*command);
        } else if (const auto* report = std::get_if<MouseReport>(&*input)) {
            for (const MouseInput& change : mouse_.update(*report)) {
                if (const auto* move = std::get_if<MouseMoveTo>(&change)) deliver(script::MouseMove{move->x, move->y});
                else if (const auto* b = std::get_if<MouseButtonChange>(&change))
                    deliver(script::MouseButtons{b->buttons, b->down});
            }
        } else {
            view_.invalidate();
        }
    }
}

void InteractiveRun::perform(const Command& command) {
    if (const auto* send = std::get_if<SendKey>(&command)) {
        deliver(script::Keys{{send->key}});
    } else if (const auto* printer = std::get_if<ChangePrinter>(&command)) {
        deliver(script::SetPrinter{printer->state});
    } else {
        deliver(script::Stop{});
        machine_.stop(Outcome::Verdict::Left, "left with Ctrl-] q");
    }
}

// Hands an event to the machine now, between two slices, and writes it down.
void InteractiveRun::deliver(script::Action action) {
    const std::uint64_t at = machine_.instructions();
    if (const auto* keys = std::get_if<script::Keys>(&action)) {
        for (const auto& k : keys->keys) machine_.press_key(k);
    } else if (const auto* move = std::get_if<script::MouseMove>(&action)) {
        machine_.mouse_move(move->x, move->y);
    } else if (const auto* buttons = std::get_if<script::MouseButtons>(&action)) {
        machine_.mouse_buttons(buttons->buttons, buttons->down);
    } else if (const auto* printer = std::get_if<script::SetPrinter>(&action)) {
        machine_.set_printer_state(printer->state);
    }
    if (recorder_) recorder_->record(at, std::move(action));
}

void InteractiveRun::show() {
    const std::vector<std::uint8_t> out = console_.take();
    if (!terminal_.full_screen()) {
        if (!out.empty()) terminal_.write(line_.translate(out));
        if (!asked_for_input_ && screen_calls(machine_.video()) == screen_calls_at_start_) return;
        terminal_.enter_full_screen();
        view_.invalidate();
    }
    view_.draw(machine_.screen(), status());
}

std::string InteractiveRun::status() const {
    if (const std::string prompt = chords_.prompt(); !prompt.empty()) return prompt;
    if (!chords_.notice().empty()) return chords_.notice();
    return fmt::format("Ctrl-] then: b Break  a Alt code  r o p printer  q leave  ]   | printer {}",
                       name(machine_.printer().state()));
}

void InteractiveRun::finish() {
    if (!terminal_.full_screen() && line_.screen_matches(machine_.screen())) return;
    terminal_.leave_full_screen();
    // The normal screen shows what line mode wrote; the final screen takes its place.
    terminal_.write(terminal_.erase_lines_above(line_.rows_down()));
    terminal_.write(screen_for_terminal(machine_.screen(), terminal_.colours()));
}

}  // namespace

int run_interactive(const Options& options) {
    if (!isatty(STDIN_FILENO))
        throw UsageError("the terminal screen needs a terminal on standard input (run without --interactive)");
    if (!options.record_file.empty() && !options.script_file.empty())
        throw UsageError("--record cannot be used with --script: a recording holds only what is typed at the terminal");
    Session session = open_session(options);
    std::optional<Recorder> recorder;
    if (OutputFile* file = session.files->record()) recorder.emplace(*file, options.record_file, session.program_name);
    {
        TerminalDevice terminal;
        InteractiveRun run(session, options, terminal, recorder ? &*recorder : nullptr);
        run.run();
        run.finish();
    }
    if (recorder) recorder->finish(session.machine->instructions());
    return finish_session(session);
}

}  // namespace pc::frontend
