// The packet builder and reader: what one builds the other reads back, and a stream yields a frame only
// once all of it has arrived.
#include "protocol/packet.h"

#include <gtest/gtest.h>

#include "protocol/mrim.h"

namespace {

using protocol::PacketBuilder;
using protocol::PacketReader;
using protocol::PeekFrame;

// Builds one packet with each kind of field, takes it apart with PeekFrame, then reads the payload
// in the order it was written, since the fields carry no tags to tell them apart.
TEST(Packet, BuiltFieldsReadBackInOrderAndThenRunOut) {
  const std::vector<uint8_t> raw = {0xAA, 0xBB};
  const auto bytes = PacketBuilder(mrim::MRIM_CS_MESSAGE, 9)
                         .From("10.1.2.3", 2041)
                         .UL(0x11223344)
                         .LPS("bob@kestrix.test")
                         .LPS("")
                         .Raw(raw)
                         .Bytes();
  // The 44-byte header, the UL, a 4-byte length before each LPS text (the empty one costs only
  // that) and 2 raw bytes: 74 in all. From fills header fields and adds nothing here.
  ASSERT_EQ(bytes.size(), 44u + 4 + 4 + 16 + 4 + 2);

  const auto frame = PeekFrame(bytes);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size, bytes.size());
  EXPECT_EQ(frame->header.Magic, mrim::CS_MAGIC);
  EXPECT_EQ(frame->header.Version, mrim::PROTO_VERSION);
  EXPECT_EQ(frame->header.Seq, 9u);
  EXPECT_EQ(frame->header.MsgType, mrim::MRIM_CS_MESSAGE);
  EXPECT_EQ(frame->header.DataLength, 30u);
  EXPECT_EQ(frame->header.FromAddress, (std::array<uint8_t, 4>{10, 1, 2, 3}));
  EXPECT_EQ(frame->header.FromPort, 2041u);

  PacketReader reader(frame->header, frame->payload);
  EXPECT_EQ(reader.UL(), 0x11223344u);
  EXPECT_EQ(reader.LPS(), "bob@kestrix.test");
  EXPECT_EQ(reader.LPS(), "");
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.UL(), 0u);  // two bytes left: no whole field, the cursor stays
  // Counted from the start of the payload, not of the frame: 4 + (4 + 16) + 4 = 28 of 30.
  EXPECT_EQ(reader.Cursor(), 28u);
}

TEST(Packet, AFrameIsThereOnlyWhenAllOfItHasArrived) {
  auto stream = PacketBuilder(mrim::MRIM_CS_HELLO_ACK).UL(30).Bytes();
  PacketBuilder(mrim::MRIM_CS_LOGIN_ACK).AppendTo(stream);
  // Taken only after both packets are in, because appending may reallocate the vector and leave an
  // earlier span dangling.
  const std::span<const uint8_t> all(stream);

  // The first frame is 44 + 4 = 48 bytes, so 43 and 47 each stop one byte short of a boundary.
  EXPECT_FALSE(PeekFrame(all.first(43)).has_value());  // inside the header
  EXPECT_FALSE(PeekFrame(all.first(47)).has_value());  // inside the payload
  const auto first = PeekFrame(all);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->header.MsgType, mrim::MRIM_CS_HELLO_ACK);
  // size covers header and payload together, so it is also the offset of the next frame.
  const auto second = PeekFrame(all.subspan(first->size));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->header.MsgType, mrim::MRIM_CS_LOGIN_ACK);
  EXPECT_TRUE(second->payload.empty());
  EXPECT_EQ(first->size + second->size, stream.size());
}

}  // namespace
