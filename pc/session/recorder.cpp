#include "session/recorder.hpp"

#include <fmt/format.h>


namespace pc::frontend {

Recorder::Recorder(Sink& out, const std::string& program_name, const std::string& replay) : out_(out) {
    out_.write(
        fmt::format("# {} as it was used at the terminal; replay it, from the directory it was recorded in, with\n"
                    "#   {}\n",
                    program_name, replay));
}

void Recorder::record(std::uint64_t instruction, script::Action action) {
    if (stopped_) return;
    stopped_ = std::holds_alternative<script::Stop>(action);
    write(script::step_at(instruction, std::move(action)));
}

void Recorder::finish(std::uint64_t final_instruction) {
    if (stopped_) return;
    out_.write(fmt::format("# the program's run ended at instruction {}\n", final_instruction));
    record(final_instruction + 1, script::Stop{});
}

void Recorder::write(const script::Step& step) { out_.write(script::format_step(step) + '\n'); }

}  // namespace pc::frontend
