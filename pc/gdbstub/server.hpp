// gdb's connection: a TCP listener on the address given (loopback unless a host is named), one
// gdb at a time, and the loop that hands its packets to a Stub and sends back what it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "gdbstub/packet.hpp"
#include "gdbstub/stub.hpp"

namespace pc::gdbstub {

// The address cannot be listened on, or the connection failed: what() says why.
class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Descriptor& operator=(Descriptor&& o) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class Server {
public:
    // "[HOST:]PORT" ("[::1]:PORT" for an IPv6 address); 127.0.0.1 when no host is given. HOST is
    // an address or "localhost", never a name to look up. Port 0 takes any free one (address()
    // says which). Throws ServerError.
    explicit Server(const std::string& where);
    // The address listened on, as gdb's "target remote" takes it.
    const std::string& address() const { return address_; }

    // Waits for gdb, then serves it until it detaches, kills the run or goes away, or until
    // `keep_waiting` says no (asked a few times a second while nothing comes).
    void serve(Stub& stub, const std::function<bool()>& keep_waiting);
    // Whether gdb has asked to stop the run (0x03) during the packet being answered: a movement
    // asks this now and then, through the debugger's keep_going.
    bool interrupt_requested();

private:
    void send(std::string_view bytes);
    // Reads what has come without waiting; false when gdb has gone.
    bool take_waiting();

    Descriptor listener_;
    Descriptor connection_;
    std::string address_;
    std::string pending_;  // bytes read from gdb, not yet decoded
    bool interrupt_ = false;
};

}  // namespace pc::gdbstub
