/// \file
/// Group chats: the chat groups that the platform client reports for the
/// game (event 26001), and one group whose chat window the platform opens.
#ifndef VELK_SDK_PUBLIC_VELK_GROUP_CHAT_H_
#define VELK_SDK_PUBLIC_VELK_GROUP_CHAT_H_

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_room_types.h"

namespace velk {

/// One group, as the platform reported it when the group was opened. The
/// game owns it until Release. The order of the operations is the binary
/// interface.
class IVelkGroupChat : public IVelkComponent {
 public:
  virtual VelkResult GetGroupInfo(VelkGroupInfo* group_info) = 0;
  virtual VelkResult OpenGroupWindow() = 0;
};

/// The factory's group-chat helper. The order of the operations is the binary
/// interface; the game never deletes the helper.
class IVelkGroupChatHelper {
 public:
  virtual VelkResult AsyncQueryGroupsInfo(const VelkString& user_data) = 0;
  /// `result` is written only when it is not null.
  virtual IVelkGroupChat* OpenGroupChat(const VelkString& group_id,
                                        VelkResult* result = nullptr) = 0;
  virtual ~IVelkGroupChatHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GROUP_CHAT_H_
