#include "loader/listing.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace pc {

namespace {

// NASM's columns, from the end of the line number (six wide, wider past 999999): a space, the
// offset (8 hexadecimal digits), a space, the bytes (19 wide: 18 digits and a '-' when they go on
// on the next line), the level ("<N>", right-aligned in 4, or 4 spaces), a space, the text.
constexpr std::size_t kOffsetAt = 1, kBytesAt = 10, kBytesWidth = 19, kLevelAt = 29, kTextAt = 34;

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_label_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '@' || c == '~' ||
           c == '.' || c == '?';
}

// The number after "<rep " or "<res ": hexadecimal with an h, decimal without (-Ld).
std::uint64_t count_in(std::string_view s) {
    std::size_t end = 0;
    while (end < s.size() && is_hex_digit(s[end])) ++end;
    const bool hex = end < s.size() && (s[end] == 'h' || s[end] == 'H');
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = s[i];
        if (!hex && !std::isdigit(static_cast<unsigned char>(c))) return 0;
        const unsigned digit = std::isdigit(static_cast<unsigned char>(c))
                                   ? static_cast<unsigned>(c - '0')
                                   : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        n = n * (hex ? 16 : 10) + digit;
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    }
    return n;
}

// How many bytes the listed bytes stand for: two digits (or "??") a byte, those in [] and () too,
// all of them as many times as "<rep N>" says; "<res N>" reserves N.
std::uint32_t size_of(std::string_view bytes, bool& reserved) {
    std::uint64_t digits = 0, times = 1, reserves = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '<') {
            const std::size_t close = bytes.find('>', i);
            const std::string_view inside =
                bytes.substr(i + 1, close == std::string_view::npos ? close : close - i - 1);
            if (inside.starts_with("rep ")) times = count_in(inside.substr(4));
            if (inside.starts_with("res ")) reserves += count_in(inside.substr(4)), reserved = true;
            if (close == std::string_view::npos) break;
            i = close;
        } else if (is_hex_digit(c) || c == '?') {
            ++digits;
            if (c == '?') reserved = true;
        }
    }
    const std::uint64_t n = digits / 2 * times + reserves;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The label a line defines, as written ("main", ".poll"): a name and a colon, or a name before
// a data or reservation directive or alone on its line ("msg db ...", "buf resb 10", "orphan").
std::string_view label_of(std::string_view text) {
    text = trim_left(text);
    std::size_t end = 0;
    while (end < text.size() && is_label_char(text[end])) ++end;
    std::string_view name = text.substr(0, end);
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return {};
    const std::string_view rest = trim_left(text.substr(end));
    if (name.front() == '$') name.remove_prefix(1);  // $name: a name that is also a keyword
    if (name.empty()) return {};
    if (rest.starts_with(':') || rest.empty() || rest.starts_with(';')) return name;
    std::size_t word = 0;
    while (word < rest.size() && std::isalpha(static_cast<unsigned char>(rest[word]))) ++word;
    static constexpr std::string_view kDirectives[] = {"db",   "dw",   "dd",   "dq",    "dt",    "do",   "dy",
                                                       "dz",   "resb", "resw", "resd",  "resq",  "rest", "reso",
                                                       "resy", "resz", "equ",  "times", "incbin"};
    const std::string w = lower(rest.substr(0, word));
    if (std::find(std::begin(kDirectives), std::end(kDirectives), w) != std::end(kDirectives)) return name;
    return {};
}

// "%include "NAME"" (or <NAME>, 'NAME'): the name.
std::optional<std::string> included(std::string_view text) {
    text = trim_left(text);
    if (lower(text.substr(0, 8)) != "%include") return std::nullopt;
    text = trim_left(text.substr(8));
    if (text.empty()) return std::nullopt;
    const char open = text.front();
    const char close = open == '<' ? '>' : open;
    if (open != '"' && open != '\'' && open != '<') return std::nullopt;
    const auto end = text.find(close, 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(1, end - 1));
}

// Whether a line opens or closes a macro's definition.
int definition_change(std::string_view text) {
    text = trim_left(text);
    if (!text.starts_with('%')) return 0;
    std::size_t end = 1;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    const std::string word = lower(text.substr(1, end - 1));
    if (word == "macro" || word == "imacro" || word == "rmacro" || word == "rimacro") return 1;
    if (word == "endmacro" || word == "endm") return -1;
    return 0;
}

// One line of the listing's text, split into its columns.
struct Raw {
    std::uint32_t number = 0;
    std::optional<std::uint32_t> offset;
    std::string_view bytes;
    bool has_text = false;
    std::uint32_t depth = 0;
    std::string_view text;
};

std::optional<Raw> split(std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos || !std::isdigit(static_cast<unsigned char>(line[first]))) return std::nullopt;
    std::size_t p = first;
    std::uint64_t number = 0;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) {
        number = number * 10 + static_cast<unsigned>(line[p] - '0');
        if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        ++p;
    }
    if (p < 6 || p >= line.size() || line[p] != ' ') return std::nullopt;
    const std::string_view rest = line.substr(p);
    // An error or warning NASM wrote under the line it is about.
    if (rest.size() > 11 && rest[11] == '*') return std::nullopt;
    Raw raw;
    raw.number = static_cast<std::uint32_t>(number);
    const std::string_view offset = rest.substr(kOffsetAt, 8);
    if (offset.size() == 8 && std::all_of(offset.begin(), offset.end(), is_hex_digit)) {
        if (rest.size() > kOffsetAt + 8 && rest[kOffsetAt + 8] != ' ') return std::nullopt;
        std::uint32_t v = 0;
        for (const char c : offset)
            v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        raw.offset = v;
        raw.bytes = trim_right(rest.size() > kBytesAt ? rest.substr(kBytesAt, kBytesWidth) : std::string_view());
    } else if (!trim_left(rest.substr(0, std::min(rest.size(), kLevelAt))).empty()) {
        return std::nullopt;  // neither an offset nor blanks where it would be
    }
    if (rest.size() > kLevelAt) {
        const std::string_view level = rest.substr(kLevelAt);
        if (level.starts_with("    ") && (level.size() == 4 || level[4] == ' ')) {
            raw.has_text = true;
            raw.text = level.substr(std::min<std::size_t>(level.size(), kTextAt - kLevelAt));
        } else {
            const std::size_t open = level.find_first_not_of(' ');
            if (open == std::string_view::npos || level[open] != '<' || open > 3) return std::nullopt;
            const std::size_t close = level.find('>', open);
            if (close == std::string_view::npos || close == open + 1) return std::nullopt;
            std::uint64_t depth = 0;
            for (std::size_t i = open + 1; i < close; ++i) {
                if (!std::isdigit(static_cast<unsigned char>(level[i])) || depth > 100000) return std::nullopt;
                depth = depth * 10 + static_cast<unsigned>(level[i] - '0');
            }
            if (close + 1 < level.size() && level[close + 1] != ' ') return std::nullopt;
            raw.has_text = true;
            raw.depth = static_cast<std::uint32_t>(depth);
            raw.text = level.substr(std::min(level.size(), close + 2));
        }
    }
    if (!raw.has_text && !raw.offset) return std::nullopt;
    return raw;
}

}  // namespace

Listing Listing::parse(std::string_view text) {
    Listing l;
    l.files_.emplace_back();
    // The files and expansions the line being read lies in.
    struct Frame {
        std::uint32_t depth;
        std::uint32_t file;
        bool is_file;
        std::uint32_t home;  // an expansion's: the line of the file that called it
        // A %rep's expansion: its lines are the lines of its body, between these two.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> body = std::nullopt;
    };
    std::vector<Frame> frames{{0, 0, true, 0}};
    int defining = 0;
    std::vector<std::uint32_t> reps;  // the %rep lines open in the file
    std::optional<std::pair<std::uint32_t, std::uint32_t>> closed;  // the %rep ... %endrep just read
    bool continues = false;  // the last line's bytes go on on the next
    const auto keep = [&](std::string_view s) {
        const auto at = static_cast<std::uint32_t>(l.text_.size());
        l.text_.append(s);
        return at;
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::optional<Raw> raw = split(line);
        if (!raw) continue;
        if (continues && !l.lines_.empty() && l.lines_.back().number == raw->number && !raw->has_text && raw->offset) {
            // More bytes of the line before: joined to it.
            Line& last = l.lines_.back();
            std::string_view more = raw->bytes;
            continues = more.ends_with('-');
            if (continues) more.remove_suffix(1);
            l.text_.append(more);
            last.bytes_size += static_cast<std::uint32_t>(more.size());
            last.reserved = false;
            last.size = size_of(std::string_view(l.text_).substr(last.bytes_at, last.bytes_size), last.reserved);
            continue;
        }
        Line next;
        next.number = raw->number;
        next.depth = raw->depth;
        next.offset = raw->offset;
        std::string_view bytes = raw->bytes;
        continues = bytes.ends_with('-');
        if (continues) bytes.remove_suffix(1);
        next.text_at = keep(raw->text);
        next.text_size = static_cast<std::uint32_t>(raw->text.size());
        next.bytes_at = keep(bytes);
        next.bytes_size = static_cast<std::uint32_t>(bytes.size());
        next.size = size_of(bytes, next.reserved);
        const auto index = static_cast<std::uint32_t>(l.lines_.size());
        // The file and expansion it is in.
        while (frames.size() > 1 && frames.back().depth > next.depth) frames.pop_back();
        if (next.depth > frames.back().depth) {
            const Frame& top = frames.back();
            std::optional<std::string> name;
            if (!l.lines_.empty() && l.lines_.back().depth == top.depth && next.number == 1)
                name = included(l.source(l.lines_.back()));
            if (name) {
                auto known = std::find(l.files_.begin(), l.files_.end(), *name);
                if (known == l.files_.end()) known = l.files_.insert(l.files_.end(), *name);
                frames.push_back({next.depth, static_cast<std::uint32_t>(known - l.files_.begin()), true, 0});
            } else {
                // An expansion of the line before (a macro's call), or of the %rep that just closed.
                const std::uint32_t caller = l.lines_.empty() ? 0 : l.lines_.back().home;
                const bool rep = closed && closed->second + 1 == index;
                frames.push_back(
                    {next.depth, top.file, false, rep ? closed->first : caller, rep ? closed : std::nullopt});
            }
        }
        const Frame& frame = frames.back();
        next.file = frame.file;
        next.home = frame.is_file ? index : frame.home;
        if (frame.body && next.depth == frame.depth) {
            // A line of a %rep's expansion is its line of the body (the same number).
            for (std::uint32_t k = frame.body->first + 1; k < frame.body->second; ++k)
                if (l.lines_[k].number == next.number && l.lines_[k].depth == l.lines_[frame.body->first].depth) {
                    next.home = k;
                    break;
                }
        }
        // A macro's definition defines no label where it is written.
        const std::string_view source = l.source(next);
        const int change = definition_change(source);
        next.in_definition = defining > 0 || change > 0;
        defining = std::max(0, defining + change);
        if (frame.is_file && !next.in_definition) {
            const std::string directive = lower(trim_left(source).substr(0, 7));
            if (directive.starts_with("%rep") &&
                (directive.size() == 4 || !std::isalpha(static_cast<unsigned char>(directive[4]))))
                reps.push_back(index);
            else if (directive.starts_with("%endrep") && !reps.empty()) {
                closed = std::pair{reps.back(), index};
                reps.pop_back();
            }
        }
        if (!next.in_definition)
            if (const std::string_view label = label_of(source); !label.empty())
                l.labels_[std::string(label)].push_back(index);
        l.lines_.push_back(next);
    }
    if (l.lines_.empty()) throw ListingError("not a NASM listing (no line of one)");
    if (std::none_of(l.lines_.begin(), l.lines_.end(), [](const Line& x) { return x.offset.has_value(); }))
        throw ListingError("not a NASM listing of a program (no line made any bytes)");
    return l;
}

std::vector<std::uint32_t> Listing::label_lines(std::string_view label) const {
    if (const auto it = labels_.find(label); it != labels_.end()) return it->second;
    // A local label: ".name" after its parent's line.
    const std::size_t dot = label.starts_with("..") ? std::string_view::npos : label.find('.', 1);
    if (dot == std::string_view::npos) return {};
    const auto parent = labels_.find(label.substr(0, dot));
    const auto local = labels_.find(label.substr(dot));
    if (parent == labels_.end() || local == labels_.end()) return {};
    std::vector<std::uint32_t> out;
    for (const std::uint32_t p : parent->second) {
        const auto after = std::upper_bound(local->second.begin(), local->second.end(), p);
        if (after != local->second.end()) out.push_back(*after);
    }
    return out;
}

// The first byte the line lists as it is (not one in [] or () that the linker or loader fills
// in): an instruction's opcode or prefix, which no loader changes. The bytes after it are not
// compared: a word among them may be one the loader relocates that the listing shows as a plain
// number (a program that writes its own MZ header and relocation table lists its segment values
// so).
bool Listing::bytes_match(const Line& line, const SectionBytes& memory) const {
    if (!line.offset) return false;
    const std::string_view bytes = std::string_view(text_).substr(line.bytes_at, line.bytes_size);
    std::uint32_t index = 0;  // of the byte in the line
    bool inside = false;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '<') break;  // the rest repeats or reserves
        if (c == '[' || c == '(') inside = true;
        if (c == ']' || c == ')') inside = false;
        if (!(is_hex_digit(c) || c == '?')) continue;
        const char d = bytes[i + 1];
        ++i;
        const std::uint32_t at = *line.offset + index++;
        if (inside || c == '?' || !is_hex_digit(d)) continue;
        const auto value = static_cast<std::uint8_t>(
            (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10) * 16 +
            (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (d | 0x20) - 'a' + 10));
        const auto held = memory(at);
        return !held || *held == value;
    }
    return true;
}

std::optional<std::uint32_t> Listing::line_at(std::uint32_t from, std::uint32_t from_offset, std::uint32_t offset,
                                              const SectionBytes& memory) const {
    if (offset < from_offset) return std::nullopt;
    std::size_t k = from;
    while (k < lines_.size() && !lines_[k].offset) ++k;
    if (k == lines_.size() || *lines_[k].offset != from_offset) return std::nullopt;
    std::uint64_t cursor = from_offset;  // where the label's section goes on
    bool jumped = false;  // past another section's lines since the section's last line
    for (; k < lines_.size(); ++k) {
        const Line& line = lines_[k];
        if (!line.offset) continue;
        if (*line.offset != cursor) {
            jumped = true;
            continue;
        }
        if (jumped && line.size > 0 && !line.reserved && !bytes_match(line, memory)) continue;
        jumped = false;
        if (offset < cursor + line.size) return static_cast<std::uint32_t>(k);
        cursor += line.size;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> Listing::around(std::uint32_t at, std::size_t count) const {
    if (at >= lines_.size() || count == 0) return {};
    const std::uint32_t home = lines_[at].home;
    const std::uint32_t depth = lines_[home].depth;
    // The file's lines before and after, as many as there are up to what is asked.
    std::vector<std::uint32_t> before, after;
    for (std::uint32_t k = home; k-- > 0 && before.size() < count;) {
        if (lines_[k].depth < depth) break;
        if (lines_[k].depth == depth) before.push_back(k);
    }
    for (std::uint32_t k = home + 1; k < lines_.size() && after.size() < count; ++k) {
        if (lines_[k].depth < depth) break;
        if (lines_[k].depth == depth) after.push_back(k);
    }
    std::size_t take_before = std::min(before.size(), (count - 1) / 2);
    const std::size_t take_after = std::min(after.size(), count - 1 - take_before);
    take_before = std::min(before.size(), count - 1 - take_after);
    std::vector<std::uint32_t> out(before.rend() - static_cast<std::ptrdiff_t>(take_before), before.rend());
    out.push_back(home);
    out.insert(out.end(), after.begin(), after.begin() + static_cast<std::ptrdiff_t>(take_after));
    return out;
}

std::optional<std::uint32_t> source_line(const Listing& listing, const SymbolMap& map, ImageAddress address,
                                         const std::function<std::optional<std::uint8_t>(ImageAddress)>& memory) {
    // The labels of the address's segment at or before it, nearest first.
    std::vector<std::pair<const std::string*, ImageAddress>> anchors;
    for (const auto& [name, where] : map.labels())
        if (where.paragraph == address.paragraph && where.offset <= address.offset && !name.starts_with("..@"))
            anchors.emplace_back(&name, where);
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const auto& a, const auto& b) { return a.second.offset > b.second.offset; });
    constexpr std::size_t kTried = 16;
    if (anchors.size() > kTried) anchors.resize(kTried);
    for (const auto& [name, where] : anchors) {
        const std::optional<SectionPlace> place = map.place(*name);
        for (const std::uint32_t line : listing.label_lines(*name)) {
            // The label's offset in its section: the map's, or else that of its first line with bytes.
            std::optional<std::uint32_t> from = place ? std::optional(place->offset) : std::nullopt;
            for (std::size_t k = line; !from && k < listing.lines().size(); ++k) from = listing.lines()[k].offset;
            if (!from) continue;
            const std::uint32_t label_offset = where.offset;
            const std::uint32_t section_offset = *from;
            const auto bytes = [&](std::uint32_t o) -> std::optional<std::uint8_t> {
                const std::int64_t image = std::int64_t{label_offset} + o - section_offset;
                if (image < 0 || image > 0xFFFF) return std::nullopt;
                return memory({address.paragraph, static_cast<std::uint16_t>(image)});
            };
            if (const auto found =
                    listing.line_at(line, section_offset, section_offset + (address.offset - label_offset), bytes))
                return found;
        }
    }
    return std::nullopt;
}

}  // namespace pc
