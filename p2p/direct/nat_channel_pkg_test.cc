// The channel packages byte for byte: the fixed form this side writes, the
// variable form a newer peer may send, and every refusal with its code.
#include "p2p/direct/nat_channel_pkg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/p2sp/relay_utils.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"

namespace velk::service {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

// Gives the four bytes most significant first, as lengths stand in both forms: 45 becomes "00 00
// 00 2D ". The trailing space lets callers append more hex without joining two bytes.
std::string Be32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02X %02X %02X %02X ", value >> 24,
                (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  return text;
}

// Counts bytes, not characters, so the spaces in the hex text never enter a length.
size_t ByteCount(const std::string& hex) { return Unhex(hex).size(); }

// A length-delimited field: its tag, the content's length, the content.
std::string Nest(const std::string& tag, const std::string& content) {
  // The length covers the content alone, not the tag or the four length bytes. Nesting has to run
  // from the inside out, since each outer length counts the complete inner field.
  return tag + " " + Be32(static_cast<uint32_t>(ByteCount(content))) + content +
         " ";
}

// A whole package: form byte, total length, the top structure's fields.
std::string Frame(const std::string& form, const std::string& fields) {
  // Unlike a nested length, the total includes the form byte and the length itself, hence the 5. A
  // frame with no fields would announce 5.
  return form + " " + Be32(static_cast<uint32_t>(5 + ByteCount(fields))) +
         fields;
}

// The head as NewPkg fills it: 30 bytes in fields 1 to 6, with the command 1003 as 03 EB. HeadFor
// patches this text by position, so its spacing and the order of the first two fields must stay.
const std::string kHead =
    "12 6D 5B 22 03 EB 33 00 00 00 00 43 11 22 33 44 "
    "54 01 02 03 04 05 06 07 08 63 00 00 00 09";

// These values have to agree with kHead, or no expected package would match. The body keeps its
// defaults, so a caller sets just the fields it cares about.
std::unique_ptr<NatChannelPkg> NewPkg(uint16_t cmd) {
  auto pkg = std::make_unique<NatChannelPkg>();
  pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = cmd;
  pkg->head.token = 0x11223344;
  pkg->head.user_id = 0x0102030405060708;
  pkg->head.pkg_seq = 9;
  return pkg;
}

std::string HeadFor(uint16_t cmd) {
  char text[8];
  std::snprintf(text, sizeof(text), "%02X %02X", cmd >> 8, cmd & 0xFF);
  std::string head = kHead;
  // The command starts at character 12, after the four bytes "12 6D 5B 22" at three characters
  // each, and its two bytes take five characters. For 1005 the text "03 EB" becomes "03 ED".
  return head.replace(12, 5, text);
}

// Returns the hex of whatever was written, even when packing fails. A caller that passes no rc
// sees the bytes but not the failure.
std::string Packed(const NatChannelPkg& pkg, int* rc = nullptr) {
  // Has to hold the largest package packed here, a negotiation answer with 256 ids, whose ids
  // alone take 2048 bytes.
  uint8_t buffer[4096];
  uint32_t written = 0;
  const int result = pkg.Pack(buffer, sizeof(buffer), &written);
  if (rc != nullptr) *rc = result;
  return Hex(std::string(reinterpret_cast<char*>(buffer), written));
}

// Decodes into the caller's package without resetting it first, so a reused package relies on
// Unpack for its fresh state.
int UnpackHex(const std::string& hex, NatChannelPkg* pkg,
              uint32_t* consumed = nullptr) {
  const std::string bytes = Unhex(hex);
  return pkg->Unpack(reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()), consumed);
}

TEST(NatChannelPkgTest, EachCommandPacksToItsFixedForm) {
  struct Case {
    uint16_t cmd;
    std::function<void(NatChannelPkgBody*)> fill;
    // The body member's tag is cmd * 16 + 5 as a varint, even in the fixed form. For 1001 that is
    // 16021: the low seven bits, 0x15, with the continuation bit give 95, and the remaining 125
    // gives 7D.
    std::string member_tag;
    std::string member;
  };
  // Field 1 is uniq_type 0. Field 2 wraps the selected value, whose id equals the type, so the 16
  // bytes sit under tag 05 (id 0, wire type 5).
  const std::string uniq16 =
      "11 00 " + Nest("25", Nest("05",
                                 "00 01 02 03 04 05 06 07 08 09 0A 0B 0C "
                                 "0D 0E 0F"));
  const Case kCases[] = {
      {NAT_CHANNEL_CMD_NEG_REQ,
       [](NatChannelPkgBody* b) {
         b->neg_req.req_num = 1;
         b->neg_req.game_id = 2;
         b->neg_req.channel_id = 3;
         for (int i = 0; i < 16; ++i) b->neg_req.uniq.bytes[i] = i;
         // reserved4 and reserved5 are left at 0, yet tags 44 and 54 are expected with eight zero
         // bytes each, because packing writes them regardless.
         b->neg_req.flags = 6;
       },
       "95 7D",
       "12 00 01 24 00 00 00 00 00 00 00 02 34 00 00 00 00 00 00 00 03 "
       "44 00 00 00 00 00 00 00 00 54 00 00 00 00 00 00 00 00 " +
           Nest("65", uniq16) + "73 00 00 00 06"},
      {NAT_CHANNEL_CMD_NEG_RSP,
       [](NatChannelPkgBody* b) {
         b->neg_rsp.result = 0;
         b->neg_rsp.outer_ip = 0x7F000001;
         b->neg_rsp.outer_isp = 2;
         for (int i = 0; i < 16; ++i) b->neg_rsp.uniq.bytes[i] = i;
         // The count goes out as its own field ahead of the array, and the array's length is in
         // bytes: two ids of eight bytes give 16.
         b->neg_rsp.members.count = 2;
         b->neg_rsp.members.ids[0] = 7;
         b->neg_rsp.members.ids[1] = 8;
       },
       "A5 7D",
       "13 00 00 00 00 23 7F 00 00 01 33 00 00 00 02 " + Nest("45", uniq16) +
           Nest("55", "12 00 02 " + Nest("25",
                                         "00 00 00 00 00 00 00 07 "
                                         "00 00 00 00 00 00 00 08"))},
      {NAT_CHANNEL_CMD_PING_REQ,
       [](NatChannelPkgBody* b) {
         b->ping.ping_seq = 2;
         b->ping.send_time_ms = 500;
       },
       "B5 7D", "13 00 00 00 02 24 00 00 00 00 00 00 01 F4"},
      {NAT_CHANNEL_CMD_PING_RSP,
       [](NatChannelPkgBody* b) {
         // Both ping commands share one structure, so this package differs from the request only
         // in the head's command and the member tag, C5 7D instead of B5 7D.
         b->ping.ping_seq = 2;
         b->ping.send_time_ms = 500;
       },
       "C5 7D", "13 00 00 00 02 24 00 00 00 00 00 00 01 F4"},
      {NAT_CHANNEL_CMD_DATA,
       [](NatChannelPkgBody* b) {
         b->data.data_seq = 4;
         b->data.data_len = 3;
         b->data.msg_flags = 0;
         // message_flag stays at 1 here, so the expected bytes end with the receiver and hold no
         // tag 53.
         b->data.receiver = 77;
       },
       "D5 7D",
       "13 00 00 00 04 23 00 00 00 03 33 00 00 00 00 "
       "44 00 00 00 00 00 00 00 4D"},
      // Another consumer's data: its flag in field 5 (the game network's,
      // 1, is never written, so its packages are today's byte for byte).
      {NAT_CHANNEL_CMD_DATA,
       [](NatChannelPkgBody* b) {
         b->data.data_seq = 4;
         b->data.data_len = 3;
         b->data.msg_flags = 31;
         b->data.receiver = 77;
         b->data.message_flag = 101;
       },
       "D5 7D",
       "13 00 00 00 04 23 00 00 00 03 33 00 00 00 1F "
       "44 00 00 00 00 00 00 00 4D 53 00 00 00 65"},
      {NAT_CHANNEL_CMD_NOTIFY,
       [](NatChannelPkgBody* b) {
         b->notify.data_seq = 5;
         // The type also selects the member inside field 5: 3 picks quit_user, so 77 appears under
         // tag 34 (id 3, eight bytes). Setting another member of info would not reach the wire.
         b->notify.notify_type = NAT_CHANNEL_NOTIFY_USER_QUIT;
         b->notify.info.quit_user = 77;
       },
       "E5 7D",
       "13 00 00 00 05 23 00 00 00 03 33 00 00 00 00 "
       "44 00 00 00 00 00 00 00 00 " +
           Nest("55", "34 00 00 00 00 00 00 00 4D")},
      {NAT_CHANNEL_CMD_BLOCK_MSG_TYPE,
       [](NatChannelPkgBody* b) { b->block.msg_type = 12; }, "F5 7D",
       "13 00 00 00 0C"},
      {NAT_CHANNEL_CMD_UNBLOCK_MSG_TYPE,
       [](NatChannelPkgBody* b) { b->block.msg_type = 12; }, "85 7E",
       "13 00 00 00 0C"},
  };
  for (const Case& c : kCases) {
    // A failure is labelled with the command number alone, and 1005 occurs twice in the table, so
    // the bytes have to tell those two cases apart.
    SCOPED_TRACE(c.cmd);
    auto pkg = NewPkg(c.cmd);
    c.fill(&pkg->body);
    // Starts at a value that is no result code of the codec, so a result that was never stored
    // cannot pass for success.
    int rc = 1;
    const std::string bytes = Packed(*pkg, &rc);
    ASSERT_EQ(rc, kNatPkgOk);
    const std::string expected =
        Frame("99", Nest("15", HeadFor(c.cmd)) +
                        Nest("25", Nest(c.member_tag, c.member)));
    // Passing the expected text through Unhex and Hex gives it the same spacing as the packed
    // bytes; the helpers leave doubled and trailing spaces.
    EXPECT_EQ(bytes, Hex(Unhex(expected)));
    // It reads back to the same bytes.
    auto back = std::make_unique<NatChannelPkg>();
    uint32_t consumed = 0;
    ASSERT_EQ(UnpackHex(bytes, back.get(), &consumed), kNatPkgOk);
    EXPECT_EQ(consumed, ByteCount(bytes));
    EXPECT_EQ(Packed(*back), bytes);
    // The five prefix bytes are enough to learn the total length. The temporary string lives until
    // the end of this full expression; a pointer kept beyond it would dangle.
    EXPECT_EQ(NatTlvGetMsgLength(
                  reinterpret_cast<const uint8_t*>(Unhex(bytes).data()), 5),
              static_cast<int32_t>(ByteCount(bytes)));
  }
}

TEST(NatChannelPkgTest, VariableFormDecodes) {
  // A data package (token 7, sender 300, seq 9; data seq 5, 3 bytes) with
  // its payload behind the total length.
  const std::string data =
      "AA 00 00 00 2D 15 00 00 00 10 10 DB DA 01 20 ED 07 30 00 40 07 50 AC 02 "
      "60 09 25 00 00 00 0E D5 7D 00 00 00 08 10 05 20 03 30 00 40 00 "
      "61 62 63";
  auto pkg = std::make_unique<NatChannelPkg>();
  uint32_t consumed = 0;
  ASSERT_EQ(UnpackHex(data, pkg.get(), &consumed), kNatPkgOk);
  // Prefix 5, head field 21 and body field 19 make 45 of the 48 bytes. The position stops right
  // before the payload 61 62 63, so a receiver can find the data there.
  EXPECT_EQ(consumed, 45u);
  // Varints carry seven bits per byte, lowest first: DB DA 01 is 91 + 90 * 128 + 1 * 16384 =
  // 27995, which is 0x6D5B. Nested lengths keep their four big-endian bytes in this form too.
  EXPECT_EQ(pkg->head.magic, NAT_CHANNEL_PKG_MAGIC);
  EXPECT_EQ(pkg->head.cmd, NAT_CHANNEL_CMD_DATA);
  EXPECT_EQ(pkg->head.token, 7u);
  EXPECT_EQ(pkg->head.user_id, 300u);
  EXPECT_EQ(pkg->head.pkg_seq, 9u);
  EXPECT_EQ(pkg->body.data.data_seq, 5u);
  EXPECT_EQ(pkg->body.data.data_len, 3u);
  EXPECT_EQ(pkg->body.data.receiver, 0u);
  EXPECT_EQ(pkg->body.data.message_flag, 1u);  // no field 5: the game's

  // A negotiation answer: token 42, outer address 5, carrier 2, members 1
  // and 300 as varints.
  const std::string neg =
      "AA 00 00 00 39 15 00 00 00 0F 10 DB DA 01 20 EA 07 30 00 40 2A 50 01 "
      "60 01 25 00 00 00 1B A5 7D 00 00 00 15 10 00 20 05 30 02 "
      "55 00 00 00 0A 10 02 25 00 00 00 03 01 AC 02";
  // This answer has no field 4, so a decode has to succeed without a uniq.
  ASSERT_EQ(UnpackHex(neg, pkg.get()), kNatPkgOk);
  EXPECT_EQ(pkg->head.cmd, NAT_CHANNEL_CMD_NEG_RSP);
  EXPECT_EQ(pkg->head.token, 42u);
  EXPECT_EQ(pkg->body.neg_rsp.result, 0u);
  EXPECT_EQ(pkg->body.neg_rsp.outer_ip, 5u);
  EXPECT_EQ(pkg->body.neg_rsp.outer_isp, 2u);
  // The array takes three bytes for two ids (01, then AC 02), so in this form the number of ids
  // cannot be had by dividing the length by eight.
  ASSERT_EQ(pkg->body.neg_rsp.members.count, 2u);
  EXPECT_EQ(pkg->body.neg_rsp.members.ids[0], 1u);
  EXPECT_EQ(pkg->body.neg_rsp.members.ids[1], 300u);

  // The writer of the variable form gives bytes that read back alike.
  uint8_t buffer[256];
  uint32_t written = 0;
  ASSERT_EQ(PackNatChannelPkgVariable(*pkg, buffer, sizeof(buffer), &written),
            kNatPkgOk);
  EXPECT_EQ(buffer[0], kNatChannelFormVariable);
  auto again = std::make_unique<NatChannelPkg>();
  ASSERT_EQ(again->Unpack(buffer, written, nullptr), kNatPkgOk);
  // Comparing packed bytes leaves out the presence bits, which may differ: the writer puts out the
  // uniq that the first decode did not receive.
  EXPECT_EQ(Packed(*again), Packed(*pkg));
}

TEST(NatChannelPkgTest, EachResultCode) {
  // The negotiation answers in the table reuse this ping head. That works because the reader
  // follows the body member's tag, not the head's command.
  const std::string head = Nest("15", HeadFor(NAT_CHANNEL_CMD_PING_REQ));
  const std::string ping = "13 00 00 00 02 24 00 00 00 00 00 00 01 F4";
  struct Case {
    const char* name;
    std::string hex;
    // kNatPkgShort means the input ends too early: a total of 64 with six bytes given.
    // kNatPkgBadLength means the lengths contradict each other: a head of nine bytes in a total of
    // 10 that the prefix and the head's own tag and length already fill.
    int rc;
  } const kCases[] = {
      {"four bytes", "99 00 00 00", kNatPkgShort},
      {"another form", "98 00 00 00 05", kNatPkgBadForm},
      {"total beyond the datagram", "99 00 00 00 40 15", kNatPkgShort},
      {"total below the prefix", "99 00 00 00 03 15 00", kNatPkgBadLength},
      {"nested length past its container", "99 00 00 00 0A 15 00 00 00 09",
       kNatPkgBadLength},
      {"a field past its structure", Frame("99", "15 00 00 00 02 12 6D 5B"),
       kNatPkgBadLength},
      {"wire type 6 in a skipped field",
       Frame("99", Nest("15", HeadFor(1003) + " 96 01")), kNatPkgBadWireType},
      {"head without pkg_seq",
       Frame("99", Nest("15", HeadFor(1003).substr(0, 3 * 25 - 1))),
       kNatPkgMissingField},
      {"ping without send time",
       Frame("99", head + Nest("25", Nest("B5 7D", "13 00 00 00 02"))),
       kNatPkgMissingField},
      {"empty array",
       Frame("99", head + Nest("25", Nest("A5 7D",
                                          "13 00 00 00 00 " +
                                              Nest("55", "12 00 01 " +
                                                             Nest("25", ""))))),
       kNatPkgEmptyArray},
      {"more ids than a uniq holds",
       Frame(
           "99",
           head +
               Nest("25",
                    Nest("A5 7D",
                         "13 00 00 00 00 " +
                             Nest("45",
                                  "11 00 " +
                                      Nest("25",
                                           Nest("05",
                                                "00 01 02 03 04 05 06 07 08 09 "
                                                "0A 0B 0C 0D 0E 0F 10")))))),
       kNatPkgBadLength},
      {"a complete ping", Frame("99", head + Nest("25", Nest("B5 7D", ping))),
       kNatPkgOk},
  };
  for (const Case& c : kCases) {
    // A new package for each case, since fields decoded before a failure stay and could leak into
    // the next one.
    auto pkg = std::make_unique<NatChannelPkg>();
    EXPECT_EQ(UnpackHex(c.hex, pkg.get()), c.rc) << c.name;
  }
  auto pkg = NewPkg(NAT_CHANNEL_CMD_PING_REQ);
  EXPECT_EQ(pkg->Unpack(nullptr, 10, nullptr), kNatPkgNullBuffer);
  uint8_t buffer[2048];
  EXPECT_EQ(pkg->Pack(nullptr, 10, nullptr), kNatPkgNullBuffer);
  EXPECT_EQ(pkg->Pack(buffer, 0, nullptr), kNatPkgNullBuffer);
  uint32_t written = 0;
  // The prefix takes 5 bytes and the head field 35, so 30 bytes run out inside the head, before
  // the body is reached.
  EXPECT_EQ(pkg->Pack(buffer, 30, &written), kNatPkgNoSpace);
  // The prefix still carries what was written.
  EXPECT_EQ(NatTlvGetMsgLength(buffer, written), static_cast<int32_t>(written));
  // The neighbours of the valid range 1001 to 1008, and 0, the command of a default package.
  for (uint16_t cmd : {1000, 1009, 0}) {
    pkg->head.cmd = cmd;
    EXPECT_EQ(pkg->Pack(buffer, sizeof(buffer), nullptr), kNatPkgNoMember)
        << cmd;
  }
  pkg->head.cmd = NAT_CHANNEL_CMD_NEG_REQ;
  // One above the last known type, 3. The command was made valid first, so the refusal comes from
  // this inner selector.
  pkg->body.neg_req.uniq.uniq_type = 4;
  EXPECT_EQ(pkg->Pack(buffer, sizeof(buffer), nullptr), kNatPkgNoMember);
  pkg->head.cmd = NAT_CHANNEL_CMD_NOTIFY;
  pkg->body.notify.notify_type = 0;
  EXPECT_EQ(pkg->Pack(buffer, sizeof(buffer), nullptr), kNatPkgNoMember);
  // The bad uniq_type and notify_type set above remain, but the command no longer selects those
  // members, so they play no part in this result.
  pkg->head.cmd = NAT_CHANNEL_CMD_NEG_RSP;
  pkg->body.neg_rsp.members.count = 257;
  // 257 ids would need 2056 bytes, more than the buffer holds. Getting this code rather than
  // kNatPkgNoSpace requires the count to be checked before the ids use up the space.
  EXPECT_EQ(pkg->Pack(buffer, sizeof(buffer), nullptr), kNatPkgTooManyMembers);
}

TEST(NatChannelPkgTest, ReadersAreLenient) {
  const std::string ping =
      Nest("25", Nest("B5 7D", "13 00 00 00 02 24 00 00 00 00 00 00 01 F4"));
  // All four decodes share this package, so each also has to cope with what the one before left in
  // it.
  auto pkg = std::make_unique<NatChannelPkg>();
  // An unknown field (id 9, four bytes) in the head is skipped.
  ASSERT_EQ(
      UnpackHex(
          Frame("99", Nest("15", HeadFor(1003) + " 93 01 00 00 00 01") + ping),
          pkg.get()),
      kNatPkgOk);
  EXPECT_EQ(pkg->body.ping.send_time_ms, 500u);
  // A repeated token: the last one wins and counts once.
  ASSERT_EQ(
      UnpackHex(
          Frame("99", Nest("15", HeadFor(1003) + " 43 00 00 00 05") + ping),
          pkg.get()),
      kNatPkgOk);
  EXPECT_EQ(pkg->head.token, 5u);
  // A body member other than the head's command sets the command.
  ASSERT_EQ(UnpackHex(Frame("99", Nest("15", HeadFor(1001)) + ping), pkg.get()),
            kNatPkgOk);
  // The head said 1001 while the body held tag B5 7D, which is member 1003.
  EXPECT_EQ(pkg->head.cmd, NAT_CHANNEL_CMD_PING_REQ);
  // No body at all: the command stays.
  ASSERT_EQ(UnpackHex(Frame("99", Nest("15", HeadFor(1005))), pkg.get()),
            kNatPkgOk);
  EXPECT_EQ(pkg->head.cmd, NAT_CHANNEL_CMD_DATA);
  // Bit 0 stands for the head, field 1. The previous decode also had a body, field 2, so a bit
  // left over from it would make this 3.
  EXPECT_EQ(pkg->present, 1u);
}

TEST(NatChannelPkgTest, MemberListsCarryTheirIds) {
  auto pkg = NewPkg(NAT_CHANNEL_CMD_NEG_RSP);
  pkg->body.neg_rsp.members.count = 0;
  // With the default count of 0, the list is three bytes long, field 1 alone. An array field of
  // length 0 must not be written, because the reader refuses it with kNatPkgEmptyArray.
  const std::string none = Packed(*pkg);
  // Only the count, no array.
  EXPECT_NE(none.find("55 00 00 00 03 12 00 00"), std::string::npos);
  // The largest count allowed, filling ids completely; the last one is 1000 + 255 = 1255.
  pkg->body.neg_rsp.members.count = 256;
  for (int i = 0; i < 256; ++i) pkg->body.neg_rsp.members.ids[i] = 1000 + i;
  auto back = std::make_unique<NatChannelPkg>();
  ASSERT_EQ(UnpackHex(Packed(*pkg), back.get()), kNatPkgOk);
  ASSERT_EQ(back->body.neg_rsp.members.count, 256u);
  EXPECT_EQ(back->body.neg_rsp.members.ids[255], 1255u);
}

}  // namespace
}  // namespace velk::service
