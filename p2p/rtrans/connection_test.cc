// The connection of both builds: limits, the two streams, fragments and
// their reassembly, the bounds against bad peers, and the liveness check.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "p2p/rtrans/rtrans_test_support.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/logger.h"

namespace rtrans_core {
namespace {

using Bytes = std::vector<uint8_t>;
using rtrans_test::DirectBuild;
using rtrans_test::Peers;
using rtrans_test::RelayBuild;

// The bytes depend on position, so a fragment joined at the wrong place shows up in a comparison.
// With seed 1 the first three are 0, 66 and 131. Moving on by 1200, one fragment, adds 157200 / 2
// = 78600, which is 8 modulo 256, so neighbouring full fragments differ in every byte.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t((i * 131 + seed) >> 1);
  return bytes;
}

// The packet sequence is the first four bytes of a datagram, so the argument must hold at least
// that many; nothing here checks it.
uint32_t PacketSeqOf(const Bytes& datagram) { return GetU32(datagram.data()); }
// Rewrites the sequence in place and leaves the rest of the datagram alone. Tests use it to put
// captured datagrams where the receiver expects its next packet, so that they are not turned away
// as repeats or held back behind a gap.
void SetPacketSeq(Bytes* datagram, uint32_t seq) {
  PutU32(datagram->data(), seq);
}

// Steps until `done` or the simulated time runs out.
template <class P, class Done>
bool RunUntil(P& peers, Done done, uint32_t step_ms = 10,
              int max_steps = 100000) {
  // The condition is tested before each step, so one that already holds costs no simulated time.
  // The test after the loop catches what the last step brought about. The defaults allow 100000
  // steps of 10 ms, or 1000 simulated seconds.
  for (int i = 0; i < max_steps; ++i) {
    if (done()) return true;
    peers.Step(step_ms);
  }
  return done();
}

TEST(ConnectionTest, UnreliableLimits) {
  Peers<DirectBuild> peers;
  Bytes data = Pattern(1201, 1);
  // One byte over the limit, an empty payload and a null pointer are each refused. The sequence of
  // 1 at the end shows that none of the three used up a number.
  EXPECT_FALSE(DirectBuild::Unreliable(peers.a(), data.data(), 1201));
  EXPECT_FALSE(DirectBuild::Unreliable(peers.a(), data.data(), 0));
  EXPECT_FALSE(DirectBuild::Unreliable(peers.a(), nullptr, 10));
  ASSERT_TRUE(DirectBuild::Unreliable(peers.a(), data.data(), 1200));
  ASSERT_EQ(peers.adapter_a().sent.size(), 1u);  // at once, not at a tick
  // 1229 is the 25-byte head, 4 bytes of sub-package and the 1200 of payload. A reliable fragment
  // of this build has 8 bytes in place of the 4.
  EXPECT_EQ(peers.adapter_a().sent[0].bytes.size(), 1229u);
  EXPECT_EQ(peers.a()->unreliable_packet_seq(), 1u);
}

TEST(ConnectionTest, ReliableFragmentLimits) {
  struct Case {
    uint32_t size;
    bool ok;
    uint32_t fragments;
  } kCases[] = {{1, true, 1},    {1200, true, 1},       {1201, true, 2},
                {2400, true, 2}, {1228800, true, 1024}, {1228801, false, 0},
                {0, false, 0}};
  // The fragment count is the size divided by 1200, rounded up. 1228800 is exactly 1024 * 1200,
  // the most a payload may have; one byte more would need fragment 1025 and is refused whole.
  for (const Case& c : kCases) {
    // Fresh peers for each case, since the expected queue size and sequences are counted from
    // zero.
    Peers<DirectBuild> peers;
    Bytes data = Pattern(c.size, 2);
    EXPECT_EQ(DirectBuild::Reliable(peers.a(), data.data(), c.size), c.ok)
        << c.size;
    EXPECT_EQ(peers.a()->send_ctl().size(), c.fragments) << c.size;
    EXPECT_EQ(peers.a()->reliable_packet_seq(), c.fragments) << c.size;
    // The packet sequence counts fragments and the package sequence counts payloads: the largest
    // case moves the first by 1024 and the second by 1. A refused payload moves neither.
    EXPECT_EQ(peers.a()->reliable_package_seq(), c.ok ? 1u : 0u) << c.size;
  }
}

TEST(ConnectionTest, TwoFragmentsShareOnePackageSeqAndArriveWhole) {
  // The two ends of the two-fragment range: 1201 leaves a single byte for the second fragment,
  // 2400 fills it.
  for (uint32_t size : {1201u, 2400u}) {
    Peers<DirectBuild> peers;
    Bytes data = Pattern(size, 3);
    ASSERT_TRUE(DirectBuild::Reliable(peers.a(), data.data(), size));
    // A reliable send only queues; the tick is what hands the fragments to the adapter.
    peers.a()->Tick();
    const auto& sent = peers.adapter_a().sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes.size(), 25u + 8 + 1200);
    EXPECT_EQ(sent[1].bytes.size(), 25u + 8 + (size - 1200));
    // Offset 25 is where the sub-package starts, right after the head, and its first field is the
    // package sequence. Both fragments carry the same one, which is how the receiver knows they
    // belong together.
    EXPECT_EQ(GetU32(sent[0].bytes.data() + 25), 1u);
    EXPECT_EQ(GetU32(sent[1].bytes.data() + 25), 1u);
    EXPECT_EQ(GetU16(sent[0].bytes.data() + 4), 0x006F);
    ASSERT_TRUE(
        RunUntil(peers, [&] { return !peers.adapter_b().delivered.empty(); }));
    ASSERT_EQ(peers.adapter_b().delivered.size(), 1u);
    EXPECT_EQ(peers.adapter_b().delivered[0].data, data) << size;
    EXPECT_EQ(peers.adapter_b().delivered[0].reliable, 1);
  }
}

TEST(ConnectionTest, StreamsCountApartAndARefusedUnreliableKeepsItsNumbers) {
  Peers<DirectBuild> peers;
  const uint8_t byte = 9;
  for (int i = 0; i < 3; ++i) DirectBuild::Reliable(peers.a(), &byte, 1);
  // The three reliable packets are only queued so far, so the refusal touches just the unreliable
  // send, which goes to the adapter at once. Its sequences must stay at 0, or the peer would see a
  // gap for a datagram that never left.
  peers.adapter_a().refuse_sends = true;
  EXPECT_FALSE(DirectBuild::Unreliable(peers.a(), &byte, 1));
  EXPECT_EQ(peers.a()->unreliable_packet_seq(), 0u);
  EXPECT_EQ(peers.a()->unreliable_package_seq(), 0u);
  peers.adapter_a().refuse_sends = false;
  ASSERT_TRUE(DirectBuild::Unreliable(peers.a(), &byte, 1));
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), &byte, 1));
  ASSERT_TRUE(DirectBuild::Unreliable(peers.a(), &byte, 1));
  peers.a()->Tick();
  std::vector<uint32_t> seqs;
  for (const auto& s : peers.adapter_a().sent)
    seqs.push_back(PacketSeqOf(s.bytes));
  // Unreliable 1, unreliable 2, then reliable 1 to 4 at the tick.
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2, 1, 2, 3, 4}));
}

TEST(ConnectionTest, RepeatedDatagramsAreHandedUpOnce) {
  Peers<DirectBuild> peers;
  const uint8_t byte = 7;
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), &byte, 1));
  ASSERT_TRUE(DirectBuild::Unreliable(peers.a(), &byte, 1));
  // The unreliable datagram left at the call and the reliable one leaves here, so the adapter
  // lists them in that order and B hands them up in it. Both carry packet sequence 1, so B has to
  // keep its record of repeats apart for each stream.
  peers.a()->Tick();
  for (int times = 0; times < 3; ++times) {
    for (const auto& s : peers.adapter_a().sent) {
      peers.b()->OnRecvNetworkData(s.bytes.data(), uint32_t(s.bytes.size()));
    }
  }
  ASSERT_EQ(peers.adapter_b().delivered.size(), 2u);
  EXPECT_EQ(peers.adapter_b().delivered[0].reliable, 0);
  EXPECT_EQ(peers.adapter_b().delivered[1].reliable, 1);
  // Both connections draw on the manager's one pool. The datagrams were handed to B directly and
  // no acknowledgement went back, so A still holds its reliable packet, and that must be the only
  // buffer out.
  EXPECT_EQ(peers.mgr().pool().OutstandingCount(),
            peers.a()->send_ctl().size());  // B kept no buffer
}

// A receiver that cannot take its reliable payloads leaves them with the
// transport, unacknowledged, past the sender's resend timer; once it takes
// again every payload arrives once, whole (a joined one too) and in order.
template <class Build>
void HeldPayloadsArriveOnceInOrderWhenTaken() {
  Peers<Build> peers;
  const std::vector<Bytes> payloads = {Pattern(10, 1), Pattern(3000, 2),
                                       Pattern(20, 3)};
  ASSERT_TRUE(Build::Reliable(peers.a(), payloads[0].data(), 10));
  // Waits for the acknowledgement too, so that A's queue is empty and the packets counted below
  // belong to the later payloads alone.
  ASSERT_TRUE(RunUntil(peers, [&] {
    return !peers.adapter_b().delivered.empty() &&
           peers.a()->send_ctl().size() == 0;
  }));
  // The joined payload's first fragments are taken into the reassembly; the
  // one that completes it is refused.
  peers.adapter_b().hold_reliable = true;
  for (size_t i = 1; i < payloads.size(); ++i) {
    ASSERT_TRUE(Build::Reliable(peers.a(), payloads[i].data(),
                                uint32_t(payloads[i].size())));
  }
  // 3000 bytes make three fragments and 20 bytes make one, four packets in all.
  const size_t packets = peers.a()->send_ctl().size();
  ASSERT_EQ(packets, 4u);
  // 3000 ms is long enough for resends, which the refusal count above 1 shows, and well short of
  // the 30000 ms after which A would report the peer gone.
  for (int i = 0; i < 300; ++i) peers.Step(10);  // past the 1 s resend
  EXPECT_EQ(peers.adapter_b().delivered.size(), 1u);
  EXPECT_GT(peers.adapter_b().reliable_refused, 1);
  // Acknowledged up to the fragment refused: it and what follows wait.
  EXPECT_EQ(peers.a()->send_ctl().size(), packets - 2);

  peers.adapter_b().hold_reliable = false;
  // The delivered count is compared with >= here so that a payload handed up twice still ends the
  // wait and then fails the exact count below.
  ASSERT_TRUE(RunUntil(peers, [&] {
    return peers.adapter_b().delivered.size() >= payloads.size() &&
           peers.a()->send_ctl().size() == 0;
  }));
  ASSERT_EQ(peers.adapter_b().delivered.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(peers.adapter_b().delivered[i].data, payloads[i]) << i;
    // Package sequences run 1, 2, 3 without a gap: payloads refused and offered again keep their
    // numbers.
    EXPECT_EQ(peers.adapter_b().delivered[i].package_seq, i + 1);
  }
}

TEST(ConnectionTest, HeldPayloadsArriveOnceInOrderWhenTaken) {
  // A failed ASSERT returns only from the helper, so the relay build still runs after a failure in
  // the direct one.
  HeldPayloadsArriveOnceInOrderWhenTaken<DirectBuild>();
  HeldPayloadsArriveOnceInOrderWhenTaken<RelayBuild>();
}

// Held longer than the liveness threshold, the payload's sender reports the
// peer gone: a receiver that never takes again ends the session instead of
// stalling it without a word.
TEST(ConnectionTest, PayloadHeldPastTheLivenessThresholdReportsThePeerGone) {
  Peers<DirectBuild> peers;
  peers.adapter_b().hold_reliable = true;
  const uint8_t byte = 1;
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), &byte, 1));
  // 2900 steps of 10 ms are 29000 ms, still under the threshold of 30000. The 200 steps that
  // follow bring it to 31000, and the report must come once in that stretch.
  for (int i = 0; i < 2900; ++i) peers.Step(10);
  EXPECT_EQ(peers.adapter_a().unreachable, 0);
  for (int i = 0; i < 200; ++i) peers.Step(10);
  EXPECT_EQ(peers.adapter_a().unreachable, 1);
  EXPECT_TRUE(peers.adapter_b().delivered.empty());
}

TEST(ConnectionTest, AckOnlyPacketUpdatesAcksAndRttAndDeliversNothing) {
  Peers<DirectBuild> peers;
  const uint8_t byte = 7;
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), &byte, 1));
  peers.Step(10);  // A sends at 1000, B receives
  // Moves the clock without moving datagrams, so B's wait before acknowledging and the way back
  // are timed apart. An RTT of 180 instead of 30 would mean that the time B held the packet was
  // counted as travel.
  peers.clock().Advance(140);
  peers.b()->Tick();  // B acks on its own at 1150
  ASSERT_EQ(peers.adapter_b().sent.size(), 1u);
  // An acknowledgement alone is the 25-byte head and 4 bytes more, with no payload.
  ASSERT_EQ(peers.adapter_b().sent[0].bytes.size(), 29u);
  peers.clock().Advance(30);
  peers.link().Pump();
  EXPECT_TRUE(peers.a()->send_ctl().empty());
  EXPECT_TRUE(peers.adapter_a().delivered.empty());
  // Sent at 1000, echoed after 150 ms held, back at 1180.
  EXPECT_EQ(peers.adapter_a().rtts, std::vector<uint32_t>{30});
}

// Fragment 7 of a payload was never sent and fragment 8 went out in its
// packet sequence: the receiver holds a payload with a hole and never hands
// it up, and the next payload arrives whole.
TEST(ConnectionTest, PayloadWithAMissingFragmentIsNeverHandedUp) {
  Peers<DirectBuild> peers;
  Bytes data = Pattern(12000, 4);  // ten fragments
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), data.data(), 12000));
  peers.a()->Tick();
  std::vector<Bytes> fragments;
  for (const auto& s : peers.adapter_a().sent) fragments.push_back(s.bytes);
  ASSERT_EQ(fragments.size(), 10u);
  fragments.erase(fragments.begin() + 7);
  // Erasing index 7 leaves nine datagrams. Those with fragment index 8 and 9 get packet sequences
  // 8 and 9, so the packet stream has no gap and only the reassembly can notice the hole.
  for (size_t i = 7; i < fragments.size(); ++i) {
    SetPacketSeq(&fragments[i], uint32_t(i + 1));
  }
  for (const Bytes& f : fragments) {
    peers.b()->OnRecvNetworkData(f.data(), uint32_t(f.size()));
  }
  // All nine packets are acknowledged although the payload is never completed: acknowledgement
  // follows the packet sequence, not the reassembly.
  EXPECT_EQ(peers.b()->recv_ctl().ack_seq(), 9u);
  EXPECT_TRUE(peers.adapter_b().delivered.empty());

  // A payload of the next sequence, numbered on from B's view.
  Peers<DirectBuild> other;
  Bytes next = Pattern(3000, 5);
  ASSERT_TRUE(DirectBuild::Reliable(other.a(), next.data(), 3000));
  other.a()->Tick();
  for (size_t i = 0; i < other.adapter_a().sent.size(); ++i) {
    Bytes f = other.adapter_a().sent[i].bytes;
    // The three fragments come from another pair, where they were packets 1 to 3 of package 1.
    // Here they become packets 10 to 12 of package 2, directly after the nine B has taken.
    SetPacketSeq(&f, uint32_t(10 + i));
    PutU32(f.data() + 25, 2);  // package_seq 2
    peers.b()->OnRecvNetworkData(f.data(), uint32_t(f.size()));
  }
  ASSERT_EQ(peers.adapter_b().delivered.size(), 1u);
  EXPECT_EQ(peers.adapter_b().delivered[0].data, next);
}

TEST(ConnectionTest, PayloadThatCannotBeBuiltWholeQueuesNothing) {
  Peers<DirectBuild> peers;
  // Must be set before the send, as it bounds what the pool can hand out: 65 fragments need 65
  // buffers and only 64 exist.
  peers.mgr().pool().set_holder_limit(1);  // 64 buffers of 1400 bytes
  Bytes data = Pattern(65 * 1200, 6);
  EXPECT_FALSE(DirectBuild::Reliable(peers.a(), data.data(), 65 * 1200));
  EXPECT_TRUE(peers.a()->send_ctl().empty());
  EXPECT_EQ(peers.a()->reliable_packet_seq(), 0u);
  EXPECT_EQ(peers.a()->reliable_package_seq(), 0u);
  // The buffers already taken for the refused payload are back in the pool. The next send depends
  // on it, since it needs all 64.
  EXPECT_EQ(peers.mgr().pool().OutstandingCount(), 0u);
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), data.data(), 64 * 1200));
  EXPECT_EQ(peers.a()->send_ctl().size(), 64u);
}

TEST(ConnectionTest, FragmentAnnouncingOver1024IsDroppedUnsized) {
  Peers<DirectBuild> peers;
  Bytes data = Pattern(2400, 7);
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), data.data(), 2400));
  peers.a()->Tick();
  Bytes first = peers.adapter_a().sent[0].bytes;
  // Offset 29 is the 25-byte head plus the 4-byte package sequence. 1025 is one over the most
  // fragments a payload may have.
  PutU16(first.data() + 29, 1025);  // packet_count
  peers.b()->OnRecvNetworkData(first.data(), uint32_t(first.size()));
  // The packet still counts as received, so its sender has no cause to resend it, while the zero
  // buffer size shows that the announced count was turned down before any memory was set aside for
  // it.
  EXPECT_EQ(peers.b()->recv_ctl().ack_seq(), 1u);
  EXPECT_EQ(peers.b()->big_package_buffer_size(), 0u);
  EXPECT_TRUE(peers.adapter_b().delivered.empty());
  PutU16(first.data() + 29, 65535);
  // Without a new sequence this datagram would be dropped as a repeat of packet 1 and the count of
  // 65535 would never be looked at.
  SetPacketSeq(&first, 2);
  peers.b()->OnRecvNetworkData(first.data(), uint32_t(first.size()));
  EXPECT_EQ(peers.b()->big_package_buffer_size(), 0u);
}

TEST(ConnectionTest, FragmentWithoutItsFirstIsDropped) {
  Peers<DirectBuild> peers;
  Bytes data = Pattern(2400, 8);
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), data.data(), 2400));
  peers.a()->Tick();
  Bytes second = peers.adapter_a().sent[1].bytes;
  // As packet 2 it would wait for packet 1. Renumbered to 1 it is next in order and reaches the
  // reassembly, still with fragment index 1 and no first fragment before it.
  SetPacketSeq(&second, 1);
  peers.b()->OnRecvNetworkData(second.data(), uint32_t(second.size()));
  EXPECT_EQ(peers.b()->recv_ctl().ack_seq(), 1u);
  EXPECT_TRUE(peers.adapter_b().delivered.empty());
}

TEST(ConnectionTest, SendQueueBoundRefusesPastIt) {
  Peers<DirectBuild> peers;
  ConnectionLimits limits;
  limits.max_send_queue_bytes = 10000;
  peers.a()->set_limits(limits);
  Bytes data = Pattern(1000, 9);
  int queued = 0;
  while (DirectBuild::Reliable(peers.a(), data.data(), 1000)) ++queued;
  // Ten payloads would be 10000 bytes of data alone, so stopping at nine shows that the bound
  // counts each packet's overhead as well.
  EXPECT_EQ(queued, 9);
  EXPECT_LE(peers.a()->send_ctl().queued_bytes(), 10000u);
  Bytes big = Pattern(5000, 9);
  // A payload of five fragments is queued whole or not at all: the packet sequence stays at 9.
  EXPECT_FALSE(DirectBuild::Reliable(peers.a(), big.data(), 5000));
  EXPECT_EQ(peers.a()->reliable_packet_seq(), 9u);
  ASSERT_TRUE(RunUntil(peers, [&] { return peers.a()->send_ctl().empty(); }));
  EXPECT_TRUE(DirectBuild::Reliable(peers.a(), big.data(), 5000));
}

// A restarted side numbers from 1 again while its peer's old connection
// acknowledges 20: the new sender ignores that acknowledgement and keeps
// its packets instead of counting them delivered.
TEST(ConnectionTest, AckFromThePeersOlderConnectionIsIgnored) {
  Peers<DirectBuild> peers;
  const uint8_t byte = 1;
  for (int i = 0; i < 20; ++i) DirectBuild::Reliable(peers.a(), &byte, 1);
  ASSERT_TRUE(RunUntil(peers, [&] { return peers.a()->send_ctl().empty(); }));
  // B now expects packet 21, and this record outlives the restart of A below.
  ASSERT_EQ(peers.b()->recv_ctl().ack_seq(), 20u);
  peers.RestartA();
  for (int i = 0; i < 5; ++i) DirectBuild::Reliable(peers.a(), &byte, 1);
  DirectBuild::Reliable(peers.b(), &byte, 1);  // carries ack_seq 20
  for (int i = 0; i < 300; ++i) peers.Step(10);
  // A has sent only packets 1 to 5, so an acknowledgement of 20 cannot be for them. B in turn
  // takes them for repeats of what it already has, so its delivered count stays at 20 and the five
  // remain queued.
  EXPECT_EQ(peers.a()->send_ctl().size(), 5u);
  EXPECT_EQ(peers.adapter_b().delivered.size(), 20u);
}

TEST(ConnectionTest, UnreachableOncePerSilenceAfterAnUnansweredSend) {
  Peers<DirectBuild> peers;
  const uint8_t byte = 1;
  DirectBuild::Unreliable(peers.a(), &byte, 1);  // does not arm the check
  // 40 seconds of silence, past the threshold, and still no report: only a reliable send starts
  // the wait for an answer.
  for (int i = 0; i < 40; ++i) {
    peers.a()->Tick();
    peers.clock().Advance(1000);
  }
  EXPECT_EQ(peers.adapter_a().unreachable, 0);
  DirectBuild::Reliable(peers.a(), &byte, 1);
  peers.a()->Tick();  // first transmission at t
  // Exactly 30000 ms is not yet too long; the report needs one millisecond more.
  peers.clock().Advance(30000);
  peers.a()->Tick();
  EXPECT_EQ(peers.adapter_a().unreachable, 0);
  peers.clock().Advance(1);
  // Fifty ticks over 5 seconds: the first reports the peer and the others must stay quiet.
  for (int i = 0; i < 50; ++i) {
    peers.a()->Tick();
    peers.clock().Advance(100);
  }
  EXPECT_EQ(peers.adapter_a().unreachable, 1);
  // Any datagram ends the silence; the next one is reported again.
  peers.b()->SendStandAloneAckToPeer();
  peers.link().Pump();
  DirectBuild::Reliable(peers.a(), &byte, 1);
  peers.a()->Tick();  // packet 2's first transmission
  peers.clock().Advance(30000);
  peers.a()->Tick();
  EXPECT_EQ(peers.adapter_a().unreachable, 1);
  peers.clock().Advance(1);
  peers.a()->Tick();
  EXPECT_EQ(peers.adapter_a().unreachable, 2);
}

// A silent peer is written to the log once, not at every tick after the
// threshold (the process logger ends here: later lines are dropped).
TEST(ConnectionTest, UnreachableIsLoggedOncePerSilence) {
  velk::testing::ScopedTempDir dir;
  g3log::logger* log = g3log::logger::Instance();
  ASSERT_TRUE(log->InitInFolder(dir.path(), "rtrans"));
  Peers<RelayBuild> peers;
  const uint8_t byte = 1;
  RelayBuild::Reliable(peers.a(), &byte, 1, 0, 0);
  // 400 ticks of 100 ms cover 40 seconds, so about a hundred ticks come after the threshold, each
  // of which could have logged again.
  for (int i = 0; i < 400; ++i) {
    peers.a()->Tick();
    peers.clock().Advance(100);
  }
  ASSERT_EQ(peers.adapter_a().unreachable, 1);
  const std::string path = log->LogFilePath();
  log->Release();
  const std::string text = velk::testing::ReadFile(path);
  // Counts occurrences of the phrase rather than lines, so two reports on one line would count
  // twice.
  size_t lines = 0;
  for (size_t at = text.find("trigger connection unreachable");
       at != std::string::npos;
       at = text.find("trigger connection unreachable", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_NE(text.find("max_alive_interval=30000"), std::string::npos);
}

TEST(ConnectionTest, LivenessAndTimersCrossTheTickWrap) {
  // The clock starts 4096 ms before the 32-bit tick wraps to zero.
  Peers<DirectBuild> peers({}, 1, 0xFFFFF000u);
  const uint8_t byte = 1;
  DirectBuild::Reliable(peers.b(), &byte, 1);
  peers.b()->Tick();  // B's peer A never answers: the link is not pumped
  // The tick is now 30000 - 4096 = 25904, smaller than the send time. Only the unsigned difference
  // gives 30000; a plain comparison of the two ticks would put the send in the future, and neither
  // timer would come due.
  peers.clock().Advance(30000);  // past 2^32
  peers.b()->Tick();
  EXPECT_EQ(peers.adapter_b().unreachable, 0);
  // The retransmission timer ran across the wrap as well.
  EXPECT_GT(peers.adapter_b().sent.size(), 1u);
  peers.clock().Advance(1);
  peers.b()->Tick();
  EXPECT_EQ(peers.adapter_b().unreachable, 1);
}

TEST(RelayConnectionTest, FragmentsCarryTypeAndFlagAndThePayloadToo) {
  Peers<RelayBuild> peers;
  // Two full fragments and one byte, so three fragments, each of which must carry the type and
  // flag.
  Bytes data = Pattern(2401, 10);
  ASSERT_TRUE(RelayBuild::Reliable(peers.a(), data.data(), 2401, 7, 1));
  peers.a()->Tick();
  const auto& sent = peers.adapter_a().sent;
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& s : sent) {
    EXPECT_FALSE(s.rtrans_internal);
    EXPECT_EQ(s.message_type, 7u);
    EXPECT_EQ(s.message_flag, 1);
    RtransPacketHead head;
    ASSERT_TRUE(head.Unserialize(s.bytes.data(), uint32_t(s.bytes.size())));
    RtransSubPackage sub;
    ASSERT_TRUE(sub.Unserialize(SubPackageForm::kRelay, head.sub_package,
                                head.length, true));
    EXPECT_EQ(sub.message_type, 7u);
    EXPECT_EQ(sub.message_flag, 1);
    EXPECT_EQ(sub.packet_count, 3);
  }
  // The relay's sub-package takes 13 bytes: the 8 of the direct build plus 4 for the message type
  // and 1 for the flag.
  EXPECT_EQ(sent[0].bytes.size(), 25u + 13 + 1200);
  ASSERT_TRUE(
      RunUntil(peers, [&] { return !peers.adapter_b().delivered.empty(); }));
  const auto& got = peers.adapter_b().delivered;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, data);
  EXPECT_EQ(got[0].message_type, 7u);
  EXPECT_EQ(got[0].message_flag, 1);
}

TEST(RelayConnectionTest, ReassemblyBufferShrinksTo64AfterALargePayload) {
  Peers<RelayBuild> peers;
  Bytes small = Pattern(2401, 11);
  ASSERT_TRUE(RelayBuild::Reliable(peers.a(), small.data(), 2401, 1, 0));
  ASSERT_TRUE(
      RunUntil(peers, [&] { return peers.adapter_b().delivered.size() == 1; }));
  EXPECT_EQ(peers.b()->big_package_buffer_size(), 131072u);  // kept
  // 200000 bytes make 167 fragments, more than the 131072 bytes kept after the small payload can
  // hold, so the buffer has to grow.
  Bytes large = Pattern(200000, 12);
  ASSERT_TRUE(RelayBuild::Reliable(peers.a(), large.data(), 200000, 1, 0));
  ASSERT_TRUE(
      RunUntil(peers, [&] { return peers.adapter_b().delivered.size() == 2; }));
  EXPECT_EQ(peers.adapter_b().delivered[1].data, large);
  EXPECT_EQ(peers.b()->big_package_buffer_size(), 64u);
  // A second large payload shows that the buffer grows again from 64 bytes.
  ASSERT_TRUE(RelayBuild::Reliable(peers.a(), large.data(), 200000, 1, 0));
  ASSERT_TRUE(
      RunUntil(peers, [&] { return peers.adapter_b().delivered.size() == 3; }));
  EXPECT_EQ(peers.adapter_b().delivered[2].data, large);
}

TEST(ConnectionTest, DirectBuildReleasesALargeReassemblyBuffer) {
  Peers<DirectBuild> peers;
  Bytes large = Pattern(200000, 13);
  ASSERT_TRUE(DirectBuild::Reliable(peers.a(), large.data(), 200000));
  ASSERT_TRUE(
      RunUntil(peers, [&] { return peers.adapter_b().delivered.size() == 1; }));
  // The direct build gives the whole buffer back, where the relay build keeps 64 bytes.
  EXPECT_EQ(peers.b()->big_package_buffer_size(), 0u);
}

TEST(RelayConnectionTest, SubPackageOf9BytesIsAPackageWithNoData) {
  Peers<RelayBuild> peers;
  // Head with data flag, ack and RTT items, length 9: the relay fields only.
  Bytes datagram = {0, 0, 0, 1, 0x00, 0x69, 0x00, 0x09, 16};
  datagram.resize(25, 0);
  // Package sequence 1, message type 4 and flag 2: 4 + 4 + 1 bytes with nothing after them.
  Bytes sub = {0, 0, 0, 1, 0, 0, 0, 4, 2};
  datagram.insert(datagram.end(), sub.begin(), sub.end());
  peers.b()->OnRecvNetworkData(datagram.data(), uint32_t(datagram.size()));
  ASSERT_EQ(peers.adapter_b().delivered.size(), 1u);
  EXPECT_TRUE(peers.adapter_b().delivered[0].data.empty());
  EXPECT_EQ(peers.adapter_b().delivered[0].message_type, 4u);
  EXPECT_EQ(peers.adapter_b().delivered[0].message_flag, 2);
  // Eight bytes: refused.
  datagram = {0, 0, 0, 2, 0x00, 0x69, 0x00, 0x08, 16};
  datagram.resize(25, 0);
  // Drops the flag byte to match the length of 8. The packet sequence is 2, so the datagram is
  // refused for its length and not as a repeat.
  datagram.insert(datagram.end(), sub.begin(), sub.end() - 1);
  peers.b()->OnRecvNetworkData(datagram.data(), uint32_t(datagram.size()));
  EXPECT_EQ(peers.adapter_b().delivered.size(), 1u);
}

TEST(RelayConnectionTest, AliveIntervalIs30000UntilSet) {
  Peers<RelayBuild> peers;
  EXPECT_EQ(peers.a()->max_alive_interval(), 30000u);
  peers.a()->set_max_alive_interval(5000);
  const uint8_t byte = 1;
  RelayBuild::Reliable(peers.a(), &byte, 1, 0, 0);
  peers.a()->Tick();
  // A changed interval keeps the same edge: silent at exactly 5000 ms, reported at 5001.
  peers.clock().Advance(5000);
  peers.a()->Tick();
  EXPECT_EQ(peers.adapter_a().unreachable, 0);
  peers.clock().Advance(1);
  peers.a()->Tick();
  EXPECT_EQ(peers.adapter_a().unreachable, 1);
}

TEST(RelayConnectionTest, ManagerUpdateTicksEveryConnection) {
  Peers<RelayBuild> peers;
  const uint8_t byte = 1;
  RelayBuild::Reliable(peers.a(), &byte, 1, 0, 0);
  RelayBuild::Reliable(peers.b(), &byte, 1, 0, 0);
  // One call ticks both connections, as both belong to this manager; each then sends its one
  // queued packet.
  peers.mgr().Update();
  EXPECT_EQ(peers.adapter_a().sent.size(), 1u);
  EXPECT_EQ(peers.adapter_b().sent.size(), 1u);
}

TEST(ConnectionMgrTest, CreatesForAnAdapterAndDestroysOnlyItsOwn) {
  rtrans_test::StepClock clock;
  rtrans_v1::ConnectionMgr mgr(clock.Source());
  EXPECT_EQ(mgr.CreateConnection(nullptr), nullptr);
  rtrans_test::DirectAdapter adapter;
  rtrans_v1::Connection_v1* c = mgr.CreateConnection(&adapter);
  ASSERT_NE(c, nullptr);
  const uint8_t byte = 1;
  // Queues a packet, so that the connection holds a pool buffer when it is destroyed.
  c->SendReliableData(&byte, 1);
  rtrans_v1::ConnectionMgr other(clock.Source());
  // A manager looks the pointer up among its own connections and does nothing when it finds no
  // match, so the connection stays alive and usable.
  other.DestroyConnection(c);  // not other's
  EXPECT_EQ(mgr.connection_count(), 1u);
  mgr.DestroyConnection(c);
  EXPECT_EQ(mgr.connection_count(), 0u);
  EXPECT_EQ(mgr.pool().OutstandingCount(), 0u);  // its queue went back
}

}  // namespace
}  // namespace rtrans_core
