#include "terminal/terminal_status.hpp"

#include <algorithm>
#include <numeric>

namespace pc::frontend {

namespace {

constexpr int kGap = 2;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

int text_width(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
}

std::string cut(const std::string& text, int columns) {
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continuation(text[i])) continue;
        if (seen == columns) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::string fit(const std::vector<StatusItem>& items, int width) {
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].priority < items[b].priority; });
    std::vector<bool> kept(items.size(), false);
    int used = 0;
    for (const std::size_t i : order) {
        const int w = text_width(items[i].text) + (used == 0 ? 0 : kGap);
        if (used + w > width) break;  // what is kept must not depend on a lower item being short
        used += w;
        kept[i] = true;
    }
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!kept[i]) continue;
        if (!out.empty()) out += std::string(kGap, ' ');
        out += items[i].text;
    }
    return out;
}

std::vector<std::string> wrap(const std::vector<StatusItem>& items, int width) {
    std::vector<std::string> lines;
    std::string line;
    for (const StatusItem& item : items) {
        const std::string text = cut(item.text, width);
        if (!line.empty() && text_width(line) + kGap + text_width(text) > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += std::string(kGap, ' ');
        line += text;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string spread(const std::string& left, const std::string& right, int width) {
    if (right.empty()) return cut(left, width);
    if (left.empty()) return cut(right, width);
    const int l = text_width(left), r = text_width(right);
    if (l + kGap + r <= width) return left + std::string(static_cast<std::size_t>(width - l - r), ' ') + right;
    return cut(right + std::string(kGap, ' ') + left, width);
}

}  // namespace pc::frontend
