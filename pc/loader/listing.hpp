// A NASM listing (nasm -l), read for the debugger's source lines: which line of the program's
// source made the bytes at an address, and the lines of its file around it.
//
// Each line of a listing gives the line's number in its file, how deep it lies in includes and
// macro expansions ("<N>"), and for a line that made or reserved bytes their offset in the
// section and the bytes. It says neither which file a line is from nor which section, and it
// lists what NASM did not assemble too (lines of a macro's definition, of a false %if), so:
// - files are followed through the listing: a line one level deeper right after
//   `%include "NAME"` that is line 1 starts NAME; any other deeper line is a line of an
//   expansion: of a macro, standing for the line of the file that called it, or of a %rep right
//   after its %endrep, each standing for its line of the %rep's body;
// - a label's line is where the label is defined outside a macro's definition;
// - the section of a line is found from a label of the map (`line_at`): from the label's line,
//   the lines whose offsets go on without a gap are its section's; the lines of another section
//   between them are passed over (offsets that jump), and a line where the offsets take up again
//   after such a jump counts only when its bytes are the bytes memory holds there, so that a line
//   of another section that happens to be at the same offset is not taken for it.
//
// Every line's text is kept in the listing's own copy of the input (the input is bounded by its
// reader); a line costs a few words beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "loader/symbol_map.hpp"

namespace pc {

class ListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Listing {
public:
    struct Line {
        std::uint32_t number = 0;  // in its file
        std::uint32_t depth = 0;  // of includes and macro expansions
        std::uint32_t file = 0;  // of files()
        std::uint32_t home = 0;  // the line of its file it stands for: itself, or the caller of its expansion
        std::optional<std::uint32_t> offset;  // in its section, for a line that made or reserved bytes
        std::uint32_t size = 0;  // the bytes made or reserved
        bool reserved = false;  // reserved (resb, ?): nothing to compare with memory
        bool in_definition = false;  // a line of a %macro's definition
        std::uint32_t text_at = 0, text_size = 0;  // the source text in the kept copy
        std::uint32_t bytes_at = 0, bytes_size = 0;  // the bytes as listed ("B8[0200]"), continuations joined
    };

    // Throws ListingError when the text is no NASM listing.
    static Listing parse(std::string_view text);

    const std::vector<Line>& lines() const { return lines_; }
    std::string_view source(const Line& line) const {
        return std::string_view(text_).substr(line.text_at, line.text_size);
    }
    // Its bytes as listed: hexadecimal digits, [] and () around what is filled in later, <rep N>.
    std::string_view bytes(const Line& line) const {
        return std::string_view(text_).substr(line.bytes_at, line.bytes_size);
    }
    // The included files by the names their %include gave; files()[0] is the file NASM was given
    // (named by the caller: the listing does not say).
    const std::vector<std::string>& files() const { return files_; }

    // The lines where `label` is defined (main, or main.poll: the local label after its
    // parent's line), first first.
    std::vector<std::uint32_t> label_lines(std::string_view label) const;

    // The line that made (or reserved) the byte at `offset` of the section of line `from`, the
    // line of a label whose section offset is `from_offset`; `memory(o)` gives the byte at
    // section offset o as the machine holds it (nullopt where it cannot say). Nothing when the
    // label's line does not lead to `from_offset`, or no line of the section has the byte.
    using SectionBytes = std::function<std::optional<std::uint8_t>(std::uint32_t)>;
    std::optional<std::uint32_t> line_at(std::uint32_t from, std::uint32_t from_offset, std::uint32_t offset,
                                         const SectionBytes& memory) const;

    // Up to `count` lines of the file of line `at` (its file's line for a line of an expansion)
    // around it: the lines of that file as it reads, without the lines of its includes and
    // expansions. The file's line of `at` is among them.
    std::vector<std::uint32_t> around(std::uint32_t at, std::size_t count) const;

private:
    // Whether the listed bytes of `line` are what memory holds at their offsets.
    bool bytes_match(const Line& line, const SectionBytes& memory) const;

    std::string text_;
    std::vector<Line> lines_;
    std::vector<std::string> files_;
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> labels_;
};

// The line of `listing` that made the byte at `address` of the program whose map is `map`,
// found from the map's nearest labels before it in its segment (several are tried, nearest
// first, in case a label's line cannot be found or leads elsewhere). `memory(a)` gives the byte
// at an image address as the machine holds it.
std::optional<std::uint32_t> source_line(const Listing& listing, const SymbolMap& map, ImageAddress address,
                                         const std::function<std::optional<std::uint8_t>(ImageAddress)>& memory);

}  // namespace pc
