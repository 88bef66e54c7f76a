// Find first / find next (4Eh, 4Fh). As DOS does, the search lives in the DTA: its first 21
// bytes hold the drive, the pattern in FCB form, the attributes asked for, where in the
// directory to go on and which directory (here: a number in DOS's table of directories
// searched), and the entry found follows in DOS's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/call.hpp"
#include "dos/drives.hpp"
#include "dos/kernel.hpp"

namespace pc::dos {

class Clock;
class Files;

// Whether a search for `asked` attributes finds the entry: its hidden, system and directory bits
// all among those asked for; asking for the volume label alone finds only the label.
bool wanted(const DosEntry& e, std::uint8_t asked);

class Finder {
public:
    Finder(Kernel& kernel, Drives& drives, Files& files, Clock& clock)
        : kernel_(kernel), drives_(drives), files_(files), clock_(clock) {}

    void fn_find_first(Call& c);  // 4Eh
    void fn_find_next(Call& c);  // 4Fh

    // The number DOS keeps for a directory it searches (kept for the most recent 256).
    std::uint16_t directory_id(int drive, const std::string& host_dir);
    // The directory behind a number, if it is still kept for that drive.
    const std::string* directory(int drive, std::uint16_t id) const;

    template <class A>
    void fields(A& a) {
        a(searched_)(next_slot_);
    }

private:
    bool find_from(int drive, std::uint16_t directory_id, const dosname::Fcb& pattern, std::uint8_t attributes,
                   std::uint16_t index, const std::optional<dosname::Fcb>& after);
    void fill_found(const DosEntry& entry);

    Kernel& kernel_;
    Drives& drives_;
    Files& files_;
    Clock& clock_;
    // Directories find first has searched, by the number DOS keeps in the search's DTA.
    std::vector<std::pair<int, std::string>> searched_;
    std::size_t next_slot_ = 0;
};

}  // namespace pc::dos
