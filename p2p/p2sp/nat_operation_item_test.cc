// The operation items and the client-message dispatch on a recording
// relay-server connection.
#include "p2p/p2sp/nat_operation_item.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/p2sp/package_handler.h"
#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "relay_client_comm.pb.h"

namespace velk::service {
namespace {

using Calls = std::vector<std::string>;

std::unique_ptr<NatOperSendPackage> Send(uint64_t local, uint64_t peer,
                                         const std::string& data) {
  return std::make_unique<NatOperSendPackage>(
      local, peer, data.data(), static_cast<uint32_t>(data.size()), true, 3, 1);
}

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

TEST(NatOperationItemTest, EachItemActsOnTheConnection) {
  struct Case {
    const char* name;
    std::unique_ptr<NatOperationItem> item;
    Calls want;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"activate", std::make_unique<NatOperActivateUser>(7), {"add 7"}});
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
    RecordingRelayServerMgr connection;
    EXPECT_TRUE(c.item->ProcessIt(&connection)) << c.name;
    EXPECT_EQ(connection.calls, c.want) << c.name;
  }
}

TEST(NatOperationItemTest, SendsByWhoTheIdsAre) {
  struct Case {
    const char* name;
    std::set<uint64_t> activated;
    std::set<uint64_t> pending;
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
  RecordingRelayServerMgr connection;
  connection.activated = {7};
  ASSERT_TRUE(Send(7, 8, "data")->ProcessIt(&connection));
  ASSERT_EQ(connection.sent.size(), 1u);
  EXPECT_EQ(connection.sent[0].age_ms, 0u);
  EXPECT_TRUE(connection.sent[0].reliable);
  EXPECT_EQ(connection.sent[0].message_type, 3u);
  EXPECT_EQ(connection.sent[0].message_flag, 1);
}

// Hands the connection what a test queued, as the relay manager would.
struct TestQueue final : OperationItemSource {
  void TakeOperationItems(OperationItemList* items) override {
    items->clear();
    items->swap(queued);
  }
  OperationItemList queued;
};

TEST(NatOperationItemTest, SendsOfAnIdAwaitingActivationWaitInOrder) {
  TestQueue queue;
  RecordingRelayServerMgr connection(&queue);
  connection.pending_ids = {7};
  connection.activated = {9};
  queue.queued.push_back(Send(7, 8, "a"));
  queue.queued.push_back(Send(9, 8, "other"));
  queue.queued.push_back(Send(7, 8, "b"));
  connection.HandleOperationItems("OnReadable");
  EXPECT_EQ(connection.calls, Calls({"send 9>8:other"}));
  EXPECT_EQ(connection.pending_item_count(), 2u);

  queue.queued.push_back(Send(7, 8, "c"));
  connection.HandleOperationItems("OnUpdate");
  EXPECT_EQ(connection.pending_item_count(), 3u);

  connection.pending_ids.clear();
  connection.activated.insert(7);
  queue.queued.push_back(Send(7, 8, "d"));
  connection.HandleOperationItems("OnUpdate");
  EXPECT_EQ(connection.calls,
            Calls({"send 9>8:other", "send 7>8:a", "send 7>8:b", "send 7>8:c",
                   "send 7>8:d"}));
  EXPECT_EQ(connection.pending_item_count(), 0u);
}

TEST(NatOperationItemTest, BlockKeysDifferInEveryPart) {
  PackageHandler& blocks = PackageHandler::Instance();
  RecordingRelayServerMgr connection;
  const uint64_t id = 0xB10C;
  const size_t before = blocks.size();
  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 1, 1).ProcessIt(&connection));
  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 1, 1).ProcessIt(&connection));
  EXPECT_EQ(blocks.size(), before + 1);
  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 101, 1).ProcessIt(&connection));
  EXPECT_EQ(blocks.size(), before + 2);
  EXPECT_TRUE(blocks.IsBlockingMsgType(id, 5, 1));
  EXPECT_TRUE(blocks.IsBlockingMsgType(id, 5, 101));
  EXPECT_FALSE(blocks.IsBlockingMsgType(id, 6, 1));
  EXPECT_FALSE(blocks.IsBlockingMsgType(id + 1, 5, 1));

  ASSERT_TRUE(NatOperBlockMessageType(id, 5, 1, 0).ProcessIt(&connection));
  EXPECT_FALSE(blocks.IsBlockingMsgType(id, 5, 1));
  EXPECT_TRUE(blocks.IsBlockingMsgType(id, 5, 101));
  ASSERT_TRUE(NatOperBlockMessageType(id, 9, 1, 0).ProcessIt(&connection));
  EXPECT_EQ(blocks.size(), before + 1);
  blocks.RemoveBlockMsgType(id, 5, 101);
}

TEST(NatRelayServerMgrTest, ClientMessagesGoWhereTheirCommandSays) {
  RelayClientMessage with_bodies;
  with_bodies.mutable_conn_req()->set_message_flag(1);
  with_bodies.mutable_conn_rsp()->set_is_accept(true);
  with_bodies.mutable_disconn()->set_token(4);
  struct Case {
    const char* name;
    uint32_t cmd;
    bool bodies;
    bool session;
    Calls want;
  } kCases[] = {
      {"connect req", 1, true, false, {"connect req 7>8"}},
      {"connect req without body", 1, false, false, {}},
      {"connect rsp", 2, true, false, {"connect rsp 7>8"}},
      {"connect rsp without body", 2, false, false, {}},
      {"disconn", 3, true, false, {"disconn 7>8"}},
      {"disconn without body", 3, false, false, {}},
      {"getinfo req", 4, true, true, {}},
      {"getinfo rsp", 5, true, true, {}},
      {"game data", 6, false, true, {"recv 7>8:payload"}},
      {"address change", 7, false, true, {"recv 7>8:payload"}},
      {"heartbeat req", 8, false, true, {"heartbeat rsp 7>8"}},
      {"heartbeat req without session", 8, false, false, {}},
      {"heartbeat rsp", 9, false, true, {}},
      {"info change", 10, false, false, {"recv 7>8:payload"}},
      {"unknown", 11, true, true, {}},
  };
  const std::string payload = "payload";
  for (const Case& c : kCases) {
    RecordingRelayServerMgr connection;
    if (c.session) connection.sessions[{7, 8}];
    RelayClientMessage message;
    if (c.bodies) message = with_bodies;
    message.set_cmd(c.cmd);
    connection.HandleClientMessage(
        7, 8, message, reinterpret_cast<const uint8_t*>(payload.data()),
        static_cast<uint32_t>(payload.size()));
    EXPECT_EQ(connection.calls, c.want) << c.name;
  }
}

TEST(NatRelayServerMgrTest, ReceivesAndHeartbeatAnswersReachTheSession) {
  RecordingRelayServerMgr connection;
  RecordingRelayServerMgr::Session& session = connection.sessions[{7, 8}];
  RelayClientMessage message;
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  message.set_cmd(VELK_CLIENT_MSG_GAMEDATA);
  connection.HandleClientMessage(7, 8, message, payload, 5);
  message.set_cmd(VELK_CLIENT_MSG_ADDR_CHANGED);
  connection.HandleClientMessage(7, 8, message, payload, 5);
  message.set_cmd(VELK_CLIENT_MSG_HEARTBEAT_RSP);
  connection.HandleClientMessage(7, 8, message, payload, 0);
  EXPECT_EQ(session.received, 1);
  EXPECT_EQ(session.received_bytes, 5u);
  EXPECT_EQ(session.heartbeat_answers, 1);
  // Without a session the game data still reaches the session manager.
  message.set_cmd(VELK_CLIENT_MSG_GAMEDATA);
  connection.HandleClientMessage(7, 9, message, payload, 5);
  EXPECT_EQ(connection.calls.back().rfind("recv 7>9:", 0), 0u);
}

}  // namespace
}  // namespace velk::service
