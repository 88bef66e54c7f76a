#include "launch/replay_command.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

namespace pc::frontend {

namespace {

// This very dosrun, by its full path.
std::string this_program() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("dosrun") : self.string();
}

}  // namespace

std::string shell_word(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_@%+=:,./-") == std::string::npos;
    if (plain) return word;
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `clock`: where DOS's clock started (at the terminal, the host's time then), so that the replay
// sees the same dates and times.
std::string replay_command(const Options& o, const ClockStart& clock) {
    const Options defaults;
    std::vector<std::string> words{this_program(), "--headless", "--script", o.record_file};
    auto add = [&](const char* option, const std::string& value) {
        words.emplace_back(option);
        words.push_back(value);
    };
    if (!o.stdin_file.empty()) add("--stdin", o.stdin_file);
    if (!o.stdout_target.empty()) add("--stdout", o.stdout_target);
    if (o.stdout_limit) add("--stdout-limit", std::to_string(*o.stdout_limit));
    if (o.printer_state != defaults.printer_state) add("--printer-state", o.printer_state);
    if (o.no_printer_port) words.emplace_back("--no-printer-port");
    if (o.paper_limit != defaults.paper_limit) add("--paper-limit", std::to_string(o.paper_limit));
    if (!o.symbols_file.empty()) add("--symbols", o.symbols_file);
    if (o.max_instructions) add("--max-instructions", std::to_string(*o.max_instructions));
    if (o.dos_version != defaults.dos_version) add("--dos-version", o.dos_version);
    if (o.memory_kb != defaults.memory_kb) add("--memory", std::to_string(o.memory_kb));
    if (o.mouse != defaults.mouse) add("--mouse", o.mouse);
    if (o.lenient) words.emplace_back("--lenient");
    if (o.cpu != defaults.cpu) add("--cpu", o.cpu);
    for (const auto& d : o.drives) add("--drive", d);
    if (o.no_drives) words.emplace_back("--no-drives");
    if (o.disk_limit != defaults.disk_limit) add("--disk-limit", std::to_string(o.disk_limit));
    for (const auto& e : o.environment) add("--env", e);
    add("--clock", fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", clock.year, clock.month, clock.day, clock.hour,
                               clock.minute, clock.second));
    if (!o.load_state.empty()) add("--load-state", o.load_state);
    words.push_back(o.program);
    for (const auto& a : o.arguments) words.push_back(a);
    std::string line;
    for (const auto& w : words) {
        if (!line.empty()) line += ' ';
        line += shell_word(w);
    }
    return line;
}

std::string recording_header(const std::string& program_name, const std::string& replay) {
    return fmt::format(
        "# {} as it was used at the terminal; replay it, from the directory it was recorded in, with\n"
        "#   {}\n",
        program_name, replay);
}

}  // namespace pc::frontend
