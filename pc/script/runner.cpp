#include "script/runner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bios/cp437.hpp"
#include "bios/keyboard.hpp"
#include "machine/interface.hpp"
#include "script/input.hpp"

namespace pc::script {

namespace {

// A scenario's text (CP437) in a message: the characters as the screen shows them, control
// codes as \xHH.
std::string shown(std::string_view cp437_text) {
    std::string out;
    for (const char ch : cp437_text) {
        const auto code = static_cast<std::uint8_t>(ch);
        out += code < 0x20 || code == 0x7F ? fmt::format("\\x{:02X}", code) : cp437::to_utf8(code);
    }
    return out;
}

std::string row_of(const TextScreen& s, int row) {
    std::string text;
    for (int col = 0; col < TextScreen::kColumns; ++col) text += static_cast<char>(s.char_at(row, col));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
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
        machine_.standard_output().observe(*output_watch_);
    }
    arm();
}

Runner::~Runner() {
    if (output_watch_) machine_.standard_output().unobserve(*output_watch_);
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

void Runner::OutputWatch::forget() {
    for (Text& t : texts_) {
        t.matched = 0;
        t.seen = t.text.empty();
    }
}

void Runner::begin_here() {
    arm();
    if (output_watch_) output_watch_->forget();
}

bool Runner::OutputWatch::seen(const std::string& text) const {
    for (const Text& t : texts_)
        if (t.text == text) return t.seen;
    return false;
}

void Runner::fields(state::Archive& a) {
    const std::size_t before = next_;
    a(next_)(waiting_)(emptied_)(emptied_line_);
    if (a.reading()) {
        if (next_ > script_.steps.size()) throw state::Error("the saved state's scenario has fewer steps");
        // The point waited for is armed again as it was: what it watches follows from the point.
        if (!waiting_.empty())
            watch_.reset();
        else if (next_ != before || !watch_)
            arm();
    }
    if (watch_) a(*watch_);
    if (output_watch_) a(*output_watch_);
}

void Runner::arm() {
    watch_.reset();
    if (const Step* step = current()) watch_.emplace(machine_, step->point);
}

void Runner::deliver() {
    const Step* step = current();
    if (!step) return;
    ++next_;
    for (const auto& action : step->actions) {
        if (machine_.outcome()) break;
        if (const auto* keys = std::get_if<Keys>(&action)) {
            type(*keys, step->line);
            continue;
        }
        if (apply_input(machine_, action)) continue;
        if (const auto* expect = std::get_if<Expect>(&action))
            perform(*expect, step->line);
        else if (std::holds_alternative<Stop>(action))
            machine_.stop(Outcome::Verdict::Stopped,
                          fmt::format("the scenario stopped the run at line {}", step->line));
    }
    // The next step waits for its point once every key of this one has gone.
    if (waiting_.empty())
        arm();
    else
        watch_.reset();
}

void Runner::type(const Keys& keys, int line) {
    static const bios::KeyStroke kBreak = *bios::key_named("Ctrl+Break");
    for (const auto& key : keys.keys) {
        if (key == kBreak) {
            if (!waiting_.empty() && emptied_ == 0) emptied_line_ = waiting_.front().line;
            emptied_ += waiting_.size();
            waiting_.clear();
            machine_.press_key(key);
            continue;
        }
        waiting_.push_back({key, line});
    }
    feed();
}

bool Runner::feed() {
    if (waiting_.empty() || machine_.keyboard().scan_pending()) return false;
    bool gave = false;
    for (std::size_t room = machine_.keyboard().room(); room > 0 && !waiting_.empty(); --room) {
        machine_.press_key(waiting_.front().key);
        waiting_.pop_front();
        gave = true;
    }
    return gave;
}

namespace {
bool only_stops(const Step& step) {
    return std::all_of(step.actions.begin(), step.actions.end(),
                       [](const Action& a) { return std::holds_alternative<Stop>(a); });
}
}  // namespace

std::size_t Runner::steps_left() const {
    return static_cast<std::size_t>(std::count_if(script_.steps.begin() + static_cast<std::ptrdiff_t>(next_),
                                                  script_.steps.end(), [](const Step& s) { return !only_stops(s); }));
}

const Step* Runner::next_step() const {
    for (std::size_t i = next_; i < script_.steps.size(); ++i)
        if (!only_stops(script_.steps[i])) return &script_.steps[i];
    return nullptr;
}

Runner::Unread Runner::unread() const {
    Unread u{waiting_.size(), emptied_, 0};
    if (emptied_)
        u.first_line = emptied_line_;
    else if (!waiting_.empty())
        u.first_line = waiting_.front().line;
    return u;
}

void Runner::perform(const Expect& e, int line) {
    const TextScreen s = machine_.screen();
    std::string failure;
    switch (e.kind) {
        case Expect::Kind::ScreenContains:
            if (!s.shows(e.text)) failure = fmt::format("the screen does not show \"{}\"", shown(e.text));
            break;
        case Expect::Kind::RowIs:
            if (row_of(s, e.row) != e.text)
                failure = fmt::format("row {} reads \"{}\", not \"{}\"", e.row,
                                      cp437::encode_cp437_to_utf8(row_of(s, e.row)), shown(e.text));
            break;
        case Expect::Kind::RowContains:
            if (row_of(s, e.row).find(e.text) == std::string::npos)
                failure = fmt::format("row {} (\"{}\") does not contain \"{}\"", e.row,
                                      cp437::encode_cp437_to_utf8(row_of(s, e.row)), shown(e.text));
            break;
        case Expect::Kind::Cursor:
            if (s.cursor_row != e.row || s.cursor_column != e.column)
                failure = fmt::format("the cursor is at row {} column {}, not row {} column {}", s.cursor_row,
                                      s.cursor_column, e.row, e.column);
            break;
        case Expect::Kind::OutputContains:
            if (!output_watch_ || !output_watch_->seen(e.text))
                failure = fmt::format("standard output does not contain \"{}\"", shown(e.text));
            break;
    }
    if (!failure.empty())
        machine_.stop(Outcome::Verdict::ExpectFailed, fmt::format("line {}: expectation failed: {}", line, failure));
}

bool Runner::on_poll(pc::PollKind kind, bool found_nothing) {
    if (!waiting_.empty()) {
        const bool gave = feed();
        if (waiting_.empty()) arm();
        return gave;
    }
    if (!watch_ || !watch_->poll(kind, found_nothing)) return false;
    deliver();
    return true;
}

void Runner::on_deadline() {
    if (watch_ && watch_->due()) deliver();
}

void Runner::on_breakpoint(std::uint32_t linear) {
    if (watch_ && watch_->breakpoint(linear)) deliver();
}

void Runner::on_tick() {
    if (watch_) watch_->tick();
}

void Runner::on_printed() {
    if (watch_ && watch_->printed()) deliver();
}

void Runner::on_printer_call() {
    if (watch_ && watch_->printer_call()) deliver();
}

}  // namespace pc::script
