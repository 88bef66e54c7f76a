// What the printer on LPT1 is doing, as a script or a front end can set it, and how much paper
// it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

// The characters a ream of paper takes (--paper-limit) unless told: past them the printer is out
// of paper, as a real one is when its paper ends, until it is made ready again with a new ream.
inline constexpr std::uint64_t kDefaultPaperLimit = std::uint64_t{1} << 30;  // 1 GiB

enum class PrinterState {
    Ready,  // on line, paper in: every byte reaches the paper
    Offline,  // switched off line: busy, error, not selected
    PaperOut,  // out of paper: busy, error, paper end
    Unattached,  // nothing on the cable: the BIOS times out
    NoPort,  // no parallel port at all: the BIOS data area lists none
};

constexpr std::string_view name(PrinterState s) {
    switch (s) {
        case PrinterState::Ready: return "ready";
        case PrinterState::Offline: return "offline";
        case PrinterState::PaperOut: return "paper-out";
        case PrinterState::Unattached: return "unattached";
        case PrinterState::NoPort: return "no-port";
    }
    return "?";
}

inline std::optional<PrinterState> printer_state_named(std::string_view s) {
    for (auto st : {PrinterState::Ready, PrinterState::Offline, PrinterState::PaperOut, PrinterState::Unattached,
                    PrinterState::NoPort})
        if (s == name(st)) return st;
    return std::nullopt;
}

}  // namespace pc
