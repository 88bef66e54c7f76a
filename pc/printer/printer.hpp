// The printer on LPT1: its paper (the channel every byte that reaches it goes out on) and its
// state, which scripts and front ends change while a program runs. The BIOS reaches it through
// the port's status lines as INT 17h reports them.
#pragma once

#include <cstdint>

#include "output/sink.hpp"
#include "printer/printer_state.hpp"

namespace pc {

class Printer {
public:
    static constexpr std::uint16_t kPortBase = 0x378;

    // INT 17h status bits (AH).
    static constexpr std::uint8_t kTimeout = 0x01;
    static constexpr std::uint8_t kIoError = 0x08;
    static constexpr std::uint8_t kSelected = 0x10;
    static constexpr std::uint8_t kPaperOut = 0x20;
    static constexpr std::uint8_t kAcknowledge = 0x40;
    static constexpr std::uint8_t kNotBusy = 0x80;

    PrinterState state() const { return state_; }
    void set_state(PrinterState s) { state_ = s; }

    // The status lines as INT 17h 01h/02h report them.
    std::uint8_t status() const;
    // INT 17h 00h: the byte goes to the paper when the printer takes it; the status comes back
    // with the timeout bit when it does not (after the BIOS's wait).
    std::uint8_t print(std::uint8_t byte);

    // What reaches the paper goes out here as it is printed.
    Channel& paper() { return paper_; }
    // Characters printed since the start.
    std::uint64_t printed() const { return paper_.count(); }

    // The parallel port's registers (data, status, control) for programs that read them.
    std::uint8_t read_port(std::uint16_t port) const;
    void write_port(std::uint16_t port, std::uint8_t value);

    template <class A>
    void fields(A& a) {
        a(state_)(paper_)(data_)(control_);
    }

private:
    PrinterState state_ = PrinterState::Ready;
    Channel paper_;
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0x0C;
};

}  // namespace pc
