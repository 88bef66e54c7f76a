// Debian's gdb driving dosrun through the remote protocol, in batch mode, as a user would: it
// attaches, breaks on the program's labels, steps, reads and writes registers and memory, watches
// a word, interrupts, and goes back; where it lands is where the debugger's own console lands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/command.hpp"

namespace pc::test {
namespace {

namespace fs = std::filesystem;

std::string program(const char* name) { return std::string(DOS_PROGRAM_DIR) + "/" + name; }
std::string scenario(const char* name) { return std::string(SOURCE_DIR) + "/docs/debugger/" + name; }

// A directory of the test's own, removed at its end.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("gdb-test-" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// dosrun waiting for gdb on a free port of the loopback, in the background.
class Dosrun {
public:
    explicit Dosrun(std::vector<std::string> args, const std::string& listen = "127.0.0.1:0") {
        out_ = dir_.path / "out";
        err_ = dir_.path / "err";
        args.insert(args.begin(), {DOSRUN, "--gdb", listen});
        pid_ = start_command(args, out_, err_, dir_.path);
        // It says where it listens once it does.
        const std::regex said("target remote ([0-9.]+:[0-9]+)");
        for (int i = 0; i < 400 && address_.empty(); ++i) {
            std::smatch m;
            const std::string err = slurp(err_);
            if (std::regex_search(err, m, said))
                address_ = m[1];
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Dosrun() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }
    // gdb in batch mode with these commands after attaching: what it printed, standard output and
    // error as they came (what the target sends, a monitor command's output, goes to the latter).
    // With `interrupt_after_ms`, gdb gets a SIGINT that long after it echoes "running", as from
    // Ctrl-C at its terminal.
    std::string gdb(const std::vector<std::string>& commands, int interrupt_after_ms = 0) const {
        std::vector<std::string> argv = {"/usr/bin/gdb", "-batch", "-nx", "-ex", "target remote " + address_};
        for (const auto& c : commands) {
            argv.emplace_back("-ex");
            argv.push_back(c);
        }
        const fs::path log = dir_.path / "gdb.log";
        const pid_t pid = start_command(argv, log, log);
        if (interrupt_after_ms) {
            // Once gdb has echoed "running" (the command before a continue), and a moment more.
            for (int i = 0; i < 1000 && slurp(log).find("running") == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(interrupt_after_ms));
            kill(pid, SIGINT);
        }
        // A minute at most (a wrapper such as timeout(1) would pass a SIGINT on twice: gdb takes a
        // second one as the target not answering).
        for (int i = 0; i < 6000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return slurp(log);
    }
    // Waits for dosrun's end: its status.
    int wait() {
        int w = 0;
        waitpid(pid_, &w, 0);
        status_ = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
        return status_;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    TempDir dir_;
    fs::path out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string address_;
};

// The debugger's console on the same run, from a script: what it printed.
std::string console(const std::vector<std::string>& args, const std::string& commands) {
    const TempDir dir;
    const fs::path script = dir.path / "session.dbg";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        std::fputs(commands.c_str(), f);
        std::fclose(f);
    }
    std::vector<std::string> argv = {DOSRUN, "--debug-script", script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir.path).out;
}

bool gdb_present() { return access("/usr/bin/gdb", X_OK) == 0; }

TEST(Gdb, AttachesBreaksOnALabelStepsAndReads) {
    ASSERT_TRUE(gdb_present()) << "the tests need Debian's gdb (tools/setup.sh installs it)";
    Dosrun d({"--script", scenario("stopward.txt"), program("STOPWARD.EXE")});
    ASSERT_FALSE(d.address().empty()) << d.err();
    EXPECT_TRUE(d.address().starts_with("127.0.0.1:")) << d.address();
    const std::string g = d.gdb({"show architecture", "x/i $pc", "break break_trap", "continue", "info registers eip",
                                 "stepi", "info registers eip", "x/2xb &break_seen", "p/x $cs", "monitor where"});
    // The target describes itself: gdb takes the i8086 and the program's labels unasked.
    EXPECT_NE(g.find("(currently \"i8086\")"), std::string::npos) << g;
    EXPECT_NE(g.find("=> 0x274a <start>:\tpush   %ds"), std::string::npos) << g;
    // break_trap is 0253:0139 for the console: linear 02669h for gdb.
    EXPECT_NE(g.find("Breakpoint 1, 0x00002669 in break_trap ()"), std::string::npos) << g;
    EXPECT_NE(g.find("eip            0x266a              0x266a <break_trap+1>"), std::string::npos) << g;
    EXPECT_NE(g.find("<break_seen>:\t0x00\t0x00"), std::string::npos) << g;
    EXPECT_NE(g.find("$1 = 0x253"), std::string::npos) << g;
    // One instruction after the Ctrl-C's break_trap, as the console's walkthrough has it.
    EXPECT_NE(g.find("instruction 4354  0253:013A break_trap+1  push ds"), std::string::npos) << g;
    EXPECT_EQ(d.wait(), 0);  // gdb detached: the run went on to its end
    EXPECT_NE(d.out().find("STOPWARD has released interrupt vectors."), std::string::npos);
}

TEST(Gdb, ARegisterWrittenChangesTheProgramsResult) {
    ASSERT_TRUE(gdb_present());
    Dosrun d({program("GREET.EXE")});
    const std::string g = d.gdb({"break 'start.exit'", "continue", "p/x $eax", "set $eax = 0x4c07", "continue"});
    EXPECT_NE(g.find("$1 = 0x4c00"), std::string::npos) << g;
    EXPECT_NE(g.find("exited with code 07"), std::string::npos) << g;
    EXPECT_EQ(d.wait(), 7);
    EXPECT_NE(d.out().find("Hello World!"), std::string::npos);
}

TEST(Gdb, WritesMemoryButNotTheRom) {
    ASSERT_TRUE(gdb_present());
    Dosrun d({program("GREET.EXE")});
    // The greeting is in the data segment: "Hello" becomes "Jello".
    const std::string g = d.gdb(
        {"set {char}(&greeting + 2) = 'J'", "x/s &greeting + 2", "set {char}0xf0000 = 1", "x/xb 0xf0000", "continue"});
    EXPECT_NE(g.find("\"Jello World!\\r\\n"), std::string::npos) << g;
    EXPECT_NE(g.find("Cannot access memory at address 0xf0000"), std::string::npos) << g;
    EXPECT_EQ(d.wait(), 0);
    EXPECT_NE(d.out().find("Jello World!"), std::string::npos) << d.out();
}

TEST(Gdb, WatchesBreakSeenThroughTheScriptedBreaks) {
    ASSERT_TRUE(gdb_present());
    const std::vector<std::string> args = {"--script", scenario("stopward.txt"), program("STOPWARD.EXE")};
    Dosrun d(args);
    const std::string g = d.gdb({"watch *(short *)&break_seen", "continue", "monitor where", "continue",
                                 "monitor where", "continue", "monitor where"});
    // Set by the Ctrl-C's break_trap, cleared by the main loop's report, set by the Ctrl-Break's.
    const std::regex stops(
        "Old value = 0\nNew value = 1\n[^\n]*break_trap[^\n]*\ninstruction (\\d+)[^\n]*\n[\\s\\S]*"
        "Old value = 1\nNew value = 0\n[^\n]*\ninstruction (\\d+)[^\n]*\n[\\s\\S]*"
        "Old value = 0\nNew value = 1\n[^\n]*break_trap[^\n]*\ninstruction (\\d+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(g, m, stops)) << g;
    // The console's write watch stops at the same instructions.
    const std::string c = console(args, "break write break_seen\ncontinue\ncontinue\ncontinue\n");
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(c.find("instruction " + m[i].str() + " "), std::string::npos) << m[i] << "\n" << c;
    EXPECT_EQ(d.wait(), 0);
}

TEST(Gdb, ReadAndAccessWatchpoints) {
    ASSERT_TRUE(gdb_present());
    Dosrun d({"--script", scenario("stopward.txt"), program("STOPWARD.EXE")});
    const std::string g =
        d.gdb({"rwatch *(short *)&break_seen", "continue", "x/i $pc", "delete",
               "awatch *(short *)&break_seen if *(short *)&break_seen == 1", "continue", "monitor where"});
    // The main loop's poll reads it (the stop is after the reading instruction); break_trap writes it.
    EXPECT_NE(g.find("Hardware read watchpoint 1: *(short *)&break_seen\n\nValue = 0\n"), std::string::npos) << g;
    EXPECT_NE(g.find("=> 0x2571 <main.poll+10>"), std::string::npos) << g;
    EXPECT_NE(g.find("instruction 4357  0253:0144 break_trap+0Bh"), std::string::npos) << g;
    EXPECT_EQ(d.wait(), 0);
}

// On the 80286 the memory map has the RAM above 1 MiB, and gdb reads and watches it there:
// HIGHBUF writes HIGH at FFFF:0500 (1004F0h) with address line 20 on, then prints it.
TEST(Gdb, WatchesAbove1MiBOnThe80286) {
    ASSERT_TRUE(gdb_present());
    Dosrun d({"--cpu", "286", std::string(DOS_FIXTURE_DIR) + "/HIGHBUF.COM", "W1"});
    const std::string g =
        d.gdb({"info mem", "watch *(char *)0x1004f0", "continue", "x/2xb 0x1004f0", "delete", "continue"});
    EXPECT_NE(g.find("0x00100000 0x00110000 rw nocache"), std::string::npos) << g;
    EXPECT_NE(g.find("New value = 72 'H'"), std::string::npos) << g;
    EXPECT_NE(g.find("0x1004f0:\t0x48\t0x49"), std::string::npos) << g;
    EXPECT_EQ(d.wait(), 0);
    EXPECT_TRUE(d.out().ends_with("\nHIGH")) << d.out();
}

TEST(Gdb, GoesBackToWhereAFreshRunLands) {
    ASSERT_TRUE(gdb_present());
    const std::vector<std::string> args = {"--script", scenario("stopward.txt"), program("STOPWARD.EXE")};
    Dosrun d(args);
    // Both breaks into break_trap, then back: to the first, and an instruction before it.
    const std::string g =
        d.gdb({"break break_trap", "continue", "continue", "monitor where", "reverse-continue", "monitor where",
               "reverse-stepi", "echo regs:\\n", "monitor regs", "monitor stack 4", "echo end\\n", "reverse-continue"});
    EXPECT_NE(g.find("instruction 32792  0253:0139 break_trap"), std::string::npos) << g;
    EXPECT_NE(g.find("instruction 4353  0253:0139 break_trap"), std::string::npos) << g;
    // Going back from the first break goes to the start of the run's past: gdb says so.
    EXPECT_NE(g.find("No more reverse-execution history."), std::string::npos) << g;
    const auto from = g.find("regs:\n"), to = g.find("end\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string back = g.substr(from + 6, to - from - 6);
    // A fresh run taken straight to that instruction by the console shows the same registers and
    // stack (the marks of what changed aside: they compare with the stop before, another in each).
    std::string fresh = console(args, "goto 4352\nregs\nstack 4\nquit\n");
    ASSERT_NE(fresh.find("> regs\n"), std::string::npos) << fresh;
    fresh = fresh.substr(fresh.find("> regs\n") + 7);
    fresh = fresh.substr(0, fresh.find("> quit"));
    fresh.erase(fresh.find("> stack 4\n"), 10);
    const auto unmarked = [](std::string s) {
        std::erase(s, '*');
        std::erase(s, ' ');
        return s;
    };
    EXPECT_EQ(unmarked(back), unmarked(fresh)) << back << "\n---\n" << fresh;
    d.wait();
}

TEST(Gdb, InterruptsARunningProgram) {
    ASSERT_TRUE(gdb_present());
    // SPIN loops for ever: only gdb's Ctrl-C (0x03) stops it.
    Dosrun d({"--max-instructions", "100000000000", std::string(DOS_FIXTURE_DIR) + "/SPIN.EXE"});
    const std::string g = d.gdb({"echo running\\n", "continue", "x/i $pc", "kill"}, 300);
    EXPECT_NE(g.find("received signal SIGINT"), std::string::npos) << g;
    EXPECT_NE(g.find("jmp"), std::string::npos) << g;
    EXPECT_EQ(d.wait(), 116);  // ended by the debugger, as by the console's quit
}

TEST(Gdb, ListensOnlyWhereItIsTold) {
    // A bad address is a usage error, said in one line, before anything runs.
    // A host is an address or localhost: no name is looked up (a static dosrun has no resolver).
    for (const char* where :
         {"127.0.0.1:99999", "localhost:", "no-such-host.invalid:1234", "12ab", "example.org:1234", "::1:1234"}) {
        const CommandResult r = run_command({DOSRUN, "--gdb", where, program("GREET.EXE")});
        EXPECT_EQ(r.status, 2) << where << ": " << r.err;
        EXPECT_NE(r.err.find("--gdb"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is shown before the address is listened on";
    }
    // A port alone is the loopback's, and so is localhost.
    for (const char* where : {"0", "localhost:0"}) {
        Dosrun d({program("GREET.EXE")}, where);
        EXPECT_TRUE(d.address().starts_with("127.0.0.1:")) << d.err();
        d.gdb({"continue"});
        EXPECT_EQ(d.wait(), 0);
    }
}

}  // namespace
}  // namespace pc::test
