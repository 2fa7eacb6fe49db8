/// \file
/// Voice, text input, game, small-object, HTTP and group-chat records and
/// events. Both SDK libraries and the game declare these alike: members in this
/// order, defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_SERVICES_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_SERVICES_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_game.h"  // VelkGameDefineGamePlayingState
#include "sdk/public/velk_voice_types.h"

namespace velk {

/// How the platform's soft keyboard window shows
/// (IVelkTextInputHelper::ShowTextInputWindow).
struct VelkTextInputWindowOption {
  bool show_password_input = false;     ///< hide what is typed
  bool enable_multi_line_edit = false;  ///< allow several lines
  bool auto_cancel = false;             ///< close when the game takes focus
  VelkString caption_text;              ///< the window's caption
  VelkString description;               ///< the text above the field
  VelkString content_placeholder;       ///< the field's text before typing
  bool is_min_window = false;           ///< the small form of the window
  int32_t position_left = 0;            ///< where it shows, across
  int32_t position_top = 0;             ///< where it shows, down
};

/// A point on the game window, in pixels from its top left corner.
struct VelkWindowPosition {
  uint32_t position_left = 0;  ///< pixels from the left edge
  uint32_t position_top = 0;   ///< pixels from the top edge
};

/// Where the local copy of one small object stands.
enum VelkSmallObjectUpdateState : int32_t {
  kVelkSmallObjectNotDownloaded = 1,  ///< no local copy
  kVelkSmallObjectDownloading = 2,    ///< a download of the slot runs
  kVelkSmallObjectNeedUpdate = 3,     ///< the copy differs from the listed one
  kVelkSmallObjectUpToDate = 4,       ///< the copy is the listed one
};

/// One slot's state (event 24001).
struct VelkSmallObjectState {
  int32_t update_state = 0;  ///< a VelkSmallObjectUpdateState
  uint32_t index = 0;        ///< the slot number
};

/// One slot's download (event 24002).
struct VelkSmallObjectDownloadInfo {
  uint32_t index = 0;            ///< the slot number
  VelkResult result = kFailure;  ///< 0 when its copy is up to date now
};

namespace velk_event {

/// Event 24001, the answer of
/// IVelkSmallObjectServiceHelper::AsyncQueryObjectState. The library owns it;
/// it lives until the handler returns.
class VelkSmallObjectStateQueryResult
    : public VelkEvent<kVelkEventSmallObjectServiceQueryObjectStateResult> {
 public:
  VelkArray<VelkSmallObjectState> objects_state;  ///< one entry per slot
};

/// Event 24002, the answer of
/// IVelkSmallObjectServiceHelper::AsyncDownloadObjects. The library owns it; it
/// lives until the handler returns.
class VelkSmallObjectDownloadResult
    : public VelkEvent<kVelkEventSmallObjectServiceDownloadResult> {
 public:
  VelkArray<VelkSmallObjectDownloadInfo> download_infos;  ///< per slot
};

/// Event 21001, the answer of IVelkTextInputHelper::ShowTextInputWindow:
/// what the player typed (21004 when the platform cannot show the window).
/// The library owns it; it lives until the handler returns.
class VelkTextInputResult
    : public VelkEvent<kVelkEventTextInputShowTextInputWindowResult> {
 public:
  /// A failure until the answer fills it.
  VelkTextInputResult() { this->result = kFailure; }

  VelkString content;  ///< the text typed
};

/// Event 22001, raised by the input method once the player committed a text
/// (after IVelkIMEHelper::EnableIMEHelperTextInputWindow). The library owns it;
/// it lives until the handler returns.
class VelkIMEHelperTextInputSelectedResult
    : public VelkEvent<kVelkEventIMEHelperTextInputSelectedResult> {
 public:
  /// A failure until the answer fills it.
  VelkIMEHelperTextInputSelectedResult() { this->result = kFailure; }

  VelkString content;  ///< the text committed
};

/// Event 23001, the answer of IVelkHttpSession::AsyncSendRequest. The library
/// owns it; it lives until the handler returns.
class VelkHttpSessionResponse
    : public VelkEvent<kVelkEventHttpSessionResponseResult> {
 public:
  /// The response body; it may hold zero bytes (read its size).
  VelkString http_response_data;
};

/// Event 26001, the answer of IVelkGroupChatHelper::AsyncQueryGroupsInfo,
/// with the user data of the oldest query not yet answered. The library owns
/// it; it lives until the handler returns.
class VelkQueryGroupsInfoResult
    : public VelkEvent<kVelkEventGroupChatQueryGroupsInfoResult> {
 public:
  /// A failure until the answer fills it.
  VelkQueryGroupsInfoResult() { this->result = kFailure; }

  VelkArray<VelkString> group_ids;  ///< the game's chat groups
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SERVICES_TYPES_H_
