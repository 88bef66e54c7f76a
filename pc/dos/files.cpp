// Files and directories on the drives: create, open, close, read and write of disk files, seek,
// delete, attributes, rename, date and time, the directory functions and the drive functions,
// each with DOS's error codes. The file table holds every open file with its DOS name, host
// path, position and mode; the host file is only where the bytes are.
#include <fmt/format.h>

#include <algorithm>

#include "dos/dos.hpp"

namespace pc {

namespace {

constexpr std::uint16_t kFiles = 20;  // the file table, as CONFIG.SYS FILES=20 makes it
constexpr std::uint64_t kLargestFile = 0x7FFFFFFF;  // what a DOS 5 disk can hold in one file

std::uint8_t access_of(std::uint8_t mode) { return mode & 0x07; }
bool readable(std::uint8_t mode) { return access_of(mode) != 1; }
bool writable(std::uint8_t mode) { return access_of(mode) != 0; }

std::uint8_t error_of(VolumeError e, std::uint8_t not_found = doserr::kFileNotFound) {
    switch (e) {
        case VolumeError::None: return 0;
        case VolumeError::NotFound: return not_found;
        case VolumeError::NotDirectory: return doserr::kPathNotFound;
        default: return doserr::kAccessDenied;
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string Dos::guest_string(std::uint16_t segment, std::uint16_t offset) const {
    std::string s;
    for (std::uint16_t i = 0; i < 128; ++i) {
        const std::uint8_t ch = memory_.read8(segment, static_cast<std::uint16_t>(offset + i));
        if (ch == 0) return s;
        s += static_cast<char>(ch);
    }
    return s;  // no end inside DOS's limit: too long
}

// A path from the caller. Wildcards in the last component are let through for the function to
// refuse with its own error code.
Drives::Path Dos::resolve_arg(Call&, std::uint16_t segment, std::uint16_t offset, Drives::Rules rules) {
    rules.wildcards = !rules.directory;
    return drives_.resolve(guest_string(segment, offset), rules);
}

// A drive that is not there is a path that is not found, for the handle functions.
std::uint8_t Dos::drive_error(std::uint8_t code) const {
    return code == doserr::kInvalidDrive ? doserr::kPathNotFound : code;
}

std::optional<std::uint16_t> Dos::free_handle() const {
    for (std::uint16_t h = 0; h < 20; ++h)
        if (memory_.read8(current_psp_, static_cast<std::uint16_t>(0x18 + h)) == 0xFF) return h;
    return std::nullopt;
}

std::optional<std::uint8_t> Dos::new_file_entry() {
    for (std::size_t i = 3; i < sft_.size(); ++i)
        if (sft_[i].refs == 0) return static_cast<std::uint8_t>(i);
    if (sft_.size() >= kFiles) return std::nullopt;
    sft_.emplace_back();
    return static_cast<std::uint8_t>(sft_.size() - 1);
}

std::uint16_t Dos::install_handle(std::uint8_t index) {
    const std::uint16_t h = *free_handle();
    memory_.write8(current_psp_, static_cast<std::uint16_t>(0x18 + h), index);
    ++sft_[index].refs;
    return h;
}

void Dos::log_file(const Call& c, const std::string& what) {
    if (c.carry)
        host_.trace().log(host_.instructions(), "DOS {} -> error {}", what, c.result.ax());
    else
        host_.trace().log(host_.instructions(), "DOS {} -> ok", what);
}

// A file DOS has written to or stamped: its entry in the directory's listing is looked up again.
void Dos::changed(const OpenFile& f) {
    const auto slash = f.host_path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string{} : f.host_path.substr(0, slash);
    if (const auto name = dosname::parse(f.dos_path.substr(f.dos_path.rfind('\\') + 1), false))
        drives_.touched(f.drive, dir, *name);
    else
        drives_.forget(f.drive, dir);
}

// What a call did to a directory it resolved a path in, kept in the directory's listing: on
// success the entry it made or removed; after a failure, the host's word is taken again.
void Dos::made(const Call& c, const Drives::Path& path) {
    if (c.carry)
        drives_.forget(path.drive, path.host_dir);
    else if (path.entry)
        drives_.touched(path.drive, path.host_dir, path.entry->name);
    else
        drives_.added(path.drive, path.host_dir, Drives::host_name_for(*path.name));
}

void Dos::unmade(const Call& c, const Drives::Path& path) {
    if (c.carry || !path.entry)
        drives_.forget(path.drive, path.host_dir);
    else
        drives_.removed(path.drive, path.host_dir, path.entry->name);
}

std::optional<std::uint8_t> Dos::file_byte(const OpenFile& f) const {
    if (f.kind == OpenFile::Kind::InputBytes) {
        if (f.position < streams_.input_bytes.size()) return streams_.input_bytes[f.position];
        return std::nullopt;
    }
    if (f.kind != OpenFile::Kind::Disk || !f.file || !readable(f.mode)) return std::nullopt;
    std::uint8_t byte = 0;
    if (f.file->read(f.position, {&byte, 1}) != 1) return std::nullopt;
    return byte;
}

std::uint64_t Dos::disk_room(std::uint64_t position, std::uint64_t size, std::uint64_t wanted) {
    std::uint64_t fits = wanted;
    if (position + wanted > size) {  // the file grows to its new end: by what fits
        const std::uint64_t left = disk_.left();
        fits = position > size + left ? 0 : std::min(wanted, size + left - position);
    }
    disk_.refused_bytes += wanted - fits;
    if (position + fits > size) disk_.added += position + fits - size;
    return fits;
}

bool Dos::entry_room() {
    if (disk_.left() >= DiskUse::kEntryBytes) return true;
    ++disk_.refused_entries;
    return false;
}

void Dos::put_file_byte(OpenFile& f, std::uint8_t byte) {
    if (!f.file || !writable(f.mode) || f.position >= kLargestFile) return;
    if (disk_room(f.position, f.file->size(), 1) == 1 && f.file->write(f.position, {&byte, 1}) == 1) ++f.position;
    f.written = true;
    changed(f);
}

// The last handle on a disk file is gone: the directory entry gets its date and time (what
// 57h set, or now when the file was written), as DOS writes it at close.
void Dos::release_file(OpenFile& f) {
    if (f.kind != OpenFile::Kind::Disk || !f.file) return;
    if (f.stamp_set || f.written) {
        Volume* v = drives_.volume(f.drive);
        if (v && !v->read_only()) f.file->set_stamp(f.stamp_set ? f.stamp : now());
        changed(f);
    }
    f.file.reset();
}

void Dos::reopen_files() {
    for (auto& f : sft_) {
        if (f.kind != OpenFile::Kind::Disk || f.refs == 0) continue;
        Volume* volume = drives_.volume(f.drive);
        if (!volume) continue;
        Volume::OpenMode how;
        how.read = readable(f.mode);
        how.write = writable(f.mode) && !volume->read_only();
        auto opened = volume->open(f.host_path, how);
        if (opened.ok()) f.file = std::move(opened.value);  // else its reads and writes fail
    }
}

// ---------------------------------------------------------------- create and open

std::uint16_t Dos::open_path(Call& c, const Drives::Path& path, std::uint8_t mode, bool create, bool exclusive,
                             std::uint8_t attributes, bool retried) {
    auto fail = [&](std::uint8_t code) {
        set_error(c, code);
        return std::uint16_t{0xFFFF};
    };
    if (path.error) return fail(drive_error(path.error));
    if (!path.device.empty()) return open_device(path.device, c);
    if (!path.name) return fail(doserr::kAccessDenied);  // a directory ("..", "C:\\")
    if (dosname::has_wildcards(*path.name)) return fail(create ? doserr::kPathNotFound : doserr::kFileNotFound);
    if (!free_handle()) return fail(doserr::kTooManyOpenFiles);
    Volume* volume = drives_.volume(path.drive);
    if (path.entry) {
        if (path.entry->attributes & attr::kDirectory) return fail(doserr::kAccessDenied);
        if (create && exclusive) return fail(doserr::kFileExists);
        if ((create || writable(mode)) && ((path.entry->attributes & attr::kReadOnly) || volume->read_only()))
            return fail(doserr::kAccessDenied);
    } else if (!create) {
        return fail(doserr::kFileNotFound);
    } else if (volume->read_only()) {
        return fail(doserr::kAccessDenied);
    } else if (!entry_room()) {
        return fail(doserr::kAccessDenied);  // as DOS says when a full disk has no room for the entry
    }
    const auto index = new_file_entry();
    if (!index) return fail(doserr::kTooManyOpenFiles);
    const std::string host = path.host();
    Volume::OpenMode how;
    how.read = readable(mode);
    how.write = writable(mode);
    how.create = create;
    how.truncate = create && path.entry;
    // A file DOS did not find is made, never emptied: one the host put there since DOS last
    // looked is found again first, and only then emptied.
    how.exclusive = create && (exclusive || !path.entry);
    auto opened = volume->open(host, how);
    if (opened.error == VolumeError::Exists && !exclusive && !path.entry && !retried) {
        drives_.forget(path.drive, path.host_dir);
        return open_path(c, drives_.resolve(path.dos()), mode, create, exclusive, attributes, true);
    }
    if (opened.error ==
        VolumeError::Exists)  // asked for a new file, or a name the host holds as something DOS cannot see
        return fail(exclusive ? doserr::kFileExists : doserr::kAccessDenied);
    if (!opened.ok()) return fail(error_of(opened.error));
    if (create && (attributes & attr::kReadOnly)) volume->set_read_only(host, true);  // this handle still writes
    if (create) host_.note_host_change((path.entry ? "emptied " : "made ") + path.dos());

    OpenFile& f = sft_[*index];
    f = OpenFile{};
    f.kind = OpenFile::Kind::Disk;
    f.drive = path.drive;
    f.dos_path = path.dos();
    f.host_path = host;
    f.mode = mode;
    f.file = std::move(opened.value);
    f.stamp = path.entry && !create ? path.entry->stamp : now();
    if (create) {
        if (!path.entry) disk_.added += DiskUse::kEntryBytes;
        made(c, path);
    }
    return install_handle(*index);
}

void Dos::fn_create(Call& c, bool exclusive) {
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx());
    const std::uint8_t attributes = static_cast<std::uint8_t>(c.caller.cx());
    std::uint16_t h = 0xFFFF;
    if (!path.error && path.device.empty() && (attributes & (attr::kVolume | attr::kDirectory)))
        set_error(c, doserr::kAccessDenied);
    else
        h = open_path(c, path, 0x02, true, exclusive, attributes);
    if (h != 0xFFFF) c.result.ax() = h;
    trace_file(c, [&] { return (exclusive ? "create new " : "create ") + path.dos(); });
}

void Dos::fn_open(Call& c) {
    const std::uint8_t mode = c.caller.al();
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx());
    std::uint16_t h = 0xFFFF;
    if (access_of(mode) > 2 || ((mode >> 4) & 0x07) > 4 || (mode & 0x08))
        set_error(c, doserr::kInvalidAccess);
    else
        h = open_path(c, path, mode, false, false, 0);
    if (h != 0xFFFF) c.result.ax() = h;
    static constexpr std::string_view kAccess[] = {"read", "write", "read/write"};
    trace_file(c, [&] {
        return fmt::format("open ({}) {}", access_of(mode) <= 2 ? kAccess[access_of(mode)] : "?", path.dos());
    });
}

// 6Ch (DOS 4+): open or create by DL's actions. BL is 3Dh's mode, CX the attributes, DS:SI the
// name; CX comes back 1 opened, 2 created, 3 replaced.
void Dos::fn_extended_open(Call& c) {
    const std::uint8_t mode = c.caller.bl();
    const std::uint8_t if_there = c.caller.dl() & 0x0F, if_not = c.caller.dl() >> 4;
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.si());
    std::uint16_t h = 0xFFFF, action = 0;
    if (c.caller.al() != 0 || if_there > 2 || if_not > 1 || c.caller.bh() & ~0x60) {
        set_error(c, doserr::kInvalidFunction);
    } else if (access_of(mode) > 2 || ((mode >> 4) & 0x07) > 4 || (mode & 0x08)) {
        set_error(c, doserr::kInvalidAccess);
    } else if (path.error || !path.device.empty()) {
        h = open_path(c, path, mode, false, false, 0);  // the path's own error, or the device
        action = 1;
    } else if (path.entry) {
        if (if_there == 0) set_error(c, doserr::kFileExists);
        h = if_there == 0 ? 0xFFFF
                          : open_path(c, path, mode, if_there == 2, false, static_cast<std::uint8_t>(c.caller.cx()));
        action = if_there == 2 ? 3 : 1;
    } else if (if_not == 0) {
        set_error(c, doserr::kFileNotFound);
    } else {
        h = open_path(c, path, mode, true, false, static_cast<std::uint8_t>(c.caller.cx()));
        action = 2;
    }
    if (h != 0xFFFF) {
        c.result.ax() = h;
        c.result.cx() = action;
    }
    trace_file(c, [&] { return "extended open " + path.dos(); });
}

// 5Ah: DS:DX is a directory ending in a backslash; DOS adds a name no file has and gives the
// whole path back in the same buffer. The names come from the clock, so they repeat run by run.
void Dos::fn_create_temporary(Call& c) {
    std::string dir = guest_string(c.caller.ds(), c.caller.dx());
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    const std::uint32_t ticks = (std::uint32_t{memory_.read16(0x40, 0x6E)} << 16) | memory_.read16(0x40, 0x6C);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = fmt::format("{:08X}", ticks + temp_serial_++);
        const Drives::Path path = drives_.resolve(dir + name);
        if (!path.error && path.entry) continue;
        const std::uint16_t h = open_path(c, path, 0x02, true, true, static_cast<std::uint8_t>(c.caller.cx()));
        if (h != 0xFFFF) {
            c.result.ax() = h;
            const std::string full = dir + name;
            for (std::size_t i = 0; i <= full.size(); ++i)
                memory_.write8(c.caller.ds(), static_cast<std::uint16_t>(c.caller.dx() + i),
                               i < full.size() ? static_cast<std::uint8_t>(full[i]) : 0);
        }
        trace_file(c, [&] { return "create temporary " + path.dos(); });
        return;
    }
    set_error(c, doserr::kAccessDenied);
}

void Dos::fn_close(Call& c) {
    OpenFile* f = handle_file(c.caller.bx());
    if (!f) {
        set_error(c, doserr::kInvalidHandle);
        return;
    }
    const std::string name = f->kind == OpenFile::Kind::Disk ? f->dos_path : std::string{};
    close_handle(c.caller.bx());
    if (!name.empty()) trace_file(c, [&] { return fmt::format("close handle {} {}", c.caller.bx(), name); });
}

// ---------------------------------------------------------------- reading, writing, seeking

std::uint16_t Dos::disk_read(Call& c, OpenFile& f, std::uint16_t count) {
    if (!readable(f.mode) || !f.file) {
        set_error(c, doserr::kAccessDenied);
        return 0;
    }
    std::vector<std::uint8_t> buffer(count);
    const std::int64_t n = f.position >= kLargestFile ? 0 : f.file->read(f.position, buffer);
    if (n < 0) {
        set_error(c, doserr::kAccessDenied);
        return 0;
    }
    for (std::int64_t i = 0; i < n; ++i)
        memory_.write8(c.caller.ds(), static_cast<std::uint16_t>(c.caller.dx() + i),
                       buffer[static_cast<std::size_t>(i)]);
    f.position += static_cast<std::size_t>(n);
    host_.count_bulk_transfer(static_cast<std::uint64_t>(n));
    return static_cast<std::uint16_t>(n);
}

std::uint16_t Dos::disk_write(Call& c, OpenFile& f, std::uint16_t count) {
    if (!writable(f.mode) || !f.file) {
        set_error(c, doserr::kAccessDenied);
        return 0;
    }
    f.written = true;
    changed(f);
    if (count == 0) {  // a count of 0 cuts the file (or makes it longer) to the position
        const std::uint64_t size = f.file->size();
        if (f.position > size && disk_room(size, size, f.position - size) < f.position - size) return 0;
        if (f.position > kLargestFile || !f.file->resize(f.position)) return 0;
        host_.note_host_change(fmt::format("set the size of {} to {}", f.dos_path, f.position));
        return 0;
    }
    if (f.position >= kLargestFile) return 0;  // past what a disk holds: nothing fits
    // What the disk has room for: a write to a full disk writes what fits (CF clear, AX less
    // than asked), as DOS does.
    const auto room = static_cast<std::uint16_t>(
        disk_room(f.position, f.file->size(), std::min<std::uint64_t>(count, kLargestFile - f.position)));
    if (room == 0) return 0;
    std::vector<std::uint8_t> buffer(room);
    for (std::uint16_t i = 0; i < room; ++i)
        buffer[i] = memory_.read8(c.caller.ds(), static_cast<std::uint16_t>(c.caller.dx() + i));
    const std::int64_t n = f.file->write(f.position, buffer);
    if (n < 0) {
        set_error(c, doserr::kAccessDenied);
        return 0;
    }
    f.position += static_cast<std::size_t>(n);
    host_.count_bulk_transfer(static_cast<std::uint64_t>(n));
    return static_cast<std::uint16_t>(n);  // fewer than asked: the disk is full
}

void Dos::fn_seek(Call& c) {
    OpenFile* file = handle_file(c.caller.bx());
    if (!file) {
        set_error(c, doserr::kInvalidHandle);
        return;
    }
    if (c.caller.al() > 2) {
        set_error(c, doserr::kInvalidFunction);
        return;
    }
    const auto offset = static_cast<std::int32_t>((std::uint32_t{c.caller.cx()} << 16) | c.caller.dx());
    std::uint32_t position = 0;
    switch (file->kind) {
        case OpenFile::Kind::InputBytes: {
            const std::int64_t base = c.caller.al() == 0   ? 0
                                      : c.caller.al() == 1 ? static_cast<std::int64_t>(file->position)
                                                           : static_cast<std::int64_t>(streams_.input_bytes.size());
            const std::int64_t target = base + offset;
            if (target < 0) {
                set_error(c, 0x19);
                return;
            }
            file->position = static_cast<std::size_t>(target);
            position = static_cast<std::uint32_t>(target);
            break;
        }
        case OpenFile::Kind::Capture: position = static_cast<std::uint32_t>(captured_); break;
        case OpenFile::Kind::Disk: {
            // DOS keeps the position as 32 bits and does not complain about one before the start;
            // reading or writing there comes to nothing.
            const std::uint32_t base = c.caller.al() == 0 ? 0
                                       : c.caller.al() == 1
                                           ? static_cast<std::uint32_t>(file->position)
                                           : static_cast<std::uint32_t>(file->file ? file->file->size() : 0);
            position = base + static_cast<std::uint32_t>(offset);
            file->position = position;
            break;
        }
        default: break;
    }
    c.result.ax() = static_cast<std::uint16_t>(position);
    c.result.dx() = static_cast<std::uint16_t>(position >> 16);
}

// ---------------------------------------------------------------- directory entries

void Dos::note_change(const Call& c, std::string what) {
    if (!c.carry) host_.note_host_change(std::move(what));
}

void Dos::fn_delete(Call& c) {
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx());
    Volume* volume = drives_.volume(path.drive);
    if (path.error)
        set_error(c, drive_error(path.error));
    else if (!path.device.empty())
        set_error(c, doserr::kAccessDenied);
    else if (!path.name || dosname::has_wildcards(*path.name) || !path.entry ||
             (path.entry->attributes & attr::kDirectory))
        set_error(c, doserr::kFileNotFound);  // a directory is no file to delete
    else if ((path.entry->attributes & attr::kReadOnly) || volume->read_only())
        set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->remove(path.host()); e != VolumeError::None)
        set_error(c, error_of(e));
    if (!path.error) unmade(c, path);
    trace_file(c, [&] { return "delete " + path.dos(); });
    note_change(c, "deleted " + path.dos());
}

void Dos::fn_attributes(Call& c) {
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx());
    const std::uint8_t sub = c.caller.al();
    if (sub > 1) {
        set_error(c, doserr::kInvalidFunction);
    } else if (path.error) {
        set_error(c, drive_error(path.error));
    } else if (!path.device.empty()) {
        if (sub == 0)
            c.result.cx() = attr::kDevice;
        else
            set_error(c, doserr::kAccessDenied);
    } else if (!path.name || dosname::has_wildcards(*path.name) || !path.entry) {
        set_error(c, doserr::kFileNotFound);
    } else if (sub == 0) {
        c.result.cx() = path.entry->attributes;
    } else {
        const std::uint16_t wanted = c.caller.cx();
        Volume* volume = drives_.volume(path.drive);
        // The directory and volume bits cannot be set; read-only is the host's write permission.
        // Hidden, system and archive have nothing on the host to go to and are not kept.
        if ((wanted & ~0x27u) || volume->read_only())
            set_error(c, doserr::kAccessDenied);
        else if (const auto e = volume->set_read_only(path.host(), (wanted & attr::kReadOnly) != 0);
                 e != VolumeError::None)
            set_error(c, error_of(e));
        drives_.touched(path.drive, path.host_dir, path.entry->name);
    }
    trace_file(c, [&] {
        return sub == 0 ? "get attributes " + path.dos()
                        : fmt::format("set attributes {:02X}h {}", c.caller.cx(), path.dos());
    });
}

void Dos::fn_rename(Call& c) {
    const Drives::Path from = resolve_arg(c, c.caller.ds(), c.caller.dx());
    const Drives::Path to = resolve_arg(c, c.caller.es(), c.caller.di());
    Volume* volume = drives_.volume(from.drive);
    auto named = [](const Drives::Path& p) { return p.name && !dosname::has_wildcards(*p.name); };
    if (from.error)
        set_error(c, drive_error(from.error));
    else if (to.error)
        set_error(c, drive_error(to.error));
    else if (!from.device.empty() || !to.device.empty())
        set_error(c, doserr::kAccessDenied);
    else if (!named(from) || !from.entry)
        set_error(c, doserr::kFileNotFound);
    else if (!named(to))
        set_error(c, doserr::kPathNotFound);
    else if (from.drive != to.drive)
        set_error(c, doserr::kNotSameDevice);
    else if (to.entry || volume->read_only())
        set_error(c, doserr::kAccessDenied);
    else if ((from.entry->attributes & attr::kDirectory) && from.host_dir != to.host_dir)
        set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->rename(from.host(), to.host()); e != VolumeError::None)
        set_error(c, error_of(e));
    if (!from.error && !to.error) {
        if (c.carry) {
            drives_.forget(from.drive, from.host_dir);
            drives_.forget(to.drive, to.host_dir);
        } else {
            unmade(c, from);
            made(c, to);
        }
    }
    trace_file(c, [&] { return fmt::format("rename {} to {}", from.dos(), to.dos()); });
    note_change(c, fmt::format("renamed {} to {}", from.dos(), to.dos()));
}

void Dos::fn_file_stamp(Call& c) {
    OpenFile* f = handle_file(c.caller.bx());
    if (!f) {
        set_error(c, doserr::kInvalidHandle);
        return;
    }
    if (c.caller.al() > 1 || f->kind != OpenFile::Kind::Disk) {
        set_error(c, doserr::kInvalidFunction);
        return;
    }
    if (c.caller.al() == 0) {
        const DosStamp s = (f->written && !f->stamp_set) ? now() : f->stamp;
        c.result.cx() = s.time;
        c.result.dx() = s.date;
    } else {
        f->stamp = {c.caller.dx(), c.caller.cx()};
        f->stamp_set = true;
    }
}

void Dos::fn_handle_check(Call& c) {
    if (!handle_file(c.caller.bx()))
        set_error(c, doserr::kInvalidHandle);
    else if (c.function == 0x5C && c.caller.al() > 1)
        set_error(c, doserr::kInvalidFunction);
}

// ---------------------------------------------------------------- directories

void Dos::fn_make_directory(Call& c) {
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx());
    Volume* volume = drives_.volume(path.drive);
    if (path.error)
        set_error(c, drive_error(path.error));
    else if (!path.name || dosname::has_wildcards(*path.name))
        set_error(c, doserr::kPathNotFound);
    else if (!path.device.empty() || path.entry || volume->read_only())
        set_error(c, doserr::kAccessDenied);
    else if (path.dos_dir.size() + 1 + dosname::text(*path.name).size() > 63)
        set_error(c, doserr::kPathNotFound);
    else if (!entry_room())
        set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->make_directory(path.host()); e != VolumeError::None)
        set_error(c, error_of(e, doserr::kPathNotFound));
    else
        disk_.added += DiskUse::kEntryBytes;
    if (!path.error) made(c, path);
    trace_file(c, [&] { return "make directory " + path.dos(); });
    note_change(c, "made the directory " + path.dos());
}

void Dos::fn_remove_directory(Call& c) {
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx());
    Volume* volume = drives_.volume(path.drive);
    const std::string dos_dir =
        path.name ? (path.dos_dir.empty() ? "" : path.dos_dir + "\\") + dosname::text(*path.name) : "";
    if (path.error)
        set_error(c, drive_error(path.error));
    else if (!path.name || !path.entry || !(path.entry->attributes & attr::kDirectory))
        set_error(c, doserr::kPathNotFound);
    else if (dos_dir == drives_.directory(path.drive))
        set_error(c, doserr::kCurrentDirectory);
    else if (volume->read_only())
        set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->remove_directory(path.host()); e != VolumeError::None)
        set_error(c, error_of(e, doserr::kPathNotFound));
    if (!path.error) {
        unmade(c, path);
        drives_.forget(path.drive, path.host());
    }
    trace_file(c, [&] { return "remove directory " + path.dos(); });
    note_change(c, "removed the directory " + path.dos());
}

void Dos::fn_change_directory(Call& c) {
    const Drives::Path path = resolve_arg(c, c.caller.ds(), c.caller.dx(), {.directory = true});
    if (path.error)
        set_error(c, drive_error(path.error));
    else
        drives_.set_directory(path.drive, path.dos_dir);
    trace_file(c, [&] { return "change directory " + path.dos(); });
}

void Dos::fn_current_directory(Call& c) {
    const int drive = c.caller.dl() == 0 ? drives_.current() : c.caller.dl() - 1;
    if (!drives_.exists(drive)) {
        set_error(c, doserr::kInvalidDrive);
        return;
    }
    const std::string& dir = drives_.directory(drive);
    for (std::size_t i = 0; i <= dir.size(); ++i)
        memory_.write8(c.caller.ds(), static_cast<std::uint16_t>(c.caller.si() + i),
                       i < dir.size() ? static_cast<std::uint8_t>(dir[i]) : 0);
    c.result.ax() = 0x0100;
}

void Dos::fn_select_drive(Call& c) {
    drives_.select(c.caller.dl());
    c.result.set_al(static_cast<std::uint8_t>(drives_.last_drive()));
}

// A drive's host figures in DOS's terms, as a DOS 5 disk can show them (at most 2 GB): 512-byte
// sectors, as few to a cluster as keep the count of clusters in 16 bits.
Dos::DiskFigures Dos::disk_figures(Volume& volume) const {
    VolumeSpace space = volume.space();
    space.free_bytes = std::min(space.free_bytes, disk_.left());  // what the run may still add
    std::uint32_t sectors = 1;
    while (sectors < 64 && space.total_bytes / (512u * sectors) > 65524) sectors *= 2;
    const std::uint64_t cluster = 512u * sectors;
    const auto total = static_cast<std::uint16_t>(std::min<std::uint64_t>(space.total_bytes / cluster, 65524));
    const auto free = static_cast<std::uint16_t>(std::min<std::uint64_t>(space.free_bytes / cluster, total));
    return {static_cast<std::uint16_t>(sectors), total, volume.read_only() ? std::uint16_t{0} : free};
}

// 36h: sectors per cluster, free clusters, bytes per sector, clusters; AX = FFFFh for no drive.
void Dos::fn_free_space(Call& c) {
    const int drive = c.caller.dl() == 0 ? drives_.current() : c.caller.dl() - 1;
    Volume* volume = drives_.volume(drive);
    if (!volume) {
        c.result.ax() = 0xFFFF;
        return;
    }
    const DiskFigures d = disk_figures(*volume);
    c.result.ax() = d.sectors_per_cluster;
    c.result.bx() = d.free_clusters;
    c.result.cx() = 512;
    c.result.dx() = d.clusters;
}

// 1Bh (the current drive) and 1Ch (DL's): sectors per cluster in AL, bytes per sector in CX,
// clusters in DX, DS:BX at the media byte (F8h, a fixed disk); AL = FFh for no drive.
void Dos::fn_allocation_info(Call& c, int drive) {
    Volume* volume = drives_.volume(drive);
    if (!volume) {
        c.result.set_al(0xFF);
        return;
    }
    const DiskFigures d = disk_figures(*volume);
    c.result.set_al(static_cast<std::uint8_t>(d.sectors_per_cluster));
    c.result.cx() = 512;
    c.result.dx() = d.clusters;
    c.result.ds() = dosmem::kSegment;
    c.result.bx() = dosmem::kMediaByte;
}

// 29h: a file name from DS:SI into the FCB at ES:DI (AL's bits: 0 skip leading separators,
// 1-3 keep the drive, name, extension already in the FCB when the text has none). AL back: 0 no
// wildcards, 1 wildcards, FFh a drive that is not there. SI ends past what was read.
void Dos::fn_parse_name(Call& c) {
    const ParsedName parsed = parse_name(c.caller.al(), c.caller.ds(), c.caller.si(), c.caller.es(), c.caller.di());
    c.result.set_al(parsed.result);
    c.result.si() = parsed.end;
}

Dos::ParsedName Dos::parse_name(std::uint8_t how, std::uint16_t ds, std::uint16_t si, std::uint16_t es,
                                std::uint16_t di) {
    auto peek = [&] { return static_cast<char>(memory_.read8(ds, si)); };
    auto separator = [](char ch) { return std::string_view(":.;,=+ \t/\"[]<>|").find(ch) != std::string_view::npos; };
    auto terminator = [&](char ch) { return static_cast<unsigned char>(ch) < 0x20 || separator(ch) || ch == '\\'; };
    if (how & 0x01) {
        while (peek() == ' ' || peek() == '\t') ++si;
        if (std::string_view(":.;,=+").find(peek()) != std::string_view::npos && peek() != 0) ++si;
    }
    while (peek() == ' ' || peek() == '\t') ++si;
    std::uint8_t result = 0;
    // The drive.
    const char d0 = peek(), d1 = static_cast<char>(memory_.read8(ds, static_cast<std::uint16_t>(si + 1)));
    if (d1 == ':' && ((d0 | 0x20) >= 'a' && (d0 | 0x20) <= 'z')) {
        const int drive = (d0 | 0x20) - 'a';
        memory_.write8(es, di, static_cast<std::uint8_t>(drive + 1));
        if (!drives_.exists(drive)) result = 0xFF;
        si = static_cast<std::uint16_t>(si + 2);
    } else if (!(how & 0x02)) {
        memory_.write8(es, di, 0);
    }
    auto field = [&](std::uint16_t at, std::uint16_t width, bool keep) {
        bool any = false;
        std::uint16_t i = 0;
        for (; !terminator(peek()) || peek() == '*' || peek() == '?'; ++si) {
            char ch = peek();
            if (ch == '*') {
                while (i < width) memory_.write8(es, static_cast<std::uint16_t>(di + at + i++), '?');
                any = true;
                if (result != 0xFF) result = 1;
                continue;
            }
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
            if (ch == '?' && result != 0xFF) result = 1;
            if (i < width) memory_.write8(es, static_cast<std::uint16_t>(di + at + i++), static_cast<std::uint8_t>(ch));
            any = true;
        }
        if (!any && keep) return;
        while (i < width) memory_.write8(es, static_cast<std::uint16_t>(di + at + i++), ' ');
    };
    field(1, 8, (how & 0x04) != 0);
    if (peek() == '.') {
        ++si;
        field(9, 3, false);
    } else {
        field(9, 3, (how & 0x08) != 0);
    }
    return {result, si};
}

}  // namespace pc
