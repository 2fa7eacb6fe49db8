// The STUN client's server parser and the requests a probe sends, caught by
// a socket that never answers.
#include "p2p/relay/stun_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "p2p/relay/stun_message.h"
#include "platform/socket_io.h"

namespace velk::service {
namespace {

namespace pf = velk::platform;

TEST(StunClientTest, ServerTextGivesHostAndPort) {
  struct Case {
    const char* text;
    uint16_t default_port;
    bool ok;
    StunAddress expected;
  } kCases[] = {
      {"127.0.0.2:3478", 8000, true, {0x7F000002, 3478}},
      {"127.0.0.2", 8000, true, {0x7F000002, 8000}},
      {"127.0.0.2:12ab", 8000, true, {0x7F000002, 8000}},
      {"127.0.0.2:1024", 8000, true, {0x7F000002, 1024}},
      {"127.0.0.2:65534", 8000, true, {0x7F000002, 65534}},
      {"localhost:5000", 8000, true, {0x7F000001, 5000}},
      {"127.0.0.2:80", 8000, false, {}},
      {"127.0.0.2:1023", 8000, false, {}},
      {"127.0.0.2:65535", 8000, false, {}},
      {"127.0.0.2:99999999999999999999", 8000, false, {}},
      {"127.0.0.2:", 8000, false, {}},
      {"127.0.0.2", 80, false, {}},
      {"1.2.3", 8000, false, {}},
      {"", 8000, false, {}},
      {":8000", 8000, false, {}},
  };
  for (const Case& c : kCases) {
    StunAddress got;
    EXPECT_EQ(StunResolveServer(c.text, c.default_port, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

// The rows run in one process with different expected values, so ProcessStunProbeTiming has to
// read the environment on each call; a value kept from the first row would fail the second. A
// setting counts whole or not at all: "20ms" gives 150, not 20, and 99999999999 does not fit in 32
// bits.
TEST(StunClientTest, TimingSettingsReplaceTheDefaultsOnlyWithNumbers) {
  struct Case {
    const char* wait;
    const char* pause;
    uint32_t wait_ms;
    uint32_t pause_ms;
  } kCases[] = {{nullptr, nullptr, 150, 100},
                {"20", "3", 20, 3},
                {"20ms", "", 150, 100},
                {"-5", "99999999999", 150, 100}};
  for (const Case& c : kCases) {
    // Unset and empty are separate cases, and setenv must not be given a null value, so null
    // removes the variable instead.
    auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    };
    set("VELK_STUN_WAIT_MS", c.wait);
    set("VELK_STUN_PAUSE_MS", c.pause);
    const StunProbeTiming timing = ProcessStunProbeTiming();
    EXPECT_EQ(timing.wait_ms, c.wait_ms) << (c.wait ? c.wait : "unset");
    EXPECT_EQ(timing.pause_ms, c.pause_ms) << (c.pause ? c.pause : "unset");
  }
  // The environment belongs to the whole process, so the last row's values are removed before
  // other tests run.
  unsetenv("VELK_STUN_WAIT_MS");
  unsetenv("VELK_STUN_PAUSE_MS");
}

// One datagram as the silent socket received it, with the sender's port already turned to host
// order.
struct Caught {
  uint16_t from_port;
  std::vector<uint8_t> bytes;
};

// The fixed local port 32767 puts the second socket on 32768, so the source port of a datagram
// tells which socket sent it.
TEST(StunClientTest, ProbeSendsTheTwentyEightByteRequestsFromBothSockets) {
  int error = 0;
  uint16_t port = 0;
  pf::SocketHandle silent = pf::BindUdp(htonl(0x7F000005), 0, &port, &error);
  ASSERT_NE(silent, pf::kInvalidSocket);
  StunProbeEnv env;
  env.timing = {5, 1};
  // Constant random bytes make the transaction ids predictable, which lets whole datagrams be
  // compared below.
  env.random = [](void* out, size_t size) {
    std::memset(out, 0xAB, size);
    return true;
  };
  // Both flags start true so that the false values checked at the end must have been written by
  // the probe.
  int result = 0;
  StunAddress local{0x7F000001, 0};
  bool preserved = true, hairpin = true;
  // The probe blocks until it has a result, so it runs on its own thread while this one collects
  // the datagrams. The locals it captures by reference are read again only after the join.
  std::thread probe([&] {
    result = RunNatTypeProbe({0x7F000005, ntohs(port)}, &preserved, &hairpin,
                             32767, &local, env);
  });
  std::vector<Caught> caught;
  // A full second without a datagram ends the collection. That is far longer than the 5 ms wait
  // and 1 ms pause set above, so a gap between rounds does not end it early.
  while (pf::WaitSocket(silent, pf::SocketWaitFor::kRead, 1000) ==
         pf::SocketWaitResult::kReady) {
    uint8_t buffer[256];
    uint32_t ip = 0;
    uint16_t from = 0;
    const long got =
        pf::ReceiveFromIpv4(silent, buffer, sizeof buffer, &ip, &from, &error);
    if (got > 0) caught.push_back({ntohs(from), {buffer, buffer + got}});
  }
  probe.join();
  pf::CloseSocket(silent);
  EXPECT_EQ(result, kStunProbeBlocked);
  EXPECT_FALSE(preserved);
  EXPECT_FALSE(hairpin);
  // Seven rounds of tests 1, 2 and 3; nothing of tests I2 and the hairpin.
  ASSERT_EQ(caught.size(), 21u);
  // Test 1 leaves from the first socket with no flags; tests 2 and 3 leave from the second, asking
  // for a change of IP (4) and of port (2).
  struct Expected {
    uint16_t from_port;
    uint8_t test;
    uint8_t flags;
  } kRound[] = {{32767, 1, 0}, {32768, 2, 4}, {32768, 3, 2}};
  for (size_t i = 0; i < caught.size(); ++i) {
    const Expected& e = kRound[i % 3];
    // The 28 bytes are a 20-byte header and one 8-byte attribute: request type 0x0001, length 8,
    // an id whose first byte is the test number and whose other 15 are the random fill, then
    // CHANGE-REQUEST with a 4-byte value.
    std::vector<uint8_t> expected = {0x00, 0x01, 0x00, 0x08, e.test};
    expected.insert(expected.end(), 15, 0xAB);
    expected.insert(expected.end(), {0x00, 0x03, 0x00, 0x04, 0, 0, 0, e.flags});
    EXPECT_EQ(caught[i].from_port, e.from_port) << i;
    EXPECT_EQ(caught[i].bytes, expected) << i;
  }
}

// A port named by the caller is not swapped for another when it is taken, unlike a drawn one, so
// the probe ends with the socket error.
TEST(StunClientTest, BusyPortIsASocketError) {
  int error = 0;
  uint16_t port = 0;
  pf::SocketHandle taken = pf::BindUdp(0, 0, &port, &error);
  ASSERT_NE(taken, pf::kInvalidSocket);
  StunProbeEnv env;
  env.timing = {5, 1};
  StunAddress local{0x7F000001, 0};
  bool preserved = false, hairpin = false;
  // Socket B would need the port after; socket A the taken one.
  EXPECT_EQ(RunNatTypeProbe({0x7F000005, 3478}, &preserved, &hairpin,
                            ntohs(port), &local, env),
            kStunProbeSocketError);
  pf::CloseSocket(taken);
}

// A drawn port that is taken is not the network's fault: the probe draws
// again and runs from the next pair.
TEST(StunClientTest, TakenDrawnPortIsDrawnAgain) {
  int error = 0;
  uint16_t unused = 0;
  // A taken port in the drawn range whose next two are free now.
  pf::SocketHandle taken = pf::kInvalidSocket;
  uint16_t taken_port = 0;
  // Looks for a port P that can be held while P+2 and P+3 are free. With P = 20001 the first draw
  // fails on 20001 and the second uses 20003 and 20004. The bound of 32000 keeps all of them
  // inside the drawn range, which ends at 32767.
  for (uint16_t port = 20001; port < 32000 && taken == pf::kInvalidSocket;
       port += 7) {
    pf::SocketHandle next = pf::BindUdp(0, htons(port + 2), &unused, &error);
    pf::SocketHandle after = pf::BindUdp(0, htons(port + 3), &unused, &error);
    if (next != pf::kInvalidSocket && after != pf::kInvalidSocket) {
      taken = pf::BindUdp(0, htons(port), &unused, &error);
      taken_port = port;
    }
    // The two trial sockets are closed again because the probe itself has to bind these ports.
    if (next != pf::kInvalidSocket) pf::CloseSocket(next);
    if (after != pf::kInvalidSocket) pf::CloseSocket(after);
  }
  ASSERT_NE(taken, pf::kInvalidSocket);
  uint16_t port = 0;
  pf::SocketHandle silent = pf::BindUdp(htonl(0x7F000005), 0, &port, &error);
  ASSERT_NE(silent, pf::kInvalidSocket);
  StunProbeEnv env;
  env.timing = {5, 1};
  std::vector<uint16_t> draws = {taken_port, uint16_t(taken_port + 2)};
  size_t port_draws = 0;
  env.random = [&](void* out, size_t size) {
    // A two-byte request is taken as a port draw and gets the prepared values in turn; other
    // sizes, such as the ids, get the constant fill.
    if (size == sizeof(uint16_t) && port_draws < draws.size()) {
      std::memcpy(out, &draws[port_draws++], size);
    } else {
      std::memset(out, 0xAB, size);
    }
    return true;
  };
  StunAddress local{0x7F000001, 0};
  bool preserved = false, hairpin = false;
  std::vector<uint16_t> from_ports;
  int result = 0;
  std::thread probe([&] {
    result = RunNatTypeProbe({0x7F000005, ntohs(port)}, &preserved, &hairpin, 0,
                             &local, env);
  });
  while (pf::WaitSocket(silent, pf::SocketWaitFor::kRead, 1000) ==
         pf::SocketWaitResult::kReady) {
    uint8_t buffer[256];
    uint32_t ip = 0;
    uint16_t from = 0;
    if (pf::ReceiveFromIpv4(silent, buffer, sizeof buffer, &ip, &from, &error) >
        0) {
      from_ports.push_back(ntohs(from));
    }
  }
  probe.join();
  pf::CloseSocket(silent);
  // The taken port stays bound until the probe has joined, since the first draw would succeed if
  // it were released earlier.
  pf::CloseSocket(taken);
  EXPECT_EQ(result, kStunProbeBlocked);
  EXPECT_EQ(port_draws, 2u);
  ASSERT_FALSE(from_ports.empty());
  // The first request of a round leaves from the first socket, so its source port is the port that
  // was finally drawn.
  EXPECT_EQ(from_ports[0], taken_port + 2);
}

// An answer counts only when it decodes whole: one whose attributes stop at
// an unknown mandatory one carries the right id and a mapped address, yet
// says nothing the probe may take.
TEST(StunClientTest, AnswerThatDoesNotDecodeIsIgnored) {
  struct Case {
    const char* name;
    bool garbled;
    bool blocked;
  } const kCases[] = {
      {"whole answer", false, false},
      {"answer with an unknown mandatory attribute", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    uint16_t port = 0;
    pf::SocketHandle server = pf::BindUdp(htonl(0x7F000005), 0, &port, &error);
    ASSERT_NE(server, pf::kInvalidSocket);
    std::atomic<bool> done{false};
    std::thread answer([&] {
      // The short 50 ms wait lets the loop look at `done` regularly, so the thread ends soon after
      // the probe even when no more requests come.
      while (!done) {
        if (pf::WaitSocket(server, pf::SocketWaitFor::kRead, 50) !=
            pf::SocketWaitResult::kReady) {
          continue;
        }
        uint8_t buffer[256];
        uint32_t ip = 0;
        uint16_t from = 0;
        int receive_error = 0;
        const long got = pf::ReceiveFromIpv4(server, buffer, sizeof buffer, &ip,
                                             &from, &receive_error);
        StunMessage request;
        // Requests that ask for a changed IP or port stay unanswered, as this server has one
        // address and could not reply from another.
        if (got <= 0 || !StunMsgDecode(buffer, size_t(got), &request) ||
            request.change_request != 0) {
          continue;
        }
        StunMessage response;
        response.type = kStunBindingResponse;
        std::memcpy(response.id, request.id, kStunIdSize);
        response.has_mapped_address = true;
        response.mapped_address = {0x0A000009, 40000};
        uint8_t out[256];
        size_t size = StunMsgEncode(response, out, sizeof out);
        ASSERT_GT(size, 0u);
        if (c.garbled) {
          // Type 0x0030 is below 0x8000 and not known, so decoding stops there, after the mapped
          // address was already read.
          const uint8_t unknown[] = {0x00, 0x30, 0x00, 0x00};
          std::memcpy(out + size, unknown, sizeof unknown);
          size += sizeof unknown;
          // The header's length must cover the added attribute, or decoding would fail on the
          // length before reaching it. A 32-byte response grows to 36, and 36 - 20 = 16 is stored
          // high byte first.
          out[2] = uint8_t((size - kStunHeaderSize) >> 8);
          out[3] = uint8_t(size - kStunHeaderSize);
        }
        pf::SendToIpv4(server, out, size, ip, from, &receive_error);
      }
    });
    StunProbeEnv env;
    env.timing = {300, 1};
    // No address counts as the host's own, so the outcome does not depend on the interfaces of the
    // machine running the test.
    env.is_own_address = [](uint32_t) { return false; };
    StunAddress local{0x7F000001, 0};
    bool preserved = false, hairpin = false;
    const int result = RunNatTypeProbe({0x7F000005, ntohs(port)}, &preserved,
                                       &hairpin, 0, &local, env);
    // Set before the join, because the answering thread leaves its loop only on this flag.
    done = true;
    answer.join();
    pf::CloseSocket(server);
    EXPECT_EQ(result == kStunProbeBlocked, c.blocked) << result;
    if (!c.blocked) {
      // `local` went in with port 0 and comes out as the mapped address the server reported.
      EXPECT_EQ(local.port, 40000u);
    }
  }
}

}  // namespace
}  // namespace velk::service
