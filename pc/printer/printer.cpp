#include "printer/printer.hpp"

namespace pc {

std::uint8_t Printer::status() const {
    switch (state_) {
        case PrinterState::Ready: return kNotBusy | kSelected;
        case PrinterState::Offline: return kIoError;  // busy, error, not selected
        case PrinterState::PaperOut: return kIoError | kPaperOut;  // busy, error, paper end
        case PrinterState::Unattached: return kNotBusy;  // nobody there to answer a strobe
        case PrinterState::NoPort: return 0xFF;  // nothing answers on the bus
    }
    return 0;
}

void Printer::set_state(PrinterState s) {
    if (s == PrinterState::Ready && ream_used_up()) ream_start_ = paper_.count();
    state_ = s;
}

void Printer::feed(std::uint8_t byte) {
    paper_.put(byte);
    if (ream_used_up()) {
        state_ = PrinterState::PaperOut;
        ++reams_used_up_;
    }
}

// The byte that fills the ream is printed and its call succeeds; the status says paper out from
// the next call on.
std::uint8_t Printer::print(std::uint8_t byte) {
    data_ = byte;
    if (state_ == PrinterState::Ready) {
        const std::uint8_t taken = status();
        feed(byte);
        return taken;
    }
    // The BIOS waits for the printer to stop being busy and gives up: timeout, I/O lines as read.
    return static_cast<std::uint8_t>((status() & ~0x06) | kTimeout) & static_cast<std::uint8_t>(~kNotBusy);
}

std::uint8_t Printer::read_port(std::uint16_t port) const {
    switch (port - kPortBase) {
        case 0: return data_;
        case 1: {
            // The status register carries ERROR and ACK active-low; the BIOS flips bits 3 and 6.
            return static_cast<std::uint8_t>((status() ^ 0x48) & 0xF8);
        }
        case 2: return control_;
        default: return 0xFF;
    }
}

void Printer::write_port(std::uint16_t port, std::uint8_t value) {
    if (port == kPortBase) data_ = value;
    if (port == kPortBase + 2) {
        // A program driving the port itself: the strobe line (control bit 0) latches the data.
        const bool strobe = (value & 1) != 0 && (control_ & 1) == 0;
        control_ = value;
        if (strobe && state_ == PrinterState::Ready) feed(data_);
    }
}

}  // namespace pc
