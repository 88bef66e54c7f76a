#include "dos/handles.hpp"

#include <fmt/format.h>

#include "dos/errors.hpp"

namespace pc::dos {

void Handles::fn_close(Call& c) {
    Psp psp = kernel_.psp();
    OpenFile* f = table_.of_handle(psp, c.caller.bx());
    if (!f) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        return;
    }
    const std::string name = table_.device(*f).is_file() ? f->dos_path : std::string{};
    table_.close(psp, c.caller.bx());
    if (!name.empty()) kernel_.trace_file(c, [&] { return fmt::format("close handle {} {}", c.caller.bx(), name); });
}

Task<void> Handles::fn_write(Call& c) {
    OpenFile* f = table_.of_handle(kernel_.psp(), c.caller.bx());
    if (!f) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        co_return;
    }
    const std::uint16_t written =
        co_await table_.device(*f).write(c, *f, {c.caller.ds(), c.caller.dx()}, c.caller.cx());
    if (!c.carry) c.result.ax() = written;
}

Task<void> Handles::fn_read(Call& c) {
    OpenFile* f = table_.of_handle(kernel_.psp(), c.caller.bx());
    if (!f) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        co_return;
    }
    const std::uint16_t n = co_await table_.device(*f).read(c, *f, {c.caller.ds(), c.caller.dx()}, c.caller.cx());
    if (!c.carry) c.result.ax() = n;
}

void Handles::fn_seek(Call& c) {
    OpenFile* f = table_.of_handle(kernel_.psp(), c.caller.bx());
    if (!f) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        return;
    }
    if (c.caller.al() > 2) {
        kernel_.set_error(c, doserr::kInvalidFunction);
        return;
    }
    const auto offset = static_cast<std::int32_t>((std::uint32_t{c.caller.cx()} << 16) | c.caller.dx());
    const std::uint32_t position = table_.device(*f).seek(c, *f, c.caller.al(), offset);
    if (c.carry) return;
    c.result.ax() = static_cast<std::uint16_t>(position);
    c.result.dx() = static_cast<std::uint16_t>(position >> 16);
}

void Handles::fn_ioctl(Call& c) {
    const std::uint8_t sub = c.caller.al();
    const bool on_handle = sub <= 0x07 || sub == 0x0A;
    OpenFile* f = on_handle ? table_.of_handle(kernel_.psp(), c.caller.bx()) : nullptr;
    if (on_handle && !f) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        return;
    }
    switch (sub) {
        case 0x00:
            c.result.dx() = table_.device(*f).info(*f);
            c.result.ax() = c.result.dx();
            break;
        case 0x01: {
            const bool device = (table_.device(*f).info(*f) & 0x80) != 0;
            if (!device || c.caller.dh() != 0) {
                kernel_.set_error(c, doserr::kInvalidFunction);
                break;
            }
            f->raw = (c.caller.dl() & 0x20) != 0;
            break;
        }
        case 0x06:  // input status
            c.result.set_al(table_.device(*f).input_ready(*f) ? 0xFF : 0x00);
            break;
        case 0x07:  // output status
            c.result.set_al(table_.device(*f).output_ready() ? 0xFF : 0x00);
            break;
        case 0x08:
        case 0x09: {
            // Drives: not removable; local (the device attribute word, no remote bit).
            const int drive = c.caller.bl() == 0 ? drives_.current() : c.caller.bl() - 1;
            if (!drives_.exists(drive)) {
                kernel_.set_error(c, doserr::kInvalidDrive);
                break;
            }
            if (sub == 0x08)
                c.result.ax() = 1;
            else
                c.result.dx() = 0;
            break;
        }
        default: kernel_.set_error(c, doserr::kInvalidFunction); break;
    }
}

// The handle's entry gains another handle: the lowest free one (45h), or CX, closed first (46h).
void Handles::fn_duplicate(Call& c) {
    Psp psp = kernel_.psp();
    const std::uint8_t index = c.caller.bx() < Psp::kHandles ? psp.handle(c.caller.bx()) : Psp::kNoFile;
    if (!table_.open_entry(index)) {  // not open, or the table entry is nonsense
        kernel_.set_error(c, doserr::kInvalidHandle);
        return;
    }
    const auto target = psp.free_handle();
    if (!target) {
        kernel_.set_error(c, doserr::kTooManyOpenFiles);
        return;
    }
    c.result.ax() = *target;
    psp.set_handle(*target, index);
    table_.share(index);
}

void Handles::fn_force_duplicate(Call& c) {
    Psp psp = kernel_.psp();
    const std::uint8_t index = c.caller.bx() < Psp::kHandles ? psp.handle(c.caller.bx()) : Psp::kNoFile;
    if (!table_.open_entry(index)) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        return;
    }
    if (c.caller.cx() >= Psp::kHandles) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        return;
    }
    if (c.caller.cx() == c.caller.bx()) return;  // already the same
    table_.close(psp, c.caller.cx());
    psp.set_handle(c.caller.cx(), index);
    table_.share(index);
}

void Handles::fn_check(Call& c) {
    if (!table_.of_handle(kernel_.psp(), c.caller.bx()))
        kernel_.set_error(c, doserr::kInvalidHandle);
    else if (c.function == 0x5C && c.caller.al() > 1)
        kernel_.set_error(c, doserr::kInvalidFunction);
}

}  // namespace pc::dos
