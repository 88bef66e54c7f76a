// What DOS needs of the machine it runs in, and nothing more: the CPU's registers and count, the
// trace, the console's and standard output's channels, the service coroutines it runs guest code
// through, and the few things it tells the machine or asks of the hardware. The machine
// implements it; DOS knows nothing else of the machine, so it builds and is tested below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cpu/cpu.hpp"
#include "output/sink.hpp"
#include "rom/layout.hpp"
#include "service/guest.hpp"
#include "service/poll.hpp"
#include "trace/trace.hpp"

namespace pc {

class DosHost : public ServiceHost {
public:
    // Awaitables of the running service: run the ROM sequence at `entry` and come back; be over
    // for good.
    GuestCall guest(rom::Entry entry) { return GuestCall(*this, entry); }
    Abandon abandon() { return Abandon(*this); }

    virtual cpu::Registers& regs() = 0;
    virtual std::uint64_t instructions() const = 0;
    virtual Trace& trace() = 0;
    // What DOS sends to the console device, and what reaches the file standard output is
    // redirected to.
    virtual Channel& console() = 0;
    virtual Channel& redirected_output() = 0;

    // The run cannot go on (DOS re-entered too deeply).
    virtual void fault(std::string message) = 0;
    // Service coroutines alive now, and giving up those beneath the running one that wait on
    // `entry` (an INT 24h handler that returned to the program): how many.
    virtual std::size_t live_services() const = 0;
    virtual std::size_t give_up_services_waiting_on(rom::Entry entry, std::string why) = 0;
    // Every live service is dropped when control is back (DOS is ending the program).
    virtual void cancel_services() = 0;

    // A program asked for input and found nothing; it read the time of day.
    virtual void report_poll(PollKind kind, bool found_nothing, InputWait wait) = 0;
    virtual void report_clock_read() = 0;
    // DOS moved `bytes` between the guest and the host in one go.
    virtual void count_bulk_transfer(std::uint64_t bytes) = 0;
    // DOS changed a drive's host directory in a way the run cannot take back.
    virtual void note_host_change(std::string what) = 0;
    // The program's stack, whose high-water mark the machine keeps.
    virtual void watch_stack(std::uint16_t ss, std::uint16_t sp) = 0;

    // INT 16h issued by DOS itself begins or ends: its poll is DOS's to report, not the BIOS's.
    virtual void host_keyboard_call(bool begins) = 0;
    // The hardware as DOS's drivers see it: the BIOS's type-ahead buffer, the printer's status.
    virtual bool keyboard_buffer_empty() const = 0;
    virtual std::uint8_t printer_status() const = 0;

protected:
    ~DosHost() = default;
};

// Marks INT 16h calls DOS issues itself for as long as it lives.
class HostKeyboardCall {
public:
    explicit HostKeyboardCall(DosHost& host) : host_(host) { host_.host_keyboard_call(true); }
    ~HostKeyboardCall() { host_.host_keyboard_call(false); }
    HostKeyboardCall(const HostKeyboardCall&) = delete;
    HostKeyboardCall& operator=(const HostKeyboardCall&) = delete;

private:
    DosHost& host_;
};

}  // namespace pc
