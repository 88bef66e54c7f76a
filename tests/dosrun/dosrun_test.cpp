// The dosrun command as a shell user meets it: exit statuses, one-line errors, output files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/command.hpp"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The working directory every dosrun of these tests starts in (its C: unless a test gives
// drives): a temporary directory of this process, removed at its end, so that no run sees or
// changes the files of whoever runs the tests.
const fs::path& work_directory() {
    struct Dir {
        fs::path path = fs::temp_directory_path() / ("dosrun-test-cwd-" + std::to_string(getpid()));
        Dir() { fs::create_directories(path); }
        ~Dir() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path;
}

// Starts dosrun headless with the arguments in the tests' working directory; stdin is empty,
// standard output goes to `out` (a file), standard error to `err`.
pid_t start_dosrun(std::vector<std::string> args, const fs::path& out, const fs::path& err) {
    args.insert(args.begin(), "--headless");
    args.insert(args.begin(), DOSRUN);
    const fs::path& cwd = work_directory();
    return pc::test::start_command(args, out, err, cwd);
}

// The status as a shell shows it: the exit code, or 128 + N for a signal.
int wait_for(pid_t pid) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

// Runs dosrun headless to its end; standard output to a file, or to `stdout_path` when given.
Result dosrun(std::vector<std::string> args, const char* stdout_path = nullptr) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path out = stdout_path ? fs::path(stdout_path) : dir / "out", err = dir / "err";
    const int status = wait_for(start_dosrun(std::move(args), out, err));
    Result r{status, stdout_path ? "" : slurp(out), slurp(err)};
    fs::remove_all(dir);
    return r;
}

// How many times `what` stands in `text`.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string fmt(const char* format, int n) {
    char out[64];
    std::snprintf(out, sizeof out, format, n);
    return out;
}

std::string program(const char* name) { return std::string(DOS_PROGRAM_DIR) + "/" + name + ".EXE"; }
std::string fixture(const char* name) { return std::string(DOS_FIXTURE_DIR) + "/" + name; }

fs::path temp_file(const std::string& name, const std::string& content) {
    const fs::path p = fs::temp_directory_path() / (std::to_string(getpid()) + "-" + name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

TEST(Dosrun, PassesTheConsoleThroughAndTheExitCodeBack) {
    const Result greet = dosrun({program("GREET")});
    EXPECT_EQ(greet.status, 0);
    EXPECT_EQ(greet.out, "\r\nHello World!\r\n");
    EXPECT_EQ(greet.err, "");
    const Result mouse = dosrun({"--mouse", "none", program("MOUSEPOS")});
    EXPECT_EQ(mouse.status, 1);
    EXPECT_EQ(mouse.out, "\r\nMouse not available\r\n");
    // A command line longer than a PSP holds runs, cut, and says so.
    const Result fits = dosrun({program("GREET"), std::string(125, 'a')});
    EXPECT_EQ(fits.err, "");
    const Result cut = dosrun({program("GREET"), std::string(100, 'a'), std::string(100, 'b')});
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.err,
              "dosrun: warning: the program's command line has 201 characters; DOS holds 125, the rest is cut\n");
}

TEST(Dosrun, TellsTheWaysARunEndsApart) {
    const auto before_hook = temp_file("ctrlc.txt", "at label main: ctrl-c\n");
    const auto abort = temp_file("abort.txt", "after 2 printed: printer offline\nkey a\n");
    const auto stop = temp_file("stop.txt", "after 3 printed: stop\n");
    const auto expect = temp_file("expect.txt", "expect screen contains \"nowhere\"\n");
    const auto waits = temp_file("waits.txt", "key a\nwhen screen shows \"nowhere\": key Esc\n");
    const auto quit = temp_file("quit.dbg", "step 3\nquit\n");
    // mov dx, 10h; mov ax, 3100h; int 21h: stays resident, keeping 256 bytes.
    const auto resident = temp_file("TSR.COM", std::string("\xBA\x10\x00\xB8\x00\x31\xCD\x21", 8));
    // A scenario an editor saved with UTF-8's byte-order mark in front.
    const auto marked = temp_file("marked.txt", "\xEF\xBB\xBFtype \"hi\"\nkey Esc\n");
    // xor cl, cl; div cl; mov ax, 4C05h; int 21h: ended by DOS's divide-overflow handler.
    const auto divides = temp_file("DIVIDES.COM", std::string("\x30\xC9\xF6\xF1\xB8\x05\x4C\xCD\x21", 9));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{"--script", before_hook.string(), program("STOPWARD")}, 118, "was ended by Ctrl-C\n"},
        {{divides.string()}, 118, "was ended by a divide overflow (DOS ends the program as Ctrl-C does, type 1)"},
        {{"--script", abort.string(), program("CRITDEMO")}, 119, "ended after a critical error"},
        {{"--script", stop.string(), program("CRITDEMO")}, 121, ""},
        {{"--debug-script", quit.string(), program("STOPWARD")}, 116, ""},  // the debugger's own end
        {{resident.string()}, 117, "TSR.COM stayed resident (it ended and kept its memory, DOS termination type 3)"},
        {{"--script", marked.string(), program("STOPWARD")}, 0, ""},
        {{"--script", expect.string(), program("STOPWARD")}, 123, "expectation failed: the screen does not show"},
        {{program("STOPWARD")}, 125, "starved: the program waits for input"},
        {{"--max-instructions", "100000", fixture("SPIN.EXE")}, 124, "budget: the program was stopped after 100000"},
        {{fixture("USE186.EXE")}, 126, "fault: strict 8086: opcode 68h at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = dosrun(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // A budget that runs out while a step still waits names the step.
    const Result waiting = dosrun({"--max-instructions", "100000", "--script", waits.string(), program("STOPWARD")});
    EXPECT_EQ(waiting.status, 124);
    EXPECT_NE(waiting.err.find("budget: the program was stopped after 100000 instructions (--max-instructions); the "
                               "scenario still waited for " +
                               waits.string() + ":2 (when screen shows \"nowhere\")\n"),
              std::string::npos)
        << waiting.err;
    for (const auto& f : {before_hook, abort, stop, expect, waits, divides, quit, resident, marked}) fs::remove(f);
}

// The table of statuses in --help is the one the README shows, line for line.
TEST(Dosrun, HelpAndReadmeShowOneStatusTable) {
    const Result help = dosrun({"--help"});
    ASSERT_EQ(help.status, 0);
    const auto from = help.out.find("Exit status:\n");
    ASSERT_NE(from, std::string::npos) << help.out;
    const std::string table = help.out.substr(from + 13, help.out.find("\n\n", from) + 1 - (from + 13));
    EXPECT_NE(table.find("  122    a result could not be written"), std::string::npos) << table;
    const std::string readme = slurp(fs::path(SOURCE_DIR) / "README.md");
    EXPECT_NE(readme.find("```\n" + table + "```\n"), std::string::npos) << "README.md must show:\n" << table;
}

// The chip a program was built for: an 80286 on an AT runs the 80186's instructions and has the
// AT's INT 15h (configuration table FCh, 64 KB of extended memory) and the gate of address line
// 20 (off at the start: FFFF:0500 wraps to 0000:04F0; on by port 92h, off by the keyboard
// controller, on by INT 15h); the 8086 refuses the program at its first PUSHA.
TEST(Dosrun, TheChipAProgramWasBuiltFor) {
    const Result at = dosrun({"--cpu", "286", fixture("AT286.COM")});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(at.out, "186 ok FC40\r\n0WSW1S\r\n");
    const Result pc = dosrun({fixture("AT286.COM")});
    EXPECT_EQ(pc.status, 126);
    EXPECT_EQ(pc.err.rfind("dosrun: fault: strict 8086: opcode 60h at ", 0), 0u) << pc.err;
    EXPECT_NE(pc.err.find("is not an 8086 instruction (80186 PUSHA; the 8086 runs it as JO)"), std::string::npos);
    // What the 80286 lacks: strict refuses it, naming the chip that has it; lenient, the chip
    // raises interrupt 6 and the ROM's handler reports it with the bytes there.
    const auto lacks = temp_file("LACKS.COM", std::string("\x66\x40\xCD\x20", 4));
    const Result refused = dosrun({"--cpu", "286", lacks.string()});
    EXPECT_EQ(refused.status, 126);
    EXPECT_NE(refused.err.find("strict 80286: opcode 66h at 0243:0100 (bytes 66) is not an 80286 instruction "
                               "(80386 operand-size prefix; the 80286 raises interrupt 6)"),
              std::string::npos)
        << refused.err;
    const Result raised = dosrun({"--cpu", "286", "--lenient", lacks.string()});
    EXPECT_EQ(raised.status, 126);
    EXPECT_NE(raised.err.find("fault: interrupt 6 at 0243:0100 (bytes 66 40 CD 20 00 00): an invalid opcode"),
              std::string::npos)
        << raised.err;
    const Result unknown = dosrun({"--cpu", "386", fixture("AT286.COM")});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "dosrun: --cpu 386: give 8086 or 286\n");
    fs::remove(lacks);
}

// IBM's PC has BASIC in its ROM (INT 18h, F600:0000-FDFF:000F), which IBM's BASIC and BASICA
// call; this PC, as most compatibles, has none, and a program that goes there is stopped with
// the reason, not left to run what the bytes there would be.
TEST(Dosrun, SaysThereIsNoRomBasic) {
    const struct {
        const char* name;
        std::string bytes;
        const char* said;
    } cases[] = {
        {"INT18.COM", std::string("\xCD\x18", 2),
         "dosrun: fault: the program called ROM BASIC (INT 18h), which this PC, as most compatibles, does not have\n"},
        {"JMPF6.COM", std::string("\xEA\x34\x12\x00\xF6", 5),
         "dosrun: fault: the program went to F600:1234, where the IBM PC's ROM BASIC is (F6000h-FDFFFh), which this "
         "PC, as most compatibles, does not have\n"},
    };
    for (const auto& c : cases) {
        const auto program = temp_file(c.name, c.bytes);
        for (const bool lenient : {false, true}) {
            const Result r = lenient ? dosrun({"--lenient", program.string()}) : dosrun({program.string()});
            EXPECT_EQ(r.status, 126) << c.name << " lenient " << lenient;
            EXPECT_EQ(r.err, c.said) << c.name << " lenient " << lenient;
        }
        fs::remove(program);
    }
}

// DOS reaches a program's buffer as the CPU does: FFFF:0500 is 1004F0h with address line 20 on,
// 0000:04F0 with it off (HIGHBUF puts HIGH at one and LOW! at the other, then calls DOS there: 40h
// writes from it, 09h prints from it, 3Fh reads into it and the program shows both places). On the
// 8086's PC there is no gate: the address always wraps.
TEST(Dosrun, DosCallsReachBuffersAbove1MiBAsTheCpuDoes) {
    const auto input = temp_file("in.txt", "read");
    struct Case {
        const char* cpu;
        const char* args;
        const char* out;
    };
    const Case cases[] = {{"286", "W0", "LOW!"},  {"286", "W1", "HIGH"},     {"286", "S0", "LOW!"},
                          {"286", "S1", "HIGH"},  {"286", "R0", "HIGHread"}, {"286", "R1", "readLOW!"},
                          {"8086", "W1", "LOW!"}, {"8086", "R1", "readread"}};
    for (const Case& c : cases) {
        const Result r = dosrun({"--cpu", c.cpu, "--stdin", input.string(), fixture("HIGHBUF.COM"), c.args});
        EXPECT_EQ(r.status, 0) << c.cpu << " " << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.cpu << " " << c.args;
    }
    fs::remove(input);
}

// Where the 80286 shuts down (an interrupt past LIDT's limit and the double fault's too; the
// frame of interrupt 13 for a PUSH at SP = 1 that would go to SS:FFFFh), the run stops saying so.
TEST(Dosrun, The80286sShutdownStopsTheRun) {
    struct Case {
        const char* name;
        std::string code;
        const char* says;
    };
    const Case cases[] = {
        {"LIDT.COM", std::string("\x0F\x01\x1E\x0A\x01\xCD\x21\xCD\x20\0\0\0\0\0\0\0", 16),
         "dosrun: fault: shutdown at 0243:0107 (bytes CD 20 00 00 00 00) interrupt 21h's vector lies beyond the "
         "interrupt table's limit (0000h), as does the double fault's: the 80286 shuts down (an AT's BIOS would "
         "reset it)\n"},
        {"SP1.COM", std::string("\xBC\x01\x00\x50\xCD\x20", 6),
         "dosrun: fault: shutdown at 0243:0103 (bytes 50 CD 20 00 00 00) interrupt 0Dh's frame would put a word at "
         "SS:FFFFh (SP = 0001h): the 80286 shuts down (an AT's BIOS would reset it)\n"}};
    for (const Case& c : cases) {
        const auto file = temp_file(c.name, c.code);
        const Result r = dosrun({"--cpu", "286", file.string()});
        EXPECT_EQ(r.status, 126) << c.name;
        EXPECT_EQ(r.err, c.says) << c.name;
        fs::remove(file);
    }
}

TEST(Dosrun, RunsUndocumentedOpcodesWhenLenient) { EXPECT_EQ(dosrun({"--lenient", fixture("USE186.EXE")}).status, 0); }

TEST(Dosrun, RefusesBadInputWithOneLine) {
    const auto truncated = temp_file("BAD.EXE", std::string("MZ\0\0\x08\0\0\0\x02\0", 10) + std::string(90, '\0'));
    const auto typo = temp_file("typo.txt", "key a\nkey Ctlr+C\n");
    const auto batch = temp_file("GO.BAT", "@echo off\r\n");  // the shell reads it from a drive
    const auto wide = temp_file("wide.txt", std::string("\xFF\xFEk\0e\0y\0 \0a\0\n\0", 14));  // UTF-16
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{"/nonexistent/NOPE.EXE"}, 3, "cannot read /nonexistent/NOPE.EXE"},
        {{truncated.string()}, 3, "BAD.EXE: truncated file: the MZ header says 4096 bytes, the file has 100"},
        {{batch.string()},
         3,
         "GO.BAT: a batch file runs through the DOS shell, which reads it from a drive; this one is on none"},
        {{"--script", typo.string(), program("STOPWARD")},
         2,
         "typo.txt:2: unknown key \"Ctlr+C\" (did you mean Ctrl+C?)"},
        {{"--script", wide.string(), program("STOPWARD")},
         3,
         "wide.txt: it is UTF-16 text (it starts with a byte-order mark); save it as UTF-8"},
        {{"--dos-version", "x", program("GREET")}, 2, "--dos-version x"},
        {{"--no-such-option", program("GREET")}, 2, "no-such-option"},
        {{"--mouse", "7", program("GREET")}, 2, "--mouse 7"},
        // Numbers are whole, in range, and never wrap around.
        {{"--max-instructions", "-1", program("GREET")},
         2,
         "--max-instructions -1: give a whole number of instructions from 0 to 18446744073709551615"},
        {{"--max-instructions", "18446744073709551616", program("GREET")},
         2,
         "--max-instructions 18446744073709551616:"},
        {{"--max-instructions", "1e9", program("GREET")}, 2, "--max-instructions 1e9:"},
        {{"--stdout", "x", "--stdout-limit", "-5", program("GREET")},
         2,
         "--stdout-limit -5: give a whole number of bytes"},
        {{"--memory", "4294967936", program("GREET")},
         2,
         "--memory 4294967936: give a whole number of KB from 10 to 640"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Result r = dosrun(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "a short message: " << r.err;
    }
    fs::remove(truncated);
    fs::remove(typo);
    fs::remove(batch);
    fs::remove(wide);
}

TEST(Dosrun, WritesTheFilesItIsAskedFor) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-files-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Result r =
        dosrun({"--stdout", (dir / "out.txt").string(), "--screen", (dir / "screen.txt").string(), "--report",
                (dir / "report.txt").string(), "--trace", (dir / "trace.txt").string(), program("GREET")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(dir / "out.txt"), "\r\nHello World!\r\n");
    EXPECT_NE(slurp(dir / "report.txt").find("verdict: exited"), std::string::npos);
    EXPECT_NE(slurp(dir / "trace.txt").find("BX=0001 CX=0010"), std::string::npos);
    EXPECT_NE(slurp(dir / "screen.txt").find("cursor row 0 column 0"), std::string::npos);
    fs::remove_all(dir);
}

// A program that asks for a video mode the PC's text screen does not show is told mode 3, as the
// screen is (0Fh), and the run says so once: a trace line for each ask, one line in the report
// and one on standard error however often it asks. MOV AX,00xxh; INT 10h (twice); MOV AH,0Fh;
// INT 10h; MOV AH,4Ch; INT 21h: the exit code is the mode 0Fh gives.
TEST(Dosrun, SaysOnceThatAGraphicsModeIsNotShown) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-modes-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto asking = [&](std::uint8_t mode) {
        const std::string bytes{'\xB8',
                                static_cast<char>(mode),
                                '\x00',
                                '\xCD',
                                '\x10',
                                '\xB8',
                                static_cast<char>(mode),
                                '\x00',
                                '\xCD',
                                '\x10',
                                '\xB4',
                                '\x0F',
                                '\xCD',
                                '\x10',
                                '\xB4',
                                '\x4C',
                                '\xCD',
                                '\x21'};
        const fs::path p = dir / fmt("M%02X.COM", mode);
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    };
    const Result vga =
        dosrun({"--report", (dir / "report.txt").string(), "--trace", (dir / "trace.txt").string(), asking(0x13)});
    EXPECT_EQ(vga.status, 3) << "0Fh: mode 3, what the screen shows";
    EXPECT_EQ(vga.err,
              "dosrun: warning: M13.COM asked for video mode 13h (320x200 graphics, 256 colours), which this PC's "
              "80x25 text screen does not show; the screen stayed in mode 3\n");
    EXPECT_NE(slurp(dir / "report.txt")
                  .find("video-mode-not-shown: 13h (320x200 graphics, 256 colours), asked for 2 times; the screen "
                        "stayed in mode 3\n"),
              std::string::npos)
        << slurp(dir / "report.txt");
    EXPECT_EQ(count(slurp(dir / "trace.txt"), "INT 10h: mode 13h (320x200 graphics, 256 colours) is not one"), 2);
    EXPECT_NE(dosrun({asking(0x04)}).err.find("mode 04h (320x200 graphics, 4 colours)"), std::string::npos);
    for (const std::uint8_t text : {std::uint8_t{0x03}, std::uint8_t{0x83}, std::uint8_t{0x07}}) {
        const Result shown = dosrun({"--report", (dir / "report.txt").string(), asking(text)});
        EXPECT_EQ(shown.status, text & 0x7F);
        EXPECT_EQ(shown.err, "");
        EXPECT_EQ(slurp(dir / "report.txt").find("video-mode"), std::string::npos);
    }
    fs::remove_all(dir);
}

// A result that cannot be written, each kind in turn: one line naming the file and the reason,
// status 122, and the other results written all the same (here the report, which says so).
TEST(Dosrun, TellsOfEachResultItCouldNotWrite) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-full-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto printed = temp_file("printed.txt", "after 3 printed: stop\n");
    const auto debug = temp_file("debug.txt", "step\n");
    struct Case {
        std::vector<std::string> args;
        const char* program;
        const char* err;
        bool full_stdout = false;
    };
    const Case cases[] = {
        {{}, "GREET", "cannot write standard output: No space left on device", true},
        {{"--debug-script", debug.string()}, "GREET", "cannot write standard output: No space left on device", true},
        {{"--stdout", "/dev/full"}, "GREET", "cannot write /dev/full: No space left on device"},
        {{"--printer", "/dev/full", "--script", printed.string()},
         "CRITDEMO",
         "cannot write /dev/full: No space left on device"},
        {{"--trace", "/dev/full"}, "GREET", "cannot write /dev/full: No space left on device"},
        {{"--screen", "/dev/full"}, "GREET", "cannot write /dev/full: No space left on device"},
        {{"--screenshot", "/dev/full"}, "GREET", "cannot write /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", (dir / "report.txt").string(), program(c.program)});
        SCOPED_TRACE(args.front());
        const Result r = dosrun(args, c.full_stdout ? "/dev/full" : nullptr);
        EXPECT_EQ(r.status, 122) << r.err;
        EXPECT_NE(r.err.find(std::string("dosrun: ") + c.err + "\n"), std::string::npos) << r.err;
        const std::string report = slurp(dir / "report.txt");
        EXPECT_NE(report.find("status: 122\nins"), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("not-written: ") + c.err), std::string::npos) << report;
    }
    // The report itself.
    const Result r = dosrun({"--report", "/dev/full", "--stdout", (dir / "out.txt").string(), program("GREET")});
    EXPECT_EQ(r.status, 122);
    EXPECT_EQ(r.err, "dosrun: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(slurp(dir / "out.txt"), "\r\nHello World!\r\n");
    fs::remove_all(dir);
    fs::remove(printed);
    fs::remove(debug);
}

// A result file that cannot even be made is found before anything runs, also once the scenario
// is on the machine (the session is taken down half made).
TEST(Dosrun, OpensItsResultFilesBeforeTheRun) {
    const fs::path script = fs::temp_directory_path() / ("dosrun-opens-" + std::to_string(getpid()) + ".txt");
    std::ofstream(script) << "at poll: key a\n";
    for (const bool with_script : {false, true}) {
        for (const char* option : {"--stdout", "--printer", "--trace", "--screen", "--screenshot", "--report"}) {
            SCOPED_TRACE(std::string(option) + (with_script ? " with a scenario" : ""));
            std::vector<std::string> args{option, "/nonexistent/dir/file", program("GREET")};
            if (with_script) args.insert(args.begin(), {"--script", script.string()});
            const Result r = dosrun(args);
            EXPECT_EQ(r.status, 122);
            EXPECT_EQ(r.err, "dosrun: cannot write /nonexistent/dir/file: No such file or directory\n");
            EXPECT_EQ(r.out, "") << "nothing ran";
        }
    }
    fs::remove(script);
}

// One result path that cannot be written leaves every other as it was: a file there keeps what
// it held, a new one is not left behind, and every bad path is named, before anything runs. A
// saved state that cannot be taken up leaves them so too.
TEST(Dosrun, EmptiesNoResultFileUntilEveryOneIsGood) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-paths-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<std::string> kept = {"out.txt", "paper.txt", "screen.txt", "report.txt", "trace.txt"};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const auto p = [&](const std::string& name) { return (dir / name).string(); };
    std::ofstream(dir / "damaged.state") << "not a saved state";
    const Case cases[] = {
        {{"--stdout", p("out.txt"), "--printer", p("paper.txt"), "--trace", "/nonexistent/t.txt", "--screen",
          p("new-screen.txt"), "--report", "/nonexistent/r.txt", program("GREET")},
         122,
         "dosrun: cannot write /nonexistent/t.txt: No such file or directory\n"
         "dosrun: cannot write /nonexistent/r.txt: No such file or directory\n"},
        {{"--stdout", p("out.txt"), "--screen", p("screen.txt"), "--report", p("report.txt"), "--screenshot",
          (dir / "nodir" / "s.png").string(), program("GREET")},
         122,
         "dosrun: cannot write " + (dir / "nodir" / "s.png").string() + ": No such file or directory\n"},
        {{"--stdout", p("out.txt"), "--trace", p("trace.txt"), "--load-state", p("damaged.state"), program("GREET")},
         3,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        for (const auto& name : kept) std::ofstream(dir / name) << "old " << name;
        const Result r = dosrun(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, "") << "nothing ran";
        for (const auto& name : kept) EXPECT_EQ(slurp(dir / name), "old " + name) << name;
        EXPECT_FALSE(fs::exists(dir / "new-screen.txt")) << "a file made for the run is not left behind";
    }
    fs::remove_all(dir);
}

// What a run may add to its drives is bounded: past --disk-limit DOS answers as a full disk
// does (a write writes what fits and says how much, a file that has no room is not made), and
// dosrun says so; a run within it says nothing.
TEST(Dosrun, BoundsWhatARunAddsToItsDrives) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-disk-" + std::to_string(getpid()));
    struct Case {
        std::vector<std::string> args;  // MKFILES's
        const char* limit;
        int status;
        const char* out;
        std::vector<std::uintmax_t> sizes;  // of the files it made
        const char* report;
    };
    const Case cases[] = {
        // One file: its entry (4096) and then the 5904 of its 20000 bytes that still fit.
        {{"1", "20000"},
         "10000",
         1,
         "F0000000.DAT: short write\r\n",
         {5904},
         "drives-added: 10000\n  disk-full: the run reached --disk-limit (10000 bytes): 14096 bytes and 0 new files "
         "or directories did not fit\n"},
        // Two files fit; the third has no room for its entry.
        {{"5", "16"},
         "10000",
         1,
         "F0000002.DAT: create failed, error 5\r\n",
         {16, 16},
         "drives-added: 8224\n  disk-full: the run reached --disk-limit (10000 bytes): 0 bytes and 1 new files or "
         "directories did not fit\n"},
        {{"5", "16"}, "20560", 0, "", {16, 16, 16, 16, 16}, "drives-added: 20560\nkeys-unread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " " + c.args.front());
        fs::remove_all(dir);
        fs::create_directories(dir / "c");
        std::vector<std::string> args = {"--drive",  "C=" + (dir / "c").string(), "--disk-limit",        c.limit,
                                         "--report", (dir / "report").string(),   fixture("MKFILES.COM")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = dosrun(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::vector<std::uintmax_t> sizes;
        for (int i = 0; fs::exists(dir / "c" / fmt("F%07d.DAT", i)); ++i)
            sizes.push_back(fs::file_size(dir / "c" / fmt("F%07d.DAT", i)));
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_NE(slurp(dir / "report").find(c.report), std::string::npos) << slurp(dir / "report");
        EXPECT_EQ(r.err.find("--disk-limit") != std::string::npos, c.status != 0) << r.err;
    }
    fs::remove_all(dir);
}

// The trace stops before it passes --trace-limit, with a line that says so where it stops.
TEST(Dosrun, CutsTheTraceAtItsLimit) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-tracecut-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Result whole = dosrun({"--trace", (dir / "whole").string(), program("GREET")});
    ASSERT_EQ(whole.status, 0);
    ASSERT_GT(fs::file_size(dir / "whole"), 400u);
    const Result cut = dosrun({"--trace", (dir / "cut").string(), "--trace-limit", "300", "--report",
                               (dir / "report").string(), program("GREET")});
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.out, "\r\nHello World!\r\n");
    const std::string text = slurp(dir / "cut");
    const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
    EXPECT_EQ(slurp(dir / "whole").substr(0, last), text.substr(0, last)) << "what is there is the whole trace's start";
    EXPECT_LE(last, 300u);
    EXPECT_NE(text.substr(last).find("the trace is cut here: the next line would pass its limit of 300 bytes\n"),
              std::string::npos)
        << text;
    EXPECT_NE(slurp(dir / "report").find("trace-cut: the trace reached --trace-limit\n"), std::string::npos);
    EXPECT_NE(cut.err.find("the trace reached --trace-limit"), std::string::npos) << cut.err;
    fs::remove_all(dir);
}

// Input the program never took is told, in the report, the trace and on standard error: keys it
// left in the BIOS's buffer, keys of the scenario that never found room there, steps it never
// came to. Typed in time, a line of any length reaches it whole.
TEST(Dosrun, TellsOfInputTheProgramNeverTook) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-unread-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // STOPWARD ends at the Esc: 15 keys went to the buffer, 4 were read, 12 never had room.
    std::ofstream(dir / "esc.txt") << "type \"abc\\x1Bdefghijklmnopqrstuvwxyz\"\n";
    // A step that only stops the run is done by the end itself (a recording ends with one).
    std::ofstream(dir / "left.txt") << "key a\nkey Alt+155\nkey b\nafter 3 ticks: key c\nstop\n";
    std::ofstream(dir / "whole.txt") << "type \"the quick brown fox jumps over\\r\"\nkey Esc\n";
    const Result esc = dosrun({"--script", (dir / "esc.txt").string(), "--report", (dir / "report").string(), "--trace",
                               (dir / "trace").string(), program("STOPWARD")});
    EXPECT_EQ(esc.status, 0);
    EXPECT_EQ(esc.err,
              "dosrun: warning: 12 keys the scenario typed from line 1 on never reached STOPWARD.EXE (12 still "
              "waited for room in the BIOS's buffer)\n");
    EXPECT_NE(slurp(dir / "report")
                  .find("keys-unread: 23\n  in-buffer: 11 (in the BIOS's buffer or on their way to it)\n  "
                        "never-given: 12 (typed from scenario line 1 on; the buffer had no room)\n"),
              std::string::npos)
        << slurp(dir / "report");
    const std::string trace = slurp(dir / "trace");
    EXPECT_NE(trace.find("end: 23 keys were never read (11 in the BIOS's buffer, 12 the scenario never gave"),
              std::string::npos)
        << trace.substr(trace.size() > 300 ? trace.size() - 300 : 0);

    const Result left =
        dosrun({"--script", (dir / "left.txt").string(), "--report", (dir / "report").string(), program("STOPWARD")});
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.err,
              "dosrun: warning: STOPWARD.EXE ended with 2 steps of the scenario still to come, the next at line 3 "
              "(at poll)\n");
    EXPECT_NE(slurp(dir / "report").find("keys-unread: 0\nscenario-steps-left: 2\n  next: line 3 (at poll)\n"),
              std::string::npos)
        << slurp(dir / "report");

    const Result whole = dosrun({"--script", (dir / "whole.txt").string(), program("STOPWARD")});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_NE(whole.out.find("\r\n\r\nthe quick brown fox jumps over\r"), std::string::npos) << whole.out;
    fs::remove_all(dir);
}

// The --stdout file is bounded (1 GiB unless --stdout-limit says): past the limit its disk is
// full, a write through a handle comes back short and what went out with 02h, 06h or 09h is lost;
// the file ends at the limit, the report and standard error say how much did not fit and whether
// the program could know, and the status stays the program's own.
TEST(Dosrun, BoundsTheStdoutFileAndTellsWhatDidNotFit) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-stdout-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        std::vector<std::string> run;
        const char* limit;
        int status;
        std::string file;
        const char* report;
        const char* err;
    };
    const Case cases[] = {
        // Function 09h cannot report a full disk: HELLO never knows.
        {{fixture("HELLO.COM")},
         "5",
         0,
         "hi fr",
         "output-lost: 15\n  disk-full: 15\nstdout-full: the file reached --stdout-limit (5 bytes): 15 more bytes did "
         "not fit\n",
         "dosrun: warning: HELLO.COM's standard output reached --stdout-limit (5 bytes) and its file ends there: 15 "
         "more bytes did not fit (written with DOS functions that could not tell it)\n"},
        // A short write through function 40h is the program's to see: GREET says so in its status.
        {{program("GREET")},
         "5",
         1,
         "\r\nHel",
         "output-lost: 0\nstdout-full: the file reached --stdout-limit (5 bytes): 11 more bytes did not fit\n",
         "dosrun: warning: GREET.EXE's standard output reached --stdout-limit (5 bytes) and its file ends there: 11 "
         "more bytes did not fit (DOS told it the disk was full)\n"},
        // A program that writes for ever: the file ends at the limit, and the budget ends the run.
        {{"--max-instructions", "200000", fixture("FLOOD.COM")},
         "4096",
         124,
         "",
         "stdout-full: the file reached --stdout-limit (4096 bytes): ",
         "dosrun: warning: FLOOD.COM's standard output reached --stdout-limit (4096 bytes) and its file ends there: "},
        // Within the limit nothing is said.
        {{program("GREET")}, "16", 0, "\r\nHello World!\r\n", "output-lost: 0\ndrives-added", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run.back() + " " + c.limit);
        std::vector<std::string> args = {"--stdout", (dir / "out").string(),   "--stdout-limit", c.limit,
                                         "--report", (dir / "report").string()};
        args.insert(args.end(), c.run.begin(), c.run.end());
        const Result r = dosrun(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string out = slurp(dir / "out");
        if (c.file.empty())
            EXPECT_EQ(out.size(), 4096u);  // FLOOD writes its segment, the PSP first
        else
            EXPECT_EQ(out, c.file);
        EXPECT_NE(slurp(dir / "report").find(c.report), std::string::npos) << slurp(dir / "report");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--stdout-limit") != std::string::npos, *c.err != '\0') << r.err;
    }
    const Result closed = dosrun({"--stdout", "closed", fixture("HELLO.COM")});
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.err,
              "dosrun: warning: 20 bytes HELLO.COM wrote to standard output were lost (handle 1 was not open), and the "
              "DOS functions it used could not tell it\n");
    fs::remove_all(dir);
}

// The printer's paper is a ream of --paper-limit characters, kept or not: CRITDEMO, which prints
// for ever, fills it, and the printer is then out of paper, so DOS meets its critical error
// (code 9, as with --printer-state paper-out) and CRITDEMO asks its question; Retry finds it
// still out; made ready, it has a new ream, and the second runs out as the first. The run goes
// the same with and without --printer, the paper file ends at the limit, and the report and
// standard error say so.
TEST(Dosrun, RunsOutOfPaperAtTheLimit) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-paper-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "s.txt";
    std::ofstream(script) << "at poll: key r\nat poll: printer ready, key r\nat poll: key a\n";
    const std::string question = "Critical Error Occurred: Abort, Retry, Ignore, Fail? ";
    std::vector<Result> runs;
    std::vector<std::string> reports;
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "with --printer" : "without");
        std::vector<std::string> args = {"--paper-limit", "4096",
                                         "--script",      script.string(),
                                         "--report",      (dir / "report").string(),
                                         "--trace",       (dir / "trace").string()};
        if (kept) args.insert(args.end(), {"--printer", (dir / "paper").string()});
        args.push_back(program("CRITDEMO"));
        runs.push_back(dosrun(args));
        const Result& r = runs.back();
        EXPECT_EQ(r.status, 119) << r.err;
        EXPECT_EQ(r.out.substr(r.out.find(question)), question + "r\r\n" + question + "r\r\n" + question + "a");
        reports.push_back(slurp(dir / "report"));
        EXPECT_NE(reports.back().find("printed: 8192\n  paper-out: the paper ran out at --paper-limit (4096 bytes a "
                                      "ream) 2 times\n"),
                  std::string::npos)
            << reports.back();
        EXPECT_EQ(r.err,
                  "dosrun: CRITDEMO.EXE was ended after a critical error (Abort)\n"
                  "dosrun: warning: the printer ran out of paper 2 times at --paper-limit (4096 bytes a ream, a new "
                  "one each time it was made ready): the paper ends there, and the printer told CRITDEMO.EXE it was "
                  "out of paper\n");
        const std::string trace = slurp(dir / "trace");
        EXPECT_EQ(count(trace, "printer: the paper ran out at its limit (4096 characters a ream"), 2) << trace;
        EXPECT_EQ(count(trace, "DI=0009"), 3) << "each question is DOS's paper-out error";
    }
    EXPECT_EQ(slurp(dir / "paper"), std::string(8192, '*'));
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(reports[0], reports[1]);
    // A ream of one character; 0 is no ream at all, and refused.
    const Result one = dosrun({"--paper-limit", "1", "--script", script.string(), "--printer", (dir / "paper").string(),
                               program("CRITDEMO")});
    EXPECT_EQ(one.status, 119);
    EXPECT_EQ(slurp(dir / "paper"), "**");
    const Result none = dosrun({"--paper-limit", "0", program("CRITDEMO")});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--paper-limit 0: give a whole number of bytes from 1 to"), std::string::npos) << none.err;
    fs::remove_all(dir);
}

// SIGTERM, SIGHUP or SIGINT in the middle of a run: every file holds what was made up to the
// signal, the report says how the run ended, and the status is the shell's 128 + N.
TEST(Dosrun, EndsInOrderOnASignal) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        const fs::path dir = fs::temp_directory_path() / ("dosrun-signal-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const pid_t pid =
            start_dosrun({"--stdout", (dir / "out").string(), "--trace", (dir / "trace").string(), "--report",
                          (dir / "report").string(), "--max-instructions", "100000000000", fixture("FLOOD.COM")},
                         dir / "console", dir / "err");
        // Until the flood has filled a few megabytes of its file.
        for (int i = 0; i < 2000 && (!fs::exists(dir / "out") || fs::file_size(dir / "out") < (4u << 20)); ++i)
            usleep(5000);
        kill(pid, signal);
        EXPECT_EQ(wait_for(pid), 128 + signal);
        const std::string report = slurp(dir / "report");
        EXPECT_NE(report.find("verdict: signal\nmessage: " + std::string("SIG") + sigabbrev_np(signal) +
                              "\nstatus: " + std::to_string(128 + signal) + "\n"),
                  std::string::npos)
            << report;
        // The trace folds the calls into one line and a count; the file holds every byte they wrote.
        const std::string trace = slurp(dir / "trace");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(trace, m,
                                      std::regex("AH=40 AL=FF BX=0001 CX=FFFF DX=0000 DS=[0-9A-F]{4} -> "
                                                 "AX=FFFF CF=0  \\(and ([0-9]+) more times\\)\n$")))
            << trace.substr(trace.size() > 500 ? trace.size() - 500 : 0);
        EXPECT_EQ(fs::file_size(dir / "out"), (std::stoull(m[1]) + 2) * 0xFFFF);  // with the first, AL=00
        EXPECT_EQ(slurp(dir / "err"), "dosrun: FLOOD.COM was ended by SIG" + std::string(sigabbrev_np(signal)) + "\n");
        fs::remove_all(dir);
    }
}

// Signals in any number, at any points of a run that writes every kind of result, the ending
// included: the run ends in order all the same. Every streaming result is a beginning of what
// the run without signals writes, the paper all the program printed, the screen, its picture,
// the saved state and the report all there, the status and the report's verdict the first
// signal's. (Seeded: the seed is in the failure message.)
TEST(Dosrun, AnySignalsAtAnyPointsLeaveEveryResultWhole) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-signals-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto args_for = [&](const std::string& run) {
        std::vector<std::string> args = {"--max-instructions", "1000000"};
        for (const char* kind : {"stdout", "printer", "trace", "screen", "screenshot", "report", "save-state"})
            args.insert(args.end(), {std::string("--") + kind, (dir / (run + "." + kind)).string()});
        args.push_back(program("CRITDEMO"));
        return args;
    };
    auto read = [&](const std::string& run, const char* kind) { return slurp(dir / (run + "." + kind)); };
    const auto started = std::chrono::steady_clock::now();
    const Result whole = dosrun(args_for("whole"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.status, 124) << whole.err;
    const auto begins = [](const std::string& part, const std::string& all) {
        return all.compare(0, part.size(), part) == 0;
    };
    const int trials = std::getenv("PROPERTY_RUNS") ? std::max(3, std::atoi(std::getenv("PROPERTY_RUNS")) / 100) : 12;
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::mt19937 random(seed);
    const int kinds[] = {SIGTERM, SIGINT, SIGHUP};
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
        for (const char* kind : {"stdout", "printer", "trace", "screen", "screenshot", "report", "save-state"})
            fs::remove(dir / (std::string("cut.") + kind));
        const pid_t pid = start_dosrun(args_for("cut"), dir / "cut.console", dir / "cut.err");
        // Once dosrun is there (it has opened its results: a process that is still being loaded
        // has no handler of its own yet), a first signal somewhere in the run or after it, then
        // a burst: some land in the ending.
        // (Bounded, and not past its end: a dosrun that ended without one is a failure, not a hang.)
        for (int waited = 0; !fs::exists(dir / "cut.report") && waited < 100000; ++waited) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_TRUE(fs::exists(dir / "cut.report"))
            << "dosrun made no report before any signal (status " << wait_for(pid) << "): " << slurp(dir / "cut.err");
        const auto first_at = std::chrono::duration_cast<std::chrono::microseconds>(took) *
                              std::uniform_int_distribution<int>(0, 120)(random) / 100;
        std::this_thread::sleep_for(first_at);
        std::set<int> sent;
        for (int more = std::uniform_int_distribution<int>(1, 5)(random); more > 0; --more) {
            const int signal = kinds[std::uniform_int_distribution<int>(0, 2)(random)];
            if (!sent.empty())
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
            kill(pid, signal);
            sent.insert(signal);
        }
        const int status = wait_for(pid);
        // The first the process saw: signals sent a moment apart may come to it in the kernel's
        // order (lowest number first), so it is one of those sent.
        const int first = status - 128;
        const std::string report = read("cut", "report");
        if (status == 124) {  // it was over before the first signal
            EXPECT_EQ(read("cut", "printer"), read("whole", "printer"));
            continue;
        }
        if (!sent.count(first)) {
            ADD_FAILURE() << "status " << status << "\n" << slurp(dir / "cut.err");
            continue;
        }
        EXPECT_NE(report.find("verdict: signal\nmessage: " + std::string("SIG") + sigabbrev_np(first) + "\n"),
                  std::string::npos)
            << report;
        EXPECT_TRUE(begins(read("cut", "stdout"), read("whole", "stdout")));
        const std::string paper = read("cut", "printer");
        EXPECT_TRUE(begins(paper, read("whole", "printer")));
        EXPECT_NE(report.find("printed: " + std::to_string(paper.size()) + "\n"), std::string::npos)
            << "the paper holds all the program printed: " << report;
        std::string trace = read("cut", "trace");
        trace.resize(trace.empty() ? 0 : trace.rfind('\n', trace.size() - 2) + 1);  // its last line may count on
        EXPECT_TRUE(begins(trace, read("whole", "trace")));
        EXPECT_NE(read("cut", "screen").find("cursor row"), std::string::npos);
        const std::string png = read("cut", "screenshot");
        EXPECT_TRUE(png.starts_with("\x89PNG") && png.find("IEND") == png.size() - 8) << png.size();
        EXPECT_GT(read("cut", "save-state").size(), 100u);
        EXPECT_EQ(report.find("not-written"), std::string::npos) << report;
    }
    fs::remove_all(dir);
}

// The ending is bounded in time: a result that blocks (standard output to a pipe nobody reads)
// gives up a few seconds after the signal, and every other is written, the report saying so.
TEST(Dosrun, EndsInBoundedTimeWhenAResultBlocks) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-blocked-" + std::to_string(getpid()));
    fs::create_directories(dir);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(pipe_fds[0]);
        execl(DOSRUN, DOSRUN, "--headless", "--max-instructions", "100000000000", "--report", (dir / "report").c_str(),
              fixture("FLOOD.COM").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    usleep(300000);  // long enough for the pipe to fill
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20));
    close(pipe_fds[0]);
    const std::string report = slurp(dir / "report");
    EXPECT_NE(report.find("verdict: signal\nmessage: SIGTERM\n"), std::string::npos) << report;
    EXPECT_NE(report.find("not-written: cannot write standard output: it took nothing for"), std::string::npos)
        << report;
    fs::remove_all(dir);
}

// With the scenario used up, a program that looks for input once and goes on runs to its end;
// one that blocks on a read starves at once; one that goes on polling (STOPWARD's loop) starves
// after a virtual second of it (18.2 ticks of 16384 instructions).
TEST(Dosrun, StarvesOnlyAProgramThatReallyWaits) {
    const fs::path report = fs::temp_directory_path() / (std::to_string(getpid()) + "-starve.txt");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        std::uint64_t at_least, at_most;  // instructions run
    };
    const Case cases[] = {
        {{fixture("PEEK.COM"), "k"}, 0, "carried on\r\n", 20000, 30000},  // INT 16h AH=01h
        {{fixture("PEEK.COM"), "d"}, 0, "carried on\r\n", 20000, 30000},  // INT 21h AH=0Bh
        {{fixture("PEEK.COM"), "c"}, 0, "carried on\r\n", 20000, 30000},  // INT 21h AH=06h DL=FFh
        {{fixture("PEEK.COM"), "m"}, 0, "carried on\r\n", 20000, 30000},  // INT 33h AX=0003h
        {{fixture("PEEK.COM"), "r"}, 125, "", 0, 100},  // INT 21h AH=08h
        {{program("STOPWARD")}, 125, nullptr, 298188, 400000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args{"--report", report.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = dosrun(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
        }
        std::smatch m;
        const std::string text = slurp(report);
        ASSERT_TRUE(std::regex_search(text, m, std::regex("instructions: ([0-9]+)"))) << text;
        EXPECT_GE(std::stoull(m[1]), c.at_least);
        EXPECT_LE(std::stoull(m[1]), c.at_most);
    }
    fs::remove(report);
}

// The program named as a DOS user names it: in any case, and without its extension (NAME.COM
// before NAME.EXE, as the DOS shell looks); a name that matches two files is no program.
TEST(Dosrun, FindsTheProgramAsTheDosShellDoes) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-names-" + std::to_string(getpid()));
    fs::create_directories(dir / "two");
    fs::copy_file(program("GREET"), dir / "GREET.EXE");
    fs::copy_file(program("GREET"), dir / "BOTH.EXE");
    fs::copy_file(fixture("HELLO.COM"), dir / "BOTH.COM");
    fs::copy_file(program("GREET"), dir / "two" / "x.exe");
    fs::copy_file(program("GREET"), dir / "two" / "X.EXE");
    struct Case {
        const char* given;
        int status;
        const char* out;  // the start of what it writes
    };
    const Case cases[] = {
        {"greet.exe", 0, "\r\nHello World!"},
        {"GREET", 0, "\r\nHello World!"},
        {"Greet", 0, "\r\nHello World!"},
        {"both", 0, "hi from a COM file"},  // HELLO.COM, not GREET
        {"two/X.Exe", 3, ""},
        {"nosuch", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const Result r = dosrun({"--no-drives", (dir / c.given).string()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        if (c.status == 3) {
            EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
        }
    }
    fs::remove_all(dir);
}

// A bare name not in the current directory is looked for along DOS's PATH, as the DOS shell
// does: each directory in turn, NAME.COM, NAME.EXE, NAME.BAT in each; COMMAND is the shell of
// our own when no such file is found, and a COMMAND.COM that is there is run instead.
TEST(Dosrun, FindsABareNameAlongPathAndTheShellByName) {
    const fs::path& here = work_directory();
    fs::create_directories(here / "A");
    fs::create_directories(here / "B");
    fs::copy_file(fixture("CODE.COM"), here / "B" / "CODE.COM");
    fs::copy_file(fixture("HELLO.COM"), here / "B" / "HI.COM");
    fs::copy_file(program("GREET"), here / "A" / "HI.EXE");
    std::ofstream(here / "B" / "JOB.BAT", std::ios::binary) << "@echo job %1\r\n";
    const std::string path = "PATH=C:\\A;C:\\B";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // what it writes, from the start
    };
    const Case cases[] = {
        {{"--env", path, "code", "5"}, 5, "code 005\r\n"},
        {{"--env", path, "hi"}, 0, "\r\nHello World!"},  // A's HI.EXE before B's HI.COM
        {{"--env", path, "job", "x"}, 0, "job x\r\n"},
        {{"--env", path, "hi.com"}, 0, "hi from a COM file"},
        {{"code", "5"}, 3, ""},  // PATH is C:\, the current directory
        {{"COMMAND", "/C", "VER"}, 0, "\r\nDOS Version 5.00\r\n"},
        {{"--dos-version", "3.30", "command.com", "/c", "ver"}, 0, "\r\nDOS Version 3.30\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = dosrun(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    }
    std::ofstream(here / "COMMAND.COM", std::ios::binary) << std::string("\xB8\x07\x4C\xCD\x21", 5);
    EXPECT_EQ(dosrun({"COMMAND", "/C", "VER"}).status, 7) << "the one in the current directory";
    for (const char* made : {"A", "B", "COMMAND.COM"}) fs::remove_all(here / made);
}

// ./run as a user starts it from a directory of their own: relative paths are theirs, and a
// program there is found before the built ones.
TEST(Run, TakesPathsFromTheCallersDirectory) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-caller-" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    fs::copy_file(program("GREET"), dir / "sub" / "G.EXE");
    auto run = [&](const std::string& args) {
        const std::string line = "cd " + dir.string() + " && BUILD_DIR=" + BUILD_DIR + " " + SOURCE_DIR + "/run " +
                                 args + " </dev/null >stdout.txt 2>stderr.txt";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The checkout may hold a file of that name of the user's own (the README's example makes
    // one): it stays as it is, or absent.
    const fs::path theirs = fs::path(SOURCE_DIR) / "out.txt";
    auto state_of = [](const fs::path& p) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) return std::string("absent");
        return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) +
               "." + std::to_string(st.st_mtim.tv_nsec);
    };
    const std::string before = state_of(theirs);
    EXPECT_EQ(run("--stdout out.txt GREET"), 0) << slurp(dir / "stderr.txt");
    EXPECT_EQ(slurp(dir / "out.txt"), "\r\nHello World!\r\n");
    EXPECT_EQ(state_of(theirs), before) << "the checkout's out.txt was written";
    EXPECT_EQ(run("--stdout sub/out2.txt --report sub/report.txt sub/G.EXE"), 0) << slurp(dir / "stderr.txt");
    EXPECT_EQ(slurp(dir / "sub" / "out2.txt"), "\r\nHello World!\r\n");
    EXPECT_NE(slurp(dir / "sub" / "report.txt").find("program: G.EXE"), std::string::npos);
    EXPECT_EQ(run("--no-printer-port greet"), 0) << slurp(dir / "stderr.txt");
    EXPECT_EQ(slurp(dir / "stdout.txt"), "\r\nHello World!\r\n");
    // A directory of the program's name (the sources' greet/ at the top of the repository) is
    // not the program.
    fs::create_directories(dir / "greet");
    EXPECT_EQ(run("greet"), 0) << slurp(dir / "stderr.txt");
    EXPECT_EQ(slurp(dir / "stdout.txt"), "\r\nHello World!\r\n");
    fs::remove_all(dir);
}

// --help fits 80 columns and names the same options as the README's part on dosrun.
TEST(Dosrun, HelpFitsEightyColumnsAndAgreesWithTheReadme) {
    const fs::path help_file = temp_file("help.txt", "");
    const std::string line = std::string(DOSRUN) + " --help >" + help_file.string();
    ASSERT_EQ(std::system(line.c_str()), 0);
    const std::string help = slurp(help_file);
    fs::remove(help_file);
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    // The README's part on dosrun: from its heading to the next of its level.
    const std::string whole = slurp(fs::path(SOURCE_DIR) / "README.md");
    const std::size_t from = whole.find("\n## dosrun\n");
    ASSERT_NE(from, std::string::npos);
    const std::string readme = whole.substr(from, whole.find("\n## ", from + 1) - from);
    auto options = [](const std::string& text) {
        std::set<std::string> out;
        const std::regex option("--[a-z][a-z-]+");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
            out.insert(it->str());
        return out;
    };
    const auto in_help = options(help);
    const auto in_readme = options(readme);
    for (const auto& o : in_help) EXPECT_TRUE(in_readme.count(o)) << o << " is in --help, not in the README";
    for (const auto& o : in_readme) EXPECT_TRUE(in_help.count(o)) << o << " is in the README, not in --help";
    for (const char* said : {"CON", "7.x", "80x25", "line mode", "TERM=dumb", "Ctrl-] and then"})
        EXPECT_NE(help.find(said), std::string::npos) << said;
}

// A program whose INT 29h handler calls DOS again from inside the DOS call that issued it nests
// as deep as DOS's stack allows (32 calls) and is stopped as a fault past that, naming the depth.
TEST(Dosrun, EndsADosReenteredTooDeeplyAsAFault) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{fixture("REENTER.COM")},
         126,
         "fault: DOS was re-entered too deeply: 33 service calls nested, more than the 32 its stack holds (the last "
         "from "},
        {{fixture("REENTER.COM"), "s"}, 126, "fault: DOS was re-entered too deeply: its stack is used up by "},
        {{"--max-instructions", "300000", fixture("REENTER.COM"), "31"}, 124, "budget:"},  // 32 deep, over and over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = dosrun(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("dosrun: ") + c.err, 0), 0u) << r.err;
    }
}

// Each input dosrun reads before the run, given as a directory, as a device or a pipe that never
// ends, or larger than the limit for its kind, is refused with one line and status 3, having read
// no more than its limit (/dev/null is an empty file like any other).
TEST(Dosrun, RefusesInputsItCannotReadWhole) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-inputs-" + std::to_string(getpid()));
    fs::create_directories(dir / "folder");
    const fs::path big = dir / "big";
    std::ofstream(big).close();
    fs::resize_file(big, 200u << 20);  // sparse: nothing to read, all to refuse
    struct Kind {
        std::vector<std::string> before;  // the option that names the input, or none: the program
        const char* limit;
    };
    const Kind kinds[] = {{{}, "1 MiB a DOS program on this PC"},   {{"--stdin"}, "16 MiB --stdin"},
                          {{"--script"}, "8 MiB a scenario"},       {{"--symbols"}, "4 MiB a symbol map"},
                          {{"--listing"}, "16 MiB a NASM listing"}, {{"--debug-script"}, "8 MiB a debugger script"}};
    for (const auto& k : kinds) {
        struct Case {
            fs::path input;
            std::string reason;
        };
        const Case cases[] = {
            {dir / "folder", "Is a directory"},
            {"/dev/zero", std::string("it goes on past the ") + k.limit + " can be"},
            {big, std::string("it is 209715200 bytes, more than the ") + k.limit + " can be"},
        };
        for (const auto& c : cases) {
            std::vector<std::string> args = k.before;
            args.push_back(c.input.string());
            if (!k.before.empty()) args.push_back(program("GREET"));
            SCOPED_TRACE(args.front() + " " + c.input.string());
            const Result r = dosrun(args);
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, "dosrun: cannot read " + c.input.string() + ": " + c.reason + "\n");
            EXPECT_EQ(r.out, "") << "nothing ran";
        }
    }
    EXPECT_EQ(dosrun({"--stdin", "/dev/null", program("GREET")}).status, 0);

    // A FIFO nobody writes to, and one whose writer never stops.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Result silent = dosrun({"--stdin", fifo.string(), program("GREET")});
    EXPECT_EQ(silent.status, 3);
    EXPECT_EQ(silent.err, "dosrun: cannot read " + fifo.string() +
                              ": nothing came from it for 5 seconds (a device or a pipe that does not end?)\n");
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        const std::string line(4096, 'k');
        while (write(fd, line.data(), line.size()) > 0) {}
        _exit(0);
    }
    const Result endless = dosrun({"--script", fifo.string(), program("GREET")});
    EXPECT_EQ(endless.status, 3);
    EXPECT_EQ(endless.err, "dosrun: cannot read " + fifo.string() + ": it goes on past the 8 MiB a scenario can be\n");
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    fs::remove_all(dir);
}

// Bytes of a file that reach a message are shown escaped: nothing of a scenario or a map goes to
// the terminal as an escape sequence.
TEST(Dosrun, ShowsTheBytesOfFilesEscaped) {
    const auto scenario = temp_file("escape.txt", "key a\nkey \x1b[2J\xff\n");
    const auto map = temp_file("escape.map",
                               "-- Symbols --\n---- No Section ----\n00000000 __para_CODE\n"
                               "---- Section CODE ----\n00000000 00010000 \x1b]0;title\x07\n");
    const Result s = dosrun({"--script", scenario.string(), program("GREET")});
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.err, "dosrun: " + scenario.string() + ":2: unknown key \"\\x1B[2J\\xFF\"\n");
    const Result m = dosrun({"--symbols", map.string(), program("GREET")});
    EXPECT_EQ(m.status, 3);
    EXPECT_EQ(m.err, "dosrun: " + map.string() + ": label \\x1B]0;title\\x07 lies beyond 64 KiB\n");
    fs::remove(scenario);
    fs::remove(map);
}

// Vectors a program leaves pointing into the memory it freed are all in the report; standard
// error warns of those the PC calls after the program is gone (the hardware's and BIOS's 00h-1Fh,
// DOS's 20h-2Fh, the mouse's 33h, the alarm's 4Ah, IRQ 8-15's 70h-77h), not of a floating-point
// emulator's 34h-3Dh or a user's vector, which only a program calls. 23h DOS puts back itself.
TEST(Dosrun, WarnsOfDanglingVectorsThePcCalls) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-hooks-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Result r = dosrun({"--report", (dir / "report.txt").string(), fixture("HOOKS.COM")});
    EXPECT_EQ(r.status, 0);
    const std::regex warning(
        "dosrun: warning: vector ([0-9A-F]{2})h is left pointing into freed memory at "
        "[0-9A-F]{4}:[0-9A-F]{4}\n");
    std::string warned;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), warning), end; it != end; ++it)
        warned += (*it)[1].str() + " ";
    EXPECT_EQ(warned, "1B 4A 75 ") << r.err;
    EXPECT_EQ(std::regex_replace(r.err, warning, ""), "") << "nothing else: " << r.err;
    const std::string report = slurp(dir / "report.txt");
    EXPECT_NE(report.find("dangling-vectors: 6\n"), std::string::npos) << report;
    for (const char* vector : {"1Bh", "34h", "3Dh", "4Ah", "60h", "75h"})
        EXPECT_NE(report.find(std::string("  ") + vector + " -> "), std::string::npos) << vector << ": " << report;
    EXPECT_EQ(report.find("  23h -> "), std::string::npos) << report;
    fs::remove_all(dir);
}

// A map that is only found beside the program is a help: a bad one is told of and the run goes on.
TEST(Dosrun, RunsWithoutABadMapFoundBesideTheProgram) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-map-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(program("GREET"), dir / "GREET.EXE");
    std::ofstream(dir / "GREET.map") << "no map at all\n";
    const Result r = dosrun({(dir / "GREET.EXE").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\r\nHello World!\r\n");
    EXPECT_EQ(r.err,
              "dosrun: warning: " + (dir / "GREET.map").string() +
                  ": neither a NASM map with symbols (no \"-- Symbols\" part) nor a LINK map (no \"Start Stop Length "
                  "Name\" table); the run goes on without the program's labels\n");
    fs::remove_all(dir);
}

// A Microsoft LINK map beside the program gives its public symbols as labels, SEGMENT:OFFSET
// from the image's start as LINK writes them (for a COM made with EXE2BIN, from the PSP, with
// its ORG 100h): the debugger stops at them, shows them (a C library's __astart too) and reads
// memory by them. Its absolute symbols and the group and segment tables are not labels. The map
// here is written by hand in LINK's layout.
TEST(Dosrun, ReadsAMicrosoftLinkMapBesideTheProgram) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-linkmap-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(program("GREET"), dir / "GREET.EXE");
    fs::copy_file(fixture("HELLO.COM"), dir / "HELLO.COM");
    const auto crlf = [](const std::string& lines) {
        std::string out;
        for (const char ch : lines) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        return out;
    };
    std::ofstream(dir / "GREET.MAP", std::ios::binary) << crlf(
        "\n Start  Stop   Length Name                   Class\n"
        " 00000H 0001FH 00020H CODE                   CODE\n"
        " 00020H 0002FH 00010H DATA                   DATA\n"
        " 00030H 000AFH 00080H STACK                  STACK\n\n"
        " Origin   Group\n 0002:0   DGROUP\n\f\n"
        "  Address         Publics by Name\n\n"
        " 0002:0000       GREETING\n 0000:0010  Abs  GREETLEN\n 0000:001E       LEAVE\n 0000:0000       __astart\n\f\n"
        "  Address         Publics by Value\n\n"
        " 0000:0000       __astart\n 0000:0010  Abs  GREETLEN\n 0000:001E       LEAVE\n 0002:0000       GREETING\n\n"
        "Program entry point at 0000:0000\n");
    std::ofstream(dir / "HELLO.MAP", std::ios::binary) << crlf(
        "LINK : warning L4021: no stack segment\n\n"
        " Start  Stop   Length Name                   Class\n"
        " 00000H 0011CH 0011DH CODE                   \n\n"
        "  Address         Publics by Name\n\n 0000:0105       SHOW\n\n"
        "  Address         Publics by Value\n\n 0000:0105       SHOW\n\n"
        "Program entry point at 0000:0100\n");
    const auto script = temp_file("linkmap.dbg", "break LEAVE\ncontinue\nprint byte [GREETING + 2]\nprint ax\n");
    const Result exe = dosrun({"--debug-script", script.string(), (dir / "GREET.EXE").string()});
    EXPECT_EQ(exe.status, 0) << exe.err;
    EXPECT_EQ(exe.err, "");
    EXPECT_NE(exe.out.find(":0000 __astart "), std::string::npos) << "a C library's name is a label: " << exe.out;
    EXPECT_NE(exe.out.find("-- breakpoint 1 (LEAVE)"), std::string::npos) << exe.out;
    EXPECT_NE(exe.out.find("= 72 (48h)"), std::string::npos) << "the 'H' of the greeting: " << exe.out;
    for (const char* not_label : {"GREETLEN", "DGROUP", "CODE"}) {
        const auto wrong = temp_file("linkmap-wrong.dbg", std::string("break ") + not_label + "\n");
        const Result r = dosrun({"--debug-script", wrong.string(), (dir / "GREET.EXE").string()});
        EXPECT_NE(r.err.find(std::string("the program's map has no label \"") + not_label + "\""), std::string::npos)
            << r.err;
        fs::remove(wrong);
    }
    const auto com_script = temp_file("linkmap-com.dbg", "break SHOW\ncontinue\nprint ah\n");
    const Result com = dosrun({"--debug-script", com_script.string(), (dir / "HELLO.COM").string()});
    EXPECT_EQ(com.status, 0) << com.err;
    EXPECT_EQ(com.err, "");
    EXPECT_NE(com.out.find("-- breakpoint 1 (SHOW)"), std::string::npos) << com.out;
    EXPECT_NE(com.out.find("= 9 (9h)"), std::string::npos) << com.out;
    fs::remove(script);
    fs::remove(com_script);
    fs::remove_all(dir);
}

}  // namespace


namespace {

// A debugger script headless: its output between the program's, the program's output once even
// though the session goes back over it, the run's status at the end; a script that cannot be
// read or does not parse stops dosrun before anything runs.
TEST(Dosrun, RunsADebuggerScript) {
    const auto keys = temp_file("keys.txt", "type \"ab\"\nctrl-c\nkey Esc\n");
    const auto script = temp_file("session.dbg", "break break_trap\ncontinue\nback 100\ncontinue\nstack 3\n");
    const auto saved = temp_file("saved.txt", "");
    const Result r = dosrun({"--script", keys.string(), "--stdout", saved.string(), "--debug-script", script.string(),
                             program("STOPWARD")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-- breakpoint 1 (break_trap)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("INT 23h frame"), std::string::npos) << r.out;
    const std::string file = slurp(saved);
    ASSERT_NE(file.find("Control-Break detected."), std::string::npos) << file;
    EXPECT_EQ(file.find("Control-Break detected."), file.rfind("Control-Break detected.")) << "written once: " << file;
    EXPECT_NE(file.find("released interrupt vectors"), std::string::npos) << file;

    const auto bad = temp_file("bad.dbg", "step\njump there\n");
    const Result parse = dosrun({"--debug-script", bad.string(), program("GREET")});
    EXPECT_EQ(parse.status, 2);
    EXPECT_NE(parse.err.find("bad.dbg:2: unknown command \"jump\""), std::string::npos) << parse.err;
    // A command that parses but cannot be done stops the script the same way, where it failed.
    const auto wrong = temp_file("wrong.dbg", "step\nbreak nowhere\ncontinue\n");
    const Result failed = dosrun({"--debug-script", wrong.string(), program("GREET")});
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.err.find("wrong.dbg:2: the program's map has no label \"nowhere\""), std::string::npos)
        << failed.err;
    EXPECT_EQ(failed.out.find("Hello World!"), std::string::npos) << failed.out;
    fs::remove(wrong);
    EXPECT_EQ(parse.out, "") << "nothing ran";
    const Result missing = dosrun({"--debug-script", "/nonexistent/session.dbg", program("GREET")});
    EXPECT_EQ(missing.status, 3) << missing.err;
    for (const auto& p : {keys, script, saved, bad}) fs::remove(p);
}

// The source lines come from the listing beside the program (NAME.lst) or the one --listing
// names; a named listing that is no NASM listing stops dosrun (status 3), one found beside the
// program is told of and the run goes on without source lines, as without any listing, where
// `list` says why it has nothing to show.
TEST(Dosrun, ShowsTheSourceLinesOfTheListing) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-listing-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(program("GREET"), dir / "GREET.EXE");
    fs::copy_file(std::string(DOS_PROGRAM_DIR) + "/GREET.map", dir / "GREET.map");
    const fs::path listing = fs::path(DOS_PROGRAM_DIR) / "GREET.lst";
    const auto session = temp_file("source.dbg", "list 3\n");
    const std::string shown = "instruction 0  0253:0000 start  mov ax, 255h\n    greet.asm:";
    const Result beside = dosrun({"--debug-script", session.string(), program("GREET")});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.out.find(shown), std::string::npos) << beside.out;
    EXPECT_NE(beside.out.find("\n=> "), std::string::npos) << beside.out;
    const Result named =
        dosrun({"--listing", listing.string(), "--debug-script", session.string(), (dir / "GREET.EXE").string()});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, beside.out);
    const Result none = dosrun({"--debug-script", session.string(), (dir / "GREET.EXE").string()});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out.find("greet.asm:"), std::string::npos) << none.out;
    EXPECT_EQ(none.err, "dosrun: " + session.string() +
                            ":1: the program's listing was not found (NAME.lst beside it, made by nasm -l; or "
                            "--listing FILE)\n");

    const auto not_one = temp_file("GREET.lst", "not a listing\n");
    const Result refused = dosrun({"--listing", not_one.string(), program("GREET")});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "dosrun: " + not_one.string() + ": not a NASM listing (no line of one)\n");
    fs::copy_file(not_one, dir / "GREET.lst");
    const Result warned = dosrun({"--debug-script", session.string(), (dir / "GREET.EXE").string()});
    EXPECT_EQ(warned.status, 2);
    EXPECT_EQ(warned.err.rfind("dosrun: warning: " + (dir / "GREET.lst").string() +
                                   ": not a NASM listing (no line of one); the debugger goes on without the "
                                   "program's source lines\n",
                               0),
              0u)
        << warned.err;
    // A run without the debugger does not read the listing beside the program.
    const Result plain = dosrun({(dir / "GREET.EXE").string()});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    for (const auto& p : {session, not_one}) fs::remove(p);
    fs::remove_all(dir);
}

}  // namespace

namespace {

// Everything a run leaves behind that a user compares: its standard output, status, paper,
// screen, trace and report (the report without the line that names the scenario's file).
struct Left {
    int status = -1;
    std::string out, paper, screen, trace, report;
};

std::string report_without_message(const std::string& report) {
    return std::regex_replace(report, std::regex("message: [^\n]*\n"), "");
}

class SavedState : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dosrun-state-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name, const std::string& content) const {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path at(const std::string& name) const { return dir_ / name; }

    // Runs dosrun with `args` and the program, its results in files named after `name`; the
    // standard output goes on after what `out` holds already.
    Left run(const std::string& name, std::vector<std::string> args, const std::string& prog, Left left = {}) const {
        for (const char* kind : {"paper", "screen", "trace", "report"})
            args.insert(args.end(), {std::string("--") + (std::string(kind) == "paper" ? "printer" : kind),
                                     at(name + "." + kind).string()});
        args.push_back(prog);
        const Result r = dosrun(args);
        left.status = r.status;
        left.out += r.out;
        left.paper = slurp(at(name + ".paper"));
        left.screen = slurp(at(name + ".screen"));
        left.trace = slurp(at(name + ".trace"));
        left.report = report_without_message(slurp(at(name + ".report")));
        return left;
    }

    fs::path dir_;
};

void expect_same(const Left& split, const Left& whole) {
    EXPECT_EQ(split.status, whole.status);
    EXPECT_EQ(split.out, whole.out);
    EXPECT_EQ(split.paper, whole.paper);
    EXPECT_EQ(split.screen, whole.screen);
    EXPECT_EQ(split.trace, whole.trace);
    EXPECT_EQ(split.report, whole.report);
}

// A scenario cut in parts at its `stop` lines, each part a run of its own taken up from the
// state the one before saved, gives what the whole scenario gives in one run: the same standard
// output (the runs' one after the other), paper, screen, trace, report and status. The result
// files named again go on after what the run before wrote in them.
TEST_F(SavedState, APartedRunIsTheWholeRun) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<const char*> parts;  // each but the last ends with "stop"
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"stopward: the break handler between two parts",
         "STOPWARD",
         {"type \"Hello, DOS\"\nctrl-c\nstop\n", "type \" again\"\nctrl-break\nkey Esc\n"},
         {}},
        {"stopward: three parts, a saved state saved again",
         "STOPWARD",
         {"type \"ab\"\nstop\n", "ctrl-c\ntype \"cd\"\nstop\n", "ctrl-break\ntype \"e\"\nkey Esc\n"},
         {}},
        {"critdemo: inside DOS's critical error, the question asked",
         "CRITDEMO",
         {"after 12 printed: printer offline\nkey r\nstop\n",
          "key i\nat poll: printer ready, key f\nafter 3 printed: printer paper-out\nafter 2 ticks: key a\n"},
         {}},
        {"critdemo: the paper ran out at its limit, a new ream after the stop",
         "CRITDEMO",
         {"at poll: key r\nstop\n", "at poll: printer ready, key r\nat poll: key a\n"},
         {"--paper-limit", "300"}},
        {"critdemo: redirected standard output goes on in its file",
         "CRITDEMO",
         {"after 5 printed: printer offline\nstop\n", "key r\nat poll: printer ready, key r\nafter 4 printed: stop\n"},
         {"--stdout", "@out.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = [&](const std::string& name) {
            std::vector<std::string> o;
            for (const auto& opt : c.options)
                o.push_back(opt.starts_with("@") ? at(name + opt.substr(1)).string() : opt);
            return o;
        };
        std::string whole_scenario;
        for (const char* part : c.parts) {
            std::string p = part;
            if (p.ends_with("stop\n") && part != c.parts.back()) p.resize(p.size() - 5);
            whole_scenario += p;
        }
        auto whole_args = options("whole");
        whole_args.insert(whole_args.end(), {"--script", file("whole.txt", whole_scenario).string()});
        const Left whole = run("whole", whole_args, program(c.program));

        Left split;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            auto args = options("split");
            args.insert(args.end(), {"--script", file("part" + std::to_string(i) + ".txt", c.parts[i]).string()});
            if (i > 0) args.insert(args.end(), {"--load-state", at("state" + std::to_string(i - 1)).string()});
            if (i + 1 < c.parts.size())
                args.insert(args.end(), {"--save-state", at("state" + std::to_string(i)).string()});
            split = run("split", args, program(c.program), split);
            if (i + 1 < c.parts.size()) {
                ASSERT_EQ(split.status, 121) << "part " << i << " ends with its stop";
            }
        }
        expect_same(split, whole);
        if (!c.options.empty()) {
            EXPECT_EQ(slurp(at("splitout.txt")), slurp(at("wholeout.txt")));
        }
    }
}

// A scenario's step comes at the count its line names whoever watches the run: a plain run, a
// debugger that stops between two steps, going back and forth over them, and a run taken up
// from a saved state all see the step "after 100 instructions" 100 instructions after the one
// delivered at a poll before it, and the same screen and end.
TEST_F(SavedState, AStepComesAtItsCountWhoeverWatches) {
    const std::string scenario =
        file("s.txt", "key a\nafter 100 instructions: key b\nafter 300000 instructions: stop\n").string();
    const Result seen =
        dosrun({"--script", scenario, "--debug-script",
                file("steps.dbg", "break scenario\ncontinue\ncontinue\ncontinue\n").string(), program("STOPWARD")});
    std::vector<std::uint64_t> delivered;
    const std::regex delivery("-- breakpoint 1 \\(scenario\\)\ninstruction ([0-9]+)");
    for (auto it = std::sregex_iterator(seen.out.begin(), seen.out.end(), delivery); it != std::sregex_iterator(); ++it)
        delivered.push_back(std::stoull((*it)[1]));
    ASSERT_EQ(delivered.size(), 2u) << seen.out;
    const std::uint64_t a = delivered[0], b = delivered[1];
    EXPECT_EQ(b, a + 100);
    const std::string end = "instructions: " + std::to_string(b + 300000) + "\n";

    const Left plain = run("plain", {"--script", scenario}, program("STOPWARD"));
    EXPECT_EQ(plain.status, 121);
    EXPECT_NE(plain.report.find(end), std::string::npos) << plain.report;

    // Stopped between the two steps, then past the second and back and forth over it.
    const std::string past = std::to_string(b + 1000);
    const std::string moves = "goto " + std::to_string(a + 50) + "\ngoto " + past + "\nmem b800:0500 4\ngoto " +
                              std::to_string(b + 1001) + "\ngoto " + past + "\nmem b800:0500 4\nback 1500\ngoto " +
                              past + "\nmem b800:0500 4\n";
    const Left debugged = run("debugged", {"--script", scenario, "--debug-script", file("moves.dbg", moves).string()},
                              program("STOPWARD"));
    EXPECT_EQ(count(debugged.out, "B850:0000  61 07 62 07"), 3) << debugged.out;
    EXPECT_EQ(debugged.status, 121);
    EXPECT_EQ(debugged.screen, plain.screen);
    EXPECT_NE(debugged.report.find(end), std::string::npos) << debugged.report;

    // Cut between the steps and taken up again from the saved state.
    run("first",
        {"--script", file("1.txt", "key a\nafter 50 instructions: stop\n").string(), "--save-state",
         at("state").string()},
        program("STOPWARD"));
    const Left second =
        run("second",
            {"--script", file("2.txt", "after 50 instructions: key b\nafter 300000 instructions: stop\n").string(),
             "--load-state", at("state").string()},
            program("STOPWARD"));
    EXPECT_EQ(second.status, 121);
    EXPECT_EQ(second.screen, plain.screen);
    EXPECT_NE(second.report.find(end), std::string::npos) << second.report;
}

// Going back lands on the count asked for, inside a wait for an interrupt (a halted CPU) too.
TEST_F(SavedState, BackLandsWhereItIsToldInsideAWait) {
    const Result r = dosrun({"--script", file("k.txt", "after 5 ticks: key a\n").string(), "--debug-script",
                             file("h.dbg", "goto 40000\nback 100\nback 7\n").string(), fixture("PEEK.COM"), "r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-- stepped back\ninstruction 39900  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-- stepped back\ninstruction 39893  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(halted, waiting for an interrupt)"), std::string::npos) << r.out;
}

// Other ends are saved too: a budget used up (the new run's scenario starts there), and a
// debugger session that went back and forth before the scenario's stop; a run that is over
// loads as over. A result file the new run names afresh gets what it writes, and says so.
TEST_F(SavedState, SavesHoweverTheRunEnds) {
    const std::string keys = "type \"ab\"\nctrl-c\ntype \"cd\"\nctrl-break\nkey Esc\n";
    const Left whole = run("whole", {"--script", file("keys.txt", keys).string()}, program("STOPWARD"));

    // No key is asked for in the first 2000 instructions: the scenario may start after them.
    Left budget =
        run("budget", {"--max-instructions", "2000", "--save-state", at("budget.bin").string()}, program("STOPWARD"));
    EXPECT_EQ(budget.status, 124);
    budget = run("budget", {"--load-state", at("budget.bin").string(), "--script", at("keys.txt").string()},
                 program("STOPWARD"), budget);
    expect_same(budget, whole);

    const auto session = file("session.dbg", "break break_trap\ncontinue\nnext 3\nback 40\nregs\ncontinue\n");
    const Result debugged = dosrun({"--script", file("first.txt", "type \"ab\"\nctrl-c\nstop\n").string(),
                                    "--debug-script", session.string(), "--save-state", at("debugged.bin").string(),
                                    "--printer", at("debugged.paper").string(), program("STOPWARD")});
    ASSERT_EQ(debugged.status, 121) << debugged.err;
    const Left rest = run("after-debugger",
                          {"--load-state", at("debugged.bin").string(), "--script",
                           file("rest.txt", "type \"cd\"\nctrl-break\nkey Esc\n").string()},
                          program("STOPWARD"));
    EXPECT_EQ(rest.status, whole.status);
    EXPECT_EQ(rest.screen, whole.screen);
    EXPECT_EQ(rest.report, whole.report);

    // Ended by the debugger's quit, inside the program's break handler.
    const Result quit = dosrun({"--script", file("until-quit.txt", "type \"ab\"\nctrl-c\n").string(), "--debug-script",
                                file("quit.dbg", "break break_trap\ncontinue\nquit\n").string(), "--save-state",
                                at("quit.bin").string(), program("STOPWARD")});
    ASSERT_EQ(quit.status, 116) << quit.err;
    const Left after_quit =
        run("after-quit", {"--load-state", at("quit.bin").string(), "--script", at("rest.txt").string()},
            program("STOPWARD"));
    EXPECT_EQ(after_quit.status, whole.status);
    EXPECT_EQ(after_quit.screen, whole.screen);
    EXPECT_EQ(after_quit.report, whole.report);

    const Result ended =
        dosrun({"--script", at("keys.txt").string(), "--save-state", at("ended.bin").string(), program("STOPWARD")});
    ASSERT_EQ(ended.status, 0);
    const Result again = dosrun(
        {"--load-state", at("ended.bin").string(), "--printer", at("fresh.paper").string(), program("STOPWARD")});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "") << "it had all been written";
}

// A state file that is not one, is damaged, belongs to another program or to a machine shaped
// by other options is refused with one line naming it, and status 3, before anything runs.
TEST_F(SavedState, RefusesAStateThatDoesNotFit) {
    const Result saved = dosrun({"--script", file("stop.txt", "type \"ab\"\nstop\n").string(), "--save-state",
                                 at("good.bin").string(), program("STOPWARD")});
    ASSERT_EQ(saved.status, 121) << saved.err;
    const std::string good = slurp(at("good.bin"));
    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
    std::string other_version = good;
    other_version[16] = static_cast<char>(good[16] + 1);  // a format that is not this one
    struct Case {
        std::string state;
        std::vector<std::string> options;
        const char* program;
        std::string says;
    };
    const Case cases[] = {
        {"hello\n", {}, "STOPWARD", "not a saved state of dosrun (--save-state writes those)"},
        {good.substr(0, 20), {}, "STOPWARD", "a damaged saved state: it ends inside its header"},
        {good.substr(0, good.size() - 10), {}, "STOPWARD", "a damaged saved state: its check sum does not match"},
        {flipped, {}, "STOPWARD", "a damaged saved state: its check sum does not match"},
        {other_version,
         {},
         "STOPWARD",
         "a saved state of another version of dosrun (format " +
             std::to_string(static_cast<unsigned char>(good[16]) + 1) + "; this one reads " +
             std::to_string(static_cast<unsigned char>(good[16])) + ")"},
        {good, {}, "GREET", "a saved run of STOPWARD.EXE ("},
        {good, {"--memory", "512"}, "STOPWARD", "saved from a run with --memory 640; this one has --memory 512"},
        {good, {"--lenient"}, "STOPWARD", "saved from a run with --lenient not given; this one has --lenient given"},
        {good, {"--no-drives"}, "STOPWARD", "saved from a run with --drive C="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.options;
        const fs::path state = file("state.bin", c.state);
        args.insert(args.end(), {"--load-state", state.string(), program(c.program)});
        const Result r = dosrun(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err.rfind("dosrun: " + state.string() + ": " + c.says, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "") << "nothing ran";
    }
    // The printer of a run taken up is the saved run's: a state for it to start in is refused, not
    // dropped without a word.
    const Result printer =
        dosrun({"--printer-state", "offline", "--load-state", file("state.bin", good).string(), program("STOPWARD")});
    EXPECT_EQ(printer.status, 2);
    EXPECT_NE(printer.err.find("--printer-state sets the printer at the start of a run, and a run taken up with "
                               "--load-state starts where the saved one ended"),
              std::string::npos)
        << printer.err;
}

}  // namespace

namespace {

// The host's files are not in a snapshot: a program that makes and removes directories cannot be
// taken back before its last change and run forward again (it would find them made). The
// debugger says so and goes back no further; the run, and one saved and taken up between the
// changes, gives what a plain run gives.
TEST_F(SavedState, TheHostsFilesAreNotTakenBack) {
    const std::string dirs = std::string(DOSC_DIR) + "/DIRS.COM";
    auto fresh_drive = [&](const std::string& name) {
        fs::create_directories(at(name));
        return "C=" + at(name).string();
    };
    const Result plain = dosrun({"--drive", fresh_drive("plain"), dirs});
    ASSERT_EQ(plain.status, 0) << plain.err;

    const auto session = file("back.dbg", "continue\nback 100000\ngoto 10\ncontinue\n");
    const Result debugged = dosrun({"--drive", fresh_drive("debugged"), "--debug-script", session.string(), dirs});
    EXPECT_EQ(debugged.status, 0) << debugged.err;
    EXPECT_NE(debugged.out.find("-- stepped back as far as it can go: the program removed the directory C:\\SUB at "
                                "instruction "),
              std::string::npos)
        << debugged.out;
    EXPECT_NE(debugged.out.find("-- cannot go back before instruction "), std::string::npos) << debugged.out;
    for (const char* line : {"md SUB ok", "md SUB again error 5", "rd SUB ok", "rd SUB again error 3"}) {
        EXPECT_NE(debugged.out.find(line), std::string::npos) << line << " in\n" << debugged.out;
        EXPECT_EQ(debugged.out.find(line), debugged.out.rfind(line)) << line << " once in\n" << debugged.out;
    }

    const std::string drive = fresh_drive("saved");
    const Result first =
        dosrun({"--drive", drive, "--max-instructions", "40000", "--save-state", at("dirs.bin").string(), dirs});
    ASSERT_EQ(first.status, 124) << first.err;
    const Result second = dosrun({"--drive", drive, "--load-state", at("dirs.bin").string(), dirs});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.out + second.out, plain.out);
}

}  // namespace
