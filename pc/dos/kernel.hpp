// What every unit of DOS shares: the machine as DOS sees it (DosHost), guest memory, the version
// DOS is, and the data DOS keeps for the running process and itself (MS-DOS's swappable data
// area: the current PSP and DTA, InDOS and the critical-error flag, the extended error, BREAK and
// VERIFY), with the small services every function uses: errors, vectors, DOS's own stack for the
// guest code it runs, the trace.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/call.hpp"
#include "dos/config.hpp"
#include "dos/host.hpp"
#include "dos/psp.hpp"
#include "memory/memory.hpp"
#include "rom/layout.hpp"
#include "service/task.hpp"

namespace pc {

// Layout of DOS's data segment.
namespace dosmem {
inline constexpr std::uint16_t kSegment = 0x0070;
inline constexpr std::uint16_t kIret = 0x0000;  // the IRET unused vectors point at
inline constexpr std::uint16_t kRetf = 0x0001;  // device strategy / interrupt entries
inline constexpr std::uint16_t kConHeader = 0x0030;  // device driver headers, 18 bytes each
inline constexpr std::uint16_t kAuxHeader = 0x0050;
inline constexpr std::uint16_t kPrnHeader = 0x0070;
inline constexpr std::uint16_t kClockHeader = 0x0090;
// The swappable data area (5D06h), as MS-DOS lays out its start: the critical-error flag, InDOS,
// the last error's drive, locus, code, action and class, the DTA, the current PSP, the last
// program's exit code and the current drive.
inline constexpr std::uint16_t kSda = 0x00B0;
inline constexpr std::uint16_t kSdaSize = 0x0018;
inline constexpr std::uint16_t kErrorMode = kSda;  // byte, right before InDOS as in MS-DOS
inline constexpr std::uint16_t kInDos = kSda + 1;
inline constexpr std::uint16_t kMediaByte = 0x00D0;  // F8h: what 1Bh and 1Ch point at for a drive without a DPB
inline constexpr std::uint16_t kDbcsTable = 0x00D4;  // 63h's lead-byte table: none (0000h)
inline constexpr std::uint16_t kStackBottom = 0x0100;
inline constexpr std::uint16_t kStackTop = 0x0900;
// Above DOS's stack, the tables programs find through 52h's list of lists (tables.hpp).
inline constexpr std::uint16_t kNulHeader = 0x0940;  // the NUL device's header, inside the list
inline constexpr std::uint16_t kDiskHeader = 0x0970;  // the block device of the drives (past the list's end)
inline constexpr std::uint16_t kDiskBuffer = 0x0982;  // a disk buffer's header, none in use
inline constexpr std::uint16_t kSft = 0x09A0;  // the system file table: its header and entries
inline constexpr std::uint16_t kCds = 0x0E50;  // the current directory structures, A: first
inline constexpr std::uint16_t kDpbs = 0x1740;  // the drive parameter blocks, one a drive there is
// DOS 1 keeps the FAT of the drive 1Bh/1Ch asked about in memory: here, where DOS 3's current
// directory structures go (DOS 1 has none).
inline constexpr std::uint16_t kDos1Fat = kCds;
inline constexpr std::uint16_t kDos1FatBytes = kDpbs - kCds;
inline constexpr std::uint16_t kFcbSft = 0x18F0;  // the FCB table's header
inline constexpr std::uint16_t kTablesEnd = 0x1900;  // the first memory control block follows
inline constexpr std::uint16_t kFirstMcb = 0x0200;  // first memory control block (segment)
}  // namespace dosmem

namespace dos {

class Kernel {
public:
    Kernel(DosHost& host, Memory& memory, DosVersion version, FramePool& frames)
        : host_(host), memory_(memory), version_(version), frames_(frames) {}
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    DosHost& host() { return host_; }
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    FramePool& frame_pool() { return frames_; }
    DosVersion version() const { return version_; }
    bool version_at_least(std::uint8_t major, std::uint8_t minor = 0) const {
        return version_.major > major || (version_.major == major && version_.minor >= minor);
    }

    // The call failed with DOS's error `code`: CF, AX, and what 59h gives.
    void set_error(Call& c, std::uint16_t code);

    // The current process's PSP.
    Psp psp() { return Psp(memory_, current_psp); }
    Psp psp_at(std::uint16_t segment) { return Psp(memory_, segment); }

    std::uint16_t vector_segment(std::uint8_t n) const { return memory_.peek16(std::uint32_t{n} * 4 + 2); }
    std::uint16_t vector_offset(std::uint8_t n) const { return memory_.peek16(std::uint32_t{n} * 4); }
    void set_vector(std::uint8_t n, std::uint16_t segment, std::uint16_t offset);

    // InDOS and the critical-error flag, as programs read them in DOS's data segment.
    void sync_indos();

    // Runs the ROM sequence at `entry` on DOS's own stack, interrupts on: the registers are set
    // at once, the awaitable returned runs it (an awaitable, not a coroutine: DOS calls the BIOS
    // on every poll, and a frame each time would cost more than the call).
    GuestCall guest_bios(Call& c, rom::Entry entry);

    // The ASCIIZ string at segment:offset, as far as DOS's 128-byte limit.
    std::string guest_string(std::uint16_t segment, std::uint16_t offset) const;

    // A trace line for a file operation, "DOS open (read) C:\\X.TXT -> ok": `describe` gives the
    // operation and the DOS name, and is called only while the trace is on.
    template <class Describe>
    void trace_file(const Call& c, Describe&& describe) {
        if (host_.trace().enabled()) log_file(c, describe());
    }
    // A call that succeeded changed the host's files for good: the run cannot be taken back before it.
    void note_change(const Call& c, std::string what) {
        if (!c.carry) host_.note_host_change(std::move(what));
    }

    // DOS pushes the caller's registers on its stack at every INT 21h and keeps that stack in
    // the current PSP (2Eh/30h), where a parent's termination of a child returns through them.
    // DOS here works on its own stack and writes them only where that return needs them: it keeps
    // each process's last call (`note_call`) and puts its registers there when a child ends
    // (`restore_call`).
    static constexpr std::uint16_t kPushedRegisters = 18;  // AX BX CX DX SI DI BP DS ES
    void note_call(const cpu::Registers& k);
    void restore_call(std::uint16_t segment);
    void forget_calls_of(std::uint16_t segment);

    // --- DOS's data for the running process and itself
    std::uint16_t current_psp = 0;  // the program's, or a child's
    std::uint16_t dta_segment = 0, dta_offset = Psp::kTail;
    int active_calls = 0;  // INT 21h calls whose coroutine is alive
    int indos = 0;  // the InDOS count as MS-DOS keeps it
    bool error_mode = false;  // inside a critical-error handler
    bool break_on = false;  // BREAK=ON: check for ^C at every function's entry
    bool verify = false;  // VERIFY=ON (2Eh, 54h)
    std::uint16_t extended_error = 0;

    template <class A>
    void fields(A& a) {
        a(current_psp)(dta_segment)(
            dta_offset)(active_calls)(indos)(error_mode)(break_on)(verify)(extended_error)(calls_);
    }

private:
    // A process's last INT 21h: where its registers lie (2Eh/30h of its PSP) and what they were.
    struct LastCall {
        std::uint16_t psp = 0, ss = 0, sp = 0;
        std::array<std::uint16_t, 9> registers{};
        template <class A>
        void fields(A& a) {
            a(psp)(ss)(sp)(registers);
        }
    };
    static constexpr std::size_t kCallsKept = 32;  // processes alive at once, at most about
    std::vector<LastCall> calls_;

    void log_file(const Call& c, const std::string& what);

    DosHost& host_;
    Memory& memory_;
    const DosVersion version_;
    FramePool& frames_;
};

}  // namespace dos
}  // namespace pc
