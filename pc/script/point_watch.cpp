#include "script/point_watch.hpp"

#include "bios/video.hpp"
#include "cpu/cpu.hpp"
#include "machine/interface.hpp"
#include "memory/memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>


namespace pc::script {

namespace {

constexpr std::uint32_t kVideoMemory = Video::kMonoTextBase;  // the monochrome and colour pages
constexpr std::uint32_t kVideoMemorySize = 0x10000;
constexpr std::uint32_t kRowBytes = TextScreen::kColumns * 2;

bool matches(PollKind wanted, pc::PollKind got) {
    switch (wanted) {
        case PollKind::Any: return true;
        case PollKind::Keyboard: return got == pc::PollKind::Keyboard;
        case PollKind::Mouse: return got == pc::PollKind::Mouse;
        case PollKind::Printer: return got == pc::PollKind::Printer;
    }
    return false;
}

}  // namespace

PointWatch::PointWatch(Machine& machine, Point point)
    : machine_(machine), point_(std::move(point)), start_ticks_(machine.ticks()) {
    const std::uint64_t now = machine_.instructions();
    switch (point_.kind) {
        case Point::Kind::AfterInstructions:
            deadline_ = point_.count > UINT64_MAX - now ? UINT64_MAX : now + point_.count;
            break;
        case Point::Kind::AtInstruction: deadline_ = std::max(now, point_.count); break;
        case Point::Kind::AtTick: tick(); break;  // a tick already past is due at once
        case Point::Kind::AtLabel:
            breakpoint_ = machine_.label_address(point_.label, point_.label_offset);
            if (!breakpoint_) throw std::invalid_argument(fmt::format("no label \"{}\" to stop at", point_.label));
            machine_.cpu().add_breakpoint(*breakpoint_);
            machine_.cpu().request_stop();  // the CPU looks for breakpoints from its next run on
            break;
        case Point::Kind::ScreenShows:
            for (const char c : point_.text) in_text_[static_cast<std::uint8_t>(c)] = true;
            machine_.memory().add_write_listener(kVideoMemory, kVideoMemorySize, *this);
            changed_rows_ = kAllRows;  // the text may be there already
            due_now();
            break;
        default: break;
    }
}

PointWatch::~PointWatch() {
    if (breakpoint_) machine_.cpu().remove_breakpoint(*breakpoint_);
    if (point_.kind == Point::Kind::ScreenShows) machine_.memory().remove_write_listener(*this);
}

bool PointWatch::due() {
    if (point_.kind != Point::Kind::ScreenShows) return true;
    const std::uint32_t rows = changed_rows_;
    changed_rows_ = 0;
    deadline_ = UINT64_MAX;
    if (!screen_shows(rows)) return false;
    deadline_ = machine_.instructions();  // and stays so: the point has come
    return true;
}

bool PointWatch::poll(pc::PollKind kind, bool found_nothing) const {
    if (point_.kind != Point::Kind::Poll || point_.poll == PollKind::Printer) return false;
    if (!matches(point_.poll, kind)) return false;
    return kind != pc::PollKind::Keyboard || found_nothing;  // a key still waiting is no pause
}

bool PointWatch::printed() {
    ++printed_;
    return point_.kind == Point::Kind::AfterPrinted && printed_ >= point_.count;
}

// "at any poll" too: a program that only prints (CRITDEMO) asks for nothing else, and a step with
// no point of its own (an expect, a stop) must still come.
bool PointWatch::printer_call() const {
    return point_.kind == Point::Kind::Poll && (point_.poll == PollKind::Printer || point_.poll == PollKind::Any);
}

void PointWatch::tick() {
    const std::uint64_t ticks = machine_.ticks();
    if ((point_.kind == Point::Kind::AfterTicks && ticks - start_ticks_ >= point_.count) ||
        (point_.kind == Point::Kind::AtTick && ticks >= point_.count))
        due_now();
}

void PointWatch::due_now() { deadline_ = std::min(deadline_, machine_.instructions()); }

// A write the screen's text may have changed with. Inside an instruction the count already
// includes it, so the deadline is the boundary right after it.
void PointWatch::written(std::uint32_t address, std::uint32_t count) {
    if (count > 1) {
        changed_rows_ = kAllRows;  // a block moved or filled by the BIOS, or a page shown anew
    } else {
        if (address & 1) return;  // an attribute
        if (!in_text_[machine_.memory().read8(address)]) return;  // cannot complete the text
        const std::uint32_t row = (address % Video::kPageBytes) / kRowBytes;
        if (row >= TextScreen::kRows) return;  // past the end of a page
        changed_rows_ |= 1u << row;
    }
    due_now();
    machine_.cpu().request_stop();
}

// Whether one of the rows of the screen the user sees holds the text.
bool PointWatch::screen_shows(std::uint32_t rows) const {
    const Video& video = machine_.video();
    const auto bytes = machine_.memory().bytes();
    const std::uint8_t page = video.active_page();
    std::array<char, TextScreen::kColumns> line{};
    for (int r = 0; r < TextScreen::kRows; ++r) {
        if (!(rows & (1u << r))) continue;
        const std::uint32_t start = video.cell_address(page, r, 0);
        for (std::uint32_t c = 0; c < TextScreen::kColumns; ++c)
            line[c] = static_cast<char>(bytes[(start + 2 * c) & kAddressMask]);
        if (std::string_view(line.data(), line.size()).find(point_.text) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace pc::script
