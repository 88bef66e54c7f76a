// gdb's remote serial protocol on the wire: packets framed as $data#checksum, the '+'/'-'
// acknowledgements, the 0x03 byte gdb sends to interrupt a running target, and the escapes and
// hexadecimal the packets' contents use. Nothing here knows what a packet means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::gdbstub {

// What the bytes from gdb amount to, one at a time.
struct Received {
    enum class Kind { Packet, BadChecksum, Interrupt, Ack, Nak };
    Kind kind = Kind::Packet;
    std::string data;  // a packet's contents, escapes undone (run-length encoding is not used by gdb)
};

// Bytes in, whole packets out. A packet longer than `limit` is dropped as it comes (answered with
// a '-', as one that arrived damaged), so a peer cannot make the stub hold more than that.
class PacketDecoder {
public:
    static constexpr std::size_t kLimit = 64 * 1024;
    // What `bytes` complete, in order.
    std::vector<Received> feed(std::string_view bytes);

private:
    enum class State { Idle, Data, Escape, Check1, Check2 };
    State state_ = State::Idle;
    std::string data_;
    std::uint8_t sum_ = 0;
    std::uint8_t check_ = 0;
    bool too_long_ = false;
};

// $data#cs, with '$', '#', '}' and '*' escaped as gdb requires.
std::string frame(std::string_view data);

std::string to_hex(std::string_view bytes);
std::string hex_byte(std::uint8_t b);
// Little-endian hexadecimal of the low `size` bytes of `value` (register values).
std::string hex_le(std::uint32_t value, unsigned size);
// Hexadecimal pairs to bytes; nullopt when `hex` is not such pairs.
std::optional<std::string> from_hex(std::string_view hex);
// A number in hexadecimal, whole; nullopt otherwise or past 64 bits.
std::optional<std::uint64_t> hex_number(std::string_view text);
// Little-endian hexadecimal to a value of `size` bytes.
std::optional<std::uint32_t> le_value(std::string_view hex, unsigned size);

}  // namespace pc::gdbstub
