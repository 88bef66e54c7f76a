// The documents' examples, sessions and pictures are what dosrun gives: the README's commands
// run as written, each debugger session of docs/debugger.md, run with the command the
// walkthrough shows above it, prints the transcript shown below it, and each picture of the
// walkthrough and of the README is the screenshot its command makes. The commands run from a
// directory of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace pc::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOURCE_DIR;

// A directory of the test's own, removed at its end.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("docs-test-" + std::to_string(getpid()));
    TempDir() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A fenced block of a Markdown file: its info string ("sh", or "" for none) and its lines,
// without the fences and the indentation the fence has.
struct Block {
    std::string info, text;
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    std::string line;
    std::optional<Block> open;
    std::size_t indent = 0;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        const bool fence = start != std::string::npos && line.compare(start, 3, "```") == 0;
        if (fence && open) {
            blocks.push_back(*open);
            open.reset();
        } else if (fence) {
            open = Block{line.substr(start + 3), ""};
            indent = start;
        } else if (open) {
            std::size_t cut = 0;
            while (cut < indent && cut < line.size() && line[cut] == ' ') ++cut;
            open->text += line.substr(cut) + "\n";
        }
    }
    return blocks;
}

// A command as a shell reads it (continued lines joined; the documents' commands quote nothing),
// with the checkout's paths made absolute: build/dosrun, build/programs/ and docs/.
std::vector<std::string> command_words(const std::string& block) {
    std::string joined;
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (block[i] == '\\' && i + 1 < block.size() && block[i + 1] == '\n') {
            ++i;
            continue;
        }
        joined += block[i];
    }
    std::vector<std::string> words;
    std::istringstream in(joined);
    for (std::string w; in >> w;) {
        EXPECT_EQ(w.find_first_of("'\"$<>|;"), std::string::npos) << "a word the test does not read as a shell: " << w;
        if (w == "build/dosrun") {
            w = DOSRUN;
        } else if (w.starts_with("build/programs/")) {
            w = std::string(DOS_PROGRAM_DIR) + "/" + w.substr(15);
        } else if (w.starts_with("docs/")) {
            w = (kSource / w).string();
        }
        words.push_back(w);
    }
    return words;
}

// The value that follows an option among the words, or "" when it is not there.
std::string option(const std::vector<std::string>& words, const std::string& name) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == name) return words[i + 1];
    return {};
}

TEST(Docs, TheDebuggerWalkthroughsSessionsPrintWhatItShows) {
    const std::vector<Block> blocks = fenced_blocks(slurp(kSource / "docs" / "debugger.md"));
    const TempDir dir;
    std::set<std::string> run;  // the session files the commands ran
    // In order: a session may take up the state the one before saved.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        const std::string& command = blocks[i].text;
        if (!command.starts_with("build/dosrun ") || command.find("--debug-script") == std::string::npos) continue;
        const std::vector<std::string> words = command_words(command);
        SCOPED_TRACE(command);
        run.insert(fs::path(option(words, "--debug-script")).filename().string());
        const CommandResult r = run_command(words, dir.path);
        // The program's lines end in CR LF; the walkthrough shows them as a terminal does.
        std::string printed = r.out;
        std::erase(printed, '\r');
        const std::string& shown = blocks[i + 1].text;
        EXPECT_NE(printed.find(shown), std::string::npos) << "docs/debugger.md shows:\n"
                                                          << shown << "\nthe session printed:\n"
                                                          << printed << r.err;
        if (const std::string png = option(words, "--screenshot"); !png.empty()) {
            EXPECT_EQ(slurp(dir.path / png), slurp(kSource / "docs" / "debugger" / png))
                << "docs/debugger/" << png << " is not the picture its command makes: make it again with the command";
        }
    }
    for (const auto& entry : fs::directory_iterator(kSource / "docs" / "debugger")) {
        if (entry.path().extension() != ".dbg") continue;
        EXPECT_TRUE(run.count(entry.path().filename().string()))
            << "docs/debugger.md shows no command that runs " << entry.path().filename();
    }
}

// The README's examples of dosrun, each block of commands run as a shell runs it, from a
// directory that has the checkout's build/ and docs/ as they are (and README.md, which an example
// lists): no dosrun in them is refused or fails to run, and what a comment quotes ("1 File(s)
// copied") is what they print. Those that need a person at the terminal, gdb or the tools are
// left out.
TEST(Docs, TheReadmesExamplesRunAsWritten) {
    const TempDir dir;
    fs::create_directories(dir.path / "build");
    fs::create_directory_symlink(DOS_PROGRAM_DIR, dir.path / "build" / "programs");
    fs::create_directory_symlink(DOSC_DIR, dir.path / "build" / "dosc");
    fs::create_directory_symlink(kSource / "docs", dir.path / "docs");
    fs::copy_file(kSource / "README.md", dir.path / "README.md");
    // build/dosrun notes each run's status and arguments.
    const fs::path statuses = dir.path / "statuses";
    {
        std::ofstream wrapper(dir.path / "build" / "dosrun");
        wrapper << "#!/bin/sh\n\"" << DOSRUN << "\" \"$@\"\nstatus=$?\necho \"$status $*\" >> '" << statuses.string()
                << "'\nexit $status\n";
    }
    fs::permissions(dir.path / "build" / "dosrun", fs::perms::owner_all);
    static const std::regex kQuoted("\"([^\"]+)\"");
    int runs = 0;
    for (const Block& block : fenced_blocks(slurp(kSource / "README.md"))) {
        const std::string& script = block.text;
        if (block.info != "sh" || script.find("build/dosrun ") == std::string::npos) continue;
        if (script.find("--debug ") != std::string::npos || script.find("--gdb ") != std::string::npos) continue;
        SCOPED_TRACE(script);
        fs::remove(statuses);
        const CommandResult r = run_command({"/bin/bash", "-c", script}, dir.path);
        std::string printed = r.out + r.err;
        std::erase(printed, '\r');
        std::istringstream ran(slurp(statuses));
        for (std::string line; std::getline(ran, line);) {
            ++runs;
            const int status = std::stoi(line);
            const bool refused = status == 2 || status == 3 || status == 122 || status >= 126;
            EXPECT_FALSE(refused) << "status " << line << "\n" << printed;
        }
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);) {
            const auto comment = line.find(" # ");
            if (comment == std::string::npos) continue;
            const std::string said = line.substr(comment);
            for (std::sregex_iterator it(said.begin(), said.end(), kQuoted), end; it != end; ++it)
                EXPECT_NE(printed.find((*it)[1]), std::string::npos)
                    << "the README says it prints \"" << (*it)[1] << "\"; it printed:\n"
                    << printed;
        }
    }
    EXPECT_GT(runs, 0) << "no example of the README ran";
}

// The README's pictures: each program's screen at the end of its scenario in docs/scenarios/
// (GREET's, which needs none, at its end).
TEST(Docs, TheReadmesPicturesAreTheScreenshotsTheirScenariosMake) {
    const TempDir dir;
    for (const std::string name : {"stopward", "critdemo", "mousepos", "greet"}) {
        SCOPED_TRACE(name);
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::string> words = {DOSRUN, "--screenshot", name + ".png"};
        if (const fs::path scenario = kSource / "docs" / "scenarios" / (name + ".txt"); fs::exists(scenario))
            words.insert(words.end(), {"--script", scenario.string()});
        words.push_back(std::string(DOS_PROGRAM_DIR) + "/" + upper + ".EXE");
        const CommandResult r = run_command(words, dir.path);
        EXPECT_EQ(r.err.find("cannot"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir.path / (name + ".png")), slurp(kSource / "docs" / (name + ".png")))
            << "docs/" << name << ".png is not the picture its scenario ends on: make it again with "
            << "build/dosrun --script docs/scenarios/" << name << ".txt --screenshot docs/" << name
            << ".png build/programs/" << upper << ".EXE";
    }
}

}  // namespace
}  // namespace pc::test
