// The file control blocks of DOS 1, as DOS 2-5 still give them (0Fh-17h, 21h-24h, 27h, 28h): a
// program lays the FCB out in its own memory (29h parses a name into one) and DOS fills it in.
//
// Fcb is a view of one in guest memory, normal (37 bytes: the drive, the 8.3 name in directory
// form, the current block and record, the record size, the file's size, date and time, DOS's own
// bytes, the random record) or extended (FFh, five reserved bytes and an attribute in front,
// which let the search and open functions reach hidden and system files, directories and the
// volume label). Fcbs is the unit of the functions. An FCB that is open leads, through DOS's own
// bytes in it (18h-19h), to an entry of a small table of its own (as MS-DOS keeps FCBs apart from
// the handles' file table), which is given to another FCB when all are in use; an FCB whose entry
// is gone, or that was copied, is opened again by its name (MS-DOS does the same), so a program
// may move its FCBs about and close them twice. Reads and writes go to the entry's device (a file
// on a drive, or CON, PRN, AUX, NUL for an FCB that names one) by records, as MS-DOS counts them:
// a read past the end gives AL = 01h, a part record AL = 03h with the rest of the record zero, a
// transfer that would pass the end of the DTA's segment is cut short with AL = 02h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/call.hpp"
#include "dos/drives.hpp"
#include "dos/file_table.hpp"
#include "dos/kernel.hpp"
#include "dos/names.hpp"
#include "memory/memory.hpp"

namespace pc::dos {

class Absolute;
class Clock;
class Files;
class Finder;

class Fcb {
public:
    static constexpr std::uint16_t kSize = 0x25;  // a normal FCB with its random record
    static constexpr std::uint16_t kExtension = 7;  // FFh, five reserved bytes, the attribute
    // Where 17h's new name lies, and where 11h/12h keep their search.
    static constexpr std::uint16_t kNewName = 0x11;

    // The FCB at segment:offset, normal or extended (then `offset` is its FFh).
    Fcb(Memory& memory, std::uint16_t segment, std::uint16_t offset);

    bool extended() const { return extended_; }
    // The extended FCB's attribute; 0 for a normal FCB (normal files only).
    std::uint8_t attribute() const { return extended_ ? memory_.read8(segment_, header_ + 6) : 0; }
    // Where the extended FCB's header lies (its FFh), or the FCB itself.
    std::uint16_t header() const { return header_; }
    std::uint16_t segment() const { return segment_; }

    // 00h: 0 the current drive, 1 A: ...
    std::uint8_t drive() const { return byte(0x00); }
    void set_drive(std::uint8_t d) { set_byte(0x00, d); }
    // 01h: name and extension, blank-padded; 11h: 17h's new name.
    dosname::Fcb name(std::uint16_t at = 0x01) const;
    void set_name(const dosname::Fcb& name, std::uint16_t at = 0x01);
    // 0Ch: the current block (of 128 records), 20h: the current record in it.
    std::uint16_t current_block() const { return word(0x0C); }
    std::uint8_t current_record() const { return byte(0x20); }
    // The record the block and the record in it stand for, and setting both from a record.
    std::uint32_t position() const { return std::uint32_t{current_block()} * 128 + (current_record() & 0x7F); }
    void set_position(std::uint32_t record);
    // 0Eh: bytes in a record (0: 128, written back so).
    std::uint16_t record_size() const { return word(0x0E); }
    void set_record_size(std::uint16_t size) { set_word(0x0E, size); }
    // 10h: the file's size in bytes; 14h and 16h: its date and time.
    std::uint32_t file_size() const;
    void set_file_size(std::uint32_t size);
    std::uint16_t date() const { return word(0x14); }
    std::uint16_t time() const { return word(0x16); }
    void set_stamp(std::uint16_t date, std::uint16_t time) {
        set_word(0x14, date);
        set_word(0x16, time);
    }
    // 21h: the random record, three bytes, four when a record is smaller than 64 bytes.
    std::uint32_t random_record(std::uint16_t record_size) const;
    void set_random_record(std::uint32_t record, std::uint16_t record_size);
    // Sets the random record's low three bytes, and its fourth only when it is not zero (23h).
    void set_random_record_size(std::uint32_t records);
    // 18h: the entry of DOS's FCB table it was opened on, and which time that entry was handed
    // out (DOS's own bytes; 0 for none).
    std::uint8_t link() const { return byte(0x18); }
    std::uint8_t link_check() const { return byte(0x19); }
    void set_link(std::uint8_t entry, std::uint8_t check);

    std::uint8_t byte(std::uint16_t at) const {
        return memory_.read8(segment_, static_cast<std::uint16_t>(offset_ + at));
    }
    void set_byte(std::uint16_t at, std::uint8_t v) {
        memory_.write8(segment_, static_cast<std::uint16_t>(offset_ + at), v);
    }
    std::uint16_t word(std::uint16_t at) const {
        return memory_.read16(segment_, static_cast<std::uint16_t>(offset_ + at));
    }
    void set_word(std::uint16_t at, std::uint16_t v) {
        memory_.write16(segment_, static_cast<std::uint16_t>(offset_ + at), v);
    }

private:
    Memory& memory_;
    std::uint16_t segment_;
    std::uint16_t header_;
    std::uint16_t offset_;  // of the FCB proper (past an extension)
    bool extended_;
};

class Fcbs {
public:
    static constexpr std::size_t kOpen = 16;  // FCBS=16: FCBs open at once
    static constexpr std::size_t kSearches = 64;  // searches of 11h/12h whose last name is kept

    Fcbs(Kernel& kernel, Drives& drives, Files& files, FileTable& table, Finder& finder, Clock& clock,
         Absolute& absolute)
        : kernel_(kernel),
          drives_(drives),
          files_(files),
          table_(table),
          finder_(finder),
          clock_(clock),
          absolute_(absolute) {}
    FramePool& frame_pool() { return kernel_.frame_pool(); }

    void fn_open(Call& c);  // 0Fh
    void fn_close(Call& c);  // 10h
    void fn_find_first(Call& c);  // 11h
    void fn_find_next(Call& c);  // 12h
    void fn_delete(Call& c);  // 13h
    Task<void> fn_sequential_read(Call& c);  // 14h
    Task<void> fn_sequential_write(Call& c);  // 15h
    void fn_create(Call& c);  // 16h
    void fn_rename(Call& c);  // 17h
    Task<void> fn_random_read(Call& c);  // 21h
    Task<void> fn_random_write(Call& c);  // 22h
    void fn_file_size(Call& c);  // 23h
    void fn_set_random_record(Call& c);  // 24h
    Task<void> fn_block_read(Call& c);  // 27h
    Task<void> fn_block_write(Call& c);  // 28h

    // A program ended: the FCBs it left open are closed (their files' dates written).
    void close_all_of(std::uint16_t psp);
    // After a snapshot is taken back: each open file's host file, opened again by its path.
    void reopen();

    template <class A>
    void fields(A& a) {
        a(open_)(searches_)(next_search_)(handed_out_)(uses_);
    }

private:
    // An FCB open on a file or a device.
    struct Open {
        OpenFile file;  // its position is unused: an FCB says where each transfer goes
        std::uint16_t owner = 0;  // the PSP that opened it
        int drive = -1;
        dosname::Fcb name{};
        std::uint8_t check = 0;  // which time the entry was handed out
        std::uint32_t used = 0;  // when it was last used, to give away the one unused longest
        template <class A>
        void fields(A& a) {
            a(file)(owner)(drive)(name)(check)(used);
        }
    };
    // A search of 11h/12h: the name it found last, so that the next goes on after it.
    struct Search {
        int drive = -1;
        std::uint16_t directory = 0;
        dosname::Fcb last{};
        std::uint16_t check = 0;
        template <class A>
        void fields(A& a) {
            a(drive)(directory)(last)(check);
        }
    };
    // Flags of a transfer, as MS-DOS's FCB I/O takes them.
    enum Transfer : std::uint8_t { kRandom = 1, kRead = 2, kBlock = 4 };

    // The path an FCB names (its drive and name in that drive's current directory).
    Drives::Path resolve(const Fcb& fcb, bool wildcards) const;
    // Whether a directory entry may be found through the FCB's attribute.
    static bool visible(const DosEntry& e, std::uint8_t attribute);
    void open_or_create(Call& c, bool create);
    // The entry the FCB is open on, opened again by its name when it is not (nothing: gone).
    Open* entry_of(Call& c, const Fcb& fcb);
    // An entry to fill for an FCB, the one unused longest given up when all are taken.
    std::size_t take_entry();
    void release(Open& o);
    Task<std::uint8_t> transfer(Call& c, std::uint8_t how);
    void search(Call& c, Fcb& fcb, bool first);
    // AL = FFh and the extended error.
    void fail(Call& c, std::uint8_t code);

    Kernel& kernel_;
    Drives& drives_;
    Files& files_;
    FileTable& table_;
    Finder& finder_;
    Clock& clock_;
    Absolute& absolute_;  // the first cluster of an entry found, as the drive's view has it
    std::vector<std::optional<Open>> open_;
    std::vector<Search> searches_;
    std::size_t next_search_ = 0;
    std::uint16_t handed_out_ = 0;  // how many entries and searches were handed out, for their checks
    std::uint32_t uses_ = 0;
};

}  // namespace pc::dos
