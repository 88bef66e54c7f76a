#include "machine/trace.hpp"

#include <fmt/format.h>

namespace pc {

void Trace::add(std::uint64_t when, std::string text) {
    if (!enabled_) return;
    if (!entries_.empty() && entries_.back().text == text) {
        ++entries_.back().repeats;
        return;
    }
    entries_.push_back({when, std::move(text)});
}

void Trace::note(std::uint64_t when, std::string text) {
    notes_.push_back(text);
    if (enabled_) entries_.push_back({when, "note: " + std::move(text)});
}

std::vector<std::string> Trace::lines() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) {
        std::string line = fmt::format("{:>10} {}", e.when, e.text);
        if (e.repeats) line += fmt::format("  (and {} more times)", e.repeats);
        out.push_back(std::move(line));
    }
    return out;
}

std::string Trace::text() const {
    std::string out;
    for (const auto& l : lines()) {
        out += l;
        out += '\n';
    }
    return out;
}

}  // namespace pc
