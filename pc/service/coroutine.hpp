// The C++20 coroutine machinery under one name, pc::coro, whichever header the standard library
// has it in: <coroutine>, or <experimental/coroutine> in the libc++ of older toolchains (such as
// the emscripten that builds the web page), where the same types live in std::experimental.
#pragma once

#if __has_include(<coroutine>)
#include <coroutine>
namespace pc::coro {
using std::coroutine_handle;
using std::noop_coroutine;
using std::suspend_always;
}  // namespace pc::coro
#else
#include <experimental/coroutine>
namespace pc::coro {
using std::experimental::coroutine_handle;
using std::experimental::noop_coroutine;
using std::experimental::suspend_always;
}  // namespace pc::coro
#endif
