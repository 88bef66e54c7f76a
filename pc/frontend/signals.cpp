#include "frontend/signals.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pc::frontend {

namespace {
constexpr std::array kWatchedSignals{SIGTERM, SIGHUP, SIGINT, SIGPIPE};
}  // namespace

volatile std::sig_atomic_t SignalWatch::received_ = 0;

struct SignalWatch::Saved {
    std::array<struct sigaction, kWatchedSignals.size()> actions{};
};

void SignalWatch::on_signal(int number) { received_ = number; }

SignalWatch::SignalWatch() : saved_(std::make_unique<Saved>()) {
    received_ = 0;
    struct sigaction action {};
    action.sa_handler = &SignalWatch::on_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal wakes the front end from its wait. SA_RESETHAND: the next one
    // takes the default action.
    action.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i)
        if (sigaction(kWatchedSignals[i], &action, &saved_->actions[i]) != 0)
            throw std::runtime_error(
                fmt::format("cannot watch signal {}: {}", kWatchedSignals[i], std::strerror(errno)));
}

SignalWatch::~SignalWatch() {
    for (std::size_t i = 0; i < kWatchedSignals.size(); ++i)
        sigaction(kWatchedSignals[i], &saved_->actions[i], nullptr);
}

std::string signal_name(int number) {
    if (const char* abbreviation = sigabbrev_np(number)) return std::string("SIG") + abbreviation;
    return fmt::format("signal {}", number);
}

}  // namespace pc::frontend
