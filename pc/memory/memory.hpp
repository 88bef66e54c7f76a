// The PC's 1 MiB real-mode address space.
//
// Linear addresses wrap at FFFFFh, as on the 8086 (20 address lines). A read-only region at the
// top holds the ROM: guest writes there are dropped, as on real hardware, while the host can
// still load it. Optional write watch: the lowest address written inside a chosen range, which
// is how the machine measures a stack's high-water mark without the CPU knowing about stacks.
// Write listeners hear of every write inside the ranges they listen to (a scenario waiting for
// text learns so that the screen changed). A guest write pays one table look for all three: only
// the small pages where one of them may apply take the slower path.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "memory/address.hpp"
#include "memory/listeners.hpp"
#include "memory/zeroed_block.hpp"

namespace pc {

// A little-endian word in host memory, as one load or store where the host is little-endian.
[[gnu::always_inline]] inline std::uint16_t load16(const std::uint8_t* at) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    } else {
        return static_cast<std::uint16_t>(at[0] | at[1] << 8);
    }
}
[[gnu::always_inline]] inline void store16(std::uint8_t* at, std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        at[0] = static_cast<std::uint8_t>(value);
        at[1] = static_cast<std::uint8_t>(value >> 8);
    }
}

// Guest memory as stores of the CPU see it: types of their own, so that the compiler knows such a
// store changes guest memory and nothing else. (A store through a character type may change any
// object at all, and the interpreter would read everything it keeps in memory again after each.)
enum class GuestByte : std::uint8_t {};
enum class GuestWord : std::uint16_t {};
// A typedef, not a using: GCC lowers a type's alignment only through a typedef's attribute.
// NOLINTNEXTLINE(modernize-use-using)
typedef GuestWord __attribute__((aligned(1))) UnalignedGuestWord;
[[gnu::always_inline]] inline void guest_store8(std::uint8_t* at, std::uint8_t value) {
    *reinterpret_cast<GuestByte*>(at) = GuestByte{value};
}
[[gnu::always_inline]] inline void guest_store16(std::uint8_t* at, std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        *reinterpret_cast<UnalignedGuestWord*>(at) = GuestWord{value};
    } else {
        guest_store8(at, static_cast<std::uint8_t>(value));
        guest_store8(at + 1, static_cast<std::uint8_t>(value >> 8));
    }
}

class Memory {
public:
    // A guest write pays one table look for the ROM, the watch and the listeners: a byte for each
    // 16-byte stretch of memory, zero where a store needs nothing more.
    static constexpr unsigned kCareShift = 4;
    static constexpr std::uint32_t kCareMask = (1u << kCareShift) - 1;
    static constexpr unsigned kPageShift = kMemoryPageShift;
    static constexpr std::uint32_t kPageSize = 1u << kPageShift;
    static constexpr unsigned kPages = kMemoryPages;

    Memory() = default;
    // A copy has the contents, the ROM's protection and the stack watch; who listens belongs to
    // each object: a copy starts with no listener, and copying over a memory (restoring a
    // snapshot) keeps that memory's own.
    Memory(const Memory& other) : bytes_(other.bytes_) { copy_state(other); }
    Memory& operator=(const Memory& other) {
        if (this != &other) {
            bytes_ = other.bytes_;
            copy_state(other);
        }
        return *this;
    }

    // Addresses below kMemorySize as they are, others wrapped at 1 MiB.
    std::uint8_t read8(std::uint32_t address) const { return bytes_[within(address)]; }

    [[gnu::always_inline]] void write8(std::uint32_t address, std::uint8_t value) { store8(within(address), value); }

    // The CPU's stores at an address it has worked out itself (below kMemorySize): the ROM, the
    // watch and the listeners apply as to any guest write.
    [[gnu::always_inline]] void store8(std::uint32_t address, std::uint8_t value) {
        if (care()[address >> kCareShift] != 0) [[unlikely]] {
            write8_with_care(address, value);
            return;
        }
        guest_store8(bytes_.data() + address, value);
    }
    // A word at `address`; its high byte at (address + 1) & mask, the CPU's address mask.
    [[gnu::always_inline]] void store16(std::uint32_t address, std::uint16_t value, std::uint32_t mask) {
        if ((address & kCareMask) != kCareMask && care()[address >> kCareShift] == 0) [[likely]] {
            guest_store16(bytes_.data() + address, value);
            return;
        }
        store8(address, static_cast<std::uint8_t>(value));
        store8((address + 1) & mask, static_cast<std::uint8_t>(value >> 8));
    }

    // The CPU's way in for its hot path, where it keeps both pointers at hand: the bytes, read
    // freely, and the table that says whether a guest store needs the careful path (store8(),
    // write16()) or nothing but the store.
    struct Direct {
        std::uint8_t* bytes;
        const std::uint8_t* care;
        // A byte at `at` (below kMemorySize) is stored as it is.
        [[gnu::always_inline]] bool plain8(std::uint32_t at) const { return care[at >> kCareShift] == 0; }
        // A word at `at` and `at` + 1, in one 16-byte stretch (so below 1 MiB if `at` is), is
        // stored as it is.
        [[gnu::always_inline]] bool plain16(std::uint32_t at) const {
            return (at & kCareMask) != kCareMask && care[at >> kCareShift] == 0;
        }
    };
    Direct direct() { return {bytes_.data(), care()}; }

    // Address line 20, as the AT's gate sets it (off from the start). Only an 80286 reads it.
    void set_a20(bool on) { a20_mask_ = on ? kA20On : kA20Off; }
    bool a20() const { return a20_mask_ == kA20On; }
    std::uint32_t address_mask() const { return a20_mask_; }

    // Access through segment:offset, as the host reaches guest memory on the guest's behalf (DOS,
    // the BIOS, the debugger): the address wraps at 1 MiB with line 20 off, as on the 8086, and
    // reaches the 64 KiB above it with line 20 on, as the CPU does then. The high byte of a word at
    // offset FFFFh comes from offset 0000h of the same segment, as on the 8086.
    std::uint32_t at(std::uint16_t segment, std::uint16_t offset) const {
        return ((std::uint32_t{segment} << 4) + offset) & a20_mask_;
    }
    std::uint8_t read8(std::uint16_t segment, std::uint16_t offset) const { return bytes_[at(segment, offset)]; }
    void write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) { store8(at(segment, offset), value); }
    std::uint16_t read16(std::uint16_t segment, std::uint16_t offset) const {
        return static_cast<std::uint16_t>(read8(segment, offset) |
                                          read8(segment, static_cast<std::uint16_t>(offset + 1)) << 8);
    }
    void write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
        write8(segment, offset, static_cast<std::uint8_t>(value));
        write8(segment, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
    }

    // The 8086's own word accesses, for its interpreter: 20 address lines whatever the gate (which
    // only an 80286 has), so that its hot path reads no gate.
    [[gnu::always_inline]] std::uint16_t read16_8086(std::uint16_t segment, std::uint16_t offset) const {
        const std::uint32_t at = linear(segment, offset);
        if (offset != 0xFFFF && at != kAddressMask) [[likely]]
            return load16(bytes_.data() + at);
        return static_cast<std::uint16_t>(read8(at) |
                                          (read8(linear(segment, static_cast<std::uint16_t>(offset + 1))) << 8));
    }
    [[gnu::always_inline]] void write16_8086(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
        const std::uint32_t at = linear(segment, offset);
        // Both bytes in one plain page (which also keeps the second below 1 MiB): two stores.
        if (offset != 0xFFFF && (at & kCareMask) != kCareMask && care()[at >> kCareShift] == 0) [[likely]] {
            guest_store16(bytes_.data() + at, value);
            return;
        }
        write8(at, static_cast<std::uint8_t>(value));
        write8(linear(segment, static_cast<std::uint16_t>(offset + 1)), static_cast<std::uint8_t>(value >> 8));
    }
    // The same at a linear address the CPU worked out with its mask: `count` bytes in a row of
    // plain RAM (no ROM, watch or listener), or null.
    [[gnu::always_inline]] std::uint8_t* plain_stretch_at(std::uint32_t at, unsigned count) {
        if (at + count > kMemorySize) [[unlikely]]
            return nullptr;
        if ((care()[at >> kCareShift] | care()[(at + count - 1) >> kCareShift]) != 0) [[unlikely]]
            return nullptr;
        return bytes_.data() + at;
    }
    // The `count` bytes (at most 16) at segment:offset as one stretch of host memory, where they
    // are one: the offset does not wrap inside the segment nor the address at 1 MiB. For the 8086's
    // interrupt frames: null where the bytes must be read one by one.
    [[gnu::always_inline]] const std::uint8_t* stretch_8086(std::uint16_t segment, std::uint16_t offset,
                                                            unsigned count) const {
        const std::uint32_t at = linear(segment, offset);
        if (offset + count > 0x10000u || at + count > kAddressSpace) [[unlikely]]
            return nullptr;
        return bytes_.data() + at;
    }
    // The same for a guest write, where it needs nothing but stores (no ROM, watch or listener there).
    [[gnu::always_inline]] std::uint8_t* plain_stretch_8086(std::uint16_t segment, std::uint16_t offset,
                                                            unsigned count) {
        const std::uint32_t at = linear(segment, offset);
        if (offset + count > 0x10000u || at + count > kAddressSpace) [[unlikely]]
            return nullptr;
        if ((care()[at >> kCareShift] | care()[(at + count - 1) >> kCareShift]) != 0) [[unlikely]]
            return nullptr;
        return bytes_.data() + at;
    }

    // Makes [start, 1 MiB) read-only for guest writes.
    void protect_from(std::uint32_t start) {
        rom_start_ = std::min(start, kAddressSpace);
        mark(kRom, rom_start_, kAddressSpace);
    }
    std::uint32_t rom_start() const { return rom_start_; }

    // Host-side stores that ignore the ROM protection (loading the ROM, the loader, tests).
    void poke8(std::uint32_t address, std::uint8_t value) { bytes_[within(address)] = value; }
    void poke16(std::uint32_t address, std::uint16_t value) {
        poke8(address, static_cast<std::uint8_t>(value));
        poke8(address + 1, static_cast<std::uint8_t>(value >> 8));
    }
    void load(std::uint32_t address, std::span<const std::uint8_t> data) {
        if (address <= kMemorySize && data.size() <= kMemorySize - address) {
            std::memcpy(bytes_.data() + address, data.data(), data.size());
            return;
        }
        for (std::size_t i = 0; i < data.size(); ++i) poke8(address + static_cast<std::uint32_t>(i), data[i]);
    }
    // The same for a memory never written in [address, address + size): only the 4 KiB stretches
    // of `data` that hold something are stored, the rest being zero already, so that a machine
    // touches no page of its ROM's empty space (all of the ROM but two of its sixteen pages).
    void load_fresh(std::uint32_t address, std::span<const std::uint8_t> data) {
        for (std::size_t at = 0; at < data.size(); at += kPageSize) {
            const auto piece = data.subspan(at, std::min<std::size_t>(kPageSize, data.size() - at));
            if (std::any_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b != 0; }))
                load(address + static_cast<std::uint32_t>(at), piece);
        }
    }
    // Bulk moves and fills inside RAM, as a device or the BIOS does them (scrolling the screen):
    // the same effect as byte-by-byte guest writes, at memmove speed. The range must not wrap.
    void move(std::uint32_t to, std::uint32_t from, std::uint32_t count) {
        if (count == 0 || to + count > rom_start_ || from + count > kAddressSpace) return;
        note_write(to, count);
        std::memmove(bytes_.data() + to, bytes_.data() + from, count);
        tell_listeners(to, count);
    }
    void fill(std::uint32_t to, std::uint32_t count, std::uint8_t value) {
        if (count == 0 || to + count > rom_start_) return;
        note_write(to, count);
        std::memset(bytes_.data() + to, value, count);
        tell_listeners(to, count);
    }

    // The same with a little-endian word repeated `words` times from `to` (a text screen's
    // character and attribute).
    void fill16(std::uint32_t to, std::uint32_t words, std::uint16_t value) {
        const std::uint32_t count = words * 2;
        if (count == 0 || to + count > rom_start_) return;
        note_write(to, count);
        for (std::uint32_t at = to; at < to + count; at += 2) ::pc::store16(bytes_.data() + at, value);
        tell_listeners(to, count);
    }

    std::uint16_t peek16(std::uint32_t address) const {
        return static_cast<std::uint16_t>(read8(address) | (read8(address + 1) << 8));
    }

    // Records the lowest guest-written address inside [low, low + size).
    void watch_writes(std::uint32_t low, std::uint32_t size) {
        watch_low_ = low;
        watch_size_ = size;
        lowest_write_ = kNoWrite;
        mark_watched();
    }
    void stop_watching() {
        watch_size_ = 0;
        mark_watched();
    }
    // kNoWrite when nothing inside the watched range was written.
    std::uint32_t lowest_write() const { return lowest_write_; }
    static constexpr std::uint32_t kNoWrite = 0xFFFFFFFFu;

    // Tells `listener` of every write inside [low, low + size) until remove_write_listener().
    // A listener may listen to several ranges; each write inside one of them is told once per range.
    void add_write_listener(std::uint32_t low, std::uint32_t size, WriteListener& listener) {
        listeners_.push_back({low, size, &listener});
        mark_listened();
    }
    void remove_write_listener(WriteListener& listener) {
        std::erase_if(listeners_, [&](const Listening& l) { return l.listener == &listener; });
        mark_listened();
    }

    // Read listeners: while there are none (the rule), reading costs nothing more; while there
    // are, the CPU's interpreter notes its reads (reads_watched() is read once a run).
    void add_read_listener(std::uint32_t low, std::uint32_t size, ReadListener& listener) {
        read_listeners_.push_back({low, size, &listener});
    }
    void remove_read_listener(ReadListener& listener) {
        std::erase_if(read_listeners_, [&](const ReadListening& l) { return l.listener == &listener; });
    }
    bool reads_watched() const { return !read_listeners_.empty(); }
    // [address, address + count) was read (no wrap: the caller splits a wrapping access).
    [[gnu::noinline]] void note_read(std::uint32_t address, std::uint32_t count) const {
        for (const ReadListening& l : read_listeners_) {
            const std::uint32_t begin = std::max(address, l.low);
            const std::uint32_t end = std::min(address + count, l.low + l.size);
            if (begin < end) l.listener->read(begin, end - begin);
        }
    }

    // Tells the listeners of [low, low + count) that those bytes are to be looked at again,
    // though nothing wrote them: a display that starts showing them, say.
    void tell_seen_anew(std::uint32_t low, std::uint32_t count) { tell_listeners(low, count); }

    std::span<const std::uint8_t> bytes() const { return bytes_.span().first(kMemorySize); }

    // A whole page, for snapshots: read it, or put it back as the host does (ROM included; no
    // listener is told).
    std::span<const std::uint8_t> page(unsigned index) const {
        return bytes_.span().subspan(std::size_t{index} * kPageSize, kPageSize);
    }
    void restore_page(unsigned index, std::span<const std::uint8_t> data) {
        if (data.size() == kPageSize)
            std::memcpy(bytes_.data() + std::size_t{index} * kPageSize, data.data(), kPageSize);
    }
    // The state besides the bytes, for snapshots: the protection and the stack watch.
    template <class A>
    void fields(A& a) {
        a(rom_start_)(watch_low_)(watch_size_)(lowest_write_)(a20_mask_);
        if (a.reading()) mark_all();
    }

    // The `count` bytes of a buffer at segment:offset, as DOS reads one: the offset wraps inside
    // the segment, the address as at() has it (at 1 MiB with line 20 off). `piece` gets each
    // stretch that lies in one run.
    template <class F>
    void read_buffer(std::uint16_t segment, std::uint16_t offset, std::uint32_t count, F&& piece) const {
        while (count > 0) {
            const std::uint32_t at = this->at(segment, offset);
            const std::uint32_t n = std::min({count, 0x10000u - offset, a20_mask_ + 1 - at});
            piece(std::span<const std::uint8_t>(bytes_.data() + at, n));
            offset = static_cast<std::uint16_t>(offset + n);
            count -= n;
        }
    }

private:
    static std::uint32_t within(std::uint32_t address) {
        return address < kMemorySize ? address : address & kAddressMask;
    }
    struct Listening {
        std::uint32_t low, size;
        WriteListener* listener;
    };

    // Pages of 16 bytes (kCareShift), each with the reasons a guest write there needs more than a
    // store. Small, because the page holding the stack watch's lowest write stays careful while
    // the stack is busy just above it (a program's calls and interrupts).
    static constexpr std::uint32_t kCarePages = kMemorySize >> kCareShift;
    enum Care : std::uint8_t {
        kRom = 1u << 0,  // at or above rom_start_
        kWatch = 1u << 1,  // a write here may lower the watch's lowest write
        kListened = 1u << 2,
    };
    // Sets `reason` on the pages that meet [begin, end).
    void add_mark(Care reason, std::uint64_t begin, std::uint64_t end) {
        if (begin >= end || begin >= kMemorySize) return;
        const auto first = static_cast<std::uint32_t>(begin >> kCareShift);
        const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>((end - 1) >> kCareShift, kCarePages - 1));
        for (std::uint32_t page = first; page <= last; ++page) care()[page] |= reason;
        Marked& m = marked_[std::countr_zero(static_cast<unsigned>(reason))];
        m = m.first < m.end ? Marked{std::min(m.first, first), std::max(m.end, last + 1)} : Marked{first, last + 1};
    }
    // Sets `reason` on the pages that meet [begin, end) and clears it on all others: on the pages
    // it was last set on, so that the rest of the table stays untouched (fresh zero pages, like
    // the memory's own).
    void mark(Care reason, std::uint64_t begin, std::uint64_t end) {
        Marked& m = marked_[std::countr_zero(static_cast<unsigned>(reason))];
        const auto keep = static_cast<std::uint8_t>(~reason);
        for (std::uint32_t page = m.first; page < m.end; ++page) care()[page] &= keep;
        m = {};
        add_mark(reason, begin, end);
    }
    // The watch needs a look below its lowest write only.
    void mark_watched() {
        const std::uint64_t end = std::uint64_t{watch_low_} + watch_size_;
        mark(kWatch, watch_low_, watch_size_ == 0 ? 0 : std::min<std::uint64_t>(end, lowest_write_));
    }
    void mark_listened() {
        mark(kListened, 0, 0);
        for (const Listening& l : listeners_) add_mark(kListened, l.low, std::uint64_t{l.low} + l.size);
    }
    void mark_all() {
        mark(kRom, rom_start_, kAddressSpace);
        mark_watched();
        mark_listened();
    }
    // The lowest write fell to `low`: pages that start at or above it cannot lower it further.
    void lower_watermark(std::uint32_t low) {
        const std::uint32_t old_limit = std::min(lowest_write_, watch_low_ + watch_size_);
        lowest_write_ = low;
        for (std::uint32_t page = (low + kCareMask) >> kCareShift;
             page < kCarePages && (page << kCareShift) < old_limit; ++page)
            care()[page] = static_cast<std::uint8_t>(care()[page] & ~kWatch);
    }
    [[gnu::noinline]] void write8_with_care(std::uint32_t address, std::uint8_t value) {
        if (address >= rom_start_ && address < kAddressSpace) return;  // ROM ignores writes
        if (address - watch_low_ < watch_size_ && address < lowest_write_) lower_watermark(address);
        bytes_[address] = value;
        if (!listeners_.empty()) tell_listeners(address, 1);
    }
    void copy_state(const Memory& other) {
        marked_ = other.marked_;  // the table came with the bytes
        rom_start_ = other.rom_start_;
        a20_mask_ = other.a20_mask_;
        watch_low_ = other.watch_low_;
        watch_size_ = other.watch_size_;
        lowest_write_ = other.lowest_write_;
        mark_all();
    }
    // Listeners must not add or remove listeners while they are told.
    void tell_listeners(std::uint32_t to, std::uint32_t count) {
        for (const Listening& l : listeners_) {
            const std::uint32_t begin = std::max(to, l.low);
            const std::uint32_t end = std::min(to + count, l.low + l.size);
            if (begin < end) l.listener->written(begin, end - begin);
        }
    }

    void note_write(std::uint32_t to, std::uint32_t count) {
        const std::uint32_t low = std::max(to, watch_low_);
        if (watch_size_ && low < watch_low_ + watch_size_ && low < to + count && low < lowest_write_)
            lower_watermark(low);
    }

    // The bytes, and after them the table of what each 16-byte stretch needs care for (care()):
    // one block of fresh zero pages, both touched only where used.
    ZeroedBlock<kMemorySize + kCarePages> bytes_;
    std::uint8_t* care() { return bytes_.data() + kMemorySize; }
    const std::uint8_t* care() const { return bytes_.data() + kMemorySize; }
    // For each reason of Care, the pages it may be set on: [first, end).
    struct Marked {
        std::uint32_t first = 0, end = 0;
    };
    std::array<Marked, 3> marked_{};
    std::uint32_t rom_start_ = kAddressSpace;
    std::uint32_t a20_mask_ = kA20Off;
    std::uint32_t watch_low_ = 0;
    std::uint32_t watch_size_ = 0;
    std::uint32_t lowest_write_ = kNoWrite;
    std::vector<Listening> listeners_;
    struct ReadListening {
        std::uint32_t low, size;
        ReadListener* listener;
    };
    std::vector<ReadListening> read_listeners_;
};

}  // namespace pc
