// The BIOS services that are neither the screen nor the keyboard: the vectors of 00h-1Fh and the
// data area as the BIOS sets them at power-on, the equipment word (INT 11h), the memory size
// (INT 12h), the printer (INT 17h over the LPT1 port), the time of day (INT 1Ah) and its count
// (INT 08h's tick), and the services this PC has no hardware for (INT 13h disks, INT 14h serial,
// INT 15h), which answer as a PC without them.
#pragma once

#include <cstdint>

#include "cpu/cpu.hpp"
#include "printer/printer.hpp"
#include "rom/layout.hpp"
#include "trace/trace.hpp"

namespace pc {

class Memory;

// Who hears of the BIOS calls a run's events can depend on (the machine, which tells its event
// source).
class BiosHooks {
public:
    // INT 17h is about to be served; a character reached the paper.
    virtual void printer_called() = 0;
    virtual void printed() = 0;
    // The program read the time of day (INT 1Ah AH=00h).
    virtual void clock_read() = 0;
    // INT 15h AH=24h switched the gate of address line 20 (an AT's).
    virtual void set_a20(bool on) = 0;

protected:
    ~BiosHooks() = default;
};

struct BiosSetup {
    unsigned memory_kb = 640;
    bool printer_port = true;  // LPT1 in the data area, and the equipment word's printer
    std::uint32_t start_ticks = 0;  // the time of day at power-on, as ticks since midnight
    bool at = false;  // an AT (the 80286's PC): extended memory, the configuration table, the A20 gate
};

class BiosServices {
public:
    // A day of ticks at 18.2 a second: the count goes back to 0 and the midnight flag is set.
    static constexpr std::uint32_t kTicksPerDay = 0x1800B0;

    BiosServices(Memory& memory, cpu::Cpu& cpu, Printer& printer, Trace& trace, BiosHooks& hooks, BiosSetup setup);

    // Power-on: the vectors the BIOS owns (those without a service null) and the data area.
    void install();
    // The printer's port taken out of the data area, or put back.
    void set_printer_port(bool present);

    // The services, on the CPU's registers as the ROM's trap has them.
    void timer_tick();  // INT 08h's count in the data area
    void int11();
    void int12();
    void int17();
    void int1a();
    // INT 13h, 14h and 15h.
    void absent_hardware(rom::Call call);

private:
    template <class... Args>
    void trace_call(fmt::format_string<Args...> format, Args&&... args) {
        trace_.log(cpu_.instructions(), format, std::forward<Args>(args)...);
    }
    std::uint32_t ticks() const;
    void set_ticks(std::uint32_t ticks);

    Memory& memory_;
    cpu::Cpu& cpu_;
    Printer& printer_;
    Trace& trace_;
    BiosHooks& hooks_;
    const BiosSetup setup_;
};

}  // namespace pc
