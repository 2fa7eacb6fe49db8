// Packets between room members over a scripted direct path under the
// peer-to-peer library's run-mode switch: the room object's sends to one
// member or all, the chat-data manager's limits, offline and
// networking-exception states, the sessions it accepts (or holds until the
// member list names their peer), and the 11006 events it makes of what
// arrives.
#include "sdk/modules/velk_sdk_game/room/velk_room_chat_data_mgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "p2p/p2sp/p2p_loopback_test_support.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk_game/room/room_data_test_support.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"

namespace velk::room_test {
namespace {

constexpr uint64_t kPlayerC = 0x0100000000000c03ull;
constexpr uint64_t kStranger = 0x0100000000000d04ull;
// Players who join the room after they ask for a session: the first of as
// many ids as the bound of held requests and a few more.
constexpr uint64_t kFirstJoiner = 0x0100000000000f00ull;
constexpr uint32_t kJoiners = kVelkRoomChatMaxHeldRequests + 3;
// A flag that is not the room's.
constexpr uint8_t kOtherFlag = 7;

class RoomChatDataTest : public RoomDataTest {
 protected:
  void SetUp() override {
    RoomDataTest::SetUp();
    ForgetSessions();
    VelkRoomChatDataMgr::Instance().Init();  // as kPlayerA
    room_ = new Room();
    room_->SetRoomID(5999);
    VelkArray<VelkID> members;
    for (uint64_t id : {kPlayerA, kPlayerB, kPlayerC}) {
      members.push_back(VelkID(id));
    }
    room_->SetRoomMembers(members);
  }
  void TearDown() override {
    loopback_.WaitIdle();
    VelkRoomChatDataMgr::Instance().Uninit();
    VelkSDKGlobal::Instance().SetPlatformSystemState(1);
    room_->Release();
    ForgetSessions();
    RoomDataTest::TearDown();
  }

  // The process's switch outlives each test: a session an earlier test
  // opened (a send opens one) is not announced again, so no request of its
  // peer would reach the manager.
  static void ForgetSessions() {
    service::RelayRunMode& sw = service::RelayRunMode::GetInstance();
    auto forget = [&sw](uint64_t local, uint64_t peer) {
      for (uint8_t flag : {kVelkRoomChatMessageFlag, kOtherFlag}) {
        sw.DeleteSessConnectState(local, peer, flag);
      }
      sw.DeleteRelaySession(local, peer);
      sw.DeleteRelayStat(local, peer);
    };
    const uint64_t kPlayers[] = {kPlayerA, kPlayerB, kPlayerC, kStranger};
    for (uint64_t local : kPlayers) {
      for (uint64_t peer : kPlayers) forget(local, peer);
    }
    // The joiners only ever ask kPlayerA.
    for (uint64_t peer : Joiners(kJoiners)) forget(kPlayerA, peer);
  }

  static std::vector<uint64_t> Joiners(uint32_t count) {
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < count; ++i) ids.push_back(kFirstJoiner + i);
    return ids;
  }
  // The room's members become A, B, C and `joiners`.
  void Join(const std::vector<uint64_t>& joiners) {
    VelkArray<VelkID> members;
    for (uint64_t id : {kPlayerA, kPlayerB, kPlayerC}) {
      members.push_back(VelkID(id));
    }
    for (uint64_t id : joiners) members.push_back(VelkID(id));
    room_->SetRoomMembers(members);
  }
  // The sessions accepted once there are `count`, or at a deadline that only
  // a lost accept reaches; held requests are accepted on a pool worker.
  std::vector<std::pair<uint64_t, uint64_t>> AcceptedWhen(size_t count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (loopback_.accepted().size() < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return loopback_.accepted();
  }

  VelkResult Send(uint64_t to, const std::string& data, uint32_t type = 0) {
    return room_->SendDataToMember(VelkID(to), data.data(),
                                   static_cast<uint32_t>(data.size()), type);
  }
  std::vector<uint64_t> SentTo() {
    std::vector<uint64_t> to;
    for (const auto& s : loopback_.sent()) to.push_back(s.peer_id);
    return to;
  }
  // Whatever the transport still delivers, then the game's events.
  std::vector<velk_event::RoomDataReceived> Received() {
    loopback_.WaitIdle();
    return data_events_.All<velk_event::RoomDataReceived>();
  }

  P2PLoopback loopback_;
  Room* room_ = nullptr;
};

TEST_F(RoomChatDataTest, OfflineAnswersEightBeforeAnyOtherCheck) {
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  EXPECT_EQ(Send(kPlayerB, std::string(5000, 'x')), 8);
  EXPECT_EQ(Send(kPlayerB, "hi"), 8);
  // A session request is not taken while offline either.
  loopback_.RequestFrom(kPlayerB, kPlayerA, kVelkRoomChatMessageFlag);
  loopback_.WaitIdle();
  EXPECT_TRUE(loopback_.accepted().empty());
  EXPECT_TRUE(loopback_.sent().empty());
}

TEST_F(RoomChatDataTest, SendsToOneMemberWithinTheLimit) {
  struct Case {
    const char* name;
    uint64_t to;
    size_t length;
    int refuse;
    VelkResult expected;
    bool sent;
  } const kCases[] = {
      {"1200 bytes", kPlayerB, 1200, 0, kSuccess, true},
      {"1201 bytes", kPlayerB, 1201, 0, kErrorInvalidParam, false},
      // No path carries it, and a member drops one that comes: refused.
      {"empty", kPlayerC, 0, 0, kErrorInvalidParam, false},
      {"to oneself", kPlayerA, 5, 0, kErrorInvalidParam, false},
      // The member list is not asked for one member.
      {"to a stranger", kStranger, 5, 0, kSuccess, true},
      {"refused by the transport", kPlayerB, 5, 1, kFailure, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = loopback_.sent().size();
    loopback_.RefuseSends(c.refuse);
    EXPECT_EQ(Send(c.to, std::string(c.length, 'd'), 42), c.expected);
    const auto sent = loopback_.sent();
    ASSERT_EQ(sent.size(), before + (c.sent ? 1 : 0));
    if (!c.sent) continue;
    EXPECT_EQ(sent.back().local_id, kPlayerA);
    EXPECT_EQ(sent.back().peer_id, c.to);
    EXPECT_EQ(sent.back().data.size(), c.length);
    EXPECT_FALSE(sent.back().reliable);
    EXPECT_EQ(sent.back().message_type, 42u);
  }
  loopback_.RefuseSends(0);
  EXPECT_EQ(room_->SendDataToMember(VelkID(kPlayerB), nullptr, 5, 0),
            kErrorInvalidParam);
  EXPECT_EQ(room_->SendDataToMember(VelkID(0), "", 0, 0), kErrorInvalidParam);
}

TEST_F(RoomChatDataTest, SendToAllSkipsTheSenderAndStopsAtAFailure) {
  EXPECT_EQ(Send(0, "all"), kSuccess);
  EXPECT_EQ(SentTo(), (std::vector<uint64_t>{kPlayerB, kPlayerC}));

  // The first refusal ends the round: C is not tried.
  loopback_.RefuseSends(1);
  EXPECT_EQ(Send(0, "all"), kFailure);
  EXPECT_EQ(SentTo(), (std::vector<uint64_t>{kPlayerB, kPlayerC}));
  loopback_.RefuseSends(0);

  VelkArray<VelkID> alone;
  alone.push_back(VelkID(kPlayerA));
  room_->SetRoomMembers(alone);
  EXPECT_EQ(Send(0, "all"), kFailure);
  room_->SetRoomMembers(VelkArray<VelkID>());
  EXPECT_EQ(Send(0, "all"), kFailure);
  EXPECT_EQ(loopback_.sent().size(), 2u);
}

// After a networking exception every send answers 5 until a room member's
// session request for the room flag has been accepted.
TEST_F(RoomChatDataTest, ExceptionStopsSendsUntilASessionIsAccepted) {
  loopback_.RaiseExceptionOnSend(3);
  EXPECT_EQ(Send(kPlayerB, "x"), kFailure);
  loopback_.WaitIdle();
  EXPECT_EQ(Send(kPlayerB, "x"), kErrorNetworkError);
  EXPECT_EQ(Send(kPlayerB, std::string(1201, 'x')), kErrorNetworkError);

  struct Request {
    const char* name;
    uint64_t from;
    uint64_t to;
    uint8_t flag;
  } const kRefused[] = {
      {"another flag", kPlayerB, kPlayerA, kOtherFlag},
      {"another local id", kPlayerB, kPlayerC, kVelkRoomChatMessageFlag},
      {"no room member", kStranger, kPlayerA, kVelkRoomChatMessageFlag},
  };
  for (const Request& r : kRefused) {
    SCOPED_TRACE(r.name);
    loopback_.RequestFrom(r.from, r.to, r.flag);
    loopback_.WaitIdle();
    EXPECT_TRUE(loopback_.accepted().empty());
    EXPECT_EQ(Send(kPlayerB, "x"), kErrorNetworkError);
  }

  loopback_.RequestFrom(kPlayerC, kPlayerA, kVelkRoomChatMessageFlag);
  loopback_.WaitIdle();
  ASSERT_EQ(loopback_.accepted().size(), 1u);
  EXPECT_EQ(loopback_.accepted()[0], std::make_pair(kPlayerA, kPlayerC));
  EXPECT_EQ(Send(kPlayerB, "x"), kSuccess);
}

// A player who joins and asks for a session at once can be heard before the
// member list that names it: its request waits for the list, and once the
// list comes the session is accepted and sends go again.
TEST_F(RoomChatDataTest, RequestBeforeTheMemberListIsAcceptedOnceListed) {
  loopback_.RaiseExceptionOnSend(3);
  EXPECT_EQ(Send(kPlayerB, "x"), kFailure);
  loopback_.WaitIdle();
  const uint64_t joiner = kFirstJoiner;
  loopback_.RequestFrom(joiner, kPlayerA, kVelkRoomChatMessageFlag);
  loopback_.RequestFrom(joiner, kPlayerA, kVelkRoomChatMessageFlag);
  loopback_.WaitIdle();
  EXPECT_TRUE(loopback_.accepted().empty());
  EXPECT_EQ(Send(kPlayerB, "x"), kErrorNetworkError);

  Join({joiner});
  const auto accepted = AcceptedWhen(1);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0], std::make_pair(kPlayerA, joiner));
  EXPECT_EQ(Send(kPlayerB, "x"), kSuccess);
}

// Strangers cannot grow the held requests: past the bound a new request is
// refused for good, while a repeat of a held one takes no second place.
TEST_F(RoomChatDataTest, HeldRequestsAreBounded) {
  const std::vector<uint64_t> joiners = Joiners(kJoiners);
  for (uint64_t id : joiners) {
    loopback_.RequestFrom(id, kPlayerA, kVelkRoomChatMessageFlag);
    loopback_.RequestFrom(joiners[0], kPlayerA, kVelkRoomChatMessageFlag);
  }
  loopback_.WaitIdle();
  EXPECT_TRUE(loopback_.accepted().empty());

  Join(joiners);
  auto accepted = AcceptedWhen(kVelkRoomChatMaxHeldRequests);
  std::sort(accepted.begin(), accepted.end());
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  for (uint32_t i = 0; i < kVelkRoomChatMaxHeldRequests; ++i) {
    expected.emplace_back(kPlayerA, joiners[i]);
  }
  EXPECT_EQ(accepted, expected);
}

TEST_F(RoomChatDataTest, ArrivingPacketBecomesOneEventWithATerminator) {
  loopback_.ArriveFrom(kPlayerB, kPlayerA, std::string("a\0cde", 5), 9,
                       kVelkRoomChatMessageFlag);
  auto received = Received();
  ASSERT_EQ(received.size(), 1u);
  const auto& e = received[0];
  EXPECT_EQ(e.remote_peer.id, kPlayerB);
  EXPECT_EQ(e.message_type, 9u);
  EXPECT_EQ(e.data_len, 5u);
  const VelkArray<char>& stored = e.data_buf;
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(std::string(stored.buf(), 6), std::string("a\0cde\0", 6));
  EXPECT_EQ(e.velk_id.id, kPlayerA);
  EXPECT_EQ(e.game_id.id, kGame);
  EXPECT_EQ(e.result, kSuccess);
  EXPECT_EQ(e.user_data.size(), 0u);

  // Our own sends reach the peer's id, not ours: no event here.
  EXPECT_EQ(Send(kPlayerB, "mine"), kSuccess);
  struct Case {
    const char* name;
    uint64_t from;
    uint64_t to;
    std::string data;
    uint8_t flag;
  } const kDropped[] = {
      {"another local id", kPlayerB, kPlayerC, "hello", 101},
      {"another flag", kPlayerB, kPlayerA, "hello", 100},
      {"empty", kPlayerB, kPlayerA, "", 101},
      {"no room member", kStranger, kPlayerA, "hello", 101},
  };
  for (const Case& c : kDropped) {
    loopback_.ArriveFrom(c.from, c.to, c.data, 0, c.flag);
  }
  EXPECT_EQ(Received().size(), 1u);
}

// The room's trace lines, as their statements hand them over (on the
// transport's thread).
std::mutex g_room_lines_lock;
std::vector<std::string> g_room_lines;

void CaptureRoomLine(int level, const char*, int, const char* text) {
  std::lock_guard<std::mutex> hold(g_room_lines_lock);
  if (level == kLogTrace &&
      std::string_view(text).starts_with("[VelkRoomChatDataMgr]")) {
    g_room_lines.emplace_back(text);
  }
}

// An arriving packet's line reads as its printf format writes it, while the
// logger formats it off the receiving thread.
TEST_F(RoomChatDataTest, AnArrivingPacketsLineKeepsItsText) {
  g_room_lines.clear();
  SetLogHook(&CaptureRoomLine);
  loopback_.ArriveFrom(kPlayerB, kPlayerA, "hello", 9,
                       kVelkRoomChatMessageFlag);
  const size_t received = Received().size();
  SetLogHook(nullptr);
  EXPECT_EQ(received, 1u);
  std::lock_guard<std::mutex> hold(g_room_lines_lock);
  EXPECT_EQ(g_room_lines,
            std::vector<std::string>{
                "[VelkRoomChatDataMgr]OnUserPackageReceived, local_peer = [" +
                std::to_string(kPlayerA) + "], remote_peer = [" +
                std::to_string(kPlayerB) +
                "], len = [5], message_type = [9], message_flag = [101]"});
}

// A handler may change the event it is handed. The events of later packets
// are made from the same memory and show none of it: each holds its own
// packet, and the bytes past its end are zero as in a fresh block.
TEST_F(RoomChatDataTest, ReusedEventsKeepNothingOfTheLastPacket) {
  class Scribbler : public IVelkEvent {
   public:
    void OnVelkEvent(int32_t, EventBase* base) override {
      auto* event = static_cast<velk_event::RoomDataReceived*>(base);
      seen.push_back(*event);
      const VelkArray<char>& bytes = event->data_buf;
      spare_zero.push_back(std::all_of(bytes.buf() + bytes.size(),
                                       bytes.buf() + bytes.capacity(),
                                       [](char c) { return c == 0; }));
      const VelkArray<char>& note = event->user_data;
      user_data_zero.push_back(std::all_of(note.buf(),
                                           note.buf() + note.capacity(),
                                           [](char c) { return c == 0; }));
      addresses.push_back(event);
      // Every other handler writes into the empty text's block in place,
      // leaving its length as it was.
      if (addresses.size() % 2 == 0) {
        event->user_data = "left by the handler";
      } else if (event->user_data.buf() != nullptr) {
        event->user_data.buf()[0] = 'q';
        event->user_data.buf()[event->user_data.capacity() - 1] = 'q';
      }
      event->data_buf = std::string(40, 'x').c_str();
      event->data_len = 40;
      event->message_type = 77;
      event->result = kFailure;
      event->remote_peer = VelkID(1);
      event->velk_id = VelkID(2);
      event->game_id = VelkGameID(3);
    }
    std::vector<velk_event::RoomDataReceived> seen;
    std::vector<bool> spare_zero;
    std::vector<bool> user_data_zero;
    std::vector<const void*> addresses;
  } scribbler;
  CallbackMgr::Instance().AddCallback(11006, &scribbler);
  const std::string kPackets[] = {"a longer first packet", "b",
                                  std::string("c\0d", 3)};
  // Delivered one at a time, each event goes back to the pool before the
  // next packet. The pool hands out the event handed back last when the
  // fire gets the callback manager's lock, and its oldest kept one when it
  // does not, of which an earlier test (or run) may have left up to 64:
  // past that many packets an event seen here comes round again either way.
  // Each packet kind also lands twice on a kept block.
  constexpr uint32_t kKinds = std::size(kPackets);
  constexpr uint32_t kMaxPackets = 64 + 2 * kKinds;
  std::set<const void*> handed_out;
  bool reused = false;
  for (uint32_t i = 0; i < kMaxPackets && (!reused || i < 2 * kKinds); ++i) {
    loopback_.ArriveFrom(kPlayerB, kPlayerA, kPackets[i % kKinds], i,
                         kVelkRoomChatMessageFlag);
    Received();
    ASSERT_EQ(scribbler.addresses.size(), i + 1);
    reused = reused || !handed_out.insert(scribbler.addresses[i]).second;
  }
  CallbackMgr::Instance().RemoveCallback(11006, &scribbler);
  EXPECT_TRUE(reused) << "no event was reused";
  for (uint32_t i = 0; i < scribbler.seen.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& packet = kPackets[i % kKinds];
    const velk_event::RoomDataReceived& e = scribbler.seen[i];
    EXPECT_EQ(e.remote_peer.id, kPlayerB);
    EXPECT_EQ(e.message_type, i);
    EXPECT_EQ(e.data_len, packet.size());
    const VelkArray<char>& stored = e.data_buf;
    ASSERT_EQ(stored.size(), packet.size() + 1);
    EXPECT_EQ(std::string(stored.buf(), stored.size()),
              packet + std::string(1, '\0'));
    EXPECT_TRUE(scribbler.spare_zero[i]);
    EXPECT_TRUE(scribbler.user_data_zero[i]);
    EXPECT_EQ(e.velk_id.id, kPlayerA);
    EXPECT_EQ(e.game_id.id, kGame);
    EXPECT_EQ(e.result, kSuccess);
    EXPECT_EQ(e.user_data.size(), 0u);
    EXPECT_STREQ(e.user_data.c_str(), "");
  }
}

// Two threads receive (the loopback's worker and one more on the direct
// path) while the game's thread delivers and so hands the events back:
// every packet comes out once, with its own bytes, in its sender's order. An
// event handed out twice would show as one packet in place of another.
TEST_F(RoomChatDataTest, EventsReusedAcrossThreadsCarryEachPacketOnce) {
  setenv("VELK_ROOM_DATA_MAX_PENDING", "1000000", 1);
  VelkRoomChatDataMgr::Instance().Init();
  unsetenv("VELK_ROOM_DATA_MAX_PENDING");
  class Reader : public IVelkEvent {
   public:
    void OnVelkEvent(int32_t, EventBase* base) override {
      auto* event = static_cast<velk_event::RoomDataReceived*>(base);
      const VelkArray<char>& bytes = event->data_buf;
      texts.emplace_back(bytes.buf(), event->data_len);
      spare_zero += std::all_of(bytes.buf() + bytes.size(),
                                bytes.buf() + bytes.capacity(),
                                [](char c) { return c == 0; });
    }
    std::vector<std::string> texts;
    size_t spare_zero = 0;
  } reader;
  CallbackMgr::Instance().AddCallback(11006, &reader);
  constexpr int kPerThread = 3000;
  // Lengths vary, so a packet written into another's event would leave a
  // longer text's tail or a shorter one's end.
  auto text = [](char thread, int i) {
    return std::string(1, thread) + std::to_string(i) +
           std::string(static_cast<size_t>(i % 7), '.');
  };
  for (int i = 0; i < kPerThread; ++i) {
    loopback_.ArriveFrom(kPlayerB, kPlayerA, text('a', i), 0,
                         kVelkRoomChatMessageFlag);
  }
  std::thread direct([&] {
    service::IP2PNetworkingCallback* path =
        service::RelayRunMode::GetInstance().direct_adapter();
    for (int i = 0; i < kPerThread; ++i) {
      const std::string packet = text('b', i);
      path->OnUserPackageReceived(kPlayerC, kPlayerA, packet.data(),
                                  static_cast<uint32_t>(packet.size()), 0,
                                  kVelkRoomChatMessageFlag);
    }
  });
  // A lost packet ends the wait at the deadline, not never.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reader.texts.size() < 2u * kPerThread &&
         std::chrono::steady_clock::now() < deadline) {
    CallbackMgr::Instance().PeekEvents();
  }
  direct.join();
  loopback_.WaitIdle();
  CallbackMgr::Instance().PeekEvents();
  CallbackMgr::Instance().RemoveCallback(11006, &reader);
  VelkRoomChatDataMgr::Instance().Init();

  EXPECT_EQ(reader.texts.size(), 2u * kPerThread);
  EXPECT_EQ(reader.spare_zero, reader.texts.size());
  EXPECT_EQ(VelkRoomChatDataMgr::Instance().PendingEvents(), 0u);
  int next[2] = {0, 0};
  for (const std::string& got : reader.texts) {
    const int from = got[0] == 'b';
    ASSERT_EQ(got, text(got[0], next[from])) << "after " << next[from];
    ++next[from];
  }
  EXPECT_EQ(next[0], kPerThread);
  EXPECT_EQ(next[1], kPerThread);
}

// A game that stops pumping holds at most the configured number of packets;
// the rest are dropped, and room comes back once it pumps again.
TEST_F(RoomChatDataTest, UndeliveredEventsAreBounded) {
  setenv("VELK_ROOM_DATA_MAX_PENDING", "3", 1);
  VelkRoomChatDataMgr::Instance().Init();
  unsetenv("VELK_ROOM_DATA_MAX_PENDING");
  for (int i = 0; i < 5; ++i) {
    loopback_.ArriveFrom(kPlayerB, kPlayerA, "p" + std::to_string(i), 0,
                         kVelkRoomChatMessageFlag);
  }
  auto received = Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_STREQ(received[2].data_buf.c_str(), "p2");
  loopback_.ArriveFrom(kPlayerB, kPlayerA, "later", 0,
                       kVelkRoomChatMessageFlag);
  received = Received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_STREQ(received[3].data_buf.c_str(), "later");
  VelkRoomChatDataMgr::Instance().Init();
}

// The direct path fires each packet's event holding the lock its sends take,
// and a game's handler answers a packet with a send: while the handler's
// pass runs, the next packet's event is fired with that lock held. Neither
// waits for the other; the reply goes out and the next packet reaches the
// game in a later pass.
TEST_F(RoomChatDataTest, AReplyFromAHandlerNeverWaitsForThePathsNextPacket) {
  loopback_.HoldDeliveriesAgainstSends(true);
  bool replied = false;
  VelkResult reply = kFailure;
  data_events_.on_event = [&](int32_t event_id) {
    if (event_id != kVelkEventRoomNotifyRoomDataReceived || replied) return;
    replied = true;
    loopback_.ArriveFrom(kPlayerB, kPlayerA, "second", 0,
                         kVelkRoomChatMessageFlag);
    while (loopback_.delivered() < 2 && !loopback_.delivering()) {
      std::this_thread::yield();
    }
    reply = Send(kPlayerB, "reply");
  };
  loopback_.ArriveFrom(kPlayerB, kPlayerA, "first", 0,
                       kVelkRoomChatMessageFlag);
  const auto received = Received();
  data_events_.on_event = nullptr;
  loopback_.HoldDeliveriesAgainstSends(false);
  EXPECT_EQ(reply, kSuccess);
  EXPECT_EQ(loopback_.sends_waited_out(), 0);
  std::vector<std::string> texts;
  for (const auto& e : received) {
    texts.emplace_back(e.data_buf.buf(), e.data_len);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace velk::room_test
