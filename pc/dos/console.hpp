// The console: the CON device over the BIOS (keys through INT 16h, output through INT 29h),
// standard input and output through handles 0 and 1 wherever the shell's redirection leads them
// (the file standard input comes from, the file standard output goes to, as devices of their
// own), DOS's checks for ^C (with INT 23h and the call's restart), ^S and ^P, and the console
// functions 01h-0Ch with DOS's line editor (line_editor.hpp) for 0Ah and cooked reads of CON.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dos/config.hpp"
#include "dos/file_table.hpp"
#include "dos/kernel.hpp"
#include "service/poll.hpp"

namespace pc {
class LineEditor;
}

namespace pc::dos {

class Console;
class PrnDevice;
class Processes;

// CON: the keyboard and the screen through the BIOS, with the driver's one-byte look-ahead
// (the scan code after an extended key's 00h, the ^C of a Ctrl-Break) and the column output has
// reached; a cooked read gives a line of DOS's editor, in pieces as the reads ask for it.
class ConDevice final : public Device {
public:
    ConDevice(Kernel& kernel, Console& console, PrnDevice& prn);

    std::uint16_t info(const OpenFile& f) const override;
    Task<std::optional<std::uint8_t>> peek(Call& c, OpenFile& f) override;
    Task<std::uint8_t> take(Call& c, OpenFile& f) override;
    bool waits_for_input() const override { return true; }
    Task<void> put(Call& c, OpenFile& f, std::uint8_t byte, bool cooked) override;
    Task<std::uint16_t> read(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    Task<std::uint16_t> write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    bool input_ready(const OpenFile& f) const override;
    Task<void> flush(Call& c) override;

    // The driver's requests, as DOS makes them itself: the next key without taking it (the
    // 0000h word a Ctrl-Break leaves is taken out and skipped), the next key taken (an extended
    // key gives 00h now and its scan code next), one character out through INT 29h.
    Task<std::optional<std::uint8_t>> look(Call& c);
    Task<std::uint8_t> get(Call& c);
    Task<void> send(Call& c, std::uint8_t ch);
    // A key from CON itself, waiting for one, with the console's ^C check before each look.
    Task<std::uint8_t> key(Call& c, bool check_break);
    // DOS's INT 1Bh routine: the console's next character is ^C.
    void ctrl_break();
    int column() const { return column_; }

    template <class A>
    void fields(A& a) {
        a(pending_)(column_)(line_)(template_);
    }

private:
    // INT 16h issued by DOS itself, marked as DOS's for as long as it runs: the poll it is part
    // of is DOS's to report. An awaitable (the call, and the mark that ends with it).
    class KeyboardCall {
    public:
        KeyboardCall(Kernel& kernel, Call& c)
            : mark_(kernel.host()), call_(kernel.guest_bios(c, rom::Entry::CallInt16)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(coro::coroutine_handle<> h) { call_.await_suspend(h); }
        void await_resume() const noexcept {}

    private:
        HostKeyboardCall mark_;
        GuestCall call_;
    };
    KeyboardCall keyboard_bios(Call& c) { return {kernel_, c}; }
    // A cooked read: a line of DOS's 128-byte buffer, given back with CR LF; an empty result at
    // a line that starts with ^Z.
    Task<std::uint16_t> read_line(Call& c, OpenFile& f, Buffer at, std::uint16_t count);

    Kernel& kernel_;
    Console& console_;
    PrnDevice& prn_;
    std::optional<std::uint8_t> pending_;  // the driver's one-byte look-ahead
    int column_ = 0;
    std::vector<std::uint8_t> line_;  // what a read of CON has not yet given of its line
    std::vector<std::uint8_t> template_;  // the line read of CON before, for the editing keys
};

// The file standard input is redirected from (--stdin): its bytes, read from the start.
class InputFile final : public Device {
public:
    InputFile(FramePool& frames, Kernel& kernel, const std::vector<std::uint8_t>& bytes)
        : Device(frames), kernel_(kernel), bytes_(bytes) {}

    std::uint16_t info(const OpenFile&) const override { return 0x0042; }  // a file on C:, not written
    Task<std::optional<std::uint8_t>> peek(Call& c, OpenFile& f) override;
    Task<std::uint8_t> take(Call& c, OpenFile& f) override;
    Task<std::uint16_t> read(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    Task<std::uint16_t> write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    std::uint32_t seek(Call& c, OpenFile& f, std::uint8_t whence, std::int32_t offset) override;
    bool input_ready(const OpenFile& f) const override { return f.position < bytes_.size(); }

private:
    Kernel& kernel_;
    const std::vector<std::uint8_t>& bytes_;
};

// The file standard output is redirected to (--stdout FILE): the machine's channel, and a disk
// that is full after --stdout-limit bytes.
class CaptureFile final : public Device {
public:
    CaptureFile(FramePool& frames, Kernel& kernel, std::uint64_t limit)
        : Device(frames), kernel_(kernel), limit_(limit) {}

    std::uint16_t info(const OpenFile& f) const override { return f.written ? 0x0002 : 0x0042; }  // a file on C:
    Task<void> put(Call& c, OpenFile& f, std::uint8_t byte, bool cooked) override;
    Task<std::uint16_t> read(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    Task<std::uint16_t> write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    std::uint32_t seek(Call& c, OpenFile& f, std::uint8_t whence, std::int32_t offset) override;
    bool input_ready(const OpenFile&) const override { return false; }  // always at its end

    std::uint64_t lost() const { return lost_; }
    StdoutFileUse use() const { return {limit_, captured_, refused_ + lost_, lost_}; }
    template <class A>
    void fields(A& a) {
        a(captured_)(refused_)(lost_);
    }

private:
    std::uint64_t room() const { return limit_ - std::min(limit_, captured_); }

    Kernel& kernel_;
    const std::uint64_t limit_;
    std::uint64_t captured_ = 0;  // bytes written
    std::uint64_t refused_ = 0;  // bytes a write through a handle asked for that did not fit
    std::uint64_t lost_ = 0;  // bytes the full disk did not take, written where no error can be told
};

class Console {
public:
    Console(Kernel& kernel, FileTable& files, Processes& processes, PrnDevice& prn, StandardStreams streams);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    FramePool& frame_pool() { return kernel_.frame_pool(); }

    ConDevice& con() { return con_; }
    InputFile& input_file() { return input_; }
    CaptureFile& capture_file() { return capture_; }
    const StandardStreams& streams() const { return streams_; }
    // Standard output that never reached its file.
    LostOutput lost() const { return {capture_.lost(), not_open_}; }
    StdoutFileUse stdout_file_use() const { return capture_.use(); }
    bool printer_echo() const { return printer_echo_; }

    // --- standard input and output (handles 0 and 1)
    Task<std::optional<std::uint8_t>> stdin_peek(Call& c);
    Task<std::uint8_t> stdin_read(Call& c);
    // One character of console output to an open file (nothing: handle 1 is not open).
    Task<void> put_char(Call& c, OpenFile* f, std::uint8_t ch, bool cooked);
    // The 02h path (tabs, ^C every 64th character) and the 06h path (no checks).
    Task<void> output_char(Call& c, std::uint8_t ch);
    Task<void> stdout_raw(Call& c, std::uint8_t ch);
    // DOS's own messages on standard output, and straight to the console through INT 29h
    // (outside any call: the shell's question, the divide overflow).
    Task<void> echo_text(Call& c, std::string_view text);
    Task<void> console_text(std::string_view text);
    // The console's output counts towards the ^C check: true every 64th character.
    bool output_check_due();

    // --- ^C
    // The console check: at the outermost call, on CON itself, so that a typed ^C is seen even
    // when standard input is redirected.
    Task<void> dskstatchk(Call& c);
    // The full check: the console, then standard input's next character (^C, ^S pause, ^P echo).
    // Returns whether a character is waiting; `asks`: the program's own request for input.
    Task<bool> statchk(Call& c, std::optional<InputWait> asks);
    Task<void> idle(Call& c);

    // Reads standard input: waits for a character (idling between looks), with the full ^C check
    // before every look when `check_break`.
    Task<std::uint8_t> read_char(Call& c, bool check_break);
    // The line editor's keys from standard input, echoed on standard output (0Ah), or from CON
    // itself, echoed on it (a cooked read of CON through a handle: DOS swaps the console to the
    // handle's device, whatever standard input and output are).
    Task<void> edit_line(Call& c, LineEditor& editor, OpenFile* device);

    // --- the console functions
    Task<void> fn_read_echo(Call& c);  // 01h
    Task<void> fn_output(Call& c);  // 02h
    Task<void> fn_direct_console(Call& c);  // 06h
    Task<void> fn_raw_input(Call& c);  // 07h
    Task<void> fn_input(Call& c);  // 08h
    Task<void> fn_print_string(Call& c);  // 09h
    Task<void> fn_buffered_input(Call& c);  // 0Ah
    Task<void> fn_input_status(Call& c);  // 0Bh
    Task<void> fn_flush_and_run(Call& c);  // 0Ch
    Task<void> fn_printer_output(Call& c);  // 05h: to handle 4

    template <class A>
    void fields(A& a) {
        a(con_)(capture_)(not_open_)(output_count_)(printer_echo_);
    }

private:
    Task<void> ctrl_c(Call& c);

    Kernel& kernel_;
    FileTable& files_;
    Processes& processes_;
    const StandardStreams streams_;
    ConDevice con_;
    InputFile input_;
    CaptureFile capture_;
    std::uint64_t not_open_ = 0;  // standard output written while handle 1 was not open
    unsigned output_count_ = 0;  // characters since the last ^C check on output
    bool printer_echo_ = false;  // ^P
};

}  // namespace pc::dos
