// The printer on LPT1: its paper (the channel every byte that reaches it goes out on) and its
// state, which scripts and front ends change while a program runs. The BIOS reaches it through
// the port's status lines as INT 17h reports them.
//
// The paper is a ream of a given number of characters (--paper-limit): the character that fills
// it reaches the paper, and the printer is out of paper from then on, as a real printer is when
// its paper ends (a program sees paper end and error; DOS meets a critical error), so that
// nothing a program prints grows past it. Made ready again once its ream is used up (a
// scenario's `printer ready`, the terminal's Ctrl-] r, the page's button), the printer has a new
// ream of the same size, as it has once a person loads paper; a person's own paper-out and ready
// before then leave the ream as it was.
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

    explicit Printer(std::uint64_t paper_limit = kDefaultPaperLimit) : paper_limit_(paper_limit) {}

    PrinterState state() const { return state_; }
    // Ready once the ream is used up loads a new one.
    void set_state(PrinterState s);

    // The status lines as INT 17h 01h/02h report them.
    std::uint8_t status() const;
    // INT 17h 00h: the byte goes to the paper when the printer takes it; the status comes back
    // with the timeout bit when it does not (after the BIOS's wait).
    std::uint8_t print(std::uint8_t byte);

    // What reaches the paper goes out here as it is printed.
    Channel& paper() { return paper_; }
    // Characters printed since the start.
    std::uint64_t printed() const { return paper_.count(); }
    // The characters a ream takes, and how many times a ream was used up: the paper ran out at
    // its limit (not counting paper-out set from outside).
    std::uint64_t paper_limit() const { return paper_limit_; }
    std::uint64_t reams_used_up() const { return reams_used_up_; }

    // The parallel port's registers (data, status, control) for programs that read them.
    std::uint8_t read_port(std::uint16_t port) const;
    void write_port(std::uint16_t port, std::uint8_t value);

    template <class A>
    void fields(A& a) {
        a(state_)(paper_)(data_)(control_)(ream_start_)(reams_used_up_);
    }

private:
    // A byte onto the paper; the one that fills the ream leaves the printer out of paper.
    void feed(std::uint8_t byte);
    bool ream_used_up() const { return paper_.count() - ream_start_ >= paper_limit_; }

    const std::uint64_t paper_limit_;
    PrinterState state_ = PrinterState::Ready;
    Channel paper_;
    std::uint64_t ream_start_ = 0;  // the paper's count when the ream in the printer was loaded
    std::uint64_t reams_used_up_ = 0;
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0x0C;
};

}  // namespace pc
