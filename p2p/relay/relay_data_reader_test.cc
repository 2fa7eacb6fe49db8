// The in-place reader of a data package's two messages against the full
// decoder: what it takes must come out exactly as decoded, and what it
// leaves must be every shape it cannot be sure of.
#include "p2p/relay/relay_data_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/relay/relay_data_reader_test_support.h"

namespace velk::service {
namespace {

using namespace wire_test;  // NOLINT: the byte builders of the cases

// The two times need more than 32 bits, so reading them at the narrow width would refuse the item
// instead of passing unnoticed.
Bytes FullQos() {
  return Num(1, 77) + Num(2, 3) + Num(3, 1700000000123) +
         Num(4, 1700000000000) + Num(5, 12);
}

// `read_in_place` is the reader's expected answer. False does not say whether the decoder accepts
// the bytes: some cases it does, others it refuses as well.
struct Case {
  const char* name;
  Bytes bytes;
  bool read_in_place;  // else the full decoder has it
};

// The reader's verdict on `bytes`, checked against the decoder's, in a
// message that held the `earlier` package: the link reuses its messages.
template <typename Message, typename Reader>
void ExpectAsDecoded(const Case& c, Reader read, const Bytes& earlier) {
  SCOPED_TRACE(c.name);
  const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
  const auto size = static_cast<uint32_t>(c.bytes.size());
  Message decoded;
  const bool decodes = decoded.ParseFromArray(data, static_cast<int>(size));
  Message read_message;
  // Filling the message first exposes a missing clear: a field left over from `earlier` would show
  // up in the comparison below. Without that content the check would prove little, hence the
  // ASSERT.
  ASSERT_TRUE(read_message.ParseFromString(earlier));
  const bool in_place = read(data, size, &read_message);
  EXPECT_EQ(in_place, c.read_in_place);
  if (in_place) {
    // Taking bytes the decoder refuses is an error in itself, and there would be no sound result
    // to compare with.
    ASSERT_TRUE(decodes);
    // The serialized form also shows whether a field is present, so an explicit 0 differs from one
    // never set. The debug text makes a mismatch readable.
    EXPECT_EQ(read_message.SerializeAsString(), decoded.SerializeAsString());
    EXPECT_EQ(read_message.DebugString(), decoded.DebugString());
  }
}

TEST(RelayDataReaderTest, BodyIsReadInPlaceOnlyInThePlainShape) {
  const Bytes plain = PlainDataBody();
  // Some refusals traced: 0x12 0x7f announces 127 bytes for field 2 where only the 4 of the key
  // follow. The cut body leaves the quality item one byte short of its length. In the eleven-byte
  // varint, the tenth byte 0xff is already too large for bit 63.
  const Case cases[] = {
      {"as the link writes it", plain, true},
      {"without quality item",
       Num(1, 5) + Sub(2, Key(1, 2)) + Sub(3, Key(3, 2)), true},
      {"quality item of every field",
       Num(1, 5) + Sub(2, Key(1, 2)) + Sub(3, Key(3, 2)) + Sub(4, FullQos()),
       true},
      {"quality item of its sequence only",
       Num(1, 5) + Sub(2, Key(1, 2)) + Sub(3, Key(3, 2)) + Sub(4, Num(1, 1)),
       true},
      {"largest values",
       Num(1, UINT64_MAX) + Sub(2, Key(UINT64_MAX, 0)) + Sub(3, Key(0, 1)) +
           Sub(4, Num(1, 0xFFFFFFFF) + Num(2, 0xFFFFFFFF) + Num(5, UINT64_MAX)),
       true},
      {"users swapped in order",
       Num(1, 5) + Sub(3, Key(3, 2)) + Sub(2, Key(1, 2)), false},
      {"token repeated",
       Num(1, 5) + Num(1, 6) + Sub(2, Key(1, 2)) + Sub(3, Key(3, 2)), false},
      {"unknown field behind", plain + Num(9, 1), false},
      {"unknown field in a user",
       Num(1, 5) + Sub(2, Key(1, 2) + Num(3, 4)) + Sub(3, Key(3, 2)), false},
      {"sequence wider than its 32 bits",
       Num(1, 5) + Sub(2, Key(1, 2)) + Sub(3, Key(3, 2)) +
           Sub(4, Num(1, 0x100000007)),
       false},
      {"tag in two bytes",
       "\x88\x00" + Varint(5) + Sub(2, Key(1, 2)) + Sub(3, Key(3, 2)), false},
      // The decoder refuses these too.
      {"no receiver", Num(1, 5) + Sub(2, Key(1, 2)), false},
      {"receiver without game",
       Num(1, 5) + Sub(2, Key(1, 2)) + Sub(3, Num(1, 3)), false},
      {"quality item without sequence",
       Num(1, 5) + Sub(2, Key(1, 2)) + Sub(3, Key(3, 2)) + Sub(4, Num(2, 1)),
       false},
      {"cut short", plain.substr(0, plain.size() - 1), false},
      {"nested length past the end", Num(1, 5) + "\x12\x7f" + Key(1, 2), false},
      {"varint of eleven bytes", "\x08" + Bytes(10, '\xff') + "\x01", false},
      {"user given as a number", Num(1, 5) + Num(2, 1) + Sub(3, Key(3, 2)),
       false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    // Every case starts from a message holding the full plain body, so "without quality item" also
    // checks that the old item is gone.
    ExpectAsDecoded<RelayDataPkg>(c, ReadRelayDataPkgInPlace, plain);
  }
}

TEST(RelayDataReaderTest, ClientMessageIsReadInPlaceOnlyWithoutStructures) {
  // The structure sits in a field above 4, so the reader gives up there even though it has already
  // read cmd and token.
  RelayClientMessage connect;
  connect.set_cmd(VELK_CLIENT_MSG_CONNECT_REQ);
  connect.set_token(4);
  connect.mutable_conn_req()->set_message_flag(1);
  // 0x100000006 would turn into command 6 if it were cut to 32 bits. `Sub(1, ...)` has the right
  // field number but the length wire type. In "\x10\xff" the tag of field 2 is followed by a byte
  // that promises another, and the input ends.
  const Case cases[] = {
      {"game data as the link writes it", PlainGameData(), true},
      {"command only", Num(1, VELK_CLIENT_MSG_HEARTBEAT_REQ), true},
      {"a loss of 0 written out", Num(1, 6) + Num(4, 0), true},
      {"connect request", connect.SerializeAsString(), false},
      {"disconnect notice", Num(1, VELK_CLIENT_MSG_DISCONN) + Sub(7, Num(2, 4)),
       false},
      {"token before command", Num(2, 4) + Num(1, 6), false},
      {"unknown field", PlainGameData() + Num(12, 1), false},
      {"command wider than its 32 bits", Num(1, 0x100000006), false},
      // The decoder refuses these too.
      {"no command", Num(2, 4) + Num(3, 1), false},
      {"command as bytes", Sub(1, "\x06"), false},
      {"cut inside a varint", Num(1, 6) + "\x10\xff", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    ExpectAsDecoded<RelayClientMessage>(c, ReadRelayClientMessageInPlace,
                                        PlainGameData());
  }
}

TEST(RelayDataReaderTest, HostMessageIsReadInPlaceOnlyInThePlainShape) {
  // Unlike the other two messages, this one requires nothing at its top level, so the empty input
  // is taken. "\x2a\x05\x08" opens field 5 with a length of 5 and only one byte behind it.
  const Case cases[] = {
      {"data as the connection writes it", PlainHostData(), true},
      {"heartbeat without quality item", Num(1, 5) + Num(2, 9), true},
      {"quality item of every field", Num(1, 4) + Sub(5, FullQos()), true},
      {"empty", "", true},
      {"quality item before the token",
       Num(1, 4) + Sub(5, Num(1, 1)) + Num(2, 9), false},
      {"command repeated", Num(1, 4) + Num(1, 5), false},
      {"unknown field", PlainHostData() + Num(6, 1), false},
      {"token wider than its 32 bits", Num(2, 0x1FFFFFFFF), false},
      // The decoder refuses these too.
      {"quality item without sequence", Num(1, 4) + Sub(5, Num(2, 1)), false},
      {"quality item past the end", Num(1, 4) + "\x2a\x05\x08", false},
      {"token as bytes", Sub(2, "\x01"), false},
  };
  for (const Case& c : cases) {
    ExpectAsDecoded<RelayClientP2P>(c, ReadRelayClientP2PInPlace,
                                    PlainHostData());
  }
}

// Every byte of `original` turned into a few others: whatever the reader
// still takes, the decoder must give alike. Answers how many it took.
template <typename Message, typename Reader>
int ExpectDamagedAsDecoded(const Bytes& original, Reader read) {
  // The values sit at the edges of the format: 0x00 is a tag of field 0, 0x08 and 0x0A are field 1
  // as a varint and as a nested value, 0x7F is the largest one-byte varint, and 0x80 and 0xFF
  // announce a further byte.
  const uint8_t kValues[] = {0x00, 0x01, 0x02, 0x08, 0x0A, 0x7F, 0x80, 0xFF};
  int taken = 0;
  for (size_t at = 0; at < original.size(); ++at) {
    for (uint8_t value : kValues) {
      // A fresh copy each time keeps the damage to one byte. Where the value equals the byte
      // already there, the message stays whole and is taken.
      Bytes damaged = original;
      damaged[at] = static_cast<char>(value);
      const auto* data = reinterpret_cast<const uint8_t*>(damaged.data());
      const auto size = static_cast<uint32_t>(damaged.size());
      SCOPED_TRACE(testing::Message() << "byte " << at << " = " << +value);
      Message in_place;
      // A refusal is always allowed, as the full decoder then gets the bytes. Only what the reader
      // takes has to be proved right.
      if (!read(data, size, &in_place)) continue;
      ++taken;
      Message decoded;
      // EXPECT lets the loop go on, so one run lists every damaged byte that goes wrong, each
      // named by the trace above.
      EXPECT_TRUE(decoded.ParseFromArray(data, static_cast<int>(size)));
      EXPECT_EQ(in_place.SerializeAsString(), decoded.SerializeAsString());
    }
  }
  return taken;
}

// Each count must be above 0: a reader that refused everything would pass the loop without a
// single comparison.
TEST(RelayDataReaderTest, DamagedMessagesReadInPlaceMatchTheDecoder) {
  // Changed values inside the fields are still the plain shape.
  EXPECT_GT(ExpectDamagedAsDecoded<RelayDataPkg>(PlainDataBody(),
                                                 ReadRelayDataPkgInPlace),
            0);
  EXPECT_GT(ExpectDamagedAsDecoded<RelayClientMessage>(
                PlainGameData(), ReadRelayClientMessageInPlace),
            0);
  EXPECT_GT(ExpectDamagedAsDecoded<RelayClientP2P>(PlainHostData(),
                                                   ReadRelayClientP2PInPlace),
            0);
}

}  // namespace
}  // namespace velk::service
