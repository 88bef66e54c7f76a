// Fuzzes dosrun's command line and the reading of its inputs, up to a short run.
//
// Input: the arguments, each ended by a zero byte, then one more zero byte, then the bytes of a
// file "in". The arguments are parsed as dosrun parses them (with "in" as the program when no
// program is named); names are of files in a directory of the target's own, which holds "in",
// a directory "dir" and a small program "hello.com", so each input option can be given a file,
// a directory or a device (/dev/zero, /dev/null). (A FIFO that sends nothing costs seconds to
// refuse: the tests have it.) Result files other than --stdout (which goes to "out") are left
// out: the target writes nothing outside its directory.
// Whatever the arguments, dosrun refuses them with its documented errors or runs: an accepted
// number is in range, every input is read within its limit, and a run ends in a status of 0-255.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "fuzz_support.hpp"
#include "launch/input_file.hpp"
#include "launch/options.hpp"
#include "launch/output_file.hpp"
#include "launch/session.hpp"
#include "session/exit_codes.hpp"

namespace {

using pc::fuzz::check;
namespace fs = std::filesystem;

constexpr std::uint64_t kBudget = 20'000;

// The target's directory, made once. (Not the working directory: libFuzzer's own paths are
// relative to that.)
const fs::path& workspace() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("dosrun-cli-fuzz-" + std::to_string(getpid()));
        fs::create_directories(d / "dir");
        // mov dx,10Ch; mov ah,9; int 21h; mov ax,4C00h; int 21h; "hello$"
        const unsigned char hello[] = {0xBA, 0x0C, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00,
                                       0x4C, 0xCD, 0x21, 'h',  'e',  'l',  'l',  'o',  '$'};
        std::ofstream(d / "hello.com", std::ios::binary).write(reinterpret_cast<const char*>(hello), sizeof hello);
        return d;
    }();
    return dir;
}

// A name on the command line, as a file of the workspace unless it is a path from the root.
void in_workspace(std::string& name) {
    if (!name.empty() && name.front() != '/') name = (workspace() / name).string();
}

void run_one(std::span<const std::uint8_t> input) {
    std::vector<std::string> args{"dosrun"};
    std::size_t at = 0;
    for (std::string arg; at < input.size(); ++at) {
        if (input[at] != 0) {
            arg += static_cast<char>(input[at]);
            continue;
        }
        if (arg.empty()) {
            ++at;  // the second zero in a row: the file follows
            break;
        }
        args.push_back(std::exchange(arg, {}));
    }
    if (args.size() > 64) return;
    std::ofstream(workspace() / "in", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(input.data() + at), static_cast<std::streamsize>(input.size() - at));

    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // The program must be named; "in" stands for it when the arguments name none.
    pc::frontend::CommandLine line = pc::frontend::parse_command_line(static_cast<int>(argv.size()), argv.data());
    if (line.kind == pc::frontend::CommandLine::Kind::Mistake && line.program_missing) {
        argv.push_back("in");
        line = pc::frontend::parse_command_line(static_cast<int>(argv.size()), argv.data());
    }
    const bool has_program = line.kind == pc::frontend::CommandLine::Kind::Run;
    pc::frontend::Options& options = line.options;
    if (!has_program || options.interactive || options.debugging()) return;
    check(options.memory_kb >= 10 && options.memory_kb <= 640, "--memory out of range was taken");

    for (std::string* name : {&options.program, &options.stdin_file, &options.script_file, &options.symbols_file})
        in_workspace(*name);
    // Nothing is written outside the workspace.
    options.printer_file.clear();
    options.trace_file.clear();
    options.report_file.clear();
    options.screen_file.clear();
    options.screenshot_file.clear();
    options.record_file.clear();
    if (!options.stdout_target.empty()) {
        const std::string t = options.stdout_target;
        if (t != "PRN" && t != "prn" && t != "NUL" && t != "nul" && t != "CON" && t != "con" && t != "closed" &&
            t != "LPT1" && t != "lpt1")
            options.stdout_target = (workspace() / "out").string();
    }

    pc::frontend::NoMessages messages;
    std::unique_ptr<pc::frontend::Session> session;
    try {
        session = std::make_unique<pc::frontend::Session>(options, messages);
    } catch (const pc::frontend::UsageError&) {
        return;
    } catch (const pc::frontend::LoadFailure&) {
        return;
    } catch (const pc::frontend::WriteFailure&) {
        return;
    }
    check(fs::file_size(options.program) <= pc::frontend::kProgramInput.limit || !fs::is_regular_file(options.program),
          "a program larger than its limit was loaded");
    pc::Machine& m = *session->machine;
    const pc::Outcome outcome = m.run_to_end(std::min(kBudget, options.max_instructions.value_or(kBudget)));
    const int status = pc::exit_status::of(outcome);
    check(status >= 0 && status <= 255, "a status outside 0-255: " + std::to_string(status));
    (void)pc::frontend::report(m, session->program_name, status, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { run_one({data, size}); });
}
