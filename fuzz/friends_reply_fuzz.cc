// The friends component's reading of what the backend and the platform send
// it: the first byte picks the call (friend-list page, profiles, the four
// played-with replies, the id mapping) or a platform package, the rest is
// its body as it arrives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"

namespace {

// One friends component is built on the first input and kept for the life of the process, so what
// one input leaves in it is there for the next. A run puts the bytes after the first in g_body and
// makes one call. The hooks then answer backend calls and id lookups from g_body, run posted tasks
// at once, and read and free the events that are fired.
std::string g_body;
size_t g_touched = 0;

void Touch(const velk::VelkString& text) {
  for (uint32_t i = 0; i < text.size(); ++i) g_touched += text.c_str()[i];
}

std::shared_ptr<velk::VelkFriendsImpl::Pimpl> MakeFriends() {
  velk::CommonInfo& info = velk::CommonInfo::Instance();
  info.SetLongValue(velk::common_info_key::kGameId, 7);
  info.SetLongValue(velk::common_info_key::kVelkId, 5);
  info.SetLongValue(velk::common_info_key::kPlatformAccountId, 9);
  velk::FriendsOutside outside;
  // Malformed bytes or a missing required field make the parse return false, which the component
  // gets as the call's result; the two int outputs stay unwritten.
  outside.invoke = [](const std::string&, const google::protobuf::MessageLite&,
                      google::protobuf::MessageLite* reply, int*,
                      int*) { return reply->ParseFromString(g_body); };
  outside.post = [](std::function<void()> task) { task(); };
  // Every update is 5 s after the last one ended.
  outside.tick_ms = [] {
    static uint32_t tick = 0;
    // The first read gives 5000 and the second 10000. The sum is unsigned, so the 858,994th read
    // wraps to 2704 rather than overflowing.
    return tick += 5000;
  };
  outside.now_seconds = [] { return 1700000000u; };
  outside.is_offline = [] { return false; };
  outside.fire = [](int32_t, velk::EventBase* event) {
    // The hook owns the event: it is deleted when the hook returns, so the reads through the raw
    // pointer must stay inside it.
    std::unique_ptr<velk::EventBase> owned(event);
    if (auto* info =
            dynamic_cast<velk::velk_event::VelkUsersInfoData*>(event)) {
      for (uint32_t i = 0; i < info->user_info_list.size(); ++i) {
        Touch(info->user_info_list.Item(i).velk_name);
        Touch(info->user_info_list.Item(i).avatar_url);
        Touch(info->user_info_list.Item(i).email_address);
      }
    }
    g_touched += owned->user_data.size();
  };
  outside.send_package =
      [](uint32_t, const velk::velk_game_protocol::VelkGameMessage& m) {
        g_touched += m.ByteSizeLong();
        return true;
      };
  outside.is_pipe_available = [](uint32_t) { return true; };
  // The id mapping reads the body as the velk id or account it answers.
  outside.query_xkq_id = [](uint64_t, uint64_t, uint64_t* out) {
    *out = g_body.size();
    return velk::kSuccess;
  };
  // Gives the first byte as 0 to 255; without the cast a byte such as 0xFF could widen from a
  // signed char to a huge id.
  outside.query_velk_id = [](uint64_t, uint64_t, uint64_t* out) {
    *out = g_body.empty() ? 0 : static_cast<uint8_t>(g_body[0]);
    return velk::kSuccess;
  };
  outside.write_personal_info =
      [](const velk::velk_cache_data::VelkPersonalInfoList& list) {
        g_touched += static_cast<size_t>(list.personal_info_size());
      };
  outside.mail_domain = "mail.test";
  // Each page request gets the same body, so no later reply can be counted on to end the paging.
  outside.max_friend_pages = 4;
  auto friends = std::make_shared<velk::VelkFriendsImpl::Pimpl>(outside);
  friends->Init();
  return friends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<velk::VelkFriendsImpl::Pimpl> friends = MakeFriends();
  // With no bytes there is no selector, and size - 1 below would wrap.
  if (size == 0) return 0;
  g_body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const velk::VelkString user_data("fuzz");
  velk::VelkArray<velk::VelkID> ids;
  velk::VelkArray<velk::VelkFriendInfo> list;
  friends->GetFriendsList(&list);
  // Friends the list holds, so the profile fetch is reached.
  for (uint32_t i = 0; i < list.size() && ids.size() < 50; ++i) {
    ids.push_back(list.Item(i).friend_velk_id);
  }
  switch (data[0] % 8) {
    case 0:
      // 128 is a multiple of 8, so the high bit is free to be a flag: 0x00 and 0x80 both land
      // here, with false and true.
      friends->AsyncUpdateFriendsData(user_data, data[0] & 0x80);
      break;
    case 1:
      if (ids.size() != 0) friends->AsyncGetPersonalInfo(ids, user_data);
      break;
    case 2: {
      velk::VelkArray<velk::VelkUserPlayedWith> players;
      players.push_back({9, "x"});
      friends->AsyncReportPlayedWithUserList(players, user_data);
      break;
    }
    case 3:
      friends->AsyncQueryPlayedWithFriendsList(user_data);
      break;
    case 4:
      // Keeps the query from being empty when the friend list is.
      ids.push_back(6);
      friends->AsyncQueryPlayedWithFriendsTime(ids, user_data);
      break;
    case 5:
      ids.push_back(6);
      friends->AsyncQueryPlayedWithFriendsGames(ids, user_data);
      break;
    case 6:
      friends->AsyncAddFriend({7}, user_data);
      break;
    default: {
      velk::velk_game_protocol::VelkGameMessage message;
      if (message.ParseFromString(g_body)) {
        friends->ReceivePackageFromPlatform(&message);
      }
      break;
    }
  }
  return 0;
}
