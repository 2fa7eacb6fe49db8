// Test support: one line of text per internal room event, naming the event
// id and every member, so tests compare what a listener would see.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_ROOM_EVENT_TEXT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_ROOM_EVENT_TEXT_H_

#include <string>

#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"

namespace velk::testing {

// Turns one event into a line that starts with the decimal id, followed by labelled member values.
// The id alone picks the static_cast, so base has to point at the event type that belongs to that
// id. A null base is dereferenced for each id that has its own case.
inline std::string RoomEventText(int32_t id, const EventBase* base) {
  // A generic lambda lets std::to_string choose its overload by the member's type, so wide ids and
  // small states go through the same call and print in decimal.
  auto n = [](auto v) { return std::to_string(v); };
  std::string text = n(id);
  switch (id) {
    case kVelkEventUpdateIMChannelState: {
      auto* e = static_cast<const velk_event::VelkUpdateIMChannelState*>(base);
      return text + " game " + n(e->channel_game_id) + " state " + n(e->state);
    }
    case kVelkEventRoomDataUpdate: {
      auto* e = static_cast<const velk_event::VelkRoomDataUpdate*>(base);
      return text + " result " + n(e->update_result) + " room " +
             n(e->room_id) + " changer " + n(e->changer_id);
    }
    case kVelkEventRoomChatUpdate: {
      auto* e = static_cast<const velk_event::VelkRoomChatUpdate*>(base);
      return text + " room " + n(e->room_id) + " changer " + n(e->changer_id) +
             " maker " + n(e->id_for_making_change) + " change " +
             n(e->state_change);
    }
    case kVelkEventRoomKicked: {
      auto* e = static_cast<const velk_event::VelkRoomKicked*>(base);
      // The flag is cast to int, so the line ends in a number, as in "lost 1".
      return text + " room " + n(e->room_id) + " admin " +
             n(e->id_for_making_kick) + " kicked " + n(e->kicked_id) +
             " lost " + n(static_cast<int>(e->due_to_kicker_lost_connect));
    }
    case kVelkEventRoomDestory: {
      auto* e = static_cast<const velk_event::VelkRoomDestory*>(base);
      return text + " room " + n(e->room_id);
    }
    case kVelkEventRoomNotify: {
      auto* e = static_cast<const velk_event::VelkRoomNotify*>(base);
      std::string notice(e->notify_msg);
      // The limit counts bytes: a notice of 40 bytes is printed whole, one of 41 becomes "notice
      // of 41 bytes". The --ack_markers option of the test game matches the bracketed form, so its
      // "case:" markers have to fit in 40 bytes.
      if (notice.size() > 40) {
        return text + " notice of " + n(notice.size()) + " bytes";
      }
      // The brackets make the edges visible: an empty notice reads "notice []".
      return text + " notice [" + notice + "]";
    }
    case kVelkEventRoomOwnerUpdate: {
      auto* e = static_cast<const velk_event::VelkRoomOwnerUpdate*>(base);
      return text + " room " + n(e->room_id) + " old " + n(e->old_owner_id) +
             " new " + n(e->new_owner_id) + " reason " + n(e->reason);
    }
    case kVelkEventRoomGameServerUpdate: {
      auto* e = static_cast<const velk_event::VelkRoomGameServerUpdate*>(base);
      return text + " room " + n(e->room_id) + " server " +
             n(e->game_server_velk_id) + " channel " +
             n(e->game_server_channel_id);
    }
    default:
      // base is not touched here, so an unknown id works with whatever pointer came with it.
      return text + " (not a room event)";
  }
}

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_TESTDATA_ROOM_EVENT_TEXT_H_
