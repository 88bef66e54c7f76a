// dosrun as a user installs it: `cmake --install` into a prefix of its own, the installed command
// run from a directory that has nothing to do with the build, its manual page and the examples
// in it, its shell completion, and the Debian package CPack makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace {

namespace fs = std::filesystem;
using pc::test::CommandResult;
using pc::test::run_command;
using pc::test::slurp;

CommandResult shell(const std::string& script, const fs::path& cwd = {}) {
    return run_command({"/bin/bash", "-c", script}, cwd);
}

// A path as one shell word (the tests' paths hold no quote).
std::string quoted(const fs::path& p) {
    std::string word(1, '\'');
    word.append(p.string()).push_back('\'');
    return word;
}

const std::vector<std::string> kBuiltin = {"GREET", "STOPWARD", "CRITDEMO", "MOUSEPOS"};

// One installation for the suite: installed into one prefix and then moved to another, so that
// nothing in it may depend on where it was put; and for each test an empty working directory of
// the user's own.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("dosrun-install-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
        const CommandResult install =
            run_command({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", (root_ / "first").string()});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        fs::rename(root_ / "first", root_ / "prefix");
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    // Each test starts in an empty directory of the user's.
    void SetUp() override {
        fs::remove_all(work());
        fs::create_directories(work());
    }

    static fs::path prefix() { return root_ / "prefix"; }
    static fs::path work() { return root_ / "work"; }
    static std::string dosrun() { return (prefix() / "bin" / "dosrun").string(); }
    static CommandResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {dosrun(), "--headless"});
        return run_command(args, work());
    }
    // The installed files, relative to the prefix.
    static std::set<std::string> installed_files() {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(prefix()))
            if (!entry.is_directory()) files.insert(fs::relative(entry.path(), prefix()).string());
        return files;
    }

    static fs::path root_;
};
fs::path Installed::root_;

TEST_F(Installed, HoldsTheCommandItsProgramsManualAndCompletion) {
    std::set<std::string> want = {"bin/dosrun", "share/man/man1/dosrun.1", "share/bash-completion/completions/dosrun",
                                  "share/zsh/site-functions/_dosrun"};
    for (const auto& name : kBuiltin) {
        want.insert("share/dosrun/programs/" + name + ".EXE");
        want.insert("share/dosrun/programs/" + name + ".map");
        want.insert("share/dosrun/programs/" + name + ".lst");
    }
    for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "docs" / "scenarios"))
        want.insert("share/dosrun/scenarios/" + entry.path().filename().string());
    EXPECT_EQ(installed_files(), want);
}

// Each program that comes with dosrun, by name (in any case, with or without .EXE) from a
// directory of the user's, with the scenario that comes with it and the labels of its map.
TEST_F(Installed, RunsTheProgramsThatComeWithItByName) {
    const fs::path scenarios = prefix() / "share" / "dosrun" / "scenarios";
    const CommandResult greet = run({"greet"});
    EXPECT_EQ(greet.status, 0) << greet.err;
    EXPECT_EQ(greet.out, "\r\nHello World!\r\n");
    EXPECT_EQ(run({"GREET.EXE"}).out, "\r\nHello World!\r\n");

    const fs::path trap = work() / "trap.txt";
    std::ofstream(trap) << "type \"hi\"\nctrl-break\nat label break_trap: expect screen contains \"hi\"\nkey Esc\n";
    const CommandResult stopward = run({"--script", trap.string(), "STOPWARD"});
    EXPECT_EQ(stopward.status, 0) << stopward.err;
    EXPECT_NE(stopward.out.find("hi"), std::string::npos) << stopward.out;

    const CommandResult critdemo = run(
        {"--script", (scenarios / "critdemo.txt").string(), "--printer", (work() / "paper.txt").string(), "critdemo"});
    EXPECT_EQ(critdemo.status, 121) << critdemo.err;
    EXPECT_NE(slurp(work() / "paper.txt").find("************"), std::string::npos);

    const CommandResult mousepos = run(
        {"--script", (scenarios / "mousepos.txt").string(), "--screen", (work() / "screen.txt").string(), "MousePos"});
    EXPECT_EQ(mousepos.status, 121) << mousepos.err;
    EXPECT_EQ(run({"--mouse", "none", "mousepos"}).out, "\r\nMouse not available\r\n");
}

// A program of the current directory comes first, as the DOS shell takes it: SEVEN.COM is
// MOV AH,4Ch; MOV AL,7; INT 21h, and one named GREET.COM hides the GREET that comes with dosrun.
TEST_F(Installed, RunsTheCurrentDirectorysProgramsFirst) {
    const std::string seven("\xB4\x4C\xB0\x07\xCD\x21", 6);
    std::ofstream(work() / "SEVEN.COM", std::ios::binary) << seven;
    EXPECT_EQ(run({"seven"}).status, 7);
    std::ofstream(work() / "greet.com", std::ios::binary) << seven;
    EXPECT_EQ(run({"GREET"}).status, 7);
    fs::remove(work() / "greet.com");
    // A name with a directory is that path only.
    const CommandResult elsewhere = run({"./STOPWARD"});
    EXPECT_EQ(elsewhere.status, 3);
    EXPECT_NE(elsewhere.err.find("cannot read ./STOPWARD"), std::string::npos) << elsewhere.err;
}

// Nothing the installed dosrun does reads the source or the build folder: no path of theirs is in
// it, and with both hidden under empty directories (a mount namespace, where one can be made) it
// runs the same.
TEST_F(Installed, NeedsNeitherTheSourcesNorTheBuild) {
#ifndef DOSPC_SANITIZED  // a sanitized build names its sources in its own diagnostics
    const std::string binary = slurp(dosrun());
    for (const char* dir : {SOURCE_DIR, BUILD_DIR}) {
        const std::string path = fs::canonical(dir).string();
        EXPECT_EQ(binary.find(path), std::string::npos) << "bin/dosrun holds " << path;
    }
#endif
    const CommandResult hidden = shell(
        "unshare --mount --propagation private true 2>/dev/null || exit 77\n"
        "exec unshare --mount --propagation private bash -c '"
        "mount -t tmpfs none " +
        fs::canonical(SOURCE_DIR).string() + " || exit 78; mount -t tmpfs none " + fs::canonical(BUILD_DIR).string() +
        " 2>/dev/null; cd " + work().string() + " && " + dosrun() + " --headless --screen s.txt greet'");
    if (hidden.status == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(hidden.out, "\r\nHello World!\r\n");
}

TEST_F(Installed, SaysItsVersion) {
    const CommandResult version = run_command({dosrun(), "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(std::regex_match(
        version.out, std::regex("dosrun " PROJECT_VERSION "( \\(commit [0-9a-f]{12}( \\+ changes)?\\))?\n")))
        << version.out;
    EXPECT_EQ(version.err, "");
}

// The manual page renders at 80 columns with no warning from man or groff, and holds what a
// reader looks for.
TEST_F(Installed, ManualPageRendersWithoutWarnings) {
    const fs::path page = prefix() / "share" / "man" / "man1" / "dosrun.1";
    const CommandResult man = shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l " + quoted(page));
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    for (const char* said :
         {"EXIT STATUS", "SCENARIOS", "--max-instructions N", "128+N", "at label NAME[+N]", "share/dosrun/programs"})
        EXPECT_NE(man.out.find(said), std::string::npos) << said;
    const CommandResult groff = shell("groff -man -ww -z -Tutf8 " + quoted(page));
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
    // Found by man through the prefix's share/man, as `man dosrun` finds it under /usr.
    const CommandResult found = shell("MANPATH=" + quoted(prefix() / "share" / "man") + " man -w dosrun");
    EXPECT_EQ(found.out, page.string() + "\n");
}

// The manual page's text with roff's escapes for the characters it writes taken out: \- is -, \e
// a backslash, \(dq and \(aq quotes; font changes and \& are nothing.
std::string roff_text(std::string line) {
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\-", "-"}, {"\\e", "\\"}, {"\\(dq", "\""}, {"\\(aq", "'"}, {"\\(en", "-"},
        {"\\fB", ""}, {"\\fI", ""},  {"\\fR", ""},    {"\\fP", ""},   {"\\&", ""}};
    for (const auto& [from, to] : escapes)
        for (std::size_t at; (at = line.find(from)) != std::string::npos;) line.replace(at, from.size(), to);
    return line;
}

// The lines of `text` after the line `first`, up to the next line beginning with `next` (an empty
// `next`: up to the next blank line).
std::vector<std::string> section(const std::string& text, const std::string& first, const std::string& next) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (inside && (next.empty() ? line.empty() : line.rfind(next, 0) == 0)) break;
        if (inside) lines.push_back(line);
        if (line == first) inside = true;
    }
    return lines;
}

// roff for text: - as \-.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The manual page and --help name the same options, each with an entry of its own under OPTIONS,
// and the same exit statuses with the same meanings; its header names this version.
TEST(Manual, AgreesWithHelp) {
    const CommandResult help = run_command({DOSRUN, "--help"});
    ASSERT_EQ(help.status, 0);
    const std::string page = slurp(fs::path(SOURCE_DIR) / "docs" / "dosrun.1");
    const std::regex option("(^|[ ,])(--?[a-z][a-z0-9-]*)");
    const auto options_in = [&](const std::string& line, std::size_t before) {
        std::set<std::string> found;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), option); it != std::sregex_iterator(); ++it)
            if (static_cast<std::size_t>(it->position(2)) < before) found.insert((*it)[2]);
        return found;
    };
    std::set<std::string> in_help, in_page;
    for (const auto& line : section(help.out, "Options:", ""))
        if (line.rfind("  -", 0) == 0) in_help.merge(options_in(line, 26));
    bool entry = false;
    for (const auto& line : section(page, ".SH OPTIONS", ".SH ")) {
        if (entry && (line.rfind(".B ", 0) == 0 || line.rfind(".BI ", 0) == 0 || line.rfind(".BR ", 0) == 0))
            in_page.merge(options_in(roff_text(line.substr(line.find(' '))), std::string::npos));
        entry = line.rfind(".TP", 0) == 0;
    }
    for (const auto& o : in_help)
        EXPECT_TRUE(in_page.count(o)) << o << " is in --help, not under OPTIONS in docs/dosrun.1";
    for (const auto& o : in_page)
        EXPECT_TRUE(in_help.count(o)) << o << " is under OPTIONS in docs/dosrun.1, not in --help";
    EXPECT_GT(in_help.size(), 20u);

    // The statuses: --help's table, its wrapped lines joined; the page's .TP entries.
    // Each as "STATUS  MEANING".
    std::vector<std::string> help_statuses, page_statuses;
    for (const auto& line : section(help.out, "Exit status:", "")) {
        if (line.size() > 9 && line[2] != ' ')
            help_statuses.push_back(line.substr(2, line.find(' ', 2) - 2) + "  " + line.substr(9));
        else if (line.size() > 9 && !help_statuses.empty())
            help_statuses.back() += " " + line.substr(9);
    }
    std::string expected_roff;
    for (const auto& status : help_statuses) {
        const std::size_t gap = status.find("  ");
        expected_roff += std::string(expected_roff.empty() ? ".TP 8" : ".TP") + "\n.B " + roff(status.substr(0, gap)) +
                         "\n" + roff(status.substr(gap + 2)) + "\n";
    }
    enum { Between, Name, Text } at = Between;
    for (const auto& line : section(page, ".SH EXIT STATUS", ".SH ")) {
        if (line.rfind(".TP", 0) == 0) {
            at = Name;
        } else if (at == Name && line.rfind(".B ", 0) == 0) {
            page_statuses.push_back(roff_text(line.substr(3)) + " ");
            at = Text;
        } else if (at == Text && !line.empty() && line[0] != '.') {
            page_statuses.back() += " " + roff_text(line);
        }
    }
    EXPECT_EQ(page_statuses, help_statuses) << "docs/dosrun.1's EXIT STATUS must hold, with - written \\-:\n"
                                            << expected_roff;
    EXPECT_GT(help_statuses.size(), 10u);

    const CommandResult version = run_command({DOSRUN, "--version"});
    EXPECT_NE(page.find("\n.TH DOSRUN 1 \"\" \"dosrun " PROJECT_VERSION "\""), std::string::npos)
        << "the page's .TH names dosrun " PROJECT_VERSION;
    EXPECT_EQ(version.out.rfind("dosrun " PROJECT_VERSION, 0), 0u) << version.out;
}

// The manual page's examples, each run by bash as written in an empty directory of the user's
// with the installed dosrun on the PATH (the Debian package's /usr/share/dosrun is this prefix's
// share/dosrun): none is refused or fails to run, and what the page says they write is written.
TEST_F(Installed, RunsTheManualsExamplesAsWritten) {
    const std::string page = slurp(fs::path(SOURCE_DIR) / "docs" / "dosrun.1");
    std::vector<std::string> examples;
    std::optional<std::string> open;
    for (const auto& line : section(page, ".SH EXAMPLES", ".SH ")) {
        if (line == ".nf") {
            open.emplace();
        } else if (line == ".fi" && open) {
            examples.push_back(*open);
            open.reset();
        } else if (open) {
            std::string text = roff_text(line);
            for (std::size_t at; (at = text.find("/usr/share/dosrun")) != std::string::npos;)
                text.replace(at, 17, (prefix() / "share" / "dosrun").string());
            *open += text + "\n";
        }
    }
    ASSERT_FALSE(examples.empty()) << "docs/dosrun.1 has no examples under EXAMPLES";
    // Each dosrun run notes its status.
    const std::string noted = "dosrun() { command dosrun \"$@\"; local s=$?; echo $s >> statuses; return $s; }\n";
    for (const auto& example : examples) {
        SCOPED_TRACE(example);
        SetUp();  // each in an empty directory
        const CommandResult r =
            shell("export PATH=" + quoted(prefix() / "bin") + ":\"$PATH\"\n" + noted + example, work());
        std::istringstream statuses(slurp(work() / "statuses"));
        int runs = 0;
        for (std::string status; std::getline(statuses, status); ++runs) {
            const int s = std::stoi(status);
            EXPECT_FALSE(s == 2 || s == 3 || s == 122 || s >= 126) << "status " << s << "\n" << r.out << r.err;
        }
        EXPECT_GT(runs, 0) << "the example runs no dosrun";
        for (const char* made : {"greeting.txt", "final.txt", "paper.txt", "calls.txt", "out.txt"}) {
            if (example.find(made) == std::string::npos) continue;
            EXPECT_TRUE(fs::exists(work() / made) && fs::file_size(work() / made) > 0) << made;
        }
        if (example.find("SEVEN.COM") != std::string::npos) {
            EXPECT_EQ(r.out, "7\n") << "its exit code";
        }
    }
}

// The bash completion, as bash runs it at a Tab: the options of --help, the words of a value, the
// programs that come with dosrun and the current directory's.
TEST_F(Installed, BashCompletesOptionsValuesAndPrograms) {
    std::ofstream(work() / "TOOL.COM") << "x";
    std::ofstream(work() / "notes.txt") << "x";
    fs::create_directories(work() / "sub");
    using List = std::vector<std::string>;
    // complete({WORD..., CURRENT}): what _dosrun offers for the last word, one a line, sorted.
    const auto complete = [&](const List& words) {
        std::string array = "'" + dosrun() + "'";
        for (const auto& w : words) array += " '" + w + "'";
        const CommandResult r = shell("source " + quoted(prefix() / "share/bash-completion/completions/dosrun") +
                                          "\ncomplete -p dosrun\nCOMP_WORDS=(" + array +
                                          ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                          "_dosrun\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort",
                                      work());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string registered = "complete -F _dosrun dosrun\n";
        EXPECT_EQ(r.out.rfind(registered, 0), 0u) << r.out;
        List lines;
        std::istringstream in(r.out.substr(std::min(r.out.size(), registered.size())));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    };
    // Every option --help names, and nothing else.
    const CommandResult help = run_command({dosrun(), "--help"});
    std::set<std::string> options;
    const std::regex option("(^|[ ,])(--?[a-z][a-z0-9-]*)");
    std::istringstream in(help.out.substr(help.out.find("\nOptions:\n") + 1));
    for (std::string line; std::getline(in, line) && !line.empty();)
        if (line.rfind("  -", 0) == 0)
            for (auto it = std::sregex_iterator(line.begin(), line.end(), option); it != std::sregex_iterator(); ++it)
                if (it->position(2) < 26) options.insert((*it)[2]);
    ASSERT_GT(options.size(), 20u);
    const List all = complete({"-"});
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), options);
    EXPECT_EQ(complete({"--st"}), (List{"--stdin", "--stdout", "--stdout-limit"}));
    EXPECT_EQ(complete({"--mouse", ""}), (List{"2", "3", "none", "null"}));
    EXPECT_EQ(complete({"--printer-state", "o"}), (List{"offline"}));
    EXPECT_EQ(complete({"--stdout", ""}), (List{"CON", "NUL", "PRN", "TOOL.COM", "closed", "notes.txt", "sub"}));
    EXPECT_EQ(complete({"--drive", "D=s"}), (List{"D=sub"}));
    EXPECT_EQ(complete({"--max-instructions", ""}), List{});
    // The program: those that come with dosrun in any case, and the .COM and .EXE files here.
    EXPECT_EQ(complete({""}), (List{"CRITDEMO", "GREET", "MOUSEPOS", "STOPWARD", "TOOL.COM", "sub"}));
    EXPECT_EQ(complete({"--headless", "--mouse", "3", "st"}), (List{"STOPWARD"}));
    EXPECT_EQ(complete({"T"}), (List{"TOOL.COM"}));
    // After the program, its own command line: bash's default, file names.
    EXPECT_EQ(complete({"--script", "notes.txt", "GREET", "no"}), List{});
}

// The package CPack makes holds what the install holds, under /usr, and depends on the
// packages of the libraries dosrun links, as dpkg finds them.
TEST_F(Installed, DebianPackageHoldsTheInstallAndItsLibraries) {
    const fs::path out = root_ / "package";
    const CommandResult cpack = run_command(
        {CPACK_COMMAND, "-G", "DEB", "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", out.string()});
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << cpack.out;
    EXPECT_EQ(deb.filename().string(), "dosrun_" PROJECT_VERSION "_amd64.deb");

    const CommandResult contents = shell("dpkg-deb -c " + quoted(deb) + " | awk '$1 !~ /^d/ { print $6 }' | sort");
    std::set<std::string> in_package;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) in_package.insert(line);
    std::set<std::string> want;
    for (const auto& file : installed_files())
        want.insert("./usr/" +
                    (file == "share/zsh/site-functions/_dosrun" ? "share/zsh/vendor-completions/_dosrun" : file));
    EXPECT_EQ(in_package, want);

    const CommandResult depends = shell("dpkg-deb -f " + quoted(deb) + " Depends");
    // Each shared library dosrun needs or loads, by the package that holds it here: those the
    // binary names, and whatever a run with the debugger loads besides (LD_DEBUG=files says).
    // (None, for the static executable DOSPC_STATIC_LIBRARIES makes.)
    std::ofstream(work() / "dis.dbg") << "dis 2\n";
    const CommandResult needed = shell(
        "{ objdump -p " + quoted(prefix() / "bin/dosrun") + " | awk '/NEEDED/ { print $2 }'; LD_DEBUG=files " +
            dosrun() +
            " --debug-script dis.dbg greet 2>&1 >/dev/null | sed -n 's/.*file=\\([^ ]*\\) \\[0\\];  [a-z ]* by "
            ".*/\\1/p'; } | "
            "sort -u | while read -r lib; do path=$(ldconfig -p | awk -v l=$lib '$1 == l && /x86-64/ { print $NF; "
            "exit }'); owner=$({ dpkg -S \"$path\" || dpkg -S \"$(readlink -f \"$path\")\"; } 2>/dev/null | "
            "head -1 | cut -d: -f1); echo \"$lib ${owner:-none}\"; done",
        work());
    ASSERT_EQ(needed.status, 0) << needed.err;
    std::istringstream libraries(needed.out);
    for (std::string library, package; libraries >> library >> package;)  // "none": dpkg knows no owner
        EXPECT_NE(depends.out.find(package), std::string::npos)
            << library << " (" << package << ") is loaded, its package not in Depends: " << depends.out;
    EXPECT_EQ(shell("dpkg-deb -f " + quoted(deb) + " Recommends").out, "console-data\n");
}

}  // namespace
