// DOS: the INT 21h functions programs use, its devices (CON, PRN, AUX, NUL) and handles with the
// shell's redirections, Ctrl-C checking with INT 23h and restart, critical errors with INT 24h
// and the four answers, drives with their files and directories, the clock, program loading
// (EXEC, also of a child program by a running one) and termination.
//
// The work is split by concern: calls.cpp (entry and the function table), console.cpp,
// devices.cpp (handles on devices, IOCTL, critical errors), files.cpp (files and directories on
// the drives), find.cpp (4Eh/4Fh), clock.cpp (date and time), process.cpp (EXEC, termination,
// the environment) and dos.cpp (set-up and the memory arena). Everything DOS keeps between calls
// is in plain members or guest memory; no call's coroutine lives while a child program runs.
//
// It behaves as MS-DOS 3.3-5.0 does (and as 1.x or 2.x where the configured version says so).
// Its internal work is host code, but everything a program can take over is reached through
// the vector table from guest code: console output goes out through INT 29h, console input
// through INT 16h, the printer through INT 17h, and INT 23h / INT 24h are issued by the ROM.
// DOS keeps its own stack in its data segment while it works, as the real one does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/cpu.hpp"
#include "dos/config.hpp"
#include "dos/drives.hpp"
#include "dos/host.hpp"
#include "loader/program_image.hpp"
#include "memory/memory.hpp"
#include "service/task.hpp"

namespace pc {

class LineEditor;


// Layout of DOS's data segment.
namespace dosmem {
inline constexpr std::uint16_t kSegment = 0x0070;
inline constexpr std::uint16_t kIret = 0x0000;  // the IRET unused vectors point at
inline constexpr std::uint16_t kRetf = 0x0001;  // device strategy / interrupt entries
inline constexpr std::uint16_t kNulHeader = 0x0010;  // device driver headers, 18 bytes each
inline constexpr std::uint16_t kConHeader = 0x0030;
inline constexpr std::uint16_t kAuxHeader = 0x0050;
inline constexpr std::uint16_t kPrnHeader = 0x0070;
inline constexpr std::uint16_t kClockHeader = 0x0090;
inline constexpr std::uint16_t kErrorMode = 0x00B0;  // byte, right before InDOS as in MS-DOS
inline constexpr std::uint16_t kInDos = 0x00B1;
inline constexpr std::uint16_t kMediaByte = 0x00B8;  // F8h: what 1Bh and 1Ch point at
inline constexpr std::uint16_t kStackBottom = 0x0100;
inline constexpr std::uint16_t kStackTop = 0x0900;
inline constexpr std::uint16_t kFirstMcb = 0x0200;  // first memory control block (segment)
}  // namespace dosmem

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

    // DOS's data area, device headers and the vectors DOS owns.
    void install();
    // EXEC of the first program: builds the PSP and environment, places and relocates the image,
    // sets the CPU up at the entry point. `name` is its full DOS path when it lies on a drive
    // ("C:\\DIR\\PROG.EXE": it starts there, with that as the current directory), else its file
    // name. Throws LoadError when memory is short.
    void exec(const std::string& name, const ProgramImage& image, const std::string& tail);

    // Root services for the ROM traps.
    Task<void> int21();
    Task<void> int20();
    Task<void> int27();
    Task<void> shell_critical_handler();
    Task<void> divide_overflow();
    // DOS's INT 1Bh routine: the console's next character is ^C.
    void ctrl_break_routine();

    bool in_call() const { return active_calls_ > 0; }
    // Where DOS's service coroutines keep their frames.
    FramePool& frame_pool() { return frames_; }
    std::uint16_t exit_word() const { return exit_word_; }
    // Whether the last program to end was ended by DOS's divide-overflow handler.
    bool ended_by_divide_overflow() const { return divide_overflow_ended_; }
    std::uint16_t program_psp() const { return program_psp_; }
    std::uint16_t current_psp() const { return current_psp_; }  // the program's, or a child's
    std::uint16_t program_load_segment() const { return load_segment_; }
    LostOutput lost_output() const { return lost_; }
    // What the run added to its drives, and what did not fit.
    const DiskUse& disk_use() const { return disk_; }
    // Memory that belongs to no one: free memory-control-block regions, linear [begin, end).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> free_regions() const;
    const Drives& drives() const { return drives_; }
    // Files on the drives that a program left open: closed by DOS when it ended, or still open
    // when the run stopped ("C:\\OUT.TXT (write)").
    std::vector<std::string> files_left_open() const;

    // Text DOS shows for a critical-error code (0-0Ch), e.g. "Write fault".
    static std::string_view error_text(std::uint8_t code);
    // The clock's start as DOS keeps it: days since 1 January 1980, BIOS ticks since midnight.
    static std::int32_t days_of(const ClockStart& start);
    static std::uint32_t ticks_of(const ClockStart& start);
    static bool valid_clock(const ClockStart& start);
    // Where the shell of COMSPEC is served from when no file of that name is on the drive.
    static constexpr std::string_view kShellPath = "C:\\COMMAND.COM";
    // The most a PSP's command tail holds: the blank after the name, the arguments, not the CR.
    static constexpr std::size_t kTailMost = 126;

    // DOS's host-side state, for snapshots (taken while no call's coroutine is alive).
    template <class A>
    void fields(A& a) {
        a(
            sft_)(captured_)(lost_)(current_psp_)(shell_psp_)(program_psp_)(load_segment_)(dta_segment_)(dta_offset_)(active_calls_)(indos_)(error_mode_)(con_pending_)(con_column_)(con_line_)(con_template_)(output_count_)(break_on_)(verify_)(allocation_strategy_)(printer_echo_)(exit_word_)(last_exit_word_)(divide_overflow_ended_)(extended_error_)(drives_)(days_)(searched_)(next_search_slot_)(left_open_)(left_open_more_)(temp_serial_)(disk_);
        if (a.reading()) reopen_files();
    }

private:
    // One INT 21h (or INT 20h / 27h) in progress.
    struct Call {
        cpu::Registers caller;  // at the call: CS:IP is the ROM's IRET, SS:SP the caller's frame
        cpu::Registers result;  // what goes back to the caller
        std::uint16_t dos_ss = 0;
        std::uint16_t dos_sp = 0;
        bool stack_used_up = false;  // made on DOS's own stack with no room left below
        bool error_mode = false;  // made from inside a critical-error handler
        bool carry = false;
        std::optional<bool> zero_flag;  // 06h reports ZF
        std::uint8_t function = 0;
        bool transferred = false;  // EXEC started a child: the caller does not return now
    };

    // Counts a call's coroutine as alive for as long as it is, however it ends (returns,
    // restarts after INT 23h, is dropped when DOS ends the program).
    struct ActiveCall {
        explicit ActiveCall(Dos& d) : dos(d) {}
        ActiveCall(const ActiveCall&) = delete;
        ActiveCall& operator=(const ActiveCall&) = delete;
        ~ActiveCall() { --dos.active_calls_; }
        Dos& dos;
    };

    // What a device request came to.
    struct DeviceResult {
        bool ok = true;
        std::uint8_t error = 0;  // critical-error code when !ok
    };
    enum class Answer : std::uint8_t { Ignore = 0, Retry = 1, Abort = 2, Fail = 3 };

    // One entry of the system file table: what a handle leads to.
    struct OpenFile {
        enum class Kind { Con, Aux, Prn, Nul, InputBytes, Capture, Disk };
        OpenFile() = default;
        OpenFile(Kind k) : kind(k) {}  // NOLINT: a device's entry is its kind
        Kind kind = Kind::Nul;
        int refs = 0;
        bool raw = false;  // device in binary mode (IOCTL 4401h)
        bool written = false;
        std::size_t position = 0;
        // Disk files: where, how opened, and the host file.
        int drive = -1;
        std::string dos_path;  // "C:\\DIR\\NAME.EXT"
        std::string host_path;  // relative to the drive's directory
        std::uint8_t mode = 0;  // 3Dh's AL: access (bits 0-2), sharing (4-6), not inherited (7)
        DosStamp stamp;  // the directory entry's, or what 57h set
        bool stamp_set = false;
        std::shared_ptr<VolumeFile> file;

        template <class A>
        void fields(A& a) {
            a(kind)(refs)(raw)(written)(position)(drive)(dos_path)(host_path)(mode)(stamp.date)(stamp.time)(stamp_set);
            if (a.reading()) file.reset();  // the host file is opened again from host_path
        }
    };
    // What a terminating or stopped program left behind: for the report.
    static constexpr std::size_t kLeftOpenKept = 64;

    // --- calls
    Call begin_call();
    void finish_call(Call& c);
    Task<void> dispatch(Call& c);
    Task<void> guest_bios(Call& c, rom::Entry entry);
    void trace_result(const Call& c);

    // --- console device and standard streams
    Task<std::optional<std::uint8_t>> con_peek(Call& c);
    Task<std::uint8_t> con_read(Call& c);
    Task<void> con_write(Call& c, std::uint8_t ch);
    Task<void> con_flush(Call& c);
    Task<void> keyboard_bios(Call& c);
    OpenFile* handle_file(std::uint16_t handle);
    // The byte at a file's position without moving it (redirected input), and one byte written
    // at its position (redirected console output).
    std::optional<std::uint8_t> file_byte(const OpenFile& f) const;
    void put_file_byte(OpenFile& f, std::uint8_t byte);
    Task<std::optional<std::uint8_t>> stdin_peek(Call& c);
    Task<std::uint8_t> stdin_read(Call& c);
    Task<std::uint8_t> read_char(Call& c, bool check_break);
    Task<void> put_char(Call& c, OpenFile* f, std::uint8_t ch, bool cooked);
    Task<void> output_char(Call& c, std::uint8_t ch);  // the 02h path: tabs, ^C every 64th char
    Task<void> stdout_raw(Call& c, std::uint8_t ch);  // the 06h path: no checks
    Task<void> echo_text(Call& c, std::string_view text);  // DOS's own messages on standard output
    Task<void> console_text(std::string_view text);  // ... and straight to the console
    Task<void> dskstatchk(Call& c);
    // `asks`: the program's own request for input, if this check is one.
    Task<bool> statchk(Call& c, std::optional<InputWait> asks);
    Task<void> ctrl_c(Call& c);
    Task<void> idle(Call& c);

    // --- console functions
    Task<void> fn_read_echo(Call& c);
    Task<void> fn_direct_console(Call& c);
    Task<void> fn_print_string(Call& c);
    Task<void> fn_buffered_input(Call& c);
    // The line editor's keys from standard input, echoed on standard output (function 0Ah), or
    // from the console device itself, echoed on it (a read of CON through a handle: DOS swaps
    // the console to the handle's device, whatever standard input and output are).
    Task<void> edit_line(Call& c, LineEditor& editor, OpenFile* device);
    // A key from the CON device, waiting for one, with the console's ^C check before each look.
    Task<std::uint8_t> con_key(Call& c, bool check_break);
    // A cooked read of CON: a line of DOS's 128-byte buffer, given back with CR LF, in pieces
    // as the reads ask for them; an empty result at a line that starts with ^Z.
    Task<std::uint16_t> read_con_line(Call& c, OpenFile& f, std::uint16_t count);
    Task<void> fn_flush_and_run(Call& c);

    // --- devices, handles, critical errors
    Task<DeviceResult> prn_write_byte(Call& c, std::uint8_t byte);
    Task<void> prn_put(Call& c, std::uint8_t byte);
    Task<DeviceResult> prn_output_status(Call& c);
    Task<void> fn_printer_out(Call& c);
    Task<void> fn_write(Call& c);
    Task<void> fn_read(Call& c);
    void fn_ioctl(Call& c);
    Task<Answer> critical_error(Call& c, std::uint8_t code, bool write, std::uint16_t device_header);
    void leave_error_mode(const Call& c);
    Answer translate_answer(std::uint8_t al, std::uint8_t allowed) const;
    std::uint16_t open_device(std::string_view device, Call& c);
    void close_handle(std::uint16_t handle);
    std::uint8_t add_file(const OpenFile& f);

    // --- files and directories on the drives (files.cpp)
    std::string guest_string(std::uint16_t segment, std::uint16_t offset) const;
    Drives::Path resolve_arg(Call& c, std::uint16_t segment, std::uint16_t offset, Drives::Rules rules = {});
    std::optional<std::uint16_t> free_handle() const;
    std::optional<std::uint8_t> new_file_entry();
    std::uint16_t install_handle(std::uint8_t index);
    void fn_create(Call& c, bool exclusive);
    void fn_create_temporary(Call& c);
    void fn_open(Call& c);
    void fn_extended_open(Call& c);
    std::uint16_t open_path(Call& c, const Drives::Path& path, std::uint8_t mode, bool create, bool exclusive,
                            std::uint8_t attributes, bool retried = false);
    void fn_close(Call& c);
    void fn_delete(Call& c);
    void fn_seek(Call& c);
    void fn_attributes(Call& c);
    void fn_rename(Call& c);
    void fn_file_stamp(Call& c);
    void fn_handle_check(Call& c);  // 5Ch lock, 68h commit: a valid handle is all they need
    void fn_make_directory(Call& c);
    void fn_remove_directory(Call& c);
    void fn_change_directory(Call& c);
    void fn_current_directory(Call& c);
    void fn_select_drive(Call& c);
    void fn_free_space(Call& c);
    void fn_allocation_info(Call& c, int drive);
    struct DiskFigures {
        std::uint16_t sectors_per_cluster, clusters, free_clusters;
    };
    DiskFigures disk_figures(Volume& volume) const;
    // How many of `wanted` bytes written at `position` into a file of `size` bytes fit in what
    // the run may still add; charges what the file then grows by, notes what did not fit.
    std::uint64_t disk_room(std::uint64_t position, std::uint64_t size, std::uint64_t wanted);
    // Room for a new file or directory (charged once it is made), or none, noted as refused.
    bool entry_room();
    void fn_parse_name(Call& c);
    // 29h's work: the name at DS:SI into the FCB at ES:DI, AL's bits in `how`; AL's answer and
    // where the text read ends.
    struct ParsedName {
        std::uint8_t result;
        std::uint16_t end;
    };
    ParsedName parse_name(std::uint8_t how, std::uint16_t ds, std::uint16_t si, std::uint16_t es, std::uint16_t di);
    std::uint16_t disk_read(Call& c, OpenFile& f, std::uint16_t count);
    std::uint16_t disk_write(Call& c, OpenFile& f, std::uint16_t count);
    void release_file(OpenFile& f);
    void changed(const OpenFile& f);
    void made(const Call& c, const Drives::Path& path);
    void unmade(const Call& c, const Drives::Path& path);
    // After a snapshot is taken back: each open disk file's host file, opened again by its path.
    void reopen_files();
    // A trace line for a file operation, "DOS open (read) C:\\X.TXT -> ok": `describe` gives
    // the operation and the DOS name, and is called only while the trace is on.
    template <class Describe>
    void trace_file(const Call& c, Describe&& describe) {
        if (host_.trace().enabled()) log_file(c, describe());
    }
    void log_file(const Call& c, const std::string& what);
    // A call that succeeded changed the host's files for good: the run cannot be taken back before it.
    void note_change(const Call& c, std::string what);
    std::uint8_t drive_error(std::uint8_t code) const;

    // --- find first / next (find.cpp)
    void fn_find_first(Call& c);
    void fn_find_next(Call& c);
    bool find_from(Call& c, int drive, std::uint16_t directory_id, const dosname::Fcb& pattern, std::uint8_t attributes,
                   std::uint16_t index, const std::optional<dosname::Fcb>& after);
    void fill_found(const DosEntry& entry);

    // --- date and time (clock.cpp)
    void fn_get_date(Call& c);
    void fn_set_date(Call& c);
    void fn_get_time(Call& c);
    void fn_set_time(Call& c);
    void advance_date();
    DosStamp now();

    // --- the country's conventions (country.cpp)
    void fn_country(Call& c);

    // --- processes (process.cpp)
    void fn_exec(Call& c);
    std::optional<std::vector<std::uint8_t>> program_file(Call& c, const Drives::Path& path);

    // --- processes and memory
    // Ends the program: the awaiting service is over for good (co_await it).
    // `divide_overflow`: DOS's own INT 00h handler ends the program (type 1, as ^C does).
    [[nodiscard]] Abandon terminate(TerminationType type, std::uint8_t code, bool divide_overflow = false);
    void build_psp(std::uint16_t psp, std::uint16_t block_end, std::uint16_t env, const std::string& tail);
    std::string environment_strings() const;
    void build_environment(std::uint16_t segment, const std::string& strings, const std::string& program_path);
    std::uint16_t place_image(const ProgramImage& image, std::uint16_t psp, std::uint16_t block, cpu::Registers& r);
    void open_files_of(std::uint16_t psp, std::vector<std::string>& into, std::size_t& more) const;
    void write_mcb(std::uint16_t segment, char kind, std::uint16_t owner, std::uint16_t size);
    std::optional<std::uint16_t> allocate(std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& largest);
    bool free_block(std::uint16_t segment);
    // 4Ah: 0, or DOS's error (7: no memory control block at SEGMENT - 1; 8: not that much room,
    // `largest` the most it can have, which it is then given).
    std::uint8_t resize_block(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest);
    void coalesce();
    std::optional<std::uint16_t> next_mcb(std::uint16_t mcb) const;
    bool chain_intact() const;
    std::uint16_t memory_top() const;

    void set_error(Call& c, std::uint16_t code);
    struct ErrorClass {
        std::uint8_t error_class, action, locus;
    };
    static ErrorClass error_class(std::uint16_t code);
    std::uint16_t vector_segment(std::uint8_t n) const;
    std::uint16_t vector_offset(std::uint8_t n) const;
    void set_vector(std::uint8_t n, std::uint16_t segment, std::uint16_t offset);
    void sync_indos();
    bool version_at_least(std::uint8_t major, std::uint8_t minor = 0) const;

    FramePool frames_;  // first member: outlives everything that could hold a frame
    DosHost& host_;
    Memory& memory_;
    const DosVersion version_;
    const StandardStreams streams_;
    const unsigned memory_kb_;

    std::vector<OpenFile> sft_;
    std::uint64_t captured_ = 0;  // bytes written to the redirected standard output file
    LostOutput lost_;
    DiskUse disk_;
    std::uint16_t current_psp_ = 0;
    std::uint16_t shell_psp_ = 0;
    std::uint16_t program_psp_ = 0;
    std::uint16_t load_segment_ = 0;
    std::uint16_t dta_segment_ = 0, dta_offset_ = 0x80;
    int active_calls_ = 0;  // INT 21h calls whose coroutine is alive
    int indos_ = 0;  // the InDOS count as MS-DOS keeps it
    bool error_mode_ = false;
    std::optional<std::uint8_t> con_pending_;  // the CON driver's one-byte look-ahead
    int con_column_ = 0;
    std::vector<std::uint8_t> con_line_;  // what a read of CON has not yet given of its line
    std::vector<std::uint8_t> con_template_;  // the line read of CON before, for the editing keys
    unsigned output_count_ = 0;  // characters since the last ^C check on output
    bool break_on_ = false;  // BREAK=ON: check at every function's entry
    bool verify_ = false;  // VERIFY=ON (2Eh, 54h)
    std::uint16_t allocation_strategy_ = 0;  // 58h: 0 first fit, 1 best fit, 2 last fit
    bool printer_echo_ = false;  // ^P
    std::uint16_t exit_word_ = 0;
    std::uint16_t last_exit_word_ = 0;  // for 4Dh
    bool divide_overflow_ended_ = false;
    std::uint16_t extended_error_ = 0;

    Drives drives_;
    const std::vector<std::string> environment_;  // NAME=VALUE, in order
    std::int32_t days_ = 0;  // the date, as days since 1 January 1980
    // Directories find first has searched, by the number DOS keeps in the search's DTA.
    std::vector<std::pair<int, std::string>> searched_;
    std::size_t next_search_slot_ = 0;
    std::vector<std::string> left_open_;
    std::size_t left_open_more_ = 0;
    std::uint16_t temp_serial_ = 0;  // for 5Ah's names
};

}  // namespace pc
