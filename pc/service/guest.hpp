// What a service coroutine awaits on its way: guest code run from the ROM (an INT 29h, an INT
// 24h, a wait for the next interrupt), or the end of the service when it has handed the CPU
// elsewhere for good. The ServiceHost (the machine) keeps the live services and resumes the one
// waiting on a ROM sequence when that sequence traps back.
#pragma once

#include "rom/layout.hpp"
#include "service/coroutine.hpp"

namespace pc {

class ServiceHost {
public:
    // The running service suspends as `service` until the ROM sequence at `entry` (F000:entry)
    // traps back with Resume; CS:IP are pointed there.
    virtual void suspend_on_guest(coro::coroutine_handle<> service, rom::Entry entry) = 0;
    // The running service is over for good: it is never resumed, and dropped, frames and all,
    // once control is back.
    virtual void abandon_service() noexcept = 0;

protected:
    ~ServiceHost() = default;
};

// Awaitable: runs the ROM sequence at `entry` and resumes the awaiting service when it traps
// back. Set the registers it needs first.
class GuestCall {
public:
    GuestCall(ServiceHost& host, rom::Entry entry) : host_(host), entry_(entry) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(coro::coroutine_handle<> h) { host_.suspend_on_guest(h, entry_); }
    void await_resume() const noexcept {}

private:
    ServiceHost& host_;
    rom::Entry entry_;
};

// Awaitable: the service that awaits it has handed the CPU elsewhere for good (DOS ended the
// program; a call starts again after INT 23h). It is never resumed: the host drops it, frames
// and all, once control is back, without unwinding anything through exceptions.
class [[nodiscard]] Abandon {
public:
    explicit Abandon(ServiceHost& host) : host_(host) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(coro::coroutine_handle<>) noexcept { host_.abandon_service(); }
    void await_resume() const noexcept {}

private:
    ServiceHost& host_;
};

}  // namespace pc
