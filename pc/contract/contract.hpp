// Invariants the code relies on, checked in every build (a release build too): one that does not
// hold is a fault of dosrun's own, not of the guest or the user, so dosrun says which on standard
// error and ends at once (abort), before it can do anything with the state broken. Each message
// is its own sentence, so it names the place without the source's path (which an installed
// dosrun does not carry). For conditions a guest or a user can bring about, use errors and
// results instead.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace pc::contract {

[[noreturn]] inline void broken(const char* what) noexcept {
    std::fprintf(stderr, "dosrun: internal fault: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace pc::contract

// DOSPC_EXPECT(condition, "what must hold, in words")
#define DOSPC_EXPECT(condition, what) ((condition) ? static_cast<void>(0) : ::pc::contract::broken(what))
