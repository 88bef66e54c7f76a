// Devices and handles: the PRN driver over INT 17h, handle reads and writes, IOCTL, opening
// device names, and the critical-error path through INT 24h with its four answers.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "dos/dos.hpp"
#include "printer/printer.hpp"
#include "rom/layout.hpp"

namespace pc {

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint16_t kFailOnInt24 = 0x53;  // extended error 83: "fail on INT 24"

// How the PRN driver turns INT 17h status into a critical-error code.
std::uint8_t classify(std::uint8_t status) {
    if (status & Printer::kIoError) return (status & Printer::kPaperOut) ? 0x09 : 0x0A;
    return 0x02;  // a timeout alone: not ready
}

}  // namespace

// ---------------------------------------------------------------- PRN

// The driver's output status: busy keeps DOS waiting (with the console ^C check each time
// round); error lines are a device error.
Task<Dos::DeviceResult> Dos::prn_output_status(Call& c) {
    cpu::Registers& r = host_.regs();
    for (;;) {
        r.set_ah(0x02);
        r.dx() = 0;
        co_await guest_bios(c, rom::Entry::CallInt17);
        const std::uint8_t status = r.ah();
        if (status & Printer::kIoError) co_return DeviceResult{false, classify(status)};
        if (status & Printer::kNotBusy) co_return DeviceResult{};
        co_await dskstatchk(c);
        co_await idle(c);
    }
}

// The driver's write of one byte: INT 17h 00h; only a timeout is tried again, twice in all; an
// error without the timeout bit is passed over, as the DOS 4-5 driver does.
Task<Dos::DeviceResult> Dos::prn_write_byte(Call& c, std::uint8_t byte) {
    cpu::Registers& r = host_.regs();
    std::uint8_t status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r.set_ah(0x00);
        r.set_al(byte);
        r.dx() = 0;
        co_await guest_bios(c, rom::Entry::CallInt17);
        status = r.ah();
        if (!(status & Printer::kTimeout)) co_return DeviceResult{};
    }
    co_return DeviceResult{false, classify(status)};
}

// DOS's one-byte device output (functions 02h and 05h on the printer, ^P echo): wait while the
// printer is busy, then write. After INT 24h anything but Retry counts as printed.
Task<void> Dos::prn_put(Call& c, std::uint8_t byte) {
    for (;;) {
        const DeviceResult status = co_await prn_output_status(c);
        if (status.ok) break;
        const Answer answer = co_await critical_error(c, status.error, true, dosmem::kPrnHeader);
        if (answer != Answer::Retry) co_return;
    }
    for (;;) {
        const DeviceResult written = co_await prn_write_byte(c, byte);
        if (written.ok) co_return;
        const Answer answer = co_await critical_error(c, written.error, true, dosmem::kPrnHeader);
        if (answer != Answer::Retry) co_return;
    }
}

Task<void> Dos::fn_printer_out(Call& c) {
    co_await statchk(c, std::nullopt);
    OpenFile* f = handle_file(4);
    if (!f) co_return;
    if (f->kind == OpenFile::Kind::Prn)
        co_await prn_put(c, c.caller.dl());
    else
        co_await put_char(c, f, c.caller.dl(), true);
}

// ---------------------------------------------------------------- critical errors

Dos::Answer Dos::translate_answer(std::uint8_t al, std::uint8_t allowed) const {
    if (!version_at_least(3)) {
        // DOS 2 knows Retry and Abort; anything else is Ignore.
        if (al == 1) return Answer::Retry;
        if (al == 2) return Answer::Abort;
        return Answer::Ignore;
    }
    switch (al) {
        case 0: return (allowed & 0x20) ? Answer::Ignore : Answer::Fail;
        case 1: return (allowed & 0x10) ? Answer::Retry : Answer::Fail;
        case 2: return Answer::Abort;
        case 3: return (allowed & 0x08) ? Answer::Fail : Answer::Abort;
        default: return Answer::Abort;
    }
}

// INT 24h from guest code, on the program's stack with its registers of the INT 21h call
// pushed, as DOS leaves them for the handler. As MS-DOS issues it from its own code, DS is DOS's
// data segment and ES the device header's segment (BP): a handler that wants its own data must
// load DS itself. Abort ends the program here (type 2).
Task<Dos::Answer> Dos::critical_error(Call& c, std::uint8_t code, bool write, std::uint16_t device_header) {
    static constexpr std::string_view kNames[] = {"Ignore", "Retry", "Abort", "Fail"};
    if (error_mode_) {
        // A device error inside the handler itself is not asked about again.
        const Answer a = version_at_least(3) ? Answer::Fail : Answer::Ignore;
        host_.trace().log_note(host_.instructions(), "critical error {:02X}h inside the INT 24h handler: {}", code,
                               kNames[static_cast<int>(a)]);
        co_return a;
    }
    const std::uint8_t allowed = version_at_least(3) ? 0x38 : 0x00;
    const auto ah = static_cast<std::uint8_t>(0x80 | allowed | 0x06 | (write ? 1 : 0));

    cpu::Registers& r = host_.regs();
    const cpu::Registers& k = c.caller;
    r = k;
    auto push = [&](std::uint16_t v) {
        r.sp() = static_cast<std::uint16_t>(r.sp() - 2);
        memory_.write16(r.ss(), r.sp(), v);
    };
    for (const std::uint16_t v : {k.es(), k.ds(), k.bp(), k.di(), k.si(), k.dx(), k.cx(), k.bx(), k.ax()}) push(v);
    r.ax() = static_cast<std::uint16_t>(ah << 8);
    r.di() = code;
    r.bp() = dosmem::kSegment;
    r.si() = device_header;
    r.ds() = dosmem::kSegment;
    r.es() = r.bp();
    const cpu::Registers handed = r;

    error_mode_ = true;
    --indos_;
    sync_indos();
    co_await host_.guest(rom::Entry::CallInt24);
    const std::uint8_t al = r.al();
    error_mode_ = false;
    ++indos_;
    sync_indos();

    struct Kept {
        const char* name;
        std::uint16_t before, after;
    };
    const Kept kept[] = {{"BX", handed.bx(), r.bx()}, {"CX", handed.cx(), r.cx()}, {"DX", handed.dx(), r.dx()},
                         {"SI", handed.si(), r.si()}, {"DI", handed.di(), r.di()}, {"BP", handed.bp(), r.bp()},
                         {"DS", handed.ds(), r.ds()}, {"ES", handed.es(), r.es()}, {"SS", handed.ss(), r.ss()},
                         {"SP", handed.sp(), r.sp()}};
    for (const auto& k2 : kept)
        if (k2.before != k2.after)
            host_.trace().log_note(host_.instructions(), "INT 24h handler changed {}: {:04X} -> {:04X}", k2.name,
                                   k2.before, k2.after);

    const Answer answer = translate_answer(al, allowed);
    host_.trace().log(host_.instructions(), "INT 24h AH={:02X} DI={:04X} BP:SI={:04X}:{:04X} -> AL={:02X} {}", ah, code,
                      dosmem::kSegment, device_header, al, kNames[static_cast<int>(answer)]);
    if (answer == Answer::Abort) co_await terminate(TerminationType::CriticalError, 0);
    co_return answer;
}

// The shell's handler for programs that install none: the message, the question on the
// console, and a key from the keyboard.
Task<void> Dos::shell_critical_handler() {
    cpu::Registers& r = host_.regs();
    const cpu::Registers entry = r;
    const std::uint8_t flags = entry.ah();
    const auto code = static_cast<std::uint8_t>(entry.di());
    std::string device;
    for (std::uint16_t i = 0; i < 8; ++i) {
        const std::uint8_t ch = memory_.read8(entry.bp(), static_cast<std::uint16_t>(entry.si() + 10 + i));
        if (ch != ' ') device += static_cast<char>(ch);
    }
    const bool dos3 = version_at_least(3);
    auto put = [this](std::string_view text) { return console_text(text); };
    const std::string message =
        fmt::format("\r\n{} error {} device {}\r\n", error_text(code), (flags & 1) ? "writing" : "reading", device);
    co_await put(message);
    std::string prompt = "Abort, Retry, Ignore";
    if (dos3) {
        prompt = "Abort";
        if (flags & 0x10) prompt += ", Retry";
        if (flags & 0x20) prompt += ", Ignore";
        if (flags & 0x08) prompt += ", Fail";
    }
    prompt += "?";
    std::uint8_t answer = 0xFF;
    while (answer == 0xFF) {
        co_await put(prompt);
        // A key from the keyboard itself, whatever standard input is.
        std::uint16_t word = 0;
        for (;;) {
            r.set_ah(0x11);
            {
                HostKeyboardCall mark(host_);
                co_await host_.guest(rom::Entry::CallInt16);
            }
            if (!r.flag(cpu::ZF)) {
                r.set_ah(0x10);
                {
                    HostKeyboardCall mark(host_);
                    co_await host_.guest(rom::Entry::CallInt16);
                }
                word = r.ax();
                if (word != 0) break;
                continue;
            }
            host_.report_poll(PollKind::Keyboard, true, InputWait::Block);
            co_await host_.guest(rom::Entry::Idle);
        }
        const auto ch = static_cast<std::uint8_t>(word);
        const char key = static_cast<char>(std::toupper(ch));
        if (ch >= 0x20 && ch < 0x7F) co_await put(std::string(1, static_cast<char>(ch)));
        co_await put("\r\n");
        if (key == 'A')
            answer = 2;
        else if (key == 'R' && (!dos3 || (flags & 0x10)))
            answer = 1;
        else if (key == 'I' && (!dos3 || (flags & 0x20)))
            answer = 0;
        else if (key == 'F' && dos3 && (flags & 0x08))
            answer = 3;
    }
    r = entry;
    r.set_al(answer);
}

// DOS's own messages outside any DOS call (the shell's question, the divide overflow): straight
// to the console through INT 29h, on the stack of whatever is running, whatever the redirection.
Task<void> Dos::console_text(std::string_view text) {
    cpu::Registers& r = host_.regs();
    for (const char ch : text) {
        host_.console().put(static_cast<std::uint8_t>(ch));
        r.set_al(static_cast<std::uint8_t>(ch));
        co_await host_.guest(rom::Entry::CallInt29);
    }
}

Task<void> Dos::divide_overflow() {
    co_await console_text("\r\nDivide overflow\r\n");
    co_await terminate(TerminationType::CtrlC, 0, true);
}

// ---------------------------------------------------------------- handle I/O

Task<void> Dos::fn_write(Call& c) {
    OpenFile* f = handle_file(c.caller.bx());
    if (!f) {
        set_error(c, 6);
        co_return;
    }
    const std::uint16_t count = c.caller.cx();
    const std::uint16_t seg = c.caller.ds();
    const std::uint16_t base = c.caller.dx();
    auto byte_at = [&](std::uint16_t i) { return memory_.read8(seg, static_cast<std::uint16_t>(base + i)); };
    std::uint16_t written = 0;
    switch (f->kind) {
        case OpenFile::Kind::Con:
            for (; written < count; ++written) {
                const std::uint8_t b = byte_at(written);
                if (f->raw) {
                    co_await con_write(c, b);
                    continue;
                }
                if (b == kCtrlZ) break;  // cooked console output stops at ^Z
                if (++output_count_ >= 64) {
                    output_count_ = 0;
                    co_await statchk(c, std::nullopt);
                }
                co_await put_char(c, f, b, true);
            }
            break;
        case OpenFile::Kind::Capture: {
            const std::uint64_t room =
                streams_.output_limit ? *streams_.output_limit - std::min(*streams_.output_limit, captured_) : count;
            const auto n = static_cast<std::uint16_t>(std::min<std::uint64_t>(room, count));
            memory_.read_buffer(seg, base, n,
                                [&](std::span<const std::uint8_t> piece) { host_.redirected_output().write(piece); });
            captured_ += n;
            host_.count_bulk_transfer(n);
            written = n;  // a full disk: the write comes back short, without an error
            f->written = true;
            break;
        }
        case OpenFile::Kind::Prn:
            for (; written < count;) {
                const std::uint8_t b = byte_at(written);
                if (!f->raw && b == kCtrlZ) break;
                if (!f->raw) co_await dskstatchk(c);
                const DeviceResult result = co_await prn_write_byte(c, b);
                if (result.ok) {
                    ++written;
                    continue;
                }
                const Answer answer = co_await critical_error(c, result.error, true, dosmem::kPrnHeader);
                if (answer == Answer::Retry) continue;
                if (answer == Answer::Ignore) {
                    ++written;
                    continue;
                }
                set_error(c, 5);  // Fail: access denied; 59h tells "fail on INT 24"
                extended_error_ = kFailOnInt24;
                co_return;
            }
            break;
        case OpenFile::Kind::InputBytes: set_error(c, 5); co_return;
        case OpenFile::Kind::Disk:
            written = disk_write(c, *f, count);
            if (c.carry) co_return;
            break;
        default:
            written = count;  // NUL and the absent serial port take everything
            break;
    }
    c.result.ax() = written;
}

Task<void> Dos::fn_read(Call& c) {
    OpenFile* f = handle_file(c.caller.bx());
    if (!f) {
        set_error(c, 6);
        co_return;
    }
    const std::uint16_t count = c.caller.cx();
    const std::uint16_t seg = c.caller.ds();
    const std::uint16_t base = c.caller.dx();
    std::uint16_t n = 0;
    switch (f->kind) {
        case OpenFile::Kind::InputBytes:
            while (n < count && f->position < streams_.input_bytes.size())
                memory_.write8(seg, static_cast<std::uint16_t>(base + n++), streams_.input_bytes[f->position++]);
            break;
        case OpenFile::Kind::Con:
            if (!f->raw) {
                n = co_await read_con_line(c, *f, count);
                break;
            }
            // Raw: the characters asked for, as they come, with no echo and no ^C check.
            for (; n < count; ++n) {
                const std::uint8_t ch = co_await con_key(c, false);
                memory_.write8(seg, static_cast<std::uint16_t>(base + n), ch);
            }
            break;
        case OpenFile::Kind::Capture:
        case OpenFile::Kind::Prn: set_error(c, 5); co_return;
        case OpenFile::Kind::Disk:
            n = disk_read(c, *f, count);
            if (c.carry) co_return;
            break;
        default: break;  // NUL and AUX give end of file
    }
    c.result.ax() = n;
}

void Dos::fn_ioctl(Call& c) {
    const std::uint8_t sub = c.caller.al();
    OpenFile* f = (sub <= 0x07 || sub == 0x0A) ? handle_file(c.caller.bx()) : nullptr;
    if ((sub <= 0x07 || sub == 0x0A) && !f) {
        set_error(c, 6);
        return;
    }
    auto info = [](const OpenFile& file) -> std::uint16_t {
        const std::uint16_t raw = file.raw ? 0x20 : 0;
        switch (file.kind) {
            case OpenFile::Kind::Con: return static_cast<std::uint16_t>(0x80D3 | raw);
            case OpenFile::Kind::Prn: return static_cast<std::uint16_t>(0xA0C0 | raw);
            case OpenFile::Kind::Aux: return static_cast<std::uint16_t>(0x80C0 | raw);
            case OpenFile::Kind::Nul: return static_cast<std::uint16_t>(0x80C4 | raw);
            case OpenFile::Kind::Capture: return file.written ? 0x0002 : 0x0042;  // a file on C:
            case OpenFile::Kind::InputBytes: return 0x0042;
            case OpenFile::Kind::Disk:  // the drive number, and whether it was written since it was opened
                return static_cast<std::uint16_t>((file.written ? 0 : 0x40) | (file.drive & 0x3F));
        }
        return 0;
    };
    switch (sub) {
        case 0x00:
            c.result.dx() = info(*f);
            c.result.ax() = c.result.dx();
            break;
        case 0x01: {
            const bool device = (info(*f) & 0x80) != 0;
            if (!device || c.caller.dh() != 0) {
                set_error(c, 1);
                break;
            }
            f->raw = (c.caller.dl() & 0x20) != 0;
            break;
        }
        case 0x06:  // input status
            c.result.set_al(0xFF);
            if ((f->kind == OpenFile::Kind::InputBytes || f->kind == OpenFile::Kind::Disk) && !file_byte(*f))
                c.result.set_al(0);
            // A file output is redirected to is always at its end: nothing to read.
            if (f->kind == OpenFile::Kind::Capture) c.result.set_al(0);
            if (f->kind == OpenFile::Kind::Con && !con_pending_ && host_.keyboard_buffer_empty()) c.result.set_al(0);
            break;
        case 0x07:  // output status
            c.result.set_al(0xFF);
            if (f->kind == OpenFile::Kind::Prn && !(host_.printer_status() & Printer::kNotBusy)) c.result.set_al(0);
            break;
        case 0x08:
        case 0x09: {
            // Drives: not removable; local (the device attribute word, no remote bit).
            const int drive = c.caller.bl() == 0 ? drives_.current() : c.caller.bl() - 1;
            if (!drives_.exists(drive)) {
                set_error(c, doserr::kInvalidDrive);
                break;
            }
            if (sub == 0x08)
                c.result.ax() = 1;
            else
                c.result.dx() = 0;
            break;
        }
        default: set_error(c, 1); break;
    }
}

// A device by its name (from any directory, with any extension): a handle on its file-table
// entry.
std::uint16_t Dos::open_device(std::string_view device, Call& c) {
    std::optional<std::uint8_t> index;
    if (!free_handle()) {
        set_error(c, doserr::kTooManyOpenFiles);
        return 0xFFFF;
    }
    if (device == "CON")
        index = 0;
    else if (device == "AUX" || device.starts_with("COM"))
        index = 1;
    else if (device == "PRN" || device == "LPT1")
        index = 2;
    else if ((index = new_file_entry()))
        sft_[*index] = {OpenFile::Kind::Nul};  // NUL, CLOCK$, ports with nothing on them
    if (!index) {
        set_error(c, doserr::kTooManyOpenFiles);
        return 0xFFFF;
    }
    return install_handle(*index);
}

}  // namespace pc
