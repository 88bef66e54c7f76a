// Writes what a person did at a front end as a scenario that replays it: one step per event,
// each at the instruction count at which the front end delivered it, so that
// `dosrun --script FILE --headless PROGRAM` gives the same run byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output/sink.hpp"
#include "script/script.hpp"

namespace pc::frontend {

class Recorder {
public:
    // Writes to `out` (the --record file, the web page's download), starting with `header`:
    // comment lines that say what it is and the command that replays it.
    Recorder(Sink& out, std::string_view header);

    // One event, delivered when the machine had run `instruction` instructions.
    void record(std::uint64_t instruction, script::Action action);
    // A comment line (`text` without its "# "), unless the recording has stopped.
    void note(std::string_view text);
    bool stopped() const { return stopped_; }

    // The run is over at `final_instruction`. Unless a stop was recorded, a last step stops the
    // replay one instruction after that point: a faithful replay has ended by then, and until
    // then the scenario is not used up, so a program that still polls is not taken for starving.
    void finish(std::uint64_t final_instruction);

private:
    void write(const script::Step& step);

    Sink& out_;
    bool stopped_ = false;
};

}  // namespace pc::frontend
