// Labels of a program, read from the map written beside its executable (NASM's, or Microsoft
// LINK's), so that tests and scripts can name routines and data (`break_trap`, `crit_keys`)
// instead of addresses.
//
// Each label is a segment of the image (paragraphs from the load segment) and an offset in it.
// The readers of each kind of map are their own units (`nasm_map.hpp`, `link_map.hpp`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace pc {

class SymbolMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageAddress {
    std::uint16_t paragraph = 0;  // segment relative to the load segment
    std::uint16_t offset = 0;
    bool operator==(const ImageAddress&) const = default;
};

// Where NASM put a label: its section, and its offset from the section's start (what a listing
// shows beside the label's line, whatever the section's vstart or the program's origin).
struct SectionPlace {
    std::string section;
    std::uint32_t offset = 0;
};

class SymbolMap {
public:
    using Labels = std::map<std::string, ImageAddress, std::less<>>;
    using Constants = std::map<std::string, std::uint32_t, std::less<>>;
    using Places = std::map<std::string, SectionPlace, std::less<>>;
    // What a reader of a map found in it.
    struct Contents {
        Labels labels;
        Constants constants;
        Places places;
        std::string source_file;
        // Names that begin with "__" are the layout macros' (NASM maps of this project's
        // programs), not routines: a C library's (__astart in a LINK map) are.
        bool layout_names = false;
    };

    SymbolMap() = default;
    explicit SymbolMap(Contents c)
        : labels_(std::move(c.labels)),
          constants_(std::move(c.constants)),
          places_(std::move(c.places)),
          source_file_(std::move(c.source_file)),
          layout_names_(c.layout_names) {}

    // Parses the text of a map file: NASM's ("map all" form) or LINK's. Throws SymbolMapError,
    // also for a text that is neither.
    static SymbolMap parse(std::string_view text);

    std::optional<ImageAddress> find(std::string_view label) const;
    // Constants of the map (equates outside any section), e.g. sizes.
    std::optional<std::uint32_t> constant(std::string_view name) const;
    const Labels& labels() const { return labels_; }
    // A label's section and offset in it, where the map's section summary gives the section's
    // vstart (a "map all" or "map sections" map does).
    std::optional<SectionPlace> place(std::string_view label) const;
    // The source file NASM assembled, as the map names it ("" when it does not: LINK's maps).
    const std::string& source_file() const { return source_file_; }

    // The label at an image address, with "+N" when it falls inside one (for traces); NASM's
    // labels inside macros ("..@") and the layout macros' ("__") are passed over.
    std::string describe(ImageAddress a) const;
    bool describes(std::string_view name) const {
        return !name.starts_with("..@") && !(layout_names_ && name.starts_with("__"));
    }

private:
    Labels labels_;
    Constants constants_;
    Places places_;
    std::string source_file_;
    bool layout_names_ = false;
};

}  // namespace pc
