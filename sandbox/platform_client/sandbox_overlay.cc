/*
 * Answers a game's overlay requests from a script, as serialized protocol messages. A script entry
 * is first checked and stored in a ScriptStep; when a request arrives, the fields its answer has
 * to echo are taken into an OverlayRequest, and the two together give the message bodies. The
 * step's command number picks the kind of answer, while the request is recognised by its body, so
 * both must belong to the same command or the answer echoes default values. The functions share no
 * state beyond what is passed in.
 */
#include "sandbox/platform_client/sandbox_overlay.h"

namespace velk::sandbox {

using velk_game_protocol::VelkGameMessage;

// Goes by which body is present and does not look at `cmd`. Fields that the matched body lacks
// keep the defaults of OverlayRequest; a message with none of the four bodies gives nullopt.
std::optional<OverlayRequest> OverlayRequestOf(const VelkGameMessage& message) {
  OverlayRequest request;
  if (message.has_show_store_info()) {
    const auto& store = message.show_store_info();
    request.game_id = store.game_id();
    request.id = store.id();
    request.store_type = store.store_type();
    // Copied only when present, so that the answer can tell an absent value from an empty one and
    // leave the field out.
    if (store.has_user_data()) request.user_data = store.user_data();
  } else if (message.has_display_cross_dialog()) {
    const auto& dialog = message.display_cross_dialog();
    request.game_id = dialog.game_id();
    request.is_show = static_cast<uint32_t>(dialog.is_show());
    request.cross_type = static_cast<uint32_t>(dialog.cross_type());
  } else if (message.has_show_soft_keyboard()) {
    request.game_id = message.show_soft_keyboard().game_id();
    request.is_show = message.show_soft_keyboard().is_show();
  } else if (message.has_enable_multi_languages_input()) {
    request.game_id = message.enable_multi_languages_input().game_id();
    request.velk_id = message.enable_multi_languages_input().velk_id();
  } else {
    return std::nullopt;
  }
  return request;
}

// `on_cmd` must be set in the step beforehand. Everything is checked before the first write, so on
// false the step is unchanged and only `error` is filled.
bool OverlayAnswerFromJson(const Json::Value& entry, ScriptStep* step,
                           std::string* error) {
  const int cmd = step->on_cmd;
  const Json::Value& result = entry["overlay_result"];
  // A missing optional key takes the default given here, but an explicit null is no count and
  // fails the check below, as does -1. "overlay_result" has no default, so leaving it out is an
  // error.
  const Json::Value& close_result = entry.get("close_result", 0);
  const Json::Value& input_result = entry.get("input_result", 0);
  const Json::Value& input_text = entry.get("input_text", "");
  if ((cmd != 1004 && cmd != 1019 && cmd != 1026 && cmd != 1033) ||
      !result.isUInt() || !close_result.isUInt() || !input_result.isUInt() ||
      !input_text.isString()) {
    *error =
        "\"overlay_result\" is a count and answers \"on_cmd\" 1004, 1019, "
        "1026 or 1033; \"close_result\" and \"input_result\" are counts and "
        "\"input_text\" a text";
    return false;
  }
  step->overlay_cmd = cmd;
  step->overlay_result = result.asUInt();
  step->overlay_close_result = close_result.asUInt();
  step->overlay_input_result = input_result.asUInt();
  step->overlay_input_text = input_text.asString();
  return true;
}

std::vector<std::string> OverlayAnswerBodies(const ScriptStep& step,
                                             const OverlayRequest& request) {
  std::vector<std::string> bodies;
  VelkGameMessage message;
  switch (step.overlay_cmd) {
    case 1019: {
      // Generic because the create and close results are different message types with the same
      // setters; both echo the request and differ only in the result.
      auto fill = [&](auto* answer, uint32_t result) {
        answer->set_game_id(request.game_id);
        answer->set_id(request.id);
        answer->set_store_type(request.store_type);
        answer->set_result(result);
        if (request.user_data.has_value()) {
          answer->set_user_data(*request.user_data);
        }
      };
      message.set_cmd(velk_game_protocol::VELK_XG_SHOW_STORE_CREATE_RESULT);
      fill(message.mutable_show_store_create_result(), step.overlay_result);
      bodies.push_back(message.SerializeAsString());
      // Drops the create result, so that the second body carries only the close result.
      message.Clear();
      message.set_cmd(velk_game_protocol::VELK_XG_SHOW_STORE_CLOSE_RESULT);
      fill(message.mutable_show_store_close_result(),
           step.overlay_close_result);
      bodies.push_back(message.SerializeAsString());
      break;
    }
    case 1004: {
      message.set_cmd(velk_game_protocol::VELK_XG_CROSS_DISPLAY_MSG);
      auto* display = message.mutable_cross_display_msg();
      display->set_game_id(request.game_id);
      display->set_is_show(
          static_cast<velk_common_protocol::VelkCrossDisplayValue>(
              request.is_show));
      display->set_cross_type(
          static_cast<velk_common_protocol::VelkCrossType>(request.cross_type));
      bodies.push_back(message.SerializeAsString());
      break;
    }
    case 1026: {
      message.set_cmd(
          velk_game_protocol::VELK_XG_CROSS_SHOW_SOFT_KEYBOARD_RESULT);
      auto* shown = message.mutable_show_soft_keyboard_response();
      shown->set_game_id(request.game_id);
      shown->set_result(step.overlay_result);
      shown->set_wnd_handler(1);
      bodies.push_back(message.SerializeAsString());
      // Input follows only when the keyboard was really shown: result 0 with is_show 1 gives two
      // bodies, while a nonzero result or is_show 0 gives just the first.
      if (step.overlay_result != 0 || request.is_show == 0) break;
      message.Clear();
      message.set_cmd(
          velk_game_protocol::VELK_XG_CROSS_SOFT_KEYBOARD_INPUT_RESULT);
      auto* input = message.mutable_soft_keyboard_input_result();
      input->set_game_id(request.game_id);
      input->set_result(step.overlay_input_result);
      input->set_input_text(step.overlay_input_text);
      bodies.push_back(message.SerializeAsString());
      break;
    }
    // For steps that passed OverlayAnswerFromJson only 1033 is left here. Any other number would
    // get this answer too, so a new command needs a case of its own.
    default: {
      message.set_cmd(
          velk_game_protocol::VELK_XG_GAME_ENABLE_MULTI_LANGUAGES_INPUT_RESULT);
      auto* enabled = message.mutable_enable_multi_languages_input_result();
      enabled->set_game_id(request.game_id);
      enabled->set_velk_id(request.velk_id);
      enabled->set_result(step.overlay_result);
      bodies.push_back(message.SerializeAsString());
      break;
    }
  }
  return bodies;
}

}  // namespace velk::sandbox
