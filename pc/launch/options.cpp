#include "launch/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>

#include "dos/dos.hpp"
#include "hostfs/host_directory.hpp"
#include "launch/input_file.hpp"
#include "output/printable.hpp"
#include "session/exit_codes.hpp"

namespace pc::frontend {

namespace {

std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace

std::vector<DriveMount> drive_mounts(const Options& o) {
    if (o.no_drives && !o.drives.empty()) throw UsageError("--no-drives and --drive: give one of them");
    std::vector<DriveMount> mounts;
    if (o.no_drives) return mounts;
    const std::vector<std::string> specs = o.drives.empty() ? std::vector<std::string>{"C=."} : o.drives;
    for (const auto& spec : specs) {
        const auto eq = spec.find('=');
        std::string letter = upper(spec.substr(0, eq));
        if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
        if (eq == std::string::npos || letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z' ||
            eq + 1 >= spec.size())
            throw UsageError(fmt::format("--drive {}: give LETTER=DIR, e.g. C=. or D=data,ro", spec));
        // DIR, then the flags: ",ro" or ",rw" (the default), ",dotfiles".
        std::string dir = spec.substr(eq + 1);
        HostDirectory::Access access;
        bool ro = false, rw = false;
        for (std::size_t comma; (comma = dir.rfind(',')) != std::string::npos && comma > 0;) {
            const std::string flag = dir.substr(comma + 1);
            if (flag == "ro")
                ro = true;
            else if (flag == "rw")
                rw = true;
            else if (flag == "dotfiles")
                access.dot_files = true;
            else
                break;
            dir.resize(comma);
        }
        if (ro && rw) throw UsageError(fmt::format("--drive {}: give ,ro or ,rw, not both", spec));
        access.read_only = ro;
        for (const auto& m : mounts)
            if (m.letter == letter[0])
                throw UsageError(fmt::format("--drive {}: drive {}: is given twice", spec, letter));
        try {
            mounts.push_back({letter[0], std::make_shared<HostDirectory>(dir, access)});
        } catch (const std::runtime_error& e) {
            if (o.drives.empty())
                throw UsageError(
                    fmt::format("C: is the current directory, which cannot be opened: {} (--no-drives runs "
                                "without it)",
                                e.what()));
            const auto comma = dir.rfind(',');
            throw UsageError(fmt::format(
                "--drive {}: {}{}", spec, e.what(),
                comma != std::string::npos && comma > 0
                    ? fmt::format(" (\"{}\" is no flag: after DIR come ,ro ,rw ,dotfiles)", dir.substr(comma + 1))
                    : ""));
        }
    }
    return mounts;
}

namespace {

ClockStart clock_start(const Options& o) {
    const std::string& when = o.clock;
    // Given, it names a time: an empty one is a mistake, not the default.
    if (when.empty() && o.clock_given)
        throw UsageError("--clock \"\": give \"YYYY-MM-DD HH:MM:SS\" (1980 to 2099) or \"host\"");
    if (when.empty() && !o.at_terminal) return {};
    ClockStart c;
    if (when.empty() || when == "host") {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        c = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        if (c.year < 1980 || c.year > 2099) c = {};
        return c;
    }
    char tail = 0;
    const int n = std::sscanf(when.c_str(), "%d-%d-%d %d:%d:%d%c", &c.year, &c.month, &c.day, &c.hour, &c.minute,
                              &c.second, &tail);
    if ((n != 3 && n != 6) || !Dos::valid_clock(c))
        throw UsageError(fmt::format("--clock {}: give \"YYYY-MM-DD HH:MM:SS\" (1980 to 2099) or \"host\"", when));
    if (n == 3) c.hour = c.minute = c.second = 0;
    return c;
}

}  // namespace

MachineConfig machine_config(const Options& o) {
    MachineConfig c;
    // DOS version "X.Y"
    {
        unsigned major = 0, minor = 0;
        char dot = 0;
        if (std::sscanf(o.dos_version.c_str(), "%u%c%u", &major, &dot, &minor) < 1 || major < 1 || major > 7 ||
            (dot && dot != '.') || minor > 99)
            throw UsageError(fmt::format("--dos-version {}: give a version such as 2.11, 3.30 or 5.0", o.dos_version));
        if (minor < 10 && o.dos_version.find('.') != std::string::npos &&
            o.dos_version.substr(o.dos_version.find('.') + 1).size() == 1)
            minor *= 10;  // "3.3" is 3.30
        c.dos_version = {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
    }
    if (o.memory_kb < 10 || o.memory_kb > 640)
        throw UsageError(fmt::format("--memory {}: give 10 to 640 (KB of conventional memory)", o.memory_kb));
    c.memory_kb = o.memory_kb;
    if (const auto model = cpu::model_from_option(o.cpu))
        c.cpu = *model;
    else
        throw UsageError(fmt::format("--cpu {}: give 8086 or 286", o.cpu));
    if (o.mouse == "2")
        c.mouse = MouseSetup::TwoButtons;
    else if (o.mouse == "3")
        c.mouse = MouseSetup::ThreeButtons;
    else if (o.mouse == "none")
        c.mouse = MouseSetup::AbsentIret;
    else if (o.mouse == "null")
        c.mouse = MouseSetup::AbsentNull;
    else
        throw UsageError(fmt::format("--mouse {}: give 2, 3, none or null", o.mouse));
    c.printer_port = !o.no_printer_port;
    c.paper_limit = o.paper_limit;
    c.drives = drive_mounts(o);
    c.disk_limit = o.disk_limit;
    for (const auto& v : o.environment) {
        const auto eq = v.find('=');
        if (eq == std::string::npos || eq == 0 || v.find_first_of(std::string("\0 ", 2)) < eq)
            throw UsageError(fmt::format("--env {}: give NAME=VALUE", v));
        c.environment.push_back(v);
    }
    std::size_t environment_bytes = 64;  // COMSPEC, PATH and the program's path
    for (const auto& v : c.environment) environment_bytes += v.size() + 1;
    if (environment_bytes > 32768) throw UsageError("--env: the environment is larger than DOS's 32 KB");
    c.clock = clock_start(o);
    c.strict = !o.lenient;
    c.trace = !o.trace_file.empty() || o.debug_calls;

    if (!o.stdin_file.empty()) {
        c.streams.input = StandardStreams::Input::Bytes;
        c.streams.input_bytes = read_input(o.stdin_file, kStdinInput);
    }
    const std::string target = upper(o.stdout_target);
    if (o.stdout_target.empty() || target == "CON")
        c.streams.output = StandardStreams::Output::Console;
    else if (target == "PRN" || target == "LPT1")
        c.streams.output = StandardStreams::Output::Printer;
    else if (target == "NUL")
        c.streams.output = StandardStreams::Output::Nul;
    else if (o.stdout_target == "closed")
        c.streams.output = StandardStreams::Output::Closed;
    else
        c.streams.output = StandardStreams::Output::Capture;
    if (o.stdout_limit) {
        if (c.streams.output != StandardStreams::Output::Capture)
            throw UsageError("--stdout-limit needs --stdout FILE");
        c.streams.output_limit = *o.stdout_limit;
    }
    return c;
}

}  // namespace pc::frontend
