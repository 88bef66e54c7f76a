#include "savestate/state_file.hpp"

#include "machine/interface.hpp"
#include "memory/memory.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace pc::savestate {

namespace {

constexpr std::array<std::uint8_t, 16> kMagic{'D', 'O', 'S', 'R', 'U',  'N',  ' ',  'S',
                                              'T', 'A', 'T', 'E', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kHeader = kMagic.size() + 4 + 8 + 4;

template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class T>
T get(std::span<const std::uint8_t> in, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | (T{in[at + i]} << (8 * i)));
    return value;
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: the body is far below 4 GiB (kMaxBody), but go in pieces all the same.
    for (std::size_t at = 0; at < bytes.size(); at += 1u << 30) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::vector<std::uint8_t> encode(SavedState& state) {
    const std::vector<std::uint8_t> body = state::to_bytes(state);
    uLongf packed_size = compressBound(static_cast<uLong>(body.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, body.data(), static_cast<uLong>(body.size()), Z_BEST_SPEED) != Z_OK)
        throw state::Error("zlib could not pack the saved state");
    packed.resize(packed_size);
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    put<std::uint32_t>(out, SavedState::kVersion);
    put<std::uint64_t>(out, body.size());
    put<std::uint32_t>(out, crc_of(packed));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

SavedState decode(std::span<const std::uint8_t> file) {
    if (file.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), file.begin()))
        throw state::Error("not a saved state of dosrun (--save-state writes those)");
    if (file.size() < kHeader) throw state::Error("a damaged saved state: it ends inside its header");
    const auto version = get<std::uint32_t>(file, kMagic.size());
    if (version != SavedState::kVersion)
        throw state::Error(fmt::format("a saved state of another version of dosrun (format {}; this one reads {})",
                                       version, SavedState::kVersion));
    const auto length = get<std::uint64_t>(file, kMagic.size() + 4);
    const auto crc = get<std::uint32_t>(file, kMagic.size() + 12);
    const auto packed = file.subspan(kHeader);
    if (crc_of(packed) != crc) throw state::Error("a damaged saved state: its check sum does not match its contents");
    if (length > SavedState::kMaxBody)
        throw state::Error(
            fmt::format("a damaged saved state: it says it holds {} bytes, more than a saved state can", length));
    std::vector<std::uint8_t> body(static_cast<std::size_t>(length));
    uLongf body_size = static_cast<uLongf>(length);
    if (uncompress(body.data(), &body_size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        body_size != length)
        throw state::Error("a damaged saved state: its contents do not unpack");
    SavedState state;
    try {
        state::from_bytes(state, body);
    } catch (const state::Error& e) {
        throw state::Error(fmt::format("a damaged saved state: {}", e.what()));
    }
    if (state.memory.size() != kMemorySize)
        throw state::Error("a damaged saved state: its memory is not 1 MiB and the 64 KiB above");
    if (state.snapshot_at > state.instructions)
        throw state::Error("a damaged saved state: its snapshot lies after its end");
    const auto known = [](const Position& p) { return p.hook <= Position::Hook::Tick; };
    const bool inputs_known = std::all_of(state.inputs.begin(), state.inputs.end(), [&](const Entry& e) {
        return known(e.at) && e.input.kind <= MachineInput::Kind::Printer && e.input.printer <= PrinterState::NoPort;
    });
    if (!known(state.handoff) || !inputs_known || state.outcome.verdict > Outcome::kLastVerdict)
        throw state::Error("a damaged saved state: it names an input or an ending this dosrun does not know");
    return state;
}

// ---------------------------------------------------------------- saving and taking up

SavedState capture(Machine& m, const MachineSnapshot& from, const std::function<void(std::uint64_t)>& again) {
    const Outcome outcome = *m.outcome();
    const std::uint64_t end = m.instructions();
    if (const auto& change = m.last_host_change(); change && change->at > from.instructions)
        throw state::Error(
            fmt::format("the program {} at instruction {}, after the last point the run could be saved "
                        "from (instruction {}), and a drive's files cannot be taken back",
                        change->what, change->at, from.instructions));
    SavedState s;
    {
        Journal journal(m);
        again(end);
        if (m.instructions() != end)
            throw state::Error(
                fmt::format("the run did not come back to instruction {} (it stopped at {})", end, m.instructions()));
        s.inputs = journal.entries();
        s.handoff = {end, Position::Hook::Boundary, 0, false};
        if (m.outcome()) {
            if (journal.ended_in() && journal.ended_in()->count == end) {
                s.handoff = *journal.ended_in();
            } else if (m.outcome()->verdict == Outcome::Verdict::Starved && journal.last_hook() &&
                       journal.last_hook()->count == end && journal.last_hook()->hook == Position::Hook::Poll) {
                s.handoff = *journal.last_hook();
            }
        }
    }
    if (!m.outcome()) m.end_run(outcome);
    s.instructions = end;
    s.snapshot_at = from.instructions;
    s.memory.reserve(kMemorySize);
    for (const auto& page : from.pages) s.memory.insert(s.memory.end(), page->begin(), page->end());
    s.rooms = from.rooms;
    s.console = m.console().count();
    s.redirected = m.redirected_output().count();
    s.paper = m.paper().count();
    s.trace = m.trace().before_flush();
    s.outcome = outcome;
    return s;
}

void restore(Machine& m, const SavedState& state) {
    MachineSnapshot snapshot;
    snapshot.instructions = state.snapshot_at;
    for (unsigned p = 0; p < Memory::kPages; ++p) {
        const auto begin = state.memory.begin() + static_cast<std::ptrdiff_t>(std::size_t{p} * Memory::kPageSize);
        snapshot.pages[p] = std::make_shared<const std::vector<std::uint8_t>>(begin, begin + Memory::kPageSize);
    }
    snapshot.rooms = state.rooms;
    try {
        m.restore(snapshot);
    } catch (const state::Error& e) {
        throw state::Error(fmt::format("a saved state that does not fit this machine: {}", e.what()));
    }
    if (m.instructions() != state.snapshot_at)
        throw state::Error("a damaged saved state: its snapshot is not where it says");
    m.console().set_written(state.console);
    m.redirected_output().set_written(state.redirected);
    m.paper().set_written(state.paper);
    m.trace().resume_after(state.trace);
}

}  // namespace pc::savestate
