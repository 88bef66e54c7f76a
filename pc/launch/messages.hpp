// What a run has to tell the person on the way and at its end (a warning, how it ended, a result
// that could not be written): the session says it to a Messages, and the front end shows it
// where it shows such things, so the session picks no stream of its own.
#pragma once

#include <string>

namespace pc::frontend {

class Messages {
public:
    virtual ~Messages() = default;
    // One message of a line, as "warning: ..." or "GREET.EXE was ended by Ctrl-C": without
    // "dosrun: " or a line end.
    virtual void say(const std::string& line) = 0;
    // The run's results are complete, and standard output ended in the middle of a line (a
    // question the program asked, a prompt it wrote): what is said next, and the shell's prompt,
    // should start a line of their own.
    virtual void output_ended_mid_line() {}
};

// dosrun's standard error: "dosrun: LINE" each, and a line end after output that ended in the
// middle of a line, when standard output and standard error are both the terminal.
class StandardError final : public Messages {
public:
    void say(const std::string& line) override;
    void output_ended_mid_line() override;
};

// Says nothing (tests, fuzzing).
class NoMessages final : public Messages {
public:
    void say(const std::string&) override {}
};

}  // namespace pc::frontend
