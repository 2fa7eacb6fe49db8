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

/// Event 15001, the answer of IVelkBrowserHelper::AsyncCreateBrowser (the
/// platform client's create request). The library owns it; it lives until the
/// handler returns.
class CreateBrowserResult : public VelkEvent<kVelkEventBrowserCreateResult> {
 public:
  /// A failure until the answer fills it.
  CreateBrowserResult() { this->result = kFailure; }
};

/// Event 15002, the answer of a browser's navigate or reload request. The
/// library owns it; it lives until the handler returns.
class ReloadBrowserResult : public VelkEvent<kVelkEventBrowserReloadResult> {
 public:
  /// A failure until the answer fills it.
  ReloadBrowserResult() { this->result = kFailure; }
};

/// Event 15003, the answer of a browser's close request. The library owns it;
/// it lives until the handler returns.
class CloseBrowserResult : public VelkEvent<kVelkEventBrowserCloseResult> {
 public:
  /// A failure until the answer fills it.
  CloseBrowserResult() { this->result = kFailure; }
};

/// Event 15004, raised by the page (no call asks for it): an event the game
/// listens to, by name, or a script call of an off-screen page. The library
/// owns it; it lives until the handler returns.
class JavascriptEventResult
    : public VelkEvent<kVelkEventBrowserJavascriptEvent> {
 public:
  /// A failure until the answer fills it.
  JavascriptEventResult() { this->result = kFailure; }

  VelkString event_name;   ///< the page event's name
  VelkString event_value;  ///< its "data" member as compact JSON
};

/// Event 15006, raised by an off-screen page's engine: the page's pixels
/// changed. `bgra_data` is the event's own copy of the picture (rows of
/// `bgra_width` pixels, no padding), valid while the event is being
/// delivered; null, with every size 0, when the engine gave no picture.
/// Paints are coalesced: a page has at most one 15006 waiting, and a paint
/// that comes while one waits replaces its picture, so the delivered event
/// shows the newest picture of the page. Nothing of a page is delivered
/// after its `Close`. The library owns the event; it lives until the handler
/// returns.
class BrowserNeedsPaintRequest : public VelkEvent<kVelkEventBrowserPaint> {
 public:
  const char* bgra_data = nullptr;  ///< the pixels, 4 bytes each
  int32_t offset_x = 0;             ///< where the picture starts, across
  int32_t offset_y = 0;             ///< where the picture starts, down
  int32_t bgra_width = 0;           ///< the picture's width in pixels
  int32_t bgra_height = 0;          ///< the picture's height in pixels
  int32_t scroll_x_pos = 0;         ///< the page's scroll position, across
  int32_t scroll_y_pos = 0;         ///< the page's scroll position, down
  float page_scale_factor = 1.0f;   ///< the page's zoom
};

/// Event 15007, raised by an off-screen page's engine: the page's pixels
/// changed in part. `bgra_data` is the event's own copy of the whole picture
/// (rows of `bgra_width` pixels, no padding), valid while the event is being
/// delivered; null, with every size 0, when the engine gave no picture.
/// Coalesced as 15006: the delivered event shows the newest picture, and its
/// changed part covers every paint it took over. Nothing of a page is
/// delivered after its `Close`. The library owns the event; it lives until
/// the handler returns.
class BrowserDamageRectNeedsPaintRequest
    : public VelkEvent<kVelkEventBrowserDamageRectPaint> {
 public:
  const char* bgra_data = nullptr;  ///< the whole picture, 4 bytes a pixel
  int32_t offset_x = 0;             ///< where the picture starts, across
  int32_t offset_y = 0;             ///< where the picture starts, down
  int32_t bgra_width = 0;           ///< the picture's width in pixels
  int32_t bgra_height = 0;          ///< the picture's height in pixels
  int32_t update_offset_x = 0;      ///< where the changed part starts, across
  int32_t update_offset_y = 0;      ///< where the changed part starts, down
  int32_t update_bgra_width = 0;    ///< the changed part's width
  int32_t update_bgra_height = 0;   ///< the changed part's height
  int32_t scroll_x_pos = 0;         ///< the page's scroll position, across
  int32_t scroll_y_pos = 0;         ///< the page's scroll position, down
  float page_scale_factor = 1.0f;   ///< the page's zoom
};

/// Event 15008, raised by an off-screen page: a navigation ended. The library
/// owns it; it lives until the handler returns.
class BrowserRenderNavigateResult
    : public VelkEvent<kVelkEventBrowserNavigeteResult> {
 public:
  /// A failure until the answer fills it.
  BrowserRenderNavigateResult() { this->result = kFailure; }

  VelkString url;  ///< the address now shown
};

/// Event 15009, raised by an off-screen page: its back/forward state
/// changed. The library owns it; it lives until the handler returns.
class BrowserRenderStateChanged
    : public VelkEvent<kVelkEventBrowserStateChanged> {
 public:
  /// A success: the event only reports.
  BrowserRenderStateChanged() { this->result = kSuccess; }

  bool can_go_back = true;     ///< there is a page to go back to
  bool can_go_forward = true;  ///< there is a page to go forward to
};

/// Event 15010, raised by an off-screen page: its title changed. The library
/// owns it; it lives until the handler returns.
class BrowserRenderTitleChanged
    : public VelkEvent<kVelkEventBrowserTitleChanged> {
 public:
  /// A success: the event only reports.
  BrowserRenderTitleChanged() { this->result = kSuccess; }

  VelkString new_title;  ///< the page's title
};

/// Event 15005, raised by a page that asks to open another one. The library
/// owns it; it lives until the handler returns.
class BrowserTryNavigateNewPageRequest
    : public VelkEvent<kVelkEventBrowserTryNavigateNewPageRequest> {
 public:
  VelkString url;                    ///< the address asked for
  VelkString target_type;            ///< where the page wants it opened
  bool is_redirect_request = false;  ///< whether it is a redirect
};

/// Event 17002, raised by the platform client after
/// IVelkDlcHelper::AsyncInstallDlc: whether the install started; the outcome
/// is in this class's own `result` (the base's keeps -1). The library owns it;
/// it lives until the handler returns.
class DlcInstallStartResult
    : public VelkEvent<kVelkEventDlcInstallStartResult> {
 public:
  VelkDlcID dlc_id;              ///< the DLC
  VelkResult result = kSuccess;  ///< 0 when the install started
};

/// Event 17004, raised by the platform client: the install ended; the outcome
/// is in this class's own `result` (the base's keeps -1). The library owns it;
/// it lives until the handler returns.
class DlcInstallFinished : public VelkEvent<kVelkEventDlcInstallFinished> {
 public:
  VelkDlcID dlc_id;                            ///< the DLC
  VelkResult result = kErrorDlcInstallFailed;  ///< 0 when it is installed
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_BROWSER_DLC_TYPES_H_
