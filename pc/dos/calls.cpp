// INT 21h: entry, the function table, and the functions that need no device work.
#include <fmt/format.h>

#include <algorithm>

#include "dos/dos.hpp"
#include "rom/layout.hpp"

namespace pc {

namespace {

// Functions DOS lets a critical-error handler call: the character functions and 59h, which run
// on a stack of their own then, 30h, and those that use no DOS stack at all (33h, 50h, 51h,
// 62h). Any other call ends DOS's critical-error state.
bool allowed_in_error_mode(std::uint8_t f) {
    return (f >= 0x01 && f <= 0x0C) || f == 0x30 || f == 0x33 || f == 0x50 || f == 0x51 || f == 0x59 || f == 0x62;
}

// Functions that report success or failure in CF.
bool reports_carry(std::uint8_t f) { return f >= 0x38 && f != 0x4C && f != 0x50 && f != 0x51 && f != 0x62; }

// Functions whose DS:DX is a pointer worth showing in the trace.
bool takes_pointer(std::uint8_t f) {
    // clang-format off
    switch (f) {
        case 0x09: case 0x0A: case 0x1A: case 0x25: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D:
        case 0x3F: case 0x40: case 0x41: case 0x43: case 0x4B: case 0x4E: case 0x56:
            return true;
        default:
            return false;
    }
    // clang-format on
}

}  // namespace

// What 59h adds to an error code: class, suggested action and locus, as DOS 5 gives them.
Dos::ErrorClass Dos::error_class(std::uint16_t code) {
    struct Row {
        std::uint16_t code;
        ErrorClass e;
    };
    // clang-format off
    static constexpr Row kRows[] = {
        {doserr::kInvalidFunction, {7, 4, 1}},  {doserr::kFileNotFound, {8, 3, 2}},   {doserr::kPathNotFound, {8, 3, 2}},
        {doserr::kTooManyOpenFiles, {1, 4, 1}}, {doserr::kAccessDenied, {3, 3, 2}},   {doserr::kInvalidHandle, {7, 4, 1}},
        {doserr::kArenaTrashed, {7, 5, 5}},     {doserr::kNotEnoughMemory, {1, 4, 5}}, {doserr::kInvalidBlock, {7, 4, 5}},
        {doserr::kBadEnvironment, {7, 4, 5}},   {doserr::kBadFormat, {9, 3, 1}},      {doserr::kInvalidAccess, {7, 4, 1}},
        {doserr::kInvalidDrive, {8, 3, 2}},     {doserr::kCurrentDirectory, {3, 3, 2}}, {doserr::kNotSameDevice, {13, 3, 2}},
        {doserr::kNoMoreFiles, {8, 3, 2}},      {0x19, {5, 1, 2}},                    {doserr::kFileExists, {12, 3, 2}},
        {doserr::kFailOnInt24, {13, 4, 2}},
    };
    // clang-format on
    for (const auto& row : kRows)
        if (row.code == code) return row.e;
    return {13, 1, 1};  // unknown
}

Dos::Call Dos::begin_call() {
    Call c;
    cpu::Registers& r = host_.regs();
    c.caller = r;
    c.result = r;
    c.function = r.ah();
    c.error_mode = error_mode_;
    c.dos_ss = dosmem::kSegment;
    // DOS works on its own stack. A call that arrives while DOS is itself running guest code on
    // that stack (an interrupt routine calling DOS) carries on below what is in use there.
    const bool on_dos_stack = r.ss() == dosmem::kSegment;
    c.dos_sp = on_dos_stack ? static_cast<std::uint16_t>((r.sp() - 32) & ~1u) : dosmem::kStackTop;
    // What a guest call from DOS needs below that: its interrupt frames and a handler's pushes.
    c.stack_used_up = on_dos_stack && r.sp() < dosmem::kStackBottom + 32 + 64;
    if (current_psp_) {
        memory_.write16(current_psp_, 0x2E, r.sp());
        memory_.write16(current_psp_, 0x30, r.ss());
    }
    ++active_calls_;
    ++indos_;
    sync_indos();
    return c;
}

void Dos::finish_call(Call& c) {
    cpu::Registers& r = host_.regs();
    r = c.result;
    r.ss() = c.caller.ss();
    r.sp() = c.caller.sp();
    r.cs() = c.caller.cs();
    r.ip = c.caller.ip;
    r.flags = c.caller.flags;
    // Results in the flags go into the caller's interrupt frame, which IRET takes them from.
    const auto flags_at = static_cast<std::uint16_t>(c.caller.sp() + 4);
    std::uint16_t frame = memory_.read16(c.caller.ss(), flags_at);
    auto set = [&](std::uint16_t bit, bool on) { frame = static_cast<std::uint16_t>(on ? frame | bit : frame & ~bit); };
    if (reports_carry(c.function)) set(cpu::CF, c.carry);
    if (c.zero_flag) set(cpu::ZF, *c.zero_flag);
    memory_.write16(c.caller.ss(), flags_at, frame);
    --indos_;
    sync_indos();
    trace_result(c);
}

void Dos::trace_result(const Call& c) {
    if (!host_.trace().enabled()) return;
    const auto& in = c.caller;
    const auto& out = c.result;
    std::string line = fmt::format("INT 21h AH={:02X} AL={:02X} BX={:04X} CX={:04X} DX={:04X}", in.ah(), in.al(),
                                   in.bx(), in.cx(), in.dx());
    if (takes_pointer(c.function)) line += fmt::format(" DS={:04X}", in.ds());
    line += " ->";
    line += fmt::format(" AX={:04X}", out.ax());
    if (out.bx() != in.bx()) line += fmt::format(" BX={:04X}", out.bx());
    if (out.cx() != in.cx()) line += fmt::format(" CX={:04X}", out.cx());
    if (out.dx() != in.dx()) line += fmt::format(" DX={:04X}", out.dx());
    if (out.es() != in.es()) line += fmt::format(" ES={:04X}", out.es());
    if (reports_carry(c.function)) line += fmt::format(" CF={}", c.carry ? 1 : 0);
    if (c.function == 0x06 && in.dl() == 0xFF) line += fmt::format(" ZF={}", out.al() == 0 ? 1 : 0);
    // A handle call on a disk file says which file.
    static constexpr std::uint8_t kHandleCalls[] = {0x3F, 0x40, 0x42, 0x44, 0x45, 0x46, 0x57, 0x5C, 0x68};
    if (std::find(std::begin(kHandleCalls), std::end(kHandleCalls), c.function) != std::end(kHandleCalls))
        if (const OpenFile* f = handle_file(in.bx()); f && f->kind == OpenFile::Kind::Disk) line += " " + f->dos_path;
    host_.trace().add(host_.instructions(), std::move(line));
}

void Dos::set_error(Call& c, std::uint16_t code) {
    c.carry = true;
    c.result.ax() = code;
    extended_error_ = code;
}

Task<void> Dos::guest_bios(Call& c, rom::Entry entry) {
    cpu::Registers& r = host_.regs();
    r.ss() = c.dos_ss;
    r.sp() = c.dos_sp;
    r.set_flag(cpu::IF, true);  // DOS does its work with interrupts on
    co_await host_.guest(entry);
}

Task<void> Dos::int21() {
    Call c = begin_call();
    const ActiveCall active{*this};
    if (c.stack_used_up) {
        host_.fault(fmt::format("DOS was re-entered too deeply: its stack is used up by {} nested calls",
                                host_.live_services()));
        co_await host_.abandon();
    }
    if (c.error_mode && !allowed_in_error_mode(c.function)) leave_error_mode(c);
    if (break_on_ && c.function > 0x0C) co_await dskstatchk(c);
    co_await dispatch(c);
    if (c.transferred) {
        --indos_;
        sync_indos();
        co_return;
    }
    finish_call(c);
}

// A call DOS does not allow inside a critical-error handler, made while one is on: the handler
// has returned to the program rather than to DOS (as programs may: it takes DOS's frame off the
// stack and IRETs through the program's INT 21h), or it breaks the rule. Either way DOS's
// critical-error state ends here, as MS-DOS ends it, and the call waiting on its INT 24h is given
// up: it will never be resumed, and DOS has no room left on its stack for its return anyway.
void Dos::leave_error_mode(const Call& c) {
    error_mode_ = false;
    sync_indos();
    const std::string why = fmt::format(
        "the INT 24h handler answered DOS after calling DOS function {:02X}h, which ends DOS's "
        "critical-error state and gives up the call that raised it (inside the handler DOS allows "
        "only 01h-0Ch, 30h, 33h, 50h, 51h, 59h and 62h)",
        c.function);
    if (host_.give_up_services_waiting_on(rom::Entry::CallInt24, why) > 0)
        host_.trace().log_note(host_.instructions(),
                               "INT 21h function {:02X}h: the INT 24h handler is taken as returned to the program, "
                               "not to DOS; DOS's critical-error state dropped",
                               c.function);
    else
        host_.trace().log_note(host_.instructions(), "INT 21h function {:02X}h called inside a critical-error handler",
                               c.function);
}

Task<void> Dos::int20() {
    Call c = begin_call();
    const ActiveCall active{*this};
    const std::uint16_t caller_cs = memory_.read16(c.caller.ss(), static_cast<std::uint16_t>(c.caller.sp() + 2));
    if (caller_cs != current_psp_)
        host_.trace().log_note(host_.instructions(), "INT 20h from CS={:04X}, which is not the PSP {:04X}", caller_cs,
                               current_psp_);
    co_await terminate(TerminationType::Normal, 0);
}

Task<void> Dos::int27() {
    Call c = begin_call();
    const ActiveCall active{*this};
    // DX = bytes to keep from the PSP on.
    std::uint16_t largest = 0;
    const auto paragraphs = static_cast<std::uint16_t>((std::uint32_t{c.caller.dx()} + 15) / 16);
    resize_block(current_psp_, std::max<std::uint16_t>(paragraphs, 0x10), largest);
    co_await terminate(TerminationType::Resident, 0);
}

Task<void> Dos::dispatch(Call& c) {
    cpu::Registers& out = c.result;
    const cpu::Registers& in = c.caller;
    const std::uint8_t f = c.function;

    // DOS 1 knows nothing above 2Eh, DOS 2 nothing above 57h: unknown functions give AL = 0.
    if ((version_.major < 2 && f > 0x2E) || (version_.major < 3 && f > 0x57)) {
        out.set_al(0);
        co_return;
    }

    switch (f) {
        case 0x00: co_await terminate(TerminationType::Normal, 0); co_return;
        case 0x01: co_await fn_read_echo(c); break;
        case 0x02:
            co_await output_char(c, in.dl());
            out.set_al(in.dl());
            break;
        case 0x03:  // no serial device: reads give nothing
            out.set_al(0x1A);
            break;
        case 0x04: break;
        case 0x05: co_await fn_printer_out(c); break;
        case 0x06: co_await fn_direct_console(c); break;
        case 0x07: out.set_al(co_await read_char(c, false)); break;
        case 0x08: out.set_al(co_await read_char(c, true)); break;
        case 0x09: co_await fn_print_string(c); break;
        case 0x0A: co_await fn_buffered_input(c); break;
        case 0x0B: {
            const auto waiting = co_await statchk(c, InputWait::Peek);
            out.set_al(waiting ? 0xFF : 0x00);
            break;
        }
        case 0x0C: co_await fn_flush_and_run(c); break;
        case 0x0D: break;
        case 0x0E: fn_select_drive(c); break;
        case 0x19: out.set_al(static_cast<std::uint8_t>(drives_.current())); break;
        case 0x1B: fn_allocation_info(c, drives_.current()); break;
        case 0x1C: fn_allocation_info(c, in.dl() == 0 ? drives_.current() : in.dl() - 1); break;
        case 0x1A:
            dta_segment_ = in.ds();
            dta_offset_ = in.dx();
            break;
        case 0x25: set_vector(in.al(), in.ds(), in.dx()); break;
        case 0x29: fn_parse_name(c); break;
        case 0x2A: fn_get_date(c); break;
        case 0x38: fn_country(c); break;
        case 0x2B: fn_set_date(c); break;
        case 0x2C: fn_get_time(c); break;
        case 0x2D: fn_set_time(c); break;
        case 0x2F:
            out.es() = dta_segment_;
            out.bx() = dta_offset_;
            break;
        case 0x30:
            if (version_.major < 2) {
                out.ax() = 0;  // DOS 1 has no version call: AL comes back 0
            } else {
                out.set_al(version_.major);
                out.set_ah(version_.minor);
                out.bx() = 0xFF00;  // MS-DOS
                out.cx() = 0;
            }
            break;
        case 0x31: {
            std::uint16_t largest = 0;
            resize_block(current_psp_, std::max<std::uint16_t>(in.dx(), 0x10), largest);
            co_await terminate(TerminationType::Resident, in.al());
            co_return;
        }
        case 0x33:
            switch (in.al()) {
                case 0x00: out.set_dl(break_on_ ? 1 : 0); break;
                case 0x01: break_on_ = (in.dl() & 1) != 0; break;
                case 0x02: {
                    const bool old = break_on_;
                    break_on_ = (in.dl() & 1) != 0;
                    out.set_dl(old ? 1 : 0);
                    break;
                }
                case 0x05: out.set_dl(3); break;  // booted from C:
                case 0x06:
                    out.bx() = static_cast<std::uint16_t>((version_.minor << 8) | version_.major);
                    out.dx() = 0x1000;  // revision 0, DOS in the HMA
                    break;
                default: out.set_al(0xFF); break;
            }
            break;
        case 0x34:
            out.es() = dosmem::kSegment;
            out.bx() = dosmem::kInDos;
            break;
        case 0x35:
            out.es() = vector_segment(in.al());
            out.bx() = vector_offset(in.al());
            break;
        case 0x36: fn_free_space(c); break;
        case 0x37:
            out.set_al(0);
            out.set_dl('/');
            break;
        case 0x39: fn_make_directory(c); break;
        case 0x3A: fn_remove_directory(c); break;
        case 0x3B: fn_change_directory(c); break;
        case 0x3C: fn_create(c, false); break;
        case 0x3D: fn_open(c); break;
        case 0x3E: fn_close(c); break;
        case 0x3F: co_await fn_read(c); break;
        case 0x40: co_await fn_write(c); break;
        case 0x41: fn_delete(c); break;
        case 0x42: fn_seek(c); break;
        case 0x43: fn_attributes(c); break;
        case 0x44: fn_ioctl(c); break;
        case 0x45:
        case 0x46: {
            const std::uint8_t index =
                in.bx() < 20 ? memory_.read8(current_psp_, static_cast<std::uint16_t>(0x18 + in.bx())) : 0xFF;
            if (index >= sft_.size() || sft_[index].refs == 0) {  // not open, or the table entry is nonsense
                set_error(c, 6);
                break;
            }
            std::uint16_t target = 0xFFFF;
            if (f == 0x46) {
                if (in.cx() >= 20) {
                    set_error(c, 6);
                    break;
                }
                if (in.cx() == in.bx()) break;  // already the same
                close_handle(in.cx());
                target = in.cx();
            } else {
                for (std::uint16_t h = 0; h < 20; ++h)
                    if (memory_.read8(current_psp_, static_cast<std::uint16_t>(0x18 + h)) == 0xFF) {
                        target = h;
                        break;
                    }
                if (target == 0xFFFF) {
                    set_error(c, 4);
                    break;
                }
                out.ax() = target;
            }
            memory_.write8(current_psp_, static_cast<std::uint16_t>(0x18 + target), index);
            ++sft_[index].refs;
            break;
        }
        case 0x47: fn_current_directory(c); break;
        case 0x48: {
            std::uint16_t largest = 0;
            const auto segment = allocate(in.bx(), current_psp_, largest);
            if (segment) {
                out.ax() = *segment;
            } else {
                set_error(c, chain_intact() ? 8 : 7);  // 7: memory control blocks destroyed
                out.bx() = largest;
            }
            break;
        }
        case 0x49:
            if (!free_block(in.es())) set_error(c, 9);
            break;
        case 0x4A: {
            std::uint16_t largest = 0;
            if (const std::uint8_t error = resize_block(in.es(), in.bx(), largest); error != 0) {
                set_error(c, error);
                if (error == 8) out.bx() = largest;
            }
            break;
        }
        case 0x4B: fn_exec(c); break;
        case 0x4C: co_await terminate(TerminationType::Normal, in.al()); co_return;
        case 0x4D:
            out.ax() = last_exit_word_;
            last_exit_word_ = 0;
            break;
        case 0x50: current_psp_ = in.bx(); break;
        case 0x51:
        case 0x62: out.bx() = current_psp_; break;
        case 0x4E: fn_find_first(c); break;
        case 0x4F: fn_find_next(c); break;
        case 0x2E:  // VERIFY ON or OFF: kept for 54h; a host directory's writes need no reading back
            verify_ = (in.al() & 1) != 0;
            break;
        case 0x54: out.set_al(verify_ ? 1 : 0); break;
        case 0x56: fn_rename(c); break;
        case 0x57: fn_file_stamp(c); break;
        case 0x58:  // the allocation strategy; there are no upper memory blocks to link
            if (in.al() == 0x00) {
                out.ax() = allocation_strategy_;
            } else if (const auto high = static_cast<std::uint16_t>(in.bx() & ~0x3Fu);
                       in.al() == 0x01 && (in.bx() & 0x3F) <= 2 && (high == 0 || high == 0x40 || high == 0x80)) {
                allocation_strategy_ = in.bx();  // the high bits ask for upper memory first or only: there is none
            } else if (in.al() == 0x02) {
                out.set_al(0);  // not linked
            } else if (in.al() != 0x03 || in.bx() != 0) {  // unlinking what is not linked is no fault
                set_error(c, 1);
            }
            break;
        case 0x59: {
            const ErrorClass e = error_class(extended_error_);
            out.ax() = extended_error_;
            out.set_bh(e.error_class);
            out.set_bl(e.action);
            out.set_ch(e.locus);
            break;
        }
        case 0x5A: fn_create_temporary(c); break;
        case 0x5B: fn_create(c, true); break;
        case 0x5C:
        case 0x68: fn_handle_check(c); break;
        case 0x6C:
            if (!version_at_least(4)) {
                set_error(c, doserr::kInvalidFunction);
                break;
            }
            fn_extended_open(c);
            break;
        case 0x66:
            out.bx() = 437;
            out.dx() = 437;
            break;
        case 0x67: break;
        default:
            if (f >= 0x38) {
                set_error(c, doserr::kInvalidFunction);
            } else if ((f >= 0x0F && f <= 0x17) || (f >= 0x21 && f <= 0x24) || f == 0x27 || f == 0x28) {
                out.set_al(0xFF);  // the FCB functions fail with AL = FFh
                extended_error_ = doserr::kInvalidFunction;
            } else {
                out.set_al(0);
            }
            host_.trace().log(host_.instructions(), "INT 21h function {:02X}h is not provided", f);
            break;
    }
}

}  // namespace pc
