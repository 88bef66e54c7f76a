#include "launch/messages.hpp"

#include <unistd.h>

#include <iostream>

namespace pc::frontend {

void StandardError::say(const std::string& line) { std::cerr << "dosrun: " << line << '\n'; }

void StandardError::output_ended_mid_line() {
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) std::cerr << '\n';
}

}  // namespace pc::frontend
