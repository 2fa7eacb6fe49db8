// A match as a game plays it: the players meet in a room (the zone and room
// services, velk_zone.h and velk_room.h), each takes its opponent from the
// room's members, and then they play over the peer-to-peer network
// (velk_network.h): a reliable "ready" each way, then the moves. Nothing
// here depends on the sandbox: the peer is whoever else joined the room.
// Run both players at once with
//   velk_sandbox_run --players=2 --network=direct
//     --seed=share/velk/sample_seed.json room_match
// (one command; the sample seed has a room in zone 1 of game 2100; or
// --network=relay).
#include <cstdio>
#include <cstring>
#include <string>

#include "example_loop.h"
#include "sdk/public/velk_network.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_room.h"
#include "sdk/public/velk_zone.h"

namespace {

constexpr uint64_t kZone = 1;
constexpr uint32_t kMoveType = 3;
constexpr int kMoves = 5;
// How often the members are asked for again while the player waits alone.
constexpr int kMembersAgainFrames = 30;

}  // namespace

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  const velk::VelkID self = VelkFactory()->VelkPlayer()->GetVelkID();
  velk::IVelkRoom* room = nullptr;
  velk::VelkID peer;
  {
    // 1. The zone's first room, joined.
    uint64_t room_id = 0;
    bool listed = false;
    bool joined = false;
    bool answered = false;
    std::string peer_name;
    int ask_again = 0;
    example::Listener on_list(
        velk::kVelkEventRoomListResult, [&](velk::EventBase* event) {
          auto* list = static_cast<velk::velk_event::RoomInfoList*>(event);
          if (list->room_info.size() > 0) {
            room_id = list->room_info.Item(0).room_id;
          }
          listed = true;
        });
    example::Listener on_join(velk::kVelkEventRoomJoinRoomResult,
                              [&](velk::EventBase* event) {
                                joined = event->result == velk::kSuccess;
                                answered = true;
                              });
    // 2. The opponent: the member who is not this player.
    example::Listener on_members(
        velk::kVelkEventRoomGotRoomMembers, [&](velk::EventBase* event) {
          auto* members =
              static_cast<velk::velk_event::RoomMembersInfo*>(event);
          for (const velk::MemberInfo& member : members->member_info) {
            if (member.member_id != self.id) {
              peer.id = member.member_id;
              peer_name = member.member_name.c_str();
            }
          }
          if (peer.id == 0) ask_again = kMembersAgainFrames;
        });
    VelkFactory()->VelkZoneHelper()->AsyncGetRoomListInZone(
        velk::VelkID(kZone), 0, 10, velk::VelkArray<velk::RoomInfoListSorter>(),
        velk::VelkArray<velk::RoomInfoListFilter>(), "match");
    example::RunFrames(&watch, [&] { return listed; });
    if (room_id != 0) {
      room = VelkFactory()->VelkRoomHelper()->OpenRoom(
          velk::VelkID(kZone), velk::VelkID(room_id), nullptr);
    }
    if (room == nullptr || room->AsyncJoinRoom("", "match") != velk::kSuccess) {
      std::printf("room_match: no room to join in zone %llu\n",
                  static_cast<unsigned long long>(kZone));
    } else {
      example::RunFrames(&watch, [&] { return answered; });
    }
    if (joined) {
      std::printf("room_match: joined room %llu\n",
                  static_cast<unsigned long long>(room_id));
      room->AsyncGetRoomMembers("match");
      example::RunFrames(&watch, [&] {
        if (ask_again > 0 && --ask_again == 0)
          room->AsyncGetRoomMembers("match");
        return peer.id != 0;
      });
    }
    if (peer.id != 0) {
      std::printf("room_match: playing %s (%llu)\n", peer_name.c_str(),
                  static_cast<unsigned long long>(peer.id));
    }
  }
  // 3. The match over the network with the opponent of the room.
  if (peer.id != 0) {
    velk::IVelkNetwork* network = VelkFactory()->VelkNetworkHelper();
    example::Listener asked(
        velk::kVelkEventNetworkCreateSessionRequest,
        [&](velk::EventBase* event) {
          auto* request =
              static_cast<velk::velk_event::CreateSessionRequest*>(event);
          // Only the opponent of the room gets a session.
          if (request->remote_peer.id == peer.id) {
            network->AcceptSessionRequest(request->local_peer,
                                          request->remote_peer);
          }
        });
    example::Listener failed(
        velk::kVelkEventNetworkCreateSessionFailed,
        [&](velk::EventBase* event) {
          std::printf("room_match: the session failed, result %d\n",
                      event->result);
        });
    int sent = 0;
    int received = 0;
    int frames_after = 0;
    example::RunFrames(
        &watch,
        [&] {
          if (sent < kMoves) {
            char move[32];
            std::snprintf(move, sizeof(move), "move %d", sent + 1);
            if (network->SendReliableData(
                    self, peer, move,
                    static_cast<uint32_t>(std::strlen(move) + 1),
                    kMoveType) == velk::kSuccess) {
              ++sent;
            }
          }
          // At most a few packages a frame, so a flood never holds the frame.
          velk::VelkID local;
          uint32_t length = 0;
          uint32_t type = 0;
          for (int read = 0;
               read < 8 && network->IsDataReady(&local, &length, &type);
               ++read) {
            char buffer[64] = {};
            velk::VelkID from;
            if (network->ReadData(local, &from, buffer, sizeof(buffer) - 1,
                                  type) != velk::kSuccess) {
              break;
            }
            if (from.id == peer.id && type == kMoveType) ++received;
          }
          // A second more once all moves came, so the peer's copy of ours is
          // acknowledged before this player leaves.
          if (received == kMoves) ++frames_after;
          return frames_after > 60 || failed.count > 0;
        },
        3000);
    std::printf("room_match: sent %d moves, got %d from %llu\n", sent, received,
                static_cast<unsigned long long>(peer.id));
  }
  if (room != nullptr) {
    // Left before the exit, on its event 10011: a leave still on its way when
    // VelkFinalize has cleared the player's room record would find no room
    // there to take out.
    bool left = false;
    example::Listener on_left(velk::kVelkEventRoomLeaveRoomResult,
                              [&](velk::EventBase*) { left = true; });
    room->Leave();
    example::RunFrames(
        &watch, [&] { return left; }, 300);
    room->Release();
  }
  example::Stop(&watch);
  return 0;
}
