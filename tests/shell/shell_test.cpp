// The shell of COMSPEC, driven as a user drives it: batch files run with `dosrun NAME.BAT ARGS`
// on a temporary drive, its output and exit status as DOS's shell gives them. The programs it
// runs are our own fixtures: FILTER (standard input to output in upper case, "[N]" bytes read
// on standard error) and CODE N (ends with exit code N).
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace fs = std::filesystem;
using pc::test::CommandResult;
using pc::test::run_command;
using pc::test::slurp;

namespace {

// DOS's message for a drive letter it does not have.
constexpr const char* kBadDrive =
    "Invalid drive spec"
    "ification\r\n";

class TempDir {
public:
    explicit TempDir(const std::string& name)
        : path_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // A file with these bytes (a batch file's lines end in CR LF as DOS's editors write them).
    void write(const std::string& name, const std::string& bytes) const {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }
    void batch(const std::string& name, const std::string& lines) const {
        std::string dos;
        for (char ch : lines) {
            if (ch == '\n') dos += '\r';
            dos += ch;
        }
        write(name, dos);
    }
    void put_fixture(const std::string& name) const {
        fs::copy_file(fs::path(DOS_FIXTURE_DIR) / name, path_ / name, fs::copy_options::overwrite_existing);
    }

private:
    fs::path path_;
};

// dosrun headless with the directory as C:, run from there.
CommandResult dosrun(const TempDir& c, std::vector<std::string> args, const fs::path& input = {}) {
    args.insert(args.begin(), {DOSRUN, "--headless", "--drive", "C=" + c.path().string()});
    return run_command(args, c.path(), input);
}

// A batch file of these lines run with these arguments.
CommandResult run_batch(const TempDir& c, const std::string& lines, std::vector<std::string> args = {},
                        std::vector<std::string> options = {}) {
    c.batch("RUN.BAT", lines);
    options.emplace_back("RUN.BAT");
    options.insert(options.end(), args.begin(), args.end());
    return dosrun(c, options);
}

// What is in the directory, names only, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Every construct of a batch file in one: arguments (and SHIFT past %9), the environment, %%,
// GOTO, IF's three tests and NOT, FOR over names and wildcards, CALL and its return, @, ECHO
// (the text after the blank that ends the word, its further blanks kept).
TEST(Batch, RunsEveryConstructAsDos) {
    const TempDir drive("shell-batch");
    drive.put_fixture("CODE.COM");
    drive.write("ONE.TXT", "1");
    drive.write("TWO.TXT", "2");
    drive.batch("SUB.BAT", "@echo in sub %0 %1\n@shift\n@echo shifted %0 %1\n");
    const CommandResult r = run_batch(drive,
                                      "@echo off\n"
                                      "echo %0 [%1] [%2] %9\n"
                                      "shift\n"
                                      "echo %0 %9 [%10]\n"
                                      "set GREETING=hello there\n"
                                      "echo %GREETING%, 100%% and %UNSET%.\n"
                                      "goto skip\n"
                                      "echo not shown\n"
                                      ":skip\n"
                                      "if %1==b echo one is b\n"
                                      "if not %1==b echo not shown\n"
                                      "if exist one.txt echo one.txt is there\n"
                                      "if not exist none.txt echo none.txt is not\n"
                                      "code 7\n"
                                      "if errorlevel 7 echo errorlevel 7\n"
                                      "if errorlevel 8 echo not shown\n"
                                      "if not errorlevel 8 echo below 8\n"
                                      "for %%f in (*.txt x y) do echo item %%f\n"
                                      "call sub.bat p q\n"
                                      "echo back\n"
                                      "echo    indented  words\n"
                                      "echo\n"
                                      "echo.\n"
                                      "echo on\n"
                                      "rem shown with the prompt\n"
                                      "@echo not echoed\n"
                                      ":label\n",
                                      {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
    EXPECT_EQ(r.status, 7) << "the status is the last program's exit code";
    EXPECT_EQ(r.out,
              "RUN.BAT [a] [b] i\r\n"
              "a j [b0]\r\n"
              "hello there, 100% and .\r\n"
              "one is b\r\n"
              "one.txt is there\r\n"
              "none.txt is not\r\n"
              "code 007\r\n"
              "errorlevel 7\r\n"
              "below 8\r\n"
              "item ONE.TXT\r\nitem TWO.TXT\r\nitem x\r\nitem y\r\n"
              "in sub sub.bat p\r\nshifted p q\r\n"
              "back\r\n"
              "   indented  words\r\n"
              "ECHO is off\r\n"
              "\r\n"
              "\r\nC>rem shown with the prompt\r\n"
              "not echoed\r\n");
}

// With ECHO on (as a batch file starts) each line is shown after a blank line and the prompt;
// ECHO OFF is itself shown, and ECHO on its own says the state. A FOR shows each command.
TEST(Batch, EchoesItsLinesWithThePrompt) {
    const TempDir drive("shell-echo");
    const CommandResult r = run_batch(drive, "echo\nprompt $p$g\nfor %%x in (a b) do rem %%x\necho off\necho\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\r\nC>echo\r\nECHO is on\r\n"
              "\r\nC>prompt $p$g\r\n"
              "\r\nC:\\>for %x in (a b) do rem %x\r\n"
              "\r\nC:\\>rem a\r\n"
              "\r\nC:\\>rem b\r\n"
              "\r\nC:\\>echo off\r\n"
              "ECHO is off\r\n");
}

// Pipes go through temporary files in TEMP (or the current directory), deleted afterwards;
// redirections take files, and >> adds to one.
TEST(Shell, PipesAndRedirections) {
    const TempDir drive("shell-pipes");
    drive.put_fixture("FILTER.COM");
    fs::create_directories(drive.path() / "TMP");
    drive.write("IN.TXT", "from a file\r\n");
    const std::string lines =
        "@echo off\n"
        "echo piped | filter | filter\n"
        "filter < in.txt > out.txt\n"
        "echo more >> out.txt\n"
        "type out.txt | filter\n"
        "dir /w | filter > dir.txt\n";
    for (const bool temp : {false, true}) {
        SCOPED_TRACE(temp ? "TEMP set" : "no TEMP");
        const CommandResult r = run_batch(
            drive, lines, {}, temp ? std::vector<std::string>{"--env", "TEMP=C:\\TMP"} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.err;
        // What comes before a bar or a sign is the command's, the blank included, as DOS has it.
        const std::string said = "[8]\r\nPIPED \r\n[8]\r\n[13]\r\nFROM A FILE\r\nMORE \r\n[20]\r\n";
        EXPECT_EQ(r.out.substr(0, said.size()), said);
        EXPECT_EQ(slurp(drive.path() / "OUT.TXT"), "FROM A FILE\r\nmore \r\n");
        EXPECT_EQ(listing(drive.path() / "TMP"), std::vector<std::string>{}) << "no pipe file is left";
        EXPECT_EQ(listing(drive.path()),
                  (std::vector<std::string>{"DIR.TXT", "FILTER.COM", "IN.TXT", "OUT.TXT", "RUN.BAT", "TMP"}));
        // The listing went through the pipe, the pipe's file included when it is here.
        const std::string dir = slurp(drive.path() / "DIR.TXT");
        EXPECT_NE(dir.find("FILTER   COM"), std::string::npos) << dir;
        fs::remove(drive.path() / "OUT.TXT");
        fs::remove(drive.path() / "DIR.TXT");
    }
}

// COPY's modes: a plain copy and /B take every byte, /A stops at the first ^Z and (as the
// destination's mode) writes one; joining with + is /A unless a switch says /B; a wildcard
// source into one name joins too; COPY A+B appends to A. Each source joined with + is named.
TEST(Copy, TextAndBinaryByDosRules) {
    const std::string text =
        "abc\r\n\x1a"
        "after";
    const std::string binary = std::string("b\x1a\x00\x01", 4);
    struct Case {
        const char* line;
        const char* file;  // the file it makes
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"copy t.txt out", "OUT", text, "        1 File(s) copied\r\n"},
        {"copy /b t.txt out", "OUT", text, "        1 File(s) copied\r\n"},
        {"copy /a t.txt out", "OUT", "abc\r\n\x1a", "        1 File(s) copied\r\n"},
        {"copy t.txt /a out /b", "OUT", "abc\r\n", "        1 File(s) copied\r\n"},
        {"copy t.txt+b.bin out", "OUT", "abc\r\nb\x1a", "T.TXT\r\nB.BIN\r\n        1 File(s) copied\r\n"},
        {"copy /b t.txt+b.bin out", "OUT", text + binary, "T.TXT\r\nB.BIN\r\n        1 File(s) copied\r\n"},
        {"copy t.txt /b + b.bin /a out", "OUT", text + "b\x1a", "T.TXT\r\nB.BIN\r\n        1 File(s) copied\r\n"},
        {"copy b.bin out", "OUT", binary, "        1 File(s) copied\r\n"},
        {"copy *.bin out", "OUT", "b\x1a", "B.BIN\r\n        1 File(s) copied\r\n"},
        {"copy t.txt+b.bin", "T.TXT", "abc\r\nb\x1a", "T.TXT\r\nB.BIN\r\n        1 File(s) copied\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TempDir drive("shell-copy");
        drive.write("T.TXT", text);
        drive.write("B.BIN", binary);
        const CommandResult r = run_batch(drive, std::string("@") + c.line + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(slurp(drive.path() / c.file), c.bytes);
    }
}

// COPY to a directory, by wildcards to new names, to a device, onto itself; a full disk
// leaves no partial file.
TEST(Copy, DirectoriesNamesDevicesAndFullDisks) {
    const TempDir drive("shell-copy-more");
    drive.write("A.TXT", "a\r\n");
    drive.write("B.TXT", "bb\r\n");
    fs::create_directories(drive.path() / "SUB");
    const CommandResult r = run_batch(drive,
                                      "@echo off\n"
                                      "copy *.txt sub\n"
                                      "copy sub\\*.txt *.bak\n"
                                      "copy a.txt con\n"
                                      "copy a.txt a.txt\n"
                                      "copy none.txt x.txt\n");
    EXPECT_EQ(r.out,
              "A.TXT\r\nB.TXT\r\n        2 File(s) copied\r\n"
              "SUB\\A.TXT\r\nSUB\\B.TXT\r\n        2 File(s) copied\r\n"
              "a\r\n        1 File(s) copied\r\n"
              "File cannot be copied onto itself\r\n        0 File(s) copied\r\n"
              "File not found - NONE.TXT\r\n        0 File(s) copied\r\n");
    EXPECT_EQ(slurp(drive.path() / "SUB" / "B.TXT"), "bb\r\n");
    EXPECT_EQ(slurp(drive.path() / "B.BAK"), "bb\r\n");
    EXPECT_FALSE(fs::exists(drive.path() / "X.TXT"));
}

// A source that is not there is named as COPY read it (upper case, a * as the ?s it stands for,
// the drive before a name from the root): before the message on standard output under DOS 2 and
// 3, after it ("File not found - NAME") on standard error from DOS 4. Joining, a source that is
// not there is passed over, as DOS's COPY does.
TEST(Copy, NamesTheSourceNotFound) {
    struct Case {
        const char* line;
        const char* old_says;  // DOS 2 and 3: all on standard output
        const char* new_says;  // DOS 4 and later: the message on standard error
    };
    const Case cases[] = {
        {"copy none.txt x.txt", "NONE.TXT File not found\r\n", "File not found - NONE.TXT\r\n"},
        {"copy None.Txt", "NONE.TXT File not found\r\n", "File not found - NONE.TXT\r\n"},
        {"copy *.xyz x.txt", "????????.XYZ File not found\r\n", "File not found - ????????.XYZ\r\n"},
        {"copy ab*.x* sub", "AB??????.X?? File not found\r\n", "File not found - AB??????.X??\r\n"},
        {"copy \\none x.txt", "C:\\NONE File not found\r\n", "File not found - C:\\NONE\r\n"},
        {"copy sub\\none.txt x.txt", "SUB\\NONE.TXT File not found\r\n", "File not found - SUB\\NONE.TXT\r\n"},
    };
    for (const char* version : {"2.11", "3.30", "5.0"}) {
        const bool old = version[0] != '5';
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(version) + ": " + c.line);
            const TempDir drive("shell-copy-missing");
            fs::create_directories(drive.path() / "SUB");
            drive.batch("RUN.BAT", std::string("@") + c.line + " > OUT.TXT\n");
            const CommandResult r = dosrun(drive, {"--dos-version", version, "RUN.BAT"});
            const std::string counted = "        0 File(s) copied\r\n";
            EXPECT_EQ(slurp(drive.path() / "OUT.TXT"), old ? c.old_says + counted : counted);
            EXPECT_EQ(r.out, old ? "" : c.new_says);
            EXPECT_EQ(listing(drive.path()), (std::vector<std::string>{"OUT.TXT", "RUN.BAT", "SUB"}));
        }
    }
    const TempDir drive("shell-copy-join-missing");
    drive.write("A.TXT", "a");
    const CommandResult r = run_batch(drive, "@copy none.txt+a.txt+no*.txt x.txt\n");
    EXPECT_EQ(r.out, "A.TXT\r\n        1 File(s) copied\r\n");
    EXPECT_EQ(slurp(drive.path() / "X.TXT"), "a\x1a");
}

// DIR: DOS's layout, with /W, wildcards, a name without its extension, a directory's name,
// and what it says when nothing is there.
TEST(Dir, ListsAsDos) {
    const TempDir drive("shell-dir");
    drive.write("README.TXT", std::string(1234, 'r'));
    drive.write("GAME.EXE", std::string(70000, 'g'));
    drive.write("GAME.CFG", "c");
    fs::create_directories(drive.path() / "DOCS");
    std::tm when{};
    when.tm_year = 91;
    when.tm_mon = 5;
    when.tm_mday = 11;
    when.tm_hour = 13;
    when.tm_min = 5;
    when.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&when);
    auto set_stamp = [&](const fs::path& p) {
        const utimbuf times{stamp, stamp};
        ASSERT_EQ(::utime(p.c_str(), &times), 0);
    };
    for (const char* name : {"README.TXT", "GAME.EXE", "GAME.CFG", "DOCS"}) set_stamp(drive.path() / name);
    auto run = [&](const std::string& line) {
        std::ofstream(drive.path() / "RUN.BAT", std::ios::binary) << "@" << line << "\r\n";
        set_stamp(drive.path() / "RUN.BAT");
        std::string out = dosrun(drive, {"RUN.BAT"}).out;
        const auto free = out.rfind(" File(s) ");  // the free space is the host's: not compared
        if (free != std::string::npos) out = out.substr(0, free + 9) + "N bytes free\r\n";
        return out;
    };
    const std::string head = "\r\n Volume in drive C has no label\r\n Directory of  C:\\\r\n\r\n";
    EXPECT_EQ(run("dir"), head +
                              "DOCS         <DIR>      6-11-91   1:05p\r\n"
                              "GAME     CFG        1   6-11-91   1:05p\r\n"
                              "GAME     EXE    70000   6-11-91   1:05p\r\n"
                              "README   TXT     1234   6-11-91   1:05p\r\n"
                              "RUN      BAT        6   6-11-91   1:05p\r\n"
                              "        5 File(s) N bytes free\r\n");
    EXPECT_EQ(run("dir game"), head +
                                   "GAME     CFG        1   6-11-91   1:05p\r\n"
                                   "GAME     EXE    70000   6-11-91   1:05p\r\n"
                                   "        2 File(s) N bytes free\r\n");
    EXPECT_EQ(run("dir /w *.*"), head +
                                     "DOCS            GAME     CFG    GAME     EXE    README   TXT    RUN      BAT\r\n"
                                     "        5 File(s) N bytes free\r\n");
    EXPECT_EQ(run("dir docs"),
              "\r\n Volume in drive C has no label\r\n Directory of  C:\\DOCS\r\n\r\n"
              ".            <DIR>      6-11-91   1:05p\r\n"
              "..           <DIR>      6-11-91   1:05p\r\n"
              "        2 File(s) N bytes free\r\n");
    EXPECT_EQ(run("dir *.bak"), head + "File not found\r\n");
    EXPECT_EQ(run("dir q:"), kBadDrive);
}

// The messages and exit codes of DOS's shell, each in a batch file of its own.
TEST(Shell, SaysWhatDosSays) {
    struct Case {
        const char* lines;
        const char* says;
        int status;
    };
    const Case cases[] = {
        {"nosuch\n", "Bad command or file name\r\n", 1},
        {"nosuch.exe arg\n", "Bad command or file name\r\n", 1},
        {"type none.txt\n", "File not found\r\n", 0},
        {"del none.txt\n", "File not found\r\n", 0},
        {"ren none.txt x.txt\n", "Duplicate file name or file not found\r\n", 0},
        {"ren a.txt a.txt\n", "Duplicate file name or file not found\r\n", 0},
        {"cd nodir\n", "Invalid directory\r\n", 0},
        {"md a.txt\n", "Unable to create directory\r\n", 0},
        {"rd nodir\n", "Invalid path, not directory,\r\nor directory not empty\r\n", 0},
        {"q:\n", kBadDrive, 0},
        {"goto nowhere\necho not run\n", "Label not found\r\n", 0},
        {"if ==a echo x\n", "Syntax error\r\n", 0},
        {"if a==\n", "Syntax error\r\n", 0},
        {"for %x in (a) echo x\n", "Syntax error\r\n", 0},
        {"echo x > nodir\\f.txt\n", "File creation error\r\n", 1},
        {"type < none.txt\n", "File not found\r\n", 1},
        {"path\npath ;\npath\n", "PATH=C:\\\r\nNo Path\r\n", 0},
        {"set\n", "COMSPEC=C:\\COMMAND.COM\r\nPATH=C:\\\r\n", 0},
        {"ver\n", "\r\nDOS Version 5.00\r\n", 0},
        {"vol\n", "\r\n Volume in drive C has no label\r\n", 0},
        {"cd\nmd sub\ncd sub\ncd\ncd ..\nrd sub\ncd sub\n", "C:\\\r\nC:\\SUB\r\nInvalid directory\r\n", 0},
        {"code 300\n", "code 044\r\n", 44},
        {"code 3\nrem\n", "code 003\r\n", 3},
        {"code 3\nnosuch\n", "code 003\r\nBad command or file name\r\n", 1},
        {"exit\necho not run\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const TempDir drive("shell-says");
        drive.put_fixture("CODE.COM");
        drive.write("A.TXT", "a");
        const CommandResult r = run_batch(drive, std::string("@echo off\n") + c.lines);
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(r.status, c.status);
    }
}

// COMMAND /C, as a program or a batch file runs it, ends as DOS's shell of the version does: with
// the last program's exit code under DOS 3 and later, with 0 under DOS 2. dosrun's own run of a
// batch file ends with its ERRORLEVEL, or 1 after a command not found, under either.
TEST(Shell, EndsAsTheShellOfItsDosVersion) {
    struct Case {
        const char* version;
        const char* lines;
        const char* says;
        int status;
    };
    const Case cases[] = {
        {"5.0", "command /c code 5\nif errorlevel 5 echo five\n", "code 005\r\nfive\r\n", 5},
        {"2.11", "command /c code 5\nif errorlevel 5 echo five\n", "code 005\r\n", 0},
        {"5.0", "code 4\ncommand /c nosuch\nif errorlevel 4 echo four\n", "code 004\r\nBad command or file name\r\n",
         0},
        {"2.11", "code 3\n", "code 003\r\n", 3},
        {"2.11", "nosuch\n", "Bad command or file name\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + ": " + c.lines);
        const TempDir drive("shell-ends");
        drive.put_fixture("CODE.COM");
        const CommandResult r =
            run_batch(drive, std::string("@echo off\n") + c.lines, {}, {"--dos-version", c.version});
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(r.status, c.status);
    }
}

// The shell's error messages go to standard error (handle 2, the console), as DOS's shell writes
// them: a file standard output is redirected to gets what the commands show, the screen the
// messages. COPY's own errors went to standard output until DOS 4.
TEST(Shell, MessagesGoToStandardError) {
    const TempDir drive("shell-stderr");
    drive.write("A.TXT", "a");
    drive.batch("E.BAT", "@NOSUCH\n@TYPE NOFILE.TXT\n@type a.txt\n");
    const CommandResult r = dosrun(drive, {"--stdout", "O.TXT", "E.BAT"});
    EXPECT_EQ(slurp(drive.path() / "O.TXT"), "a");
    EXPECT_EQ(r.out, "Bad command or file name\r\nFile not found\r\n") << "on the console";
    drive.batch("D.BAT", "@echo off\ndir nosuch.txt > d.out\ncopy nosuch.txt b.txt > c.out\n");
    const CommandResult dir = dosrun(drive, {"D.BAT"});
    EXPECT_EQ(dir.out, "File not found\r\nFile not found - NOSUCH.TXT\r\n") << dir.out;
    EXPECT_EQ(slurp(drive.path() / "D.OUT").find("File not found"), std::string::npos);
    EXPECT_NE(slurp(drive.path() / "D.OUT").find("Directory of"), std::string::npos);
    EXPECT_EQ(slurp(drive.path() / "C.OUT"), "        0 File(s) copied\r\n");
    const CommandResult old = dosrun(drive, {"--dos-version", "3.30", "D.BAT"});
    EXPECT_EQ(old.out, "File not found\r\n");
    EXPECT_EQ(slurp(drive.path() / "C.OUT"), "NOSUCH.TXT File not found\r\n        0 File(s) copied\r\n");
}

// DEL by wildcards, and DEL *.* asks first: N keeps everything.
TEST(Shell, DeleteAsksForEverything) {
    const TempDir drive("shell-del");
    for (const char* n : {"A.TXT", "B.TXT", "C.DAT"}) drive.write(n, "x");
    drive.batch("ONE.BAT", "@del *.txt\n");
    EXPECT_EQ(dosrun(drive, {"ONE.BAT"}).out, "");
    EXPECT_EQ(listing(drive.path()), (std::vector<std::string>{"C.DAT", "ONE.BAT"}));
    drive.write("D.TXT", "x");
    drive.batch("ALL.BAT", "@del *.*\n");
    drive.write("KEY.IN", "n");
    const CommandResult no = dosrun(drive, {"--stdin", "KEY.IN", "ALL.BAT"});
    EXPECT_EQ(no.out, "Are you sure (Y/N)? n\r\n");
    EXPECT_TRUE(fs::exists(drive.path() / "D.TXT"));
    drive.write("KEY.IN", "y");
    const CommandResult yes = dosrun(drive, {"--stdin", "KEY.IN", "ALL.BAT"});
    EXPECT_EQ(yes.out, "Are you sure (Y/N)? y\r\nBatch file missing\r\n") << "the batch file itself went too";
    EXPECT_EQ(listing(drive.path()), std::vector<std::string>{});
}

// Without /C the shell reads lines at its prompt until EXIT, and COMMAND run from a batch file
// is the shell of COMSPEC even with no COMMAND.COM on the drive.
TEST(Shell, InteractivePrompt) {
    const TempDir drive("shell-prompt");
    drive.put_fixture("CODE.COM");
    drive.write("IN.TXT", "prompt $p$g\r\ncode 5\r\necho %PROMPT%\r\nexit\r\n");
    drive.batch("RUN.BAT", "@command\n@echo back, errorlevel 5: \n@if errorlevel 5 echo yes\n");
    const CommandResult r = dosrun(drive, {"--stdin", "IN.TXT", "RUN.BAT"});
    EXPECT_EQ(r.status, 5);
    // Each prompt follows a blank line; DOS's 0Ah echoes what is typed.
    EXPECT_NE(r.out.find("\r\nC>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("code 005\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\n%PROMPT%\r\n"), std::string::npos) << "%NAME% is a batch file's, not the prompt's";
    EXPECT_NE(r.out.find("\r\nC:\\>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("yes\r\n"), std::string::npos) << r.out;
}

// Reading lines from a file with no EXIT, the shell ends where the file ends, as the shell of its
// DOS version ends (the last program's exit code from DOS 3, 0 under DOS 2), instead of waiting
// for a line that will never come: after CR LF lines (0Ah leaves the last LF in the file), after
// a last line with no CR (run as typed), after a ^Z, and with the shell's own input redirected
// from a batch file. Lines that end in LF alone, which DOS's 0Ah would never end, are run one by
// one, each cut at DOS's 127 characters.
TEST(Shell, PromptEndsWithItsInput) {
    struct Case {
        const char* version;
        std::string input;
        std::string says;
        int status;
    };
    const Case cases[] = {
        {"5.0", "code 5\r\necho one\r\n", "\r\nC>code 5\r\r\ncode 005\r\n\r\nC>echo one\r\r\none\r\n", 5},
        {"2.11", "code 5\r\n", "\r\nC>code 5\r\r\ncode 005\r\n", 0},
        {"5.0", "code 3\r\necho last", "\r\nC>code 3\r\r\ncode 003\r\n\r\nC>echo last\r\r\nlast\r\n", 3},
        {"5.0", "code 4\r\n\x1a", "\r\nC>code 4\r\r\ncode 004\r\n", 4},
        {"5.0", "", "", 0},
        {"5.0", "\r\n\r\n", "\r\nC>\r\r\n\r\nC>\r\r\n", 0},
        {"5.0", "echo a\necho b\n", "\r\nC>echo a\r\r\na\r\n\r\nC>echo b\r\r\nb\r\n", 0},
        {"5.0", "echo " + std::string(200, 'x') + "\ncode 2\r\n",
         "\r\nC>echo " + std::string(122, 'x') + "\r\r\n" + std::string(122, 'x') +
             "\r\n\r\nC>code 2\r\r\ncode 002\r\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + ": " + c.input);
        const TempDir drive("shell-input-end");
        drive.put_fixture("CODE.COM");
        drive.write("IN.TXT", c.input);
        const CommandResult r = dosrun(drive, {"--dos-version", c.version, "--stdin", "IN.TXT", "COMMAND"});
        EXPECT_EQ(r.out, c.says);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
    const TempDir drive("shell-input-end-batch");
    drive.put_fixture("CODE.COM");
    drive.write("IN.TXT", "code 6\r\n");
    const CommandResult r = run_batch(drive, "@command < in.txt\n@if errorlevel 6 echo six\n");
    EXPECT_EQ(r.out, "\r\nC>code 6\r\r\ncode 006\r\nsix\r\n");
    EXPECT_EQ(r.status, 6) << r.err;
}

// What a hostile batch file does stays its own business: a line longer than DOS allows is cut,
// CALL nested past the limit stops with a message, an endless GOTO loop is stopped by the
// instruction budget, and nothing else is written.
TEST(Batch, HostileFilesStayBounded) {
    const TempDir drive("shell-hostile");
    const std::string long_text(300, 'x');
    const CommandResult cut = run_batch(drive, "@echo " + long_text + "\n@echo next\n");
    EXPECT_EQ(cut.out, "" + std::string(127 - 6, 'x') + "\r\nnext\r\n") << "cut at 127 characters";
    const CommandResult deep = run_batch(drive, "@echo %1\n@call run.bat x%1\n", {"x"});
    EXPECT_EQ(deep.status, 0);
    EXPECT_NE(deep.out.find("Insufficient memory\r\n"), std::string::npos) << deep.out;
    const CommandResult loop = run_batch(drive, ":top\n@goto top\n", {}, {"--max-instructions", "3000000"});
    EXPECT_NE(loop.status, 0);
    EXPECT_EQ(listing(drive.path()), std::vector<std::string>{"RUN.BAT"});
}

// Ctrl-C in a batch file (here at PAUSE) asks "Terminate batch job (Y/N)?": Y ends it, N goes on.
TEST(Batch, CtrlCAsksWhetherToTerminate) {
    const TempDir drive("shell-break");
    drive.batch("P.BAT", "@echo off\necho one\npause\necho two\n");
    for (const char* answer : {"y", "n"}) {
        SCOPED_TRACE(answer);
        drive.write("KEYS.TXT", std::string("when screen shows \"Strike\": ctrl-c\n"
                                            "when screen shows \"Terminate\": type \"") +
                                    answer + "\"\n");
        const CommandResult r = dosrun(drive, {"--script", "KEYS.TXT", "P.BAT"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("one\r\nStrike a key when ready . . . ^C\r\n\r\nTerminate batch job (Y/N)? ") +
                             answer + "\r\n" + (answer[0] == 'n' ? "two\r\n" : ""));
    }
}
