// Fuzzes reading a NASM listing: any text gives a listing or a ListingError, every line stands
// for a line at or before it, the lines around any line are its file's in order with it among
// them, and the line a label's offset leads to from the label's own line is one at that offset.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "loader/listing.hpp"

namespace {

using pc::fuzz::check;

void parse_one(std::string_view text) {
    pc::Listing listing;
    try {
        listing = pc::Listing::parse(text);
    } catch (const pc::ListingError&) {
        return;
    }
    const auto& lines = listing.lines();
    check(!lines.empty(), "a listing without lines");
    const auto none = [](std::uint32_t) { return std::optional<std::uint8_t>(); };
    // The first lines: each query walks the listing, so all of them would be quadratic.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(lines.size(), 200));
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto& line = lines[i];
        check(line.home <= i, "a line stands for a line after it");
        check(line.file < listing.files().size(), "a line of a file the listing does not have");
        const auto around = listing.around(i, 7);
        check(!around.empty() && around.size() <= 7, "around gives no lines, or more than asked");
        check(std::is_sorted(around.begin(), around.end()), "the lines around are out of order");
        check(std::find(around.begin(), around.end(), line.home) != around.end(),
              "the lines around a line leave out its own");
        if (!line.offset) continue;
        const auto found = listing.line_at(i, *line.offset, *line.offset, none);
        check(!found || (lines[*found].offset && *lines[*found].offset == *line.offset && *found >= i),
              "a section offset leads to a line at another offset");
        check(found.has_value() || line.size == 0, "a line's own offset leads nowhere from it");
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string_view source = listing.source(lines[i]);
        const auto colon = source.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = source.substr(0, colon);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        for (const std::uint32_t at : listing.label_lines(name)) check(at < lines.size(), "a label on no line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { parse_one({reinterpret_cast<const char*>(data), size}); });
}
