// dosrun in a real terminal: a detached tmux session of 80x30 running a shell, keys and mouse
// reports typed into it, and what the pane shows read back. Every wait is a bounded poll.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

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
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) r.output.append(buffer, static_cast<std::size_t>(n));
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

// A shell in a detached tmux session of its own (its own server socket), 80 columns by 30 rows,
// with a terminal description that has SGR mouse reporting and a UTF-8 locale.
class Pane {
public:
    Pane() : socket_("dosrun-test-" + test_id()) {
        tmux({"new-session", "-d", "-x", "80", "-y", "30",
              "env -i PATH=/usr/bin:/bin HOME=/tmp TERM=xterm-256color LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile"});
        if (!wait_for([](const std::string& s) { return s.find('$') != std::string::npos; }))
            throw std::runtime_error("the shell in tmux did not start");
    }
    ~Pane() { tmux({"kill-server"}); }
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

    template <typename Pred>
    bool wait_for(Pred ready, std::chrono::milliseconds limit = 10s) {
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

private:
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
    std::string wait;                 // text to wait for first, if any
    std::vector<std::string> keys;    // tmux key names
    std::string literal;              // or bytes typed as they are
};
struct ReplayCase {
    const char* name;
    const char* program;
    std::vector<Typed> session;
    int status;
    int replay_status = -1;  // when not the same: a session left with the chord replays to its stop
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class Replay : public TerminalFrontEnd, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, GivesTheSameRun) {
    const ReplayCase& c = GetParam();
    Pane pane;
    pane.command(dosrun("--record rec.txt --screen live.scr --report live.rep --printer live.prn " + program(c.program)));
    for (const Typed& t : c.session) {
        if (!t.wait.empty()) {
            ASSERT_TRUE(pane.wait_for_text(t.wait)) << t.wait << "\n" << pane.screen();
        }
        if (!t.keys.empty()) pane.keys(t.keys);
        if (!t.literal.empty()) pane.literal(t.literal);
    }
    ASSERT_EQ(pane.wait_for_status(), c.status) << pane.screen();

    const Result replay = run({DOSRUN, "--headless", "--script", (work_ / "rec.txt").string(), "--screen",
                               (work_ / "replay.scr").string(), "--report", (work_ / "replay.rep").string(),
                               "--printer", (work_ / "replay.prn").string(), program(c.program)});
    EXPECT_EQ(replay.status, c.replay_status < 0 ? c.status : c.replay_status);
    EXPECT_EQ(read_file(work_ / "replay.scr"), read_file(work_ / "live.scr")) << read_file(work_ / "rec.txt");
    EXPECT_EQ(report_without_message(work_ / "replay.rep"), report_without_message(work_ / "live.rep"))
        << read_file(work_ / "rec.txt");
    EXPECT_EQ(read_file(work_ / "replay.prn"), read_file(work_ / "live.prn"));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Replay,
    ::testing::Values(
        ReplayCase{"StopwardKeysAndBreaks", "STOPWARD.EXE",
                   {{"captured interrupt vectors", {"a", "b"}, ""},
                    {"ab", {"C-c"}, ""},
                    {"Control-Break detected.", {"C-]", "b", "z", "q"}, ""},
                    {"zq", {"C-]", "a", "1", "5", "5", "Enter"}, ""}},
                   0},
        ReplayCase{"StopwardLeftWithTheChord", "STOPWARD.EXE",
                   {{"captured interrupt vectors", {"h", "i"}, ""}, {"hi", {"C-]", "q"}, ""}},
                   120, 121},
        ReplayCase{"CritdemoPaperAndAbort", "CRITDEMO.EXE",
                   {{"Int 24H Handler Demo", {"C-]", "o"}, ""}, {"Fail?", {"r"}, ""}, {"Fail? r", {"C-]", "p"}, ""},
                    {"", {"a"}, ""}},
                   119},
        ReplayCase{"MouseposMouse", "MOUSEPOS.EXE",
                   {{"Press Both", {}, "\033[<35;11;6M"},
                    {"X =  80", {}, "\033[<0;11;6M"},
                    {"", {}, "\033[<2;12;6M"}},
                   0}),
    [](const ::testing::TestParamInfo<ReplayCase>& p) { return std::string(p.param.name); });

}  // namespace
