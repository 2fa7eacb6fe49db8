// One chat group that the group-chat helper opened for the game: a thin
// forwarder to the group's implementation, which keeps the group's record as
// the platform reported it and asks the platform to open the group's chat
// window. Without one every operation answers its neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_GROUP_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_GROUP_IMPL_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_group_chat.h"

namespace velk {

// Game thread.
class VelkGroupImpl : public IVelkGroupChat {
 public:
  class Pimpl;

  VelkGroupImpl();
  ~VelkGroupImpl() override;
  VelkGroupImpl(const VelkGroupImpl&) = delete;
  VelkGroupImpl& operator=(const VelkGroupImpl&) = delete;

  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  VelkResult GetGroupInfo(VelkGroupInfo* group_info) override;
  VelkResult OpenGroupWindow() override;

  // How the group-chat helper fills a group it opens: the whole record the
  // platform reported, so that GetGroupInfo can hand back its name and icon.
  void SetGroupID(const VelkGroupInfo& group_info);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_GROUP_IMPL_H_
