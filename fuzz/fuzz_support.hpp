// What the fuzz targets share: a finding stops the run with a message, so that libFuzzer keeps
// the input that caused it, and any exception the code under test does not document is one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace pc::fuzz {

[[noreturn]] inline void finding(std::string_view what) {
    std::fprintf(stderr, "\nFUZZ FINDING: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void check(bool holds, std::string_view what) {
    if (!holds) finding(what);
}

// Runs one input. The body catches the exceptions its code documents; whatever escapes is a
// finding, reported with its type so that the log says what went wrong.
template <typename Body>
int guarded(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        finding(std::string("unexpected exception ") + typeid(e).name() + ": " + e.what());
    } catch (...) {
        finding("unexpected exception of a type not derived from std::exception");
    }
    return 0;
}

}  // namespace pc::fuzz
