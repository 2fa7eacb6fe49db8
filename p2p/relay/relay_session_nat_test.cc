// The NAT type check as the relay sessions own it: a login starts the
// session manager's detection once, its result comes back to the relay
// worker as an operation item, and each connected session's peer learns it
// as its peer NAT type. Each player probes its own velk_sandbox_stun.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_session_pair_test_support.h"
#include "p2p/relay/velk_net_checker.h"
#include "sandbox/stun/sandbox_stun_process.h"

namespace velk::service::pair_test {
namespace {

// The relay manager's queue as the detection thread fills it: items wait
// until the test opens the queue, so they reach sessions that are already
// connected.
struct DetectionQueue : OperationItemSource {
  void Push(std::unique_ptr<NatOperationItem> item) {
    std::lock_guard<std::mutex> lock(mutex);
    queued.push_back(std::move(item));
    ++pushed;
  }
  void TakeOperationItems(OperationItemList* items) override {
    items->clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (open) items->splice(items->end(), queued);
  }
  std::mutex mutex;
  OperationItemList queued;
  bool open = false;  // guarded by `mutex`
  std::atomic<int> pushed{0};
};

class RelaySessionNatTest : public RelayPairTest {
 protected:
  // The detection threads report into the queues: they end first.
  ~RelaySessionNatTest() override {
    for (Player* p : {&a, &b}) {
      if (p->sessions != nullptr && p->sessions->net_checker() != nullptr) {
        p->sessions->net_checker()->Uninit();
      }
    }
  }
  // `player`'s session manager checks against a stand-in in `mode`.
  void CheckWith(Player* player, int index, const std::string& mode,
                 StunProbeTiming timing = {20, 2}) {
    std::string error;
    ASSERT_TRUE(stun_[index].Start({"--mode", mode}, &error)) << error;
    stun_config_[index].stun_server_domain = "127.0.0.2";
    stun_config_[index].stun_server_port = stun_[index].port();
    DetectionQueue* queue = &queues_[index];
    const VelkConfig* own = &stun_config_[index];
    player->items = queue;
    player->make_net_checker = [queue, own, timing] {
      VelkNetCheckerEnv env;
      env.config = own;
      env.stun.local_addresses = [] {
        return std::vector<uint32_t>{0x0100007F};
      };
      env.stun.probe.timing = timing;
      env.report = [queue](uint32_t nat_type) {
        queue->Push(std::make_unique<NatOperSetLocalNatType>(nat_type));
      };
      return std::make_unique<VelkNetChecker>(std::move(env));
    };
  }
  // Waits (wall clock: the detection runs on its own thread) until queue
  // `index` has an item or five seconds passed.
  void AwaitReport(int index) {
    for (int i = 0; i < 500 && queues_[index].pushed == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void OpenQueues() {
    for (DetectionQueue& queue : queues_) {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.open = true;
    }
  }

  sandbox::SandboxStunProcess stun_[2];
  VelkConfig stun_config_[2] = {VelkConfig(""), VelkConfig("")};
  DetectionQueue queues_[2];
};

TEST_F(RelaySessionNatTest, LoginDetectsOnceAndEachPeerLearnsTheType) {
  ASSERT_NO_FATAL_FAILURE(CheckWith(&a, 0, "full_cone"));
  ASSERT_NO_FATAL_FAILURE(CheckWith(&b, 1, "port_restricted"));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NE(a.sessions->net_checker(), nullptr);
  EXPECT_TRUE(a.sessions->net_checker()->started());
  AwaitReport(0);
  AwaitReport(1);
  ASSERT_EQ(queues_[0].pushed, 1);
  ASSERT_EQ(queues_[1].pushed, 1);
  // A later login asks again; this manager's detection ran already.
  a.sessions->StartNatCheck();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queues_[0].pushed, 1);

  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(a.sessions->local_nat_type(), kNatTypeNotTested);
  OpenQueues();
  Step(20);
  EXPECT_EQ(a.sessions->local_nat_type(), kNatTypeFullCone);
  EXPECT_EQ(b.sessions->local_nat_type(), kNatTypePortRestricted);
  EXPECT_EQ(b.sessions->peer_nat_type(), kNatTypeFullCone);
  EXPECT_EQ(a.sessions->peer_nat_type(), kNatTypePortRestricted);
}

TEST_F(RelaySessionNatTest, FailedDetectionLeavesTheTypeUntested) {
  ASSERT_NO_FATAL_FAILURE(CheckWith(&a, 0, "blocked", {1, 1}));
  ASSERT_NO_FATAL_FAILURE(CheckWith(&b, 1, "open"));
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitReport(1);
  // Thirty blocked probes of a few milliseconds each end A's detection.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(queues_[0].pushed, 0);
  ASSERT_EQ(queues_[1].pushed, 1);
  ASSERT_NO_FATAL_FAILURE(Connect());
  OpenQueues();
  Step(20);
  EXPECT_EQ(a.sessions->local_nat_type(), kNatTypeNotTested);
  EXPECT_EQ(b.sessions->peer_nat_type(), kNatTypeNotTested);
  EXPECT_EQ(a.sessions->peer_nat_type(), kNatTypeOpen);
}

TEST_F(RelaySessionNatTest, SwitchOffStartsNoDetection) {
  ASSERT_NO_FATAL_FAILURE(CheckWith(&a, 0, "full_cone"));
  stun_config_[0].enable_nat_check = false;
  ASSERT_NO_FATAL_FAILURE(Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(a.sessions->net_checker()->started());
  EXPECT_EQ(queues_[0].pushed, 0);
}

// The manager's Uninit ends a detection that would run for about a minute
// with the default waits, and a login after it starts nothing.
TEST_F(RelaySessionNatTest, UninitStopsTheDetection) {
  ASSERT_NO_FATAL_FAILURE(CheckWith(&a, 0, "blocked", StunProbeTiming()));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(a.sessions->net_checker()->started());
  const auto begin = std::chrono::steady_clock::now();
  a.sessions->Uninit();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  a.sessions->StartNatCheck();
  EXPECT_EQ(queues_[0].pushed, 0);
}

// A gate the detection thread waits at until the test opens it; it opens
// when it goes too, so a failed test never leaves the thread waiting.
class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Marks the gate reached and waits until it is open.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Whether the thread reached the gate within `bound` (a failure's bound,
  // not a pace: it comes at once).
  bool AwaitReached(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// A quit while the detection is held up, as by a lookup of the STUN server's
// name that the resolver answers seconds later: the link's stop still tells
// the peer and logs out at once. The detection's thread is waited for only
// when the session manager goes.
TEST_F(RelaySessionNatTest, AHeldUpDetectionHoldsBackNoQuitNotice) {
  auto gate = std::make_shared<Gate>();
  const VelkConfig* own = &stun_config_[0];
  a.make_net_checker = [own, gate] {
    VelkNetCheckerEnv env;
    env.config = own;
    // The detection's first step, on its thread.
    env.stun.local_addresses = [gate] {
      gate->Wait();
      return std::vector<uint32_t>{};
    };
    return std::make_unique<VelkNetChecker>(std::move(env));
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(gate->AwaitReached(std::chrono::seconds(10)));
  std::future<void> stopped =
      std::async(std::launch::async, [this] { a.link->Stop(); });
  // A stop that waits for the detection returns only after the gate opens.
  const bool returned =
      stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  gate->Open();
  stopped.get();
  EXPECT_TRUE(returned);
  Drain();
  const auto notices = ClientMessages(a.id, b.id, VELK_CLIENT_MSG_DISCONN);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["disconn_flag"].asInt(), 1);
  size_t logouts = 0;
  for (const Json::Value& line : StandInRequests(standin)) {
    if (line["cmd"].asInt() == RELAY_CMD_USER_LOGOUT_REQ &&
        line["user_id"].asUInt64() == a.id) {
      ++logouts;
    }
  }
  EXPECT_EQ(logouts, 1u);
  EXPECT_EQ(b.Session(a.id), nullptr);
}

}  // namespace
}  // namespace velk::service::pair_test
