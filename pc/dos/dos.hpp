// DOS: the INT 21h functions programs use, its devices (CON, PRN, AUX, NUL) and handles with the
// shell's redirections, Ctrl-C checking with INT 23h and restart, critical errors with INT 24h
// and the four answers, drives with their files and directories, the clock, program loading
// (EXEC, also of a child program by a running one) and termination.
//
// It behaves as MS-DOS 3.3-5.0 does (and as 1.x or 2.x where the configured version says so).
// Its internal work is host code, but everything a program can take over is reached through
// the vector table from guest code: console output goes out through INT 29h, console input
// through INT 16h, the printer through INT 17h, and INT 23h / INT 24h are issued by the ROM.
// DOS keeps its own stack in its data segment while it works, as the real one does. It reaches
// the machine only through DosHost (host.hpp).
//
// Dos is the room's face and the owner of its units, each a class of its own with the state it
// keeps (kernel.hpp: what they share; arena.hpp: memory; file_table.hpp: the file table and its
// devices; console.hpp; devices.hpp: PRN, AUX, NUL and critical errors; handles.hpp; files.hpp;
// find.hpp; clock.hpp; country.hpp; parse.hpp; process.hpp). dispatch.cpp is the table of
// INT 21h functions: for each its first DOS version, its work, whether it reports in CF, what
// its trace line shows and whether an INT 24h handler may call it. Everything DOS keeps between
// calls is in the units' members or guest memory; no call's coroutine lives while a child runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/contract.hpp"
#include "dos/absolute.hpp"
#include "dos/arena.hpp"
#include "dos/call.hpp"
#include "dos/clock.hpp"
#include "dos/config.hpp"
#include "dos/console.hpp"
#include "dos/devices.hpp"
#include "dos/drives.hpp"
#include "dos/fcb.hpp"
#include "dos/file_table.hpp"
#include "dos/files.hpp"
#include "dos/find.hpp"
#include "dos/handles.hpp"
#include "dos/host.hpp"
#include "dos/kernel.hpp"
#include "dos/process.hpp"
#include "dos/tables.hpp"
#include "loader/program_image.hpp"
#include "memory/memory.hpp"
#include "service/task.hpp"

namespace pc {

// What DOS starts from.
struct DosConfig {
    DosVersion version{};
    StandardStreams streams{};
    unsigned memory_kb = 640;
    std::vector<DriveMount> drives{};  // none: a PC without disks
    std::vector<std::string> environment{};  // NAME=VALUE, added to COMSPEC and PATH (or replacing them)
    ClockStart clock{};
    std::uint64_t disk_limit = DiskUse::kDefaultLimit;
};

class Dos {
public:
    Dos(DosHost& host, Memory& memory, DosConfig config);
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // DOS's data area, device headers and the vectors DOS owns.
    void install();
    // EXEC of the first program (Processes::exec_first), with DOS's current directory at the
    // start (none: the first drive's root). Throws LoadError when memory is short.
    void exec(const std::string& name, const ProgramImage& image, const std::string& tail,
              const std::string& directory = {});

    // Root services for the ROM traps.
    Task<void> int21();
    Task<void> int20();
    Task<void> int27();
    // INT 25h and 26h, absolute disk read and write: done at once (they call no guest code).
    void int25();
    void int26() { absolute_.write(); }
    Task<void> shell_critical_handler();
    Task<void> divide_overflow();
    // DOS's INT 1Bh routine: the console's next character is ^C.
    void ctrl_break_routine() { console_.con().ctrl_break(); }

    bool in_call() const { return kernel_.active_calls > 0; }
    // Where DOS's service coroutines keep their frames.
    FramePool& frame_pool() { return frames_; }
    std::uint16_t exit_word() const { return processes_.exit_word(); }
    // Whether the last program to end was ended by DOS's divide-overflow handler.
    bool ended_by_divide_overflow() const { return processes_.ended_by_divide_overflow(); }
    std::uint16_t program_psp() const { return processes_.program_psp(); }
    std::uint16_t current_psp() const { return kernel_.current_psp; }  // the program's, or a child's
    std::uint16_t program_load_segment() const { return processes_.program_load_segment(); }
    LostOutput lost_output() const { return console_.lost(); }
    // The file standard output is redirected to: its limit, what it took and what did not fit.
    StdoutFileUse stdout_file_use() const { return console_.stdout_file_use(); }
    // What the run added to its drives, and what did not fit.
    const DiskUse& disk_use() const { return disk_; }
    // Memory that belongs to no one: free memory-control-block regions, linear [begin, end).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> free_regions() const { return arena_.free_regions(); }
    const Drives& drives() const { return drives_; }
    // Files on the drives that a program left open: closed by DOS when it ended, or still open
    // when the run stopped ("C:\\OUT.TXT (handle 5, write)").
    std::vector<std::string> files_left_open() const { return processes_.files_left_open(); }

    // Text DOS shows for a critical-error code (0-0Ch), e.g. "Write fault".
    static std::string_view error_text(std::uint8_t code) { return dos::CriticalErrors::text(code); }
    // The clock's start as DOS keeps it: days since 1 January 1980, BIOS ticks since midnight.
    static std::int32_t days_of(const ClockStart& start) { return dos::Clock::days_of(start); }
    static std::uint32_t ticks_of(const ClockStart& start) { return dos::Clock::ticks_of(start); }
    static bool valid_clock(const ClockStart& start) { return dos::Clock::valid(start); }
    static constexpr std::string_view kShellPath = dos::Processes::kShellPath;
    static constexpr std::size_t kTailMost = dos::Processes::kTailMost;

    // DOS's host-side state, for snapshots (taken while no call's coroutine is alive).
    template <class A>
    void fields(A& a) {
        a(kernel_)(arena_)(
            table_)(console_)(files_)(finder_)(clock_)(processes_)(drives_)(disk_)(fcbs_)(interim_)(absolute_);
        if (a.reading()) {
            files_.reopen();
            fcbs_.reopen();
            tables_.invalidate();
        }
    }

private:
    using Call = dos::Call;
    // One INT 21h function: see dispatch.cpp.
    struct Function;
    static const Function* function(std::uint8_t number);

    // Counts a call's coroutine as alive for as long as it is, however it ends (returns,
    // restarts after INT 23h, is dropped when DOS ends the program).
    class ActiveCall {
    public:
        explicit ActiveCall(dos::Kernel& k) : kernel_(k) {}
        ~ActiveCall() {
            --kernel_.active_calls;
            DOSPC_EXPECT(kernel_.active_calls >= 0, "DOS counted more calls ended than begun");
        }
        ActiveCall(const ActiveCall&) = delete;
        ActiveCall& operator=(const ActiveCall&) = delete;

    private:
        dos::Kernel& kernel_;
    };

    Call begin_call();
    void finish_call(Call& c);
    Task<void> dispatch(Call& c);
    void not_provided(Call& c);
    void fn_version(Call& c);  // 30h
    void fn_break(Call& c);  // 33h
    static void fn_switch_character(Call& c);  // 37h
    void fn_extended_error(Call& c);  // 59h
    void fn_server(Call& c);  // 5Dh
    void fn_dpb(Call& c, std::uint8_t drive);  // 1Fh, 32h
    void fn_dbcs(Call& c);  // 63h
    void fn_allocation_info(Call& c, bool of_dl);  // 1Bh, 1Ch
    void fn_free_space(Call& c);  // 36h
    void trace_result(const Call& c);

    FramePool frames_;  // first member: outlives everything that could hold a frame
    dos::Kernel kernel_;
    dos::Arena arena_;
    dos::Devices devices_;
    dos::FileTable table_;
    Drives drives_;
    DiskUse disk_;  // what the run has added to its drives
    dos::Clock clock_;
    dos::Files files_;
    dos::DiskFile disk_file_;
    dos::CriticalErrors critical_;
    dos::PrnDevice prn_;
    dos::AuxDevice aux_;
    dos::NulDevice nul_;
    dos::Console console_;
    dos::Processes processes_;
    dos::Handles handles_;
    dos::Finder finder_;
    dos::Absolute absolute_;
    dos::Fcbs fcbs_;
    dos::Tables tables_;
    bool interim_ = false;  // 63h's interim console flag
};

}  // namespace pc
