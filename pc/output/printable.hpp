// Text from files and from guest programs, made safe to show to a person: control characters and
// bytes that are not UTF-8 become \xHH, so that no byte of a scenario, a map or a program reaches
// the terminal as an escape sequence. Printable ASCII and well-formed UTF-8 (but the C1 controls
// U+0080-U+009F) stay as they are.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

inline std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence of a character from U+00A0 on.
        const std::size_t length = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (whole && length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) whole = false;  // C1
        if (whole && length == 3 && b == 0xE0 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            whole = false;  // overlong
        if (whole && length == 4 && b == 0xF0 && static_cast<unsigned char>(text[i + 1]) < 0x90)
            whole = false;  // overlong
        if (whole) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out += fmt::format("\\x{:02X}", b);
        ++i;
    }
    return out;
}

}  // namespace pc
