// velk_sandbox_stun answered from a plain UDP socket: where each answer comes
// from and what it says, per mode, and the faults it makes on demand.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "p2p/relay/stun_message.h"
#include "platform/socket_io.h"
#include "sandbox/stun/sandbox_stun_process.h"

namespace velk::sandbox {
namespace {

namespace pf = velk::platform;
using service::StunAddress;
using service::StunMessage;

// Starts a fresh server process for each scenario and talks to it over loopback with a small UDP
// client. Requests carry a test number in the first id byte, which the server prints and uses to
// choose faults and ignored requests. Replies are checked for their sender, their decoded content
// and, for cookie requests, their raw bytes. A missing reply is a result too: it shows that the
// mode or option held the answer back. Addresses here are in host order and are converted at the
// socket calls.
constexpr uint32_t kPrimary = 0x7F000002;
constexpr uint32_t kSecond = 0x7F000003;

struct Reply {
  StunAddress from;
  StunMessage message;
  // The decoder's verdict on the datagram. The message is kept even when this is false, and the
  // bad_length case still reads its id.
  bool whole = false;
  size_t size = 0;
  std::vector<uint8_t> bytes;
};

class Client {
 public:
  Client() {
    int error = 0;
    socket_ = pf::BindUdp(htonl(0x7F000001), 0, &port_, &error);
    pf::SetSocketNonBlocking(socket_, true, &error);
  }
  ~Client() { pf::CloseSocket(socket_); }

  void Send(uint8_t test, bool change_ip, bool change_port, uint16_t to_port) {
    // The last byte, 7, is the one the wrong_id fault alters: 7 ^ 0x5A gives 0x5D, so a check for
    // 7 tells the two apart.
    uint8_t id[service::kStunIdSize] = {test, 9, 9, 9, 9, 9, 9, 9,
                                        9,    9, 9, 9, 9, 9, 9, 7};
    uint8_t buffer[64];
    const size_t size = service::StunMsgEncode(
        service::StunBuildBindingRequest(id, change_ip, change_port), buffer,
        sizeof buffer);
    int error = 0;
    pf::SendToIpv4(socket_, buffer, size, htonl(kPrimary), htons(to_port),
                   &error);
  }

  // Raw bytes to `ip`:`to_port` (host order).
  void SendBytes(const std::vector<uint8_t>& bytes, uint32_t ip,
                 uint16_t to_port) {
    int error = 0;
    pf::SendToIpv4(socket_, bytes.data(), bytes.size(), htonl(ip),
                   htons(to_port), &error);
  }

  // The next datagram within `wait_ms`, decoded.
  std::optional<Reply> Next(int wait_ms = 300) {
    // Silence costs the full wait, which is why the tests that expect no answer pass a shorter
    // one.
    if (pf::WaitSocket(socket_, pf::SocketWaitFor::kRead, wait_ms) !=
        pf::SocketWaitResult::kReady) {
      return std::nullopt;
    }
    uint8_t buffer[2048];
    uint32_t ip = 0;
    uint16_t port = 0;
    int error = 0;
    const long got =
        pf::ReceiveFromIpv4(socket_, buffer, sizeof buffer, &ip, &port, &error);
    if (got < 0) return std::nullopt;
    Reply reply;
    reply.from = {ntohl(ip), ntohs(port)};
    reply.size = static_cast<size_t>(got);
    reply.whole = service::StunMsgDecode(buffer, reply.size, &reply.message);
    reply.bytes.assign(buffer, buffer + reply.size);
    return reply;
  }

  uint16_t port() const { return ntohs(port_); }

 private:
  pf::SocketHandle socket_ = pf::kInvalidSocket;
  // Network order, as BindUdp stored it; port() converts.
  uint16_t port_ = 0;
};

TEST(SandboxStunTest, AnswersComeFromTheSocketTheChangeRequestNames) {
  SandboxStunProcess stun;
  std::string error;
  ASSERT_TRUE(stun.Start({"--mode", "open"}, &error)) << error;
  const uint16_t s = stun.port();
  Client client;
  // The server flips bit 1 of the socket index for a change of IP and bit 0 for a change of port.
  // From index 0, both flags lead to index 3, the second address on S+1.
  struct Case {
    bool change_ip, change_port;
    StunAddress from;
  } kCases[] = {{false, false, {kPrimary, s}},
                {true, false, {kSecond, s}},
                {false, true, {kPrimary, uint16_t(s + 1)}},
                {true, true, {kSecond, uint16_t(s + 1)}}};
  for (const Case& c : kCases) {
    client.Send(1, c.change_ip, c.change_port, s);
    auto reply = client.Next();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->from, c.from);
    EXPECT_TRUE(reply->whole);
    EXPECT_EQ(reply->message.mapped_address,
              (StunAddress{0x7F000001, client.port()}));
    // CHANGED-ADDRESS names the second address and second port whichever socket answers, so it is
    // the same in all four cases.
    EXPECT_EQ(reply->message.changed_address,
              (StunAddress{kSecond, uint16_t(s + 1)}));
    EXPECT_EQ(reply->message.id[15], 7);
  }
}

TEST(SandboxStunTest, ModesLetThroughWhatTheirNatWould) {
  struct Case {
    const char* mode;
    bool plain, change_ip, change_port;
    uint32_t mapped_ip;
  } kCases[] = {
      {"full_cone", true, true, true, 0x7F000064},
      {"restricted", true, false, true, 0x7F000064},
      {"port_restricted", true, false, false, 0x7F000064},
      {"symmetric", true, false, false, 0x7F000064},
      {"filtered", true, false, false, 0x7F000001},
      {"blocked", false, false, false, 0},
  };
  for (const Case& c : kCases) {
    SandboxStunProcess stun;
    std::string error;
    ASSERT_TRUE(stun.Start({"--mode", c.mode}, &error)) << error;
    Client client;
    client.Send(1, false, false, stun.port());
    auto plain = client.Next();
    ASSERT_EQ(plain.has_value(), c.plain) << c.mode;
    if (plain) {
      EXPECT_EQ(plain->message.mapped_address.ip, c.mapped_ip);
    }
    client.Send(2, true, false, stun.port());
    EXPECT_EQ(client.Next(150).has_value(), c.change_ip) << c.mode;
    // Restricted compares only the IP, so an answer from S+1 on the same address passes, while
    // port_restricted, symmetric and filtered need the same port as well.
    client.Send(3, false, true, stun.port());
    EXPECT_EQ(client.Next(150).has_value(), c.change_port) << c.mode;
  }
}

TEST(SandboxStunTest, FaultsChangeOnlyTheNamedTests) {
  // wrong_id and foreign_source leave the message well formed. bad_length appends 4 bytes that the
  // header does not count, so decoding fails although the id is intact.
  struct Case {
    const char* fault;
    bool first_whole;  // the first datagram of test 2's answer
    bool first_id_kept;
    uint32_t first_from_ip;
  } kCases[] = {
      {"wrong_id", true, false, kPrimary},
      {"foreign_source", true, true, 0x7F000004},
      {"bad_length", false, true, kPrimary},
  };
  for (const Case& c : kCases) {
    SandboxStunProcess stun;
    std::string error;
    ASSERT_TRUE(stun.Start({"--fault", c.fault, "--fault-test", "2"}, &error))
        << error;
    Client client;
    // Test 2 without the change flag: the fault, from the primary address.
    client.Send(2, false, false, stun.port());
    auto faulty = client.Next();
    ASSERT_TRUE(faulty.has_value()) << c.fault;
    EXPECT_EQ(faulty->whole, c.first_whole) << c.fault;
    EXPECT_EQ(faulty->message.id[15] == 7, c.first_id_kept) << c.fault;
    EXPECT_EQ(faulty->from.ip, c.first_from_ip) << c.fault;
    // The same server must answer test 1 unaltered, since only 2 is in its set of faulty tests.
    client.Send(1, false, false, stun.port());
    auto clean = client.Next();
    ASSERT_TRUE(clean.has_value()) << c.fault;
    EXPECT_TRUE(clean->whole);
    EXPECT_EQ(clean->message.id[15], 7);
    EXPECT_EQ(clean->from.ip, kPrimary);
  }
}

TEST(SandboxStunTest, GarbageComesBeforeTheAnswerAndFirstRequestsCanBeIgnored) {
  SandboxStunProcess stun;
  std::string error;
  // Without --fault-test the garbage fault applies to every test. The ignore count covers the
  // first two requests with id byte 1, so the third is the first to be answered.
  ASSERT_TRUE(stun.Start({"--fault", "garbage", "--ignore-test1", "2"}, &error))
      << error;
  Client client;
  client.Send(1, false, false, stun.port());
  client.Send(1, false, false, stun.port());
  EXPECT_FALSE(client.Next(150).has_value());
  client.Send(1, false, false, stun.port());
  auto noise = client.Next();
  ASSERT_TRUE(noise.has_value());
  // The noise datagram is 32 random bytes, sent just before the real answer from the same socket.
  EXPECT_EQ(noise->size, 32u);
  auto answer = client.Next();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->whole);
}

// A request of a standard client: the magic cookie, then `attrs` (type and
// a 4-byte value each).
std::vector<uint8_t> CookieRequest(
    const std::vector<std::pair<uint16_t, uint32_t>>& attrs) {
  // The length field counts 8 bytes per attribute, a 4-byte header and a 4-byte value, and leaves
  // out the 20-byte message header. Its high byte is fixed at 0, so at most 31 attributes fit.
  std::vector<uint8_t> bytes = {
      0x00, 0x01, 0,    static_cast<uint8_t>(8 * attrs.size()),
      0x21, 0x12, 0xA4, 0x42};
  for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<uint8_t>(0x30 + i));
  for (const auto& [type, value] : attrs) {
    // Type and length share the first word, written high byte first: {0x0003, 6} becomes 00 03 00
    // 04 00 00 00 06.
    for (uint32_t word : {uint32_t{type} << 16 | 4u, value}) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(word >> shift));
      }
    }
  }
  return bytes;
}

// Reads big-endian; the caller makes sure that at + 1 is inside the vector.
uint16_t At16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The value of the first attribute of `type` in an answer, empty for none.
std::vector<uint8_t> AttributeOf(const std::vector<uint8_t>& b, uint16_t type) {
  // Starts after the 20-byte header and stops at an attribute that would run past the end.
  for (size_t at = 20; at + 4 <= b.size();) {
    const size_t length = At16(b, at + 2);
    if (at + 4 + length > b.size()) break;
    if (At16(b, at) == type) {
      return std::vector<uint8_t>(b.begin() + at + 4,
                                  b.begin() + at + 4 + length);
    }
    // Values are padded to a multiple of 4 that the length leaves out: a length of 5 advances by 4
    // + 8 = 12.
    at += 4 + (length + 3) / 4 * 4;
  }
  return {};
}

TEST(SandboxStunTest, StandardClientsReadTheirAnswers) {
  // One address given: the stand-in serves it alone, on four ports.
  SandboxStunProcess stun;
  std::string error;
  ASSERT_TRUE(stun.Start({"--ip", "127.0.0.5"}, &error)) << error;
  const uint16_t s = stun.port();
  Client client;
  // CHANGE-REQUEST (change IP and port) with the cookie: the other address's
  // second port answers, and the mapped address comes XOR'ed.
  client.SendBytes(CookieRequest({{0x0003, 6}}), 0x7F000005, s);
  auto reply = client.Next();
  ASSERT_TRUE(reply.has_value());
  // With one address the "second" one is ports S+2 and S+3. The value 6 sets both change flags,
  // which selects index 3 and so S+3.
  EXPECT_EQ(reply->from, (StunAddress{0x7F000005, uint16_t(s + 3)}));
  ASSERT_GE(reply->bytes.size(), 20u);
  EXPECT_EQ(At16(reply->bytes, 0), 0x0101);
  const std::vector<uint8_t> xored = AttributeOf(reply->bytes, 0x0020);
  ASSERT_EQ(xored.size(), 8u);
  // The value holds the port at offset 2 and the address at offset 4. The port is XOR'ed with the
  // upper half of the cookie, the address with all of it.
  EXPECT_EQ(At16(xored, 2) ^ 0x2112, client.port());
  EXPECT_EQ((uint32_t{At16(xored, 4)} << 16 | At16(xored, 6)) ^ 0x2112A442u,
            0x7F000001u);
  // An attribute of the required range it does not know: 420, naming it.
  client.SendBytes(CookieRequest({{0x7777, 1}}), 0x7F000005, s);
  reply = client.Next();
  ASSERT_TRUE(reply.has_value());
  // A refusal leaves from the socket that received the request, here S.
  EXPECT_EQ(reply->from, (StunAddress{0x7F000005, s}));
  EXPECT_EQ(At16(reply->bytes, 0), 0x0111);
  ASSERT_TRUE(reply->whole);
  // The code 420 is carried as class 4 and number 20.
  EXPECT_EQ(reply->message.error_code.error_class, 4);
  EXPECT_EQ(reply->message.error_code.number, 20);
  ASSERT_FALSE(reply->message.unknown_attributes.empty());
  EXPECT_EQ(reply->message.unknown_attributes[0], 0x7777);
}

}  // namespace
}  // namespace velk::sandbox
