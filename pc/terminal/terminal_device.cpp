#include "terminal/terminal_device.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "launch/terminal_modes.hpp"

// curses last: its macros (scroll, lines, columns...) must not meet the project's headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace pc::frontend {

namespace {

// Descriptions to draw with when this system has none of the terminal's own: a newer terminal
// reached over ssh, most often, whose description was never installed here. The terminals of
// xterm's family speak xterm's language, tmux and screen their own; a name of no known family gets
// none, and line mode, as any terminal nobody knows.
std::vector<const char*> stand_ins(std::string_view name) {
    const auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
    if (starts("tmux")) return {"tmux-256color", "screen-256color", "screen"};
    if (starts("screen")) return {"screen-256color", "screen"};
    if (starts("rxvt")) return {"rxvt-unicode-256color", "rxvt", "xterm-256color"};
    static constexpr std::string_view kXtermFamily[] = {
        "xterm", "alacritty", "foot",  "wezterm", "kitty",  "ghostty",    "contour", "rio",     "konsole",
        "gnome", "vte",       "putty", "iterm",   "mintty", "terminator", "tilix",   "termite", "st-"};
    for (const std::string_view family : kXtermFamily)
        if (starts(family)) return {"xterm-256color", "xterm"};
    if (name == "st") return {"xterm-256color", "xterm"};
    return {};
}

constexpr std::array kRequestSignals{SIGTSTP, SIGCONT, SIGWINCH};

// How long ESC waits for the rest of a key's sequence: short enough that Esc feels immediate,
// long enough for the bytes of one key to arrive together.
constexpr std::chrono::milliseconds kEscapeDelay{35};

// A string capability of the terminal's description, or nothing.
const char* capability(const char* name) {
    char* s = tigetstr(name);
    // (char*)-1 is how curses says the capability is not a string.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// A capability as bytes to write: without the delays ("$<50>") that descriptions of slow
// terminals (vt100, the Linux console) ask for, which only tputs understands; a terminal that
// needs them is long gone, and written as they are they stand on the screen as text.
std::string without_padding(std::string_view cap) {
    std::string out;
    for (std::size_t i = 0; i < cap.size(); ++i) {
        if (cap[i] == '$' && i + 1 < cap.size() && cap[i + 1] == '<') {
            const std::size_t end = cap.find('>', i + 2);
            if (end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        out += cap[i];
    }
    return out;
}

std::string plain(const char* name) {
    const char* cap = capability(name);
    return cap == nullptr ? std::string() : without_padding(cap);
}

std::string with_parameter(const char* name, int value) {
    const char* cap = capability(name);
    if (cap == nullptr) return {};
    const char* s = tiparm(cap, value);
    return s == nullptr ? std::string() : without_padding(s);
}

// The PC's glyphs are Unicode characters; curses draws them only in a UTF-8 locale.
void use_utf8_locale() {
    if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    throw std::runtime_error(
        "the terminal screen needs a UTF-8 locale (set LANG, e.g. LANG=C.UTF-8), or use --headless");
}

// The keys the terminal's description names, for the ones the decoder's own forms miss.
std::vector<InputDecoder::Sequence> described_keys() {
    struct Cap {
        const char* name;
        int code;
    };
    constexpr std::array kCaps{
        Cap{"kcuu1", KEY_UP},    Cap{"kcud1", KEY_DOWN}, Cap{"kcub1", KEY_LEFT}, Cap{"kcuf1", KEY_RIGHT},
        Cap{"khome", KEY_HOME},  Cap{"kend", KEY_END},   Cap{"kpp", KEY_PPAGE},  Cap{"knp", KEY_NPAGE},
        Cap{"kich1", KEY_IC},    Cap{"kdch1", KEY_DC},   Cap{"kcbt", KEY_BTAB},  Cap{"kent", KEY_ENTER},
        Cap{"ka1", KEY_A1},      Cap{"ka3", KEY_A3},     Cap{"kb2", KEY_B2},     Cap{"kc1", KEY_C1},
        Cap{"kc3", KEY_C3},      Cap{"kri", KEY_SR},     Cap{"kind", KEY_SF},    Cap{"kLFT", KEY_SLEFT},
        Cap{"kRIT", KEY_SRIGHT}, Cap{"kHOM", KEY_SHOME}, Cap{"kEND", KEY_SEND},  Cap{"kPRV", KEY_SPREVIOUS},
        Cap{"kNXT", KEY_SNEXT},  Cap{"kIC", KEY_SIC},    Cap{"kDC", KEY_SDC},
    };
    std::vector<InputDecoder::Sequence> out;
    for (const Cap& c : kCaps)
        if (const char* s = capability(c.name)) out.push_back({s, {TerminalKey::Kind::Code, c.code, {}, false}});
    for (int n = 1; n <= 63; ++n) {
        const std::string name = fmt::format("kf{}", n);
        if (const char* s = capability(name.c_str()))
            out.push_back({s, {TerminalKey::Kind::Code, KEY_F(n), {}, false}});
    }
    for (const char* base : {"kUP", "kDN", "kLFT", "kRIT", "kHOM", "kEND", "kPRV", "kNXT", "kIC", "kDC"}) {
        for (char digit = '3'; digit <= '8'; ++digit) {
            const std::string name = std::string(base) + digit;
            if (const char* s = capability(name.c_str()))
                out.push_back({s, {TerminalKey::Kind::Named, 0, name, false}});
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- signals

volatile std::sig_atomic_t TerminalSignals::pending_[3] = {0, 0, 0};
volatile std::sig_atomic_t TerminalSignals::wake_ = -1;

struct TerminalSignals::Saved {
    std::array<struct sigaction, kRequestSignals.size()> actions{};
};

void TerminalSignals::on_signal(int number) {
    const int saved_errno = errno;
    for (std::size_t i = 0; i < kRequestSignals.size(); ++i)
        if (kRequestSignals[i] == number) pending_[i] = 1;
    const char byte = 0;
    if (wake_ >= 0) {
        const ssize_t written = ::write(wake_, &byte, 1);  // a full pipe wakes the wait as well
        (void)written;
    }
    errno = saved_errno;
}

TerminalSignals::TerminalSignals() : saved_(std::make_unique<Saved>()) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(fmt::format("cannot make a pipe for signals: {}", std::strerror(errno)));
    for (auto& p : pending_) p = 0;
    wake_ = pipe_[1];
    struct sigaction action {};
    action.sa_handler = &TerminalSignals::on_signal;
    sigemptyset(&action.sa_mask);
    // The pipe wakes the front end's wait, so calls the signal comes in the middle of go on
    // (a write to the terminal, a change of its modes) rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kRequestSignals.size(); ++i)
        sigaction(kRequestSignals[i], &action, &saved_->actions[i]);
}

TerminalSignals::~TerminalSignals() {
    for (std::size_t i = 0; i < kRequestSignals.size(); ++i)
        sigaction(kRequestSignals[i], &saved_->actions[i], nullptr);
    wake_ = -1;
    close(pipe_[0]);
    close(pipe_[1]);
}

bool TerminalSignals::take(int number) {
    for (std::size_t i = 0; i < kRequestSignals.size(); ++i) {
        if (kRequestSignals[i] != number) continue;
        const bool was = pending_[i] != 0;
        pending_[i] = 0;
        return was;
    }
    return false;
}

void TerminalSignals::drain() const {
    char buffer[64];
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) {}
}

// ---------------------------------------------------------------- the terminal

struct TerminalDevice::State {
    termios saved{};
    termios raw{};
    TERMINAL* description = nullptr;  // the terminal's description, read at the start
    SCREEN* screen = nullptr;  // curses, from the first entry into the full screen
    std::string up_one, up_many, carriage, clear_down, clear_all;
    bool alternate_screen = false;  // the full screen has a buffer of its own (smcup)
};

TerminalDevice::TerminalDevice(bool controlling_terminal) : state_(std::make_unique<State>()) {
    if (controlling_terminal) {
        own_fd_ = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (own_fd_ < 0)
            throw std::runtime_error(fmt::format(
                "the terminal screen needs a terminal, and /dev/tty cannot be opened: {}", std::strerror(errno)));
        in_fd_ = out_fd_ = own_fd_;
        out_ = fdopen(dup(own_fd_), "w");
        in_ = fdopen(dup(own_fd_), "r");
        if (out_ == nullptr || in_ == nullptr) throw std::runtime_error("cannot use /dev/tty as a stream");
    } else {
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            throw std::runtime_error("the terminal screen needs a terminal on standard input and output");
        in_fd_ = STDIN_FILENO;
        out_fd_ = STDOUT_FILENO;
        out_ = stdout;
        in_ = stdin;
    }
    use_utf8_locale();
    if (tcgetattr(in_fd_, &state_->saved) != 0)
        throw std::runtime_error(fmt::format("cannot read the terminal's settings: {}", std::strerror(errno)));
    rescue_.emplace(in_fd_, out_fd_, state_->saved);

    // What the terminal can do, from its description.
    const char* term = std::getenv("TERM");
    const std::string term_name = term && *term ? term : "";
    int error = 0;
    if (term_name.empty()) {
        why_line_mode_ = "TERM is not set";
    } else if (setupterm(nullptr, out_fd_, &error) != OK && !stand_in_for(term_name)) {
        why_line_mode_ = fmt::format("TERM={} is a terminal this system has no description of", term_name);
    } else {
        state_->description = cur_term;
        if (capability("cup") == nullptr || tigetflag("hc") > 0)
            why_line_mode_ = fmt::format("TERM={} cannot place the cursor", term_name);
        const int colours = tigetnum("colors");
        colours_.colours = colours > 0 ? colours : 0;
        for (int n = 0; n < std::min(colours_.colours, 16); ++n) {
            colours_.foreground[static_cast<std::size_t>(n)] = with_parameter("setaf", n);
            colours_.background[static_cast<std::size_t>(n)] = with_parameter("setab", n);
        }
        colours_.bold = plain("bold");
        colours_.reverse = plain("rev");
        colours_.reset = plain("sgr0");
        state_->up_one = plain("cuu1");
        state_->up_many = plain("cuu");
        state_->carriage = plain("cr");
        state_->clear_down = plain("ed");
        state_->clear_all = plain("clear");
        state_->alternate_screen = capability("smcup") != nullptr;
        decoder_ = InputDecoder(described_keys());
    }
    read_size();
    std::fflush(out_);
    // Raw input, output as it was: line mode writes what a command writes.
    termios& raw = state_->raw;
    raw = state_->saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 0;  // reads take what is there and never wait: poll() waits
    raw.c_cc[VTIME] = 0;
    take_terminal();
}

bool TerminalDevice::stand_in_for(const std::string& term_name) {
    for (const char* name : stand_ins(term_name)) {
        int error = 0;
        if (setupterm(name, out_fd_, &error) == OK) {
            stand_in_ = name;
            stand_in_note_ = fmt::format("TERM={} has no description here: drawn as {}", term_name, name);
            return true;
        }
    }
    return false;
}

TerminalDevice::~TerminalDevice() {
    if (full_screen_) leave_full_screen();
    if (state_->screen != nullptr) delscreen(state_->screen);
    if (state_->description != nullptr) del_curterm(state_->description);
    std::fflush(out_);
    give_back();
    if (own_fd_ >= 0) {
        std::fclose(out_);
        std::fclose(in_);
        close(own_fd_);
    }
}

void TerminalDevice::take_terminal() {
    wait_for_the_foreground();
    if (set_modes(state_->raw) != 0)
        throw std::runtime_error(fmt::format("cannot set the terminal's modes: {}", std::strerror(errno)));
}

void TerminalDevice::give_back() { set_modes(state_->saved); }

int TerminalDevice::set_modes(const termios& modes) const {
    // Every signal that comes meanwhile (a resize, the end of a stop, SIGTERM) is answered later.
    for (;;) {
        if (tcsetattr(in_fd_, TCSADRAIN, &modes) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// A job continued in the background (the shell's bg) stops again until it is the foreground
// job (fg), as the kernel stops one that sets the terminal's modes from the background: it
// neither draws over the shell nor takes its keys. Where nothing would stop it (SIGTTOU
// ignored, no job control), it goes on.
void TerminalDevice::wait_for_the_foreground() {
    struct sigaction ttou {};
    if (sigaction(SIGTTOU, nullptr, &ttou) != 0 || ttou.sa_handler == SIG_IGN) return;
    for (int tries = 0; tries < 1000; ++tries) {
        const pid_t foreground = tcgetpgrp(in_fd_);
        if (foreground <= 0 || foreground == getpgrp()) return;
        signals_.take(SIGCONT);
        kill(0, SIGTTOU);
        if (!signals_.take(SIGCONT)) return;  // it was not stopped: nothing will bring it forward
    }
}

void TerminalDevice::read_size() {
    winsize size{};
    if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
    }
}

void TerminalDevice::write(std::string_view bytes) {
    std::fflush(out_);  // what curses or the stream hold goes first
    while (!bytes.empty()) {
        const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;  // a signal in the middle: the rest goes on
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{out_fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            hung_up_ = true;  // the terminal is gone
            return;
        }
    }
}

void TerminalDevice::enter_full_screen() {
    if (full_screen_ || !can_full_screen()) return;
    if (state_->screen == nullptr) {
        use_tioctl(TRUE);  // the size from the terminal itself, not from LINES and COLUMNS
        state_->screen = newterm(stand_in_.empty() ? nullptr : stand_in_.c_str(), out_, in_);
        if (state_->screen == nullptr) {
            why_line_mode_ = "curses cannot use this terminal";
            return;
        }
        typeahead(-1);  // curses never looks at the input: it is read here
        // curses starts from the modes of the description read at the start (cooked); the
        // terminal's modes are ours, for curses's program mode and for the mode endwin restores.
        take_terminal();
        def_prog_mode();
        def_shell_mode();
        if (has_colors()) start_color();
    } else {
        reset_prog_mode();
    }
    full_screen_ = true;
    if (!state_->alternate_screen) drew_on_normal_screen_ = true;
    read_size();
    resize_term(rows_, columns_);
    clearok(curscr, TRUE);
    rescue_->set_full_screen(true);
    refresh();
    write(terminal_modes::kMouseOn);
}

void TerminalDevice::leave_full_screen() {
    if (!full_screen_) return;
    full_screen_ = false;
    write(terminal_modes::kMouseOff);
    endwin();  // back to the normal screen, in the modes of the start: raw
    std::fflush(out_);
    rescue_->set_full_screen(false);
}

bool TerminalDevice::take_resize() {
    if (!signals_.take(SIGWINCH)) return false;
    read_size();
    if (full_screen_) resize_term(rows_, columns_);
    return true;
}

void TerminalDevice::suspend() {
    const bool was_full = full_screen_;
    if (was_full) leave_full_screen();
    give_back();
    signals_.take(SIGCONT);
    // Stopped as the terminal's Ctrl-Z stops a command: the whole process group, by the
    // signal's own action.
    struct sigaction stop {
    }, watched{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &watched);
    kill(0, SIGTSTP);
    sigaction(SIGTSTP, &watched, nullptr);
    signals_.take(SIGTSTP);
    signals_.take(SIGCONT);
    take_terminal();
    if (was_full) enter_full_screen();
}

bool TerminalDevice::wait_for_input(std::chrono::milliseconds timeout, int also) {
    if (decoder_.holding()) {
        const auto held = std::chrono::steady_clock::now() - last_byte_;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kEscapeDelay - held);
        timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    std::array<pollfd, 3> fds{pollfd{in_fd_, POLLIN, 0}, pollfd{signals_.wake_fd(), POLLIN, 0},
                              pollfd{also, POLLIN, 0}};
    const int n = poll(fds.data(), also >= 0 ? 3 : 2, static_cast<int>(timeout.count()));
    if (fds[1].revents & POLLIN) signals_.drain();
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) hung_up_ = true;  // the terminal is gone
    return n > 0 || decoder_.holding();
}

bool TerminalDevice::input_waiting() const {
    pollfd fd{in_fd_, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

void TerminalDevice::fill() {
    for (;;) {
        pollfd fd{in_fd_, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
        char buffer[4096];
        const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
        if (n <= 0) return;
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        last_byte_ = std::chrono::steady_clock::now();
    }
}

std::optional<TerminalDevice::Input> TerminalDevice::read() {
    fill();
    if (auto event = decoder_.next()) return event;
    if (decoder_.holding() && std::chrono::steady_clock::now() - last_byte_ >= kEscapeDelay) {
        decoder_.flush();
        return decoder_.next();
    }
    return std::nullopt;
}

std::string TerminalDevice::erase_lines_above(int rows) const {
    const State& s = *state_;
    if (s.clear_down.empty() || s.carriage.empty()) return {};
    std::string up;
    if (rows > 0) {
        if (!s.up_many.empty()) {
            const char* p = tiparm(s.up_many.c_str(), rows);
            if (p != nullptr) up = p;
        }
        if (up.empty()) {
            if (s.up_one.empty()) return {};
            for (int i = 0; i < rows; ++i) up += s.up_one;
        }
    }
    return up + s.carriage + s.clear_down;
}

std::string TerminalDevice::wipe_screen() const { return state_->clear_all; }

}  // namespace pc::frontend
