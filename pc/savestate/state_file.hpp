// A saved run as a file (--save-state, --load-state), and how one is made and taken up again.
//
// THE FILE
//     "DOSRUN STATE\r\n\x1A\n"   16 bytes: what it is (a line end or ^Z mangled on the way shows)
//     version                    4 bytes, little-endian: the format; another one is refused
//     length                     8 bytes: the body's length unpacked (at most kMaxBody)
//     crc                        4 bytes: CRC-32 of the packed body that follows
//     body                       the rest, packed with zlib (deflate)
// The body, through state::Archive: the program (its file name, size and a fingerprint of its
// bytes), the options that shape the machine (each by name, as text), the instruction count the
// run had reached, a snapshot (1 MiB of memory and every room's fields), the inputs since it
// (journal.hpp) and where the run passes to the new one's sources, how far each result had got
// (console, redirected standard output, paper, trace), and how the saved run ended. Every length
// is checked against what is left, so a damaged file gives one line, never a wild allocation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "machine/outcome.hpp"
#include "machine/snapshot.hpp"
#include "savestate/journal.hpp"
#include "trace/trace.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::savestate {

struct SavedState {
    static constexpr std::uint32_t kVersion = 15;
    static constexpr std::uint64_t kMaxBody = 64u << 20;

    // What it belongs to.
    std::string program;  // the program's file name, for messages
    std::uint64_t program_size = 0;
    std::uint64_t program_fingerprint = 0;
    std::vector<std::pair<std::string, std::string>> options;  // "--memory", "640"

    // Where the run was.
    std::uint64_t instructions = 0;
    std::uint64_t snapshot_at = 0;
    std::vector<std::uint8_t> memory;  // all of it
    std::vector<std::uint8_t> rooms;
    std::vector<Entry> inputs;
    Position handoff;
    // How far the results had got: what the new run's files already hold.
    std::uint64_t console = 0;
    std::uint64_t redirected = 0;
    std::uint64_t paper = 0;
    Trace::Mark trace;
    Outcome outcome;  // how the saved run ended

    template <class A>
    void fields(A& a) {
        a(program)(program_size)(
            program_fingerprint)(options)(instructions)(snapshot_at)(memory)(rooms)(inputs)(handoff)(console)(redirected)(paper)(trace)(outcome);
    }
};

// The file's bytes.
std::vector<std::uint8_t> encode(SavedState& state);
// Throws state::Error with one line saying what is wrong, to follow the file's name ("not a saved
// state of dosrun", "a saved state of another version of dosrun", "a damaged saved state: ...").
SavedState decode(std::span<const std::uint8_t> file);

// 64-bit FNV-1a: tells one program file (or input) from another.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes);

// Makes the saved state of a run that has just ended (its outcome set, at count T): from a
// quiescent snapshot of the same run at or before T, `again(T)` brings the machine back to T
// (restoring the snapshot and re-executing, with the sources that ran) while a Journal writes the
// inputs down. The machine ends as it was, outcome and all. Throws state::Error when the run
// cannot be saved (the program changed a drive's host files after the snapshot, or the run did
// not come back to the same point).
SavedState capture(Machine& machine, const MachineSnapshot& from, const std::function<void(std::uint64_t)>& again);

// Puts a loaded machine (built from the same options, its program loaded) where the state's
// snapshot was, with its channels and trace knowing what went out already. The state's inputs
// then go in front of the new run's own sources: a Replay of `state.inputs` up to
// `state.handoff`, made once those sources are on the machine's stack.
void restore(Machine& machine, const SavedState& state);

}  // namespace pc::savestate
