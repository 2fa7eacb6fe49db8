// The direct path's consumer list: what a report walks while consumers are
// registered.
#include "p2p/p2sp/nat_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velk::service {
namespace {

// Counts the packages handed to it; the first one it takes may register
// another consumer on the manager, as a consumer set up on the report's
// thread would.
class Consumer : public IP2PNetworkingCallback {
 public:
  void OnUserPackageReceived(uint64_t, uint64_t, const void*, uint32_t,
                             uint32_t, uint8_t) override {
    ++packages;
    if (mgr != nullptr && to_register != nullptr) {
      mgr->AddCallback(to_register);
      to_register = nullptr;
    }
  }
  void OnUserP2PRequestNotify(uint64_t, uint64_t, uint8_t) override {}
  void OnP2PNetworkingException(uint64_t, uint64_t, uint32_t) override {}
  void OnVelkIdActivated(uint64_t, uint32_t) override {}
  void OnVelkIdDeactivated(uint64_t, uint32_t) override {}

  int packages = 0;
  NatMgr* mgr = nullptr;
  IP2PNetworkingCallback* to_register = nullptr;
};

// One package to every consumer on the list, as the path hands it.
void Hand(const NatMgr& mgr) {
  const uint8_t byte = 7;
  for (IP2PNetworkingCallback* consumer : mgr.Callbacks()) {
    HandPackage(consumer, false, 2, 1, &byte, 1, 0, kNetworkApiMessageFlag);
  }
}

TEST(NatMgrCallbacksTest,
     AConsumerRegisteredDuringAHandGetsTheNextPackagesOnly) {
  NatMgr mgr;
  Consumer first;
  Consumer second;
  Consumer late;
  mgr.AddCallback(&first);
  mgr.AddCallback(&second);
  // The first consumer registers `late` while the first package is being
  // handed: the walk under way goes on over the list it began with.
  first.mgr = &mgr;
  first.to_register = &late;
  Hand(mgr);
  EXPECT_EQ(first.packages, 1);
  EXPECT_EQ(second.packages, 1);
  EXPECT_EQ(late.packages, 0);
  Hand(mgr);
  EXPECT_EQ(first.packages, 2);
  EXPECT_EQ(second.packages, 2);
  EXPECT_EQ(late.packages, 1);
}

TEST(NatMgrCallbacksTest, DuplicatesAreKeptInTheOrderAdded) {
  NatMgr mgr;
  EXPECT_TRUE(mgr.Callbacks().empty());
  Consumer a;
  Consumer b;
  mgr.AddCallback(&a);
  mgr.AddCallback(&b);
  mgr.AddCallback(&a);
  const std::vector<IP2PNetworkingCallback*> expected = {&a, &b, &a};
  EXPECT_EQ(mgr.Callbacks(), expected);
  Hand(mgr);
  EXPECT_EQ(a.packages, 2);
  EXPECT_EQ(b.packages, 1);
}

// A reader on another thread walks whole lists while they are replaced:
// each it sees is a prefix of the registrations, never shorter than one it
// saw before, and a list it holds stays as it was.
TEST(NatMgrCallbacksTest, AReaderBesideRegistrationsSeesWholeListsInOrder) {
  NatMgr mgr;
  constexpr int kConsumers = 200;
  std::vector<Consumer> consumers(kConsumers);
  std::atomic<bool> done{false};
  bool torn = false;
  std::thread reader([&] {
    size_t seen = 0;
    while (!done.load(std::memory_order_acquire) || seen < kConsumers) {
      const std::vector<IP2PNetworkingCallback*>& list = mgr.Callbacks();
      const std::vector<IP2PNetworkingCallback*> copy = list;
      if (copy.size() < seen) torn = true;
      for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != &consumers[i]) torn = true;
      }
      if (list != copy) torn = true;
      seen = copy.size();
    }
  });
  for (Consumer& consumer : consumers) mgr.AddCallback(&consumer);
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace velk::service
