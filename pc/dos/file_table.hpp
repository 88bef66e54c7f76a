// The system file table and what its entries lead to. A handle is a byte of the process's PSP
// (psp.hpp) that indexes the table; an entry is what DOS keeps of one open file or device (its
// position, how it was opened, how many handles share it); and every entry leads to a Device, the
// one interface of everything a handle can be open on: the console, NUL, the printer, the serial
// port, the file standard input is redirected from, the file standard output goes to, and files
// on the drives. The functions on handles (3Fh, 40h, 42h, 44h ...) and the character functions
// of standard input and output ask the device; none of them asks what kind it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/call.hpp"
#include "dos/psp.hpp"
#include "dos/volume.hpp"
#include "service/task.hpp"

namespace pc::dos {

// One entry of the system file table.
struct OpenFile {
    // Which device the entry leads to (Devices keeps the device of each).
    enum class Kind : std::uint8_t { Con, Aux, Prn, Nul, InputBytes, Capture, Disk };
    static constexpr std::size_t kKinds = 7;

    OpenFile() = default;
    OpenFile(Kind k) : kind(k) {}  // NOLINT: a device's entry is its kind
    Kind kind = Kind::Nul;
    int refs = 0;
    bool raw = false;  // device in binary mode (IOCTL 4401h)
    bool written = false;
    std::size_t position = 0;
    // Disk files: where, how opened, and the host file.
    int drive = -1;
    std::string dos_path;  // "C:\\DIR\\NAME.EXT"
    std::string host_path;  // relative to the drive's directory
    std::uint8_t mode = 0;  // 3Dh's AL: access (bits 0-2), sharing (4-6), not inherited (7)
    std::uint16_t owner = 0;  // the PSP that opened it (the SFT's, at 31h)
    DosStamp stamp;  // the directory entry's, or what 57h set
    bool stamp_set = false;
    std::shared_ptr<VolumeFile> file;

    template <class A>
    void fields(A& a) {
        a(kind)(refs)(raw)(written)(position)(drive)(dos_path)(host_path)(mode)(owner)(stamp.date)(stamp.time)(
            stamp_set);
        if (a.reading()) file.reset();  // the host file is opened again from host_path
    }
};

// Where in guest memory a read puts its bytes or a write takes them: DS:DX for the handle
// functions, the DTA for the FCB functions.
struct Buffer {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};

// What a handle can be open on. Each call gets the entry it goes through; an error it meets is
// set on the call (CF, AX), and then what it returns is not handed back.
class Device {
public:
    explicit Device(FramePool& frames) : frames_(frames) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    FramePool& frame_pool() { return frames_; }

    // IOCTL 4400h's word: bit 7 set for a device, with its attributes below; for a file, its
    // drive and whether it was written since it was opened.
    virtual std::uint16_t info(const OpenFile& f) const = 0;
    // A file on a drive (named in the trace and the report), not a character device.
    virtual bool is_file() const { return false; }

    // Standard input's character functions: the next byte without taking it (nothing when none
    // waits or at the end), and the next byte taken (^Z at the end).
    virtual Task<std::optional<std::uint8_t>> peek(Call& c, OpenFile& f);
    virtual Task<std::uint8_t> take(Call& c, OpenFile& f);
    // Whether a read that finds nothing waits for input (the console) rather than being at the end.
    virtual bool waits_for_input() const { return false; }
    // Standard output's character path: one byte; `cooked`, tabs are expanded on the console.
    virtual Task<void> put(Call& c, OpenFile& f, std::uint8_t byte, bool cooked);
    // `count` bytes into or from guest memory at `at` (3Fh and 40h: DS:DX); how many were read
    // or written.
    virtual Task<std::uint16_t> read(Call& c, OpenFile& f, Buffer at, std::uint16_t count);
    virtual Task<std::uint16_t> write(Call& c, OpenFile& f, Buffer at, std::uint16_t count);
    // 42h: moves the position (`whence` 0 the start, 1 the position, 2 the end); the new one.
    virtual std::uint32_t seek(Call& c, OpenFile& f, std::uint8_t whence, std::int32_t offset);
    // IOCTL 4406h and 4407h: whether a read or a write would go now.
    virtual bool input_ready(const OpenFile&) const { return true; }
    virtual bool output_ready() const { return true; }
    // 0Ch on standard input: what was typed ahead is thrown away.
    virtual Task<void> flush(Call& c);
    // The last handle on the entry was closed.
    virtual void release(OpenFile&) {}

private:
    FramePool& frames_;
};

// The device each kind of entry leads to.
class Devices {
public:
    void attach(OpenFile::Kind kind, Device& device) { by_kind_[static_cast<std::size_t>(kind)] = &device; }
    Device& of(const OpenFile& f) const;

private:
    std::array<Device*, OpenFile::kKinds> by_kind_{};
};

// The system file table, as CONFIG.SYS FILES=20 makes it: its first three entries are the
// console, the serial port and the printer, which every program's handles 2-4 (and 0 and 1 unless
// the shell redirected them) share.
class FileTable {
public:
    static constexpr std::size_t kFiles = 20;
    // The devices DOS opens at its start, in the order MS-DOS's start-up opens them: CON, then AUX
    // and PRN (handles 0-2 on CON, 3 on AUX, 4 on PRN), CON's first entry let go in between so
    // that AUX takes it.
    static constexpr std::uint8_t kSerial = 0, kConsole = 1, kPrinter = 2;

    explicit FileTable(const Devices& devices) : devices_(devices) {}

    // The three device entries and nothing else.
    void reset();
    OpenFile& operator[](std::uint8_t index) { return files_[index]; }
    const OpenFile& operator[](std::uint8_t index) const { return files_[index]; }
    // The entry behind an index a handle holds, when it is open.
    OpenFile* open_entry(std::uint8_t index);
    const OpenFile* open_entry(std::uint8_t index) const;
    // The entry behind the process's handle, when it is open.
    OpenFile* of_handle(const Psp& psp, std::uint16_t handle);
    const OpenFile* of_handle(const Psp& psp, std::uint16_t handle) const;
    // The device an entry leads to.
    Device& device(const OpenFile& f) const { return devices_.of(f); }

    // An entry for the shell's redirections (reusing a closed one past the devices', else a new one).
    std::uint8_t add(const OpenFile& f);
    // A closed entry to fill, or a new one while the table has room.
    std::optional<std::uint8_t> new_entry();
    // Whether new_entry() would find one.
    bool has_room() const;
    // The process's lowest free handle made to lead to the entry; the handle.
    std::uint16_t install(Psp& psp, std::uint8_t index);
    // One more handle leads to the entry.
    void share(std::uint8_t index) {
        ++files_[index].refs;
        ++changes_;
    }
    // The process's handle closed; the entry's device released with its last handle.
    void close(Psp& psp, std::uint16_t handle);

    // How many times entries were added, opened, shared or closed (for the copy in guest memory).
    unsigned changes() const { return changes_; }

    // Every entry, for those that look through them (the files a snapshot opens again).
    std::vector<OpenFile>& entries() { return files_; }
    const std::vector<OpenFile>& entries() const { return files_; }

    template <class A>
    void fields(A& a) {
        a(files_);
    }

private:
    const Devices& devices_;
    std::vector<OpenFile> files_;
    unsigned changes_ = 0;
};

}  // namespace pc::dos
