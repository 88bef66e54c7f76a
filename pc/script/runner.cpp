#include "script/runner.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace pc::script {

namespace {

std::string row_of(const TextScreen& s, int row) {
    std::string text;
    for (int col = 0; col < TextScreen::kColumns; ++col) text += static_cast<char>(s.char_at(row, col));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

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

Runner::Runner(Machine& machine, Script script) : machine_(machine), script_(std::move(script)) {
    std::vector<std::string> output_texts;
    for (const auto& step : script_.steps) {
        if (step.point.kind == Point::Kind::AtLabel && !machine_.label_address(step.point.label))
            throw ScriptError(step.line, machine_.symbols()
                                             ? fmt::format("the program's map has no label \"{}\"", step.point.label)
                                             : fmt::format("\"at label {}\" needs the program's map (none was found)",
                                                           step.point.label));
        for (const auto& action : step.actions)
            if (const auto* e = std::get_if<Expect>(&action); e && e->kind == Expect::Kind::OutputContains)
                output_texts.push_back(e->text);
    }
    if (!output_texts.empty()) {
        output_watch_ = std::make_unique<OutputWatch>(std::move(output_texts));
        machine_.standard_output().attach(*output_watch_);
    }
    arm();
}

Runner::~Runner() {
    if (output_watch_) machine_.standard_output().detach(*output_watch_);
}

Runner::OutputWatch::OutputWatch(std::vector<std::string> texts) {
    for (auto& text : texts) {
        Text t{std::move(text), {}, 0, false};
        t.fallback.assign(t.text.size(), 0);
        for (std::size_t i = 1, k = 0; i < t.text.size(); ++i) {
            while (k > 0 && t.text[i] != t.text[k]) k = t.fallback[k - 1];
            if (t.text[i] == t.text[k]) ++k;
            t.fallback[i] = k;
        }
        t.seen = t.text.empty();
        texts_.push_back(std::move(t));
    }
}

void Runner::OutputWatch::write(std::span<const std::uint8_t> bytes) {
    for (Text& t : texts_) {
        if (t.seen) continue;
        for (const std::uint8_t byte : bytes) {
            const char ch = static_cast<char>(byte);
            while (t.matched > 0 && t.text[t.matched] != ch) t.matched = t.fallback[t.matched - 1];
            if (t.text[t.matched] == ch) ++t.matched;
            if (t.matched == t.text.size()) {
                t.seen = true;
                break;
            }
        }
    }
}

bool Runner::OutputWatch::seen(const std::string& text) const {
    for (const Text& t : texts_)
        if (t.text == text) return t.seen;
    return false;
}

void Runner::arm() {
    deadline_ = UINT64_MAX;
    if (breakpoint_) {
        machine_.cpu().remove_breakpoint(*breakpoint_);
        breakpoint_.reset();
    }
    base_ticks_ = machine_.ticks();
    base_printed_ = printed_;
    const Step* step = current();
    if (!step) return;
    const Point& p = step->point;
    const std::uint64_t now = machine_.instructions();
    switch (p.kind) {
        case Point::Kind::AfterInstructions: deadline_ = now + p.count; break;
        case Point::Kind::AtInstruction: deadline_ = std::max(now, p.count); break;
        case Point::Kind::AtLabel:
            breakpoint_ = machine_.label_address(p.label, p.label_offset);
            machine_.cpu().add_breakpoint(*breakpoint_);
            machine_.cpu().request_stop();  // the CPU looks for breakpoints from its next run on
            break;
        case Point::Kind::AtTick:
            if (machine_.ticks() >= p.count) deadline_ = now;
            break;
        case Point::Kind::ScreenShows:
            if (screen_shows(p.text)) deadline_ = now;
            break;
        default: break;
    }
}

void Runner::deliver() {
    const Step* step = current();
    if (!step) return;
    ++next_;
    for (const auto& action : step->actions) {
        if (machine_.outcome()) break;
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, Keys>) {
                    for (const auto& k : a.keys) machine_.press_key(k);
                } else if constexpr (std::is_same_v<A, MouseMove>) {
                    machine_.mouse_move(a.x, a.y);
                } else if constexpr (std::is_same_v<A, MouseButtons>) {
                    machine_.mouse_buttons(a.buttons, a.down);
                } else if constexpr (std::is_same_v<A, SetPrinter>) {
                    machine_.set_printer_state(a.state);
                } else if constexpr (std::is_same_v<A, Expect>) {
                    perform(a, step->line);
                } else if constexpr (std::is_same_v<A, Stop>) {
                    machine_.stop(Outcome::Verdict::Stopped, fmt::format("the scenario stopped the run at line {}", step->line));
                }
            },
            action);
    }
    arm();
}

bool Runner::screen_shows(const std::string& text) const {
    const TextScreen s = machine_.screen();
    for (int row = 0; row < TextScreen::kRows; ++row) {
        std::string line;
        for (int col = 0; col < TextScreen::kColumns; ++col) line += static_cast<char>(s.char_at(row, col));
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void Runner::perform(const Expect& e, int line) {
    const TextScreen s = machine_.screen();
    std::string failure;
    switch (e.kind) {
        case Expect::Kind::ScreenContains:
            if (!screen_shows(e.text)) failure = fmt::format("the screen does not show \"{}\"", e.text);
            break;
        case Expect::Kind::RowIs:
            if (row_of(s, e.row) != e.text)
                failure = fmt::format("row {} reads \"{}\", not \"{}\"", e.row, row_of(s, e.row), e.text);
            break;
        case Expect::Kind::RowContains:
            if (row_of(s, e.row).find(e.text) == std::string::npos)
                failure = fmt::format("row {} (\"{}\") does not contain \"{}\"", e.row, row_of(s, e.row), e.text);
            break;
        case Expect::Kind::Cursor:
            if (s.cursor_row != e.row || s.cursor_column != e.column)
                failure = fmt::format("the cursor is at row {} column {}, not row {} column {}", s.cursor_row,
                                      s.cursor_column, e.row, e.column);
            break;
        case Expect::Kind::OutputContains:
            if (!output_watch_ || !output_watch_->seen(e.text))
                failure = fmt::format("standard output does not contain \"{}\"", e.text);
            break;
    }
    if (!failure.empty())
        machine_.stop(Outcome::Verdict::ExpectFailed, fmt::format("line {}: expectation failed: {}", line, failure));
}

bool Runner::on_poll(pc::PollKind kind, bool found_nothing) {
    const Step* step = current();
    if (!step) return false;
    if (step->point.kind == Point::Kind::ScreenShows) {
        check_screen_point();
        return false;
    }
    if (step->point.kind != Point::Kind::Poll || step->point.poll == PollKind::Printer) return false;
    if (!matches(step->point.poll, kind)) return false;
    if (kind == pc::PollKind::Keyboard && !found_nothing) return false;
    deliver();
    return true;
}

void Runner::on_deadline() {
    deadline_ = UINT64_MAX;
    deliver();
}

void Runner::on_breakpoint(std::uint32_t linear) {
    if (breakpoint_ && *breakpoint_ == linear) deliver();
}

void Runner::check_screen_point() {
    const Step* step = current();
    if (step && step->point.kind == Point::Kind::ScreenShows && screen_shows(step->point.text))
        deadline_ = machine_.instructions();
}

void Runner::on_tick() {
    const Step* step = current();
    if (!step) return;
    switch (step->point.kind) {
        case Point::Kind::AfterTicks:
            if (machine_.ticks() >= base_ticks_ + step->point.count) deadline_ = machine_.instructions();
            break;
        case Point::Kind::AtTick:
            if (machine_.ticks() >= step->point.count) deadline_ = machine_.instructions();
            break;
        case Point::Kind::ScreenShows:
            check_screen_point();
            break;
        default: break;
    }
}

void Runner::on_printed() {
    ++printed_;
    const Step* step = current();
    if (step && step->point.kind == Point::Kind::AfterPrinted && printed_ >= base_printed_ + step->point.count)
        deliver();
}

void Runner::on_printer_call() {
    const Step* step = current();
    if (step && step->point.kind == Point::Kind::Poll && step->point.poll == PollKind::Printer) deliver();
}

}  // namespace pc::script
