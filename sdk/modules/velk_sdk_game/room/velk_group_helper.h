// The factory's group-chat helper: asks the platform client for the game's
// chat groups, keeps what it answers (command 156) and opens one group at a
// time. A thin forwarder to its implementation; without one every operation
// answers its neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_GROUP_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_GROUP_HELPER_H_

#include <memory>

#include "sdk/public/velk_group_chat.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Game thread: the game's calls and the mediator's platform handler.
class VelkGroupHelper : public IVelkGroupChatHelper {
 public:
  class Pimpl;

  // Made on first use, from any thread.
  static VelkGroupHelper& Instance();

  VelkGroupHelper(const VelkGroupHelper&) = delete;
  VelkGroupHelper& operator=(const VelkGroupHelper&) = delete;

  VelkResult AsyncQueryGroupsInfo(const VelkString& user_data) override;
  IVelkGroupChat* OpenGroupChat(const VelkString& group_id,
                                VelkResult* result = nullptr) override;

  // From the mediator: the platform's answer with the groups (command 156).
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

 private:
  VelkGroupHelper();
  ~VelkGroupHelper() override;

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_GROUP_HELPER_H_
