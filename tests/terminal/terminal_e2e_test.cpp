// dosrun in a real terminal: a detached tmux session running a shell (80x30 unless a test says
// otherwise, with the TERM it says), keys and mouse reports typed into it, and what the pane
// shows read back. Every wait is a bounded poll of the pane.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "support/command.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
    int status = -1;
    std::string output;
};

// Runs a program with its arguments (no shell), capturing its standard output and error.
Result run(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    Result r;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        r.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// This process and the running test, as a name for files and tmux servers.
std::string test_id() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/') c = '-';
    return std::to_string(getpid()) + "-" + name;
}

bool have_tmux() { return run({"sh", "-c", "command -v tmux >/dev/null"}).status == 0; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A --report file without the lines that name who ended the run (the chord live, the
// recording's stop in the replay).
std::string report_without_message(const fs::path& p) {
    return std::regex_replace(read_file(p), std::regex("(message|verdict|status): [^\n]*\n"), "");
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A shell in a detached tmux session of its own (its own server socket), `columns` by `rows`,
// with the terminal description `term` and a UTF-8 locale.
class Pane {
public:
    explicit Pane(int columns = 80, int rows = 30, const std::string& term = "xterm-256color")
        : socket_("dosrun-test-" + test_id() + "-" + std::to_string(next_number())) {
        tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
              "env -i PATH=/usr/bin:/bin HOME=/tmp TERM=" + term + " LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile"});
        if (!wait_for([](const std::string& s) { return s.find('$') != std::string::npos; }))
            throw std::runtime_error("the shell in tmux did not start");
    }
    ~Pane() {
        try {
            tmux({"kill-server"});
        } catch (...) {
            // The server is gone already.
        }
    }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // Types a command line and Enter.
    void command(const std::string& line) {
        tmux({"send-keys", "-l", line});
        tmux({"send-keys", "Enter"});
    }
    // Keys by tmux's names (C-c, Escape, Enter) or as literal text.
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"send-keys"};
        args.insert(args.end(), names.begin(), names.end());
        tmux(args);
    }
    void literal(const std::string& text) { tmux({"send-keys", "-l", text}); }

    std::string screen() { return tmux({"capture-pane", "-p"}).output; }
    // The pane's rows, and the row the terminal's cursor is on.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        std::string s = screen(), line;
        for (const char c : s) {
            if (c == '\n')
                out.push_back(std::exchange(line, {}));
            else
                line += c;
        }
        return out;
    }
    std::string cursor_row() {
        const int y = std::stoi(tmux({"display-message", "-p", "#{cursor_y}"}).output);
        const auto r = rows();
        return y >= 0 && static_cast<std::size_t>(y) < r.size() ? r[static_cast<std::size_t>(y)] : std::string();
    }
    // The `n` characters left of the cursor on its row (fewer at the left edge).
    std::string before_cursor(std::size_t n) {
        std::istringstream at(tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"}).output);
        std::size_t x = 0, y = 0;
        at >> x >> y;
        const auto r = rows();
        if (y >= r.size()) return {};
        const std::string row = r[y].substr(0, std::min(x, r[y].size()));
        return row.substr(row.size() - std::min(n, row.size()));
    }
    void resize(int columns, int rows) {
        tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    }

    template <typename Pred>
    bool wait_for(Pred ready, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (ready(screen())) return true;
            std::this_thread::sleep_for(30ms);
        }
        return ready(screen());
    }
    bool wait_for_text(const std::string& text, std::size_t times = 1) {
        return wait_for([&](const std::string& s) { return count(s, text) >= times; });
    }
    // Waits for "status=N" that the command line prints after dosrun; the status, or nothing.
    std::optional<int> wait_for_status() {
        std::smatch m;
        const std::regex status("status=([0-9]+)");
        if (!wait_for([&](const std::string& s) { return std::regex_search(s, m, status); })) return std::nullopt;
        const std::string s = screen();
        std::regex_search(s, m, status);
        return std::stoi(m[1]);
    }

    // A tmux format of the pane, such as #{mouse_sgr_flag}.
    std::string format(const std::string& f) {
        std::string out = tmux({"display-message", "-p", f}).output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The pane's text with lines the terminal wrapped joined again.
    std::string joined() { return tmux({"capture-pane", "-p", "-J"}).output; }

private:
    // Each pane has a server of its own, even several in one test.
    static int next_number() {
        static int n = 0;
        return ++n;
    }
    Result tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return run(args);
    }
    std::string socket_;
};

class TerminalFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
        work_ = fs::path(::testing::TempDir()) / ("dosrun-terminal-" + test_id());
        fs::remove_all(work_);
        fs::create_directories(work_);
    }
    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }

    static std::string program(const std::string& name) { return std::string(PROGRAM_DIR) + "/" + name; }
    static std::string fixture(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }
    // A command line that runs dosrun in the pane and prints its exit status after it.
    std::string dosrun(const std::string& arguments) const {
        return "cd " + work_.string() + " && " + DOSRUN + " " + arguments + "; echo \"status=$?\"";
    }

    fs::path work_;
};

TEST_F(TerminalFrontEnd, StopwardReportsCtrlCAndBreakAndEndsWithEsc) {
    Pane pane;
    pane.command(dosrun(program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("STOPWARD has captured interrupt vectors.")) << pane.screen();
    pane.keys({"C-c"});
    ASSERT_TRUE(pane.wait_for_text("Control-Break detected.")) << pane.screen();
    EXPECT_FALSE(std::regex_search(pane.screen(), std::regex("status=[0-9]"))) << "Ctrl-C must not end the emulator\n"
                                                                               << pane.screen();
    // Keys echoed after the report show that STOPWARD is polling again, so the next break is
    // reported on its own instead of merging into the first.
    pane.literal("zq");
    ASSERT_TRUE(pane.wait_for_text("zq")) << pane.screen();
    pane.keys({"C-]", "b"});
    ASSERT_TRUE(pane.wait_for_text("Control-Break detected.", 2)) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
    EXPECT_NE(pane.screen().find("STOPWARD has released interrupt vectors."), std::string::npos) << pane.screen();
}

TEST_F(TerminalFrontEnd, MouseposFollowsTheMouseAndEndsWithBothButtons) {
    Pane pane;
    pane.command(dosrun(program("MOUSEPOS.EXE")));
    ASSERT_TRUE(pane.wait_for_text("Press Both Mouse Buttons To Exit")) << pane.screen();
    // Column 11, row 6 (1-based) is cell 10, 5: x = 80, y = 40.
    pane.literal("\033[<0;11;6M");
    pane.literal("\033[<0;11;6m");
    ASSERT_TRUE(pane.wait_for_text("X =  80  Y =  40")) << pane.screen();
    pane.literal("\033[<0;31;11M");  // left held at cell 30, 10
    pane.literal("\033[<2;31;11M");  // and the right one too
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
    EXPECT_NE(pane.screen().find("Have a Mice Day!"), std::string::npos) << pane.screen();
}

TEST_F(TerminalFrontEnd, CritdemoAsksWhenThePrinterGoesOffLine) {
    Pane pane;
    pane.command(dosrun(program("CRITDEMO.EXE")));
    ASSERT_TRUE(pane.wait_for_text("Int 24H Handler Demo")) << pane.screen();
    pane.keys({"C-]", "o"});
    ASSERT_TRUE(pane.wait_for_text("Abort, Retry, Ignore, Fail?")) << pane.screen();
    pane.keys({"A"});
    EXPECT_EQ(pane.wait_for_status(), 119) << pane.screen();  // ended after a critical error
}

TEST_F(TerminalFrontEnd, GreetPrintsItsLineLikeAnyCommand) {
    Pane pane;
    pane.command(dosrun(program("GREET.EXE")));
    ASSERT_EQ(pane.wait_for_status(), 0) << pane.screen();
    // The command line, GREET's blank line and greeting below it, then the status and the prompt.
    const std::string s = pane.screen();
    const std::regex expected(R"(\n\nHello World!\nstatus=0\n\$ *\n)");
    EXPECT_TRUE(std::regex_search(s, expected)) << s;
    EXPECT_EQ(s.rfind("$ cd ", 0), 0u) << "the command line stays where it was\n" << s;
}

// A session typed at the terminal and recorded, then replayed headless: the same screen, the
// same run (instruction count, verdict, status), the same paper.
struct Typed {
    std::string wait;  // text to wait for first, if any
    std::vector<std::string> keys;  // tmux key names
    std::string literal;  // or bytes typed as they are
};
struct ReplayCase {
    const char* name;
    const char* program;
    std::string options;  // for the live run; the replay must get them from the recording
    std::vector<Typed> session;
    int status;
    int replay_status = -1;  // when not the same: a session left with the chord replays to its stop
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class Replay : public TerminalFrontEnd, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, GivesTheSameRun) {
    const ReplayCase& c = GetParam();
    Pane pane;
    pane.command(dosrun("--record rec.txt --screen live.scr --report live.rep --printer live.prn " + c.options + " " +
                        program(c.program)));
    for (const Typed& t : c.session) {
        if (!t.wait.empty()) {
            ASSERT_TRUE(pane.wait_for_text(t.wait)) << t.wait << "\n" << pane.screen();
        }
        if (!t.keys.empty()) pane.keys(t.keys);
        if (!t.literal.empty()) pane.literal(t.literal);
    }
    ASSERT_EQ(pane.wait_for_status(), c.status) << pane.screen();

    // The command the recording gives, run as printed from the directory it was made in, with
    // the files to compare asked for right after dosrun's name.
    const std::string recording = read_file(work_ / "rec.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(recording, m, std::regex("\n#   ([^ \n]+)( [^\n]*)\n"))) << recording;
    const Result replay = run({"sh", "-c",
                               "cd " + work_.string() + " && " + m[1].str() +
                                   " --screen replay.scr --report replay.rep --printer replay.prn" + m[2].str()});
    EXPECT_EQ(replay.status, c.replay_status < 0 ? c.status : c.replay_status);
    EXPECT_EQ(read_file(work_ / "replay.scr"), read_file(work_ / "live.scr")) << read_file(work_ / "rec.txt");
    EXPECT_EQ(report_without_message(work_ / "replay.rep"), report_without_message(work_ / "live.rep"))
        << read_file(work_ / "rec.txt");
    EXPECT_EQ(read_file(work_ / "replay.prn"), read_file(work_ / "live.prn"));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Replay,
    ::testing::Values(
        ReplayCase{"StopwardKeysAndBreaks",
                   "STOPWARD.EXE",
                   "",
                   {{"captured interrupt vectors", {"a", "b"}, ""},
                    {"ab", {"C-c"}, ""},
                    {"Control-Break detected.", {"C-]", "b", "z", "q"}, ""},
                    {"zq", {"C-]", "a", "1", "5", "5", "Enter"}, ""}},
                   0},
        ReplayCase{"StopwardLeftWithTheChord",
                   "STOPWARD.EXE",
                   "--dos-version 3.30 --memory 256",
                   {{"captured interrupt vectors", {"h", "i"}, ""}, {"hi", {"C-]", "q"}, ""}},
                   120,
                   121},
        ReplayCase{"CritdemoPaperAndAbort",
                   "CRITDEMO.EXE",
                   "--dos-version 4.0",
                   {{"Int 24H Handler Demo", {"C-]", "o"}, ""},
                    {"Fail?", {"r"}, ""},
                    {"Fail? r", {"C-]", "p"}, ""},
                    {"", {"a"}, ""}},
                   119},
        // Pasted: more keys at once than the BIOS's buffer holds (15); every one reaches the
        // program, in order, and the recording replays them where they were delivered.
        ReplayCase{"StopwardPasted",
                   "STOPWARD.EXE",
                   "",
                   {{"captured interrupt vectors", {}, "The quick brown fox jumps over the lazy dog, 0123456789!"},
                    {"The quick brown fox jumps over the lazy dog, 0123456789!", {"Escape"}, ""}},
                   0},
        ReplayCase{"MouseposMouse",
                   "MOUSEPOS.EXE",
                   "--mouse 3",
                   {{"Press Both", {}, "\033[<35;11;6M"}, {"X =  80", {}, "\033[<0;11;6M"}, {"", {}, "\033[<2;12;6M"}},
                   0}),
    [](const ::testing::TestParamInfo<ReplayCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- terminals of every size

struct SizeCase {
    int columns, rows;
    bool clipped;  // smaller than the PC's screen: a viewport and its note
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.columns << "x" << c.rows; }

class Sizes : public TerminalFrontEnd, public ::testing::WithParamInterface<SizeCase> {};

// STOPWARD at any size: its keys echoed where the cursor is, in view even when the line runs
// past the terminal's right edge, and Esc ends it.
TEST_P(Sizes, StopwardEchoesKeysInView) {
    const SizeCase& c = GetParam();
    Pane pane(c.columns, c.rows);
    pane.command(dosrun(program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
    // Ten keys at a time, up to column 75, each chunk waited for just left of the cursor (the
    // row holds the chunks before it too, some of which contain a later one).
    std::string typed;
    for (const std::string chunk :
         {"abcdefghij", "klmnopqrst", "uvwxyz0123", "4567890abc", "defghijklm", "nopqrstuvw", "xyzABCDEFG", "HIJKL"}) {
        pane.literal(chunk);
        typed += chunk;
        ASSERT_TRUE(pane.wait_for([&](const std::string&) { return pane.before_cursor(chunk.size()) == chunk; }))
            << "typed " << typed << "\n"
            << pane.screen();
    }
    EXPECT_NE(pane.cursor_row().find(typed.substr(typed.size() - std::min<std::size_t>(typed.size(), c.columns - 5))),
              std::string::npos)
        << "every key, in order\n"
        << pane.screen();
    const bool noted = pane.screen().find(c.columns < 80 ? "columns" : "rows") != std::string::npos;
    EXPECT_EQ(noted, c.clipped) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
    EXPECT_NE(pane.screen().find("STOPWARD has released interrupt vectors."), std::string::npos) << pane.screen();
}

// What waits for room is bounded: CRITDEMO reads no keys while it prints, and a paste longer
// than the front end keeps (65536 keys) is cut, with a word on the status line, while the run
// goes on.
TEST_F(TerminalFrontEnd, TypingAheadIsBounded) {
    Pane pane(120, 40);
    pane.command(dosrun(program("CRITDEMO.EXE")));
    ASSERT_TRUE(pane.wait_for_text(" Paper")) << pane.screen();
    for (int i = 0; i < 9; ++i) pane.literal(std::string(8000, 'x'));  // tmux takes 8000 at a time
    ASSERT_TRUE(pane.wait_for_text("the ones typed now are dropped")) << pane.screen();
    pane.keys({"C-]", "q"});
    EXPECT_EQ(pane.wait_for_status(), 120) << pane.screen();
}

// MOUSEPOS at any size: the pointer's cell through the view, and both buttons end it.
TEST_P(Sizes, MouseposFollowsTheMouse) {
    const SizeCase& c = GetParam();
    Pane pane(c.columns, c.rows);
    pane.command(dosrun(program("MOUSEPOS.EXE")));
    ASSERT_TRUE(pane.wait_for_text("X = ")) << pane.screen();
    pane.literal("\033[<35;11;6M");  // cell 10, 5
    ASSERT_TRUE(pane.wait_for_text("X =  80  Y =  40")) << pane.screen();
    EXPECT_NE(pane.cursor_row().find("X =  80  Y =  40"), std::string::npos) << "the cursor's row is in view\n"
                                                                             << pane.screen();
    pane.literal("\033[<0;5;3M");
    pane.literal("\033[<2;5;3M");
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
    EXPECT_NE(pane.screen().find("Have a Mice Day!"), std::string::npos) << pane.screen();
}

INSTANTIATE_TEST_SUITE_P(Terminal, Sizes,
                         ::testing::Values(SizeCase{80, 24, true}, SizeCase{60, 20, true}, SizeCase{80, 25, false},
                                           SizeCase{120, 40, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& p) {
                             return std::to_string(p.param.columns) + "x" + std::to_string(p.param.rows);
                         });

TEST_F(TerminalFrontEnd, ResizingRedrawsAtOnce) {
    Pane pane(60, 20);
    pane.command(dosrun(program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("rows 1-19, columns 1-60 of 80x25")) << pane.screen();
    pane.resize(100, 30);
    ASSERT_TRUE(pane.wait_for([](const std::string& s) {
        return s.find("of 80x25") == std::string::npos && s.find("Ctrl-] then") != std::string::npos;
    })) << pane.screen();
    EXPECT_EQ(pane.rows().at(25).rfind("Ctrl-] then", 0), 0u) << "the status line under the PC's 25 rows\n"
                                                              << pane.screen();
    pane.resize(80, 24);
    ASSERT_TRUE(pane.wait_for_text("rows 1-23 of 25")) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
}

// ---------------------------------------------------------------- the mouse in every terminal

// The same place reported in each encoding, under each TERM a user is likely to have: the
// front end asks for the reports itself and reads them all, so the program gets the same cell.
TEST_F(TerminalFrontEnd, MouseReportsGiveTheSameCellUnderEveryTerm) {
    const std::string x10 =
        std::string("\033[M") + static_cast<char>(32 + 35) + static_cast<char>(32 + 31) + static_cast<char>(32 + 11);
    for (const char* term : {"tmux-256color", "screen-256color", "xterm-256color"}) {
        SCOPED_TRACE(term);
        Pane pane(80, 30, term);
        pane.command(dosrun(program("MOUSEPOS.EXE")));
        ASSERT_TRUE(pane.wait_for_text("Press Both Mouse Buttons To Exit")) << pane.screen();
        // Asked for whatever the description says: every motion, SGR encoding.
        EXPECT_EQ(pane.format("#{mouse_any_flag} #{mouse_sgr_flag}"), "1 1");
        for (const std::string& report : {std::string("\033[<35;31;11M"), x10, std::string("\033[67;31;11M")}) {
            pane.literal("\033[<35;1;1M");  // somewhere else first
            ASSERT_TRUE(pane.wait_for_text("X =   0  Y =   0")) << pane.screen();
            pane.literal(report);
            ASSERT_TRUE(pane.wait_for_text("X = 240  Y =  80")) << pane.screen();
        }
        EXPECT_EQ(pane.screen().find("[<"), std::string::npos) << "no report typed as keys\n" << pane.screen();
        pane.literal("\033[<0;1;1M\033[<2;1;1M");
        EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
        EXPECT_EQ(pane.format("#{mouse_any_flag} #{mouse_sgr_flag} #{alternate_on}"), "0 0 0") << "all given back";
    }
}

// A report that reaches STOPWARD is never typed into it.
TEST_F(TerminalFrontEnd, MouseReportsAreNeverKeys) {
    Pane pane(80, 30, "tmux-256color");
    pane.command(dosrun(program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
    pane.literal("\033[<35;20;5M\033[<0;20;5M\033[<0;20;5m");
    pane.literal("\033[32;5;5M\033[35;5;5M");
    pane.literal("ok");
    ASSERT_TRUE(pane.wait_for_text("ok")) << pane.screen();
    EXPECT_EQ(pane.rows().at(8), "ok") << pane.screen();
    pane.keys({"Escape"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
}

// ---------------------------------------------------------------- plain terminals, redirection

TEST_F(TerminalFrontEnd, PlainTerminalsRunInLineMode) {
    struct Case {
        const char* term;
        const char* notice;
    };
    for (const Case& c :
         {Case{"dumb", "TERM=dumb cannot place the cursor: line mode"},
          Case{"no-such-terminal", "TERM=no-such-terminal is a terminal this system has no description"}}) {
        SCOPED_TRACE(c.term);
        Pane pane(80, 30, c.term);
        pane.command(dosrun(program("STOPWARD.EXE")));
        ASSERT_TRUE(pane.wait_for_text(c.notice)) << pane.screen();
        ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
        pane.literal("hi");
        ASSERT_TRUE(pane.wait_for_text("hi")) << pane.screen();
        EXPECT_EQ(pane.format("#{mouse_any_flag} #{alternate_on}"), "0 0") << "no full screen";
        pane.keys({"Escape"});
        EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
        EXPECT_NE(pane.screen().find("released interrupt vectors."), std::string::npos) << pane.screen();
        EXPECT_EQ(count(pane.screen(), "captured interrupt vectors."), 1u)
            << "the output once, as a command prints it\n"
            << pane.screen();
    }
    // A program that ends in the middle of a line: what dosrun says after it has a line of its own.
    Pane pane(100, 30, "dumb");
    pane.command(dosrun(program("CRITDEMO.EXE")));
    ASSERT_TRUE(pane.wait_for_text("Int 24H Handler Demo")) << pane.screen();
    pane.keys({"C-]", "o"});
    ASSERT_TRUE(pane.wait_for_text("Abort, Retry, Ignore, Fail?")) << pane.screen();
    pane.keys({"a"});
    EXPECT_EQ(pane.wait_for_status(), 119) << pane.screen();
    EXPECT_NE(pane.screen().find("Fail? a\ndosrun: CRITDEMO.EXE was ended after a critical error (Abort)\n"),
              std::string::npos)
        << pane.screen();
}

// Headless at a terminal, the same: the question CRITDEMO leaves unanswered ends its line before
// dosrun says why the run ended.
TEST_F(TerminalFrontEnd, HeadlessAtATerminalSaysItsEndOnALineOfItsOwn) {
    Pane pane(100, 30);
    pane.command(dosrun("--headless --printer-state offline " + program("CRITDEMO.EXE")));
    EXPECT_EQ(pane.wait_for_status(), 125) << pane.screen();
    EXPECT_NE(pane.screen().find("Fail?\ndosrun: starved"), std::string::npos) << pane.screen();
}

// A terminal newer than this system's descriptions (kitty, alacritty, foot, wezterm reached
// over ssh): drawn with the description of its family, said once, not put in line mode.
TEST_F(TerminalFrontEnd, TerminalsWithoutADescriptionHereAreDrawnAsTheirFamily) {
    for (const char* term : {"xterm-kitty", "alacritty"}) {
        SCOPED_TRACE(term);
        Pane pane(80, 30, term);
        pane.command(dosrun(program("MOUSEPOS.EXE")));
        ASSERT_TRUE(pane.wait_for_text("Press Both Mouse Buttons To Exit")) << pane.screen();
        EXPECT_EQ(pane.format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}"), "1 1 1") << "the full screen";
        pane.literal("\033[<35;31;11M");
        ASSERT_TRUE(pane.wait_for_text("X = 240  Y =  80")) << pane.screen();
        pane.literal("\033[<0;1;1M\033[<2;1;1M");
        EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
        EXPECT_NE(pane.screen().find(std::string("TERM=") + term + " has no description here: drawn as xterm-256color"),
                  std::string::npos)
            << pane.screen();
    }
}

// The Linux console and vt100 have no alternate screen: the full screen is drawn over the normal
// one and stays there when it is left. The last screen is shown once, without the delays their
// descriptions ask for ("$<50>") written out as text.
TEST_F(TerminalFrontEnd, TerminalsWithoutAnAlternateScreenShowTheLastScreenOnce) {
    for (const char* term : {"linux", "vt100"}) {
        SCOPED_TRACE(term);
        Pane pane(80, 30, term);
        pane.command(dosrun(program("STOPWARD.EXE")));
        ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
        pane.literal("hi");
        ASSERT_TRUE(pane.wait_for_text("hi")) << pane.screen();
        pane.keys({"Escape"});
        EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
        const std::string s = pane.screen();
        EXPECT_EQ(count(s, "released interrupt vectors."), 1u) << s;
        EXPECT_EQ(count(s, "*** STOPWARD running ***"), 1u) << s;
        EXPECT_EQ(s.find("$<"), std::string::npos) << s;
    }
}

TEST_F(TerminalFrontEnd, RedirectedOutputSaysWhereKeysComeFrom) {
    Pane pane;
    pane.command(dosrun(program("STOPWARD.EXE") + " > out.txt"));
    EXPECT_EQ(pane.wait_for_status(), 125) << pane.screen();
    EXPECT_NE(pane.joined().find("keys come only from --stdin or --script (--interactive shows the screen"),
              std::string::npos)
        << pane.joined();
    EXPECT_NE(read_file(work_ / "out.txt").find("captured interrupt vectors."), std::string::npos);
}

TEST_F(TerminalFrontEnd, InteractiveDrawsOnTheTerminalWhenOutputIsRedirected) {
    Pane pane;
    pane.command(dosrun("--interactive " + program("STOPWARD.EXE") + " > out.txt"));
    ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
    pane.literal("hi");
    ASSERT_TRUE(pane.wait_for_text("hi")) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
    const std::string out = read_file(work_ / "out.txt");
    EXPECT_NE(out.find("hi\r\n\r\nSTOPWARD has released interrupt vectors.\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\033'), std::string::npos) << "no terminal codes in the file: " << out;
}

// ---------------------------------------------------------------- the printer in view

TEST_F(TerminalFrontEnd, CritdemoPaperPanelShowsTheAsterisksAsTheyPrint) {
    Pane pane(120, 40);
    pane.command(dosrun(program("CRITDEMO.EXE")));
    const std::regex printed("([0-9]+) printed");
    auto count_printed = [&]() -> long {
        std::smatch m;
        const std::string s = pane.screen();
        return std::regex_search(s, m, printed) ? std::stol(m[1]) : -1;
    };
    ASSERT_TRUE(pane.wait_for_text(" Paper")) << pane.screen();
    ASSERT_TRUE(pane.wait_for([&](const std::string&) { return count_printed() > 0; })) << pane.screen();
    const long first = count_printed();
    ASSERT_TRUE(pane.wait_for([&](const std::string&) { return count_printed() > first; })) << "the count runs on\n"
                                                                                            << pane.screen();
    // The panel is right of the PC's screen, its rows full of asterisks: the printer's lines of
    // 80 in three rows of 27, 27 and 26. (A frame read while it is being drawn is read again.)
    const auto panel_full = [&](const std::string&) {
        const auto rows = pane.rows();
        for (std::size_t r = 1; r <= 20; ++r)
            if (r >= rows.size() || rows[r].find('*') != 81 ||
                !std::regex_match(rows[r].substr(81), std::regex("\\*{26,27}")))
                return false;
        return true;
    };
    EXPECT_TRUE(pane.wait_for(panel_full)) << pane.screen();
    pane.keys({"C-]", "v"});  // hidden: the count goes to the status line
    ASSERT_TRUE(pane.wait_for([](const std::string& s) { return s.find('*') == std::string::npos; })) << pane.screen();
    EXPECT_TRUE(pane.wait_for([&](const std::string&) { return std::regex_search(pane.rows().at(25), printed); }))
        << pane.screen();
    pane.keys({"C-]", "o"});
    ASSERT_TRUE(pane.wait_for_text("Abort, Retry, Ignore, Fail?")) << pane.screen();
    pane.keys({"A"});
    EXPECT_EQ(pane.wait_for_status(), 119) << pane.screen();
}

TEST_F(TerminalFrontEnd, PrinterCountOnTheStatusLineWithoutRoom) {
    Pane pane(80, 24);
    pane.command(dosrun(program("CRITDEMO.EXE")));
    ASSERT_TRUE(pane.wait_for([](const std::string& s) {
        return std::regex_search(s, std::regex("printer ready, [0-9]+ printed"));
    })) << pane.screen();
    pane.keys({"C-]", "q"});
    EXPECT_EQ(pane.wait_for_status(), 120) << pane.screen();
}

// At the end of its ream the printer is out of paper and the terminal says how to load more:
// Ctrl-] r gives a new ream, and Retry prints on to its end.
TEST_F(TerminalFrontEnd, PaperRunsOutAtItsLimitAndCtrlBracketRLoadsANewReam) {
    Pane pane(80, 26);
    pane.command(dosrun("--paper-limit 2000 --printer paper.txt " + program("CRITDEMO.EXE")));
    ASSERT_TRUE(pane.wait_for_text("Abort, Retry, Ignore, Fail?")) << pane.screen();
    EXPECT_TRUE(pane.wait_for_text("the paper ran out at --paper-limit (2000 characters): Ctrl-] r loads a new ream"))
        << pane.screen();
    pane.keys({"C-]", "r"});
    pane.keys({"R"});
    const auto asked_twice = [](const std::string& s) {
        const auto first = s.find("Abort, Retry, Ignore, Fail?");
        return first != std::string::npos && s.find("Abort, Retry, Ignore, Fail?", first + 1) != std::string::npos;
    };
    ASSERT_TRUE(pane.wait_for(asked_twice)) << pane.screen();
    pane.keys({"A"});
    EXPECT_EQ(pane.wait_for_status(), 119) << pane.screen();
    EXPECT_EQ(read_file(work_ / "paper.txt"), std::string(4000, '*'));
}

// ---------------------------------------------------------------- chords

TEST_F(TerminalFrontEnd, SuspendsAndComesBack) {
    Pane pane;
    pane.command("cd " + work_.string() + " && " + DOSRUN + " " + program("STOPWARD.EXE"));
    ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
    pane.literal("ab");
    ASSERT_TRUE(pane.wait_for_text("ab")) << pane.screen();
    pane.keys({"C-]", "z"});
    ASSERT_TRUE(pane.wait_for_text("Stopped")) << pane.screen();
    EXPECT_EQ(pane.format("#{mouse_any_flag} #{alternate_on}"), "0 0") << "the shell has its terminal back";
    pane.command("fg");
    ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
    pane.literal("cd");
    ASSERT_TRUE(pane.wait_for_text("abcd")) << "the run goes on where it was\n" << pane.screen();
    pane.keys({"Escape"});
    ASSERT_TRUE(pane.wait_for_text("released interrupt vectors.")) << pane.screen();
    pane.command("echo \"status=$?\"");
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
}

// Suspended, sent to the background (where it stops again: the terminal is the shell's) and
// brought back, any number of times: the run goes on each time where it was.
TEST_F(TerminalFrontEnd, SuspendsGoesToTheBackgroundAndComesBackAgainAndAgain) {
    Pane pane;
    pane.command("cd " + work_.string() + " && " + DOSRUN + " " + program("STOPWARD.EXE"));
    ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
    std::string typed;
    for (const char* key : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(key);
        pane.keys({"C-]", "z"});
        ASSERT_TRUE(pane.wait_for_text("Stopped")) << pane.screen();
        EXPECT_EQ(pane.format("#{mouse_any_flag} #{alternate_on}"), "0 0") << "the shell has its terminal back";
        pane.command("clear");
        ASSERT_TRUE(pane.wait_for([](const std::string& s) { return s.find("Stopped") == std::string::npos; }));
        pane.command("bg");
        // The shell tells of a job that stopped at its next prompt.
        bool stopped = false;
        for (int look = 0; look < 50 && !stopped; ++look) {
            std::this_thread::sleep_for(100ms);
            pane.command("jobs");
            stopped = pane.wait_for(
                [](const std::string& s) {
                    const auto said = s.rfind("Stopped");
                    return said != std::string::npos && s.rfind("jobs") < said;
                },
                1s);
        }
        ASSERT_TRUE(stopped) << "in the background it waits for the terminal\n" << pane.screen();
        pane.command("fg");
        ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
        pane.literal(key);
        typed += key;
        ASSERT_TRUE(pane.wait_for_text(typed)) << "the run goes on where it was\n" << pane.screen();
    }
    pane.keys({"Escape"});
    ASSERT_TRUE(pane.wait_for_text("released interrupt vectors.")) << pane.screen();
    pane.command("echo \"status=$?\"");
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
}

TEST_F(TerminalFrontEnd, ChordsAreExplainedWhileChosen) {
    Pane pane(80, 25);  // no spare row: the chords come over the foot of the PC's screen
    pane.command(dosrun(program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
    pane.keys({"C-]"});
    ASSERT_TRUE(pane.wait_for_text("] a real Ctrl-]")) << pane.screen();
    const std::string s = pane.screen();
    for (const char* chord : {"b Ctrl-Break", "z suspend", "v paper", "q quit", "p printer out of paper"})
        EXPECT_NE(s.find(chord), std::string::npos) << chord << "\n" << s;
    pane.keys({"Escape"});  // nothing chosen: the screen is whole again
    ASSERT_TRUE(pane.wait_for([](const std::string& t) { return t.find("Ctrl-]") == std::string::npos; }))
        << pane.screen();
    pane.keys({"Escape"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
}

}  // namespace

namespace {

// A signal that ends dosrun at once, in the full screen: the handler gives the terminal back -
// its settings as stty saw them, the normal screen, no mouse reporting, the cursor shown - and
// the shell sees the signal itself.
TEST_F(TerminalFrontEnd, FatalSignalsGiveTheTerminalBack) {
    for (const int signal : {SIGSEGV, SIGQUIT, SIGABRT}) {
        SCOPED_TRACE(signal);
        Pane pane;
        const fs::path pid = work_ / "pid";
        fs::remove(pid);
        // A shell that is not interactive, which leaves the terminal's settings as dosrun leaves them.
        pane.command("cd " + work_.string() +
                     " && sh -c 'stty -g >before; ulimit -c 0; sh -c \"echo \\$\\$ >pid; exec " + DOSRUN + " " +
                     program("STOPWARD.EXE") + "\"; echo status=$?; stty -g >after'");
        ASSERT_TRUE(pane.wait_for_text("captured interrupt vectors.")) << pane.screen();
        ASSERT_TRUE(pane.wait_for([&](const std::string&) { return pane.format("#{alternate_on}") == "1"; }))
            << "STOPWARD waits for keys in the full screen";
        ASSERT_EQ(kill(std::stoi(read_file(pid)), signal), 0);
        EXPECT_EQ(pane.wait_for_status(), 128 + signal) << pane.screen();
        ASSERT_TRUE(pane.wait_for([&](const std::string&) { return fs::exists(work_ / "after"); }));
        EXPECT_EQ(read_file(work_ / "after"), read_file(work_ / "before")) << "stty's settings";
        EXPECT_EQ(pane.format("#{alternate_on} #{mouse_any_flag} #{mouse_button_flag} #{mouse_standard_flag} "
                              "#{mouse_sgr_flag} #{cursor_flag}"),
                  "0 0 0 0 0 1");
        fs::remove(work_ / "after");
    }
}

}  // namespace

namespace {

// The debugger's view at the terminal: --debug starts stopped at the first instruction, a
// breakpoint stops the PC running at its pace and shows the view again, and going back in time
// over what was typed and on again stops at the same instruction: the keys were logged with
// their points and given again. What the program wrote is there once.
// A long movement at the debugger's console stops at a key, not seconds later: step N and
// next N say where they got to and how many steps they made.
TEST_F(TerminalFrontEnd, AKeyStopsALongMovementOfTheDebugger) {
    Pane pane(150, 40);
    pane.command(dosrun("--debug " + fixture("SPIN.EXE")));
    ASSERT_TRUE(pane.wait_for_text("at the program's first instruction")) << pane.screen();
    std::size_t rounds = 0;
    for (const char* how : {"step", "next"}) {
        SCOPED_TRACE(how);
        pane.literal(std::string(how) + " 1000000000");
        pane.keys({"Enter"});
        std::this_thread::sleep_for(300ms);
        const auto pressed = std::chrono::steady_clock::now();
        pane.keys({"Space"});
        ASSERT_TRUE(pane.wait_for_text("-- interrupted at instruction", ++rounds)) << pane.screen();
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s) << "a key stops it at once";
        pane.keys({"C-u"});  // the key went to the console's line: cleared
    }
    pane.literal("quit");
    pane.keys({"Enter"});
    EXPECT_EQ(pane.wait_for_status(), 116) << pane.screen();
}

TEST_F(TerminalFrontEnd, TheDebuggersViewGoesBackOverWhatWasTyped) {
    Pane pane;
    // A command at the debugger's console, and what it should show.
    auto command = [&](const std::string& line, const std::string& shows, std::size_t times = 1) {
        pane.literal(line);
        pane.keys({"Enter"});
        return pane.wait_for_text(shows, times);
    };
    pane.command(dosrun("--debug " + program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("at the program's first instruction")) << pane.screen();
    EXPECT_NE(pane.screen().find("=> 0253:021A"), std::string::npos) << pane.screen();
    ASSERT_TRUE(command("break break_trap", "breakpoint 1: break_trap at")) << pane.screen();
    ASSERT_TRUE(command("continue", "STOPWARD has captured interrupt vectors.")) << pane.screen();
    pane.literal("ab");
    ASSERT_TRUE(pane.wait_for_text("ab")) << pane.screen();
    pane.keys({"C-c"});
    ASSERT_TRUE(pane.wait_for_text("-- breakpoint 1 (break_trap)")) << pane.screen();
    std::smatch m;
    const std::string first = pane.screen();
    ASSERT_TRUE(std::regex_search(first, m, std::regex("instruction ([0-9]+)  0253:0139 break_trap"))) << first;
    const std::string stopped_at = m[1];
    ASSERT_TRUE(command("stack 3", "INT 23h frame")) << pane.screen();
    ASSERT_TRUE(command("back 200000", "-- stepped back")) << pane.screen();
    ASSERT_TRUE(command("continue", "-- breakpoint 1 (break_trap)", 2)) << pane.screen();
    EXPECT_EQ(count(pane.screen(), "instruction " + stopped_at + "  0253:0139 break_trap"), 2u) << pane.screen();
    // The chord list tells the view's chord; the chord takes the view away and the PC runs on.
    pane.keys({"C-]"});
    ASSERT_TRUE(pane.wait_for_text("d debugger")) << pane.screen();
    pane.keys({"d"});
    ASSERT_TRUE(pane.wait_for_text("Control-Break detected.")) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
    EXPECT_EQ(count(pane.screen(), "ab^C"), 1u) << pane.screen();
}

// A long view at the debugger's console comes a page at a time, the whole of it in turn: Space
// the next page, Enter a line, q leaves the rest out and the console takes commands again.
TEST_F(TerminalFrontEnd, TheDebuggersLongViewsArePaged) {
    Pane pane(80, 25);
    pane.command(dosrun("--debug " + program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("at the program's first instruction")) << pane.screen();
    pane.literal("mem 0:0 100000h");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for_text("-- more: Space a page")) << pane.screen();
    EXPECT_NE(pane.screen().find("> mem 0:0 100000h"), std::string::npos) << pane.screen();
    EXPECT_NE(pane.screen().find("0000:0000  "), std::string::npos) << pane.screen();
    // The rows of a page follow one another: the next page starts where this one ended.
    const auto last_address = [&] {
        std::string last;
        for (const auto& row : pane.rows())
            if (row.size() > 11 && row[4] == ':' && row.substr(9, 2) == "  ") last = row.substr(0, 9);
        return last;
    };
    const std::string first_page_end = last_address();
    pane.keys({"Space"});
    ASSERT_TRUE(pane.wait_for([&](const std::string&) { return last_address() != first_page_end; })) << pane.screen();
    const unsigned long next = std::stoul(first_page_end.substr(0, 4), nullptr, 16) + 1;
    EXPECT_NE(pane.screen().find(fmt::format("{:04X}:0000  ", next)), std::string::npos) << pane.screen();
    pane.keys({"q"});
    ASSERT_TRUE(pane.wait_for_text("(the rest is left out)")) << pane.screen();
    pane.literal("calls 3");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for_text("> calls 3")) << pane.screen();
    EXPECT_EQ(pane.screen().find("-- more"), std::string::npos) << "a short view is shown whole: " << pane.screen();
    pane.keys({"C-]", "q"});
    EXPECT_EQ(pane.wait_for_status(), 120) << pane.screen();
}

// Debian's gdb in batch mode, in the background: the commands after attaching to ADDRESS, its
// output (standard output and error as they came) once it has ended.
class Gdb {
public:
    Gdb(const fs::path& dir, const std::string& address, const std::vector<std::string>& commands)
        : log_(dir / "gdb.log") {
        std::vector<std::string> argv = {"/usr/bin/gdb", "-batch", "-nx", "-ex", "target remote " + address};
        for (const auto& c : commands) argv.insert(argv.end(), {"-ex", c});
        pid_ = pc::test::start_command(argv, log_, log_);
    }
    ~Gdb() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Gdb(const Gdb&) = delete;
    Gdb& operator=(const Gdb&) = delete;
    std::string output() const { return read_file(log_); }
    // Waits until gdb has printed `text`.
    bool wait_for(const std::string& text) const {
        for (int i = 0; i < 2000 && output().find(text) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
        return output().find(text) != std::string::npos;
    }
    // gdb's Ctrl-C, as at its terminal.
    void interrupt() const { kill(pid_, SIGINT); }
    // Its output once it has ended (half a minute at most).
    std::string finish() {
        for (int i = 0; i < 3000 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return output();
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

bool have_gdb() { return access("/usr/bin/gdb", X_OK) == 0; }

// Where the debugger's view says gdb may attach.
std::string gdb_address(const std::string& screen) {
    std::smatch m;
    return std::regex_search(screen, m, std::regex("target remote ([0-9.]+:[0-9]+)")) ? m[1].str() : "";
}

// gdb drives a run at the terminal (--interactive --gdb): the view shows where gdb stops it, the
// PC runs at its pace through gdb's continue, gdb's going back lands where the console's does,
// and once gdb detaches the console has the run again and takes it to its end.
TEST_F(TerminalFrontEnd, GdbDrivesTheRunTheViewShows) {
    if (!have_gdb()) GTEST_SKIP() << "gdb is not installed";
    Pane pane(100, 30);
    pane.command(dosrun("--interactive --gdb 0 --script " + std::string(SOURCE_DIR) + "/docs/debugger/stopward.txt " +
                        program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("[waiting for gdb]")) << pane.screen();
    const std::string address = gdb_address(pane.screen());
    ASSERT_TRUE(address.starts_with("127.0.0.1:")) << pane.screen();
    Gdb gdb(work_, address,
            {"watch *(short *)&break_seen", "continue", "x/i $pc", "reverse-stepi", "x/2xb &break_seen",
             "info registers eip", "delete", "detach"});
    const std::string g = gdb.finish();
    EXPECT_NE(g.find("New value = 1"), std::string::npos) << g;
    EXPECT_NE(g.find("<break_trap+11>:\tpop    %ds"), std::string::npos) << g;
    EXPECT_NE(g.find("0x27d0 <break_seen>:\t0x00\t0x00"), std::string::npos) << g;
    EXPECT_NE(g.find("eip            0x2670"), std::string::npos) << g;
    // The view showed gdb's stops, and has the run back.
    ASSERT_TRUE(pane.wait_for_text("gdb has gone")) << pane.screen();
    const std::string screen = pane.screen();
    EXPECT_NE(screen.find("-- breakpoint 1 (gdb watch 0x27d0, 2 bytes)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("-- stepped back (gdb)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("instruction 4356  0253:0140 break_trap+7"), std::string::npos) << screen;
    pane.literal("continue");
    pane.keys({"Enter"});
    EXPECT_EQ(pane.wait_for_status(), 0) << pane.screen();
}

// gdb let in from the console at a stop; while gdb holds the run the console only looks; gdb's
// Ctrl-C stops its continue, and so does Ctrl-] d at the terminal, each a SIGINT for gdb; gdb's
// kill ends the run as the console's quit does.
TEST_F(TerminalFrontEnd, GdbLetInFromTheConsoleIsStoppedByEitherSide) {
    if (!have_gdb()) GTEST_SKIP() << "gdb is not installed";
    Pane pane(100, 30);
    pane.command(dosrun("--debug --max-instructions 100000000000 " + fixture("SPIN.EXE")));
    ASSERT_TRUE(pane.wait_for_text("at the program's first instruction")) << pane.screen();
    pane.literal("gdb 127.0.0.1:0");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for_text("waiting for gdb: target remote")) << pane.screen();
    const std::string address = gdb_address(pane.screen());
    ASSERT_FALSE(address.empty()) << pane.screen();
    Gdb gdb(work_, address,
            {"echo attached\n", "shell sleep 2", "echo running\n", "continue", "echo again\n", "continue", "x/i $pc",
             "echo stopped\n", "shell sleep 1", "kill"});
    ASSERT_TRUE(gdb.wait_for("attached")) << gdb.output();
    // gdb attached and stopped: the console may look, not move.
    pane.literal("step");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for_text("error: gdb drives the run")) << pane.screen();
    pane.literal("regs");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for_text("> regs")) << pane.screen();
    // gdb's continue runs the PC at its pace (the view hidden); gdb's Ctrl-C stops it.
    ASSERT_TRUE(gdb.wait_for("running")) << gdb.output();
    std::this_thread::sleep_for(300ms);
    gdb.interrupt();
    ASSERT_TRUE(gdb.wait_for("again")) << gdb.output();
    // Its second continue, stopped at the terminal with the chord: the view shows both stops.
    std::this_thread::sleep_for(300ms);
    pane.keys({"C-]", "d"});
    ASSERT_TRUE(gdb.wait_for("stopped")) << gdb.output();
    ASSERT_TRUE(pane.wait_for_text("-- gdb's Ctrl-C")) << pane.screen();
    EXPECT_NE(pane.screen().find("[gdb]"), std::string::npos) << pane.screen();
    const std::string g = gdb.finish();
    EXPECT_EQ(count(g, "received signal SIGINT"), 2u) << g;
    EXPECT_NE(g.find("jmp"), std::string::npos) << g;
    EXPECT_EQ(pane.wait_for_status(), 116) << pane.screen();
}

// A session at the terminal saved when the person leaves, and taken up headless by a scenario:
// what was typed is in the state, and the run goes on from where it was left.
TEST_F(TerminalFrontEnd, ASessionSavedAtTheTerminalGoesOn) {
    Pane pane;
    pane.command(dosrun("--save-state left.state " + program("STOPWARD.EXE")));
    ASSERT_TRUE(pane.wait_for_text("STOPWARD has captured interrupt vectors.")) << pane.screen();
    pane.literal("ab");
    ASSERT_TRUE(pane.wait_for_text("ab")) << pane.screen();
    pane.keys({"C-]", "q"});
    ASSERT_EQ(pane.wait_for_status(), 120) << pane.screen();
    std::ofstream(work_ / "rest.txt") << "type \"cd\"\nctrl-c\nkey Esc\n";
    const Result resumed =
        run({"sh", "-c",
             "cd " + work_.string() + " && " + DOSRUN +
                 " --load-state left.state --script rest.txt --screen resumed.scr " + program("STOPWARD.EXE")});
    EXPECT_EQ(resumed.status, 0) << resumed.output;
    const std::string screen = read_file(work_ / "resumed.scr");
    EXPECT_NE(screen.find("abcd^C"), std::string::npos) << screen;
    EXPECT_NE(screen.find("STOPWARD has released interrupt vectors."), std::string::npos) << screen;
}

}  // namespace
