#include "dos/fcb.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dos/absolute.hpp"
#include "dos/clock.hpp"
#include "dos/errors.hpp"
#include "dos/files.hpp"
#include "dos/find.hpp"

namespace pc::dos {

namespace {

// The transfer's result in AL, as MS-DOS gives it.
constexpr std::uint8_t kEnd = 0x01;  // nothing (more) read; the disk is full
constexpr std::uint8_t kCut = 0x02;  // the transfer would have passed the end of the DTA's segment
constexpr std::uint8_t kPart = kEnd | kCut;  // a part record read at the end, the rest zero

// The bytes an FCB's name may hold: DOS's name bytes and the blanks that pad it, and '?' where a
// pattern is meant. No path separator or drive in it can lead anywhere else.
bool sound(const dosname::Fcb& name, bool wildcards) {
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == ' ' || (ch == '?' && wildcards)) continue;
        if (!dosname::valid_char(b) && !(b >= 'a' && b <= 'z')) return false;
    }
    return name[0] != ' ';
}

// The device a name opens, as the handle functions open it.
OpenFile::Kind device_kind(std::string_view device) {
    if (device == "CON") return OpenFile::Kind::Con;
    if (device == "AUX" || device.starts_with("COM")) return OpenFile::Kind::Aux;
    if (device == "PRN" || device == "LPT1") return OpenFile::Kind::Prn;
    return OpenFile::Kind::Nul;  // NUL, CLOCK$, ports with nothing on them
}

// 17h's new name: each '?' of the pattern takes the old name's byte in its place.
dosname::Fcb renamed(const dosname::Fcb& old_name, const dosname::Fcb& pattern) {
    dosname::Fcb out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pattern[i] == '?' ? old_name[i] : pattern[i];
    return out;
}

}  // namespace

// ---------------------------------------------------------------- the FCB in guest memory

Fcb::Fcb(Memory& memory, std::uint16_t segment, std::uint16_t offset)
    : memory_(memory),
      segment_(segment),
      header_(offset),
      offset_(offset),
      extended_(memory.read8(segment, offset) == 0xFF) {
    if (extended_) offset_ = static_cast<std::uint16_t>(offset + kExtension);
}

dosname::Fcb Fcb::name(std::uint16_t at) const {
    dosname::Fcb n{};
    for (std::size_t i = 0; i < n.size(); ++i) {
        auto ch = static_cast<char>(byte(static_cast<std::uint16_t>(at + i)));
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');  // DOS takes the name upper-cased
        n[i] = ch;
    }
    return n;
}

void Fcb::set_name(const dosname::Fcb& name, std::uint16_t at) {
    for (std::size_t i = 0; i < name.size(); ++i)
        set_byte(static_cast<std::uint16_t>(at + i), static_cast<std::uint8_t>(name[i]));
}

void Fcb::set_position(std::uint32_t record) {
    set_byte(0x20, static_cast<std::uint8_t>(record & 0x7F));
    set_word(0x0C, static_cast<std::uint16_t>(record >> 7));
}

std::uint32_t Fcb::file_size() const { return std::uint32_t{word(0x10)} | (std::uint32_t{word(0x12)} << 16); }

void Fcb::set_file_size(std::uint32_t size) {
    set_word(0x10, static_cast<std::uint16_t>(size));
    set_word(0x12, static_cast<std::uint16_t>(size >> 16));
}

std::uint32_t Fcb::random_record(std::uint16_t record_size) const {
    const std::uint32_t r = std::uint32_t{word(0x21)} | (std::uint32_t{word(0x23)} << 16);
    return record_size >= 64 ? (r & 0xFFFFFF) : r;
}

void Fcb::set_random_record(std::uint32_t record, std::uint16_t record_size) {
    set_word(0x21, static_cast<std::uint16_t>(record));
    set_byte(0x23, static_cast<std::uint8_t>(record >> 16));
    if (record_size < 64) set_byte(0x24, static_cast<std::uint8_t>(record >> 24));
}

void Fcb::set_random_record_size(std::uint32_t records) {
    set_word(0x21, static_cast<std::uint16_t>(records));
    set_byte(0x23, static_cast<std::uint8_t>(records >> 16));
    if (records >> 24) set_byte(0x24, static_cast<std::uint8_t>(records >> 24));
}

void Fcb::set_link(std::uint8_t entry, std::uint8_t check) {
    set_byte(0x18, entry);
    set_byte(0x19, check);
    for (std::uint16_t i = 0x1A; i < 0x20; ++i) set_byte(i, 0);
}

// ---------------------------------------------------------------- helpers

void Fcbs::fail(Call& c, std::uint8_t code) {
    c.carry = false;  // the FCB functions answer in AL alone
    c.result.set_ah(c.caller.ah());
    c.result.set_al(0xFF);
    kernel_.extended_error = code;
}

Drives::Path Fcbs::resolve(const Fcb& fcb, bool wildcards) const {
    const int drive = fcb.drive() == 0 ? drives_.current() : fcb.drive() - 1;
    Drives::Path none;
    if (!drives_.exists(drive)) {
        none.error = doserr::kInvalidDrive;
        return none;
    }
    const dosname::Fcb name = fcb.name();
    if (!sound(name, wildcards)) {
        none.error = doserr::kFileNotFound;
        return none;
    }
    return drives_.resolve(std::string(1, static_cast<char>('A' + drive)) + ":" + dosname::text(name),
                           {.wildcards = wildcards});
}

// A normal FCB finds normal files (read-only and archived ones too); an extended one also those
// whose hidden, system and directory bits are among its attribute's.
bool Fcbs::visible(const DosEntry& e, std::uint8_t attribute) { return wanted(e, attribute); }

std::size_t Fcbs::take_entry() {
    if (open_.size() < kOpen) {
        open_.emplace_back();
        return open_.size() - 1;
    }
    for (std::size_t i = 0; i < open_.size(); ++i)
        if (!open_[i]) return i;
    // All in use: the one unused longest goes; its FCB is opened again by its name when it is
    // used next.
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < open_.size(); ++i)
        if (open_[i]->used < open_[oldest]->used) oldest = i;
    release(*open_[oldest]);
    open_[oldest].reset();
    return oldest;
}

void Fcbs::release(Open& o) { table_.device(o.file).release(o.file); }

Fcbs::Open* Fcbs::entry_of(Call& c, const Fcb& fcb) {
    const std::uint8_t link = fcb.link();
    const dosname::Fcb name = fcb.name();
    if (link >= 1 && link <= open_.size() && open_[link - 1]) {
        Open& o = *open_[link - 1];
        const int drive = fcb.drive() == 0 ? drives_.current() : fcb.drive() - 1;
        const bool device = !table_.device(o.file).is_file();
        if (o.check == fcb.link_check() && o.name == name && (device || o.drive == drive)) {
            o.used = ++uses_;
            return &o;
        }
    }
    // Not open on an entry of ours (closed, given to another FCB, or a copy): opened again.
    const Drives::Path path = resolve(fcb, false);
    if (path.error) return nullptr;
    Open o;
    o.owner = kernel_.current_psp;
    o.name = name;
    if (!path.device.empty()) {
        o.file = OpenFile{device_kind(path.device)};
    } else {
        if (!path.entry || !visible(*path.entry, fcb.attribute())) return nullptr;
        const cpu::Registers kept = c.result;
        auto f = files_.open_file(c, path, 0x02, false, false, 0, false);
        if (!f) {
            c.result = kept;
            c.carry = false;
            f = files_.open_file(c, path, 0x00, false, false, 0, false);  // a read-only file: for reading
        }
        c.result = kept;
        c.carry = false;
        if (!f) return nullptr;
        o.file = std::move(*f);
        o.drive = path.drive;
    }
    const std::size_t slot = take_entry();
    o.check = static_cast<std::uint8_t>(++handed_out_);
    o.used = ++uses_;
    o.file.refs = 1;
    open_[slot] = std::move(o);
    Fcb writable = fcb;
    writable.set_link(static_cast<std::uint8_t>(slot + 1), open_[slot]->check);
    return &*open_[slot];
}

void Fcbs::close_all_of(std::uint16_t psp) {
    for (auto& o : open_)
        if (o && o->owner == psp) {
            release(*o);
            o.reset();
        }
}

void Fcbs::reopen() {
    for (auto& o : open_) {
        if (!o || !table_.device(o->file).is_file()) continue;
        Volume* volume = drives_.volume(o->file.drive);
        if (!volume) continue;
        Volume::OpenMode how;
        how.read = true;
        how.write = (o->file.mode & 0x07) != 0 && !volume->read_only();
        auto opened = volume->open(o->file.host_path, how);
        if (opened.ok()) o->file.file = std::move(opened.value);  // else its transfers end at once
    }
}

// ---------------------------------------------------------------- open, create, close

void Fcbs::open_or_create(Call& c, bool create) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    const Drives::Path path = resolve(fcb, false);
    const std::uint8_t attribute = fcb.attribute();
    auto done = [&](std::uint8_t error) {
        kernel_.host().trace().log(kernel_.host().instructions(), "DOS FCB {} {} -> {}", create ? "create" : "open",
                                   path.error ? dosname::text(fcb.name()) : path.dos(),
                                   error ? fmt::format("error {}", error) : std::string("ok"));
        if (error) return fail(c, error);
        c.result.set_ah(c.caller.ah());
        c.result.set_al(0);
    };
    if (path.error) return done(Files::drive_error(path.error));
    Open o;
    o.owner = kernel_.current_psp;
    o.name = fcb.name();
    DosStamp stamp = clock_.now();
    std::uint32_t size = 0;
    if (!path.device.empty()) {
        o.file = OpenFile{device_kind(path.device)};
    } else {
        if (path.entry && !visible(*path.entry, attribute))  // hidden from this FCB
            return done(create ? doserr::kAccessDenied : doserr::kFileNotFound);
        if (create && (attribute & (attr::kVolume | attr::kDirectory)))
            return done(doserr::kAccessDenied);  // no volume label on these drives; no directory by 16h
        const cpu::Registers kept = c.result;
        auto f = files_.open_file(c, path, 0x02, create, false, attribute, false);
        if (!f && !create && c.result.ax() == doserr::kAccessDenied) {
            c.result = kept;
            c.carry = false;
            f = files_.open_file(c, path, 0x00, false, false, 0, false);  // a read-only file: for reading
        }
        const std::uint16_t error = c.result.ax();
        c.result = kept;
        c.carry = false;
        if (!f) return done(static_cast<std::uint8_t>(error));
        o.file = std::move(*f);
        o.drive = path.drive;
        if (path.entry && !create) {
            stamp = path.entry->stamp;
            size = path.entry->size;
        }
        fcb.set_drive(static_cast<std::uint8_t>(path.drive + 1));
    }
    const std::size_t slot = take_entry();
    o.check = static_cast<std::uint8_t>(++handed_out_);
    o.used = ++uses_;
    o.file.refs = 1;
    open_[slot] = std::move(o);
    fcb.set_link(static_cast<std::uint8_t>(slot + 1), open_[slot]->check);
    fcb.set_record_size(0x80);
    fcb.set_stamp(stamp.date, stamp.time);
    fcb.set_file_size(size);
    fcb.set_word(0x0C, 0);  // the current block; the current record is the program's to set
    done(0);
}

void Fcbs::fn_open(Call& c) { open_or_create(c, false); }

void Fcbs::fn_create(Call& c) { open_or_create(c, true); }

// Closing an FCB that is not open (again, or never) is no error, as in MS-DOS. A file written
// through it gets the date and time the FCB holds (the last write's, or what the program put
// there), as DOS writes them at close.
void Fcbs::fn_close(Call& c) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    const std::uint8_t link = fcb.link();
    c.result.set_ah(c.caller.ah());
    c.result.set_al(0);
    if (link < 1 || link > open_.size() || !open_[link - 1] || open_[link - 1]->check != fcb.link_check() ||
        open_[link - 1]->name != fcb.name())
        return;
    Open& o = *open_[link - 1];
    if (o.file.written) {
        o.file.stamp = {fcb.date(), fcb.time()};
        o.file.stamp_set = true;
    }
    kernel_.host().trace().log(kernel_.host().instructions(), "DOS FCB close {} -> ok",
                               o.file.dos_path.empty() ? dosname::text(o.name) : o.file.dos_path);
    release(o);
    open_[link - 1].reset();
}

// ---------------------------------------------------------------- records

Task<std::uint8_t> Fcbs::transfer(Call& c, std::uint8_t how) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    std::uint8_t result = 0;
    std::uint32_t records = (how & kBlock) ? c.caller.cx() : 1;
    std::uint16_t size = fcb.record_size();
    if (size == 0) {
        size = 128;
        fcb.set_record_size(size);
    }
    std::uint32_t at = (how & kRandom) ? fcb.random_record(size) : fcb.position();
    fcb.set_position(at);
    const std::uint32_t start = at * size;  // DOS's position: 32 bits, as the FCB's fields give it
    const Buffer dta{kernel_.dta_segment, kernel_.dta_offset};
    std::uint32_t bytes = records * size;
    if (std::uint64_t{records} * size + dta.offset > 0xFFFF) {  // only what fits before the segment ends
        result = kCut;
        const std::uint32_t room = dta.offset == 0 ? 0xFFFF : 0x10000u - dta.offset;
        records = room / size;
        bytes = records * size;
    }
    std::uint32_t moved = 0;
    bool device = false;
    if (bytes != 0 || !(result & kCut)) {
        Open* o = entry_of(c, fcb);
        if (!o) {  // not open and not there to open again: the end, and nothing moved
            if (how & kBlock) c.result.cx() = 0;
            co_return kEnd;
        }
        OpenFile& f = o->file;
        Device& target = table_.device(f);
        device = !target.is_file();
        const cpu::Registers kept = c.result;
        const auto count = static_cast<std::uint16_t>(bytes);
        if (device) {
            moved = (how & kRead) ? co_await target.read(c, f, dta, count) : co_await target.write(c, f, dta, count);
        } else {
            // The FCB's size is the file's as far as its reads go, as DOS takes it from there.
            const std::uint32_t file_size = fcb.file_size();
            f.position = start;
            if (how & kRead) {
                const std::uint32_t left = start < file_size ? file_size - start : 0;
                moved = co_await target.read(c, f, dta, static_cast<std::uint16_t>(std::min(bytes, left)));
            } else {
                moved = co_await target.write(c, f, dta, count);
                fcb.set_file_size(count == 0 ? start : std::max(file_size, start + moved));
            }
        }
        const bool failed = c.carry;
        c.result = kept;
        c.carry = false;
        if (failed) {  // a file opened for reading only, a host failure: as MS-DOS ends such a transfer
            if (how & kBlock) c.result.cx() = 0;
            co_return kEnd;
        }
    }
    std::uint32_t whole = moved / size;
    at += whole;
    if (whole != records && ((how & kRead) || !device)) result = kEnd;  // device output counts all as written
    if (moved % size != 0) {
        ++at;
        if (how & kRead) {
            ++whole;
            result = kPart;
            for (std::uint32_t i = moved; i < whole * size; ++i)
                kernel_.memory().write8(dta.segment, static_cast<std::uint16_t>(dta.offset + i), 0);
        }
    }
    if (!(how & kRandom) || (how & kBlock)) fcb.set_position(at);
    if (how & kBlock) fcb.set_random_record(at, size);
    if (!(how & kRead)) {
        const DosStamp now = clock_.now();
        fcb.set_stamp(now.date, now.time);
    }
    if (how & kBlock) c.result.cx() = static_cast<std::uint16_t>(whole);
    co_return result;
}

Task<void> Fcbs::fn_sequential_read(Call& c) {
    const std::uint8_t al = co_await transfer(c, kRead);
    c.result.set_al(al);
}

Task<void> Fcbs::fn_sequential_write(Call& c) {
    const std::uint8_t al = co_await transfer(c, 0);
    c.result.set_al(al);
}

Task<void> Fcbs::fn_random_read(Call& c) {
    const std::uint8_t al = co_await transfer(c, kRandom | kRead);
    c.result.set_al(al);
}

Task<void> Fcbs::fn_random_write(Call& c) {
    const std::uint8_t al = co_await transfer(c, kRandom);
    c.result.set_al(al);
}

Task<void> Fcbs::fn_block_read(Call& c) {
    const std::uint8_t al = co_await transfer(c, kRandom | kRead | kBlock);
    c.result.set_al(al);
}

Task<void> Fcbs::fn_block_write(Call& c) {
    const std::uint8_t al = co_await transfer(c, kRandom | kBlock);
    c.result.set_al(al);
}

// 23h: the random record is the file's size in records, a part record counted whole.
void Fcbs::fn_file_size(Call& c) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    const Drives::Path path = resolve(fcb, false);
    if (path.error) return fail(c, Files::drive_error(path.error));
    if (!path.device.empty() || !path.entry || !visible(*path.entry, fcb.attribute()) ||
        (path.entry->attributes & attr::kDirectory))
        return fail(c, doserr::kFileNotFound);
    const std::uint32_t size = fcb.record_size() == 0 ? 128 : fcb.record_size();
    fcb.set_random_record_size((path.entry->size + size - 1) / size);
    c.result.set_al(0);
}

// 24h: the random record is where the current block and record stand.
void Fcbs::fn_set_random_record(Call& c) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    fcb.set_random_record(fcb.position(), fcb.record_size());
    c.result.set_al(0);
}

// ---------------------------------------------------------------- the directory

// 11h and 12h. The search lives in the FCB as MS-DOS keeps it there (01h-15h: the pattern, the
// attribute, where in the directory, which directory, DOS's own bytes, the drive); the entry
// found goes to the DTA as an unopened FCB: the drive and the 32 bytes of its directory entry,
// behind an extended FCB's header when the search was made with one.
void Fcbs::search(Call& c, Fcb& fcb, bool first) {
    Memory& memory = kernel_.memory();
    int drive = 0;
    std::uint16_t directory = 0, index = 0;
    dosname::Fcb pattern{};
    std::uint8_t attributes = fcb.attribute();
    std::optional<dosname::Fcb> after;
    std::size_t slot = 0;
    if (first) {
        const Drives::Path path = resolve(fcb, true);
        if (path.error) return fail(c, Files::drive_error(path.error));
        drive = path.drive;
        pattern = fcb.name();
        directory = finder_.directory_id(drive, path.host_dir);
        slot = next_search_;
        next_search_ = (next_search_ + 1) % kSearches;
        if (searches_.size() <= slot) searches_.resize(slot + 1);
        searches_[slot] = {drive, directory, {}, ++handed_out_};
    } else {
        drive = fcb.byte(0x15) - 1;
        pattern = fcb.name();
        attributes = fcb.byte(0x0C);
        index = fcb.word(0x0D);
        directory = fcb.word(0x0F);
        slot = fcb.word(0x11);
        if (slot < searches_.size() && searches_[slot].check == fcb.word(0x13) && searches_[slot].drive == drive &&
            searches_[slot].directory == directory && searches_[slot].last[0] != 0)
            after = searches_[slot].last;
    }
    const std::string* dir = finder_.directory(drive, directory);
    if (!dir) return fail(c, doserr::kNoMoreFiles);
    absolute_.bring_back(drive);
    const std::vector<DosEntry> dots = drives_.dot_entries(drive, *dir);
    const auto& entries = drives_.entries_of(drive, *dir);
    // Where to go on: after the name found last, else after the position kept.
    std::size_t at = first ? 0 : index;
    auto next = entries.begin();
    if (after) {
        const auto dot = std::find_if(dots.begin(), dots.end(), [&](const DosEntry& d) { return d.name == *after; });
        if (dot != dots.end()) {
            at = static_cast<std::size_t>(dot - dots.begin()) + 1;
        } else {
            next = entries.upper_bound(*after);
            at = std::max(at, dots.size());
        }
    } else if (at > dots.size()) {
        next = std::next(entries.begin(), static_cast<std::ptrdiff_t>(std::min(at - dots.size(), entries.size())));
    }
    const DosEntry* found = nullptr;
    // What the drive's view of its sectors left out is not found while a program looks at them.
    auto shown = [&](const DosEntry& e) { return absolute_.shows(drive, *dir, e.name); };
    for (; at < dots.size() && !found; ++at)
        if (dosname::matches(pattern, dots[at].name) && wanted(dots[at], attributes) && shown(dots[at]))
            found = &dots[at];
    for (; next != entries.end() && !found; ++next, ++at)
        if (dosname::matches(pattern, next->first) && wanted(next->second, attributes) && shown(next->second))
            found = &next->second;
    if (!found) return fail(c, doserr::kNoMoreFiles);
    if (slot < searches_.size()) searches_[slot].last = found->name;

    // The search, kept in the FCB for the next.
    fcb.set_name(pattern);
    fcb.set_byte(0x0C, attributes);
    fcb.set_word(0x0D, static_cast<std::uint16_t>(at));  // past the entry found
    fcb.set_word(0x0F, directory);
    fcb.set_word(0x11, static_cast<std::uint16_t>(slot));
    fcb.set_word(0x13, slot < searches_.size() ? searches_[slot].check : 0);
    fcb.set_byte(0x15, static_cast<std::uint8_t>(drive + 1));

    // The entry found, at the DTA.
    std::uint16_t out = kernel_.dta_offset;
    const std::uint16_t seg = kernel_.dta_segment;
    auto put8 = [&](std::uint8_t v) { memory.write8(seg, out++, v); };
    auto put16 = [&](std::uint16_t v) {
        put8(static_cast<std::uint8_t>(v));
        put8(static_cast<std::uint8_t>(v >> 8));
    };
    if (fcb.extended()) {
        put8(0xFF);
        for (int i = 0; i < 5; ++i) put8(0);
        put8(attributes);
    }
    put8(static_cast<std::uint8_t>(drive + 1));
    for (const char ch : found->name) put8(static_cast<std::uint8_t>(ch));
    // DOS 1 has no archive or read-only bit: its programs take any attribute for hidden or system.
    put8(kernel_.version_at_least(2) ? found->attributes : found->attributes & (attr::kHidden | attr::kSystem));
    for (int i = 0; i < 10; ++i) put8(0);
    put16(found->stamp.time);
    put16(found->stamp.date);
    put16(absolute_.first_cluster(drive, *dir, found->name));  // as the drive's view has it, when worked out
    put16(static_cast<std::uint16_t>(found->size));
    put16(static_cast<std::uint16_t>(found->size >> 16));
    c.result.set_al(0);
}

void Fcbs::fn_find_first(Call& c) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    search(c, fcb, true);
}

void Fcbs::fn_find_next(Call& c) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    search(c, fcb, false);
}

// 13h: every entry of the current directory that matches; read-only files only with an
// extended FCB that asks for them. AL = FFh when none matched (error 2) or none could go (5).
void Fcbs::fn_delete(Call& c) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    const Drives::Path path = resolve(fcb, true);
    if (path.error) return fail(c, Files::drive_error(path.error));
    if (!path.device.empty()) return fail(c, doserr::kAccessDenied);  // a device cannot be deleted
    const std::uint8_t attributes = fcb.attribute();
    const dosname::Fcb pattern = fcb.name();
    Volume* volume = drives_.volume(path.drive);
    std::vector<DosEntry> matching;
    for (const auto& [name, e] : drives_.entries_of(path.drive, path.host_dir))
        if (dosname::matches(pattern, name) && wanted(e, attributes) && !(e.attributes & attr::kDirectory))
            matching.push_back(e);
    bool deleted = false;
    for (const DosEntry& e : matching) {
        if (((e.attributes & attr::kReadOnly) && !(attributes & attr::kReadOnly)) || volume->read_only()) continue;
        const Drives::Path one =
            drives_.resolve(std::string(1, static_cast<char>('A' + path.drive)) + ":" + dosname::text(e.name), {});
        if (one.error || !one.entry || volume->remove(one.host()) != VolumeError::None) continue;
        Call done = c;
        files_.removed(done, one);
        kernel_.host().note_host_change("deleted " + one.dos());
        kernel_.host().trace().log(kernel_.host().instructions(), "DOS FCB delete {} -> ok", one.dos());
        deleted = true;
    }
    if (!deleted) return fail(c, matching.empty() ? doserr::kFileNotFound : doserr::kAccessDenied);
    c.result.set_al(0);
}

// 17h: every entry that matches the old name (01h) is renamed to the new one (11h), each '?' of
// which keeps the old name's byte in its place. AL = FFh when none matched, or a new name is
// taken or cannot be (those before it stay renamed).
void Fcbs::fn_rename(Call& c) {
    Fcb fcb(kernel_.memory(), c.caller.ds(), c.caller.dx());
    const Drives::Path path = resolve(fcb, true);
    if (path.error) return fail(c, Files::drive_error(path.error));
    if (!path.device.empty()) return fail(c, doserr::kAccessDenied);
    const std::uint8_t attributes = fcb.attribute();
    const dosname::Fcb pattern = fcb.name();
    const dosname::Fcb target = fcb.name(Fcb::kNewName);
    if (!sound(target, true)) return fail(c, doserr::kFileNotFound);
    Volume* volume = drives_.volume(path.drive);
    std::vector<DosEntry> matching;
    for (const auto& [name, e] : drives_.entries_of(path.drive, path.host_dir))
        if (dosname::matches(pattern, name) && wanted(e, attributes)) matching.push_back(e);
    if (matching.empty()) return fail(c, doserr::kFileNotFound);
    const std::string drive = std::string(1, static_cast<char>('A' + path.drive)) + ":";
    for (const DosEntry& e : matching) {
        const dosname::Fcb new_name = renamed(e.name, target);
        if (new_name == e.name) continue;
        const Drives::Path from = drives_.resolve(drive + dosname::text(e.name), {});
        const Drives::Path to = drives_.resolve(drive + dosname::text(new_name), {});
        if (from.error || !from.entry || to.error || !to.name || to.entry || !to.device.empty() || volume->read_only())
            return fail(c, doserr::kAccessDenied);
        if (volume->rename(from.host(), to.host()) != VolumeError::None) return fail(c, doserr::kAccessDenied);
        Call done = c;
        files_.renamed(done, from, to);
        kernel_.host().note_host_change(fmt::format("renamed {} to {}", from.dos(), to.dos()));
        kernel_.host().trace().log(kernel_.host().instructions(), "DOS FCB rename {} to {} -> ok", from.dos(),
                                   to.dos());
    }
    c.result.set_al(0);
}

}  // namespace pc::dos
