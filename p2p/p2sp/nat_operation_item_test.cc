// The operation items on a recording relay-server connection.
#include "p2p/p2sp/nat_operation_item.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/p2sp/package_handler.h"
#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"

namespace velk::service {
namespace {

using Calls = std::vector<std::string>;

// The send tests rely on the fixed values here: reliable, message type 3 and flag 1.
std::unique_ptr<NatOperSendPackage> Send(uint64_t local, uint64_t peer,
                                         const std::string& data) {
  return std::make_unique<NatOperSendPackage>(
      local, peer, data.data(), static_cast<uint32_t>(data.size()), true, 3, 1);
}

// False is the answer that keeps an item for a later pass. The block item must give it too,
// although it would act on the PackageHandler and not on the connection.
TEST(NatOperationItemTest, EveryItemWaitsWithoutAConnection) {
  std::vector<std::unique_ptr<NatOperationItem>> items;
  items.push_back(std::make_unique<NatOperActivateUser>(7));
  items.push_back(std::make_unique<NatOperDeactivateUser>(7));
  items.push_back(std::make_unique<NatOperSetLocalNatType>(3));
  items.push_back(std::make_unique<NatOperAcceptRequest>(7, 8));
  items.push_back(std::make_unique<NatOperCloseSession>(7, 8));
  items.push_back(std::make_unique<NatOperBlockMessageType>(7, 1, 1, 1));
  items.push_back(Send(7, 8, "x"));
  for (auto& item : items) EXPECT_FALSE(item->ProcessIt(nullptr));
}

// The block item has its own test below, as its effect shows in the PackageHandler and not in the
// connection's recorded calls.
TEST(NatOperationItemTest, EachItemActsOnTheConnection) {
  struct Case {
    const char* name;
    std::unique_ptr<NatOperationItem> item;
    Calls want;
  };
  // The cases own their items through unique_ptr and cannot be copied, so they are pushed one by
  // one instead of coming from an initializer list.
  std::vector<Case> cases;
  cases.push_back(
      {"activate", std::make_unique<NatOperActivateUser>(7), {"add 7"}});
  // Id 0 is expected to finish without any call, so the wanted list is empty while ProcessIt still
  // answers true.
  cases.push_back({"activate 0", std::make_unique<NatOperActivateUser>(0), {}});
  cases.push_back(
      {"deactivate", std::make_unique<NatOperDeactivateUser>(7), {"delete 7"}});
  cases.push_back(
      {"deactivate 0", std::make_unique<NatOperDeactivateUser>(0), {}});
  cases.push_back({"nat type",
                   std::make_unique<NatOperSetLocalNatType>(3),
                   {"nat type 3"}});
  cases.push_back(
      {"accept", std::make_unique<NatOperAcceptRequest>(7, 8), {"accept 7>8"}});
  cases.push_back(
      {"close", std::make_unique<NatOperCloseSession>(7, 8), {"close 7>8"}});
  for (Case& c : cases) {
    // A new connection for each case keeps the calls of one out of the next one's list.
    RecordingRelayServerMgr connection;
    EXPECT_TRUE(c.item->ProcessIt(&connection)) << c.name;
    EXPECT_EQ(connection.calls, c.want) << c.name;
  }
}

// The package always goes from 7 to 8; only the sets of activated and pending ids change. With 7
// pending it must wait, with 7 in neither set it is dropped as done, and with 8 in either set it
// comes back as a package from peer 7.
TEST(NatOperationItemTest, SendsByWhoTheIdsAre) {
  struct Case {
    const char* name;
    std::set<uint64_t> activated;
    std::set<uint64_t> pending;
    // What ProcessIt must answer: false only where the item has to stay for another pass.
    bool done;
    Calls want;
  } kCases[] = {
      {"to the network", {7}, {}, true, {"send 7>8:data"}},
      {"local id waits", {}, {7}, false, {}},
      {"unknown local id dropped", {}, {}, true, {}},
      // The peer is one of ours: delivered here, even from an id that is
      // not activated.
      {"to an own id", {8}, {}, true, {"from peer 7>8 type 3 flag 1:data"}},
      {"to an own pending id",
       {},
       {8},
       true,
       {"from peer 7>8 type 3 flag 1:data"}},
  };
  for (const Case& c : kCases) {
    RecordingRelayServerMgr connection;
    connection.activated = c.activated;
    connection.pending_ids = c.pending;
    EXPECT_EQ(Send(7, 8, "data")->ProcessIt(&connection), c.done) << c.name;
    EXPECT_EQ(connection.calls, c.want) << c.name;
  }
  // The table compares only the recorded calls; this last send checks the fields that travel
  // inside the package, with the age still at 0.
  RecordingRelayServerMgr connection;
  connection.activated = {7};
  ASSERT_TRUE(Send(7, 8, "data")->ProcessIt(&connection));
  ASSERT_EQ(connection.sent.size(), 1u);
  EXPECT_EQ(connection.sent[0].age_ms, 0u);
  EXPECT_TRUE(connection.sent[0].reliable);
  EXPECT_EQ(connection.sent[0].message_type, 3u);
  EXPECT_EQ(connection.sent[0].message_flag, 1);
}

TEST(NatOperationItemTest, BlockKeysDifferInEveryPart) {
  PackageHandler& blocks = PackageHandler::Instance();
  RecordingRelayServerMgr connection;
  const uint64_t id = 0xB10C;
  // The block table is shared by the whole process, so sizes are compared with the count found at
  // the start and not with fixed numbers.
  const size_t before = blocks.size();
  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 1, 1).ProcessIt(&connection));
  // Blocking the same id, type and flag again adds no entry, so the count stays one above the
  // start.
  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 1, 1).ProcessIt(&connection));
  EXPECT_EQ(blocks.size(), before + 1);
  // Only the flag differs from the entry above, 101 against 1, and that makes a second entry.
  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 101, 1).ProcessIt(&connection));
  EXPECT_EQ(blocks.size(), before + 2);
  EXPECT_TRUE(blocks.IsBlockingMsgType(id, 5, 1));
  EXPECT_TRUE(blocks.IsBlockingMsgType(id, 5, 101));
  EXPECT_FALSE(blocks.IsBlockingMsgType(id, 6, 1));
  EXPECT_FALSE(blocks.IsBlockingMsgType(id + 1, 5, 1));

  // Lifting the block for flag 1 must leave the one for flag 101 in place, which takes the count
  // from two above the start to one.
  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 1, 0).ProcessIt(&connection));
  EXPECT_FALSE(blocks.IsBlockingMsgType(id, 5, 1));
  EXPECT_TRUE(blocks.IsBlockingMsgType(id, 5, 101));
  // Type 9 was never blocked: the item is still done, and the count stays at one above the start.
  ASSERT_TRUE(NatOperBlockMessageType(id, 9, 1, 0).ProcessIt(&connection));
  EXPECT_EQ(blocks.size(), before + 1);
  // Takes out the last entry made here, so the shared table is back at its starting count for
  // other tests.
  blocks.RemoveBlockMsgType(id, 5, 101);
}

}  // namespace
}  // namespace velk::service
