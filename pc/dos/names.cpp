#include "dos/names.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

namespace pc::dosname {

namespace {

char upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Fills `out` (`width` bytes) from `part`; false when a byte is refused.
bool fill(std::string_view part, char* out, std::size_t width, bool wildcards) {
    std::size_t at = 0;
    for (const char raw : part) {
        const char ch = upper(raw);
        if (ch == '*' && wildcards) {
            while (at < width) out[at++] = '?';
            continue;  // what follows a '*' in its part is ignored, as DOS does
        }
        if (ch == '?' && wildcards) {
            if (at < width) out[at++] = '?';
            continue;
        }
        if (!valid_char(static_cast<unsigned char>(ch))) return false;
        if (at < width) out[at++] = ch;  // a longer name is cut, as DOS cuts it
    }
    return true;
}

// Whether a host name is already a DOS name: the right shape, nothing cut, nothing refused.
std::optional<Fcb> fits(const std::string& host) {
    const auto dot = host.find('.');
    const std::string_view base = std::string_view(host).substr(0, dot);
    const std::string_view ext = dot == std::string::npos ? std::string_view{} : std::string_view(host).substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty()))
        return std::nullopt;
    return parse(host, false);
}

// The letters an alias is made of: allowed bytes upper-cased, blanks and dots dropped, any
// other character (one per UTF-8 sequence) as '_'.
std::string alias_letters(std::string_view part) {
    std::string out;
    for (const char raw : part) {
        const auto byte = static_cast<unsigned char>(raw);
        if (byte >= 0x80 && byte < 0xC0) continue;  // a UTF-8 continuation byte
        const char ch = upper(raw);
        if (ch == ' ' || ch == '.') continue;
        out += valid_char(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return out;
}

Fcb make(std::string_view base, std::string_view ext) {
    Fcb f;
    f.fill(' ');
    std::copy_n(base.begin(), std::min<std::size_t>(base.size(), 8), f.begin());
    std::copy_n(ext.begin(), std::min<std::size_t>(ext.size(), 3), f.begin() + 8);
    return f;
}

}  // namespace

bool valid_char(unsigned char ch) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(ch)) != std::string_view::npos;
}

std::optional<Fcb> parse(std::string_view component, bool wildcards) {
    const auto dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
    Fcb f;
    f.fill(' ');
    if (!fill(base, f.data(), 8, wildcards) || !fill(ext, f.data() + 8, 3, wildcards)) return std::nullopt;
    return f;
}

std::string text(const Fcb& name) {
    std::string out(name.begin(), name.begin() + 8);
    out.erase(out.find_last_not_of(' ') + 1);
    std::string ext(name.begin() + 8, name.end());
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (!ext.empty()) out += "." + ext;
    return out;
}

bool has_wildcards(const Fcb& name) { return std::find(name.begin(), name.end(), '?') != name.end(); }

bool matches(const Fcb& pattern, const Fcb& name) {
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

std::string_view device(const Fcb& name) {
    static constexpr std::string_view kDevices[] = {"CON",  "AUX",  "PRN",  "NUL",  "CLOCK$", "COM1",
                                                    "COM2", "COM3", "COM4", "LPT1", "LPT2",   "LPT3"};
    std::string_view base(name.data(), 8);
    base = base.substr(0, base.find(' '));
    for (const auto d : kDevices)
        if (d == base) return d;
    return {};
}

std::vector<Fcb> short_names(const std::vector<std::string>& host_names) {
    std::vector<std::size_t> order(host_names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });
    std::vector<Fcb> out(host_names.size());
    std::set<Fcb> taken;
    std::vector<std::size_t> pending;
    for (const std::size_t i : order) {
        const auto f = fits(host_names[i]);
        if (f && taken.insert(*f).second)
            out[i] = *f;
        else
            pending.push_back(i);
    }
    // The first number each alias's letters may still have: those below it are taken already.
    std::map<std::pair<std::string, std::string>, unsigned> next_number;
    for (const std::size_t i : pending) {
        std::string_view host = host_names[i];
        host.remove_prefix(std::min(host.find_first_not_of('.'), host.size()));
        const auto dot = host.rfind('.');
        const std::string ext = dot == std::string_view::npos ? std::string{} : alias_letters(host.substr(dot + 1));
        std::string base = alias_letters(host.substr(0, dot));
        if (base.empty()) base.push_back('_');  // nothing usable in the name
        unsigned& first = next_number.try_emplace({base, ext}, 1u).first->second;
        for (unsigned n = first;; ++n) {
            std::string tail = "~";
            tail += std::to_string(n);
            std::string alias = base.substr(0, 8 - tail.size());
            alias += tail;
            const Fcb f = make(alias, ext);
            if (taken.insert(f).second) {
                out[i] = f;
                first = n + 1;
                break;
            }
        }
    }
    return out;
}

}  // namespace pc::dosname
