// The dosrun command as a shell user meets it: exit statuses, one-line errors, output files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Runs dosrun headless with the arguments; stdin is empty.
Result dosrun(std::vector<std::string> args) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / "out", err = dir / "err";
    args.insert(args.begin(), "--headless");
    args.insert(args.begin(), DOSRUN);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Result r{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(out), slurp(err)};
    fs::remove_all(dir);
    return r;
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
}

TEST(Dosrun, TellsTheWaysARunEndsApart) {
    const auto before_hook = temp_file("ctrlc.txt", "at label main: ctrl-c\n");
    const auto abort = temp_file("abort.txt", "after 2 printed: printer offline\nkey a\n");
    const auto stop = temp_file("stop.txt", "after 3 printed: stop\n");
    const auto expect = temp_file("expect.txt", "expect screen contains \"nowhere\"\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{"--script", before_hook.string(), program("STOPWARD")}, 118, "was ended by Ctrl-C"},
        {{"--script", abort.string(), program("CRITDEMO")}, 119, "ended after a critical error"},
        {{"--script", stop.string(), program("CRITDEMO")}, 121, ""},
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
    for (const auto& f : {before_hook, abort, stop, expect}) fs::remove(f);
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

TEST(Dosrun, RunsUndocumentedOpcodesWhenLenient) {
    EXPECT_EQ(dosrun({"--lenient", fixture("USE186.EXE")}).status, 0);
}

TEST(Dosrun, RefusesBadInputWithOneLine) {
    const auto truncated = temp_file("BAD.EXE", std::string("MZ\0\0\x08\0\0\0\x02\0", 10) + std::string(90, '\0'));
    const auto typo = temp_file("typo.txt", "key a\nkey Ctlr+C\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{"/nonexistent/NOPE.EXE"}, 3, "cannot read /nonexistent/NOPE.EXE"},
        {{truncated.string()}, 3, "BAD.EXE: truncated file: the MZ header says 4096 bytes, the file has 100"},
        {{"--script", typo.string(), program("STOPWARD")}, 2, "typo.txt:2: unknown key \"Ctlr+C\" (did you mean Ctrl+C?)"},
        {{"--dos-version", "x", program("GREET")}, 2, "--dos-version x"},
        {{"--no-such-option", program("GREET")}, 2, "no-such-option"},
        {{"--mouse", "7", program("GREET")}, 2, "--mouse 7"},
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
}

TEST(Dosrun, WritesTheFilesItIsAskedFor) {
    const fs::path dir = fs::temp_directory_path() / ("dosrun-files-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Result r = dosrun({"--stdout", (dir / "out.txt").string(), "--screen", (dir / "screen.txt").string(),
                             "--report", (dir / "report.txt").string(), "--trace", (dir / "trace.txt").string(),
                             program("GREET")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(dir / "out.txt"), "\r\nHello World!\r\n");
    EXPECT_NE(slurp(dir / "report.txt").find("verdict: exited"), std::string::npos);
    EXPECT_NE(slurp(dir / "trace.txt").find("BX=0001 CX=0010"), std::string::npos);
    EXPECT_NE(slurp(dir / "screen.txt").find("cursor row 0 column 0"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
