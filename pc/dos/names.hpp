// File names as DOS sees them: 8.3, upper case, in the 11-byte form of a directory entry, with
// '?' wildcards; device names; and the short names DOS shows for a host directory's entries.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dosname {

// Eight name bytes and three extension bytes, blank-padded, as in a directory entry or an FCB.
using Fcb = std::array<char, 11>;

// A byte DOS allows in a file name (letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~).
// Bytes from 80h up are left out: a host directory cannot hold them the same way twice.
bool valid_char(unsigned char ch);

// One path component as DOS reads it: upper-cased, the name cut to 8 bytes and the extension
// to 3 as DOS does; '*' fills the rest of its part with '?'. Nothing for a name DOS refuses (a
// character it does not allow, an empty name, a second dot) or wildcards where none are taken.
std::optional<Fcb> parse(std::string_view component, bool wildcards);
// "NAME.EXT", or "NAME" when the extension is blank.
std::string text(const Fcb& name);
bool has_wildcards(const Fcb& name);
// Each byte equal or '?' in the pattern; the comparison is of upper-cased names.
bool matches(const Fcb& pattern, const Fcb& name);
// The device a name leads to wherever it appears, whatever its extension ("CON", "PRN", ...),
// or an empty view.
std::string_view device(const Fcb& name);

// The DOS name of each host name of one directory, in the same order: a host name that fits 8.3
// (in any case) is itself in upper case; the others, and names that differ only in case from one
// before them in byte order, get an alias BASE~N.EXT numbered in the byte order of the host
// names, so the same directory content gives the same aliases however the host lists it.
std::vector<Fcb> short_names(const std::vector<std::string>& host_names);

}  // namespace pc::dosname
