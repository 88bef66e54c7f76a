// INT 21h: the call's entry and exit, and the table of functions. Each function's row says its
// first DOS version, its work, whether it reports success or failure in CF, what its trace line
// shows besides the registers, and whether a critical-error handler may call it; a number with
// no row is a function this DOS does not provide: error 1 (CF set) from 38h on, AL = FFh below,
// where DOS's first functions report failure, and a trace line that says so.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "dos/country.hpp"
#include "dos/dos.hpp"
#include "dos/errors.hpp"
#include "dos/parse.hpp"
#include "rom/layout.hpp"

namespace pc {

using dos::Call;

namespace {

// What a function's trace line shows besides the registers.
enum Shows : std::uint8_t {
    kNothing = 0,
    kPointer = 1,  // DS, for DS:DX
    kHandleFile = 2,  // the file BX is open on, when it is one
    kZeroFlag = 4,  // ZF, for 06h's input form (DL = FFh)
};


// The last function a version's dispatcher knows: past it DOS 1 and 2 answer AL = 0.
std::uint8_t last_function(DosVersion v) { return v.major < 2 ? 0x2E : v.major < 3 ? 0x57 : 0xFF; }

bool before(DosVersion v, DosVersion since) {
    return v.major < since.major || (v.major == since.major && v.minor < since.minor);
}

}  // namespace

struct Dos::Function {
    std::uint8_t number = 0;
    DosVersion since{1, 0};
    void (*run)(Dos&, Call&) = nullptr;  // its work, when it runs no guest code
    Task<void> (*run_guest)(Dos&, Call&) = nullptr;  // its work, when it may (through the BIOS, INT 23h ...)
    bool carry = false;  // reports success or failure in CF
    std::uint8_t shows = kNothing;
    bool in_critical = false;  // a critical-error handler may call it (DOS's state stays as it is)
};

const Dos::Function* Dos::function(std::uint8_t number) {
    // The number, the first version, the work; CF, what the trace shows, INT 24h allowed.
    using F = Function;
    constexpr DosVersion v1{1, 0}, v2{2, 0}, v3{3, 0}, v4{4, 0};
    static const F kFunctions[] = {
        // --- the character functions (an INT 24h handler may call these)
        {0x00, v1, nullptr, [](Dos& d, Call& c) { return d.processes_.fn_terminate(c); }},
        {0x01, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_read_echo(c); }, false, kNothing, true},
        {0x02, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_output(c); }, false, kNothing, true},
        {0x03, v1, [](Dos&, Call& c) { c.result.set_al(0x1A); }, nullptr, false, kNothing,
         true},  // no serial device: nothing to read
        {0x04, v1, [](Dos&, Call&) {}, nullptr, false, kNothing, true},
        {0x05, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_printer_output(c); }, false, kNothing, true},
        {0x06, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_direct_console(c); }, false, kZeroFlag, true},
        {0x07, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_raw_input(c); }, false, kNothing, true},
        {0x08, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_input(c); }, false, kNothing, true},
        {0x09, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_print_string(c); }, false, kPointer, true},
        {0x0A, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_buffered_input(c); }, false, kPointer, true},
        {0x0B, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_input_status(c); }, false, kNothing, true},
        {0x0C, v1, nullptr, [](Dos& d, Call& c) { return d.console_.fn_flush_and_run(c); }, false, kNothing, true},
        // --- drives, the DTA, vectors, the FCB-era name parse, date and time
        {0x0D, v1, [](Dos&, Call&) {}},  // disk reset: nothing is buffered
        {0x0E, v1, [](Dos& d, Call& c) { d.files_.fn_select_drive(c); }},
        // --- the FCB functions (fcb.hpp)
        {0x0F, v1, [](Dos& d, Call& c) { d.fcbs_.fn_open(c); }, nullptr, false, kPointer},
        {0x10, v1, [](Dos& d, Call& c) { d.fcbs_.fn_close(c); }, nullptr, false, kPointer},
        {0x11, v1, [](Dos& d, Call& c) { d.fcbs_.fn_find_first(c); }, nullptr, false, kPointer},
        {0x12, v1, [](Dos& d, Call& c) { d.fcbs_.fn_find_next(c); }, nullptr, false, kPointer},
        {0x13, v1, [](Dos& d, Call& c) { d.fcbs_.fn_delete(c); }, nullptr, false, kPointer},
        {0x14, v1, nullptr, [](Dos& d, Call& c) { return d.fcbs_.fn_sequential_read(c); }, false, kPointer},
        {0x15, v1, nullptr, [](Dos& d, Call& c) { return d.fcbs_.fn_sequential_write(c); }, false, kPointer},
        {0x16, v1, [](Dos& d, Call& c) { d.fcbs_.fn_create(c); }, nullptr, false, kPointer},
        {0x17, v1, [](Dos& d, Call& c) { d.fcbs_.fn_rename(c); }, nullptr, false, kPointer},
        {0x18, v1, [](Dos&, Call& c) { c.result.set_al(0); }},  // CP/M's null functions: AL = 0
        {0x19, v1, [](Dos& d, Call& c) { d.files_.fn_current_drive(c); }},
        {0x1A, v1, [](Dos& d, Call& c) { d.kernel_.dta_segment = c.caller.ds(), d.kernel_.dta_offset = c.caller.dx(); },
         nullptr, false, kPointer},
        {0x1F, v1, [](Dos& d, Call& c) { d.fn_dpb(c, 0); }},  // the current drive's DPB
        {0x1B, v1, [](Dos& d, Call& c) { d.fn_allocation_info(c, false); }},
        {0x1C, v1, [](Dos& d, Call& c) { d.fn_allocation_info(c, true); }},
        {0x1D, v1, [](Dos&, Call& c) { c.result.set_al(0); }},
        {0x1E, v1, [](Dos&, Call& c) { c.result.set_al(0); }},
        {0x20, v1, [](Dos&, Call& c) { c.result.set_al(0); }},
        {0x21, v1, nullptr, [](Dos& d, Call& c) { return d.fcbs_.fn_random_read(c); }, false, kPointer},
        {0x22, v1, nullptr, [](Dos& d, Call& c) { return d.fcbs_.fn_random_write(c); }, false, kPointer},
        {0x23, v1, [](Dos& d, Call& c) { d.fcbs_.fn_file_size(c); }, nullptr, false, kPointer},
        {0x24, v1, [](Dos& d, Call& c) { d.fcbs_.fn_set_random_record(c); }, nullptr, false, kPointer},
        {0x26, v1, [](Dos& d, Call& c) { d.processes_.fn_create_psp(c); }},
        {0x25, v1, [](Dos& d, Call& c) { d.kernel_.set_vector(c.caller.al(), c.caller.ds(), c.caller.dx()); }, nullptr,
         false, kPointer},
        {0x27, v1, nullptr, [](Dos& d, Call& c) { return d.fcbs_.fn_block_read(c); }, false, kPointer},
        {0x28, v1, nullptr, [](Dos& d, Call& c) { return d.fcbs_.fn_block_write(c); }, false, kPointer},
        {0x29, v1, [](Dos& d, Call& c) { dos::fn_parse_name(d.kernel_.memory(), d.drives_, c); }},
        {0x2A, v1, [](Dos& d, Call& c) { d.clock_.fn_get_date(c); }},
        {0x2B, v1, [](Dos& d, Call& c) { d.clock_.fn_set_date(c); }},
        {0x2C, v1, [](Dos& d, Call& c) { d.clock_.fn_get_time(c); }},
        {0x2D, v1, [](Dos& d, Call& c) { d.clock_.fn_set_time(c); }},
        // VERIFY ON or OFF: kept for 54h; a host directory's writes need no reading back.
        {0x2E, v1, [](Dos& d, Call& c) { d.kernel_.verify = (c.caller.al() & 1) != 0; }},
        // --- DOS 2
        {0x2F, v2,
         [](Dos& d, Call& c) { c.result.es() = d.kernel_.dta_segment, c.result.bx() = d.kernel_.dta_offset; }},
        {0x30, v2, [](Dos& d, Call& c) { d.fn_version(c); }, nullptr, false, kNothing, true},
        {0x31, v2, nullptr, [](Dos& d, Call& c) { return d.processes_.fn_keep(c); }},
        {0x32, v2, [](Dos& d, Call& c) { d.fn_dpb(c, c.caller.dl()); }},  // DL's (0 the current)
        {0x33, v2, [](Dos& d, Call& c) { d.fn_break(c); }, nullptr, false, kNothing, true},
        {0x34, v2, [](Dos&, Call& c) { c.result.es() = dosmem::kSegment, c.result.bx() = dosmem::kInDos; }},
        {0x35, v2,
         [](Dos& d, Call& c) {
             c.result.es() = d.kernel_.vector_segment(c.caller.al());
             c.result.bx() = d.kernel_.vector_offset(c.caller.al());
         }},
        {0x36, v2, [](Dos& d, Call& c) { d.fn_free_space(c); }},
        {0x37, v2, [](Dos&, Call& c) { fn_switch_character(c); }},
        {0x38, v2, [](Dos& d, Call& c) { dos::fn_country(d.kernel_, c); }, nullptr, true},
        {0x39, v2, [](Dos& d, Call& c) { d.files_.fn_make_directory(c); }, nullptr, true, kPointer},
        {0x3A, v2, [](Dos& d, Call& c) { d.files_.fn_remove_directory(c); }, nullptr, true, kPointer},
        {0x3B, v2, [](Dos& d, Call& c) { d.files_.fn_change_directory(c); }, nullptr, true, kPointer},
        {0x3C, v2, [](Dos& d, Call& c) { d.files_.fn_create(c); }, nullptr, true, kPointer},
        {0x3D, v2, [](Dos& d, Call& c) { d.files_.fn_open(c); }, nullptr, true, kPointer},
        {0x3E, v2, [](Dos& d, Call& c) { d.handles_.fn_close(c); }, nullptr, true},
        {0x3F, v2, nullptr, [](Dos& d, Call& c) { return d.handles_.fn_read(c); }, true, kPointer | kHandleFile},
        {0x40, v2, nullptr, [](Dos& d, Call& c) { return d.handles_.fn_write(c); }, true, kPointer | kHandleFile},
        {0x41, v2, [](Dos& d, Call& c) { d.files_.fn_delete(c); }, nullptr, true, kPointer},
        {0x42, v2, [](Dos& d, Call& c) { d.handles_.fn_seek(c); }, nullptr, true, kHandleFile},
        {0x43, v2, [](Dos& d, Call& c) { d.files_.fn_attributes(c); }, nullptr, true, kPointer},
        {0x44, v2, [](Dos& d, Call& c) { d.handles_.fn_ioctl(c); }, nullptr, true, kHandleFile},
        {0x45, v2, [](Dos& d, Call& c) { d.handles_.fn_duplicate(c); }, nullptr, true, kHandleFile},
        {0x46, v2, [](Dos& d, Call& c) { d.handles_.fn_force_duplicate(c); }, nullptr, true, kHandleFile},
        {0x47, v2, [](Dos& d, Call& c) { d.files_.fn_current_directory(c); }, nullptr, true},
        {0x48, v2, [](Dos& d, Call& c) { d.processes_.fn_allocate(c); }, nullptr, true},
        {0x49, v2, [](Dos& d, Call& c) { d.processes_.fn_free(c); }, nullptr, true},
        {0x4A, v2, [](Dos& d, Call& c) { d.processes_.fn_resize(c); }, nullptr, true},
        {0x4B, v2, [](Dos& d, Call& c) { d.processes_.fn_exec(c); }, nullptr, true, kPointer},
        {0x4C, v2, nullptr, [](Dos& d, Call& c) { return d.processes_.fn_exit(c); }},
        {0x4D, v2, [](Dos& d, Call& c) { d.processes_.fn_exit_code(c); }, nullptr, true},
        {0x4E, v2, [](Dos& d, Call& c) { d.finder_.fn_find_first(c); }, nullptr, true, kPointer},
        {0x4F, v2, [](Dos& d, Call& c) { d.finder_.fn_find_next(c); }, nullptr, true},
        {0x50, v2, [](Dos& d, Call& c) { d.processes_.fn_set_psp(c); }, nullptr, false, kNothing, true},
        {0x51, v2, [](Dos& d, Call& c) { d.processes_.fn_get_psp(c); }, nullptr, false, kNothing, true},
        {0x52, v2, [](Dos& d, Call& c) { c.result.es() = dosmem::kSegment, c.result.bx() = d.tables_.lists(); }},
        {0x55, v2, [](Dos& d, Call& c) { d.processes_.fn_create_child_psp(c); }},
        {0x54, v2, [](Dos& d, Call& c) { c.result.set_al(d.kernel_.verify ? 1 : 0); }, nullptr, true},
        {0x56, v2, [](Dos& d, Call& c) { d.files_.fn_rename(c); }, nullptr, true, kPointer},
        {0x57, v2, [](Dos& d, Call& c) { d.files_.fn_file_stamp(c); }, nullptr, true, kHandleFile},
        // --- DOS 3 and later
        {0x58, v3, [](Dos& d, Call& c) { d.processes_.fn_strategy(c); }, nullptr, true},
        {0x59, v3, [](Dos& d, Call& c) { d.fn_extended_error(c); }, nullptr, true, kNothing, true},
        {0x5A, v3, [](Dos& d, Call& c) { d.files_.fn_create_temporary(c); }, nullptr, true},
        {0x5B, v3, [](Dos& d, Call& c) { d.files_.fn_create_new(c); }, nullptr, true},
        {0x5C, v3, [](Dos& d, Call& c) { d.handles_.fn_check(c); }, nullptr, true, kHandleFile},
        {0x5D, v3, [](Dos& d, Call& c) { d.fn_server(c); }, nullptr, true},
        {0x62, v3, [](Dos& d, Call& c) { d.processes_.fn_get_psp(c); }, nullptr, false, kNothing, true},
        {0x63, v3, [](Dos& d, Call& c) { d.fn_dbcs(c); }, nullptr, true},
        {0x65, DosVersion{3, 30}, [](Dos& d, Call& c) { dos::fn_extended_country(d.kernel_, c); }, nullptr, true},
        {0x66, v3, [](Dos&, Call& c) { c.result.bx() = 437, c.result.dx() = 437; }, nullptr, true},  // code page 437
        {0x67, v3, [](Dos&, Call&) {}, nullptr, true},  // the handle count: twenty is all there are
        {0x68, v3, [](Dos& d, Call& c) { d.handles_.fn_check(c); }, nullptr, true, kHandleFile},
        {0x6C, v4, [](Dos& d, Call& c) { d.files_.fn_extended_open(c); }, nullptr, true},
    };
    static const std::array<const F*, 256> kByNumber = [] {
        std::array<const F*, 256> by{};
        for (const F& f : kFunctions) by[f.number] = &f;
        return by;
    }();
    return kByNumber[number];
}

// ---------------------------------------------------------------- the small functions

void Dos::fn_version(Call& c) {
    const DosVersion v = kernel_.version();
    if (v.major < 2) {
        c.result.ax() = 0;  // DOS 1 has no version call: AL comes back 0
        return;
    }
    c.result.set_al(v.major);
    c.result.set_ah(v.minor);
    c.result.bx() = 0xFF00;  // MS-DOS
    c.result.cx() = 0;
}

void Dos::fn_break(Call& c) {
    switch (c.caller.al()) {
        case 0x00: c.result.set_dl(kernel_.break_on ? 1 : 0); break;
        case 0x01: kernel_.break_on = (c.caller.dl() & 1) != 0; break;
        case 0x02: {
            const bool old = kernel_.break_on;
            kernel_.break_on = (c.caller.dl() & 1) != 0;
            c.result.set_dl(old ? 1 : 0);
            break;
        }
        case 0x05: c.result.set_dl(3); break;  // booted from C:
        case 0x06:
            c.result.bx() = static_cast<std::uint16_t>((kernel_.version().minor << 8) | kernel_.version().major);
            c.result.dx() = 0x1000;  // revision 0, DOS in the HMA
            break;
        default: c.result.set_al(0xFF); break;
    }
}

// 37h: the switch character is '/' (00h), which a program cannot change (01h, ignored as MS-DOS 5
// ignores it); devices are found without a DEV directory in front (02h: DL = FFh; 03h changes
// nothing). AL = FFh for another subfunction.
void Dos::fn_switch_character(Call& c) {
    switch (c.caller.al()) {
        case 0x00: c.result.set_dl('/'); break;
        case 0x02: c.result.set_dl(0xFF); break;
        case 0x01:
        case 0x03: break;
        default: c.result.set_al(0xFF); break;
    }
}

void Dos::fn_extended_error(Call& c) {
    const ErrorClass e = error_class(kernel_.extended_error);
    c.result.ax() = kernel_.extended_error;
    c.result.set_bh(e.error_class);
    c.result.set_bl(e.action);
    c.result.set_ch(e.locus);
}

// 1Bh (the current drive) and 1Ch (DL's, 0 the current): sectors per cluster in AL, bytes per
// sector in CX, clusters in DX, as the drive's view has them; DS:BX at the media byte, in the
// drive's DPB (DOS 1: at the FAT, which it keeps in memory, the media byte first). AL = FFh for
// no drive.
void Dos::fn_allocation_info(Call& c, bool of_dl) {
    const int drive = !of_dl || c.caller.dl() == 0 ? drives_.current() : c.caller.dl() - 1;
    const fatview::Geometry* g = absolute_.geometry(drive);
    if (!g) {
        c.result.set_al(0xFF);
        return;
    }
    tables_.describe(drive, *g);
    c.result.set_al(g->sectors_per_cluster);
    c.result.cx() = fatview::kSectorSize;
    c.result.dx() = g->clusters;
    c.result.ds() = dosmem::kSegment;
    c.result.bx() = dosmem::kMediaByte;
    if (!kernel_.version_at_least(2)) {
        std::array<std::uint8_t, dosmem::kDos1FatBytes> fat{};
        absolute_.fat_bytes(drive, 0, fat);
        for (std::size_t i = 0; i < fat.size(); ++i)
            kernel_.memory().write8(dosmem::kSegment, static_cast<std::uint16_t>(dosmem::kDos1Fat + i), fat[i]);
        c.result.bx() = dosmem::kDos1Fat;
    } else if (const std::uint16_t media = tables_.media_byte(drive)) {
        c.result.bx() = media;
    }
}

// 36h: sectors per cluster, free clusters, bytes per sector, clusters, as the drive's view has
// them; AX = FFFFh for no drive.
void Dos::fn_free_space(Call& c) {
    const int drive = c.caller.dl() == 0 ? drives_.current() : c.caller.dl() - 1;
    const fatview::Geometry* g = absolute_.geometry(drive);
    if (!g) {
        c.result.ax() = 0xFFFF;
        return;
    }
    tables_.describe(drive, *g);
    c.result.ax() = g->sectors_per_cluster;
    c.result.bx() = g->free_clusters;
    c.result.cx() = fatview::kSectorSize;
    c.result.dx() = g->clusters;
}

// 1Fh and 32h: DS:BX at the drive's DPB (DOS's own table), AL = 0; AL = FFh for no drive.
void Dos::fn_dpb(Call& c, std::uint8_t drive) {
    const int d = drive == 0 ? drives_.current() : drive - 1;
    const std::uint16_t dpb = drives_.exists(d) ? tables_.dpb_of(d) : 0;
    if (dpb == 0) {
        c.result.set_al(0xFF);
        return;
    }
    if (const fatview::Geometry* g = absolute_.geometry(d)) tables_.describe(d, *g);
    c.result.ds() = dosmem::kSegment;
    c.result.bx() = dpb;
    c.result.set_al(0);
}

// INT 25h: the drive's DPB brought up to date with the view the sectors come from.
void Dos::int25() {
    const int drive = kernel_.host().regs().al();
    if (const fatview::Geometry* g = absolute_.geometry(drive)) tables_.describe(drive, *g);
    absolute_.read();
}

// 5Dh 06h: DS:SI at the swappable data area, CX the bytes to swap while in DOS, DX those to
// swap always. DOS's other server calls are not here.
void Dos::fn_server(Call& c) {
    if (c.caller.al() != 0x06) return not_provided(c);
    c.result.ds() = dosmem::kSegment;
    c.result.si() = dosmem::kSda;
    c.result.cx() = dosmem::kSdaSize;
    c.result.dx() = dosmem::kSdaSize;
}

// 63h: the DBCS lead-byte table (00h: DS:SI at it; this country has none, so it is its end, 0000h)
// and the interim console flag (01h sets it from DL, 02h gives it in DL).
void Dos::fn_dbcs(Call& c) {
    switch (c.caller.al()) {
        case 0x00:
            c.result.ds() = dosmem::kSegment;
            c.result.si() = dosmem::kDbcsTable;
            c.result.set_al(0);
            break;
        case 0x01: interim_ = c.caller.dl() != 0, c.result.set_al(0); break;
        case 0x02:
            c.result.set_dl(interim_ ? 1 : 0);
            c.result.set_al(0);
            break;
        default: c.result.set_al(0xFF); break;
    }
}

void Dos::not_provided(Call& c) {
    const std::uint8_t f = c.function;
    if (f >= 0x38) {
        kernel_.set_error(c, doserr::kInvalidFunction);
    } else {
        c.result.set_al(0xFF);  // a failure: AL = 00h would tell the caller its answer is there
        kernel_.extended_error = doserr::kInvalidFunction;
    }
    kernel_.host().trace().log(kernel_.host().instructions(), "INT 21h function {:02X}h is not provided", f);
}

// ---------------------------------------------------------------- the call

Call Dos::begin_call() {
    Call c;
    cpu::Registers& r = kernel_.host().regs();
    c.caller = r;
    c.result = r;
    c.function = r.ah();
    c.error_mode = kernel_.error_mode;
    c.dos_ss = dosmem::kSegment;
    // DOS works on its own stack. A call that arrives while DOS is itself running guest code on
    // that stack (an interrupt routine calling DOS) carries on below what is in use there.
    const bool on_dos_stack = r.ss() == dosmem::kSegment;
    c.dos_sp = on_dos_stack ? static_cast<std::uint16_t>((r.sp() - 32) & ~1u) : dosmem::kStackTop;
    // What a guest call from DOS needs below that: its interrupt frames and a handler's pushes.
    c.stack_used_up = on_dos_stack && r.sp() < dosmem::kStackBottom + 32 + 64;
    kernel_.note_call(r);
    ++kernel_.active_calls;
    ++kernel_.indos;
    kernel_.sync_indos();
    return c;
}

void Dos::finish_call(Call& c) {
    cpu::Registers& r = kernel_.host().regs();
    r = c.result;
    r.ss() = c.caller.ss();
    r.sp() = c.caller.sp();
    r.cs() = c.caller.cs();
    r.ip = c.caller.ip;
    r.flags = c.caller.flags;
    // Results in the flags go into the caller's interrupt frame, which IRET takes them from.
    Memory& memory = kernel_.memory();
    const auto flags_at = static_cast<std::uint16_t>(c.caller.sp() + 4);
    std::uint16_t frame = memory.read16(c.caller.ss(), flags_at);
    auto set = [&](std::uint16_t bit, bool on) { frame = static_cast<std::uint16_t>(on ? frame | bit : frame & ~bit); };
    const Function* f = function(c.function);
    if (f ? f->carry : c.function >= 0x38) set(cpu::CF, c.carry);
    if (c.zero_flag) set(cpu::ZF, *c.zero_flag);
    memory.write16(c.caller.ss(), flags_at, frame);
    --kernel_.indos;
    kernel_.sync_indos();
    tables_.sync(c.function);
    trace_result(c);
}

void Dos::trace_result(const Call& c) {
    DosHost& host = kernel_.host();
    if (!host.trace().enabled()) return;
    const Function* f = function(c.function);
    const std::uint8_t shows = f ? f->shows : std::uint8_t{kNothing};
    const bool carry = f ? f->carry : c.function >= 0x38;
    const auto& in = c.caller;
    const auto& out = c.result;
    std::string line = fmt::format("INT 21h AH={:02X} AL={:02X} BX={:04X} CX={:04X} DX={:04X}", in.ah(), in.al(),
                                   in.bx(), in.cx(), in.dx());
    if (shows & kPointer) line += fmt::format(" DS={:04X}", in.ds());
    line += " ->";
    line += fmt::format(" AX={:04X}", out.ax());
    if (out.bx() != in.bx()) line += fmt::format(" BX={:04X}", out.bx());
    if (out.cx() != in.cx()) line += fmt::format(" CX={:04X}", out.cx());
    if (out.dx() != in.dx()) line += fmt::format(" DX={:04X}", out.dx());
    if (out.es() != in.es()) line += fmt::format(" ES={:04X}", out.es());
    if (carry) line += fmt::format(" CF={}", c.carry ? 1 : 0);
    if ((shows & kZeroFlag) && in.dl() == 0xFF) line += fmt::format(" ZF={}", out.al() == 0 ? 1 : 0);
    if (shows & kHandleFile)
        if (const dos::OpenFile* file = table_.of_handle(kernel_.psp(), in.bx());
            file && table_.device(*file).is_file())
            line += " " + file->dos_path;
    host.trace().add(host.instructions(), std::move(line));
}

Task<void> Dos::int21() {
    Call c = begin_call();
    const ActiveCall active{kernel_};
    DosHost& host = kernel_.host();
    if (c.stack_used_up) {
        host.fault(fmt::format("DOS was re-entered too deeply: its stack is used up by {} nested calls",
                               host.live_services()));
        co_await host.abandon();
    }
    const Function* f = function(c.function);
    if (c.error_mode && !(f && f->in_critical)) critical_.leave_error_mode(c);
    if (kernel_.break_on && c.function > 0x0C) co_await console_.dskstatchk(c);
    co_await dispatch(c);
    if (c.transferred) {
        --kernel_.indos;
        kernel_.sync_indos();
        tables_.sync(c.function);
        co_return;
    }
    finish_call(c);
}

Task<void> Dos::dispatch(Call& c) {
    const DosVersion version = kernel_.version();
    if (c.function > last_function(version)) {
        c.result.set_al(0);  // unknown to this version's dispatcher
        co_return;
    }
    const Function* f = function(c.function);
    if (!f) {
        not_provided(c);
        co_return;
    }
    if (before(version, f->since)) {
        kernel_.set_error(c, doserr::kInvalidFunction);
        co_return;
    }
    if (f->run_guest)
        co_await f->run_guest(*this, c);
    else
        f->run(*this, c);
}

Task<void> Dos::int20() {
    Call c = begin_call();
    const ActiveCall active{kernel_};
    co_await processes_.int20(c);
}

Task<void> Dos::int27() {
    Call c = begin_call();
    const ActiveCall active{kernel_};
    co_await processes_.int27(c);
}

Task<void> Dos::shell_critical_handler() { co_await critical_.shell_handler(); }

Task<void> Dos::divide_overflow() { co_await processes_.divide_overflow(); }

}  // namespace pc
