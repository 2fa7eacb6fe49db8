// The sandbox platform client's overlay windows and keyboard: the latest
// request of each kind (1004, 1019, 1026, 1033) and the answers an
// "overlay_result" step gives it, as the platform's own overlay would:
//
//   {"on_cmd": 1019, "overlay_result": 0, "close_result": 0}  -> 127, 128
//   {"on_cmd": 1004, "overlay_result": 0}                     -> 109
//   {"on_cmd": 1026, "overlay_result": 0, "input_text": "abc",
//    "input_result": 0}                                       -> 144, 145
//   {"on_cmd": 1033, "overlay_result": 0}                     -> 147
//
// The store answers echo the request's id, type and user data (absent when
// the request had none); the display message echoes the shown or hidden
// window; a keyboard shown with result 0 ends with the scripted text.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_OVERLAY_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_OVERLAY_H_

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/platform_client/sandbox_script.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk::sandbox {

struct OverlayRequest {
  uint64_t game_id = 0;
  uint64_t velk_id = 0;
  uint64_t id = 0;
  uint32_t store_type = 0;
  std::optional<std::string> user_data;
  uint32_t is_show = 0;
  uint32_t cross_type = 0;
};

// The request `message` carries, when it is one of the four.
std::optional<OverlayRequest> OverlayRequestOf(
    const velk_game_protocol::VelkGameMessage& message);

// Reads an "overlay_result" entry into `step`; false with `error` set when
// it does not answer 1004, 1019, 1026 or 1033 or a member has the wrong
// type.
bool OverlayAnswerFromJson(const Json::Value& entry, ScriptStep* step,
                           std::string* error);

// The envelopes the step answers `request` with.
std::vector<std::string> OverlayAnswerBodies(const ScriptStep& step,
                                             const OverlayRequest& request);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_OVERLAY_H_
