#include "dos/find.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dos/clock.hpp"
#include "dos/files.hpp"

namespace pc::dos {

namespace {

constexpr std::size_t kSearchedKept = 256;  // directories find next can come back to
constexpr std::uint8_t kSpecial = attr::kHidden | attr::kSystem | attr::kDirectory;

}  // namespace

bool wanted(const DosEntry& e, std::uint8_t asked) {
    if (asked == attr::kVolume) return (e.attributes & attr::kVolume) != 0;
    return (e.attributes & kSpecial & ~asked) == 0 && !(e.attributes & attr::kVolume);
}

void Finder::fill_found(const DosEntry& entry) {
    const std::uint16_t seg = kernel_.dta_segment;
    auto at = [&](std::uint16_t i) { return static_cast<std::uint16_t>(kernel_.dta_offset + i); };
    kernel_.memory().write8(seg, at(0x15), entry.attributes);
    kernel_.memory().write16(seg, at(0x16), entry.stamp.time);
    kernel_.memory().write16(seg, at(0x18), entry.stamp.date);
    kernel_.memory().write16(seg, at(0x1A), static_cast<std::uint16_t>(entry.size));
    kernel_.memory().write16(seg, at(0x1C), static_cast<std::uint16_t>(entry.size >> 16));
    const std::string name = entry.host == "." || entry.host == ".." ? entry.host : dosname::text(entry.name);
    for (std::uint16_t i = 0; i < 13; ++i)
        kernel_.memory().write8(seg, at(static_cast<std::uint16_t>(0x1E + i)),
                                i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}

// Looks through the directory from position `index` on ("." and ".." first in a subdirectory,
// then the entries in DOS-name order); fills the DTA with the first match and notes where to go
// on. Find next goes on after the name it found last (still in the DTA), so entries deleted or
// made meanwhile move nothing, as in a FAT directory; the position, counted on from the one
// noted, is only for a DTA whose name was written over.
bool Finder::find_from(int drive, std::uint16_t directory_id, const dosname::Fcb& pattern, std::uint8_t attributes,
                       std::uint16_t index, const std::optional<dosname::Fcb>& after) {
    const std::string* kept = directory(drive, directory_id);
    if (!kept) return false;
    const std::string& dir = *kept;
    const std::vector<DosEntry> dots = drives_.dot_entries(drive, dir);
    const auto& entries = drives_.entries_of(drive, dir);
    std::size_t at = index;  // the position of `next` in the directory
    auto next = entries.begin();
    if (after) {
        const auto is_dot = std::find_if(dots.begin(), dots.end(), [&](const DosEntry& d) { return d.name == *after; });
        if (is_dot != dots.end()) {
            at = static_cast<std::size_t>(is_dot - dots.begin()) + 1;
        } else {
            next = entries.upper_bound(*after);
            at = std::max(at, dots.size());
        }
    } else if (at > dots.size()) {
        next = std::next(entries.begin(), static_cast<std::ptrdiff_t>(std::min(at - dots.size(), entries.size())));
    }
    auto found = [&](const DosEntry& e) {
        kernel_.memory().write16(kernel_.dta_segment, static_cast<std::uint16_t>(kernel_.dta_offset + 0x0D),
                                 static_cast<std::uint16_t>(at + 1));
        fill_found(e);
        return true;
    };
    for (; at < dots.size(); ++at)
        if (dosname::matches(pattern, dots[at].name) && wanted(dots[at], attributes)) return found(dots[at]);
    for (; next != entries.end(); ++next, ++at)
        if (dosname::matches(pattern, next->first) && wanted(next->second, attributes)) return found(next->second);
    return false;
}

void Finder::fn_find_first(Call& c) {
    const Drives::Path path = files_.resolve_arg(c.caller.ds(), c.caller.dx(), {.wildcards = true});
    const auto attributes = static_cast<std::uint8_t>(c.caller.cx());
    auto done = [&] {
        kernel_.trace_file(c, [&] { return fmt::format("find first ({:02X}h) {}", attributes, path.dos()); });
    };
    if (path.error || !path.name) {
        kernel_.set_error(c, path.error ? Files::drive_error(path.error) : doserr::kPathNotFound);
        return done();
    }
    // The search's own part of the DTA.
    const std::uint16_t seg = kernel_.dta_segment;
    auto at = [&](std::uint16_t i) { return static_cast<std::uint16_t>(kernel_.dta_offset + i); };
    kernel_.memory().write8(seg, at(0), static_cast<std::uint8_t>(path.drive + 1));
    for (std::uint16_t i = 0; i < 11; ++i)
        kernel_.memory().write8(seg, at(static_cast<std::uint16_t>(1 + i)), static_cast<std::uint8_t>((*path.name)[i]));
    kernel_.memory().write8(seg, at(0x0C), attributes);
    for (std::uint16_t i = 0x11; i < 0x15; ++i) kernel_.memory().write8(seg, at(i), 0);
    if (!path.device.empty()) {
        // A device is found by its name in any directory, dated now.
        DosEntry device;
        device.name = *path.name;
        device.attributes = attr::kDevice;
        device.stamp = clock_.now();
        kernel_.memory().write16(seg, at(0x0D), 0xFFFF);
        kernel_.memory().write16(seg, at(0x0F), 0xFFFF);
        fill_found(device);
        return done();
    }
    // Which directory: the number DOS keeps for it in the DTA.
    const std::uint16_t id = directory_id(path.drive, path.host_dir);
    kernel_.memory().write16(seg, at(0x0F), id);
    if (!find_from(path.drive, id, *path.name, attributes, 0, std::nullopt)) kernel_.set_error(c, doserr::kNoMoreFiles);
    done();
}

void Finder::fn_find_next(Call& c) {
    const std::uint16_t seg = kernel_.dta_segment;
    auto at = [&](std::uint16_t i) { return static_cast<std::uint16_t>(kernel_.dta_offset + i); };
    const int drive = kernel_.memory().read8(seg, at(0)) - 1;
    dosname::Fcb pattern;
    for (std::uint16_t i = 0; i < 11; ++i)
        pattern[i] = static_cast<char>(kernel_.memory().read8(seg, at(static_cast<std::uint16_t>(1 + i))));
    const std::uint8_t attributes = kernel_.memory().read8(seg, at(0x0C));
    const std::uint16_t index = kernel_.memory().read16(seg, at(0x0D));
    const std::uint16_t id = kernel_.memory().read16(seg, at(0x0F));
    // The name found last, as find first or next left it.
    const std::string last = kernel_.guest_string(seg, at(0x1E)).substr(0, 12);
    std::optional<dosname::Fcb> after;
    if (last == "." || last == "..") {
        after.emplace();
        after->fill(' ');
        for (std::size_t i = 0; i < last.size(); ++i) (*after)[i] = '.';
    } else {
        after = dosname::parse(last, false);
    }
    if (!find_from(drive, id, pattern, attributes, index, after)) kernel_.set_error(c, doserr::kNoMoreFiles);
    kernel_.trace_file(c, [&] {
        return fmt::format("find next {}:{}", static_cast<char>('A' + std::clamp(drive, 0, 25)),
                           dosname::text(pattern));
    });
}

std::uint16_t Finder::directory_id(int drive, const std::string& host_dir) {
    const std::pair<int, std::string> dir{drive, host_dir};
    std::uint16_t id = 0;
    while (id < searched_.size() && searched_[id] != dir) ++id;
    if (id == searched_.size()) {
        if (searched_.size() < kSearchedKept) {
            searched_.push_back(dir);
        } else {
            id = static_cast<std::uint16_t>(next_slot_);
            searched_[id] = dir;
            next_slot_ = (next_slot_ + 1) % kSearchedKept;
        }
    }
    return id;
}

const std::string* Finder::directory(int drive, std::uint16_t id) const {
    if (id >= searched_.size() || searched_[id].first != drive) return nullptr;
    return &searched_[id].second;
}

}  // namespace pc::dos
