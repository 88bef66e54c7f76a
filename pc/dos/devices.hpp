// The character devices besides the console: PRN, the printer on LPT1 through INT 17h, with
// DOS's busy wait and critical errors; AUX, the serial port this PC lacks (reads give nothing,
// writes take everything); NUL. And the critical-error path itself: INT 24h from guest code
// with its four answers, the shell's own handler for programs that install none.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/file_table.hpp"
#include "dos/kernel.hpp"

namespace pc::dos {

class Console;
class Processes;

// A device error and what the program's INT 24h handler answered.
class CriticalErrors {
public:
    enum class Answer : std::uint8_t { Ignore = 0, Retry = 1, Abort = 2, Fail = 3 };

    CriticalErrors(Kernel& kernel, Console& console, Processes& processes)
        : kernel_(kernel), console_(console), processes_(processes) {}
    FramePool& frame_pool() { return kernel_.frame_pool(); }

    // INT 24h on the program's stack, with its registers of the INT 21h call pushed as DOS leaves
    // them for the handler; Abort ends the program here (type 2).
    Task<Answer> raise(Call& c, std::uint8_t code, bool write, std::uint16_t device_header);
    // A call DOS does not allow inside a critical-error handler, made while one is on: DOS's
    // critical-error state ends, and the call waiting on its INT 24h is given up.
    void leave_error_mode(const Call& c);
    // The shell's handler for programs that install none: the message, the question on the
    // console, and a key from the keyboard.
    Task<void> shell_handler();
    // Text DOS shows for a critical-error code (0-0Ch), e.g. "Write fault".
    static std::string_view text(std::uint8_t code);

private:
    Answer translate(std::uint8_t al, std::uint8_t allowed) const;

    Kernel& kernel_;
    Console& console_;
    Processes& processes_;
};

class PrnDevice final : public Device {
public:
    PrnDevice(Kernel& kernel, Console& console, CriticalErrors& errors)
        : Device(kernel.frame_pool()), kernel_(kernel), console_(console), errors_(errors) {}

    std::uint16_t info(const OpenFile& f) const override {
        return static_cast<std::uint16_t>(0xA0C0 | (f.raw ? 0x20 : 0));
    }
    Task<void> put(Call& c, OpenFile& f, std::uint8_t byte, bool cooked) override;
    Task<std::uint16_t> read(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    Task<std::uint16_t> write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    bool output_ready() const override;

    // DOS's one-byte device output (02h and 05h on the printer, ^P echo): wait while the printer
    // is busy, then write. After INT 24h anything but Retry counts as printed.
    Task<void> put_byte(Call& c, std::uint8_t byte);

private:
    // What a driver request came to: a critical-error code when it failed.
    struct Result {
        bool ok = true;
        std::uint8_t error = 0;
    };
    Task<Result> output_status(Call& c);
    Task<Result> write_byte(Call& c, std::uint8_t byte);

    Kernel& kernel_;
    Console& console_;
    CriticalErrors& errors_;
};

class AuxDevice final : public Device {
public:
    using Device::Device;
    std::uint16_t info(const OpenFile& f) const override {
        return static_cast<std::uint16_t>(0x80C0 | (f.raw ? 0x20 : 0));
    }
};

// NUL, and the devices with nothing on them (CLOCK$, the ports past the first).
class NulDevice final : public Device {
public:
    using Device::Device;
    std::uint16_t info(const OpenFile& f) const override {
        return static_cast<std::uint16_t>(0x80C4 | (f.raw ? 0x20 : 0));
    }
};

}  // namespace pc::dos
