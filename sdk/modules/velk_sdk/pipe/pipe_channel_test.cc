#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/thread_count_test_support.h"
#include "sdk/modules/velk_sdk/pipe/pipe_log.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {
namespace {

using platform::PipeIo;
using platform::PipeRecord;
using platform::PipeSocket;
using testing::PipeTestDir;

constexpr uint32_t kPipeId = 1500000042;

// What a channel handed up, gathered from its read thread.
struct Inbox {
  std::mutex mutex;
  std::vector<std::string> bodies;
  int connects = 0;

  PipeChannel::Sinks Sinks() {
    return {[this](const uint8_t* body, size_t size) {
              std::lock_guard<std::mutex> lock(mutex);
              bodies.emplace_back(reinterpret_cast<const char*>(body), size);
            },
            [this] {
              std::lock_guard<std::mutex> lock(mutex);
              ++connects;
            },
            {},
            {}};
  }
  // The connect notice comes from the read thread, maybe after the peer's
  // first bytes have been sent.
  int WaitForConnects(int count) {
    testing::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return connects >= count;
    });
    std::lock_guard<std::mutex> lock(mutex);
    return connects;
  }
  std::vector<std::string> WaitFor(size_t count) {
    testing::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return bodies.size() >= count;
    });
    std::lock_guard<std::mutex> lock(mutex);
    return bodies;
  }
};

bool Queue(PipeChannel& channel, const std::string& body) {
  uint8_t* buffer = channel.TakeBuffer();
  VelkPipePackageHeader{static_cast<uint32_t>(body.size()), 0}.WriteTo(buffer);
  std::memcpy(buffer + VelkPipePackageHeader::kSize, body.data(), body.size());
  if (channel.SendData(buffer, body.size() + VelkPipePackageHeader::kSize)) {
    return true;
  }
  channel.ReturnBuffer(buffer);
  return false;
}

// A frame of `body`; `declared_size` (when not 0) stands in the header
// instead of the body's own size.
std::string Frame(const std::string& body, uint32_t reserved = 0,
                  size_t declared_size = 0) {
  std::string out(VelkPipePackageHeader::kSize, '\0');
  uint32_t size =
      static_cast<uint32_t>(declared_size ? declared_size : body.size());
  VelkPipePackageHeader{size, reserved}.WriteTo(
      reinterpret_cast<uint8_t*>(out.data()));
  return out + body;
}

PipeIo SendRaw(PipeSocket& socket, const std::string& bytes,
               const platform::WakeEvent& wake) {
  return socket.Send(reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size(), wake);
}

std::string ReceiveRaw(PipeSocket& socket, const platform::WakeEvent& wake) {
  PipeRecord record;
  size_t size = 0;
  if (socket.Receive(&record, 1 << 20, wake, &size) != PipeIo::kOk) return "?";
  return std::string(record.begin(), record.end());
}

// Waits (bounded) for the process to run `count` threads, as a joined
// thread leaves the process's list a moment after the join; the count then.
int ThreadCountSettlesAt(int count) {
  testing::WaitUntil([&] { return platform::ProcessThreadCount() == count; });
  return platform::ProcessThreadCount();
}

// The body of a sender's `seq`th package, large enough that a few dozen
// overflow the socket while the peer does not read.
std::string Numbered(int sender, int seq) {
  return std::to_string(sender) + ":" + std::to_string(seq) + ":" +
         std::string(90000, 'f');
}

// Sets `wake` once `ms` have passed unless it is destroyed first, so that a
// receive waiting for a package that was lost fails instead of hanging.
class WakeAfter {
 public:
  WakeAfter(platform::WakeEvent& wake, int ms)
      : thread_([this, &wake, ms] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return done_; })) {
            wake.Set();
          }
        }) {}
  ~WakeAfter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Reads `count` packages from `host` and checks each sender's come in the
// order it sent them.
void ExpectInOrder(PipeSocket& host, int senders, int count) {
  platform::WakeEvent wake;
  WakeAfter give_up(wake, 10000);
  std::vector<int> next(senders, 0);
  PipeRecord record;
  for (int got = 0; got < count; ++got) {
    size_t size = 0;
    ASSERT_EQ(host.Receive(&record, kMaxPipeBodySize, wake, &size),
              PipeIo::kOk);
    std::string body(record.begin(), record.end());
    int sender = body[0] - '0';
    ASSERT_GE(sender, 0);
    ASSERT_LT(sender, senders);
    ASSERT_EQ(body, Numbered(sender, next[sender])) << "package " << got;
    ++next[sender];
  }
}

// Makes every write thread start fail while it lives.
struct NoWriteThreads {
  NoWriteThreads() { PipeChannel::FailWriteThreadStartsForTesting(true); }
  ~NoWriteThreads() { PipeChannel::FailWriteThreadStartsForTesting(false); }
};

// A guest channel connected in duplex mode to a raw host socket whose
// kernel buffer is small, so that a burst soon fills the pipe.
struct DuplexGuest {
  // The channel's threads hold it and feed `inbox`: they end before it goes.
  ~DuplexGuest() { guest->Finalize(); }
  bool Connect() {
    return listener.Listen(PipeChannel::DuplexName(kPipeId), 1 << 16) &&
           guest->Open(inbox.Sinks()) &&
           listener.Accept(&host, wake, 5000) == PipeIo::kOk;
  }

  platform::WakeEvent wake;
  PipeSocket listener;
  Inbox inbox;
  std::shared_ptr<PipeChannel> guest =
      std::make_shared<PipeChannel>(kPipeId, false);
  PipeSocket host;
};

class PipeChannelTest : public ::testing::Test {
 protected:
  PipeTestDir dir_;
  testing::LogCapture log_;
  platform::WakeEvent wake_;
};

TEST_F(PipeChannelTest, GuestTriesTheNamesInOrder) {
  // Which names a raw host offers, and the mode the guest must settle on.
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    PipeMode want;
  } kCases[] = {
      {"full set",
       {PipeChannel::SlicedName(kPipeId), PipeChannel::DuplexName(kPipeId),
        PipeChannel::HostName(kPipeId), PipeChannel::GuestName(kPipeId)},
       PipeMode::kSliced},
      {"duplex only", {PipeChannel::DuplexName(kPipeId)}, PipeMode::kDuplex},
      {"one-way pair",
       {PipeChannel::HostName(kPipeId), PipeChannel::GuestName(kPipeId)},
       PipeMode::kPaired},
  };
  for (const Case& c : kCases) {
    std::deque<PipeSocket> listeners;
    for (const std::string& name : c.offered) {
      ASSERT_TRUE(listeners.emplace_back().Listen(name, 1 << 16)) << c.name;
    }
    Inbox inbox;
    auto guest = std::make_shared<PipeChannel>(kPipeId, false);
    ASSERT_TRUE(guest->Open(inbox.Sinks())) << c.name;
    EXPECT_EQ(guest->mode(), c.want) << c.name;
    EXPECT_TRUE(guest->IsConnected()) << c.name;
    EXPECT_EQ(inbox.WaitForConnects(1), 1) << c.name;
    guest->Finalize();
  }
}

TEST_F(PipeChannelTest, GuestWithoutHostFails) {
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  Inbox inbox;
  EXPECT_FALSE(guest->Open(inbox.Sinks()));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]Initialize, create file failed"));
}

TEST_F(PipeChannelTest, SecondHostOfAPipeIdFails) {
  auto first = std::make_shared<PipeChannel>(kPipeId, true);
  auto second = std::make_shared<PipeChannel>(kPipeId, true);
  Inbox inbox;
  ASSERT_TRUE(first->Open(inbox.Sinks()));
  EXPECT_FALSE(second->Open(inbox.Sinks()));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]Initialize, create named pipe failed"));
  // The failed host must not have taken the first one's names away.
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  Inbox guest_inbox;
  EXPECT_TRUE(guest->Open(guest_inbox.Sinks()));
  guest->Finalize();
  first->Finalize();
}

// A raw guest connects to the host channel in each mode and the two trade
// packages both ways; the header is on the wire only in sliced mode.
TEST_F(PipeChannelTest, HostTradesPackagesInEveryMode) {
  struct Case {
    PipeMode mode;
    bool framed;
  } kCases[] = {{PipeMode::kSliced, true},
                {PipeMode::kDuplex, false},
                {PipeMode::kPaired, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto host = std::make_shared<PipeChannel>(kPipeId, true);
    Inbox inbox;
    ASSERT_TRUE(host->Open(inbox.Sinks()));
    EXPECT_FALSE(host->IsConnected());
    PipeSocket to_host, from_host;
    if (c.mode == PipeMode::kSliced) {
      ASSERT_TRUE(to_host.Connect(PipeChannel::SlicedName(kPipeId), 1 << 16));
    } else if (c.mode == PipeMode::kDuplex) {
      ASSERT_TRUE(to_host.Connect(PipeChannel::DuplexName(kPipeId), 1 << 16));
    } else {
      ASSERT_TRUE(from_host.Connect(PipeChannel::HostName(kPipeId), 1 << 16));
      ASSERT_TRUE(to_host.Connect(PipeChannel::GuestName(kPipeId), 1 << 16));
    }
    PipeSocket& reader = c.mode == PipeMode::kPaired ? from_host : to_host;
    testing::WaitUntil([&] { return host->IsConnected(); });
    EXPECT_EQ(host->mode(), c.mode);
    EXPECT_EQ(inbox.WaitForConnects(1), 1);

    for (const char* body : {"ping", "second"}) {
      SendRaw(to_host, c.framed ? Frame(body) : body, wake_);
    }
    EXPECT_EQ(inbox.WaitFor(2), (std::vector<std::string>{"ping", "second"}));

    ASSERT_TRUE(Queue(*host, "pong"));
    EXPECT_EQ(ReceiveRaw(reader, wake_), c.framed ? Frame("pong") : "pong");

    // A pipe in use turns a second guest away under every name.
    auto second = std::make_shared<PipeChannel>(kPipeId, false);
    Inbox second_inbox;
    EXPECT_FALSE(second->Open(second_inbox.Sinks()));
    host->Finalize();
  }
}

TEST_F(PipeChannelTest, SlicedFramesSurviveAnyCutOfTheStream) {
  auto host = std::make_shared<PipeChannel>(kPipeId, true);
  Inbox inbox;
  ASSERT_TRUE(host->Open(inbox.Sinks()));
  PipeSocket guest;
  ASSERT_TRUE(guest.Connect(PipeChannel::SlicedName(kPipeId), 1 << 20));

  // Byte by byte, then many frames in one write with a bad one in between.
  std::string stream = Frame("split") + Frame(std::string(300, 's'));
  for (char byte : stream) SendRaw(guest, std::string(1, byte), wake_);
  std::string batch;
  for (int i = 0; i < 50; ++i) {
    batch += Frame("m" + std::to_string(i), i == 7 ? 1 : 0);
  }
  SendRaw(guest, batch, wake_);
  // A header claiming more than any frame may hold loses the rest of its
  // record only; the next record is read afresh.
  SendRaw(guest, Frame("xx", 0, kMaxPipeBodySize + 1) + Frame("lost"), wake_);
  SendRaw(guest, Frame("after"), wake_);
  // Records that each look like one whole frame but are not where a frame
  // starts: the body of a frame whose header came alone, and the rest of a
  // skipped frame's body.
  const std::string nested = Frame(Frame("q"));
  SendRaw(guest, nested.substr(0, VelkPipePackageHeader::kSize), wake_);
  SendRaw(guest, nested.substr(VelkPipePackageHeader::kSize), wake_);
  SendRaw(guest, Frame("x", 1, 1 + Frame("y").size()), wake_);
  SendRaw(guest, Frame("y"), wake_);
  SendRaw(guest, Frame("last"), wake_);

  std::vector<std::string> want = {"split", std::string(300, 's')};
  for (int i = 0; i < 50; ++i) {
    if (i != 7) want.push_back("m" + std::to_string(i));
  }
  want.insert(want.end(), {"after", Frame("q"), "last"});
  EXPECT_EQ(inbox.WaitFor(want.size()), want);
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]ThreadProcRead, unrecognized header"));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]ThreadProcRead, head error"));
  host->Finalize();
}

TEST_F(PipeChannelTest, UnframedRecordOverTheLimitIsSkipped) {
  PipeSocket listener;
  ASSERT_TRUE(listener.Listen(PipeChannel::DuplexName(kPipeId), 1 << 21));
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  Inbox inbox;
  ASSERT_TRUE(guest->Open(inbox.Sinks()));
  PipeSocket host;
  ASSERT_EQ(listener.Accept(&host, wake_, 5000), PipeIo::kOk);
  SendRaw(host, std::string(kMaxPipeBodySize, 'a'), wake_);
  SendRaw(host, std::string(kMaxPipeBodySize + 1, 'b'), wake_);
  SendRaw(host, "c", wake_);
  std::vector<std::string> got = inbox.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), kMaxPipeBodySize);
  EXPECT_EQ(got[1], "c");
  guest->Finalize();
}

// A game waits for the platform's first package the moment its pipe is
// open: the waiting thread reads that package itself, without waiting for
// the read thread to start and hand it over.
TEST_F(PipeChannelTest, GuestOwnerReadsTheFirstPackageRightAfterOpen) {
  PipeSocket listener;
  ASSERT_TRUE(listener.Listen(PipeChannel::DuplexName(kPipeId), 1 << 16));
  std::mutex mutex;
  std::vector<std::thread::id> readers;
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  ASSERT_TRUE(guest->Open({[&](const uint8_t*, size_t) {
                             std::lock_guard<std::mutex> lock(mutex);
                             readers.push_back(std::this_thread::get_id());
                           },
                           [] {},
                           {},
                           {}}));
  guest->BeginOwnerReads();
  // Watchable from the moment Open returns, whether or not the read thread
  // runs yet.
  platform::WakeEvent never;
  EXPECT_EQ(guest->WaitReadable(never, 0), PipeIo::kTimedOut);
  PipeSocket host;
  ASSERT_EQ(listener.Accept(&host, wake_, 5000), PipeIo::kOk);
  SendRaw(host, "initialize info", wake_);
  EXPECT_EQ(guest->WaitReadable(never, 5000), PipeIo::kOk);
  EXPECT_EQ(guest->ReadAsOwner(), PipeIo::kOk);
  guest->EndOwnerReads();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(readers,
              std::vector<std::thread::id>{std::this_thread::get_id()});
  }
  guest->Finalize();
}

// While the owner's reads are under way the read thread leaves the pipe to
// them, looking now and then; once they end it reads again by itself. And
// Finalize ends it in the middle of such a spell, as a stop, not as a broken
// pipe.
TEST_F(PipeChannelTest, ReadThreadLeavesThePipeToTheOwnerUntilItsReadsEnd) {
  PipeSocket listener;
  ASSERT_TRUE(listener.Listen(PipeChannel::DuplexName(kPipeId), 1 << 16));
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> got;
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  ASSERT_TRUE(
      guest->Open({[&](const uint8_t* body, size_t size) {
                     std::lock_guard<std::mutex> lock(mutex);
                     got.emplace_back(
                         std::string(reinterpret_cast<const char*>(body), size),
                         std::this_thread::get_id());
                   },
                   [] {},
                   {},
                   {}}));
  auto delivered = [&](size_t count) {
    testing::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return got.size() >= count;
    });
    std::lock_guard<std::mutex> lock(mutex);
    return got;
  };
  PipeSocket host;
  ASSERT_EQ(listener.Accept(&host, wake_, 5000), PipeIo::kOk);
  platform::WakeEvent never;
  const std::thread::id owner = std::this_thread::get_id();
  // The owner reads what comes while its reads are under way; a read that
  // met the read thread's look at the reader took nothing and is made again.
  for (const char* body : {"first", "second"}) {
    guest->BeginOwnerReads();
    SendRaw(host, body, wake_);
    const size_t before = delivered(0).size();
    testing::WaitUntil([&] {
      if (guest->WaitReadable(never, 100) == PipeIo::kOk) {
        EXPECT_EQ(guest->ReadAsOwner(), PipeIo::kOk);
      }
      return delivered(0).size() > before;
    });
    guest->EndOwnerReads();
  }
  SendRaw(host, "third", wake_);
  std::vector<std::pair<std::string, std::thread::id>> bodies = delivered(3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], std::make_pair(std::string("first"), owner));
  EXPECT_EQ(bodies[1], std::make_pair(std::string("second"), owner));
  EXPECT_EQ(bodies[2].first, "third");
  EXPECT_NE(bodies[2].second, owner) << "read by the read thread";
  // A record that wakes the read thread while reads that never end are
  // under way stays the owner's, until Finalize ends the read thread.
  guest->BeginOwnerReads();
  SendRaw(host, "fourth", wake_);
  ASSERT_EQ(guest->WaitReadable(never, 5000), PipeIo::kOk);
  guest->Finalize();
  EXPECT_EQ(delivered(0).size(), 3u);
  EXPECT_FALSE(log_.Has("[VelkNamedPipe]ThreadProcRead, pipe broken"));
}

// A connection made ahead is the one the next guest channel of its pipe id
// opens on: the host accepts once, and what it sent before the channel was
// there is the channel's first package. A channel of another id leaves it.
TEST_F(PipeChannelTest, AGuestConnectionMadeAheadIsTakenByItsChannel) {
  PipeSocket listener;
  ASSERT_TRUE(listener.Listen(PipeChannel::DuplexName(kPipeId), 1 << 16));
  ASSERT_TRUE(PipeChannel::ConnectGuestAhead(kPipeId));
  PipeSocket host;
  ASSERT_EQ(listener.Accept(&host, wake_, 5000), PipeIo::kOk);
  ASSERT_EQ(SendRaw(host, "initialize info", wake_), PipeIo::kOk);

  Inbox other_inbox;
  auto other = std::make_shared<PipeChannel>(kPipeId + 1, false);
  EXPECT_FALSE(other->Open(other_inbox.Sinks()));

  Inbox inbox;
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  ASSERT_TRUE(guest->Open(inbox.Sinks()));
  EXPECT_EQ(guest->mode(), PipeMode::kDuplex);
  EXPECT_EQ(inbox.WaitForConnects(1), 1);
  testing::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    return !inbox.bodies.empty();
  });
  {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    EXPECT_EQ(inbox.bodies, std::vector<std::string>{"initialize info"});
  }
  PipeSocket second;
  EXPECT_EQ(listener.Accept(&second, wake_, 50), PipeIo::kTimedOut);
  uint8_t* buffer = guest->TakeBuffer();
  ASSERT_NE(buffer, nullptr);
  const std::string reply = "reply";
  VelkPipePackageHeader{static_cast<uint32_t>(reply.size()), 0}.WriteTo(buffer);
  std::memcpy(buffer + VelkPipePackageHeader::kSize, reply.data(),
              reply.size());
  ASSERT_TRUE(
      guest->SendData(buffer, VelkPipePackageHeader::kSize + reply.size()));
  PipeRecord record;
  size_t size = 0;
  ASSERT_EQ(host.Receive(&record, kMaxPipeBodySize, wake_, &size), PipeIo::kOk);
  EXPECT_EQ(std::string(record.begin(), record.begin() + size), reply);
  guest->Finalize();
}

// One no channel took is closed by the drop, which the host sees as the
// guest's hang-up; with no host there is nothing to make ahead.
TEST_F(PipeChannelTest, AGuestConnectionNoChannelTookEndsWithTheDrop) {
  EXPECT_FALSE(PipeChannel::ConnectGuestAhead(kPipeId));
  PipeSocket listener;
  ASSERT_TRUE(listener.Listen(PipeChannel::DuplexName(kPipeId), 1 << 16));
  ASSERT_TRUE(PipeChannel::ConnectGuestAhead(kPipeId));
  PipeSocket host;
  ASSERT_EQ(listener.Accept(&host, wake_, 5000), PipeIo::kOk);
  PipeChannel::DropGuestAhead();
  PipeRecord record;
  size_t size = 0;
  EXPECT_EQ(host.Receive(&record, kMaxPipeBodySize, wake_, &size),
            PipeIo::kClosed);
  // Nothing is left for a later channel to take: it connects by itself.
  Inbox inbox;
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  ASSERT_TRUE(guest->Open(inbox.Sinks()));
  PipeSocket fresh;
  EXPECT_EQ(listener.Accept(&fresh, wake_, 5000), PipeIo::kOk);
  guest->Finalize();
}

TEST_F(PipeChannelTest, NothingIsQueuedBeforeTheGuestComes) {
  auto host = std::make_shared<PipeChannel>(kPipeId, true);
  Inbox inbox;
  ASSERT_TRUE(host->Open(inbox.Sinks()));
  EXPECT_FALSE(Queue(*host, "early"));
  EXPECT_EQ(host->buffers_in_use(), 0u);
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]SendData, pipe is not available"));

  // Finalize ends the wait for the guest at once, and quietly.
  host->Finalize();
  host->Finalize();
  EXPECT_FALSE(log_.Has("connected timeout"));
  EXPECT_EQ(log_.Count("[VelkNamedPipe]Finalize"), 1);
}

TEST_F(PipeChannelTest, HostGivesUpWhenNoGuestComes) {
  auto host = std::make_shared<PipeChannel>(kPipeId, true);
  host->set_connect_timeout_ms(20);
  Inbox inbox;
  ASSERT_TRUE(host->Open(inbox.Sinks()));
  testing::WaitUntil([&] { return log_.Has("connected timeout"); });
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]ThreadProcRead, connected timeout"));
  PipeSocket late;
  late.Connect(PipeChannel::SlicedName(kPipeId), 1 << 16);
  EXPECT_FALSE(host->IsConnected());
  host->Finalize();
}

TEST_F(PipeChannelTest, DrainWritesWhatIsQueuedThenRefuses) {
  auto host = std::make_shared<PipeChannel>(kPipeId, true);
  Inbox host_inbox;
  ASSERT_TRUE(host->Open(host_inbox.Sinks()));
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  Inbox guest_inbox;
  ASSERT_TRUE(guest->Open(guest_inbox.Sinks()));
  EXPECT_EQ(guest->mode(), PipeMode::kSliced);
  testing::WaitUntil([&] { return host->IsConnected(); });

  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back(std::to_string(i) + std::string(1000, 'p'));
    ASSERT_TRUE(Queue(*guest, sent.back()));
  }
  EXPECT_TRUE(guest->WaitAllDataSendCompleted(1000));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]WaitAllDataSendCompleted success"));
  EXPECT_FALSE(guest->IsConnected());
  EXPECT_FALSE(Queue(*guest, "late"));
  EXPECT_EQ(host_inbox.WaitFor(sent.size()), sent);

  // The host sees its guest leave.
  guest->Finalize();
  testing::WaitUntil([&] { return !host->IsConnected(); });
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]ThreadProcRead, pipe broken"));
  host->Finalize();
}

// Senders write directly while the pipe has room and hand over to the write
// thread once it is full; either way no sender waits for the peer, and each
// sender's packages arrive in the order it sent them. The senders that find
// the pipe full at once start one write thread between them.
TEST_F(PipeChannelTest, PackagesKeepTheirOrderWhenThePipeFillsUp) {
  const int before = platform::BaselineThreadCount();
  DuplexGuest pair;
  ASSERT_TRUE(pair.Connect());
  std::shared_ptr<PipeChannel>& guest = pair.guest;
  PipeSocket& host = pair.host;
  EXPECT_EQ(platform::ProcessThreadCount(), before + 1) << "the read thread";

  // Far more than the socket buffers hold while nobody reads.
  constexpr int kSenders = 2;
  constexpr int kPerSender = 40;
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (int seq = 0; seq < kPerSender; ++seq) {
        EXPECT_TRUE(Queue(*guest, Numbered(sender, seq)));
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(ThreadCountSettlesAt(before + 2), before + 2)
      << "the read thread and one write thread";

  ExpectInOrder(host, kSenders, kSenders * kPerSender);
  EXPECT_TRUE(guest->WaitAllDataSendCompleted(5000));
  EXPECT_EQ(guest->buffers_in_use(), 0u);
  guest->Finalize();
  EXPECT_EQ(ThreadCountSettlesAt(before), before);
}

// Senders and a reader that keep the pipe full in different ways: each
// sender's accepted packages arrive once and in the order it sent them,
// whether its own call, a later send or the write thread wrote them; a close
// while they send may lose the tail, but only what the channel then reports
// as lost, and never a package out of order or twice.
TEST_F(PipeChannelTest, EveryAcceptedPackageArrivesOnceAndInOrder) {
  struct Pattern {
    const char* name;
    int senders;
    int per_sender;
    // The peer reads only what a whole burst sent (with several senders,
    // once all have sent).
    bool read_after_bursts;
    int pause_every;  // the peer pauses a millisecond every n reads
    int close_after;  // the sender closes once the peer read n; 0: never
    // Bursts of one sender, each after the peer read all before it, so the
    // write thread has emptied the queue and gone idle when the next burst
    // leaves it packages.
    int bursts;
  } kPatterns[] = {
      {"one sender, the peer keeps up", 1, 150, false, 0, 0, 1},
      {"one sender in bursts", 1, 150, true, 0, 0, 3},
      {"four senders, the peer reads only afterwards", 4, 30, true, 0, 0, 1},
      {"three senders, a slow peer", 3, 50, false, 5, 0, 1},
      {"two senders, a close in the middle", 2, 80, false, 3, 30, 1},
  };
  for (const Pattern& p : kPatterns) {
    SCOPED_TRACE(p.name);
    DuplexGuest pair;
    ASSERT_TRUE(pair.Connect());
    std::shared_ptr<PipeChannel>& guest = pair.guest;

    std::vector<std::vector<int>> accepted(p.senders);
    std::vector<std::vector<int>> arrived(p.senders);
    std::atomic<int> expected{INT_MAX};
    std::atomic<size_t> released{0};  // what the peer may read
    std::atomic<size_t> read_count{0};
    std::thread reader([&] {
      platform::WakeEvent wake;
      WakeAfter give_up(wake, 10000);
      PipeRecord record;
      for (int got = 0; got < expected; ++got) {
        if (p.read_after_bursts) {
          testing::WaitUntil([&] { return read_count < released; });
        }
        size_t size = 0;
        // A close ends the reads once what was written is read; running out
        // of time means a package was left waiting with nobody to write it.
        PipeIo io = pair.host.Receive(&record, kMaxPipeBodySize, wake, &size);
        if (io == PipeIo::kWoken) ADD_FAILURE() << "a package never came";
        if (io != PipeIo::kOk) return;
        std::string body(record.begin(), record.end());
        int sender = body[0] - '0';
        int seq = std::atoi(body.c_str() + 2);
        if (sender < 0 || sender >= p.senders ||
            body != Numbered(sender, seq)) {
          ADD_FAILURE() << "a package came damaged: " << body.substr(0, 16);
          return;
        }
        arrived[sender].push_back(seq);
        ++read_count;
        if (p.close_after != 0 && got + 1 == p.close_after) guest->Finalize();
        if (p.pause_every != 0 && got % p.pause_every == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
    std::vector<std::thread> senders;
    for (int sender = 0; sender < p.senders; ++sender) {
      senders.emplace_back([&, sender] {
        for (int seq = 0; seq < p.per_sender; ++seq) {
          if (seq != 0 && seq % (p.per_sender / p.bursts) == 0) {
            released = accepted[sender].size();
            testing::WaitUntil(
                [&] { return read_count == accepted[sender].size(); });
            EXPECT_EQ(read_count, accepted[sender].size())
                << "what a burst left waiting went out only with more sends";
          }
          if (Queue(*guest, Numbered(sender, seq))) {
            accepted[sender].push_back(seq);
          }
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
    int total = 0;
    for (const std::vector<int>& seqs : accepted) total += seqs.size();
    released = total;
    if (p.close_after == 0) {
      expected = total;
      EXPECT_TRUE(guest->WaitAllDataSendCompleted(20000));
    }
    reader.join();

    bool all_arrived = true;
    for (int sender = 0; sender < p.senders; ++sender) {
      SCOPED_TRACE(sender);
      const std::vector<int>& got = arrived[sender];
      ASSERT_LE(got.size(), accepted[sender].size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), accepted[sender].begin()))
          << "out of order, twice or never sent";
      all_arrived = all_arrived && got.size() == accepted[sender].size();
    }
    if (p.close_after == 0) {
      EXPECT_TRUE(all_arrived);
      // Each pattern stays under the queue's byte bound even with nothing
      // read, so however slow the peer nothing may be refused.
      EXPECT_EQ(total, p.senders * p.per_sender);
    } else if (!all_arrived) {
      EXPECT_FALSE(guest->WaitAllDataSendCompleted(1000));
    }
    guest->Finalize();
    EXPECT_EQ(guest->buffers_in_use(), 0u);
  }
}

// A game that sends a little now and then, the platform reading it, never
// needs the write thread: the channel runs its read thread alone, and the
// drain and Finalize wait for nothing else.
TEST_F(PipeChannelTest, AQuietChannelRunsNoWriteThread) {
  const int before = platform::BaselineThreadCount();
  DuplexGuest pair;
  ASSERT_TRUE(pair.Connect());
  std::shared_ptr<PipeChannel>& guest = pair.guest;
  PipeSocket& host = pair.host;

  for (int i = 0; i < 20; ++i) {
    std::string body = "call " + std::to_string(i);
    ASSERT_TRUE(Queue(*guest, body));
    ASSERT_EQ(ReceiveRaw(host, wake_), body);
    SendRaw(host, "reply " + std::to_string(i), wake_);
  }
  EXPECT_EQ(pair.inbox.WaitFor(20).size(), 20u);
  EXPECT_EQ(platform::ProcessThreadCount(), before + 1);

  // Sent last and not read yet: the drain counts it as written.
  ASSERT_TRUE(Queue(*guest, "bye"));
  EXPECT_TRUE(guest->WaitAllDataSendCompleted(1000));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]WaitAllDataSendCompleted success"));
  EXPECT_EQ(ReceiveRaw(host, wake_), "bye");
  EXPECT_EQ(platform::ProcessThreadCount(), before + 1);
  EXPECT_EQ(guest->buffers_in_use(), 0u);
  guest->Finalize();
  EXPECT_EQ(ThreadCountSettlesAt(before), before);
  EXPECT_FALSE(log_.Has("ThreadProcWrite quit"));
}

// Finalize ends a write thread whether it waits for work or is stuck on a
// pipe the peer no longer reads, and gives every buffer back.
TEST_F(PipeChannelTest, FinalizeEndsTheWriteThreadIdleOrStuck) {
  struct Case {
    const char* name;
    bool peer_reads;
  } kCases[] = {{"idle", true}, {"stuck on a full pipe", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int before = platform::BaselineThreadCount();
    const int quits = log_.Count("ThreadProcWrite quit");
    DuplexGuest pair;
    ASSERT_TRUE(pair.Connect());
    std::shared_ptr<PipeChannel>& guest = pair.guest;
    PipeSocket& host = pair.host;
    constexpr int kBurst = 40;
    for (int seq = 0; seq < kBurst; ++seq) {
      ASSERT_TRUE(Queue(*guest, Numbered(0, seq)));
    }
    EXPECT_EQ(platform::ProcessThreadCount(), before + 2);
    if (c.peer_reads) ExpectInOrder(host, 1, kBurst);
    guest->Finalize();
    EXPECT_EQ(guest->buffers_in_use(), 0u);
    EXPECT_EQ(ThreadCountSettlesAt(before), before);
    EXPECT_EQ(log_.Count("ThreadProcWrite quit"), quits + 1);
  }
}

// Without a thread to hand over to, the sender that finds the pipe full
// waits for room itself, keeping the writer, and loses nothing; a second
// sender meanwhile is refused, its buffer still its own.
TEST_F(PipeChannelTest, SendersWriteThemselvesWhenNoWriteThreadStarts) {
  NoWriteThreads no_write_threads;
  DuplexGuest pair;
  ASSERT_TRUE(pair.Connect());
  std::shared_ptr<PipeChannel>& guest = pair.guest;
  PipeSocket& host = pair.host;

  constexpr int kBurst = 40;
  std::thread sender([&] {
    for (int seq = 0; seq < kBurst; ++seq) {
      EXPECT_TRUE(Queue(*guest, Numbered(0, seq)));
    }
  });
  // The sender now waits for room with the writer claimed.
  testing::WaitUntil(
      [&] { return log_.Has("[VelkNamedPipe]SendData, write thread not"); });
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]SendData, write thread not started"));
  EXPECT_FALSE(Queue(*guest, Numbered(1, 0)));

  ExpectInOrder(host, 1, kBurst);
  sender.join();
  EXPECT_TRUE(guest->WaitAllDataSendCompleted(1000));
  EXPECT_EQ(guest->buffers_in_use(), 0u);
  guest->Finalize();
  EXPECT_FALSE(log_.Has("ThreadProcWrite quit"));
}

// A package the channel took but could not write is never reported as
// written: whoever counts on the peer having it must hear otherwise.
TEST_F(PipeChannelTest, DrainAfterThePeerLeftIsNoSuccess) {
  auto host = std::make_shared<PipeChannel>(kPipeId, true);
  Inbox host_inbox;
  ASSERT_TRUE(host->Open(host_inbox.Sinks()));
  auto guest = std::make_shared<PipeChannel>(kPipeId, false);
  Inbox guest_inbox;
  ASSERT_TRUE(guest->Open(guest_inbox.Sinks()));
  testing::WaitUntil([&] { return host->IsConnected(); });
  host->Finalize();
  // Taken before or refused after the guest notices: either way not written.
  bool taken = Queue(*guest, std::string(1000, 'q'));
  bool written = guest->WaitAllDataSendCompleted(1000);
  EXPECT_FALSE(taken && written);
  EXPECT_TRUE(host_inbox.WaitFor(0).empty());
  guest->Finalize();
}

// A peer that stops reading fills the pipe; past the queue's bound further
// packages are refused and counted with a log line per filling, what was taken
// before still arrives whole and in order, and the pool stops growing.
TEST_F(PipeChannelTest, FullQueueRefusesNewPackagesAndKeepsTheOld) {
  DuplexGuest pair;
  ASSERT_TRUE(pair.Connect());
  std::shared_ptr<PipeChannel>& guest = pair.guest;
  constexpr size_t kLimit = 4;
  guest->set_queue_limit_for_testing(kLimit);

  constexpr int kSent = 60;
  int taken = 0;
  int refused_as_full = 0;
  size_t most_buffers = 0;
  for (int seq = 0; seq < kSent; ++seq) {
    uint8_t* buffer = guest->TakeBuffer();
    std::string body = Numbered(0, taken);
    VelkPipePackageHeader{static_cast<uint32_t>(body.size()), 0}.WriteTo(
        buffer);
    std::memcpy(buffer + VelkPipePackageHeader::kSize, body.data(),
                body.size());
    bool full = false;
    if (guest->SendData(buffer, body.size() + VelkPipePackageHeader::kSize,
                        &full)) {
      ++taken;
    } else {
      EXPECT_TRUE(full);
      ++refused_as_full;
      guest->ReturnBuffer(buffer);
    }
    most_buffers = std::max(most_buffers, guest->buffers_in_use());
  }
  EXPECT_GT(refused_as_full, 0) << "the socket should have filled up";
  EXPECT_EQ(guest->packages_dropped(), static_cast<uint64_t>(refused_as_full));
  // What waits (the one being written stays queued until it is written)
  // and the test's own.
  EXPECT_LE(most_buffers, kLimit + 1);
  // One line for the filling, not one a package: with nobody reading the
  // queue never empties again.
  EXPECT_EQ(log_.Count("[VelkNamedPipe]SendData, send queue full"), 1);

  ExpectInOrder(pair.host, 1, taken);
  EXPECT_TRUE(guest->WaitAllDataSendCompleted(5000));
  EXPECT_EQ(guest->buffers_in_use(), 0u);
}

// The bound counts bytes too, and what the write thread holds: large
// packages to a peer that never reads stop at the byte bound, not at a
// number of packages that could hold 50 MB, with one log line.
TEST_F(PipeChannelTest, FullQueueIsBoundedInBytes) {
  DuplexGuest pair;
  ASSERT_TRUE(pair.Connect());
  std::shared_ptr<PipeChannel>& guest = pair.guest;
  constexpr size_t kPackage = 90000 + 16;
  constexpr size_t kBytes = 40 * kPackage;
  guest->set_queue_byte_limit_for_testing(kBytes);
  int taken = 0;
  size_t most_buffers = 0;
  for (int seq = 0; seq < 400; ++seq) {
    uint8_t* buffer = guest->TakeBuffer();
    std::string body = Numbered(0, taken);
    VelkPipePackageHeader{static_cast<uint32_t>(body.size()), 0}.WriteTo(
        buffer);
    std::memcpy(buffer + VelkPipePackageHeader::kSize, body.data(),
                body.size());
    if (guest->SendData(buffer, body.size() + VelkPipePackageHeader::kSize)) {
      ++taken;
    } else {
      guest->ReturnBuffer(buffer);
    }
    most_buffers = std::max(most_buffers, guest->buffers_in_use());
  }
  EXPECT_GT(guest->packages_dropped(), 0u);
  // What waits or is being written, the one the socket took, the test's own.
  EXPECT_LE(most_buffers, kBytes / kPackage + 2);
  EXPECT_EQ(log_.Count("[VelkNamedPipe]SendData, send queue full"), 1);
  ExpectInOrder(pair.host, 1, taken);
  EXPECT_TRUE(guest->WaitAllDataSendCompleted(5000));
  EXPECT_EQ(guest->buffers_in_use(), 0u);
}

}  // namespace
}  // namespace velk
