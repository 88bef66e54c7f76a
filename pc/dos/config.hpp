// What DOS is set up with (its version, where standard input and output lead, where its clock
// starts) and the plain values it reports to whoever runs it (how a program ended, standard
// output that never reached its file). The machine's configuration is built from these; DOS
// itself needs nothing of the machine's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pc {

struct DosVersion {
    std::uint8_t major = 5;
    std::uint8_t minor = 0;
};

// Where the program's standard input and output lead, as the shell's redirection would set it.
struct StandardStreams {
    enum class Input { Console, Bytes };
    enum class Output { Console, Capture, Printer, Nul, Closed };
    Input input = Input::Console;
    std::vector<std::uint8_t> input_bytes;  // Input::Bytes: the redirected file
    static constexpr std::uint64_t kDefaultOutputLimit = std::uint64_t{1} << 30;  // 1 GiB
    Output output = Output::Console;
    std::uint64_t output_limit = kDefaultOutputLimit;  // Output::Capture: the disk is full after this many bytes
};

// Standard output the program wrote and never reached its file, where the DOS function it used
// (02h, 06h, 09h: no way to report an error) could not tell it so.
struct LostOutput {
    std::uint64_t disk_full = 0;  // the redirected file's disk was full (--stdout-limit)
    std::uint64_t not_open = 0;  // handle 1 was not open
    std::uint64_t total() const { return disk_full + not_open; }
    template <class A>
    void fields(A& a) {
        a(disk_full)(not_open);
    }
};

// The file standard output is redirected to, against its limit: past it the file's disk is full,
// a write through a handle comes back short and a character written with 02h, 06h or 09h is lost.
struct StdoutFileUse {
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    std::uint64_t refused = 0;  // bytes that did not fit, whichever way they were written
    std::uint64_t lost = 0;  // of those, the ones written where DOS cannot tell of an error
    bool reached() const { return refused > 0; }
};

// What a run may add to its drives' host directories: the bytes its files grow by, and for each
// file or directory it makes kEntryBytes (what the host's block for it costs). Past the limit
// DOS answers as on a full disk: a write writes what still fits, a new entry is refused.
struct DiskUse {
    static constexpr std::uint64_t kDefaultLimit = std::uint64_t{1} << 30;  // 1 GiB
    static constexpr std::uint64_t kEntryBytes = 4096;
    std::uint64_t limit = kDefaultLimit;
    std::uint64_t added = 0;
    std::uint64_t refused_bytes = 0;  // bytes a write asked for that did not fit
    std::uint64_t refused_entries = 0;  // files and directories not made for want of room
    bool reached() const { return refused_bytes > 0 || refused_entries > 0; }
    std::uint64_t left() const { return limit > added ? limit - added : 0; }
    template <class A>
    void fields(A& a) {
        a(added)(refused_bytes)(refused_entries);
    }
};

// Where DOS's clock starts (local time); the BIOS tick count then moves it on.
struct ClockStart {
    int year = 1991, month = 6, day = 11;  // Tuesday 11 June 1991
    int hour = 0, minute = 0, second = 0;
};

// How a program ended, as 4Dh gives it in AH.
enum class TerminationType : std::uint8_t { Normal = 0, CtrlC = 1, CriticalError = 2, Resident = 3 };

}  // namespace pc
