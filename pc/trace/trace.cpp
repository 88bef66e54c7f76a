#include "trace/trace.hpp"

#include <algorithm>

namespace pc {

void Trace::add_line(std::uint64_t when, std::string text) {
    ++changes_;
    if (held_ && held_->text == text) {
        ++held_->repeats;
        return;
    }
    if (held_) send(std::move(*held_));
    held_ = Entry{when, std::move(text)};
}

void Trace::add_note(std::uint64_t when, std::string text) {
    if (notes_.size() < kKeptNotes) notes_.push_back(text);
    if (enabled_) add_line(when, "note: " + std::move(text));
}

void Trace::flush() {
    before_flush_ = {sent_, sent_bytes_};
    if (held_) send(std::move(*held_));
    held_.reset();
}

std::string Trace::format(const Entry& e) {
    std::string line = fmt::format("{:>10} {}", e.when, e.text);
    if (e.repeats) line += fmt::format("  (and {} more times)", e.repeats);
    return line;
}

void Trace::send(Entry e) {
    const bool fresh = ++sent_ > written_;
    if (fresh) written_ = sent_;
    // Lines are made only for a sink: the bytes counted are the sink's.
    if (sink_ && !cut_) {
        std::string line = format(e) + '\n';
        if (limit_ && sent_bytes_ + line.size() > *limit_) {
            cut_ = true;
            line = fmt::format("{:>10} the trace is cut here: the next line would pass its limit of {} bytes\n", e.when,
                               *limit_);
        }
        sent_bytes_ += line.size();
        if (fresh) sink_->write(std::string_view(line));
    }
    if (keep_ == 0) return;
    kept_.push_back(std::move(e));
    while (kept_.size() > keep_) kept_.pop_front();
}

std::vector<std::string> Trace::last_lines(std::size_t count) const {
    std::vector<std::string> out;
    const std::size_t total = kept_.size() + (held_ ? 1 : 0);
    const std::size_t skip = total - std::min(count, total);
    for (std::size_t i = skip; i < kept_.size(); ++i) out.push_back(format(kept_[i]));
    if (held_ && count > 0) out.push_back(format(*held_));
    return out;
}

}  // namespace pc
