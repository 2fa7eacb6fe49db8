#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"

namespace velk {
namespace {

using velk_game_protocol::VelkCommands;

constexpr uint32_t kPipeA = 1500000101;
constexpr uint32_t kPipeB = 1500000102;

// Records every call, in order, as "P<pipe>:<cmd>", "G<pipe>:<cmd>" or
// "U<pipe>".
struct Recorder : INamedPipeListener {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  void OnReceivePlatformPackage(uint32_t pipe_id,
                                const VelkGameMessage* message) override {
    std::string call =
        "P" + std::to_string(pipe_id) + ":" + std::to_string(message->cmd());
    // The sequence number a test put in an unknown field.
    const auto& unknown = message->unknown_fields();
    if (unknown.field_count() > 0) {
      call += "#" + std::to_string(unknown.field(0).varint());
    }
    Add(call);
  }
  void OnReceiveGamePackage(uint32_t pipe_id,
                            const VelkGameMessage* message) override {
    Add("G" + std::to_string(pipe_id) + ":" + std::to_string(message->cmd()));
  }
  void Update(uint32_t pipe_id) override { Add("U" + std::to_string(pipe_id)); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
  }
  bool Saw(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

VelkGameMessage Envelope(int cmd) {
  VelkGameMessage message;
  message.set_cmd(static_cast<VelkCommands>(cmd));
  return message;
}

class NamedPipeMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { mgr_.AddListener(recorder_); }
  void TearDown() override {
    mgr_.RemoveListener(recorder_);
    mgr_.Finalize();
    for (auto& guest : guests_) guest->Finalize();
  }

  // A host pipe in the manager with a guest of our own on the other end.
  VelkNamedPipe& Connect(uint32_t pipe_id) {
    EXPECT_TRUE(mgr_.AddPipe(pipe_id, 2));
    guests_.push_back(std::make_unique<VelkNamedPipe>(pipe_id, 1));
    EXPECT_TRUE(guests_.back()->Initialize());
    testing::WaitUntil([&] { return mgr_.IsPipeAvailable(pipe_id); });
    // The connection notice comes from the read thread just after the pipe
    // counts as available; a test that clears the calls must not race it.
    testing::WaitUntil(
        [&] { return recorder_->Saw("U" + std::to_string(pipe_id)); });
    return *guests_.back();
  }

  // Sends from the guest side and waits until the manager's pipe has it all.
  void Deliver(VelkNamedPipe& guest, const std::vector<int>& cmds) {
    for (int cmd : cmds) {
      VelkGameMessage message = Envelope(cmd);
      ASSERT_TRUE(guest.SendPackage(&message));
    }
    // A message that marks the end, to know the rest has arrived.
    VelkGameMessage marker = Envelope(velk_game_protocol::VELK_GX_END);
    ASSERT_TRUE(guest.SendPackage(&marker));
    testing::WaitUntil([&] {
      return log_.Count("[NamedPipeMgr]OnReceivePkg, invalid cmd[9999]") >
                 markers_seen_ ||
             (mgr_.ReceivePipePkg(), false);
    });
  }

  testing::PipeTestDir dir_;
  testing::LogCapture log_;
  NamedPipeMgr& mgr_ = NamedPipeMgr::Instance();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::vector<std::unique_ptr<VelkNamedPipe>> guests_;
  int markers_seen_ = 0;
};

TEST_F(NamedPipeMgrTest, CommandsGoToTheListenersOfTheirRange) {
  VelkNamedPipe& guest = Connect(kPipeA);
  EXPECT_EQ(recorder_->Take(), std::vector<std::string>{"U1500000101"});
  std::string a = std::to_string(kPipeA);
  struct Case {
    int cmd;
    std::string want;  // empty: no listener sees it
  } kCases[] = {
      {100, "P" + a + ":100"},
      {158, "P" + a + ":158"},
      {1000, "G" + a + ":1000"},
      {1043, "G" + a + ":1043"},
      {99, ""},
      {998, ""},
      {999, ""},
  };
  for (const Case& c : kCases) {
    Deliver(guest, {c.cmd});
    ++markers_seen_;
    std::vector<std::string> want;
    if (!c.want.empty()) want.push_back(c.want);
    EXPECT_EQ(recorder_->Take(), want) << c.cmd;
    if (c.want.empty()) {
      EXPECT_TRUE(log_.Has("[NamedPipeMgr]OnReceivePkg, invalid cmd[" +
                           std::to_string(c.cmd) + "]"));
    }
  }
}

TEST_F(NamedPipeMgrTest, PumpTakesTenPerPipeInAscendingOrder) {
  VelkNamedPipe& guest_b = Connect(kPipeB);
  VelkNamedPipe& guest_a = Connect(kPipeA);
  recorder_->Take();
  for (int i = 0; i < 25; ++i) {
    VelkGameMessage message = Envelope(100);
    message.mutable_unknown_fields()->AddVarint(5000, i);
    ASSERT_TRUE(guest_a.SendPackage(&message));
  }
  VelkGameMessage from_b = Envelope(1000);
  ASSERT_TRUE(guest_b.SendPackage(&from_b));
  // Let everything arrive before the first pump.
  testing::WaitUntil([&] { return log_.Count("sequence read") >= 26; });

  std::vector<size_t> per_pump;
  std::vector<std::string> order;
  for (int pump = 0; pump < 3; ++pump) {
    mgr_.ReceivePipePkg();
    std::vector<std::string> calls = recorder_->Take();
    per_pump.push_back(calls.size());
    order.insert(order.end(), calls.begin(), calls.end());
  }
  EXPECT_EQ(per_pump, (std::vector<size_t>{11, 10, 5}));
  ASSERT_EQ(order.size(), 26u);
  EXPECT_EQ(order[0], "P" + std::to_string(kPipeA) + ":100#0");
  EXPECT_EQ(order[10], "G" + std::to_string(kPipeB) + ":1000");
  for (int i = 0; i < 25; ++i) {
    size_t at = i < 10 ? i : i + 1;
    EXPECT_EQ(order[at],
              "P" + std::to_string(kPipeA) + ":100#" + std::to_string(i));
  }
}

// The start-up handshake sleeps on this wait instead of polling.
TEST_F(NamedPipeMgrTest, WaitForReceivedDataEndsWithAPackageOrItsDeadline) {
  using Clock = std::chrono::steady_clock;
  VelkNamedPipe& guest = Connect(kPipeA);
  EXPECT_FALSE(mgr_.WaitForReceivedData(
      kPipeA, Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_FALSE(
      mgr_.WaitForReceivedData(kPipeB, Clock::now() + std::chrono::seconds(60)))
      << "no such pipe: no wait";
  std::thread sender([&] {
    VelkGameMessage message = Envelope(100);
    guest.SendPackage(&message);
  });
  // Far beyond any real delay: only a missed wake-up would wait that long.
  EXPECT_TRUE(mgr_.WaitForReceivedData(
      kPipeA, Clock::now() + std::chrono::seconds(60)));
  sender.join();
  recorder_->Take();
  mgr_.ReceivePipePkg();
  EXPECT_EQ(recorder_->Take(),
            std::vector<std::string>{"P" + std::to_string(kPipeA) + ":100"});
  EXPECT_FALSE(mgr_.WaitForReceivedData(
      kPipeA, Clock::now() + std::chrono::milliseconds(1)))
      << "the pump took it";
}

TEST_F(NamedPipeMgrTest, ListenersThatLeftOrDiedHearNothing) {
  VelkNamedPipe& guest = Connect(kPipeA);
  recorder_->Take();
  auto removed = std::make_shared<Recorder>();
  auto twice = std::make_shared<Recorder>();
  auto dying = std::make_shared<Recorder>();
  mgr_.AddListener(removed);
  mgr_.AddListener(twice);
  mgr_.AddListener(twice);
  mgr_.AddListener(dying);
  mgr_.RemoveListener(removed);
  dying.reset();
  Deliver(guest, {100});
  EXPECT_TRUE(removed->Take().empty());
  EXPECT_EQ(twice->Take().size(), 1u);
  EXPECT_EQ(recorder_->Take().size(), 1u);
  mgr_.RemoveListener(twice);
}

TEST_F(NamedPipeMgrTest, PipesAreAddedOnceAndLookedUpById) {
  EXPECT_FALSE(mgr_.AddPipe(0, 2));
  EXPECT_TRUE(log_.Has("[NamedPipeMgr]AddPipe, input param is invalid"));
  ASSERT_TRUE(mgr_.AddPipe(kPipeA, 2));
  EXPECT_TRUE(mgr_.AddPipe(kPipeA, 2));
  EXPECT_TRUE(
      log_.Has("[NamedPipeMgr]AddPipe, pipe_id[1500000101] had been "
               "created"));

  VelkGameMessage message = Envelope(1000);
  EXPECT_FALSE(mgr_.SendPackage(kPipeB, &message));
  EXPECT_TRUE(log_.Has("[NamedPipeMgr]SendData, no such pipe[1500000102]"));
  EXPECT_FALSE(mgr_.SendPackage(kPipeA, &message));
  EXPECT_TRUE(log_.Has("[VelkNamedPipe]SendData, pipe is not available"));
  EXPECT_FALSE(mgr_.SendPackage(kPipeA, nullptr));

  EXPECT_FALSE(mgr_.IsPipeAvailable(kPipeB));
  EXPECT_EQ(log_.LevelOf("IsPipeAvailable, no such pipe[1500000102]"),
            pipe_log::kWarning);
  EXPECT_FALSE(mgr_.IsPipeAvailable(kPipeA));
  EXPECT_EQ(log_.LevelOf("IsPipeAvailable, pipe[1500000101] is not available"),
            pipe_log::kDebug);

  // A second host for the same id, beside the manager's, is refused.
  VelkNamedPipe rival(kPipeA, 2);
  EXPECT_FALSE(rival.Initialize());
}

TEST_F(NamedPipeMgrTest, GuestPipeConnectsInsideAddPipe) {
  VelkNamedPipe host(kPipeA, 2);
  ASSERT_TRUE(host.Initialize());
  mgr_.SetSdkType(1);
  ASSERT_TRUE(mgr_.AddPipe(kPipeA));
  EXPECT_EQ(recorder_->Take(), std::vector<std::string>{"U1500000101"});
  EXPECT_TRUE(mgr_.IsPipeAvailable(kPipeA));
  VelkGameMessage message = Envelope(1000);
  EXPECT_TRUE(mgr_.SendPackage(kPipeA, &message));
  testing::WaitUntil([&] { return host.HasReceivedData(); });
  EXPECT_EQ(host.ReadData()->cmd(), 1000);
  mgr_.Finalize();
  host.Finalize();
}

// A host's connect notice reaches a listener that sends at once, while the
// game thread keeps pumping: the two paths share locks and must not block
// each other.
TEST_F(NamedPipeMgrTest, ListenerMaySendFromTheConnectNotice) {
  struct Greeter : INamedPipeListener {
    std::atomic<int> greeted{0};
    void Update(uint32_t pipe_id) override {
      VelkGameMessage hello = Envelope(116);
      if (NamedPipeMgr::Instance().SendPackage(pipe_id, &hello)) ++greeted;
    }
  };
  auto greeter = std::make_shared<Greeter>();
  mgr_.AddListener(greeter);
  ASSERT_TRUE(mgr_.AddPipe(kPipeA, 2));
  std::atomic<bool> pumping{true};
  std::thread game([&] {
    while (pumping) mgr_.ReceivePipePkg();
  });
  VelkNamedPipe guest(kPipeA, 1);
  ASSERT_TRUE(guest.Initialize());
  testing::WaitUntil([&] { return guest.HasReceivedData(); });
  pumping = false;
  game.join();
  EXPECT_EQ(greeter->greeted, 1);
  ASSERT_TRUE(guest.HasReceivedData());
  EXPECT_EQ(guest.ReadData()->cmd(), 116);
  mgr_.RemoveListener(greeter);
  guest.Finalize();
}

// A listener may hand work to another thread and wait for it: that thread's
// look-ups and sends do not wait for the pump to finish its listeners, and
// a listener that takes a lock of its own orders it before none of the
// manager's.
TEST_F(NamedPipeMgrTest, ListenerMayWaitForAnotherThreadsSend) {
  struct Relay : INamedPipeListener {
    std::promise<bool> sent;
    std::thread sender;
    bool sent_in_time = false;
    void OnReceiveGamePackage(uint32_t pipe_id,
                              const VelkGameMessage*) override {
      std::future<bool> done = sent.get_future();
      sender = std::thread([this, pipe_id] {
        NamedPipeMgr& pipes = NamedPipeMgr::Instance();
        VelkGameMessage reply = Envelope(1001);
        sent.set_value(pipes.IsPipeAvailable(pipe_id) &&
                       pipes.SendPackage(pipe_id, &reply));
      });
      // Far beyond any real delay: only a sender held up by the pump
      // waits that long.
      sent_in_time =
          done.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
          done.get();
    }
  };
  VelkNamedPipe& guest = Connect(kPipeA);
  auto relay = std::make_shared<Relay>();
  mgr_.AddListener(relay);
  Deliver(guest, {1000});
  ASSERT_TRUE(relay->sender.joinable());
  relay->sender.join();
  mgr_.RemoveListener(relay);
  EXPECT_TRUE(relay->sent_in_time);
  testing::WaitUntil([&] { return guest.HasReceivedData(); });
  ASSERT_TRUE(guest.HasReceivedData());
  EXPECT_EQ(guest.ReadData()->cmd(), 1001);
}

}  // namespace
}  // namespace velk
