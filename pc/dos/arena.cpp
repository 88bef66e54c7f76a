#include "dos/arena.hpp"

#include <algorithm>

#include "dos/errors.hpp"

namespace pc::dos {

std::optional<std::uint16_t> Arena::next(std::uint16_t segment) const {
    const Mcb m = mcb(segment);
    if (m.kind() != Mcb::kMiddle) return std::nullopt;  // 'Z' ends the chain
    const std::uint32_t next = m.end();
    if (next >= top_) return std::nullopt;
    if (!mcb(static_cast<std::uint16_t>(next)).valid()) return std::nullopt;
    return static_cast<std::uint16_t>(next);
}

bool Arena::intact() const {
    std::uint16_t last = first_;
    for (std::optional<std::uint16_t> m = last; m; m = next(*m)) last = *m;
    const Mcb end = mcb(last);
    return end.kind() == Mcb::kLast && end.end() == top_;
}

void Arena::coalesce() {
    for (std::optional<std::uint16_t> at = first_; at;) {
        const auto following = next(*at);
        if (!following) return;
        Mcb m = mcb(*at);
        const Mcb n = mcb(*following);
        const std::uint32_t merged = std::uint32_t{m.size()} + n.size() + 1;
        if (m.free() && n.free() && merged <= 0xFFFF && *at + merged + 1 <= top_) {
            m.write(n.kind(), 0, static_cast<std::uint16_t>(merged));
            continue;  // this block may swallow the next one too
        }
        at = following;
    }
}

std::optional<std::uint16_t> Arena::allocate(std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& largest) {
    coalesce();
    largest = 0;
    // The strategy of 58h: the first block that fits, the smallest, or the last (its high end).
    const std::uint8_t fit = std::min<std::uint8_t>(strategy_ & 0x3F, 2);
    std::optional<std::uint16_t> chosen;
    for (std::optional<std::uint16_t> at = first_; at; at = next(*at)) {
        const Mcb m = mcb(*at);
        if (!m.free()) continue;
        if (m.size() < paragraphs) {
            largest = std::max(largest, m.size());
            continue;
        }
        if (fit != 1 || !chosen || m.size() < mcb(*chosen).size()) chosen = at;
        if (fit == 0) break;
    }
    if (!chosen) return std::nullopt;
    Mcb m = mcb(*chosen);
    const char kind = m.kind();
    const std::uint16_t size = m.size();
    if (size == paragraphs) {
        m.write(kind, owner, paragraphs);
        return m.block();
    }
    const auto rest = static_cast<std::uint16_t>(size - paragraphs - 1);
    if (fit == 2) {  // the new block at the top, the rest stays free below it
        Mcb top = mcb(static_cast<std::uint16_t>(*chosen + rest + 1));
        m.write(Mcb::kMiddle, 0, rest);
        top.write(kind, owner, paragraphs);
        return top.block();
    }
    mcb(static_cast<std::uint16_t>(*chosen + paragraphs + 1)).write(kind, 0, rest);  // the rest behind it
    m.write(Mcb::kMiddle, owner, paragraphs);
    return m.block();
}

bool Arena::free(std::uint16_t segment) {
    Mcb m = mcb(static_cast<std::uint16_t>(segment - 1));
    if (!m.valid()) return false;
    m.set_owner(0);
    return true;
}

std::uint8_t Arena::resize(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest) {
    coalesce();
    Mcb m = mcb(static_cast<std::uint16_t>(segment - 1));
    if (!m.valid()) return doserr::kArenaTrashed;  // no arena there: DOS takes the chain for destroyed
    const std::uint16_t owner = m.owner();
    std::uint32_t room = m.size();
    char end_kind = m.kind();
    if (const auto following = next(m.segment()); following && mcb(*following).free()) {
        // a free block behind can be taken in
        end_kind = mcb(*following).kind();
        room += mcb(*following).size() + 1u;
    }
    room = std::min<std::uint32_t>(room, 0xFFFF);
    largest = static_cast<std::uint16_t>(room);
    if (paragraphs < room) {
        m.write(Mcb::kMiddle, owner, paragraphs);
        mcb(static_cast<std::uint16_t>(m.segment() + paragraphs + 1))
            .write(end_kind, 0, static_cast<std::uint16_t>(room - paragraphs - 1));
    } else {
        // Exactly the room, or more than there is: DOS has joined the free block behind to this
        // one before it looks, so a block that cannot grow as asked is left as large as it can be.
        m.write(end_kind, owner, static_cast<std::uint16_t>(room));
    }
    return paragraphs > room ? doserr::kNotEnoughMemory : 0;
}

void Arena::free_all_of(std::uint16_t owner) {
    for (std::optional<std::uint16_t> at = first_; at; at = next(*at))
        if (mcb(*at).owner() == owner) mcb(*at).set_owner(0);
    coalesce();
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Arena::free_regions() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::optional<std::uint16_t> at = first_; at; at = next(*at)) {
        const Mcb m = mcb(*at);
        if (!m.valid()) break;
        if (m.free())
            out.emplace_back(linear(m.block(), 0), std::min<std::uint32_t>(m.end() * 16, std::uint32_t{top_} * 16));
    }
    return out;
}

}  // namespace pc::dos
