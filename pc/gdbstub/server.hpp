// gdb's connection: a TCP listener on the address given (loopback unless a host is named), one
// gdb at a time, and the loop that hands its packets to a Stub and sends back what it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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
    // Whether gdb has asked to stop the run (0x03) during the packet being answered, or during a
    // continue the front end carries out: a movement asks this now and then, through the
    // debugger's keep_going.
    bool interrupt_requested();

    // --- for a front end with a loop of its own: nothing below waits.
    // What to poll: gdb's connection once it has come, the listener before.
    int descriptor() const { return connected() ? connection_.get() : listener_.get(); }
    bool connected() const { return connection_.get() >= 0; }
    // Takes gdb's connection if one is waiting: whether gdb is connected.
    bool accept();
    // Answers the packets that have come, in order (a continue the stub leaves to the front end
    // is answered later, with send_answers). False once gdb has gone (detached, killed the run,
    // or closed the connection).
    bool answer(Stub& stub);
    // What the stub answers later: the stop of a continue the front end carried out.
    void send_answers(const std::vector<std::string>& answers);
    void disconnect();

private:
    void send(std::string_view bytes);
    // Reads what has come without waiting; false when gdb has gone.
    bool take_waiting();
    // Decodes bytes from gdb and answers each packet.
    void take(Stub& stub, const std::string& bytes);

    Descriptor listener_;
    Descriptor connection_;
    std::string address_;
    std::string pending_;  // bytes read from gdb, not yet decoded
    PacketDecoder decoder_;
    std::string last_;  // the last packet sent, sent again when gdb says it came damaged
    bool interrupt_ = false;
};

}  // namespace pc::gdbstub
