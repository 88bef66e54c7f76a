// How a service tells that a program asked for input: what it asked of (the keyboard, the mouse,
// the printer) and whether it only looked or cannot go on without it.
#pragma once

namespace pc {

enum class PollKind { Keyboard, Mouse, Printer };

// How a program asks for input: it looks and goes on (a key-status call, the mouse's state), or
// it cannot go on without it (a read that waits for a key).
enum class InputWait { Peek, Block };

}  // namespace pc
