#include "launch/signals.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "launch/terminal_modes.hpp"

namespace pc::frontend {

namespace {

constexpr std::array kWatchedSignals{SIGTERM, SIGHUP, SIGINT, SIGPIPE};
// Every signal whose default action ends the process at once (or with a core).
constexpr std::array kFatalSignals{SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGQUIT,   SIGTRAP, SIGSYS,
                                   SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// What the rescue needs, in static storage, set before a handler can run. The bytes start with
// CAN, which cuts short an escape sequence the front end may have been half way through.
volatile std::sig_atomic_t rescue_armed = 0;
volatile std::sig_atomic_t rescue_full_screen = 0;
int rescue_settings_fd = -1;
int rescue_out_fd = -1;
termios rescue_settings{};

void write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Its default action, now: the handler is reset and the signal raised again, to be taken as
// soon as the handler returns (the signal stays blocked until then).
void take_default_action(int number) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    raise(number);
}

}  // namespace

volatile std::sig_atomic_t SignalWatch::received_ = 0;
volatile std::sig_atomic_t SignalWatch::later_ = 0;
volatile std::sig_atomic_t SignalWatch::overdue_ = 0;
int SignalWatch::watches_ = 0;

namespace {
// The clock of the ending: a timer that signals kTimerSignal, armed by the first signal.
const int kTimerSignal = SIGRTMIN + 3;
timer_t ending_timer{};
volatile std::sig_atomic_t ending_timer_made = 0;

void arm_ending_timer() noexcept {
    if (!ending_timer_made) return;
    itimerspec when{};
    when.it_value.tv_sec = SignalWatch::kEndingGraceSeconds;
    timer_settime(ending_timer, 0, &when, nullptr);
}
}  // namespace

struct SignalWatch::Saved {
    std::array<struct sigaction, kWatchedSignals.size()> actions{};
    struct sigaction timer_action {};
};

void SignalWatch::on_signal(int number) {
    const int saved_errno = errno;
    if (received_ == 0) {
        received_ = number;
        arm_ending_timer();
    } else {
        later_ = later_ + 1;  // the handlers block each other: no other writer meanwhile
    }
    errno = saved_errno;
}

void SignalWatch::on_timer(int) {
    const int saved_errno = errno;
    if (!overdue_) {
        overdue_ = 1;  // a blocked write gives up; the rest of the ending gets as long again
        arm_ending_timer();
    } else {
        TerminalRescue::rescue();
        _exit(128 + received_);
    }
    errno = saved_errno;
}

SignalWatch::SignalWatch() : saved_(std::make_unique<Saved>()) {
    if (watches_++ > 0) return;
    received_ = 0;
    later_ = 0;
    overdue_ = 0;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (const int number : kWatchedSignals) sigaddset(&action.sa_mask, number);
    sigaddset(&action.sa_mask, kTimerSignal);
    // No SA_RESTART: a signal wakes the front end from its wait, and a blocked write.
    action.sa_flags = 0;
    action.sa_handler = &SignalWatch::on_timer;
    sigaction(kTimerSignal, &action, &saved_->timer_action);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kTimerSignal;
    ending_timer_made = timer_create(CLOCK_MONOTONIC, &event, &ending_timer) == 0 ? 1 : 0;
    action.sa_handler = &SignalWatch::on_signal;
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i)
        if (sigaction(kWatchedSignals[i], &action, &saved_->actions[i]) != 0)
            throw std::runtime_error(
                fmt::format("cannot watch signal {}: {}", kWatchedSignals[i], std::strerror(errno)));
}

SignalWatch::~SignalWatch() {
    if (--watches_ > 0) return;
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i)
        sigaction(kWatchedSignals[i], &saved_->actions[i], nullptr);
    if (ending_timer_made) {
        ending_timer_made = 0;
        timer_delete(ending_timer);
    }
    sigaction(kTimerSignal, &saved_->timer_action, nullptr);
}

// ---------------------------------------------------------------- the rescue

struct TerminalRescue::Saved {
    std::array<struct sigaction, kFatalSignals.size()> actions{};
    stack_t old_stack{};
    std::vector<char> stack;  // a stack of its own: a SIGSEGV from a stack overflow has none left
};

TerminalRescue::TerminalRescue(int settings_fd, int out_fd, const termios& saved) : saved_(std::make_unique<Saved>()) {
    rescue_settings = saved;
    rescue_settings_fd = settings_fd;
    rescue_out_fd = out_fd;
    rescue_full_screen = 0;
    rescue_armed = 1;
    saved_->stack.resize(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    stack.ss_sp = saved_->stack.data();
    stack.ss_size = saved_->stack.size();
    sigaltstack(&stack, &saved_->old_stack);
    struct sigaction action {};
    action.sa_handler = &TerminalRescue::on_fatal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &action, &saved_->actions[i]);
}

TerminalRescue::~TerminalRescue() {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &saved_->actions[i], nullptr);
    rescue_armed = 0;
    sigaltstack(&saved_->old_stack, nullptr);
}

void TerminalRescue::set_full_screen(bool on) { rescue_full_screen = on ? 1 : 0; }

void TerminalRescue::rescue() noexcept {
    if (!rescue_armed) return;
    rescue_armed = 0;  // once
    write_all(rescue_out_fd, "\030");
    write_all(rescue_out_fd, rescue_full_screen ? terminal_modes::kFullScreenOff : terminal_modes::kModesOff);
    tcsetattr(rescue_settings_fd, TCSANOW, &rescue_settings);
}

void TerminalRescue::on_fatal(int number) {
    rescue();
    take_default_action(number);
}

std::string signal_name(int number) {
    if (const char* abbreviation = sigabbrev_np(number)) return std::string("SIG") + abbreviation;
    return fmt::format("signal {}", number);
}

}  // namespace pc::frontend
