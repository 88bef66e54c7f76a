#include "dos/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "contract/contract.hpp"
#include "dos/clock.hpp"
#include "dos/errors.hpp"
#include "dos/process.hpp"

namespace pc::dos {

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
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

std::uint64_t disk_room(DiskUse& disk, std::uint64_t position, std::uint64_t size, std::uint64_t wanted) {
    std::uint64_t fits = wanted;
    if (position + wanted > size) {  // the file grows to its new end: by what fits
        const std::uint64_t left = disk.left();
        fits = position > size + left ? 0 : std::min(wanted, size + left - position);
    }
    disk.refused_bytes += wanted - fits;
    if (position + fits > size) disk.added += position + fits - size;
    return fits;
}

bool entry_room(DiskUse& disk) {
    if (disk.left() >= DiskUse::kEntryBytes) return true;
    ++disk.refused_entries;
    return false;
}

// ---------------------------------------------------------------- a file on a drive

std::uint16_t DiskFile::info(const OpenFile& f) const {
    // The drive number, and whether it was written since it was opened.
    return static_cast<std::uint16_t>((f.written ? 0 : 0x40) | (f.drive & 0x3F));
}

std::optional<std::uint8_t> DiskFile::byte_at(const OpenFile& f) const {
    if (!f.file || !readable(f.mode)) return std::nullopt;
    std::uint8_t byte = 0;
    if (f.file->read(f.position, {&byte, 1}) != 1) return std::nullopt;
    return byte;
}

// A file's status call reads a byte and puts the position back: at the end, nothing.
Task<std::optional<std::uint8_t>> DiskFile::peek(Call&, OpenFile& f) { co_return byte_at(f); }

Task<std::uint8_t> DiskFile::take(Call&, OpenFile& f) {
    const auto byte = byte_at(f);
    if (!byte) co_return kCtrlZ;  // end of file reads as ^Z
    ++f.position;
    co_return *byte;
}

// Console output redirected to a file: a byte that cannot go out is lost without a word.
Task<void> DiskFile::put(Call&, OpenFile& f, std::uint8_t byte, bool) {
    if (!f.file || !writable(f.mode) || f.position >= kLargestFile) co_return;
    if (disk_room(disk_, f.position, f.file->size(), 1) == 1 && f.file->write(f.position, {&byte, 1}) == 1)
        ++f.position;
    f.written = true;
    changed(f);
}

void DiskFile::changed(const OpenFile& f) {
    const auto slash = f.host_path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string{} : f.host_path.substr(0, slash);
    if (const auto name = dosname::parse(f.dos_path.substr(f.dos_path.rfind('\\') + 1), false))
        drives_.touched(f.drive, dir, *name);
    else
        drives_.forget(f.drive, dir);
}

std::uint16_t DiskFile::read_into(Call& c, OpenFile& f, std::uint16_t segment, std::uint16_t offset,
                                  std::uint16_t count) {
    if (!readable(f.mode) || !f.file) {
        kernel_.set_error(c, doserr::kAccessDenied);
        return 0;
    }
    std::vector<std::uint8_t> buffer(count);
    const std::int64_t n = f.position >= kLargestFile ? 0 : f.file->read(f.position, buffer);
    if (n < 0) {
        kernel_.set_error(c, doserr::kAccessDenied);
        return 0;
    }
    for (std::int64_t i = 0; i < n; ++i)
        kernel_.memory().write8(segment, static_cast<std::uint16_t>(offset + i), buffer[static_cast<std::size_t>(i)]);
    f.position += static_cast<std::size_t>(n);
    kernel_.host().count_bulk_transfer(static_cast<std::uint64_t>(n));
    return static_cast<std::uint16_t>(n);
}

std::uint16_t DiskFile::write_from(Call& c, OpenFile& f, std::uint16_t segment, std::uint16_t offset,
                                   std::uint16_t count) {
    if (!writable(f.mode) || !f.file) {
        kernel_.set_error(c, doserr::kAccessDenied);
        return 0;
    }
    f.written = true;
    changed(f);
    if (count == 0) {  // a count of 0 cuts the file (or makes it longer) to the position
        const std::uint64_t size = f.file->size();
        if (f.position > size && disk_room(disk_, size, size, f.position - size) < f.position - size) return 0;
        if (f.position > kLargestFile || !f.file->resize(f.position)) return 0;
        kernel_.host().note_host_change(fmt::format("set the size of {} to {}", f.dos_path, f.position));
        return 0;
    }
    if (f.position >= kLargestFile) return 0;  // past what a disk holds: nothing fits
    // What the disk has room for: a write to a full disk writes what fits (CF clear, AX less
    // than asked), as DOS does.
    const auto room = static_cast<std::uint16_t>(
        disk_room(disk_, f.position, f.file->size(), std::min<std::uint64_t>(count, kLargestFile - f.position)));
    if (room == 0) return 0;
    std::vector<std::uint8_t> buffer(room);
    for (std::uint16_t i = 0; i < room; ++i)
        buffer[i] = kernel_.memory().read8(segment, static_cast<std::uint16_t>(offset + i));
    const std::int64_t n = f.file->write(f.position, buffer);
    if (n < 0) {
        kernel_.set_error(c, doserr::kAccessDenied);
        return 0;
    }
    f.position += static_cast<std::size_t>(n);
    kernel_.host().count_bulk_transfer(static_cast<std::uint64_t>(n));
    return static_cast<std::uint16_t>(n);  // fewer than asked: the disk is full
}

Task<std::uint16_t> DiskFile::read(Call& c, OpenFile& f, Buffer at, std::uint16_t count) {
    co_return read_into(c, f, at.segment, at.offset, count);
}

Task<std::uint16_t> DiskFile::write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) {
    co_return write_from(c, f, at.segment, at.offset, count);
}

// DOS keeps the position as 32 bits and does not complain about one before the start; reading or
// writing there comes to nothing.
std::uint32_t DiskFile::seek(Call&, OpenFile& f, std::uint8_t whence, std::int32_t offset) {
    const std::uint32_t base = whence == 0   ? 0
                               : whence == 1 ? static_cast<std::uint32_t>(f.position)
                                             : static_cast<std::uint32_t>(f.file ? f.file->size() : 0);
    const std::uint32_t position = base + static_cast<std::uint32_t>(offset);
    f.position = position;
    return position;
}

void DiskFile::release(OpenFile& f) {
    if (!f.file) return;
    if (f.stamp_set || f.written) {
        Volume* v = drives_.volume(f.drive);
        if (v && !v->read_only()) f.file->set_stamp(f.stamp_set ? f.stamp : clock_.now());
        changed(f);
    }
    f.file.reset();
}

// ---------------------------------------------------------------- helpers

Drives::Path Files::resolve_arg(std::uint16_t segment, std::uint16_t offset, Drives::Rules rules) const {
    rules.wildcards = !rules.directory;
    return drives_.resolve(kernel_.guest_string(segment, offset), rules);
}

std::uint8_t Files::drive_error(std::uint8_t code) {
    return code == doserr::kInvalidDrive ? doserr::kPathNotFound : code;
}

void Files::reopen() {
    for (auto& f : table_.entries()) {
        if (f.refs == 0 || !table_.device(f).is_file()) continue;
        Volume* volume = drives_.volume(f.drive);
        if (!volume) continue;
        Volume::OpenMode how;
        how.read = readable(f.mode);
        how.write = writable(f.mode) && !volume->read_only();
        auto opened = volume->open(f.host_path, how);
        if (opened.ok()) f.file = std::move(opened.value);  // else its reads and writes fail
    }
}

void Files::made(const Call& c, const Drives::Path& path) {
    if (c.carry)
        drives_.forget(path.drive, path.host_dir);
    else if (path.entry)
        drives_.touched(path.drive, path.host_dir, path.entry->name);
    else
        drives_.added(path.drive, path.host_dir, Drives::host_name_for(*path.name));
}

void Files::unmade(const Call& c, const Drives::Path& path) {
    if (c.carry || !path.entry)
        drives_.forget(path.drive, path.host_dir);
    else
        drives_.removed(path.drive, path.host_dir, path.entry->name);
}

std::uint16_t Files::open_device(Call& c, std::string_view device) {
    std::optional<std::uint8_t> index;
    Psp psp = kernel_.psp();
    if (!psp.free_handle()) {
        kernel_.set_error(c, doserr::kTooManyOpenFiles);
        return 0xFFFF;
    }
    if (device == "CON")
        index = FileTable::kConsole;
    else if (device == "AUX" || device.starts_with("COM"))
        index = FileTable::kSerial;
    else if (device == "PRN" || device == "LPT1")
        index = FileTable::kPrinter;
    else if ((index = table_.new_entry())) {
        table_[*index] = {OpenFile::Kind::Nul};  // NUL, CLOCK$, ports with nothing on them
        table_[*index].owner = psp.segment();
    }
    if (!index) {
        kernel_.set_error(c, doserr::kTooManyOpenFiles);
        return 0xFFFF;
    }
    return table_.install(psp, *index);
}

// ---------------------------------------------------------------- create and open

std::uint16_t Files::open_path(Call& c, const Drives::Path& path, std::uint8_t mode, bool create, bool exclusive,
                               std::uint8_t attributes) {
    if (path.error) {
        kernel_.set_error(c, drive_error(path.error));
        return 0xFFFF;
    }
    if (!path.device.empty()) return open_device(c, path.device);
    auto f = open_file(c, path, mode, create, exclusive, attributes, true);
    if (!f) return 0xFFFF;
    const auto index = table_.new_entry();
    DOSPC_EXPECT(index.has_value(), "the file table had room when the file was opened and none after");
    table_[*index] = std::move(*f);
    Psp psp = kernel_.psp();
    table_[*index].owner = psp.segment();
    return table_.install(psp, *index);
}

std::optional<OpenFile> Files::open_file(Call& c, const Drives::Path& path, std::uint8_t mode, bool create,
                                         bool exclusive, std::uint8_t attributes, bool for_handle, bool retried) {
    auto fail = [&](std::uint8_t code) -> std::optional<OpenFile> {
        kernel_.set_error(c, code);
        return std::nullopt;
    };
    if (path.error) return fail(drive_error(path.error));
    if (!path.name || !path.device.empty()) return fail(doserr::kAccessDenied);  // a directory ("..", "C:\\")
    if (dosname::has_wildcards(*path.name)) return fail(create ? doserr::kPathNotFound : doserr::kFileNotFound);
    if (for_handle && !kernel_.psp().free_handle()) return fail(doserr::kTooManyOpenFiles);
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
    } else if (!entry_room(disk_)) {
        return fail(doserr::kAccessDenied);  // as DOS says when a full disk has no room for the entry
    }
    if (for_handle && !table_.has_room()) return fail(doserr::kTooManyOpenFiles);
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
        return open_file(c, drives_.resolve(path.dos()), mode, create, exclusive, attributes, for_handle, true);
    }
    if (opened.error ==
        VolumeError::Exists)  // asked for a new file, or a name the host holds as something DOS cannot see
        return fail(exclusive ? doserr::kFileExists : doserr::kAccessDenied);
    if (!opened.ok()) return fail(error_of(opened.error));
    if (create && (attributes & attr::kReadOnly)) volume->set_read_only(host, true);  // this handle still writes
    if (create) kernel_.host().note_host_change((path.entry ? "emptied " : "made ") + path.dos());

    OpenFile f;
    f.kind = OpenFile::Kind::Disk;
    f.drive = path.drive;
    f.dos_path = path.dos();
    f.host_path = host;
    f.mode = mode;
    f.file = std::move(opened.value);
    f.stamp = path.entry && !create ? path.entry->stamp : clock_.now();
    if (create) {
        if (!path.entry) disk_.added += DiskUse::kEntryBytes;
        made(c, path);
    }
    return f;
}

void Files::fn_create(Call& c) { create_file(c, false); }

void Files::fn_create_new(Call& c) { create_file(c, true); }

void Files::create_file(Call& c, bool exclusive) {
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.dx());
    const std::uint8_t attributes = static_cast<std::uint8_t>(c.caller.cx());
    std::uint16_t h = 0xFFFF;
    if (!path.error && path.device.empty() && (attributes & (attr::kVolume | attr::kDirectory)))
        kernel_.set_error(c, doserr::kAccessDenied);
    else
        h = open_path(c, path, 0x02, true, exclusive, attributes);
    if (h != 0xFFFF) c.result.ax() = h;
    kernel_.trace_file(c, [&] { return (exclusive ? "create new " : "create ") + path.dos(); });
}

void Files::fn_open(Call& c) {
    const std::uint8_t mode = c.caller.al();
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.dx());
    std::uint16_t h = 0xFFFF;
    if (access_of(mode) > 2 || ((mode >> 4) & 0x07) > 4 || (mode & 0x08))
        kernel_.set_error(c, doserr::kInvalidAccess);
    else
        h = open_path(c, path, mode, false, false, 0);
    if (h != 0xFFFF) c.result.ax() = h;
    static constexpr std::string_view kAccess[] = {"read", "write", "read/write"};
    kernel_.trace_file(c, [&] {
        return fmt::format("open ({}) {}", access_of(mode) <= 2 ? kAccess[access_of(mode)] : "?", path.dos());
    });
}

// 6Ch (DOS 4+): open or create by DL's actions. BL is 3Dh's mode, CX the attributes, DS:SI the
// name; CX comes back 1 opened, 2 created, 3 replaced.
void Files::fn_extended_open(Call& c) {
    const std::uint8_t mode = c.caller.bl();
    const std::uint8_t if_there = c.caller.dl() & 0x0F, if_not = c.caller.dl() >> 4;
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.si());
    std::uint16_t h = 0xFFFF, action = 0;
    if (c.caller.al() != 0 || if_there > 2 || if_not > 1 || c.caller.bh() & ~0x60) {
        kernel_.set_error(c, doserr::kInvalidFunction);
    } else if (access_of(mode) > 2 || ((mode >> 4) & 0x07) > 4 || (mode & 0x08)) {
        kernel_.set_error(c, doserr::kInvalidAccess);
    } else if (path.error || !path.device.empty()) {
        h = open_path(c, path, mode, false, false, 0);  // the path's own error, or the device
        action = 1;
    } else if (path.entry) {
        if (if_there == 0) kernel_.set_error(c, doserr::kFileExists);
        h = if_there == 0 ? 0xFFFF
                          : open_path(c, path, mode, if_there == 2, false, static_cast<std::uint8_t>(c.caller.cx()));
        action = if_there == 2 ? 3 : 1;
    } else if (if_not == 0) {
        kernel_.set_error(c, doserr::kFileNotFound);
    } else {
        h = open_path(c, path, mode, true, false, static_cast<std::uint8_t>(c.caller.cx()));
        action = 2;
    }
    if (h != 0xFFFF) {
        c.result.ax() = h;
        c.result.cx() = action;
    }
    kernel_.trace_file(c, [&] { return "extended open " + path.dos(); });
}

// 5Ah: DS:DX is a directory ending in a backslash; DOS adds a name no file has and gives the
// whole path back in the same buffer. The names come from the clock, so they repeat run by run.
void Files::fn_create_temporary(Call& c) {
    std::string dir = kernel_.guest_string(c.caller.ds(), c.caller.dx());
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    const std::uint32_t ticks =
        (std::uint32_t{kernel_.memory().read16(0x40, 0x6E)} << 16) | kernel_.memory().read16(0x40, 0x6C);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = fmt::format("{:08X}", ticks + temp_serial_++);
        const Drives::Path path = drives_.resolve(dir + name);
        if (!path.error && path.entry) continue;
        const std::uint16_t h = open_path(c, path, 0x02, true, true, static_cast<std::uint8_t>(c.caller.cx()));
        if (h != 0xFFFF) {
            c.result.ax() = h;
            const std::string full = dir + name;
            for (std::size_t i = 0; i <= full.size(); ++i)
                kernel_.memory().write8(c.caller.ds(), static_cast<std::uint16_t>(c.caller.dx() + i),
                                        i < full.size() ? static_cast<std::uint8_t>(full[i]) : 0);
        }
        kernel_.trace_file(c, [&] { return "create temporary " + path.dos(); });
        return;
    }
    kernel_.set_error(c, doserr::kAccessDenied);
}


// ---------------------------------------------------------------- directory entries


void Files::fn_delete(Call& c) {
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.dx());
    Volume* volume = drives_.volume(path.drive);
    if (path.error)
        kernel_.set_error(c, drive_error(path.error));
    else if (!path.device.empty())
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (!path.name || dosname::has_wildcards(*path.name) || !path.entry ||
             (path.entry->attributes & attr::kDirectory))
        kernel_.set_error(c, doserr::kFileNotFound);  // a directory is no file to delete
    else if ((path.entry->attributes & attr::kReadOnly) || volume->read_only())
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->remove(path.host()); e != VolumeError::None)
        kernel_.set_error(c, error_of(e));
    if (!path.error) unmade(c, path);
    kernel_.trace_file(c, [&] { return "delete " + path.dos(); });
    kernel_.note_change(c, "deleted " + path.dos());
}

void Files::fn_attributes(Call& c) {
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.dx());
    const std::uint8_t sub = c.caller.al();
    if (sub > 1) {
        kernel_.set_error(c, doserr::kInvalidFunction);
    } else if (sub == 0 && Processes::serves_shell(path, kernel_.guest_string(c.caller.ds(), c.caller.dx()))) {
        // The shell served where the drive has none is there to be asked about, as a program
        // asks before it runs COMSPEC (a C library's system(NULL) and access()): a file that
        // cannot be changed. It is in no listing and cannot be opened; EXEC runs it.
        c.result.cx() = attr::kReadOnly | attr::kArchive;
    } else if (path.error) {
        kernel_.set_error(c, drive_error(path.error));
    } else if (!path.device.empty()) {
        if (sub == 0)
            c.result.cx() = attr::kDevice;
        else
            kernel_.set_error(c, doserr::kAccessDenied);
    } else if (!path.name || dosname::has_wildcards(*path.name) || !path.entry) {
        kernel_.set_error(c, doserr::kFileNotFound);
    } else if (sub == 0) {
        c.result.cx() = path.entry->attributes;
    } else {
        const std::uint16_t wanted = c.caller.cx();
        Volume* volume = drives_.volume(path.drive);
        // The directory and volume bits cannot be set; read-only is the host's write permission.
        // Hidden, system and archive have nothing on the host to go to and are not kept.
        if ((wanted & ~0x27u) || volume->read_only())
            kernel_.set_error(c, doserr::kAccessDenied);
        else if (const auto e = volume->set_read_only(path.host(), (wanted & attr::kReadOnly) != 0);
                 e != VolumeError::None)
            kernel_.set_error(c, error_of(e));
        drives_.touched(path.drive, path.host_dir, path.entry->name);
    }
    kernel_.trace_file(c, [&] {
        return sub == 0 ? "get attributes " + path.dos()
                        : fmt::format("set attributes {:02X}h {}", c.caller.cx(), path.dos());
    });
}

void Files::fn_rename(Call& c) {
    const Drives::Path from = resolve_arg(c.caller.ds(), c.caller.dx());
    const Drives::Path to = resolve_arg(c.caller.es(), c.caller.di());
    Volume* volume = drives_.volume(from.drive);
    auto named = [](const Drives::Path& p) { return p.name && !dosname::has_wildcards(*p.name); };
    if (from.error)
        kernel_.set_error(c, drive_error(from.error));
    else if (to.error)
        kernel_.set_error(c, drive_error(to.error));
    else if (!from.device.empty() || !to.device.empty())
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (!named(from) || !from.entry)
        kernel_.set_error(c, doserr::kFileNotFound);
    else if (!named(to))
        kernel_.set_error(c, doserr::kPathNotFound);
    else if (from.drive != to.drive)
        kernel_.set_error(c, doserr::kNotSameDevice);
    else if (to.entry || volume->read_only())
        kernel_.set_error(c, doserr::kAccessDenied);
    else if ((from.entry->attributes & attr::kDirectory) && from.host_dir != to.host_dir)
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->rename(from.host(), to.host()); e != VolumeError::None)
        kernel_.set_error(c, error_of(e));
    if (!from.error && !to.error) {
        if (c.carry) {
            drives_.forget(from.drive, from.host_dir);
            drives_.forget(to.drive, to.host_dir);
        } else {
            unmade(c, from);
            made(c, to);
        }
    }
    kernel_.trace_file(c, [&] { return fmt::format("rename {} to {}", from.dos(), to.dos()); });
    kernel_.note_change(c, fmt::format("renamed {} to {}", from.dos(), to.dos()));
}

void Files::fn_file_stamp(Call& c) {
    OpenFile* f = table_.of_handle(kernel_.psp(), c.caller.bx());
    if (!f) {
        kernel_.set_error(c, doserr::kInvalidHandle);
        return;
    }
    if (c.caller.al() > 1 || !table_.device(*f).is_file()) {
        kernel_.set_error(c, doserr::kInvalidFunction);
        return;
    }
    if (c.caller.al() == 0) {
        const DosStamp s = (f->written && !f->stamp_set) ? clock_.now() : f->stamp;
        c.result.cx() = s.time;
        c.result.dx() = s.date;
    } else {
        f->stamp = {c.caller.dx(), c.caller.cx()};
        f->stamp_set = true;
    }
}


// ---------------------------------------------------------------- directories

void Files::fn_make_directory(Call& c) {
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.dx());
    Volume* volume = drives_.volume(path.drive);
    if (path.error)
        kernel_.set_error(c, drive_error(path.error));
    else if (!path.name || dosname::has_wildcards(*path.name))
        kernel_.set_error(c, doserr::kPathNotFound);
    else if (!path.device.empty() || path.entry || volume->read_only())
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (path.dos_dir.size() + 1 + dosname::text(*path.name).size() > 63)
        kernel_.set_error(c, doserr::kPathNotFound);
    else if (!entry_room(disk_))
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->make_directory(path.host()); e != VolumeError::None)
        kernel_.set_error(c, error_of(e, doserr::kPathNotFound));
    else
        disk_.added += DiskUse::kEntryBytes;
    if (!path.error) made(c, path);
    kernel_.trace_file(c, [&] { return "make directory " + path.dos(); });
    kernel_.note_change(c, "made the directory " + path.dos());
}

void Files::fn_remove_directory(Call& c) {
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.dx());
    Volume* volume = drives_.volume(path.drive);
    const std::string dos_dir =
        path.name ? (path.dos_dir.empty() ? "" : path.dos_dir + "\\") + dosname::text(*path.name) : "";
    if (path.error)
        kernel_.set_error(c, drive_error(path.error));
    else if (!path.name || !path.entry || !(path.entry->attributes & attr::kDirectory))
        kernel_.set_error(c, doserr::kPathNotFound);
    else if (dos_dir == drives_.directory(path.drive))
        kernel_.set_error(c, doserr::kCurrentDirectory);
    else if (volume->read_only())
        kernel_.set_error(c, doserr::kAccessDenied);
    else if (const auto e = volume->remove_directory(path.host()); e != VolumeError::None)
        kernel_.set_error(c, error_of(e, doserr::kPathNotFound));
    if (!path.error) {
        unmade(c, path);
        drives_.forget(path.drive, path.host());
    }
    kernel_.trace_file(c, [&] { return "remove directory " + path.dos(); });
    kernel_.note_change(c, "removed the directory " + path.dos());
}

void Files::fn_change_directory(Call& c) {
    const Drives::Path path = resolve_arg(c.caller.ds(), c.caller.dx(), {.directory = true});
    if (path.error)
        kernel_.set_error(c, drive_error(path.error));
    else
        drives_.set_directory(path.drive, path.dos_dir);
    kernel_.trace_file(c, [&] { return "change directory " + path.dos(); });
}

void Files::fn_current_directory(Call& c) {
    const int drive = c.caller.dl() == 0 ? drives_.current() : c.caller.dl() - 1;
    if (!drives_.exists(drive)) {
        kernel_.set_error(c, doserr::kInvalidDrive);
        return;
    }
    const std::string& dir = drives_.directory(drive);
    for (std::size_t i = 0; i <= dir.size(); ++i)
        kernel_.memory().write8(c.caller.ds(), static_cast<std::uint16_t>(c.caller.si() + i),
                                i < dir.size() ? static_cast<std::uint8_t>(dir[i]) : 0);
    c.result.ax() = 0x0100;
}

void Files::fn_current_drive(Call& c) { c.result.set_al(static_cast<std::uint8_t>(drives_.current())); }

void Files::fn_select_drive(Call& c) {
    drives_.select(c.caller.dl());
    c.result.set_al(static_cast<std::uint8_t>(drives_.last_drive()));
}

// A drive's host figures in DOS's terms, as a DOS 5 disk can show them (at most 2 GB): 512-byte
// sectors, as few to a cluster as keep the count of clusters in 16 bits.
std::uint64_t Files::free_bytes(Volume& volume) const {
    return volume.read_only() ? 0 : std::min(volume.space().free_bytes, disk_.left());
}

Files::DiskFigures Files::disk_figures(Volume& volume) const {
    VolumeSpace space = volume.space();
    space.free_bytes = std::min(space.free_bytes, disk_.left());  // what the run may still add
    std::uint32_t sectors = 1;
    while (sectors < 64 && space.total_bytes / (512u * sectors) > 65524) sectors *= 2;
    const std::uint64_t cluster = 512u * sectors;
    const auto total = static_cast<std::uint16_t>(std::min<std::uint64_t>(space.total_bytes / cluster, 65524));
    const auto free = static_cast<std::uint16_t>(std::min<std::uint64_t>(space.free_bytes / cluster, total));
    return {static_cast<std::uint16_t>(sectors), total, volume.read_only() ? std::uint16_t{0} : free};
}

}  // namespace pc::dos
