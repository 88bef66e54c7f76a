#include "frontend/terminal_device.hpp"

#include <fmt/format.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "mouse/mouse.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace pc::frontend {

namespace {

// How long ESC waits for the rest of a key's sequence: short enough that Esc feels immediate,
// long enough for the bytes of one key to arrive together.
constexpr int kEscapeDelayMs = 35;

// Motion reports with or without a button held. Curses enables the button reports (and SGR
// encoding where the terminal's description has it) but has no call for motion.
constexpr std::string_view kMotionOn = "\033[?1003h";
constexpr std::string_view kMotionOff = "\033[?1003l";

// A string capability of the terminal's description, or nothing.
const char* capability(const char* name) {
    char* s = tigetstr(name);
    return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

std::string with_parameter(const char* name, int value) {
    const char* cap = capability(name);
    if (cap == nullptr) return {};
    const char* s = tiparm(cap, value);
    return s == nullptr ? std::string() : std::string(s);
}

std::string plain(const char* name) {
    const char* cap = capability(name);
    return cap == nullptr ? std::string() : std::string(cap);
}

// The PC's glyphs are Unicode characters; curses draws them only in a UTF-8 locale.
void use_utf8_locale() {
    if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    throw std::runtime_error(
        "the terminal screen needs a UTF-8 locale (set LANG, e.g. LANG=C.UTF-8), or use --headless");
}

MouseReport mouse_report(const MEVENT& e) {
    struct Button {
        mmask_t pressed;
        mmask_t released;
        std::uint8_t pc;
    };
    constexpr std::array kButtons{Button{BUTTON1_PRESSED, BUTTON1_RELEASED, MouseDriver::kLeft},
                                  Button{BUTTON3_PRESSED, BUTTON3_RELEASED, MouseDriver::kRight},
                                  Button{BUTTON2_PRESSED, BUTTON2_RELEASED, MouseDriver::kMiddle}};
    MouseReport r{e.x, e.y, 0, 0};
    for (const Button& b : kButtons) {
        if (e.bstate & b.pressed) r.pressed = static_cast<std::uint8_t>(r.pressed | b.pc);
        if (e.bstate & b.released) r.released = static_cast<std::uint8_t>(r.released | b.pc);
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------- the terminal

struct TerminalDevice::State {
    termios saved{};
    SCREEN* screen = nullptr;
    WINDOW* input = nullptr;  // a 1x1 pad: reading keys from a pad never redraws the screen
};

TerminalDevice::TerminalDevice() : state_(std::make_unique<State>()) {
    if (!isatty(STDIN_FILENO))
        throw std::runtime_error("the terminal screen needs a terminal on standard input; use --headless");
    if (tcgetattr(STDIN_FILENO, &state_->saved) != 0)
        throw std::runtime_error(fmt::format("cannot read the terminal's settings: {}", std::strerror(errno)));
    use_utf8_locale();
    std::fflush(stdout);
    state_->screen = newterm(nullptr, stdout, stdin);
    if (state_->screen == nullptr) {
        const char* term = std::getenv("TERM");
        throw std::runtime_error(
            fmt::format("curses cannot use the terminal (TERM={}); use --headless", term ? term : "unset"));
    }
    raw();
    noecho();
    nonl();
    set_escdelay(kEscapeDelayMs);
    if (has_colors()) start_color();
    state_->input = newpad(1, 1);
    keypad(state_->input, TRUE);
    nodelay(state_->input, TRUE);
    mouseinterval(0);  // presses and releases as they come, no clicks made of them
    const mmask_t wanted = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON2_PRESSED | BUTTON2_RELEASED | BUTTON3_PRESSED |
                           BUTTON3_RELEASED | REPORT_MOUSE_POSITION;
    mouse_ = mousemask(wanted, nullptr) != 0;

    colours_.colours = has_colors() ? COLORS : 0;
    for (int n = 0; n < std::min(colours_.colours, 16); ++n) {
        colours_.foreground[static_cast<std::size_t>(n)] = with_parameter("setaf", n);
        colours_.background[static_cast<std::size_t>(n)] = with_parameter("setab", n);
    }
    colours_.bold = plain("bold");
    colours_.reverse = plain("rev");
    colours_.reset = plain("sgr0");

    // Line mode: back on the normal screen, still raw.
    endwin();
    reset_prog_mode();
}

TerminalDevice::~TerminalDevice() {
    if (full_screen_) leave_full_screen();
    if (const char* local = capability("rmkx")) write(local);
    delscreen(state_->screen);
    std::fflush(stdout);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &state_->saved);
}

void TerminalDevice::write(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void TerminalDevice::enter_full_screen() {
    if (full_screen_) return;
    full_screen_ = true;
    clearok(curscr, TRUE);
    refresh();  // curses enters the alternate screen and turns the mouse reports on
    if (mouse_) write(kMotionOn);
}

void TerminalDevice::leave_full_screen() {
    if (!full_screen_) return;
    full_screen_ = false;
    if (mouse_) write(kMotionOff);
    endwin();
    reset_prog_mode();
}

bool TerminalDevice::wait_for_input(std::chrono::milliseconds timeout) const {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(timeout.count())) != 0;
}

std::optional<TerminalDevice::Input> TerminalDevice::read() {
    if (pending_) return std::exchange(pending_, std::nullopt);
    std::optional<Input> first = next();
    const auto* key = first ? std::get_if<TerminalKey>(&*first) : nullptr;
    if (key == nullptr || key->kind != TerminalKey::Kind::Char || key->code != 0x1B) return first;
    // A key right behind ESC came in the same burst: that is Alt with the key.
    std::optional<Input> second = next();
    if (auto* follower = second ? std::get_if<TerminalKey>(&*second) : nullptr) {
        follower->meta = true;
        return second;
    }
    pending_ = std::move(second);
    return first;
}

std::optional<TerminalDevice::Input> TerminalDevice::next() {
    for (;;) {
        wint_t ch = 0;
        const int got = wget_wch(state_->input, &ch);
        if (got == ERR) return std::nullopt;
        if (got != KEY_CODE_YES) return TerminalKey{TerminalKey::Kind::Char, static_cast<int>(ch), {}, false};
        const int code = static_cast<int>(ch);
        if (code == KEY_RESIZE) return Resized{};
        if (code == KEY_MOUSE) {
            MEVENT e{};
            if (getmouse(&e) != OK) continue;  // a report curses could not read: nothing happened
            return mouse_report(e);
        }
        if (code > KEY_MAX) {
            const char* name = keyname(code);
            return TerminalKey{TerminalKey::Kind::Named, code, name ? name : "", false};
        }
        return TerminalKey{TerminalKey::Kind::Code, code, {}, false};
    }
}

std::string TerminalDevice::erase_lines_above(int rows) const {
    const std::string clear_down = plain("ed");
    const std::string carriage = plain("cr");
    if (clear_down.empty() || carriage.empty()) return {};
    std::string up;
    if (rows > 0) {
        up = with_parameter("cuu", rows);
        if (up.empty()) {
            const std::string one = plain("cuu1");
            if (one.empty()) return {};
            for (int i = 0; i < rows; ++i) up += one;
        }
    }
    return up + carriage + clear_down;
}

}  // namespace pc::frontend
