#include "bios/services.hpp"

#include "bios/bda.hpp"
#include "service/frame.hpp"

namespace pc {

BiosServices::BiosServices(Memory& memory, cpu::Cpu& cpu, Printer& printer, Trace& trace, BiosHooks& hooks,
                           BiosSetup setup)
    : memory_(memory), cpu_(cpu), printer_(printer), trace_(trace), hooks_(hooks), setup_(setup) {}

void BiosServices::install() {
    auto set = [&](std::uint8_t n, rom::Entry e) {
        memory_.write16(0, static_cast<std::uint16_t>(n * 4), rom::offset(e));
        memory_.write16(0, static_cast<std::uint16_t>(n * 4 + 2), rom::kSegment);
    };
    for (std::uint32_t at = 0; at < 0x400; ++at) memory_.write8(at, 0);  // vectors without a service are null
    for (std::uint8_t n = 0x00; n <= 0x07; ++n) set(n, rom::Entry::Iret);
    set(0x05, rom::Entry::Int05);
    set(0x06, rom::Entry::Int06);
    set(0x08, rom::Entry::Int08);
    set(0x09, rom::Entry::Int09);
    for (std::uint8_t n = 0x0A; n <= 0x0F; ++n) set(n, rom::Entry::UnusedIrq);
    set(0x10, rom::Entry::Int10);
    set(0x11, rom::Entry::Int11);
    set(0x12, rom::Entry::Int12);
    set(0x13, rom::Entry::Int13);
    set(0x14, rom::Entry::Int14);
    set(0x15, rom::Entry::Int15);
    set(0x16, rom::Entry::Int16);
    set(0x17, rom::Entry::Int17);
    set(0x18, rom::Entry::Int18);
    set(0x19, rom::Entry::Int19);
    set(0x1A, rom::Entry::Int1A);
    set(0x1B, rom::Entry::Iret);
    set(0x1C, rom::Entry::Iret);

    for (std::uint16_t i = 0; i < 0x100; ++i) memory_.write8(bda::kSegment, i, 0);
    memory_.write16(bda::kSegment, bda::kLptPorts, setup_.printer_port ? Printer::kPortBase : 0);
    // Equipment: 80x25 colour, one printer when there is a port.
    memory_.write16(bda::kSegment, bda::kEquipment, setup_.printer_port ? 0x4020 : 0x0020);
    memory_.write16(bda::kSegment, bda::kMemorySizeKb, static_cast<std::uint16_t>(setup_.memory_kb));
    for (std::uint16_t i = 0; i < 3; ++i)
        memory_.write8(bda::kSegment, static_cast<std::uint16_t>(bda::kLptTimeouts + i), 0x14);
    memory_.write16(bda::kSegment, bda::kResetFlag, 0x1234);
    set_ticks(setup_.start_ticks);
}

void BiosServices::set_printer_port(bool present) {
    memory_.write16(bda::kSegment, bda::kLptPorts, setup_.printer_port && present ? Printer::kPortBase : 0);
}

std::uint32_t BiosServices::ticks() const {
    return (std::uint32_t{memory_.read16(bda::kSegment, bda::kTicks + 2)} << 16) |
           memory_.read16(bda::kSegment, bda::kTicks);
}

void BiosServices::set_ticks(std::uint32_t t) {
    memory_.write16(bda::kSegment, bda::kTicks, static_cast<std::uint16_t>(t));
    memory_.write16(bda::kSegment, bda::kTicks + 2, static_cast<std::uint16_t>(t >> 16));
}

void BiosServices::timer_tick() {
    std::uint32_t t = ticks();
    if (++t >= kTicksPerDay) {
        t = 0;
        memory_.write8(bda::at(bda::kMidnight), 1);
    }
    set_ticks(t);
}

void BiosServices::int11() { cpu_.regs().ax() = memory_.read16(bda::kSegment, bda::kEquipment); }

void BiosServices::int12() { cpu_.regs().ax() = memory_.read16(bda::kSegment, bda::kMemorySizeKb); }

void BiosServices::int17() {
    cpu::Registers& r = cpu_.regs();
    hooks_.printer_called();
    const std::uint8_t function = r.ah();
    if (r.dx() > 2) return;
    const std::uint16_t port = memory_.read16(bda::kSegment, static_cast<std::uint16_t>(bda::kLptPorts + 2 * r.dx()));
    if (port == 0) {
        trace_call("INT 17h AH={:02X} DX={:04X}: no printer port", function, r.dx());
        return;  // no port: the BIOS returns at once, AH as it was
    }
    if (port != Printer::kPortBase || !setup_.printer_port) {
        r.set_ah(Printer::kTimeout);
        return;
    }
    const std::uint64_t reams = printer_.reams_used_up();
    switch (function) {
        case 0x00: {
            const auto before = printer_.printed();
            r.set_ah(printer_.print(r.al()));
            if (printer_.printed() > before) hooks_.printed();
            break;
        }
        case 0x01:
        case 0x02: r.set_ah(printer_.status()); break;
        default: break;
    }
    trace_call("INT 17h AH={:02X} AL={:02X} -> AH={:02X} ({})", function, r.al(), r.ah(), name(printer_.state()));
    if (printer_.reams_used_up() > reams)
        trace_call("printer: the paper ran out at its limit ({} characters a ream, {} printed)", printer_.paper_limit(),
                   printer_.printed());
}

void BiosServices::int1a() {
    cpu::Registers& r = cpu_.regs();
    switch (r.ah()) {
        case 0x00:
            hooks_.clock_read();
            r.cx() = memory_.read16(bda::kSegment, bda::kTicks + 2);
            r.dx() = memory_.read16(bda::kSegment, bda::kTicks);
            r.set_al(memory_.read8(bda::at(bda::kMidnight)));
            memory_.write8(bda::at(bda::kMidnight), 0);
            break;
        case 0x01:
            memory_.write16(bda::kSegment, bda::kTicks + 2, r.cx());
            memory_.write16(bda::kSegment, bda::kTicks, r.dx());
            break;
        default:
            InterruptFrame(memory_, r).set_flag(cpu::CF, true);  // no real-time clock on this machine
            break;
    }
}

void BiosServices::absent_hardware(rom::Call call) {
    cpu::Registers& r = cpu_.regs();
    InterruptFrame frame(memory_, r);
    switch (call) {
        case rom::Call::Int13:  // no disk drives answer
            if (r.ah() == 0x00) {
                frame.set_flag(cpu::CF, false);
            } else {
                r.set_ah(0x80);
                frame.set_flag(cpu::CF, true);
            }
            break;
        case rom::Call::Int14:
            r.set_ah(0x80);  // serial port: timeout
            break;
        case rom::Call::Int15:
            switch (r.ah()) {
                case 0x4F: frame.set_flag(cpu::CF, true); break;  // keyboard intercept: use the key
                case 0x88:  // extended memory: on an AT, the 64 KiB above 1 MiB
                    r.ax() = setup_.at ? static_cast<std::uint16_t>((kMemorySize - kAddressSpace) / 1024) : 0;
                    frame.set_flag(cpu::CF, false);
                    break;
                case 0xC0:  // the system configuration table (an AT's; the PC's BIOS has none)
                    if (!setup_.at) {
                        r.set_ah(0x86);
                        frame.set_flag(cpu::CF, true);
                        break;
                    }
                    r.es() = rom::kSegment;
                    r.bx() = rom::offset(rom::Entry::ConfigTable);
                    r.set_ah(0);
                    frame.set_flag(cpu::CF, false);
                    break;
                case 0x24:  // the gate of address line 20 (an AT's)
                    if (!setup_.at || r.al() > 3) {
                        r.set_ah(0x86);
                        frame.set_flag(cpu::CF, true);
                        break;
                    }
                    if (r.al() <= 1) hooks_.set_a20(r.al() == 1);
                    if (r.al() == 2) r.set_al(memory_.a20() ? 1 : 0);
                    if (r.al() == 3) r.bx() = 0x0003;  // the keyboard controller and port 92h
                    r.set_ah(0);
                    frame.set_flag(cpu::CF, false);
                    break;
                case 0x90:
                case 0x91:
                    r.set_ah(0);
                    frame.set_flag(cpu::CF, false);
                    break;
                default:
                    r.set_ah(0x86);
                    frame.set_flag(cpu::CF, true);
                    break;
            }
            break;
        default: break;
    }
}

}  // namespace pc
