#include "gdbstub/packet.hpp"

#include <charconv>

namespace pc::gdbstub {

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::vector<Received> PacketDecoder::feed(std::string_view bytes) {
    std::vector<Received> out;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Data;
                    data_.clear();
                    sum_ = 0;
                    too_long_ = false;
                } else if (b == 0x03) {
                    out.push_back({Received::Kind::Interrupt, {}});
                } else if (c == '+') {
                    out.push_back({Received::Kind::Ack, {}});
                } else if (c == '-') {
                    out.push_back({Received::Kind::Nak, {}});
                }
                break;  // anything else between packets is noise
            case State::Data:
            case State::Escape:
                if (c == '#' && state_ == State::Data) {
                    state_ = State::Check1;
                    break;
                }
                sum_ = static_cast<std::uint8_t>(sum_ + b);
                if (state_ == State::Data && c == '}') {
                    state_ = State::Escape;
                    break;
                }
                if (data_.size() < kLimit)
                    data_ += state_ == State::Escape ? static_cast<char>(b ^ 0x20) : c;
                else
                    too_long_ = true;
                state_ = State::Data;
                break;
            case State::Check1:
                check_ = static_cast<std::uint8_t>(nibble(c) << 4);
                state_ = nibble(c) < 0 ? State::Idle : State::Check2;
                if (state_ == State::Idle) out.push_back({Received::Kind::BadChecksum, {}});
                break;
            case State::Check2: {
                state_ = State::Idle;
                const int low = nibble(c);
                const bool good = low >= 0 && static_cast<std::uint8_t>(check_ | low) == sum_ && !too_long_;
                if (good)
                    out.push_back({Received::Kind::Packet, std::move(data_)});
                else
                    out.push_back({Received::Kind::BadChecksum, {}});
                data_.clear();
                break;
            }
        }
    }
    return out;
}

std::string frame(std::string_view data) {
    std::string out = "$";
    std::uint8_t sum = 0;
    for (const char c : data) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            out += '}';
            sum = static_cast<std::uint8_t>(sum + '}');
            const char escaped = static_cast<char>(c ^ 0x20);
            out += escaped;
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(escaped));
        } else {
            out += c;
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
    }
    out += '#';
    out += hex_byte(sum);
    return out;
}

std::string hex_byte(std::uint8_t b) { return {kDigits[b >> 4], kDigits[b & 15]}; }

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) out += hex_byte(static_cast<std::uint8_t>(c));
    return out;
}

std::string hex_le(std::uint32_t value, unsigned size) {
    std::string out;
    for (unsigned i = 0; i < size; ++i) out += hex_byte(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
    }
    return out;
}

std::optional<std::uint64_t> hex_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> le_value(std::string_view hex, unsigned size) {
    const auto bytes = from_hex(hex);
    if (!bytes || bytes->size() != size) return std::nullopt;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{static_cast<std::uint8_t>((*bytes)[i])} << (8 * i);
    return v;
}

}  // namespace pc::gdbstub
