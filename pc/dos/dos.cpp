// DOS set-up: the units, the device headers in DOS's data segment, the vectors DOS owns.
#include "dos/dos.hpp"

#include "rom/layout.hpp"

namespace pc {

namespace {

// Host-side description of one driver header; install() writes it into guest memory in DOS's own
// layout. The name must be exactly eight characters, padded with blanks, because eight bytes are
// copied without looking for a terminator.
struct DeviceHeader {
    std::uint16_t offset;
    std::uint16_t next;  // offset of the next header, FFFFh ends the chain
    std::uint16_t attribute;
    const char* name;
};

// Each entry's next is the offset of the entry after it, so the chain starts at NUL and ends at
// CLOCK$. Bit 15, set in every attribute, marks a character device.
constexpr DeviceHeader kDevices[] = {
    {dosmem::kNulHeader, dosmem::kConHeader, 0x8004, "NUL     "},
    {dosmem::kConHeader, dosmem::kAuxHeader, 0x8013, "CON     "},
    {dosmem::kAuxHeader, dosmem::kPrnHeader, 0x8000, "AUX     "},
    {dosmem::kPrnHeader, dosmem::kClockHeader, 0xA040, "PRN     "},
    {dosmem::kClockHeader, 0xFFFF, 0x8008, "CLOCK$  "},
};

}  // namespace

Dos::Dos(DosHost& host, Memory& memory, DosConfig config)
    : kernel_(host, memory, config.version, frames_),
      arena_(memory, dosmem::kFirstMcb, config.memory_kb),
      table_(devices_),
      drives_(std::move(config.drives)),
      clock_(kernel_, config.clock),
      files_(kernel_, table_, drives_, clock_, disk_),
      disk_file_(kernel_, drives_, clock_, disk_),
      critical_(kernel_, console_, processes_),
      prn_(kernel_, console_, critical_),
      aux_(frames_),
      nul_(frames_),
      console_(kernel_, table_, processes_, prn_, std::move(config.streams)),
      processes_(kernel_, arena_, table_, drives_, files_, console_, fcbs_, tables_, console_.streams(),
                 std::move(config.environment)),
      handles_(kernel_, table_, drives_),
      finder_(kernel_, drives_, files_, clock_),
      absolute_(kernel_, drives_, files_),
      fcbs_(kernel_, drives_, files_, table_, finder_, clock_, absolute_),
      tables_(kernel_, table_, drives_, files_, processes_) {
    disk_.limit = config.disk_limit;
    using Kind = dos::OpenFile::Kind;
    devices_.attach(Kind::Con, console_.con());
    devices_.attach(Kind::Aux, aux_);
    devices_.attach(Kind::Prn, prn_);
    devices_.attach(Kind::Nul, nul_);
    devices_.attach(Kind::InputBytes, console_.input_file());
    devices_.attach(Kind::Capture, console_.capture_file());
    devices_.attach(Kind::Disk, disk_file_);
}

void Dos::install() {
    Memory& memory = kernel_.memory();
    const std::uint16_t seg = dosmem::kSegment;
    memory.write8(seg, dosmem::kIret, 0xCF);
    memory.write8(seg, dosmem::kRetf, 0xCB);
    for (const auto& d : kDevices) {
        memory.write16(seg, d.offset, d.next);
        memory.write16(seg, static_cast<std::uint16_t>(d.offset + 2), d.next == 0xFFFF ? 0xFFFF : seg);
        memory.write16(seg, static_cast<std::uint16_t>(d.offset + 4), d.attribute);
        memory.write16(seg, static_cast<std::uint16_t>(d.offset + 6), dosmem::kRetf);
        memory.write16(seg, static_cast<std::uint16_t>(d.offset + 8), dosmem::kRetf);
        for (int i = 0; i < 8; ++i)
            memory.write8(seg, static_cast<std::uint16_t>(d.offset + 10 + i), static_cast<std::uint8_t>(d.name[i]));
    }
    kernel_.sync_indos();

    // The vectors DOS owns. DOS 3+ points the unused ones of 20h-3Fh at an IRET of its own;
    // DOS 2 clears only 2Ah-2Fh and leaves 30h-3Fh as the BIOS had them (zero).
    const auto rom = rom::kSegment;
    for (std::uint8_t n = 0x20; n <= 0x3F; ++n) {
        if (kernel_.version_at_least(3) || (n >= 0x28 && n <= 0x2F))
            kernel_.set_vector(n, seg, dosmem::kIret);
        else
            kernel_.set_vector(n, 0, 0);
    }
    kernel_.set_vector(0x00, rom, rom::offset(rom::Entry::DivideOverflow));
    kernel_.set_vector(0x1B, rom, rom::offset(rom::Entry::DosInt1B));
    kernel_.set_vector(0x20, rom, rom::offset(rom::Entry::Int20));
    kernel_.set_vector(0x21, rom, rom::offset(rom::Entry::Int21));
    kernel_.set_vector(0x22, rom, rom::offset(rom::Entry::ShellReturn));
    kernel_.set_vector(0x23, rom, rom::offset(rom::Entry::ShellInt23));
    kernel_.set_vector(0x24, rom, rom::offset(rom::Entry::ShellInt24));
    kernel_.set_vector(0x25, rom, rom::offset(rom::Entry::Int25));
    kernel_.set_vector(0x26, rom, rom::offset(rom::Entry::Int26));
    kernel_.set_vector(0x27, rom, rom::offset(rom::Entry::Int27));
    kernel_.set_vector(0x29, rom, rom::offset(rom::Entry::Int29));
    // Over vectors 30h and 31h, as in every DOS: a far jump to the CP/M-style entry, where the
    // far call at PSP:0005 leads (F01D:FEF0 wraps to 0000:00C0).
    memory.write8(dosmem::kSegment, dosmem::kMediaByte, 0xF8);
    memory.write8(0, 0xC0, 0xEA);
    memory.write16(0, 0xC1, rom::offset(rom::Entry::CallFive));
    memory.write16(0, 0xC3, rom);

    // The system file table: the console, the serial port and the printer, shared by every
    // program's handles 0-4 unless the shell redirected them.
    table_.reset();
    tables_.install();
}

void Dos::exec(const std::string& name, const ProgramImage& image, const std::string& tail,
               const std::string& directory) {
    processes_.exec_first(name, image, tail, directory);
    tables_.sync(0x4B);
}

}  // namespace pc
