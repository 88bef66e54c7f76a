// The files a run's results go to, as the options name them. All are opened before the run, so
// that a missing directory or a file that cannot be written is found before anything runs. The
// results that grow as the run goes (standard output redirected to a file, the paper, the trace,
// the recording, and headless the console on dosrun's standard output) stream into their files
// through bounded buffers; the screen, the picture and the report are written at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launch/messages.hpp"
#include "launch/options.hpp"
#include "launch/output_file.hpp"
#include "machine/config.hpp"
#include "session/screenshot.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::frontend {

class ResultFiles {
public:
    // How much of each streaming result a saved run wrote, for a run that goes on from it: its
    // files go on after that much.
    struct Continued {
        std::uint64_t redirected = 0;
        std::uint64_t paper = 0;
        std::uint64_t trace = 0;
    };
    // Opens every result file the options name, changing none yet: a file that is there keeps
    // what it holds until take(). Throws WriteFailure naming every one that cannot be written
    // (then none is left changed, and none is left made).
    ResultFiles(const Options& options, const MachineConfig& config, Messages& messages,
                const Continued* continued = nullptr);
    // Without take(), the files stay as they were (those made are removed again).
    ~ResultFiles();
    ResultFiles(const ResultFiles&) = delete;
    ResultFiles& operator=(const ResultFiles&) = delete;
    // Everything else is ready too: the files are emptied (or cut after what a saved run wrote
    // in them; one that does not hold that much is emptied, with a warning to `messages`) for the
    // run to write. Throws WriteFailure.
    void take();

    // Attaches the streaming files to the machine's channels.
    void connect(Machine& machine);
    // The console to dosrun's own standard output (the headless front end).
    void pass_console_through(Machine& machine);
    // dosrun's own standard output as a result file, for a front end that writes there itself.
    OutputFile& standard_output();
    // Whether what went to dosrun's standard output ends inside a line.
    bool standard_output_ends_mid_line() const { return console_ && console_->ends_mid_line(); }
    // The --record file, or null.
    OutputFile* record() const { return record_.get(); }

    // Writes out what the streaming files have gathered.
    void flush();
    // The run is over: the streaming files are completed and closed, the screen and its picture
    // written.
    void finish_streams(const Machine& machine);
    // The report, last of all (`text` may list the failures so far), made only when --report
    // names a file (wants_report).
    bool wants_report() const { return report_ != nullptr; }
    void write_report(const std::string& text);
    // The --save-state file: its bytes, or why the run could not be saved.
    void write_state(const std::vector<std::uint8_t>& bytes);
    void state_not_written(const std::string& reason);
    // Every result that could not be written, one line each.
    std::vector<std::string> failures() const;

private:
    std::vector<OutputFile*> files() const;

    std::unique_ptr<OutputFile> stdout_file_, printer_, trace_, record_, console_;
    std::unique_ptr<OutputFile> screen_, screenshot_, report_, state_;
    std::optional<std::string> state_failure_;
    bool state_done_ = false;
    std::optional<Font> font_;
    std::optional<std::string> font_failure_;
    std::uint64_t trace_limit_;
    Messages& messages_;
    // What take() does with each file: the bytes kept of it.
    struct Kept {
        OutputFile* file;
        std::uint64_t length;
    };
    std::vector<Kept> kept_;
    bool taken_ = false;
};

}  // namespace pc::frontend
