// C programs of our own, built with another toolchain (bcc) against its DOS C library, run end to
// end on dosrun with a fresh host directory as drive C:. Their output is what MS-DOS 5 gives;
// it was compared with DOSBox (tools/dosbox-compare.sh), which differs where it is not DOS:
//   FILES   DOSBox keeps the bytes past a cut made by a write of 0 bytes, and reports a file
//           just opened as written (4400h bit 6 clear); DOS cuts the file and sets the bit.
//   DIRS    DOSBox has 26 drives (0Eh), DOS 5 LASTDRIVE=E: 5.
//   FIND    DOSBox lists "." and ".." in the root and gives directories a size; DOS does
//           neither. Entries come in DOS-name order here (a host directory has no FAT order).
//   NAMES   DOSBox opens and changes read-only files, sets the directory bit with 43h, and its
//           57h set is not seen by the next 57h get; DOS refuses and keeps what was set.
//           DOSBox's shell is Z:\COMMAND.COM; C:\COMMAND.COM, the shell served here where the
//           drive has none, is a file to 43h as a shell on the drive would be.
//   ERRORS  DOSBox answers an access code of 3 with 5 (DOS: 0Ch) and fills 59h's class,
//           action and locus in part; here they are DOS 5's.
//   DUPS    46h of a handle onto itself: DOSBox fails it with 6; MS-DOS closes the handle and
//           puts the same file back on it, so it goes on working, as here.
//   FCBIO   DOSBox's 27h at the end of the file says CX = 10 records read where 2 were (DOS
//           counts them), its 28h with CX = 0 does not cut the file, a read through a copy of a
//           closed FCB gives it AL = 01h (MS-DOS 3 and later without SHARE open it again by its
//           name and read, as here), a record that would pass the DTA's segment is read in part
//           (AL = 03h; DOS moves nothing, AL = 02h), and an FCB on NUL gets a drive (DOS leaves a
//           device's drive byte alone). Its 23h counts the size the directory entry has while
//           the file is open (30 bytes, 5 records); here the file's size now (60, 9 records).
//   FCBDIR  DOSBox leaves the attribute and size out of the unopened FCB 11h and 12h put at the
//           DTA, lists "." and ".." in the root and every file with the volume label (a search
//           for the label finds only it), loses its search when the file it found is deleted,
//           and renames no file by a pattern; here as MS-DOS does all of these. Its drives have
//           a label (C_DRIVE); these have none.
//   LISTS   DOSBox's list of lists has no file this program opened in its SFT (100 entries, its
//           files kept elsewhere), a device chain of NUL and CON alone, an empty current
//           directory structure for C: and LASTDRIVE 1, and its arena ends a paragraph short of
//           640 KB; here as MS-DOS 5 has them (LASTDRIVE=E, the default).
//   NLS     DOSBox's 65h gives every table and any country or code page, fills a buffer past
//           its size, has no capitals from 80h up (81h stays 81h), leaves AX as it was, and
//           went on no further than the collating order; here as MS-DOS 4 and 5
//           give them without NLSFUNC: the built-in country and code page alone, error 1 else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace {

namespace fs = std::filesystem;
using pc::test::CommandResult;
using pc::test::run_command;
using pc::test::slurp;

std::string without_cr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// A fresh host directory, removed at the end.
class TempDir {
public:
    explicit TempDir(const std::string& name)
        : path_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // A program of the corpus (NAME.COM), of the project (NAME.EXE) or a NASM fixture.
    void put(const std::string& program, const std::string& into = {}) const {
        fs::path from = program.ends_with(".EXE") ? fs::path(DOS_PROGRAM_DIR) / program : fs::path(DOSC_DIR) / program;
        if (!fs::exists(from)) from = fs::path(DOS_FIXTURE_DIR) / program;
        fs::create_directories(path_ / into);
        fs::copy_file(from, path_ / into / program, fs::copy_options::overwrite_existing);
    }

private:
    fs::path path_;
};

// dosrun headless in the drive's directory, with it as C: unless the options say otherwise.
CommandResult dosrun(const TempDir& c, std::vector<std::string> args, const fs::path& input = {}) {
    args.insert(args.begin(), {DOSRUN, "--headless"});
    if (std::find(args.begin(), args.end(), "--no-drives") == args.end() &&
        std::find(args.begin(), args.end(), "--drive") == args.end())
        args.insert(args.begin() + 2, {"--drive", "C=" + c.path().string()});
    return run_command(args, c.path(), input);
}

TEST(CPrograms, GiveWhatDosGives) {
    struct Case {
        const char* program;
        std::vector<std::string> also;  // programs it needs beside it
    };
    const Case cases[] = {
        {"FILES.COM", {}},
        {"DIRS.COM", {}},
        {"FIND.COM", {}},
        {"NAMES.COM", {}},
        {"ERRORS.COM", {}},
        {"DUPS.COM", {}},
        {"PARENT.COM", {"CHILD.COM"}},
        {"FCBIO.COM", {}},
        {"FCBDIR.COM", {}},
        {"LISTS.COM", {}},
        {"NLS.COM", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const TempDir drive("dosc-drive");
        drive.put(c.program);
        for (const auto& p : c.also) drive.put(p);
        const CommandResult r = dosrun(drive, {c.program});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string name = c.program;
        name.replace(name.find(".COM"), 4, ".txt");
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(without_cr(r.out), slurp(fs::path(EXPECTED_DIR) / name));
    }
}

// Typed at the keyboard and read the ways a C program reads it: unbuffered (DOS gives the line
// a byte at a time, each read taking the next byte of the line typed), with fgets, and with DOS's
// 0Ah, its editing keys over the line before.
TEST(CPrograms, ReadWhatIsTypedAsDosGivesIt) {
    const TempDir drive("dosc-typed");
    drive.put("TYPED.COM");
    write_file(drive.path() / "KEYS.TXT",
               "type \"abc\"\nkey Enter\ntype \"hello world\"\nkey Enter\n"
               "type \"first\"\nkey Enter\nkey F1 F1 I Ins X F3 Enter\n");
    const CommandResult r = dosrun(drive, {"--script", "KEYS.TXT", "TYPED.COM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_cr(r.out),
              "unbuffered:abc\n 61 62 63\nhello world\nfgets [hello world\n]\n"
              "first\n0Ah [5:first]\nfiIXst\n0Ah [6:fiIXst]\n");
}

TEST(CPrograms, TheirFilesAreOnTheHost) {
    const TempDir drive("dosc-files");
    drive.put("PARENT.COM");
    drive.put("CHILD.COM");
    ASSERT_EQ(dosrun(drive, {"PARENT.COM"}).status, 0);
    EXPECT_EQ(slurp(drive.path() / "OUT.TXT"), "parent before\r\nchild was here\r\nparent after\r\n");
    EXPECT_TRUE(fs::exists(drive.path() / "KEPT.TXT")) << "DOS makes new names in upper case";
}

// At the register level (tests/fixtures/execregs.asm): the parent's registers and stack come
// back as they were, the child gets AL/AH for its FCBs, DS = ES = its PSP, INT 22h = PSP:0Ah,
// a parent, an environment and the handles; Ctrl-C ends a child with type 1; 4Bh 03h loads
// an overlay. The exit code has a bit for each thing that was not so. (DOSBox gives 48: its
// child's AX does not tell whether the FCBs' drives are there, and the shell's INT 23h there
// does not end a program that a program started; MS-DOS does both, as here.)
TEST(Exec, RegistersAndBlocksAsDosLeavesThem) {
    const TempDir drive("dosc-execregs");
    drive.put("EXECREGS.COM");
    const CommandResult r = dosrun(drive, {"EXECREGS.COM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "^C\r\n") << "the child ended by Ctrl-C echoes it";
}

// A debugger's way with a program (tests/fixtures/loadrun.asm): 26h copies the caller's PSP, 55h
// makes a child PSP current with its handles counted, 4Bh 01h loads a child without running it
// (the block gets its SS:SP, with the AX it starts with pushed, and CS:IP; its PSP is current),
// TF single-steps its first instructions, and its end comes back through the INT 22h address set
// in its PSP, the parent's PSP current again. The exit code has a bit for each thing that was
// not so. (DOSBox gives 4: its 4Bh 01h is not MS-DOS's.)
TEST(Exec, ADebuggerLoadsAChildStepsItAndLetsItEnd) {
    const TempDir drive("dosc-loadrun");
    drive.put("LOADRUN.COM");
    const CommandResult r = dosrun(drive, {"LOADRUN.COM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "child\r\n");
}

TEST(Shell, RunsOneProgramWithRedirection) {
    const TempDir drive("dosc-shell");
    for (const char* p : {"RUNSH.COM", "CHILD.COM"}) drive.put(p);
    drive.put("GREET.EXE");
    // The child writes "x" to handle 2 (the console) and the rest to the file. The shell ends as
    // DOS's does: with the last program's exit code under DOS 3 and later, with 0 under DOS 2.
    const CommandResult to_file = dosrun(drive, {"RUNSH.COM", "CHILD", "1", "7", ">", "C1.TXT"});
    EXPECT_EQ(to_file.out, "xrunsh: C:\\COMMAND.COM ended with type 0 code 7\r\n");
    EXPECT_EQ(dosrun(drive, {"--dos-version", "2.11", "RUNSH.COM", "CHILD", "1", "7", ">", "C2.TXT"}).out,
              "xrunsh: C:\\COMMAND.COM ended with type 0 code 0\r\n");
    const std::string child =
        "child was here\r\nchild: 2 arguments, tail \" 1 7 \", FCB 1 \"01          \"\r\n"
        "child: write to handle 1 ok\r\nchild: write to handle 2 ok\r\n";
    EXPECT_EQ(slurp(drive.path() / "C1.TXT"), child);
    const CommandResult appended = dosrun(drive, {"RUNSH.COM", "greet.exe", ">>c1.txt"});
    EXPECT_EQ(appended.out, "runsh: C:\\COMMAND.COM ended with type 0 code 0\r\n");
    EXPECT_EQ(slurp(drive.path() / "C1.TXT"), child + "\r\nHello World!\r\n");

    // A command that runs no program leaves the code as it was: 0 in a new shell.
    struct Refusal {
        std::vector<std::string> line;
        const char* says;
    };
    const Refusal refusals[] = {
        {{"NOSUCH"}, "Bad command or file name\r\n"},
        {{"NOSUCH.BAT", "X"}, "Bad command or file name\r\n"},
        {{"CHILD", "<", "NOPE.TXT"}, "File not found\r\n"},
        {{"CHILD", ">", "NODIR\\OUT.TXT"}, "File creation error\r\n"},
        // Each one's message goes to the console (standard error), not down the pipe.
        {{"NOSUCH", "|", "NOMORE"}, "Bad command or file name\r\nBad command or file name\r\n"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.line.front());
        std::vector<std::string> args = {"RUNSH.COM"};
        args.insert(args.end(), r.line.begin(), r.line.end());
        const CommandResult result = dosrun(drive, args);
        EXPECT_EQ(result.out, std::string(r.says) + "runsh: C:\\COMMAND.COM ended with type 0 code 0\r\n");
    }
}

TEST(Shell, RedirectedStopwardWritesWhatStdoutDoes) {
    const TempDir drive("dosc-stopward");
    drive.put("RUNSH.COM");
    drive.put("STOPWARD.EXE");
    write_file(drive.path() / "KEYS.TXT", "hello, world\x1b");
    const CommandResult shell = dosrun(drive, {"RUNSH.COM", "STOPWARD", "<", "KEYS.TXT", ">", "SW1.TXT"});
    EXPECT_EQ(shell.out, "runsh: C:\\COMMAND.COM ended with type 0 code 0\r\n") << shell.err;
    const CommandResult direct = dosrun(drive, {"--stdin", "KEYS.TXT", "--stdout", "SW2.TXT", "STOPWARD.EXE"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    const std::string bytes = slurp(drive.path() / "SW2.TXT");
    EXPECT_NE(bytes.find("hello, world"), std::string::npos) << bytes;
    EXPECT_EQ(slurp(drive.path() / "SW1.TXT"), bytes);
}

// Typed at it, with breaks: a child that takes over INT 23h and 1Bh gets them, puts them back,
// and the shell and its caller go on; the file is what --stdout gives.
TEST(Shell, StopwardTypedAtThroughTheShell) {
    const TempDir drive("dosc-stopward-keys");
    drive.put("RUNSH.COM");
    drive.put("STOPWARD.EXE");
    write_file(drive.path() / "KEYS.TXT", "type \"abc\"\nctrl-c\ntype \"de\"\nctrl-break\nkey Esc\n");
    const CommandResult shell =
        dosrun(drive, {"--script", "KEYS.TXT", "--report", "REPORT.LOG", "RUNSH.COM", "STOPWARD", ">", "SW1.TXT"});
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(shell.out, "runsh: C:\\COMMAND.COM ended with type 0 code 0\r\n");
    EXPECT_NE(slurp(drive.path() / "REPORT.LOG").find("dangling-vectors: 0"), std::string::npos);
    const CommandResult direct = dosrun(drive, {"--script", "KEYS.TXT", "--stdout", "SW2.TXT", "STOPWARD.EXE"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    const std::string bytes = slurp(drive.path() / "SW2.TXT");
    EXPECT_NE(bytes.find("Control-Break detected"), std::string::npos) << bytes;
    EXPECT_EQ(slurp(drive.path() / "SW1.TXT"), bytes);
    // Without drives the shell is still there, and finds nothing to run.
    EXPECT_EQ(dosrun(drive, {"--no-drives", "RUNSH.COM", "STOPWARD"}).out,
              "Bad command or file name\r\nrunsh: C:\\COMMAND.COM ended with type 0 code 0\r\n");
}

// A critical error answered Abort ends the program two levels down (type 2): its INT 24h goes
// back to what its parent had, and the shell and its caller go on.
TEST(Shell, AnAbortedGrandchildReturnsToTheShell) {
    const TempDir drive("dosc-critdemo");
    drive.put("RUNSH.COM");
    drive.put("CRITDEMO.EXE");
    write_file(drive.path() / "ABORT.TXT", "after 3 printed: printer offline\nkey a\n");
    const CommandResult r = dosrun(
        drive, {"--script", "ABORT.TXT", "--printer", "PAPER.TXT", "--report", "REPORT.LOG", "RUNSH.COM", "CRITDEMO"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Abort, Retry, Ignore, Fail?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("runsh: C:\\COMMAND.COM ended with type 0 code 0\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(drive.path() / "PAPER.TXT"), "***");
    EXPECT_NE(slurp(drive.path() / "REPORT.LOG").find("dangling-vectors: 0"), std::string::npos);
}

// Every path a program gives stays inside its drive, whatever it holds; a read-only drive
// changes nothing. A sentinel directory beside the drive is the same before and after.
TEST(Confinement, HostilePathsAreRefusedWithDosCodes) {
    const TempDir place("dosc-confine");
    const fs::path c = place.path() / "c", d = place.path() / "d", sentinel = place.path() / "sentinel";
    for (const auto& dir : {c, d, sentinel / "deep"}) fs::create_directories(dir);
    write_file(sentinel / "SECRET.TXT", "secret");
    write_file(sentinel / "deep" / "X.TXT", "x");
    write_file(d / "KEEP.TXT", "keep");
    write_file(c / "SOURCE.TXT", "source");
    fs::create_directories(c / "sub");
    fs::create_symlink("../sentinel", c / "out");  // a directory link that leads out
    fs::create_symlink("../sentinel/SECRET.TXT", c / "leak.txt");  // a file link that leads out
    fs::create_symlink(sentinel / "SECRET.TXT", c / "abs.txt");  // an absolute one
    fs::create_symlink("../sentinel/NEW.TXT", c / "MAKE.TXT");  // one to make a file out there
    fs::create_symlink("sub", c / "inside");  // one that stays inside
    fs::copy_file(fs::path(DOSC_DIR) / "HOSTILE.COM", c / "HOSTILE.COM");
    const std::string long_name(200, 'A');
    struct Case {
        std::string line;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"open ..\\..\\..\\SENTINEL\\SECRET.TXT", "error 3"},
        {"open \\..\\..\\SOURCE.TXT", "ok"},  // ".." at the root is the root
        {"create ..\\..\\ESCAPE.TXT", "ok"},  // ... so this is C:\ESCAPE.TXT
        {"open OUT\\SECRET.TXT", "error 3"},
        {"chdir OUT", "error 3"},
        {"open LEAK.TXT", "error 2"},
        {"open ABS.TXT", "error 2"},
        {"create LEAK.TXT", "ok"},  // a new C:\\LEAK.TXT beside the link "leak.txt"
        {"delete LEAK.TXT", "ok"},  // ... and that one goes
        {"create MAKE.TXT", "error 5"},  // the link's own name: the kernel keeps the path inside
        {"open MAKE.TXT", "error 2"},
        {"find OUT\\*.*", "error 3"},
        {"open INSIDE\\..\\SOURCE.TXT", "ok"},
        {"create INSIDE\\MADE.TXT", "ok"},
        {"open " + sentinel.string() + "/SECRET.TXT", "error 3"},
        {"open C:" + sentinel.string() + "/SECRET.TXT", "error 3"},
        {"open //tmp/x", "error 3"},
        {"create NUL.TXT", "ok"},
        {"create SUB\\CON.DAT", "ok"},
        {"open \\DEV\\PRN", "ok"},
        {"create NODIR\\NUL", "error 3"},
        {"delete PRN.TXT", "error 5"},
        {"mkdir LPT1.X", "error 5"},
        {"create " + long_name, "error 3"},
        {"create SUB\\" + long_name + ".TXT", "error 3"},
        {"create LONGNAMEISCUT.TEXT", "ok"},  // DOS cuts a name to 8.3
        {"create A%01B.TXT", "error 3"},
        {"create A%1BB.TXT", "error 3"},
        {"create A%7FB.TXT", "error 3"},
        {"create A<B.TXT", "error 3"},
        {"create A|B", "error 3"},
        {"create A\"B", "error 3"},
        {"create A:B", "error 3"},
        {"create A*B", "error 3"},
        {"open A?B", "error 2"},
        {"create A.B.C", "error 3"},
        {"create ...", "error 3"},
        {"create SUB\\\\TWO.TXT", "error 3"},
        {"create %E9T%E9.TXT", "error 3"},
        {"rename ..\\..\\SENTINEL\\MOVED.TXT", "error 3"},
        {"exec ..\\..\\SENTINEL\\SECRET.TXT", "error 3"},
        {"setro ..\\SENTINEL\\SECRET.TXT", "error 3"},
        {"open Z:\\A.TXT", "error 3"},
        {"open Z:\\NUL", "error 3"},  // a device, but on a drive that is not there
        {"open D:KEEP.TXT", "ok"},
        {"owrite D:\\KEEP.TXT", "error 5"},
        {"create D:\\NEW.TXT", "error 5"},
        {"delete D:\\KEEP.TXT", "error 5"},
        {"mkdir D:\\NEWDIR", "error 5"},
        {"setro D:\\KEEP.TXT", "error 5"},
        {"rename D:\\KEPT.TXT", "error 17"},  // another drive
    };
    std::string paths, expected;
    for (const auto& k : cases) {
        paths += k.line + "\r\n";
        expected += k.line + " -> " + k.result + "\n";
    }
    write_file(c / "PATHS.TXT", paths);

    // What is outside the drives: every entry, its size, time and bytes.
    auto snapshot = [&](const fs::path& root) {
        std::map<std::string, std::string> seen;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            struct stat st {};
            lstat(e.path().c_str(), &st);
            seen[e.path().string()] = std::to_string(st.st_size) + "/" + std::to_string(st.st_mtime) + "/" +
                                      std::to_string(st.st_mode) + "/" + (e.is_regular_file() ? slurp(e.path()) : "");
        }
        return seen;
    };
    const auto sentinel_before = snapshot(sentinel), d_before = snapshot(d);
    const CommandResult r = run_command(
        {DOSRUN, "--headless", "--drive", "C=" + c.string(), "--drive", "d=" + d.string() + ",ro", "HOSTILE.COM"}, c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_cr(r.out), expected);
    EXPECT_EQ(snapshot(sentinel), sentinel_before) << "nothing outside the drive was touched";
    EXPECT_EQ(snapshot(d), d_before) << "nothing on the read-only drive changed";
    EXPECT_TRUE(fs::exists(c / "ESCAPE.TXT"));
    EXPECT_TRUE(fs::exists(c / "sub" / "MADE.TXT"));
    EXPECT_TRUE(fs::exists(c / "LONGNAME.TEX"));
    EXPECT_FALSE(fs::exists(c / "NUL.TXT")) << "a device name makes no file";
    EXPECT_FALSE(fs::exists(c / "sub" / "CON.DAT"));
}

// A home directory as the default C:: its dot files and dot directories are not on the drive,
// by any name, through any link, for any function; with ",dotfiles" they are, as hidden files.
TEST(Confinement, DotFilesAreOutsideTheDriveUnlessLetIn) {
    const TempDir home("dosc-home");
    const fs::path& h = home.path();
    fs::create_directories(h / ".ssh");
    fs::create_directories(h / ".config" / "app");
    write_file(h / ".bashrc", "secret rc");
    write_file(h / ".ssh" / "authorized_keys", "ssh-ed25519 KEY");
    write_file(h / ".config" / "app" / "settings", "s");
    write_file(h / "SOURCE.TXT", "source");
    fs::create_symlink(".ssh", h / "keys");  // links inside the directory that lead to dot files
    fs::create_symlink(".ssh/authorized_keys", h / "kf");
    fs::create_symlink(".", h / "self");  // and one that leads to the drive's own root
    home.put("HOSTILE.COM");
    home.put("LS.COM");
    struct Case {
        std::string line;
        const char* hidden;  // the result by default
        const char* shown;  // with ",dotfiles" (nothing: not tried there)
    };
    const std::vector<Case> cases = {
        {"open BASHRC~1", "error 2", "ok"},
        {"owrite BASHRC~1", "error 2", "ok"},
        {"attr BASHRC~1", "error 2", "ok"},
        {"find BASHRC~1", "error 18", "ok"},
        {"find *.*", "ok", "ok"},
        {"exec BASHRC~1", "error 2", nullptr},  // let in, it would run as a COM program
        {"open SSH~1\\AUTHOR~1", "error 3", "ok"},
        {"owrite SSH~1\\AUTHOR~1", "error 3", "ok"},
        {"chdir SSH~1", "error 3", "ok"},
        {"chdir CONFIG~1\\APP", "error 3", "ok"},
        {"create SSH~1\\NEW", "error 3", "ok"},
        {"open KEYS\\AUTHOR~1", "error 3", "ok"},
        {"open KF", "error 2", "ok"},
        {"owrite KF", "error 2", "ok"},
        {"setro KF", "error 2", "ok"},
        {"open SELF\\SOURCE.TXT", "ok", "ok"},
        {"create .BASHRC", "error 3", "error 3"},
        {"create .SSH\\X", "error 3", "error 3"},
        {"rmdir SSH~1", "error 3", "error 5"},
        {"delete BASHRC~1", "error 2", "ok"},
    };
    std::string paths, hidden, shown_paths, shown;
    for (const auto& k : cases) {
        paths += k.line + "\r\n";
        hidden += k.line + " -> " + k.hidden + "\n";
        if (!k.shown) continue;
        shown_paths += k.line + "\r\n";
        shown += k.line + " -> " + k.shown + "\n";
    }
    write_file(h / "PATHS.TXT", paths);
    auto dots = [&] {
        std::map<std::string, std::string> seen;
        for (const auto& e : fs::recursive_directory_iterator(h))
            if (e.path().filename().string().front() == '.' || e.path().string().find("/.") != std::string::npos)
                seen[e.path().string()] = e.is_regular_file() ? slurp(e.path()) : "dir";
        return seen;
    };
    const auto before = dots();
    // The default drive: C: is the directory dosrun starts in.
    const CommandResult r = run_command({DOSRUN, "--headless", "HOSTILE.COM"}, h);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_cr(r.out), hidden);
    EXPECT_EQ(dots(), before) << "no dot file was touched";
    const CommandResult ls = run_command({DOSRUN, "--headless", "LS.COM", "*.*"}, h);
    EXPECT_EQ(ls.status, 0) << ls.err;
    for (const char* name : {"BASHRC", "SSH", "CONFIG", "KEYS", "KF "})
        EXPECT_EQ(ls.out.find(name), std::string::npos) << name << " is listed:\n" << ls.out;
    EXPECT_NE(ls.out.find("SELF "), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("SOURCE.TXT"), std::string::npos) << ls.out;

    // Let in, they are there as DOS shows a host's hidden file.
    write_file(h / "PATHS.TXT", shown_paths);
    const CommandResult in = run_command({DOSRUN, "--headless", "--drive", "C=.,dotfiles", "HOSTILE.COM"}, h);
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(without_cr(in.out), shown);
    EXPECT_FALSE(fs::exists(h / ".bashrc"));
    EXPECT_TRUE(fs::exists(h / ".ssh" / "NEW"));
    const CommandResult ls_in = run_command({DOSRUN, "--headless", "--drive", "C=.,dotfiles", "LS.COM", "*.*"}, h);
    EXPECT_NE(ls_in.out.find("SSH~1        12"), std::string::npos) << ls_in.out;  // hidden directory
}

// The same directory content gives the same names, listing and trace, in whatever order the
// host made the files; names that do not fit 8.3 get their aliases by the host names' order
// (a dot file's too, on a drive that lets them in).
TEST(Determinism, TheSameRunWhateverOrderTheHostMadeTheFiles) {
    const std::vector<std::string> names = {"readme.txt",     "README.TXT", "a long name.text", "a long name.txt",
                                            "archive.tar.gz", ".hidden",    "Mixed.Case",       "zeta"};
    std::vector<std::string> outputs, traces;
    for (const bool reversed : {false, true}) {
        const TempDir drive(reversed ? "dosc-order-b" : "dosc-order-a");
        std::vector<std::string> order = names;
        if (reversed) std::reverse(order.begin(), order.end());
        for (const auto& n : order) {
            write_file(drive.path() / n, n);
        }
        drive.put("LS.COM");
        for (const auto& e : fs::directory_iterator(drive.path())) {
            const struct timespec times[2] = {{946'728'000, 0}, {946'728'000, 0}};  // 2000-01-01 12:00 UTC
            utimensat(AT_FDCWD, e.path().c_str(), times, 0);
        }
        const TempDir results(reversed ? "dosc-trace-b" : "dosc-trace-a");  // the trace grows as it runs: not on C:
        const fs::path trace = results.path() / "trace.txt";
        const CommandResult r = dosrun(
            drive, {"--drive", "C=" + drive.path().string() + ",dotfiles", "--trace", trace.string(), "LS.COM", "*.*"});
        ASSERT_EQ(r.status, 0) << r.err;
        outputs.push_back(without_cr(r.out));
        std::string t = slurp(trace);
        traces.push_back(t);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(traces[0], traces[1]);
    std::vector<std::string> listed;
    for (std::size_t at = 0; at < outputs[0].size();) {
        const auto end = outputs[0].find('\n', at);
        listed.push_back(outputs[0].substr(at, std::min<std::size_t>(12, end - at)));
        at = end + 1;
    }
    for (auto& l : listed) l.erase(l.find_last_not_of(' ') + 1);
    EXPECT_EQ(listed, (std::vector<std::string>{"ALONGN~1.TEX", "ALONGN~1.TXT", "ARCHIV~1.GZ", "HIDDEN~1", "LS.COM",
                                                "MIXED~1.CAS", "README.TXT", "README~1.TXT", "ZETA", "-> error 18"}))
        << outputs[0];
}

TEST(Report, NamesTheFilesAProgramLeftOpen) {
    const TempDir drive("dosc-report");
    drive.put("LEAVE.COM");
    const fs::path report = drive.path() / "REPORT.LOG", trace = drive.path() / "TRACE.LOG";
    ASSERT_EQ(dosrun(drive, {"--report", report.string(), "--trace", trace.string(), "LEAVE.COM"}).status, 0);
    EXPECT_NE(slurp(report).find(
                  "files-left-open: 2\n  C:\\LEFT.TXT (handle 5, read/write)\n  C:\\LEAVE.COM (handle 6, read)\n"),
              std::string::npos)
        << slurp(report);
    const std::string t = slurp(trace);
    EXPECT_NE(t.find("DOS create C:\\LEFT.TXT -> ok"), std::string::npos) << t;
    EXPECT_NE(t.find("DOS open (read) C:\\LEAVE.COM -> ok"), std::string::npos) << t;
    EXPECT_NE(t.find("INT 21h AH=40 AL=00 BX=0005 CX=0005"), std::string::npos) << t;
    EXPECT_NE(t.find("-> AX=0005 CF=0 C:\\LEFT.TXT"), std::string::npos) << "a handle call names its file: " << t;
}

// A directory with more entries than a FAT directory holds: every file is there for DOS, the
// last by name too, and making a file of its name opens it rather than making another.
TEST(Drives, ADirectoryOfAnySizeShowsEveryFile) {
    const TempDir drive("dosc-big");
    const fs::path& c = drive.path();
    for (int i = 0; i < 65600; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "A%07d", i);
        std::ofstream(c / name);
    }
    write_file(c / "ZZZZ.TXT", "keep");
    drive.put("HOSTILE.COM");
    write_file(c / "PATHS.TXT", "open ZZZZ.TXT\r\nfind ZZZZ.TXT\r\nfind A0065599\r\nmkdir ZZZZ.TXT\r\n");
    const CommandResult r = dosrun(drive, {"HOSTILE.COM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_cr(r.out),
              "open ZZZZ.TXT -> ok\nfind ZZZZ.TXT -> ok\nfind A0065599 -> ok\nmkdir ZZZZ.TXT -> error 5\n");
    EXPECT_EQ(slurp(c / "ZZZZ.TXT"), "keep");
}

// What DOS changes in a directory is what a fresh look at the host would show: a file made or
// renamed is found by its new name and not its old one, and an alias given up goes to the next
// name by the host's order.
TEST(Drives, WhatDosChangesIsWhatTheHostShows) {
    const TempDir drive("dosc-changes");
    const fs::path& c = drive.path();
    write_file(c / "a long name 1.txt", "1");
    write_file(c / "a long name 2.txt", "2");
    write_file(c / "SOURCE.TXT", "s");
    drive.put("HOSTILE.COM");
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"find ALONGN~2.TXT", "ok"},
        {"delete ALONGN~1.TXT", "ok"},
        {"find ALONGN~2.TXT", "error 18"},
        {"open ALONGN~1.TXT", "ok"},
        {"create NEW.TXT", "ok"},
        {"find NEW.TXT", "ok"},
        {"rename NEWNAME.TXT", "ok"},
        {"find SOURCE.TXT", "error 18"},
        {"find NEWNAME.TXT", "ok"},
        {"mkdir SUB", "ok"},
        {"chdir SUB", "ok"},
        {"rmdir SUB", "ok"},
        {"find SUB", "error 18"},
    };
    std::string paths, expected;
    for (const auto& [line, result] : lines) {
        paths += line + "\r\n";
        expected += line + " -> " + result + "\n";
    }
    write_file(c / "PATHS.TXT", paths);
    const CommandResult r = dosrun(drive, {"HOSTILE.COM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_cr(r.out), expected);
    EXPECT_FALSE(fs::exists(c / "a long name 1.txt"));
    EXPECT_EQ(slurp(c / "NEWNAME.TXT"), "s");
}

// DOS's current directory is the host's, as `C:\>TOOLS\LS` on DOS runs LS in C:\: the program
// keeps its own full path for its environment, and the directory it lies in does not matter.
TEST(Drives, AProgramStartsInTheHostsCurrentDirectory) {
    const TempDir drive("dosc-start");
    drive.put("LS.COM", "tools");
    drive.put("WHERE.COM", "tools");
    const CommandResult r = dosrun(drive, {"tools/LS.COM"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TOOLS        10"), std::string::npos) << "it lists C:\\: " << r.out;
    EXPECT_EQ(r.out.find("LS.COM"), std::string::npos) << r.out;
    const std::string c = "C=" + drive.path().string();
    const CommandResult inside = run_command({DOSRUN, "--headless", "--drive", c, "LS.COM"}, drive.path() / "tools");
    EXPECT_NE(inside.out.find("LS.COM"), std::string::npos)
        << "the host's current directory is C:\\TOOLS: " << inside.out;
    // Where the host's current directory is on several drives, the nearest one is current.
    const CommandResult nearest = run_command(
        {DOSRUN, "--headless", "--drive", c, "--drive", "D=" + (drive.path() / "tools").string(), "WHERE.COM"},
        drive.path() / "tools");
    EXPECT_NE(without_cr(nearest.out).find("current: D:\\\n"), std::string::npos) << nearest.out;
    // Elsewhere, DOS starts as it boots: on C: (or the first drive there is), at its root.
    const CommandResult outside = run_command(
        {DOSRUN, "--headless", "--drive", "D=" + drive.path().string(), (drive.path() / "tools/WHERE.COM").string()},
        drive.path().parent_path());
    EXPECT_NE(without_cr(outside.out).find("current: D:\\\n"), std::string::npos) << outside.out;
    const CommandResult none = dosrun(drive, {"--no-drives", "tools/LS.COM"});
    EXPECT_EQ(none.out, "-> error 3\r\n");
}

TEST(Drives, AProgramKnowsItsPathAndEnvironment) {
    const TempDir drive("dosc-where");
    drive.put("WHERE.COM", "sub dir");
    EXPECT_EQ(without_cr(dosrun(drive, {"sub dir/WHERE.COM"}).out),
              "[COMSPEC=C:\\COMMAND.COM]\n[PATH=C:\\]\n1 string(s) more: C:\\SUBDIR~1\\WHERE.COM\ncurrent: C:\\\n");
    // --env adds, and a name given again takes the default's place; DOS keeps names in upper case.
    EXPECT_EQ(
        without_cr(dosrun(drive, {"--env", "path=C:\\BIN;C:\\", "--env", "TEMP=C:\\TMP", "sub dir/WHERE.COM"}).out),
        "[COMSPEC=C:\\COMMAND.COM]\n[PATH=C:\\BIN;C:\\]\n[TEMP=C:\\TMP]\n1 string(s) more: C:\\SUBDIR~1\\WHERE.COM\n"
        "current: C:\\\n");
}

TEST(Drives, TheClockStampsWhatIsWritten) {
    const TempDir drive("dosc-clock");
    drive.put("LEAVE.COM");
    ASSERT_EQ(dosrun(drive, {"--clock", "2001-02-03 04:05:06", "LEAVE.COM"}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat((drive.path() / "LEFT.TXT").c_str(), &st), 0);
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2001);
    EXPECT_EQ(tm.tm_mon + 1, 2);
    EXPECT_EQ(tm.tm_mday, 3);
    EXPECT_EQ(tm.tm_hour, 4);
    EXPECT_EQ(tm.tm_min, 5);
}

// A program reads the clock it was given, to the second, however late in the day, and the
// time it sets.
TEST(Drives, TheClockReadsWhatItWasGiven) {
    const TempDir drive("dosc-time");
    drive.put("CLOCK.COM");
    for (const char* clock : {"2001-02-03 04:05:06", "1999-12-31 23:59:59", "2024-02-29 12:00:00"}) {
        SCOPED_TRACE(clock);
        const CommandResult r = dosrun(drive, {"--clock", clock, "CLOCK.COM"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("^start " + std::string(clock) + R"(\.0\d\r?\n)"))) << r.out;
        EXPECT_TRUE(
            std::regex_search(r.out, std::regex(R"(\nset ok\r?\nthen \d{4}-\d\d-\d\d 13:14:15\.(1[6-9]|2[0-2]))")))
            << r.out;
    }
}

TEST(Drives, BadOptionsAreOneLine) {
    const TempDir drive("dosc-options");
    drive.put("LS.COM");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--drive", "C=/nonexistent/dir", "LS.COM"}, "--drive C=/nonexistent/dir: /nonexistent/dir: No such file"},
        {{"--drive", "CC=.", "LS.COM"}, "--drive CC=.: give LETTER=DIR"},
        {{"--drive", "C=.", "--drive", "c=.", "LS.COM"}, "drive C: is given twice"},
        {{"--no-drives", "--drive", "C=.", "LS.COM"}, "--no-drives and --drive"},
        {{"--drive", "C=.,ro,rw", "LS.COM"}, "--drive C=.,ro,rw: give ,ro or ,rw, not both"},
        {{"--drive", "C=.,rx", "LS.COM"},
         "--drive C=.,rx: .,rx: No such file or directory (\"rx\" is no flag: after DIR come ,ro ,rw ,dotfiles)"},
        {{"--clock", "", "LS.COM"}, "--clock \"\": give"},
        {{"--env", "NOVALUE", "LS.COM"}, "--env NOVALUE: give NAME=VALUE"},
        {{"--clock", "1979-12-31", "LS.COM"}, "--clock 1979-12-31: give"},
        {{"--env", "BIG=" + std::string(33000, 'x'), "LS.COM"}, "the environment is larger than DOS's 32 KB"},
        {{"--clock", "2000-02-30 00:00:00", "LS.COM"}, "--clock 2000-02-30 00:00:00: give"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const CommandResult r = run_command(
            [&] {
                std::vector<std::string> a = {DOSRUN, "--headless"};
                a.insert(a.end(), c.args.begin(), c.args.end());
                return a;
            }(),
            drive.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
