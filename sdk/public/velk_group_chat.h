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

/// One group, as the platform reported it when the group was opened
/// (IVelkGroupChatHelper::OpenGroupChat). The game owns it until Release.
/// Game thread. The order of the operations is the binary interface.
class IVelkGroupChat : public IVelkComponent {
 public:
  /// Copies the group's id, name and icon address. Results: 0;
  /// kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetGroupInfo(VelkGroupInfo* group_info) = 0;
  /// Asks the platform client to open the group's chat window (no event).
  /// Results: 0 sent; kFailure (1) when the platform client's pipe is not
  /// there or the send failed.
  virtual VelkResult OpenGroupWindow() = 0;
};

/// The group-chat helper: IVelkFactory::VelkGroupChatHelper (slot 28)
/// answers it. The game never deletes the helper. Game thread. The order of
/// the operations is the binary interface.
class IVelkGroupChatHelper {
 public:
  /// Asks the platform client for the game's chat groups.
  /// Answered by event 26001 kVelkEventGroupChatQueryGroupsInfoResult
  /// (velk_event::VelkQueryGroupsInfoResult, with the user data of the
  /// oldest query not yet answered). Results: 0 sent;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncQueryGroupsInfo(const VelkString& user_data) = 0;
  /// A new object of a group the last answer listed, owned by the caller, or
  /// null; `result` is written only when it is not null (0, or a failure
  /// for a group not reported).
  virtual IVelkGroupChat* OpenGroupChat(const VelkString& group_id,
                                        VelkResult* result = nullptr) = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkGroupChatHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GROUP_CHAT_H_
