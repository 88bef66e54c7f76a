// The console: the CON device over the BIOS, standard input and output, the Ctrl-C checks and
// the console functions 01h-0Ch.
#include <fmt/format.h>

#include "dos/dos.hpp"
#include "dos/line_editor.hpp"
#include "rom/layout.hpp"

namespace pc {

namespace {
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kCtrlP = 0x10;
constexpr std::uint8_t kCtrlS = 0x13;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr unsigned kCheckEvery = 64;  // console output looks for ^C every 64th character
constexpr std::size_t kConLine = 128;  // DOS's buffer for a read of CON: 127 characters and a CR
}  // namespace

// ---------------------------------------------------------------- the CON device

// Non-destructive read: the look-ahead byte, else the key at the head of the BIOS buffer. The
// 0000h word a Ctrl-Break leaves is taken out and skipped, as the CON driver does.
Task<std::optional<std::uint8_t>> Dos::con_peek(Call& c) {
    if (con_pending_) co_return con_pending_;
    cpu::Registers& r = host_.regs();
    for (;;) {
        r.set_ah(0x11);
        co_await keyboard_bios(c);
        if (r.flag(cpu::ZF)) co_return std::nullopt;
        const std::uint16_t word = r.ax();
        if (word == 0x0000) {
            r.set_ah(0x10);
            co_await keyboard_bios(c);
            continue;
        }
        if (word == 0x7200) co_return kCtrlP;  // Ctrl-PrtSc
        std::uint8_t ch = static_cast<std::uint8_t>(word);
        if (ch == 0xE0 && (word >> 8) != 0) ch = 0;
        co_return ch;
    }
}

// Destructive read: an extended key gives 00h now and its scan code on the next read.
Task<std::uint8_t> Dos::con_read(Call& c) {
    if (con_pending_) {
        const std::uint8_t ch = *con_pending_;
        con_pending_.reset();
        co_return ch;
    }
    cpu::Registers& r = host_.regs();
    for (;;) {
        r.set_ah(0x10);
        co_await keyboard_bios(c);
        const std::uint16_t word = r.ax();
        if (word == 0x0000) continue;  // left by Ctrl-Break: DOS programs never see it
        if (word == 0x7200) co_return kCtrlP;
        std::uint8_t ch = static_cast<std::uint8_t>(word);
        if (ch == 0xE0 && (word >> 8) != 0) ch = 0;
        if (ch == 0) con_pending_ = static_cast<std::uint8_t>(word >> 8);
        co_return ch;
    }
}

// INT 16h issued by DOS itself: the poll it is part of is DOS's to report.
Task<void> Dos::keyboard_bios(Call& c) {
    HostKeyboardCall mark(host_);
    co_await guest_bios(c, rom::Entry::CallInt16);
}

Task<void> Dos::con_write(Call& c, std::uint8_t ch) {
    host_.console().put(ch);
    cpu::Registers& r = host_.regs();
    r.set_al(ch);
    co_await guest_bios(c, rom::Entry::CallInt29);
    switch (ch) {
        case 0x0D: con_column_ = 0; break;
        case 0x08:
            if (con_column_ > 0) --con_column_;
            break;
        default:
            if (ch >= 0x20) ++con_column_;
            break;
    }
}

Task<void> Dos::con_flush(Call& c) {
    con_pending_.reset();
    // (co_await is kept out of loop and branch conditions: GCC 12 miscompiles some of those.)
    for (;;) {
        const auto waiting = co_await con_peek(c);
        if (!waiting) break;
        co_await con_read(c);
    }
    con_pending_.reset();
}

void Dos::ctrl_break_routine() {
    con_pending_ = kCtrlC;
    host_.trace().log(host_.instructions(), "INT 1Bh: DOS makes ^C the next console character");
}

// ---------------------------------------------------------------- handles 0 and 1

Dos::OpenFile* Dos::handle_file(std::uint16_t handle) {
    if (handle >= 20 || current_psp_ == 0) return nullptr;
    const std::uint8_t index = memory_.read8(current_psp_, static_cast<std::uint16_t>(0x18 + handle));
    if (index >= sft_.size() || sft_[index].refs == 0) return nullptr;
    return &sft_[index];
}

Task<std::optional<std::uint8_t>> Dos::stdin_peek(Call& c) {
    OpenFile* f = handle_file(0);
    if (!f) co_return std::nullopt;
    switch (f->kind) {
        case OpenFile::Kind::Con: co_return co_await con_peek(c);
        case OpenFile::Kind::InputBytes:
        case OpenFile::Kind::Disk:
            // A file's status call reads a byte and puts the position back: at the end, nothing.
            co_return file_byte(*f);
        default: co_return std::nullopt;
    }
}

Task<std::uint8_t> Dos::stdin_read(Call& c) {
    OpenFile* f = handle_file(0);
    if (!f) co_return 0;
    switch (f->kind) {
        case OpenFile::Kind::Con: co_return co_await con_read(c);
        case OpenFile::Kind::InputBytes:
        case OpenFile::Kind::Disk: {
            const auto byte = file_byte(*f);
            if (!byte) co_return kCtrlZ;  // end of file reads as ^Z
            ++f->position;
            co_return *byte;
        }
        default: co_return kCtrlZ;
    }
}

// One character of console output to an open file: CON expands tabs and keeps the column.
// A byte that cannot go out is lost without a word to the program: these paths report nothing.
Task<void> Dos::put_char(Call& c, OpenFile* f, std::uint8_t ch, bool cooked) {
    if (!f) {
        ++lost_.not_open;
        co_return;
    }
    switch (f->kind) {
        case OpenFile::Kind::Con:
            if (cooked && ch == '\t' && !f->raw) {
                do co_await con_write(c, ' ');
                while (con_column_ % 8 != 0);
            } else {
                co_await con_write(c, ch);
            }
            if (printer_echo_) co_await prn_put(c, ch);
            break;
        case OpenFile::Kind::Capture:
            if (!streams_.output_limit || captured_ < *streams_.output_limit) {
                host_.redirected_output().put(ch);
                ++captured_;
            } else {
                ++lost_.disk_full;
            }
            f->written = true;
            break;
        case OpenFile::Kind::Prn: co_await prn_put(c, ch); break;
        case OpenFile::Kind::Disk: put_file_byte(*f, ch); break;
        default: break;
    }
}

Task<void> Dos::output_char(Call& c, std::uint8_t ch) {
    if (++output_count_ >= kCheckEvery) {
        output_count_ = 0;
        co_await statchk(c, std::nullopt);
    }
    co_await put_char(c, handle_file(1), ch, true);
}

Task<void> Dos::stdout_raw(Call& c, std::uint8_t ch) { co_await put_char(c, handle_file(1), ch, false); }

Task<void> Dos::echo_text(Call& c, std::string_view text) {
    for (const char ch : text) co_await stdout_raw(c, static_cast<std::uint8_t>(ch));
}

// ---------------------------------------------------------------- Ctrl-C

// The console check: only at the outermost DOS call, only on the CON device itself, so that a
// typed ^C is seen even when standard input is redirected.
Task<void> Dos::dskstatchk(Call& c) {
    if (indos_ != 1) co_return;
    const auto ch = co_await con_peek(c);
    if (ch && *ch == kCtrlC) {
        co_await con_read(c);
        co_await ctrl_c(c);
    }
}

// The full check: the console, then standard input's next character (^C, ^S pause, ^P echo).
// Returns whether a character is waiting on standard input.
Task<bool> Dos::statchk(Call& c, std::optional<InputWait> asks) {
    co_await dskstatchk(c);
    for (;;) {
        const auto ch = co_await stdin_peek(c);
        if (!ch) {
            // Only a program's own request for input is a point where a person's typing arrives;
            // DOS's look for ^C on the way through output is not.
            if (asks) host_.report_poll(PollKind::Keyboard, true, *asks);
            co_return false;
        }
        if (*ch == kCtrlC) {
            co_await stdin_read(c);
            co_await ctrl_c(c);
        }
        if (*ch == kCtrlS) {  // pause until the next character, which is swallowed unless it is ^C
            co_await stdin_read(c);
            const std::uint8_t next = co_await read_char(c, false);
            if (next == kCtrlC) co_await ctrl_c(c);
            continue;
        }
        if (*ch == kCtrlP) {
            co_await stdin_read(c);
            printer_echo_ = !printer_echo_;
            continue;
        }
        co_return true;
    }
}

// DOS found ^C: echo it, put the caller's registers and stack back, and issue INT 23h. The
// handler's way back decides: IRET (stack as before) restarts the call with the registers it
// hands back; a far return with CF set ends the program (type 1), with CF clear restarts.
Task<void> Dos::ctrl_c(Call& c) {
    co_await echo_text(c, "^C\r\n");
    indos_ = 0;
    error_mode_ = false;
    sync_indos();
    cpu::Registers& r = host_.regs();
    r = c.caller;
    r.set_flag(cpu::CF, false);
    const std::uint16_t sp_before = r.sp();
    host_.trace().log(host_.instructions(), "INT 23h: DOS found ^C in function {:02X}h", c.function);
    co_await host_.guest(rom::Entry::CallInt23);
    if (r.sp() != sp_before) {
        // A far return left the flags word on the stack (MS-DOS treats any other change alike).
        const bool abort = r.flag(cpu::CF);
        r.sp() = static_cast<std::uint16_t>(r.sp() + 2);
        if (abort) {
            host_.trace().log(host_.instructions(), "INT 23h handler asks DOS to end the program");
            co_await terminate(TerminationType::CtrlC, 0);
        }
    }
    // Into INT 21h again with the handler's registers; the caller's own frame is still there.
    host_.trace().log(host_.instructions(), "INT 23h returned: DOS restarts the call");
    r.cs() = rom::kSegment;
    r.ip = rom::offset(rom::Entry::Int21);
    co_await host_.abandon();
}

Task<void> Dos::idle(Call& c) { co_await guest_bios(c, rom::Entry::Idle); }

// ---------------------------------------------------------------- console functions

// Reads standard input: waits for a character (idling between looks), with the full ^C check
// before every look when `check_break`.
Task<std::uint8_t> Dos::read_char(Call& c, bool check_break) {
    for (;;) {
        bool waiting = false;
        if (check_break) {
            waiting = co_await statchk(c, InputWait::Block);
        } else {
            const auto next = co_await stdin_peek(c);
            waiting = next.has_value();
            if (!waiting) host_.report_poll(PollKind::Keyboard, true, InputWait::Block);
        }
        if (waiting) {
            const std::uint8_t ch = co_await stdin_read(c);
            co_return ch;
        }
        OpenFile* f = handle_file(0);
        if (!f) co_return 0;  // not open: the call just returns
        if (f->kind == OpenFile::Kind::InputBytes || f->kind == OpenFile::Kind::Disk) co_return kCtrlZ;  // at its end
        if (f->kind != OpenFile::Kind::Con) co_return kCtrlZ;
        co_await idle(c);
    }
}

Task<void> Dos::fn_read_echo(Call& c) {
    const std::uint8_t ch = co_await read_char(c, true);
    co_await output_char(c, ch);
    c.result.set_al(ch);
}

Task<void> Dos::fn_direct_console(Call& c) {
    const std::uint8_t dl = c.caller.dl();
    if (dl != 0xFF) {
        co_await stdout_raw(c, dl);
        c.result.set_al(dl);
        co_return;
    }
    // Input form: ZF=1 and AL=0 when nothing waits; never a ^C check.
    const auto ch = co_await stdin_peek(c);
    if (ch) {
        c.result.set_al(co_await stdin_read(c));
        c.zero_flag = false;
    } else {
        c.result.set_al(0);
        c.zero_flag = true;
        host_.report_poll(PollKind::Keyboard, true, InputWait::Peek);
    }
}

Task<void> Dos::fn_print_string(Call& c) {
    std::uint16_t offset = c.caller.dx();
    for (unsigned n = 0; n < 0x10000; ++n) {
        const std::uint8_t ch = memory_.read8(c.caller.ds(), offset++);
        if (ch == '$') break;
        co_await output_char(c, ch);
    }
    c.result.set_al('$');
}

// Buffered line input: DS:DX -> room, count, text. The line is edited in DOS's own buffer
// (line_editor.hpp) and copied to the caller's at Enter: the text, its CR, the count without
// it. What the buffer held before is the template when it is a line (its count, then a CR).
Task<void> Dos::fn_buffered_input(Call& c) {
    const std::uint16_t seg = c.caller.ds();
    const std::uint16_t buf = c.caller.dx();
    const std::uint8_t max = memory_.read8(seg, buf);
    if (max == 0) co_return;
    const std::uint8_t given = memory_.read8(seg, static_cast<std::uint16_t>(buf + 1));
    std::vector<std::uint8_t> model;
    if (given < max && memory_.read8(seg, static_cast<std::uint16_t>(buf + 2 + given)) == 0x0D)
        for (std::uint16_t i = 0; i < given; ++i)
            model.push_back(memory_.read8(seg, static_cast<std::uint16_t>(buf + 2 + i)));
    LineEditor editor(max - 1u, std::move(model), con_column_);
    co_await edit_line(c, editor, nullptr);
    const std::vector<std::uint8_t>& line = editor.line();
    for (std::size_t i = 0; i < line.size(); ++i) memory_.write8(seg, static_cast<std::uint16_t>(buf + 2 + i), line[i]);
    memory_.write8(seg, static_cast<std::uint16_t>(buf + 2 + line.size()), 0x0D);
    memory_.write8(seg, static_cast<std::uint16_t>(buf + 1), static_cast<std::uint8_t>(line.size()));
}

Task<void> Dos::edit_line(Call& c, LineEditor& editor, OpenFile* device) {
    while (!editor.done()) {
        std::uint8_t ch = 0;
        if (device)
            ch = co_await con_key(c, true);
        else
            ch = co_await read_char(c, true);
        const std::string echo = editor.feed(ch);
        for (const char e : echo) {
            if (device)
                co_await put_char(c, device, static_cast<std::uint8_t>(e), true);
            else
                co_await output_char(c, static_cast<std::uint8_t>(e));
        }
    }
}

Task<std::uint8_t> Dos::con_key(Call& c, bool check_break) {
    for (;;) {
        if (check_break) co_await dskstatchk(c);
        const auto waiting = co_await con_peek(c);
        if (waiting) {
            const std::uint8_t ch = co_await con_read(c);
            co_return ch;
        }
        host_.report_poll(PollKind::Keyboard, true, InputWait::Block);
        co_await idle(c);
    }
}

Task<std::uint16_t> Dos::read_con_line(Call& c, OpenFile& f, std::uint16_t count) {
    if (count == 0) co_return 0;
    if (con_line_.empty()) {
        LineEditor editor(kConLine - 1, con_template_, con_column_);
        co_await edit_line(c, editor, &f);
        co_await put_char(c, &f, 0x0A, true);  // after the CR that ended the line
        con_template_ = editor.line();
        if (!con_template_.empty() && con_template_.front() == kCtrlZ) co_return 0;  // end of file
        con_line_ = con_template_;
        con_line_.push_back(0x0D);
        con_line_.push_back(0x0A);
    }
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count, con_line_.size()));
    for (std::uint16_t i = 0; i < n; ++i)
        memory_.write8(c.caller.ds(), static_cast<std::uint16_t>(c.caller.dx() + i), con_line_[i]);
    con_line_.erase(con_line_.begin(), con_line_.begin() + n);
    co_return n;
}

Task<void> Dos::fn_flush_and_run(Call& c) {
    OpenFile* f = handle_file(0);
    if (f && f->kind == OpenFile::Kind::Con) co_await con_flush(c);
    switch (c.caller.al()) {
        case 0x01: co_await fn_read_echo(c); break;
        case 0x06: co_await fn_direct_console(c); break;
        case 0x07: c.result.set_al(co_await read_char(c, false)); break;
        case 0x08: c.result.set_al(co_await read_char(c, true)); break;
        case 0x0A: co_await fn_buffered_input(c); break;
        default: c.result.set_al(0); break;
    }
}

}  // namespace pc
