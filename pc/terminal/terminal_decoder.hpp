// The bytes a terminal sends, turned into keys and mouse reports.
//
// Terminals send a key either as its character (UTF-8) or as an escape sequence: CSI (ESC [) or
// SS3 (ESC O) with parameters, in the forms xterm set and every terminal in use follows (VT220
// `ESC [ 3 ~`, xterm's modifiers `ESC [ 1 ; 5 A`, the Linux console's `ESC [ [ A`). Mouse reports
// come in three encodings: SGR (`ESC [ < b ; x ; y M`, or `m` for a release), the X10 original
// (`ESC [ M` and three bytes of 32 + value) and urxvt's (`ESC [ b ; x ; y M` in decimal). Each is
// decoded here whatever the terminal's description says, so no report is ever typed into the
// program as keys; a sequence that means nothing to the PC is dropped whole.
//
// Sequences the terminal's description names that these forms do not cover can be given as
// known sequences; they are matched first. ESC followed by a key is that key with Alt, as
// terminals send Alt. A lone ESC, or a sequence cut short, is held back until more bytes come or
// the caller decides (after a short delay) that none will, and flushes.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "terminal/terminal_input.hpp"

namespace pc::frontend {

class InputDecoder {
public:
    using Event = std::variant<TerminalKey, MouseReport>;
    struct Sequence {
        std::string bytes;  // begins with ESC
        TerminalKey key;
    };

    explicit InputDecoder(std::vector<Sequence> known = {});

    // Bytes as they were read from the terminal.
    void feed(std::string_view bytes);
    // No more bytes came soon enough: what is held back is taken as it stands (a lone ESC is
    // the Esc key, ESC [ is Alt+[).
    void flush();
    // Whether bytes are held back that flush() would give.
    bool holding() const { return !buffer_.empty(); }

    // The next key or mouse report decoded, or nothing.
    std::optional<Event> next();

private:
    // What the bytes at the front of the buffer come to.
    struct Item {
        enum class Status { Complete, Incomplete } status = Status::Complete;
        std::size_t length = 0;  // bytes it takes (Complete)
        std::optional<Event> event;  // nothing: a sequence that is dropped
    };
    void decode(bool flushing);
    Item parse(std::string_view s, bool flushing, int depth) const;
    Item parse_character(std::string_view s, bool flushing) const;
    Item parse_csi(std::string_view s, bool flushing) const;
    Item parse_ss3(std::string_view s, bool flushing) const;

    std::vector<Sequence> known_;
    std::string buffer_;
    std::deque<Event> events_;
};

}  // namespace pc::frontend
