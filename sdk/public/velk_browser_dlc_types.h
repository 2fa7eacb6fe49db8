/// \file
/// Browser and downloadable-content events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_BROWSER_DLC_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_BROWSER_DLC_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

namespace velk_event {

class CreateBrowserResult : public VelkEvent<kVelkEventBrowserCreateResult> {
 public:
  /// A failure until the answer fills it.
  CreateBrowserResult() { this->result = kFailure; }
};

class ReloadBrowserResult : public VelkEvent<kVelkEventBrowserReloadResult> {
 public:
  /// A failure until the answer fills it.
  ReloadBrowserResult() { this->result = kFailure; }
};

class CloseBrowserResult : public VelkEvent<kVelkEventBrowserCloseResult> {
 public:
  /// A failure until the answer fills it.
  CloseBrowserResult() { this->result = kFailure; }
};

class JavascriptEventResult
    : public VelkEvent<kVelkEventBrowserJavascriptEvent> {
 public:
  /// A failure until the answer fills it.
  JavascriptEventResult() { this->result = kFailure; }

  VelkString event_name;
  VelkString event_value;
};

/// An off-screen page's pixels changed. `bgra_data` is the engine's own
/// buffer, valid only while the event is being delivered; a page closed
/// before delivery leaves it null with every size 0.
class BrowserNeedsPaintRequest : public VelkEvent<kVelkEventBrowserPaint> {
 public:
  const char* bgra_data = nullptr;
  int32_t offset_x = 0;
  int32_t offset_y = 0;
  int32_t bgra_width = 0;
  int32_t bgra_height = 0;
  int32_t scroll_x_pos = 0;
  int32_t scroll_y_pos = 0;
  float page_scale_factor = 1.0f;
};

/// An off-screen page's pixels changed in part. `bgra_data` is the engine's
/// own buffer, valid only while the event is being delivered; a page closed
/// before delivery leaves it null with every size 0.
class BrowserDamageRectNeedsPaintRequest
    : public VelkEvent<kVelkEventBrowserDamageRectPaint> {
 public:
  const char* bgra_data = nullptr;
  int32_t offset_x = 0;
  int32_t offset_y = 0;
  int32_t bgra_width = 0;
  int32_t bgra_height = 0;
  int32_t update_offset_x = 0;
  int32_t update_offset_y = 0;
  int32_t update_bgra_width = 0;
  int32_t update_bgra_height = 0;
  int32_t scroll_x_pos = 0;
  int32_t scroll_y_pos = 0;
  float page_scale_factor = 1.0f;
};

class BrowserRenderNavigateResult
    : public VelkEvent<kVelkEventBrowserNavigeteResult> {
 public:
  /// A failure until the answer fills it.
  BrowserRenderNavigateResult() { this->result = kFailure; }

  VelkString url;
};

class BrowserRenderStateChanged
    : public VelkEvent<kVelkEventBrowserStateChanged> {
 public:
  BrowserRenderStateChanged() { this->result = kSuccess; }

  bool can_go_back = true;
  bool can_go_forward = true;
};

class BrowserRenderTitleChanged
    : public VelkEvent<kVelkEventBrowserTitleChanged> {
 public:
  BrowserRenderTitleChanged() { this->result = kSuccess; }

  VelkString new_title;
};

class BrowserTryNavigateNewPageRequest
    : public VelkEvent<kVelkEventBrowserTryNavigateNewPageRequest> {
 public:
  VelkString url;
  VelkString target_type;
  bool is_redirect_request = false;
};

class DlcInstallStartResult
    : public VelkEvent<kVelkEventDlcInstallStartResult> {
 public:
  VelkDlcID dlc_id;
  VelkResult result = kSuccess;
};

class DlcInstallFinished : public VelkEvent<kVelkEventDlcInstallFinished> {
 public:
  VelkDlcID dlc_id;
  VelkResult result = kErrorDlcInstallFailed;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_BROWSER_DLC_TYPES_H_
