// The documents' sessions and pictures are what dosrun gives: each debugger session of
// docs/debugger.md, run with the command the walkthrough shows above it, prints the transcript
// shown below it, and each picture of the walkthrough and of the README is the screenshot its
// command makes. The commands run as written, from a directory of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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

// The fenced blocks of a Markdown file, in order, without their fences.
std::vector<std::string> fenced_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    std::istringstream in(text);
    std::string line, block;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.starts_with("```")) {
            if (inside) blocks.push_back(block);
            block.clear();
            inside = !inside;
        } else if (inside) {
            block += line + "\n";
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
    const std::vector<std::string> blocks = fenced_blocks(slurp(kSource / "docs" / "debugger.md"));
    const TempDir dir;
    std::set<std::string> run;  // the session files the commands ran
    // In order: a session may take up the state the one before saved.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        if (!blocks[i].starts_with("build/dosrun ") || blocks[i].find("--debug-script") == std::string::npos) continue;
        const std::vector<std::string> words = command_words(blocks[i]);
        SCOPED_TRACE(blocks[i]);
        run.insert(fs::path(option(words, "--debug-script")).filename().string());
        const CommandResult r = run_command(words, dir.path);
        // The program's lines end in CR LF; the walkthrough shows them as a terminal does.
        std::string printed = r.out;
        std::erase(printed, '\r');
        const std::string& shown = blocks[i + 1];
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
