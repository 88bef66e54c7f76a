// Labels of a program, read from the NASM map written beside its executable, so that tests and
// scripts can name routines and data (`break_trap`, `crit_keys`) instead of addresses.
//
// Each label is a segment of the image (paragraphs from the load segment) and an offset in it.
// A segment's paragraph comes from the symbol `__para_<section>` the layout macros define.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pc {

class SymbolMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageAddress {
    std::uint16_t paragraph = 0;  // segment relative to the load segment
    std::uint16_t offset = 0;
};

// Where NASM put a label: its section, and its offset from the section's start (what a listing
// shows beside the label's line, whatever the section's vstart or the program's origin).
struct SectionPlace {
    std::string section;
    std::uint32_t offset = 0;
};

class SymbolMap {
public:
    // Parses the text of a NASM map file ("map all" form). Throws SymbolMapError.
    static SymbolMap parse(std::string_view text);

    std::optional<ImageAddress> find(std::string_view label) const;
    // Constants of the map (equates outside any section), e.g. sizes.
    std::optional<std::uint32_t> constant(std::string_view name) const;
    const std::map<std::string, ImageAddress, std::less<>>& labels() const { return labels_; }
    // A label's section and offset in it, where the map's section summary gives the section's
    // vstart (a "map all" or "map sections" map does).
    std::optional<SectionPlace> place(std::string_view label) const;
    // The source file NASM assembled, as the map names it ("" when it does not).
    const std::string& source_file() const { return source_file_; }

    // The label at an image address, with "+N" when it falls inside one (for traces).
    std::string describe(ImageAddress a) const;

private:
    std::map<std::string, ImageAddress, std::less<>> labels_;
    std::map<std::string, std::uint32_t, std::less<>> constants_;
    std::map<std::string, SectionPlace, std::less<>> places_;
    std::string source_file_;
};

}  // namespace pc
