// The friends component's reading of its metadata inputs: the first byte
// picks what arrives (a pushed notice of changed friends' data, a join
// request, or the reply to a line read, a metadata write or a page of a
// friend's data), the rest is its bytes as they arrive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"
#include "sdk/public/velk_system_events.h"

namespace {

std::string g_body;
size_t g_touched = 0;

void Touch(const velk::VelkString& text) {
  for (uint32_t i = 0; i < text.size(); ++i) g_touched += text.c_str()[i];
}

std::shared_ptr<velk::VelkFriendsImpl::Pimpl> MakeFriends() {
  velk::CommonInfo& info = velk::CommonInfo::Instance();
  info.SetLongValue(velk::common_info_key::kGameId, 7);
  info.SetLongValue(velk::common_info_key::kVelkId, 5);
  velk::FriendsOutside outside;
  // Every reply is the body; a page read that never ends is bounded by the
  // component itself.
  outside.invoke = [](const std::string&, const google::protobuf::MessageLite&,
                      google::protobuf::MessageLite* reply, int*,
                      int*) { return reply->ParseFromString(g_body); };
  outside.post = [](std::function<void()> task) { task(); };
  outside.post_serial = [](std::function<void()> task) { task(); };
  outside.tick_ms = [] { return 0u; };
  outside.now_seconds = [] { return 1700000000u; };
  outside.is_offline = [] { return false; };
  outside.fire = [](int32_t, velk::EventBase* event) {
    std::unique_ptr<velk::EventBase> owned(event);
    if (auto* changed =
            dynamic_cast<velk::velk_event::VelkFriendsMetadataChanged*>(
                event)) {
      for (uint32_t i = 0; i < changed->friends_changed_metadata.size(); ++i) {
        const auto& metadata = changed->friends_changed_metadata.Item(i);
        for (uint32_t j = 0; j < metadata.metadatas.size(); ++j) {
          Touch(metadata.metadatas.Item(j).key);
          Touch(metadata.metadatas.Item(j).value);
        }
      }
    }
    if (auto* join = dynamic_cast<
            velk::velk_event::VelkPlatformNotifyEventJoinGameByUser*>(event)) {
      Touch(join->commandline_info);
    }
  };
  outside.send_package =
      [](uint32_t, const velk::velk_game_protocol::VelkGameMessage& m) {
        g_touched += m.ByteSizeLong();
        return true;
      };
  outside.is_pipe_available = [](uint32_t) { return true; };
  auto friends = std::make_shared<velk::VelkFriendsImpl::Pimpl>(outside);
  friends->Init();
  return friends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<velk::VelkFriendsImpl::Pimpl> friends = MakeFriends();
  if (size == 0) return 0;
  g_body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      // The notice itself; the friends it names are read with the body too.
      velk::velk_game_protocol::VelkGameMessage push;
      push.set_cmd(velk::velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
      push.mutable_push_message()->set_type(1005);
      push.mutable_push_message()->set_msg(g_body);
      friends->ReceivePackageFromPlatform(&push);
      break;
    }
    case 1: {
      // A page of one friend's data.
      velk::VelkArray<velk::VelkID> ids;
      ids.push_back(9);
      friends->DoQueryFriendsAllMetadatas(ids);
      break;
    }
    case 2: {
      velk::VelkString line;
      if (friends->SyncGetInviteCommandLine(7, 9, &line) == velk::kSuccess) {
        Touch(line);
      }
      break;
    }
    default: {
      velk::VelkArray<velk::VelkKeyValue> pairs;
      pairs.push_back({"k", "v"});
      friends->DoSetMyMetadata(pairs, "fuzz", data[0] & 0x80, true);
      break;
    }
  }
  return 0;
}
