#include "machine/trace.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace pc {

void Trace::add(std::uint64_t when, std::string text) {
    if (!enabled_) return;
    if (!entries_.empty() && entries_.back().text == text) {
        ++changes_;
        ++entries_.back().repeats;
        return;
    }
    push({when, std::move(text)});
}

void Trace::note(std::uint64_t when, std::string text) {
    notes_.push_back(text);
    if (enabled_) push({when, "note: " + std::move(text)});
}

void Trace::push(Entry entry) {
    ++changes_;
    // Dropping the oldest half at a time keeps the cost of a call constant on average.
    if (keep_ && entries_.size() >= 2 * keep_)
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - keep_));
    entries_.push_back(std::move(entry));
}

std::string Trace::format(const Entry& e) {
    std::string line = fmt::format("{:>10} {}", e.when, e.text);
    if (e.repeats) line += fmt::format("  (and {} more times)", e.repeats);
    return line;
}

std::vector<std::string> Trace::lines() const { return last_lines(entries_.size()); }

std::vector<std::string> Trace::last_lines(std::size_t count) const {
    std::vector<std::string> out;
    const std::size_t first = entries_.size() - std::min(count, entries_.size());
    out.reserve(entries_.size() - first);
    for (std::size_t i = first; i < entries_.size(); ++i) out.push_back(format(entries_[i]));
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
