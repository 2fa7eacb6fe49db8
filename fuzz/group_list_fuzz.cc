// The chat groups as the platform client answers them (command 156): the
// envelope is parsed as every platform package is, handed to the group
// helper, its event delivered, and every group it named opened and read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/velk_group_helper.h"
#include "sdk/public/velk_services_types.h"

namespace {

volatile size_t sink;

// Takes each answer so that none waits in the callback manager.
class Answers : public velk::IVelkEvent {
 public:
  Answers() {
    velk::CallbackMgr::Instance().AddCallback(
        velk::kVelkEventGroupChatQueryGroupsInfoResult, this);
  }
  void OnVelkEvent(int32_t /*event_id*/, velk::EventBase* event) override {
    ids = static_cast<velk::velk_event::VelkQueryGroupsInfoResult*>(event)
              ->group_ids;
  }
  velk::VelkArray<velk::VelkString> ids;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Answers* answers = new Answers();
  velk::velk_game_protocol::VelkGameMessage message;
  std::string error;
  if (!velk::ParseMessageFromArray(data, size, &message, &error)) return 0;
  velk::CommonInfo::Instance().SetLongValue(
      velk::common_info_key::kGameId,
      message.query_group_info_response().game_id());
  velk::VelkGroupHelper& helper = velk::VelkGroupHelper::Instance();
  helper.ReceivePackageFromPlatform(&message);
  answers->ids = velk::VelkArray<velk::VelkString>();
  velk::CallbackMgr::Instance().PeekEvents();
  size_t total = 0;
  for (uint32_t i = 0; i < answers->ids.size(); ++i) {
    velk::IVelkGroupChat* group = helper.OpenGroupChat(answers->ids.Item(i));
    if (group == nullptr) continue;
    velk::VelkGroupInfo info;
    group->GetGroupInfo(&info);
    total += info.group_id.size() + info.group_name.size() +
             info.group_icon_url.size();
    group->Release();
  }
  sink = total;
  return 0;
}
