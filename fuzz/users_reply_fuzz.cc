// The users component's reading of what the platform and the backend send
// it: the first byte picks a platform package (the window answers) or the
// reply to an invitation's write, the rest is its bytes as they arrive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/users/velk_users_pimpl.h"

namespace {

// The input's bytes after the first: the package itself for an even first byte, and the reply to
// any call made through invoke.
std::string g_body;
size_t g_touched = 0;

std::shared_ptr<velk::VelkUsersImpl::Pimpl> MakeUsers() {
  velk::CommonInfo& info = velk::CommonInfo::Instance();
  info.SetLongValue(velk::common_info_key::kGameId, 7);
  info.SetLongValue(velk::common_info_key::kVelkId, 5);
  velk::UsersOutside outside;
  // A reference, so the callbacks set through it land in the outside that is handed to the
  // constructor below.
  velk::FriendsOutside& common = outside.common;
  common.invoke = [](const std::string&, const google::protobuf::MessageLite&,
                     google::protobuf::MessageLite* reply, int*,
                     int*) { return reply->ParseFromString(g_body); };
  common.is_offline = [] { return false; };
  // Takes ownership: the event is freed on return, once its user data has been measured.
  common.fire = [](int32_t, velk::EventBase* event) {
    std::unique_ptr<velk::EventBase> owned(event);
    g_touched += owned->user_data.size();
  };
  common.send_package = [](uint32_t,
                           const velk::velk_game_protocol::VelkGameMessage& m) {
    g_touched += m.ByteSizeLong();
    return true;
  };
  common.is_pipe_available = [](uint32_t) { return true; };
  // Runs the task before returning, while g_body still holds this input; the second argument is
  // not used.
  outside.post = [](std::function<void()> task, std::shared_ptr<void>) {
    task();
  };
  outside.to_velk_id = [](uint64_t id) { return id; };
  return std::make_shared<velk::VelkUsersImpl::Pimpl>(outside);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One object serves every input, so state left by an earlier package or reply carries over.
  static std::shared_ptr<velk::VelkUsersImpl::Pimpl> users = MakeUsers();
  if (size == 0) return 0;
  g_body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A first byte of 4 delivers a package, 7 sends an invitation. Bytes that do not parse as a
  // message are dropped before the component sees them.
  if (data[0] % 2 == 0) {
    velk::velk_game_protocol::VelkGameMessage message;
    if (message.ParseFromString(g_body)) {
      users->ReceivePackageFromPlatform(&message);
    }
    return 0;
  }
  velk::SetPlayerDatasRequest request;
  // The same player and game ids that MakeUsers stores in CommonInfo; the invited id, 9, is a
  // different player.
  request.mutable_player_id()->set_velkid(5);
  request.mutable_player_id()->set_gameid(7);
  velk::VelkArray<velk::VelkID> ids;
  ids.push_back(9);
  users->DoPostInviteRequest(request, ids, velk::VelkInviteOptions(), "fuzz");
  return 0;
}
