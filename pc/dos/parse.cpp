#include "dos/parse.hpp"

#include <string_view>

#include "memory/memory.hpp"

namespace pc::dos {

void fn_parse_name(Memory& memory, const Drives& drives, Call& c) {
    const ParsedName parsed =
        parse_name(memory, drives, c.caller.al(), c.caller.ds(), c.caller.si(), c.caller.es(), c.caller.di());
    c.result.set_al(parsed.result);
    c.result.si() = parsed.end;
}

ParsedName parse_name(Memory& memory, const Drives& drives, std::uint8_t how, std::uint16_t ds, std::uint16_t si,
                      std::uint16_t es, std::uint16_t di) {
    auto peek = [&] { return static_cast<char>(memory.read8(ds, si)); };
    auto separator = [](char ch) { return std::string_view(":.;,=+ \t/\"[]<>|").find(ch) != std::string_view::npos; };
    auto terminator = [&](char ch) { return static_cast<unsigned char>(ch) < 0x20 || separator(ch) || ch == '\\'; };
    if (how & 0x01) {
        while (peek() == ' ' || peek() == '\t') ++si;
        if (std::string_view(":.;,=+").find(peek()) != std::string_view::npos && peek() != 0) ++si;
    }
    while (peek() == ' ' || peek() == '\t') ++si;
    std::uint8_t result = 0;
    // The drive.
    const char d0 = peek(), d1 = static_cast<char>(memory.read8(ds, static_cast<std::uint16_t>(si + 1)));
    if (d1 == ':' && ((d0 | 0x20) >= 'a' && (d0 | 0x20) <= 'z')) {
        const int drive = (d0 | 0x20) - 'a';
        memory.write8(es, di, static_cast<std::uint8_t>(drive + 1));
        if (!drives.exists(drive)) result = 0xFF;
        si = static_cast<std::uint16_t>(si + 2);
    } else if (!(how & 0x02)) {
        memory.write8(es, di, 0);
    }
    auto field = [&](std::uint16_t at, std::uint16_t width, bool keep) {
        bool any = false;
        std::uint16_t i = 0;
        for (; !terminator(peek()) || peek() == '*' || peek() == '?'; ++si) {
            char ch = peek();
            if (ch == '*') {
                while (i < width) memory.write8(es, static_cast<std::uint16_t>(di + at + i++), '?');
                any = true;
                if (result != 0xFF) result = 1;
                continue;
            }
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            if (ch == '?' && result != 0xFF) result = 1;
            if (i < width) memory.write8(es, static_cast<std::uint16_t>(di + at + i++), static_cast<std::uint8_t>(ch));
            any = true;
        }
        if (!any && keep) return;
        while (i < width) memory.write8(es, static_cast<std::uint16_t>(di + at + i++), ' ');
    };
    field(1, 8, (how & 0x04) != 0);
    if (peek() == '.') {
        ++si;
        field(9, 3, false);
    } else {
        field(9, 3, (how & 0x08) != 0);
    }
    return {result, si};
}

}  // namespace pc::dos
