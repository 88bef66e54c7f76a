// Programs and their memory: EXEC of the first program and of a child started by a running one
// (4Bh), the environment, termination (00h, 4Ch, 31h, INT 20h, INT 27h, DOS's divide-overflow
// handler) and 4Dh, the current PSP (50h, 51h, 62h), and the memory functions (48h, 49h, 4Ah,
// 58h) over the arena.
//
// A child runs on its own: no DOS call waits while it runs. EXEC keeps the parent's registers
// where DOS keeps them, on the parent's stack under its INT 21h frame, with that stack in the
// parent's PSP (2Eh/30h), and points INT 22h and the child's PSP:0Ah at the parent's next
// instruction. Termination makes the parent's PSP current again, loads that stack, writes the
// INT 22h address into the frame and goes through the ROM's TerminateReturn, which pops the
// registers and IRETs: the parent goes on as if its INT 21h had just returned. The first
// program's parent is DOS's own shell PSP, whose frame leads to ShellReturn: the run is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/arena.hpp"
#include "dos/call.hpp"
#include "dos/config.hpp"
#include "dos/drives.hpp"
#include "dos/file_table.hpp"
#include "dos/kernel.hpp"
#include "loader/program_image.hpp"

namespace pc::dos {

class Console;
class Fcbs;
class Files;
class Tables;

class Processes {
public:
    // Where the shell of COMSPEC is served from when no file of that name is on the drive.
    static constexpr std::string_view kShellPath = "C:\\COMMAND.COM";
    // Whether the name a program gave (`asked`, as it wrote it), resolved to `path`, is that
    // shell: C:\COMMAND.COM where the drive has no such file (or there is no drive C:).
    static bool serves_shell(const Drives::Path& path, std::string_view asked);
    // The most a PSP's command tail holds: the blank after the name, the arguments, not the CR.
    static constexpr std::size_t kTailMost = 126;

    Processes(Kernel& kernel, Arena& arena, FileTable& table, Drives& drives, Files& files, Console& console,
              Fcbs& fcbs, Tables& tables, const StandardStreams& streams, std::vector<std::string> environment)
        : kernel_(kernel),
          arena_(arena),
          table_(table),
          drives_(drives),
          files_(files),
          console_(console),
          fcbs_(fcbs),
          tables_(tables),
          streams_(streams),
          environment_(std::move(environment)) {}
    FramePool& frame_pool() { return kernel_.frame_pool(); }

    // EXEC of the first program: builds the shell's PSP, the program's PSP and environment,
    // places and relocates the image, sets the CPU up at the entry point. `name` is its full DOS
    // path when it lies on a drive ("C:\\DIR\\PROG.EXE", for its environment), else its file name.
    // `directory` is where DOS's current drive and directory are when it starts ("D:\\WORK"), as a
    // user at DOS's prompt is somewhere and runs a program from anywhere; none: the drive DOS
    // starts on, at its root. Throws LoadError when memory is short.
    void exec_first(const std::string& name, const ProgramImage& image, const std::string& tail,
                    const std::string& directory);

    // Ends the program: the awaiting service is over for good (co_await it).
    // `divide_overflow`: DOS's own INT 00h handler ends the program (type 1, as ^C does).
    [[nodiscard]] Abandon terminate(TerminationType type, std::uint8_t code, bool divide_overflow = false);

    // --- the functions
    Task<void> fn_terminate(Call& c);  // 00h
    Task<void> fn_keep(Call& c);  // 31h
    Task<void> fn_exit(Call& c);  // 4Ch
    Task<void> int20(Call& c);
    Task<void> int27(Call& c);
    Task<void> divide_overflow();
    void fn_exec(Call& c);  // 4Bh
    void fn_create_psp(Call& c);  // 26h
    void fn_create_child_psp(Call& c);  // 55h
    void fn_exit_code(Call& c);  // 4Dh
    void fn_set_psp(Call& c);  // 50h
    void fn_get_psp(Call& c);  // 51h, 62h
    void fn_allocate(Call& c);  // 48h
    void fn_free(Call& c);  // 49h
    void fn_resize(Call& c);  // 4Ah
    void fn_strategy(Call& c);  // 58h

    // --- what the run reports
    std::uint16_t exit_word() const { return exit_word_; }
    // What 4Dh would give now.
    std::uint16_t last_exit_word() const { return last_exit_word_; }
    bool ended_by_divide_overflow() const { return divide_overflow_ended_; }
    std::uint16_t shell_psp() const { return shell_psp_; }
    std::uint16_t program_psp() const { return program_psp_; }
    std::uint16_t program_load_segment() const { return load_segment_; }
    // Files on the drives that a program left open: closed by DOS when it ended, or still open
    // when the run stopped ("C:\\OUT.TXT (handle 5, write)").
    std::vector<std::string> files_left_open() const;

    template <class A>
    void fields(A& a) {
        a(shell_psp_)(program_psp_)(
            load_segment_)(exit_word_)(last_exit_word_)(divide_overflow_ended_)(left_open_)(left_open_more_);
    }

private:
    std::string environment_strings() const;
    void build_environment(std::uint16_t segment, const std::string& strings, const std::string& program_path);
    void build_psp(std::uint16_t segment, std::uint16_t block_end, std::uint16_t env, const std::string& tail);
    // What DOS sets in a PSP it has copied (26h, 55h): the block's end, the vectors 22h-24h of
    // now, the calls into DOS, the table of handles in the PSP itself.
    void set_up_copy(std::uint16_t segment, std::uint16_t block_end);
    std::uint16_t place_image(const ProgramImage& image, std::uint16_t psp, std::uint16_t block, cpu::Registers& r);
    std::optional<std::vector<std::uint8_t>> program_file(Call& c, const Drives::Path& path);
    // EXEC's parameter block at ES:BX, by its words.
    struct ExecBlock {
        Memory& memory;
        std::uint16_t segment, offset;
        std::uint16_t word(std::uint16_t at) const {
            return memory.read16(segment, static_cast<std::uint16_t>(offset + at));
        }
        void set_word(std::uint16_t at, std::uint16_t value) const {
            memory.write16(segment, static_cast<std::uint16_t>(offset + at), value);
        }
    };
    void load_overlay(const ProgramImage& image, std::uint16_t load, std::uint16_t factor);
    std::optional<std::string> environment_of(Call& c, std::uint16_t source);
    std::uint16_t give_child(const ExecBlock& block, Psp parent, Psp child);
    void hand_back(const ExecBlock& block, const cpu::Registers& entry, std::uint16_t first_ax);
    void open_files_of(std::uint16_t segment, std::vector<std::string>& into, std::size_t& more) const;

    Kernel& kernel_;
    Arena& arena_;
    FileTable& table_;
    Drives& drives_;
    Files& files_;
    Console& console_;
    Fcbs& fcbs_;
    Tables& tables_;
    const StandardStreams& streams_;
    const std::vector<std::string> environment_;  // NAME=VALUE, in order

    std::uint16_t shell_psp_ = 0;
    std::uint16_t program_psp_ = 0;
    std::uint16_t load_segment_ = 0;
    std::uint16_t exit_word_ = 0;
    std::uint16_t last_exit_word_ = 0;  // for 4Dh
    bool divide_overflow_ended_ = false;
    // What a terminating or stopped program left behind: for the report.
    static constexpr std::size_t kLeftOpenKept = 64;
    std::vector<std::string> left_open_;
    std::size_t left_open_more_ = 0;
};

}  // namespace pc::dos
