#include "dos/line_editor.hpp"

#include <algorithm>
#include <utility>

namespace pc {

namespace {

constexpr std::uint8_t kCtrlF = 0x06;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kEnter = 0x0D;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDelete = 0x7F;

// Scan codes of the editing keys, which come after a 00h.
constexpr std::uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F, kF6 = 0x40;
constexpr std::uint8_t kLeft = 0x4B, kRight = 0x4D, kIns = 0x52, kDel = 0x53;

// A character as the line shows it: a control character (Tab aside) as ^ and its letter.
std::string shown(std::uint8_t ch) {
    if (ch >= 0x20 || ch == '\t') return std::string(1, static_cast<char>(ch));
    return std::string{'^', static_cast<char>(ch | 0x40)};
}

}  // namespace

LineEditor::LineEditor(std::size_t room, std::vector<std::uint8_t> model, int column)
    : room_(room), model_(std::move(model)), start_(column) {}

std::string LineEditor::feed(std::uint8_t ch) {
    const Wait wait = std::exchange(wait_, Wait::Key);
    switch (wait) {
        case Wait::Scan: return extended(ch);
        case Wait::CopyTo:
        case Wait::SkipTo: {
            if (ch == 0) {  // an extended key is no character to look for: it is let go
                wait_ = Wait::Drop;
                return {};
            }
            const std::size_t to = find(ch);
            if (to >= model_.size()) return {};
            if (wait == Wait::SkipTo) {
                at_ = to;
                return {};
            }
            return copy(to - at_);
        }
        case Wait::Drop: return {};
        case Wait::Key: break;
    }
    const bool first = std::exchange(first_, false);
    switch (ch) {
        case 0x00: wait_ = Wait::Scan; return {};
        case kEnter: done_ = true; return "\r";
        // A line feed first on a line is the rest of the line end before it (a file given as
        // standard input has CR LF); any other goes on on the next line of the screen.
        case kLineFeed: return first ? std::string{} : "\r\n";
        case kCtrlF: return {};  // what a BIOS may leave of a flush: no part of the line
        case kBackspace:
        case kDelete: return back();
        case kEsc: return again('\\');
        default: return store(ch, false);
    }
}

std::string LineEditor::extended(std::uint8_t scan) {
    switch (scan) {
        case kF1:
        case kRight: return copy(1);
        case kF2: wait_ = Wait::CopyTo; return {};
        case kF3: return copy(model_.size() - std::min(at_, model_.size()));
        case kF4: wait_ = Wait::SkipTo; return {};
        case kF5: {
            std::vector<std::uint8_t> line = line_;
            std::string echo = again('@');
            model_ = std::move(line);
            return echo;
        }
        case kF6: return store(kCtrlZ, false);
        case kLeft: return back();
        case kIns: insert_ = !insert_; return {};
        case kDel:
            if (at_ < model_.size()) ++at_;
            return {};
        default: return {};  // other keys are no part of the line
    }
}

std::string LineEditor::store(std::uint8_t ch, bool from_model) {
    if (line_.size() >= room_) return "\a";
    line_.push_back(ch);
    if ((from_model || !insert_) && at_ < model_.size()) ++at_;
    return shown(ch);
}

std::string LineEditor::copy(std::size_t count) {
    std::string echo;
    for (std::size_t i = 0; i < count && at_ < model_.size() && line_.size() < room_; ++i)
        echo += store(model_[at_], true);
    return echo;
}

std::string LineEditor::back() {
    if (line_.empty()) return {};
    const int width = column_after(line_.size()) - column_after(line_.size() - 1);
    line_.pop_back();
    if (at_ > 0) --at_;
    std::string echo;
    for (int i = 0; i < width; ++i) echo += "\b \b";
    return echo;
}

std::string LineEditor::again(char mark) {
    line_.clear();
    at_ = 0;
    insert_ = false;
    first_ = true;
    return std::string(1, mark) + "\r\n" + std::string(static_cast<std::size_t>(std::max(start_, 0)), ' ');
}

std::size_t LineEditor::find(std::uint8_t c) const {
    for (std::size_t i = at_ + 1; i < model_.size(); ++i)
        if (model_[i] == c) return i;
    return model_.size();
}

int LineEditor::column_after(std::size_t count) const {
    int column = start_;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t ch = line_[i];
        if (ch == '\t')
            column = (column / 8 + 1) * 8;
        else
            column += ch < 0x20 ? 2 : 1;
    }
    return column;
}

}  // namespace pc
