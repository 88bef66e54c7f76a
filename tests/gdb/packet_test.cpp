// The remote protocol's framing: what gdb's bytes amount to, and what the stub's answers look
// like on the wire.
#include <gtest/gtest.h>

#include "gdbstub/packet.hpp"

namespace pc::gdbstub {
namespace {

TEST(Packets, FramesAndUnframesWithEscapesAndChecksums) {
    // '$', '#', '}' and '*' travel escaped; the checksum covers the bytes as sent.
    const std::string data = std::string("a$b#c}d*e\x03", 10);
    const std::string framed = frame(data);
    EXPECT_EQ(framed.find_first_of("$#", 1), framed.size() - 3);  // only the frame's own
    PacketDecoder d;
    const auto got = d.feed(framed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Received::Kind::Packet);
    EXPECT_EQ(got[0].data, data);
    EXPECT_EQ(frame("OK"), "$OK#9a");
}

TEST(Packets, TellsAcksInterruptsAndDamageApart) {
    PacketDecoder d;
    // Split anywhere, a packet still comes whole; a wrong checksum is damage, not a packet.
    std::vector<Received> got;
    for (const char c : std::string("+$g#67-\x03$g#00")) {
        for (auto& r : d.feed(std::string(1, c))) got.push_back(r);
    }
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, Received::Kind::Ack);
    EXPECT_EQ(got[1].kind, Received::Kind::Packet);
    EXPECT_EQ(got[1].data, "g");
    EXPECT_EQ(got[2].kind, Received::Kind::Nak);
    EXPECT_EQ(got[3].kind, Received::Kind::Interrupt);
    EXPECT_EQ(got[4].kind, Received::Kind::BadChecksum);
}

TEST(Packets, DropsAPacketLongerThanItsLimit) {
    PacketDecoder d;
    const std::string big(PacketDecoder::kLimit + 10, 'm');
    const auto got = d.feed(frame(big));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Received::Kind::BadChecksum);
    // and goes on with the next
    const auto next = d.feed(frame("?"));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].data, "?");
}

TEST(Packets, ReadsHexadecimalWholeOrNotAtAll) {
    EXPECT_EQ(hex_number("2669"), 0x2669u);
    EXPECT_FALSE(hex_number("26 9"));
    EXPECT_FALSE(hex_number(""));
    EXPECT_FALSE(hex_number("1ffffffffffffffff"));
    EXPECT_EQ(le_value("34120000", 4), 0x1234u);
    EXPECT_FALSE(le_value("3412", 4));
    EXPECT_EQ(from_hex("4f4b"), "OK");
    EXPECT_FALSE(from_hex("4g"));
    EXPECT_EQ(hex_le(0x2669, 4), "69260000");
}

}  // namespace
}  // namespace pc::gdbstub
