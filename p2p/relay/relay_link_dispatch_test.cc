// The client-message dispatch and the pass over the operation items on a
// recording relay-server connection.
#include "p2p/relay/relay_link_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "relay_client_comm.pb.h"
#include "sdk/common/log_hook.h"

namespace velk::service {
namespace {

using Calls = std::vector<std::string>;

// The recording connection lists such a send as "send 7>8:a": local id, peer id, then the data.
// The tests read the order of the items from these texts.
std::unique_ptr<NatOperSendPackage> Send(uint64_t local, uint64_t peer,
                                         const std::string& data) {
  return std::make_unique<NatOperSendPackage>(
      local, peer, data.data(), static_cast<uint32_t>(data.size()), true, 3, 1);
}

// Hands the connection what a test queued, as the relay manager would.
struct TestQueue final : OperationItemSource {
  void TakeOperationItems(OperationItemList* items) override {
    // The swap hands over the items themselves and leaves `queued` empty, so the next take returns
    // only what was pushed since. Clearing first keeps old content of `items` from ending up in
    // the queue.
    items->clear();
    items->swap(queued);
  }
  OperationItemList queued;
};

// Id 7 awaits its activation, 9 is active.
struct PassRig {
  // A send from 7 therefore reports that it is not done and stays in the pass, while one from 9
  // goes out at once.
  PassRig() {
    connection.pending_ids = {7};
    connection.activated = {9};
  }
  // `items` keeps a pointer to `queue`. Declared first, the queue is destroyed last and outlives
  // it.
  TestQueue queue;
  RecordingRelayServerMgr connection;
  OperationItemPass items{&queue};
};

TEST(NatOperationItemTest, SendsOfAnIdAwaitingActivationWaitInOrder) {
  PassRig rig;
  TestQueue& queue = rig.queue;
  RecordingRelayServerMgr& connection = rig.connection;
  OperationItemPass& items = rig.items;
  queue.queued.push_back(Send(7, 8, "a"));
  queue.queued.push_back(Send(9, 8, "other"));
  queue.queued.push_back(Send(7, 8, "b"));
  items.Run(&connection, "OnReadable");
  // The send from 9 overtakes "a", queued before it: an item that must wait does not hold up the
  // items behind it.
  EXPECT_EQ(connection.calls, Calls({"send 9>8:other"}));
  EXPECT_EQ(items.pending_item_count(), 2u);

  // New items join behind those already waiting, so "c" lands after "a" and "b" and three are now
  // kept.
  queue.queued.push_back(Send(7, 8, "c"));
  items.Run(&connection, "OnUpdate");
  EXPECT_EQ(items.pending_item_count(), 3u);

  // Both sets change together: 7 stops waiting and becomes active, so the sends kept for it can
  // finish in the next pass.
  connection.pending_ids.clear();
  connection.activated.insert(7);
  // "d" could go at once, but the pass takes it in behind the kept items before running any, so it
  // still comes out last.
  queue.queued.push_back(Send(7, 8, "d"));
  items.Run(&connection, "OnUpdate");
  EXPECT_EQ(connection.calls,
            Calls({"send 9>8:other", "send 7>8:a", "send 7>8:b", "send 7>8:c",
                   "send 7>8:d"}));
  EXPECT_EQ(items.pending_item_count(), 0u);
}

// A pass run with one item says whether it ran alone; alone, an item the
// connection cannot do yet is kept for the next pass all the same, ahead of
// what comes after it.
TEST(NatOperationItemTest, AnItemRunAloneIsKeptWhenItCannotGoYet) {
  PassRig rig;
  TestQueue& queue = rig.queue;
  RecordingRelayServerMgr& connection = rig.connection;
  OperationItemPass& items = rig.items;
  EXPECT_TRUE(items.RunWith(&connection, Send(9, 8, "now"), "RunItemNow"));
  // The result is true although the send could not go: it tells whether the item ran alone, not
  // whether it is done. The count of 1 shows that it was kept.
  EXPECT_TRUE(items.RunWith(&connection, Send(7, 8, "kept"), "RunItemNow"));
  EXPECT_EQ(items.pending_item_count(), 1u);
  connection.pending_ids.clear();
  connection.activated.insert(7);
  // "kept" is still pending, so "after" is lined up behind it and the answer is false, even though
  // both go out in this pass.
  EXPECT_FALSE(items.RunWith(&connection, Send(7, 8, "after"), "RunItemNow"));
  // Nothing is pending now, but the queue is emptied before `RunWith` looks, so "queued" goes
  // ahead of "last" and the answer is false again.
  queue.queued.push_back(Send(9, 8, "queued"));
  EXPECT_FALSE(items.RunWith(&connection, Send(9, 8, "last"), "RunItemNow"));
  EXPECT_EQ(connection.calls,
            Calls({"send 9>8:now", "send 7>8:kept", "send 7>8:after",
                   "send 9>8:queued", "send 9>8:last"}));
  EXPECT_EQ(items.pending_item_count(), 0u);
}

TEST(NatRelayServerMgrTest, ClientMessagesGoWhereTheirCommandSays) {
  // All three bodies are set at once, so only cmd can decide which handler is called. A dispatch
  // that went by the body present would show extra calls.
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
  // The text appears in the expected "recv" calls, which shows that the payload reaches the
  // session manager unchanged.
  const std::string payload = "payload";
  for (const Case& c : kCases) {
    // A new connection for each case keeps the calls of one command out of the next one's list.
    // "heartbeat rsp" expects none, since its answer goes to the session object, not to the
    // connection.
    RecordingRelayServerMgr connection;
    // Indexing creates a default session for local 7 and peer 8; without it the lookup finds none.
    // Game data and the two change messages do not need one to be delivered.
    if (c.session) connection.sessions[{7, 8}];
    RelayClientMessage message;
    if (c.bodies) message = with_bodies;
    // Set after the copy of `with_bodies`, which replaces the whole message and would wipe an
    // earlier cmd.
    message.set_cmd(c.cmd);
    DispatchClientMessage(&connection, 7, 8, message,
                          reinterpret_cast<const uint8_t*>(payload.data()),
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
  DispatchClientMessage(&connection, 7, 8, message, payload, 5);
  message.set_cmd(VELK_CLIENT_MSG_ADDR_CHANGED);
  DispatchClientMessage(&connection, 7, 8, message, payload, 5);
  message.set_cmd(VELK_CLIENT_MSG_HEARTBEAT_RSP);
  DispatchClientMessage(&connection, 7, 8, message, payload, 0);
  // Three messages were dispatched, but only the game data counts as received: the address change
  // goes to the session manager without touching the session's 5 bytes.
  EXPECT_EQ(session.received, 1);
  EXPECT_EQ(session.received_bytes, 5u);
  EXPECT_EQ(session.heartbeat_answers, 1);
  // Without a session the game data still reaches the session manager.
  message.set_cmd(VELK_CLIENT_MSG_GAMEDATA);
  DispatchClientMessage(&connection, 7, 9, message, payload, 5);
  // `rfind` from position 0 tests for a prefix. The payload after the colon is raw bytes, so only
  // the ids are compared.
  EXPECT_EQ(connection.calls.back().rfind("recv 7>9:", 0), 0u);
}

// The log hook is a plain function with no place for a context, so the lines it catches have to
// live in a global.
std::vector<std::string> g_lines;

void CaptureLine(int, const char*, int, const char* text) {
  g_lines.emplace_back(text);
}

// The heartbeat lines are formatted off the reading thread; their text is
// what it always was, the token in full.
TEST(NatRelayServerMgrTest, HeartbeatLinesKeepTheirText) {
  struct Case {
    RelayClientMsgCmd cmd;
    const char* line;
  } kCases[] = {
      {VELK_CLIENT_MSG_HEARTBEAT_REQ,
       "P2S HEARTBEAT req, local_velk_id=7, peer_velk_id=8, "
       "p2s_token=4000000000"},
      {VELK_CLIENT_MSG_HEARTBEAT_RSP,
       "P2S HEARTBEAT rsp, local_velk_id=7, peer_velk_id=8, "
       "p2s_token=4000000000"},
  };
  for (const Case& c : kCases) {
    RecordingRelayServerMgr connection;
    RelayClientMessage message;
    message.set_cmd(c.cmd);
    // The token is above 2147483647, the largest signed 32-bit value. Printed as signed it would
    // read -294967296, and the comparison would fail.
    message.set_token(4000000000u);
    // Emptied for each case, as the lines of the previous one would still be there.
    g_lines.clear();
    SetLogHook(&CaptureLine);
    // No session exists and the payload is null: both heartbeat branches log before they look for
    // a session, and neither reads the payload.
    DispatchClientMessage(&connection, 7, 8, message, nullptr, 0);
    // Removed before the check, so that nothing logged later is added to `g_lines`.
    SetLogHook(nullptr);
    // The whole list is compared, so an additional line fails the test as much as a changed one.
    EXPECT_EQ(g_lines, std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace velk::service
