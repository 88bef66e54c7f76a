#include "dos/devices.hpp"

#include <fmt/format.h>

#include <cctype>

#include "dos/console.hpp"
#include "dos/errors.hpp"
#include "dos/process.hpp"
#include "printer/printer.hpp"

namespace pc::dos {

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;

// How the PRN driver turns INT 17h status into a critical-error code.
std::uint8_t classify(std::uint8_t status) {
    if (status & Printer::kIoError) return (status & Printer::kPaperOut) ? criterr::kPaperOut : criterr::kWriteFault;
    return criterr::kNotReady;  // a timeout alone
}

}  // namespace

// ---------------------------------------------------------------- PRN

// The driver's output status: busy keeps DOS waiting (with the console ^C check each time
// round); error lines are a device error.
Task<PrnDevice::Result> PrnDevice::output_status(Call& c) {
    cpu::Registers& r = kernel_.host().regs();
    for (;;) {
        r.set_ah(0x02);
        r.dx() = 0;
        co_await kernel_.guest_bios(c, rom::Entry::CallInt17);
        const std::uint8_t status = r.ah();
        if (status & Printer::kIoError) co_return Result{false, classify(status)};
        if (status & Printer::kNotBusy) co_return Result{};
        co_await console_.dskstatchk(c);
        co_await console_.idle(c);
    }
}

// The driver's write of one byte: INT 17h 00h; only a timeout is tried again, twice in all; an
// error without the timeout bit is passed over, as the DOS 4-5 driver does.
Task<PrnDevice::Result> PrnDevice::write_byte(Call& c, std::uint8_t byte) {
    cpu::Registers& r = kernel_.host().regs();
    std::uint8_t status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r.set_ah(0x00);
        r.set_al(byte);
        r.dx() = 0;
        co_await kernel_.guest_bios(c, rom::Entry::CallInt17);
        status = r.ah();
        if (!(status & Printer::kTimeout)) co_return Result{};
    }
    co_return Result{false, classify(status)};
}

Task<void> PrnDevice::put_byte(Call& c, std::uint8_t byte) {
    using Answer = CriticalErrors::Answer;
    for (;;) {
        const Result status = co_await output_status(c);
        if (status.ok) break;
        const Answer answer = co_await errors_.raise(c, status.error, true, dosmem::kPrnHeader);
        if (answer != Answer::Retry) co_return;
    }
    for (;;) {
        const Result written = co_await write_byte(c, byte);
        if (written.ok) co_return;
        const Answer answer = co_await errors_.raise(c, written.error, true, dosmem::kPrnHeader);
        if (answer != Answer::Retry) co_return;
    }
}

Task<void> PrnDevice::put(Call& c, OpenFile&, std::uint8_t byte, bool) { co_await put_byte(c, byte); }

Task<std::uint16_t> PrnDevice::read(Call& c, OpenFile&, Buffer, std::uint16_t) {
    kernel_.set_error(c, doserr::kAccessDenied);
    co_return 0;
}

// A cooked write stops at ^Z and looks for ^C on the console before each byte; a byte the
// printer refuses is a critical error, and Fail fails the write (access denied; 59h says "fail
// on INT 24").
Task<std::uint16_t> PrnDevice::write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) {
    using Answer = CriticalErrors::Answer;
    std::uint16_t written = 0;
    while (written < count) {
        const std::uint8_t b = kernel_.memory().read8(at.segment, static_cast<std::uint16_t>(at.offset + written));
        if (!f.raw && b == kCtrlZ) break;
        if (!f.raw) co_await console_.dskstatchk(c);
        const Result result = co_await write_byte(c, b);
        if (result.ok) {
            ++written;
            continue;
        }
        const Answer answer = co_await errors_.raise(c, result.error, true, dosmem::kPrnHeader);
        if (answer == Answer::Retry) continue;
        if (answer == Answer::Ignore) {
            ++written;
            continue;
        }
        kernel_.set_error(c, doserr::kAccessDenied);
        kernel_.extended_error = doserr::kFailOnInt24;
        co_return 0;
    }
    co_return written;
}

bool PrnDevice::output_ready() const { return (kernel_.host().printer_status() & Printer::kNotBusy) != 0; }

// ---------------------------------------------------------------- critical errors

CriticalErrors::Answer CriticalErrors::translate(std::uint8_t al, std::uint8_t allowed) const {
    if (!kernel_.version_at_least(3)) {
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

// As MS-DOS issues INT 24h from its own code, DS is DOS's data segment and ES the device
// header's segment (BP): a handler that wants its own data must load DS itself.
Task<CriticalErrors::Answer> CriticalErrors::raise(Call& c, std::uint8_t code, bool write,
                                                   std::uint16_t device_header) {
    static constexpr std::string_view kNames[] = {"Ignore", "Retry", "Abort", "Fail"};
    DosHost& host = kernel_.host();
    if (kernel_.error_mode) {
        // A device error inside the handler itself is not asked about again.
        const Answer a = kernel_.version_at_least(3) ? Answer::Fail : Answer::Ignore;
        host.trace().log_note(host.instructions(), "critical error {:02X}h inside the INT 24h handler: {}", code,
                              kNames[static_cast<int>(a)]);
        co_return a;
    }
    const std::uint8_t allowed = kernel_.version_at_least(3) ? 0x38 : 0x00;
    const auto ah = static_cast<std::uint8_t>(0x80 | allowed | 0x06 | (write ? 1 : 0));

    Memory& memory = kernel_.memory();
    cpu::Registers& r = host.regs();
    const cpu::Registers& k = c.caller;
    r = k;
    auto push = [&](std::uint16_t v) {
        r.sp() = static_cast<std::uint16_t>(r.sp() - 2);
        memory.write16(r.ss(), r.sp(), v);
    };
    for (const std::uint16_t v : {k.es(), k.ds(), k.bp(), k.di(), k.si(), k.dx(), k.cx(), k.bx(), k.ax()}) push(v);
    r.ax() = static_cast<std::uint16_t>(ah << 8);
    r.di() = code;
    r.bp() = dosmem::kSegment;
    r.si() = device_header;
    r.ds() = dosmem::kSegment;
    r.es() = r.bp();
    const cpu::Registers handed = r;

    kernel_.error_mode = true;
    --kernel_.indos;
    kernel_.sync_indos();
    co_await host.guest(rom::Entry::CallInt24);
    const std::uint8_t al = r.al();
    kernel_.error_mode = false;
    ++kernel_.indos;
    kernel_.sync_indos();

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
            host.trace().log_note(host.instructions(), "INT 24h handler changed {}: {:04X} -> {:04X}", k2.name,
                                  k2.before, k2.after);

    const Answer answer = translate(al, allowed);
    host.trace().log(host.instructions(), "INT 24h AH={:02X} DI={:04X} BP:SI={:04X}:{:04X} -> AL={:02X} {}", ah, code,
                     dosmem::kSegment, device_header, al, kNames[static_cast<int>(answer)]);
    if (answer == Answer::Abort) co_await processes_.terminate(TerminationType::CriticalError, 0);
    co_return answer;
}

// The handler has returned to the program rather than to DOS (as programs may: it takes DOS's
// frame off the stack and IRETs through the program's INT 21h), or it breaks the rule. Either
// way DOS's critical-error state ends here, as MS-DOS ends it, and the call waiting on its INT 24h
// is given up: it will never be resumed, and DOS has no room left on its stack for its return.
void CriticalErrors::leave_error_mode(const Call& c) {
    DosHost& host = kernel_.host();
    kernel_.error_mode = false;
    kernel_.sync_indos();
    const std::string why = fmt::format(
        "the INT 24h handler answered DOS after calling DOS function {:02X}h, which ends DOS's "
        "critical-error state and gives up the call that raised it (inside the handler DOS allows "
        "only 01h-0Ch, 30h, 33h, 50h, 51h, 59h and 62h)",
        c.function);
    if (host.give_up_services_waiting_on(rom::Entry::CallInt24, why) > 0)
        host.trace().log_note(host.instructions(),
                              "INT 21h function {:02X}h: the INT 24h handler is taken as returned to the program, "
                              "not to DOS; DOS's critical-error state dropped",
                              c.function);
    else
        host.trace().log_note(host.instructions(), "INT 21h function {:02X}h called inside a critical-error handler",
                              c.function);
}

Task<void> CriticalErrors::shell_handler() {
    DosHost& host = kernel_.host();
    Memory& memory = kernel_.memory();
    cpu::Registers& r = host.regs();
    const cpu::Registers entry = r;
    const std::uint8_t flags = entry.ah();
    const auto code = static_cast<std::uint8_t>(entry.di());
    std::string device;
    for (std::uint16_t i = 0; i < 8; ++i) {
        const std::uint8_t ch = memory.read8(entry.bp(), static_cast<std::uint16_t>(entry.si() + 10 + i));
        if (ch != ' ') device += static_cast<char>(ch);
    }
    const bool dos3 = kernel_.version_at_least(3);
    auto put = [this](std::string_view s) { return console_.console_text(s); };
    const std::string message =
        fmt::format("\r\n{} error {} device {}\r\n", text(code), (flags & 1) ? "writing" : "reading", device);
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
                HostKeyboardCall mark(host);
                co_await host.guest(rom::Entry::CallInt16);
            }
            if (!r.flag(cpu::ZF)) {
                r.set_ah(0x10);
                {
                    HostKeyboardCall mark(host);
                    co_await host.guest(rom::Entry::CallInt16);
                }
                word = r.ax();
                if (word != 0) break;
                continue;
            }
            host.report_poll(PollKind::Keyboard, true, InputWait::Block);
            co_await host.guest(rom::Entry::Idle);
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

std::string_view CriticalErrors::text(std::uint8_t code) {
    static constexpr std::string_view kTexts[] = {
        "Write protect",   "Bad unit",   "Not ready",       "Bad command",      "Data",
        "Bad call format", "Seek",       "Non-DOS disk",    "Sector not found", "Printer out of paper",
        "Write fault",     "Read fault", "General failure",
    };
    return code < std::size(kTexts) ? kTexts[code] : kTexts[criterr::kGeneralFailure];
}

}  // namespace pc::dos
