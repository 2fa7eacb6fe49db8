#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_socket.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {
namespace {

using velk_game_protocol::VelkCommands;

constexpr uint32_t kPipeId = 1500000077;

VelkGameMessage Envelope(VelkCommands cmd, size_t padding = 0) {
  VelkGameMessage message;
  message.set_cmd(cmd);
  // Unknown fields travel untouched, which makes any size easy to build.
  if (padding > 0) {
    message.mutable_unknown_fields()->AddLengthDelimited(
        5000, std::string(padding, 'q'));
  }
  return message;
}

// The number a test put in unknown field 5001, -1 when there is none.
int SeqOf(const VelkGameMessage& message) {
  const auto& fields = message.unknown_fields();
  for (int i = 0; i < fields.field_count(); ++i) {
    if (fields.field(i).number() == 5001) {
      return static_cast<int>(fields.field(i).varint());
    }
  }
  return -1;
}

std::vector<std::unique_ptr<VelkGameMessage>> Collect(VelkNamedPipe& pipe,
                                                      size_t count) {
  std::vector<std::unique_ptr<VelkGameMessage>> got;
  testing::WaitUntil([&] {
    while (pipe.HasReceivedData()) got.push_back(pipe.ReadData());
    return got.size() >= count;
  });
  return got;
}

// `body` behind its header, as a sliced connection carries it.
std::string Frame(const std::string& body) {
  std::string out(VelkPipePackageHeader::kSize, '\0');
  VelkPipePackageHeader{static_cast<uint32_t>(body.size()), 0}.WriteTo(
      reinterpret_cast<uint8_t*>(out.data()));
  return out + body;
}

// The far end of a sliced pipe as a bare socket, for tests that write or
// read the bytes themselves.
struct RawHost {
  void Connect(VelkNamedPipe& guest,
               const std::string& name = PipeChannel::SlicedName(kPipeId)) {
    ASSERT_TRUE(listener.Listen(name, 1 << 20));
    ASSERT_TRUE(guest.Initialize());
    ASSERT_EQ(listener.Accept(&host, wake, 5000), platform::PipeIo::kOk);
  }
  platform::WakeEvent wake;
  platform::PipeSocket listener;
  platform::PipeSocket host;
};

// The two ways a raw host may carry one package: a frame of a sliced pipe,
// or a record of a duplex one.
struct RawMode {
  const char* name;
  std::string pipe_name;
  bool framed;
};
std::vector<RawMode> RawModes() {
  return {{"sliced", PipeChannel::SlicedName(kPipeId), true},
          {"duplex", PipeChannel::DuplexName(kPipeId), false}};
}

// Takes `count` messages off `guest` (giving up after 20 s), in turns of a
// wait in the pipe's own read and a pause of `pause_ms` that leaves the read
// to the read thread; each is given back once `take` has seen it.
void TakeInTurns(VelkNamedPipe& guest, size_t count, int pause_ms,
                 const std::function<void(const VelkGameMessage&)>& take) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (size_t taken = 0, round = 0;
       taken < count && std::chrono::steady_clock::now() < give_up; ++round) {
    if (round % 2 == 0) {
      guest.WaitForReceivedData(std::chrono::steady_clock::now() +
                                std::chrono::seconds(5));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    while (guest.HasReceivedData()) {
      std::unique_ptr<VelkGameMessage> m = guest.ReadData();
      ASSERT_NE(m, nullptr);
      take(*m);
      ++taken;
      guest.Recycle(std::move(m));
    }
  }
}

class VelkNamedPipeTest : public ::testing::Test {
 protected:
  // Opens `host` and connects `guest` to it.
  static void Connect(VelkNamedPipe& host, VelkNamedPipe& guest) {
    ASSERT_TRUE(host.Initialize());
    ASSERT_TRUE(guest.Initialize());
    testing::WaitUntil([&] { return host.IsConnected(); });
    ASSERT_TRUE(host.IsConnected());
  }

  testing::PipeTestDir dir_;
  testing::LogCapture log_;
};

struct Connected final : IVelkPipeListener {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> pipe_id{0};
  void OnPipeConnected(uint32_t id) override {
    pipe_id = id;
    ++calls;
  }
};

TEST_F(VelkNamedPipeTest, HostAndGuestTradeEnvelopes) {
  VelkNamedPipe host(kPipeId, 2);
  auto host_seen = std::make_shared<Connected>();
  host.AddPipeListener(host_seen);
  ASSERT_TRUE(host.Initialize());
  VelkNamedPipe guest(kPipeId, 1);
  auto guest_seen = std::make_shared<Connected>();
  guest.AddPipeListener(guest_seen);
  ASSERT_TRUE(guest.Initialize());
  EXPECT_EQ(guest_seen->calls, 1);
  EXPECT_EQ(guest.mode(), PipeMode::kSliced);
  testing::WaitUntil([&] { return host.IsConnected(); });
  EXPECT_EQ(host_seen->calls, 1);
  EXPECT_EQ(host_seen->pipe_id, kPipeId);

  // The largest body that fits a frame goes through whole.
  VelkGameMessage big = Envelope(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  big.mutable_unknown_fields()->AddLengthDelimited(5000, std::string(10, 'q'));
  size_t padding = kMaxPipeBodySize - big.ByteSizeLong() + 10;
  big = Envelope(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO, padding);
  // The length prefix of the padding may have grown by a byte.
  while (big.ByteSizeLong() > kMaxPipeBodySize) {
    big = Envelope(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO, --padding);
  }
  ASSERT_EQ(big.ByteSizeLong(), kMaxPipeBodySize);

  ASSERT_TRUE(host.SendPackage(&*std::make_unique<VelkGameMessage>(
      Envelope(velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO))));
  ASSERT_TRUE(host.SendPackage(&big));
  auto got = Collect(guest, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->cmd(), velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
  EXPECT_EQ(got[1]->SerializeAsString(), big.SerializeAsString());

  VelkGameMessage reply =
      Envelope(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
  ASSERT_TRUE(guest.SendPackage(&reply));
  auto back = Collect(host, 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->cmd(), velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);

  guest.Finalize();
  host.Finalize();
}

TEST_F(VelkNamedPipeTest, SendRefusesWhatCannotBeFramed) {
  VelkNamedPipe host(kPipeId, 2);
  ASSERT_TRUE(host.Initialize());
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_TRUE(guest.Initialize());

  VelkGameMessage empty;  // no cmd: encodes to nothing
  VelkGameMessage too_big = Envelope(
      velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT, kMaxPipeBodySize);
  // A sub-message without its required game id, small and large: either
  // would be refused by the peer's parse.
  VelkGameMessage small_incomplete =
      Envelope(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
  small_incomplete.mutable_dirty_check_sent_buffer()->set_data_buffer("d");
  VelkGameMessage large_incomplete = small_incomplete;
  large_incomplete.mutable_dirty_check_sent_buffer()->set_data_buffer(
      std::string(50000, 'd'));
  VelkGameMessage no_command = large_incomplete;
  no_command.clear_cmd();
  no_command.clear_dirty_check_sent_buffer();
  no_command.mutable_unknown_fields()->AddLengthDelimited(
      5000, std::string(50000, 'u'));
  struct Case {
    const VelkGameMessage* message;
    const char* line;
  } kCases[] = {
      {nullptr, "[VelkNamedPipe]SendPackage, input param is invalid"},
      {&empty, "[VelkNamedPipe]SendPackage, empty size"},
      {&too_big, "[VelkNamedPipe]SendPackage, package too large"},
      {&small_incomplete, "[VelkNamedPipe]SendPackage, serialize failed"},
      {&large_incomplete, "[VelkNamedPipe]SendPackage, serialize failed"},
      {&no_command, "[VelkNamedPipe]SendPackage, serialize failed"},
  };

  for (const Case& c : kCases) {
    const int before = log_.Count(c.line);
    EXPECT_FALSE(guest.SendPackage(c.message)) << c.line;
    EXPECT_EQ(log_.Count(c.line), before + 1) << c.line;
  }
  EXPECT_EQ(guest.buffers_in_use(), 0u);
}

TEST_F(VelkNamedPipeTest, BadBodiesAreSkippedAndTheRestKept) {
  RawHost raw;
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(raw.Connect(guest));
  platform::WakeEvent& wake = raw.wake;
  platform::PipeSocket& host = raw.host;

  std::string good = Envelope(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE)
                         .SerializeAsString();
  std::string no_cmd("\x12\x00", 2);  // a sub-message field, but no `cmd`
  std::string garbage = "\xff\xff\xff";
  std::string batch =
      Frame(good) + Frame(no_cmd) + Frame(garbage) + Frame(good);
  host.Send(reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), wake);
  auto got = Collect(guest, 2);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(log_.Count("[VelkNamedPipe]ThreadProcRead, parse protocol failed"),
            2);

  EXPECT_EQ(guest.ReadData(), nullptr);
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]ReadData, pkgs_ is empty"));
  guest.Finalize();
}

// Large fields leave from the message itself when the package is written at
// once, and from its completed buffer when it has to wait behind a full
// socket: either way the peer reads the frame of the message's own encoding,
// in the order sent, none taking bytes of another.
TEST_F(VelkNamedPipeTest, LargePackagesReachThePeerByteForByte) {
  RawHost raw;
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(raw.Connect(guest));
  platform::WakeEvent& wake = raw.wake;
  platform::PipeSocket& host = raw.host;

  // More than the socket holds, so that later ones wait for the write
  // thread; the host reads only once all were taken.
  constexpr int kSent = 40;
  std::vector<std::string> frames;
  size_t most_waiting = 0;
  for (int seq = 0; seq < kSent; ++seq) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
    auto* chunk = message.mutable_dirty_check_sent_buffer();
    chunk->set_game_id(static_cast<uint64_t>(seq));
    chunk->set_data_buffer(
        std::string(seq % 3 == 0 ? 100 : 90000, static_cast<char>('A' + seq)));
    chunk->set_start_addr(0);
    chunk->set_database_size(1);
    chunk->set_is_final_chunk(false);
    chunk->set_fail_config_type(0);
    ASSERT_TRUE(guest.SendPackage(&message)) << seq;
    frames.push_back(Frame(message.SerializeAsString()));
    // The sender's message changes right after the call, as a caller's may.
    chunk->mutable_data_buffer()->assign(90000, '?');
    most_waiting = std::max(most_waiting, guest.buffers_in_use());
  }
  EXPECT_GT(most_waiting, 0u) << "the socket should have filled up";
  platform::PipeRecord record;
  size_t size = 0;
  for (int seq = 0; seq < kSent; ++seq) {
    ASSERT_EQ(host.Receive(&record, 1 << 20, wake, &size),
              platform::PipeIo::kOk);
    EXPECT_TRUE(std::string(record.begin(), record.end()) == frames[seq])
        << seq;
  }
  EXPECT_TRUE(guest.WaitAllDataSendCompleted());
  EXPECT_EQ(guest.buffers_in_use(), 0u);
  guest.Finalize();
}

// Large fields read straight into the strings of messages given back: a
// stream of chunks of changing sizes, with small envelopes between them and,
// on a sliced pipe, frames cut over two records or sharing one, arrives
// byte for byte and in order, whether the waiter or the read thread read it.
TEST_F(VelkNamedPipeTest, LandedChunksArriveByteForByteInOrder) {
  constexpr int kPackages = 120;
  const size_t kSizes[] = {100000, 100000, 90000, 100000, 5000, 100000, 101000};
  std::vector<std::string> bodies;
  for (int i = 0; i < kPackages; ++i) {
    VelkGameMessage m;
    if (i % 9 == 4) {
      m = Envelope(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE, i);
    } else {
      m.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
      auto* chunk = m.mutable_dirty_check_sent_buffer();
      chunk->set_game_id(static_cast<uint64_t>(i));
      chunk->set_data_buffer(
          std::string(kSizes[i % std::size(kSizes)], static_cast<char>(i)));
      chunk->set_start_addr(static_cast<uint32_t>(i));
      chunk->set_database_size(1);
      chunk->set_is_final_chunk(i % 5 == 0);
      chunk->set_fail_config_type(0);
    }
    bodies.push_back(m.SerializeAsString());
  }
  for (const RawMode& mode : RawModes()) {
    SCOPED_TRACE(mode.name);
    VelkNamedPipe guest(kPipeId, 1);
    RawHost raw;
    ASSERT_NO_FATAL_FAILURE(raw.Connect(guest, mode.pipe_name));
    std::thread sender([&] {
      auto send = [&](const std::string& record) {
        raw.host.Send(reinterpret_cast<const uint8_t*>(record.data()),
                      record.size(), raw.wake);
      };
      for (int i = 0; i < kPackages; ++i) {
        if (!mode.framed) {
          send(bodies[i]);
        } else if (i % 7 == 3) {
          // A frame cut in two, the first part ending inside the field.
          const std::string frame = Frame(bodies[i]);
          send(frame.substr(0, frame.size() / 2));
          send(frame.substr(frame.size() / 2));
        } else if (i % 7 == 5 && i + 1 < kPackages) {
          send(Frame(bodies[i]) + Frame(bodies[i + 1]));
          ++i;
        } else {
          send(Frame(bodies[i]));
        }
        if (i % 20 == 19) {
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
      }
    });
    std::vector<std::string> got;
    TakeInTurns(guest, kPackages, 2, [&](const VelkGameMessage& m) {
      got.push_back(m.SerializeAsString());
    });
    sender.join();
    ASSERT_EQ(got.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_TRUE(got[i] == bodies[i]) << i;
    }
    EXPECT_EQ(log_.Count("parse protocol failed"), 0);
    guest.Finalize();
  }
}

// A frame whose body is longer than any sender writes is passed over as
// before, also when it would fit the landing's room: the stream goes on with
// the next record.
TEST_F(VelkNamedPipeTest, OversizedFrameIsSkippedWhileLanding) {
  RawHost raw;
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(raw.Connect(guest));
  auto chunk = [](size_t size) {
    VelkGameMessage m;
    m.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
    auto* buffer = m.mutable_dirty_check_sent_buffer();
    buffer->set_game_id(1);
    buffer->set_data_buffer(std::string(size, 'z'));
    buffer->set_start_addr(0);
    buffer->set_database_size(1);
    buffer->set_is_final_chunk(false);
    buffer->set_fail_config_type(0);
    return Frame(m.SerializeAsString());
  };
  // The first arms the landing, the second lands; the third is too long.
  const std::string records[] = {chunk(100000), chunk(100000),
                                 chunk(kMaxPipeBodySize), chunk(100000)};
  std::vector<size_t> sizes;
  for (const std::string& record : records) {
    raw.host.Send(reinterpret_cast<const uint8_t*>(record.data()),
                  record.size(), raw.wake);
    if (&record == &records[2]) continue;
    TakeInTurns(guest, 1, 1, [&](const VelkGameMessage& m) {
      sizes.push_back(m.dirty_check_sent_buffer().data_buffer().size());
    });
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{100000, 100000, 100000}));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]ThreadProcRead, head error"));
  guest.Finalize();
}

// A peer flooding a game that does not pump (or pumps slower) with notices:
// past either bound what arrives is dropped and counted with one log line,
// what waits is kept in order, and once the game has read the list the pipe
// takes messages again.
TEST_F(VelkNamedPipeTest, ReceivedListIsBounded) {
  auto numbered = [](int seq) {
    VelkGameMessage m =
        Envelope(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE, 100);
    m.mutable_unknown_fields()->AddVarint(5001, seq);
    return m.SerializeAsString();
  };
  // Every number below 128 takes one byte, so all bodies are this long.
  const std::string notice = numbered(0);
  struct Case {
    const char* name;
    size_t packages;
    size_t bytes;
    int kept;
  } cases[] = {
      {"by count", 10, VelkNamedPipe::kMaxWaitingBytes, 10},
      {"by bytes", VelkNamedPipe::kMaxWaitingPackages, 10 * notice.size(), 10},
      {"one at a time", 1, VelkNamedPipe::kMaxWaitingBytes, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    platform::WakeEvent wake;
    platform::PipeSocket listener;
    ASSERT_TRUE(listener.Listen(PipeChannel::DuplexName(kPipeId), 1 << 20));
    VelkNamedPipe guest(kPipeId, 1);
    guest.set_limits_for_testing(c.packages, c.bytes, 512);
    ASSERT_TRUE(guest.Initialize());
    platform::PipeSocket host;
    ASSERT_EQ(listener.Accept(&host, wake, 5000), platform::PipeIo::kOk);

    auto send_numbered = [&](int first, int count) {
      for (int i = first; i < first + count; ++i) {
        std::string body = numbered(i);
        ASSERT_EQ(host.Send(reinterpret_cast<const uint8_t*>(body.data()),
                            body.size(), wake),
                  platform::PipeIo::kOk);
      }
    };
    const uint64_t dropped = 50 - c.kept;
    send_numbered(0, 50);
    testing::WaitUntil([&] { return guest.received_dropped() >= dropped; });
    EXPECT_EQ(guest.received_dropped(), dropped);
    EXPECT_EQ(log.Count("[VelkNamedPipe]ThreadProcRead, received list full"),
              1);
    for (int i = 0; i < c.kept; ++i) {
      auto m = guest.ReadData();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(SeqOf(*m), i) << "the first ones are kept, in order";
    }
    EXPECT_FALSE(guest.HasReceivedData());

    send_numbered(50, 1);
    auto again = Collect(guest, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(SeqOf(*again[0]), 50);
    // Once the list was read empty, the next flood is a new run of drops.
    send_numbered(51, 50);
    testing::WaitUntil([&] { return guest.received_dropped() >= 2 * dropped; });
    EXPECT_EQ(log.Count("[VelkNamedPipe]ThreadProcRead, received list full"),
              2);
    guest.Finalize();
  }
}

// After waits that found their records at once (a burst), a wait that finds
// nothing still sleeps until its deadline, and a package sent meanwhile
// still ends it.
TEST_F(VelkNamedPipeTest, WaitAfterABurstStillSleepsUntilAPackageOrItsEnd) {
  VelkNamedPipe host(kPipeId, 2);
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(Connect(host, guest));
  const VelkGameMessage ping =
      Envelope(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(host.SendPackage(&ping));
    for (int got = 0; got < 20;) {
      ASSERT_TRUE(
          guest.WaitForReceivedData(Clock::now() + std::chrono::seconds(5)));
      while (guest.HasReceivedData() && guest.ReadData() != nullptr) ++got;
    }
    const auto start = Clock::now();
    EXPECT_FALSE(
        guest.WaitForReceivedData(start + std::chrono::milliseconds(30)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      host.SendPackage(&ping);
    });
    EXPECT_TRUE(
        guest.WaitForReceivedData(Clock::now() + std::chrono::seconds(5)));
    late.join();
    EXPECT_NE(guest.ReadData(), nullptr);
  }
  guest.Finalize();
  host.Finalize();
}

// A wait with nothing to read ends at its deadline, neither before it nor
// long after, whether the deadline is nearer than the kernel's tick or far
// beyond it, and whether it comes first or after a wait that ran out.
TEST_F(VelkNamedPipeTest, EmptyWaitEndsAtItsDeadline) {
  using Clock = std::chrono::steady_clock;
  VelkNamedPipe host(kPipeId, 2);
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(Connect(host, guest));
  for (int ms : {1, 5, 12, 40, 5, 1}) {
    SCOPED_TRACE(ms);
    const auto start = Clock::now();
    EXPECT_FALSE(
        guest.WaitForReceivedData(start + std::chrono::milliseconds(ms)));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(ms));
    EXPECT_LT(took, std::chrono::milliseconds(ms) + std::chrono::seconds(1));
  }
  // A deadline already passed ends the wait at once.
  EXPECT_FALSE(guest.WaitForReceivedData(Clock::time_point::min()));
  guest.Finalize();
  host.Finalize();
}

// A message given back is parsed into again: nothing of its last package
// (fields, payloads, unknown fields) shows in the next one.
TEST_F(VelkNamedPipeTest, RecycledMessageKeepsNothingOfItsLastUse) {
  VelkNamedPipe host(kPipeId, 2);
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(Connect(host, guest));

  VelkGameMessage full =
      Envelope(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE, 300);
  auto* chunk = full.mutable_dirty_check_sent_buffer();
  chunk->set_game_id(7);
  chunk->set_data_buffer(std::string(50000, 'd'));
  chunk->set_start_addr(0);
  chunk->set_database_size(50000);
  chunk->set_is_final_chunk(true);
  chunk->set_fail_config_type(0);
  const VelkGameMessage bare =
      Envelope(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);

  ASSERT_TRUE(host.SendPackage(&full));
  auto first = Collect(guest, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->SerializeAsString(), full.SerializeAsString());
  const VelkGameMessage* used = first[0].get();
  guest.Recycle(std::move(first[0]));

  ASSERT_TRUE(host.SendPackage(&bare));
  auto second = Collect(guest, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].get(), used) << "the given-back message is reused";
  EXPECT_FALSE(second[0]->has_dirty_check_sent_buffer());
  EXPECT_EQ(second[0]->unknown_fields().field_count(), 0);
  EXPECT_EQ(second[0]->SerializeAsString(), bare.SerializeAsString());
  guest.Finalize();
  host.Finalize();
}

// Packages that come a few at a time, each given back once read (the pump's
// way), are parsed into the messages given back, whether the reader took
// its message just before the parse or when it listed the last package, and
// each arrives whole, with nothing of the message's last use.
TEST_F(VelkNamedPipeTest, GivenBackMessagesCarryABurstAfterBurst) {
  constexpr int kBurst = 3;
  VelkNamedPipe host(kPipeId, 2);
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(Connect(host, guest));
  std::set<const VelkGameMessage*> used;
  int seq = 0;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::string> sent;
    for (int i = 0; i < kBurst; ++i, ++seq) {
      VelkGameMessage m =
          Envelope(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE, 40 - seq);
      m.mutable_unknown_fields()->AddVarint(5001, seq);
      if (seq % 2 == 0) m.mutable_unknown_fields()->AddVarint(5002, seq);
      sent.push_back(m.SerializeAsString());
      ASSERT_TRUE(host.SendPackage(&m));
    }
    auto got = Collect(guest, kBurst);
    ASSERT_EQ(got.size(), static_cast<size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) {
      EXPECT_EQ(got[i]->SerializeAsString(), sent[i]) << "round " << round;
      used.insert(got[i].get());
      guest.Recycle(std::move(got[i]));
    }
  }
  EXPECT_EQ(used.size(), static_cast<size_t>(kBurst))
      << "the burst's messages are the ones given back";
  guest.Finalize();
  host.Finalize();
}

// A thread that waits reads the pipe itself and the read thread takes over
// between waits: in either mode of one package per frame or per record,
// every package arrives once and in order, whoever read it.
TEST_F(VelkNamedPipeTest, WaiterAndReadThreadTakeTurnsInOrder) {
  constexpr int kPackages = 400;
  for (const RawMode& c : RawModes()) {
    SCOPED_TRACE(c.name);
    RawHost raw;
    VelkNamedPipe guest(kPipeId, 1);
    ASSERT_NO_FATAL_FAILURE(raw.Connect(guest, c.pipe_name));
    platform::WakeEvent& wake = raw.wake;
    platform::PipeSocket& host = raw.host;

    std::thread sender([&] {
      for (int i = 0; i < kPackages; ++i) {
        VelkGameMessage m =
            Envelope(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE, i * 7);
        m.mutable_unknown_fields()->AddVarint(5001, i);
        std::string body = m.SerializeAsString();
        if (c.framed) {
          uint8_t header[VelkPipePackageHeader::kSize];
          VelkPipePackageHeader{static_cast<uint32_t>(body.size()), 0}.WriteTo(
              header);
          body.insert(0, reinterpret_cast<const char*>(header), sizeof(header));
        }
        host.Send(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                  wake);
        // Pauses let waits end and the read thread take over.
        if (i % 25 == 24) {
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
      }
    });
    std::vector<int> seqs;
    TakeInTurns(guest, kPackages, 4,
                [&](const VelkGameMessage& m) { seqs.push_back(SeqOf(m)); });
    sender.join();
    std::vector<int> expected(kPackages);
    for (int i = 0; i < kPackages; ++i) expected[i] = i;
    EXPECT_EQ(seqs, expected);
    EXPECT_EQ(log_.Count("parse protocol failed"), 0);
    guest.Finalize();
  }
}

// The thread that waits in the pipe's read holds the reader; a second thread
// that waits beside it still ends by its own, shorter deadline, a package
// ends the first thread's wait, and Finalize from another thread ends a
// wait under way at once.
TEST_F(VelkNamedPipeTest, WaitsBesideAWaitingReadKeepTheirDeadlines) {
  using Clock = std::chrono::steady_clock;
  VelkNamedPipe host(kPipeId, 2);
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(Connect(host, guest));
  std::atomic<bool> long_wait_got{false};
  std::thread long_waiter([&] {
    long_wait_got =
        guest.WaitForReceivedData(Clock::now() + std::chrono::seconds(20));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto start = Clock::now();
  EXPECT_FALSE(
      guest.WaitForReceivedData(start + std::chrono::milliseconds(50)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  const VelkGameMessage ping =
      Envelope(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  ASSERT_TRUE(host.SendPackage(&ping));
  long_waiter.join();
  EXPECT_TRUE(long_wait_got);
  EXPECT_NE(guest.ReadData(), nullptr);

  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    guest.Finalize();
  });
  start = Clock::now();
  EXPECT_FALSE(guest.WaitForReceivedData(start + std::chrono::seconds(20)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  finisher.join();
  host.Finalize();
}

// A peer that leaves while the game waits: the wait still ends at its
// deadline, and the read thread, which left the pipe to the waiter, tells
// of the broken pipe once the wait is over.
TEST_F(VelkNamedPipeTest, PeerLeavingDuringAWaitIsToldByTheReadThread) {
  VelkNamedPipe host(kPipeId, 2);
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(Connect(host, guest));
  std::thread leaver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.Finalize();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      guest.WaitForReceivedData(start + std::chrono::milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(300));
  leaver.join();
  testing::WaitUntil([&] { return !guest.IsConnected(); });
  EXPECT_FALSE(guest.IsConnected());
  EXPECT_EQ(log_.Count("[VelkNamedPipe]ThreadProcRead, pipe broken"), 1);
  guest.Finalize();
}

TEST_F(VelkNamedPipeTest, DrainedPipeRefusesButStillReads) {
  VelkNamedPipe host(kPipeId, 2);
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_NO_FATAL_FAILURE(Connect(host, guest));
  VelkGameMessage message =
      Envelope(velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
  ASSERT_TRUE(host.SendPackage(&message));
  testing::WaitUntil([&] { return guest.HasReceivedData(); });

  guest.WaitAllDataSendCompleted();
  EXPECT_FALSE(guest.IsConnected());
  EXPECT_FALSE(guest.SendPackage(&message));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]SendPackage, send pipe data failed"));
  EXPECT_NE(guest.ReadData(), nullptr);
  guest.Finalize();
  host.Finalize();
}

TEST_F(VelkNamedPipeTest, ListenerIsHeldOnlyWeakly) {
  VelkNamedPipe host(kPipeId, 2);
  auto listener = std::make_shared<Connected>();
  const long before = listener.use_count();
  EXPECT_EQ(host.AddPipeListener(listener), 0);
  EXPECT_EQ(listener.use_count(), before);
  // A listener gone before the connection is skipped, not called.
  std::weak_ptr<Connected> gone_watch;
  {
    auto gone = std::make_shared<Connected>();
    gone_watch = gone;
    host.AddPipeListener(gone);
  }
  EXPECT_TRUE(gone_watch.expired());
  ASSERT_TRUE(host.Initialize());
  VelkNamedPipe guest(kPipeId, 1);
  ASSERT_TRUE(guest.Initialize());
  testing::WaitUntil([&] { return host.IsConnected(); });
  testing::WaitUntil([&] { return listener->calls == 1; });
  EXPECT_EQ(listener.use_count(), before);
}

TEST_F(VelkNamedPipeTest, PipeIdZeroIsRefused) {
  VelkNamedPipe pipe(0, 2);
  EXPECT_FALSE(pipe.Initialize());
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]Initialize, pipe_id_ is invalid"));
}

}  // namespace
}  // namespace velk
