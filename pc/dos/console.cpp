#include "dos/console.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dos/devices.hpp"
#include "dos/errors.hpp"
#include "dos/line_editor.hpp"
#include "dos/process.hpp"

namespace pc::dos {

namespace {
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kCtrlP = 0x10;
constexpr std::uint8_t kCtrlS = 0x13;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr unsigned kCheckEvery = 64;  // console output looks for ^C every 64th character
constexpr std::size_t kConLine = 128;  // DOS's buffer for a read of CON: 127 characters and a CR
}  // namespace

// ---------------------------------------------------------------- the CON device

ConDevice::ConDevice(Kernel& kernel, Console& console, PrnDevice& prn)
    : Device(kernel.frame_pool()), kernel_(kernel), console_(console), prn_(prn) {}

std::uint16_t ConDevice::info(const OpenFile& f) const {
    return static_cast<std::uint16_t>(0x80D3 | (f.raw ? 0x20 : 0));
}

Task<std::optional<std::uint8_t>> ConDevice::look(Call& c) {
    if (pending_) co_return pending_;
    cpu::Registers& r = kernel_.host().regs();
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

Task<std::uint8_t> ConDevice::get(Call& c) {
    if (pending_) {
        const std::uint8_t ch = *pending_;
        pending_.reset();
        co_return ch;
    }
    cpu::Registers& r = kernel_.host().regs();
    for (;;) {
        r.set_ah(0x10);
        co_await keyboard_bios(c);
        const std::uint16_t word = r.ax();
        if (word == 0x0000) continue;  // left by Ctrl-Break: DOS programs never see it
        if (word == 0x7200) co_return kCtrlP;
        std::uint8_t ch = static_cast<std::uint8_t>(word);
        if (ch == 0xE0 && (word >> 8) != 0) ch = 0;
        if (ch == 0) pending_ = static_cast<std::uint8_t>(word >> 8);
        co_return ch;
    }
}

Task<void> ConDevice::send(Call& c, std::uint8_t ch) {
    kernel_.host().console().put(ch);
    cpu::Registers& r = kernel_.host().regs();
    r.set_al(ch);
    co_await kernel_.guest_bios(c, rom::Entry::CallInt29);
    switch (ch) {
        case 0x0D: column_ = 0; break;
        case 0x08:
            if (column_ > 0) --column_;
            break;
        default:
            if (ch >= 0x20) ++column_;
            break;
    }
}

Task<void> ConDevice::flush(Call& c) {
    pending_.reset();
    // (co_await is kept out of loop and branch conditions: GCC 12 miscompiles some of those.)
    for (;;) {
        const auto waiting = co_await look(c);
        if (!waiting) break;
        co_await get(c);
    }
    pending_.reset();
}

void ConDevice::ctrl_break() {
    pending_ = kCtrlC;
    kernel_.host().trace().log(kernel_.host().instructions(), "INT 1Bh: DOS makes ^C the next console character");
}

bool ConDevice::input_ready(const OpenFile&) const { return pending_ || !kernel_.host().keyboard_buffer_empty(); }

// The device's own look and get (their tasks, with no frame of their own in between).
Task<std::optional<std::uint8_t>> ConDevice::peek(Call& c, OpenFile&) { return look(c); }

Task<std::uint8_t> ConDevice::take(Call& c, OpenFile&) { return get(c); }

// CON expands tabs on a cooked console and keeps the column; ^P echoes to the printer.
Task<void> ConDevice::put(Call& c, OpenFile& f, std::uint8_t byte, bool cooked) {
    const std::uint8_t ch = byte;
    if (cooked && ch == '\t' && !f.raw) {
        do co_await send(c, ' ');
        while (column_ % 8 != 0);
    } else {
        co_await send(c, ch);
    }
    if (console_.printer_echo()) co_await prn_.put_byte(c, ch);
}

Task<std::uint16_t> ConDevice::write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) {
    const std::uint16_t seg = at.segment;
    const std::uint16_t base = at.offset;
    std::uint16_t written = 0;
    for (; written < count; ++written) {
        const std::uint8_t b = kernel_.memory().read8(seg, static_cast<std::uint16_t>(base + written));
        if (f.raw) {
            co_await send(c, b);
            continue;
        }
        if (b == kCtrlZ) break;  // cooked console output stops at ^Z
        if (console_.output_check_due()) co_await console_.statchk(c, std::nullopt);
        co_await put(c, f, b, true);
    }
    co_return written;
}

Task<std::uint16_t> ConDevice::read(Call& c, OpenFile& f, Buffer at, std::uint16_t count) {
    if (!f.raw) co_return co_await read_line(c, f, at, count);
    // Raw: the characters asked for, as they come, with no echo and no ^C check.
    std::uint16_t n = 0;
    for (; n < count; ++n) {
        const std::uint8_t ch = co_await key(c, false);
        kernel_.memory().write8(at.segment, static_cast<std::uint16_t>(at.offset + n), ch);
    }
    co_return n;
}

Task<std::uint8_t> ConDevice::key(Call& c, bool check_break) {
    for (;;) {
        if (check_break) co_await console_.dskstatchk(c);
        const auto waiting = co_await look(c);
        if (waiting) {
            const std::uint8_t ch = co_await get(c);
            co_return ch;
        }
        kernel_.host().report_poll(PollKind::Keyboard, true, InputWait::Block);
        co_await console_.idle(c);
    }
}

Task<std::uint16_t> ConDevice::read_line(Call& c, OpenFile& f, Buffer at, std::uint16_t count) {
    if (count == 0) co_return 0;
    if (line_.empty()) {
        LineEditor editor(kConLine - 1, template_, column_);
        co_await console_.edit_line(c, editor, &f);
        co_await put(c, f, 0x0A, true);  // after the CR that ended the line
        template_ = editor.line();
        if (!template_.empty() && template_.front() == kCtrlZ) co_return 0;  // end of file
        line_ = template_;
        line_.push_back(0x0D);
        line_.push_back(0x0A);
    }
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count, line_.size()));
    for (std::uint16_t i = 0; i < n; ++i)
        kernel_.memory().write8(at.segment, static_cast<std::uint16_t>(at.offset + i), line_[i]);
    line_.erase(line_.begin(), line_.begin() + n);
    co_return n;
}

// ---------------------------------------------------------------- the redirected files

// A file's status call reads a byte and puts the position back: at the end, nothing.
Task<std::optional<std::uint8_t>> InputFile::peek(Call&, OpenFile& f) {
    if (f.position < bytes_.size()) co_return bytes_[f.position];
    co_return std::nullopt;
}

Task<std::uint8_t> InputFile::take(Call&, OpenFile& f) {
    if (f.position >= bytes_.size()) co_return kCtrlZ;  // end of file reads as ^Z
    co_return bytes_[f.position++];
}

Task<std::uint16_t> InputFile::read(Call&, OpenFile& f, Buffer at, std::uint16_t count) {
    std::uint16_t n = 0;
    while (n < count && f.position < bytes_.size())
        kernel_.memory().write8(at.segment, static_cast<std::uint16_t>(at.offset + n++), bytes_[f.position++]);
    co_return n;
}

Task<std::uint16_t> InputFile::write(Call& c, OpenFile&, Buffer, std::uint16_t) {
    kernel_.set_error(c, doserr::kAccessDenied);
    co_return 0;
}

std::uint32_t InputFile::seek(Call& c, OpenFile& f, std::uint8_t whence, std::int32_t offset) {
    const std::int64_t base = whence == 0   ? 0
                              : whence == 1 ? static_cast<std::int64_t>(f.position)
                                            : static_cast<std::int64_t>(bytes_.size());
    const std::int64_t target = base + offset;
    if (target < 0) {
        kernel_.set_error(c, doserr::kSeekError);
        return 0;
    }
    f.position = static_cast<std::size_t>(target);
    return static_cast<std::uint32_t>(target);
}

// A byte that cannot go out (the disk is full) is lost without a word: this path reports nothing.
Task<void> CaptureFile::put(Call&, OpenFile& f, std::uint8_t byte, bool) {
    if (room() > 0) {
        kernel_.host().redirected_output().put(byte);
        ++captured_;
    } else {
        ++lost_;
    }
    f.written = true;
    co_return;
}

Task<std::uint16_t> CaptureFile::write(Call&, OpenFile& f, Buffer at, std::uint16_t count) {
    const auto n = static_cast<std::uint16_t>(std::min<std::uint64_t>(room(), count));
    refused_ += count - n;
    kernel_.memory().read_buffer(at.segment, at.offset, n, [&](std::span<const std::uint8_t> piece) {
        kernel_.host().redirected_output().write(piece);
    });
    captured_ += n;
    kernel_.host().count_bulk_transfer(n);
    f.written = true;
    co_return n;  // a full disk: the write comes back short, without an error
}

Task<std::uint16_t> CaptureFile::read(Call& c, OpenFile&, Buffer, std::uint16_t) {
    kernel_.set_error(c, doserr::kAccessDenied);
    co_return 0;
}

std::uint32_t CaptureFile::seek(Call&, OpenFile&, std::uint8_t, std::int32_t) {
    return static_cast<std::uint32_t>(captured_);
}

// ---------------------------------------------------------------- standard input and output

Console::Console(Kernel& kernel, FileTable& files, Processes& processes, PrnDevice& prn, StandardStreams streams)
    : kernel_(kernel),
      files_(files),
      processes_(processes),
      streams_(std::move(streams)),
      con_(kernel, *this, prn),
      input_(kernel.frame_pool(), kernel, streams_.input_bytes),
      capture_(kernel.frame_pool(), kernel, streams_.output_limit) {}

Task<std::optional<std::uint8_t>> Console::stdin_peek(Call& c) {
    OpenFile* f = files_.of_handle(kernel_.psp(), 0);
    if (!f) co_return std::nullopt;
    co_return co_await files_.device(*f).peek(c, *f);
}

Task<std::uint8_t> Console::stdin_read(Call& c) {
    OpenFile* f = files_.of_handle(kernel_.psp(), 0);
    if (!f) co_return 0;
    co_return co_await files_.device(*f).take(c, *f);
}

Task<void> Console::put_char(Call& c, OpenFile* f, std::uint8_t ch, bool cooked) {
    if (!f) {
        ++not_open_;  // lost without a word to the program: these paths report nothing
        co_return;
    }
    co_await files_.device(*f).put(c, *f, ch, cooked);
}

bool Console::output_check_due() {
    if (++output_count_ < kCheckEvery) return false;
    output_count_ = 0;
    return true;
}

Task<void> Console::output_char(Call& c, std::uint8_t ch) {
    if (output_check_due()) co_await statchk(c, std::nullopt);
    co_await put_char(c, files_.of_handle(kernel_.psp(), 1), ch, true);
}

Task<void> Console::stdout_raw(Call& c, std::uint8_t ch) {
    co_await put_char(c, files_.of_handle(kernel_.psp(), 1), ch, false);
}

Task<void> Console::echo_text(Call& c, std::string_view text) {
    for (const char ch : text) co_await stdout_raw(c, static_cast<std::uint8_t>(ch));
}

Task<void> Console::console_text(std::string_view text) {
    DosHost& host = kernel_.host();
    cpu::Registers& r = host.regs();
    for (const char ch : text) {
        host.console().put(static_cast<std::uint8_t>(ch));
        r.set_al(static_cast<std::uint8_t>(ch));
        co_await host.guest(rom::Entry::CallInt29);
    }
}

// ---------------------------------------------------------------- Ctrl-C

Task<void> Console::dskstatchk(Call& c) {
    if (kernel_.indos != 1) co_return;
    const auto ch = co_await con_.look(c);
    if (ch && *ch == kCtrlC) {
        co_await con_.get(c);
        co_await ctrl_c(c);
    }
}

Task<bool> Console::statchk(Call& c, std::optional<InputWait> asks) {
    co_await dskstatchk(c);
    for (;;) {
        const auto ch = co_await stdin_peek(c);
        if (!ch) {
            // Only a program's own request for input is a point where a person's typing arrives;
            // DOS's look for ^C on the way through output is not.
            if (asks) kernel_.host().report_poll(PollKind::Keyboard, true, *asks);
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
Task<void> Console::ctrl_c(Call& c) {
    co_await echo_text(c, "^C\r\n");
    kernel_.indos = 0;
    kernel_.error_mode = false;
    kernel_.sync_indos();
    DosHost& host = kernel_.host();
    cpu::Registers& r = host.regs();
    r = c.caller;
    r.set_flag(cpu::CF, false);
    const std::uint16_t sp_before = r.sp();
    host.trace().log(host.instructions(), "INT 23h: DOS found ^C in function {:02X}h", c.function);
    co_await host.guest(rom::Entry::CallInt23);
    if (r.sp() != sp_before) {
        // A far return left the flags word on the stack (MS-DOS treats any other change alike).
        const bool abort = r.flag(cpu::CF);
        r.sp() = static_cast<std::uint16_t>(r.sp() + 2);
        if (abort) {
            host.trace().log(host.instructions(), "INT 23h handler asks DOS to end the program");
            co_await processes_.terminate(TerminationType::CtrlC, 0);
        }
    }
    // Into INT 21h again with the handler's registers; the caller's own frame is still there.
    host.trace().log(host.instructions(), "INT 23h returned: DOS restarts the call");
    r.cs() = rom::kSegment;
    r.ip = rom::offset(rom::Entry::Int21);
    co_await host.abandon();
}

Task<void> Console::idle(Call& c) { co_await kernel_.guest_bios(c, rom::Entry::Idle); }

// ---------------------------------------------------------------- console functions

Task<std::uint8_t> Console::read_char(Call& c, bool check_break) {
    for (;;) {
        bool waiting = false;
        if (check_break) {
            waiting = co_await statchk(c, InputWait::Block);
        } else {
            const auto next = co_await stdin_peek(c);
            waiting = next.has_value();
            if (!waiting) kernel_.host().report_poll(PollKind::Keyboard, true, InputWait::Block);
        }
        if (waiting) {
            const std::uint8_t ch = co_await stdin_read(c);
            co_return ch;
        }
        OpenFile* f = files_.of_handle(kernel_.psp(), 0);
        if (!f) co_return 0;  // not open: the call just returns
        // At the end of a file DOS's status call says nothing waits, so DOS asks again, for
        // ever (IOFUNC: a file's status is "not ready" at its end): the run ends starved,
        // unless a ^C typed meanwhile breaks it.
        co_await idle(c);
    }
}

Task<void> Console::edit_line(Call& c, LineEditor& editor, OpenFile* device) {
    while (!editor.done()) {
        std::uint8_t ch = 0;
        if (device)
            ch = co_await con_.key(c, true);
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

Task<void> Console::fn_read_echo(Call& c) {
    const std::uint8_t ch = co_await read_char(c, true);
    co_await output_char(c, ch);
    c.result.set_al(ch);
}

Task<void> Console::fn_output(Call& c) {
    co_await output_char(c, c.caller.dl());
    c.result.set_al(c.caller.dl());
}

Task<void> Console::fn_direct_console(Call& c) {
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
        kernel_.host().report_poll(PollKind::Keyboard, true, InputWait::Peek);
    }
}

Task<void> Console::fn_raw_input(Call& c) { c.result.set_al(co_await read_char(c, false)); }

Task<void> Console::fn_input(Call& c) { c.result.set_al(co_await read_char(c, true)); }

Task<void> Console::fn_print_string(Call& c) {
    std::uint16_t offset = c.caller.dx();
    for (unsigned n = 0; n < 0x10000; ++n) {
        const std::uint8_t ch = kernel_.memory().read8(c.caller.ds(), offset++);
        if (ch == '$') break;
        co_await output_char(c, ch);
    }
    c.result.set_al('$');
}

// Buffered line input: DS:DX -> room, count, text. The line is edited in DOS's own buffer
// (line_editor.hpp) and copied to the caller's at Enter: the text, its CR, the count without
// it. What the buffer held before is the template when it is a line (its count, then a CR).
Task<void> Console::fn_buffered_input(Call& c) {
    Memory& memory = kernel_.memory();
    const std::uint16_t seg = c.caller.ds();
    const std::uint16_t buf = c.caller.dx();
    const std::uint8_t max = memory.read8(seg, buf);
    if (max == 0) co_return;
    const std::uint8_t given = memory.read8(seg, static_cast<std::uint16_t>(buf + 1));
    std::vector<std::uint8_t> model;
    if (given < max && memory.read8(seg, static_cast<std::uint16_t>(buf + 2 + given)) == 0x0D)
        for (std::uint16_t i = 0; i < given; ++i)
            model.push_back(memory.read8(seg, static_cast<std::uint16_t>(buf + 2 + i)));
    LineEditor editor(max - 1u, std::move(model), con_.column());
    co_await edit_line(c, editor, nullptr);
    const std::vector<std::uint8_t>& line = editor.line();
    for (std::size_t i = 0; i < line.size(); ++i) memory.write8(seg, static_cast<std::uint16_t>(buf + 2 + i), line[i]);
    memory.write8(seg, static_cast<std::uint16_t>(buf + 2 + line.size()), 0x0D);
    memory.write8(seg, static_cast<std::uint16_t>(buf + 1), static_cast<std::uint8_t>(line.size()));
}

Task<void> Console::fn_input_status(Call& c) {
    const auto waiting = co_await statchk(c, InputWait::Peek);
    c.result.set_al(waiting ? 0xFF : 0x00);
}

Task<void> Console::fn_flush_and_run(Call& c) {
    if (OpenFile* f = files_.of_handle(kernel_.psp(), 0)) co_await files_.device(*f).flush(c);
    switch (c.caller.al()) {
        case 0x01: co_await fn_read_echo(c); break;
        case 0x06: co_await fn_direct_console(c); break;
        case 0x07: co_await fn_raw_input(c); break;
        case 0x08: co_await fn_input(c); break;
        case 0x0A: co_await fn_buffered_input(c); break;
        default: c.result.set_al(0); break;
    }
}

Task<void> Console::fn_printer_output(Call& c) {
    co_await statchk(c, std::nullopt);
    if (OpenFile* f = files_.of_handle(kernel_.psp(), 4)) co_await files_.device(*f).put(c, *f, c.caller.dl(), true);
}

}  // namespace pc::dos
