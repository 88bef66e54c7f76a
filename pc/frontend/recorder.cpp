#include "frontend/recorder.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace pc::frontend {

namespace {

script::Step step_at(std::uint64_t instruction, script::Action action) {
    script::Step step;
    step.point.kind = script::Point::Kind::AtInstruction;
    step.point.count = instruction;
    step.actions.push_back(std::move(action));
    return step;
}

}  // namespace

Recorder::Recorder(Sink& out, const std::string& path, const std::string& program_name) : out_(out) {
    out_.write(fmt::format("# {} as it was used at the terminal; replay it with\n"
                           "#   dosrun --headless --script {} {}\n",
                           program_name, path, program_name));
}

void Recorder::record(std::uint64_t instruction, script::Action action) {
    if (stopped_) return;
    stopped_ = std::holds_alternative<script::Stop>(action);
    write(step_at(instruction, std::move(action)));
}

void Recorder::finish(std::uint64_t final_instruction) {
    if (stopped_) return;
    out_.write(fmt::format("# the program's run ended at instruction {}\n", final_instruction));
    record(final_instruction + 1, script::Stop{});
}

void Recorder::write(const script::Step& step) {
    out_.write(script::format_step(step) + '\n');
}

}  // namespace pc::frontend
