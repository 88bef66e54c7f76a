#include "gdbstub/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace pc::gdbstub {

namespace {

constexpr int kWaitMs = 200;

std::string describe(const sockaddr* a) {
    char host[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
}

// An address to listen on, as bind() takes it.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// "[HOST:]PORT" as the addresses to try binding, in order: HOST is a numeric IPv4 or IPv6 address,
// or "localhost" (the IPv4 loopback, else the IPv6 one). No name is looked up, so the static
// dosrun needs none of the C library's name services (NSS) at run time.
std::vector<Endpoint> endpoints(const std::string& where) {
    std::string host = "127.0.0.1", port = where;
    if (where.starts_with('[')) {
        const auto close = where.find("]:");
        if (close == std::string::npos) throw ServerError(fmt::format("\"{}\" is not [HOST]:PORT", where));
        host = where.substr(1, close - 1);
        port = where.substr(close + 2);
    } else if (const auto colon = where.rfind(':'); colon != std::string::npos) {
        host = where.substr(0, colon);
        port = where.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            throw ServerError(fmt::format("\"{}\": an IPv6 address is written in brackets: [::1]:PORT", where));
    }
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535)
        throw ServerError(fmt::format("\"{}\" is not [HOST:]PORT with a port from 0 to 65535", where));
    const auto number = static_cast<std::uint16_t>(std::stoul(port));
    const auto v4 = [&](const char* text) {
        Endpoint e;
        auto* in = reinterpret_cast<sockaddr_in*>(&e.address);
        in->sin_family = AF_INET;
        in->sin_port = htons(number);
        if (inet_pton(AF_INET, text, &in->sin_addr) != 1) return std::optional<Endpoint>();
        e.length = sizeof(sockaddr_in);
        return std::optional(e);
    };
    const auto v6 = [&](const char* text) {
        Endpoint e;
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&e.address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(number);
        if (inet_pton(AF_INET6, text, &in6->sin6_addr) != 1) return std::optional<Endpoint>();
        e.length = sizeof(sockaddr_in6);
        return std::optional(e);
    };
    if (host == "localhost") return {*v4("127.0.0.1"), *v6("::1")};
    if (const auto e = v4(host.c_str())) return {*e};
    if (const auto e = v6(host.c_str())) return {*e};
    throw ServerError(
        fmt::format("cannot listen on {}: \"{}\" is not an address (a host is an IPv4 or IPv6 address, or localhost; "
                    "no name is looked up)",
                    where, host));
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Server::Server(const std::string& where) {
    std::string failure;
    for (const Endpoint& a : endpoints(where)) {
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&a.address);
        Descriptor fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            failure = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd.get(), address, a.length) != 0 || ::listen(fd.get(), 1) != 0) {
            failure = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        address_ = describe(reinterpret_cast<const sockaddr*>(&bound));
        listener_ = std::move(fd);
        break;
    }
    if (listener_.get() < 0) throw ServerError(fmt::format("cannot listen on {}: {}", where, failure));
}

void Server::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ServerError(fmt::format("writing to gdb failed: {}", std::strerror(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool Server::take_waiting() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(connection_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            // Bounded: what gdb sends unasked while the run goes is at most a packet or two.
            if (pending_.size() < 4 * PacketDecoder::kLimit) pending_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool Server::interrupt_requested() {
    if (connection_.get() < 0) return false;
    if (!interrupt_ && take_waiting()) {
        if (const auto at = pending_.find('\x03'); at != std::string::npos) {
            interrupt_ = true;
            pending_.erase(at, 1);
        }
    }
    return interrupt_;
}

bool Server::accept() {
    if (connected()) return true;
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    Descriptor c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (c.get() < 0) return false;
    const int on = 1;
    ::setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // one packet, one answer: no waiting
    connection_ = std::move(c);
    decoder_ = PacketDecoder();
    last_.clear();
    pending_.clear();
    interrupt_ = false;
    return true;
}

void Server::disconnect() {
    connection_ = Descriptor();
    pending_.clear();
    interrupt_ = false;
}

void Server::take(Stub& stub, const std::string& bytes) {
    for (auto& r : decoder_.feed(bytes)) {
        switch (r.kind) {
            case Received::Kind::Packet: {
                if (!stub.no_ack()) send("+");
                interrupt_ = false;
                std::string out;
                for (const auto& answer : stub.handle(r.data)) last_ = frame(answer), out += last_;
                if (!out.empty()) send(out);
                if (stub.detached() || stub.killed()) {
                    disconnect();
                    return;
                }
                break;
            }
            case Received::Kind::BadChecksum:
                if (!stub.no_ack()) send("-");
                break;
            case Received::Kind::Nak:
                if (!last_.empty()) send(last_);
                break;
            case Received::Kind::Interrupt:
                if (stub.running()) interrupt_ = true;  // stopped already otherwise
                break;
            case Received::Kind::Ack: break;
        }
    }
}

bool Server::answer(Stub& stub) {
    if (!connected()) return false;
    try {
        if (!take_waiting()) {
            disconnect();  // gdb went away
            return false;
        }
        if (!pending_.empty()) take(stub, std::exchange(pending_, {}));
    } catch (const ServerError&) {
        disconnect();  // gdb went away in the middle
    }
    return connected();
}

void Server::send_answers(const std::vector<std::string>& answers) {
    std::string out;
    for (const auto& answer : answers) last_ = frame(answer), out += last_;
    interrupt_ = false;
    try {
        if (connected() && !out.empty()) send(out);
    } catch (const ServerError&) {
        disconnect();
    }
}

void Server::serve(Stub& stub, const std::function<bool()>& keep_waiting) {
    // One gdb: wait for it.
    for (;;) {
        if (!keep_waiting()) return;
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) > 0 && accept()) break;
    }
    while (connected()) {
        if (!keep_waiting()) break;
        pollfd p{connection_.get(), POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) continue;
        answer(stub);
    }
    disconnect();
}

}  // namespace pc::gdbstub
