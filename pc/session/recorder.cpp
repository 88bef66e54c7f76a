#include "session/recorder.hpp"

#include <fmt/format.h>


namespace pc::frontend {

Recorder::Recorder(Sink& out, std::string_view header) : out_(out) { out_.write(std::string(header)); }

void Recorder::note(std::string_view text) {
    if (!stopped_) out_.write(fmt::format("# {}\n", text));
}

void Recorder::record(std::uint64_t instruction, script::Action action) {
    if (stopped_) return;
    stopped_ = std::holds_alternative<script::Stop>(action);
    write(script::step_at(instruction, std::move(action)));
}

void Recorder::finish(std::uint64_t final_instruction) {
    if (stopped_) return;
    note(fmt::format("the program's run ended at instruction {}", final_instruction));
    record(final_instruction + 1, script::Stop{});
}

void Recorder::write(const script::Step& step) { out_.write(script::format_step(step) + '\n'); }

}  // namespace pc::frontend
