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

struct VelkTextInputWindowOption {
  bool show_password_input = false;
  bool enable_multi_line_edit = false;
  bool auto_cancel = false;
  VelkString caption_text;
  VelkString description;
  VelkString content_placeholder;
  bool is_min_window = false;
  int32_t position_left = 0;
  int32_t position_top = 0;
};

/// A point on the game window, in pixels from its top left corner.
struct VelkWindowPosition {
  uint32_t position_left = 0;
  uint32_t position_top = 0;
};

/// Where the local copy of one small object stands.
enum VelkSmallObjectUpdateState : int32_t {
  kVelkSmallObjectNotDownloaded = 1,  ///< no local copy
  kVelkSmallObjectDownloading = 2,    ///< a download of the slot runs
  kVelkSmallObjectNeedUpdate = 3,     ///< the copy differs from the listed one
  kVelkSmallObjectUpToDate = 4,       ///< the copy is the listed one
};

struct VelkSmallObjectState {
  int32_t update_state = 0;  ///< a VelkSmallObjectUpdateState
  uint32_t index = 0;        ///< the slot number
};

struct VelkSmallObjectDownloadInfo {
  uint32_t index = 0;
  VelkResult result = kFailure;
};

namespace velk_event {

class VelkSmallObjectStateQueryResult
    : public VelkEvent<kVelkEventSmallObjectServiceQueryObjectStateResult> {
 public:
  VelkArray<VelkSmallObjectState> objects_state;
};

class VelkSmallObjectDownloadResult
    : public VelkEvent<kVelkEventSmallObjectServiceDownloadResult> {
 public:
  VelkArray<VelkSmallObjectDownloadInfo> download_infos;
};

class VelkTextInputResult
    : public VelkEvent<kVelkEventTextInputShowTextInputWindowResult> {
 public:
  /// A failure until the answer fills it.
  VelkTextInputResult() { this->result = kFailure; }

  VelkString content;
};

class VelkIMEHelperTextInputSelectedResult
    : public VelkEvent<kVelkEventIMEHelperTextInputSelectedResult> {
 public:
  /// A failure until the answer fills it.
  VelkIMEHelperTextInputSelectedResult() { this->result = kFailure; }

  VelkString content;
};

class VelkHttpSessionResponse
    : public VelkEvent<kVelkEventHttpSessionResponseResult> {
 public:
  VelkString http_response_data;
};

class VelkQueryGroupsInfoResult
    : public VelkEvent<kVelkEventGroupChatQueryGroupsInfoResult> {
 public:
  /// A failure until the answer fills it.
  VelkQueryGroupsInfoResult() { this->result = kFailure; }

  VelkArray<VelkString> group_ids;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_SERVICES_TYPES_H_
