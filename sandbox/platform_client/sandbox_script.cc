/*
 * Turns a JSON script into the list of steps a sandbox client plays, and builds the message bodies
 * that some steps can settle only at play time. ParseScript checks each step's trigger, flags and
 * payload, and stops at the first fault with an error that names the step. Payloads known in
 * advance (envelopes, notices, raw bytes) are serialised at once into the step's bodies. Window,
 * browser and popup answers repeat ids from the game's request, and a purchase may need the latest
 * order, so parsing stores only their command number and values, which the ...Body functions later
 * join with the request or order.
 */
#include "sandbox/platform_client/sandbox_script.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "sandbox/platform_client/sandbox_overlay.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "velk/share/proto/cs/assets_message.pb.h"
#include "velk/share/proto/cs/push_content_message.pb.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::sandbox {
namespace {

// Reads two digits per byte: "4a" gives 4, then 4 * 16 + 10 = 74. An odd length is refused before
// `out` is touched, while a bad digit leaves it partly filled. Empty text succeeds with no bytes,
// so a caller that needs some must check for that itself.
bool HexToBytes(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : {hex[i], hex[i + 1]}) {
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    out->push_back(static_cast<char>(value));
  }
  return true;
}

// Keeps the parser's complaint for our error text instead of the library's
// own log.
class ErrorKeeper : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    if (first_.empty()) {
      first_ = std::to_string(line + 1) + ":" + std::to_string(column + 1) +
               ": " + message;
    }
  }
  const std::string& first() const { return first_; }

 private:
  std::string first_;
};

bool EnvelopeFromText(const std::string& text, std::string* body,
                      std::string* error) {
  velk_game_protocol::VelkGameMessage message;
  ErrorKeeper errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  // With partial messages allowed, a missing required field does not fail the parse. It reaches
  // the IsInitialized check below, which can then list the missing fields in an error separate
  // from the one for bad syntax.
  parser.AllowPartialMessage(true);
  if (!parser.ParseFromString(text, &message)) {
    *error = "not an envelope in text form (" + errors.first() + "): " + text;
    return false;
  }
  if (!message.IsInitialized()) {
    *error =
        "envelope lacks " + message.InitializationErrorString() + ": " + text;
    return false;
  }
  message.SerializeToString(body);
  return true;
}

// A room notice as the platform pushes it: the room message in text form,
// serialised into `msg` of command 114 for `game_id`.
bool ImMessageFromText(const std::string& text, uint64_t game_id,
                       std::string* body, std::string* error) {
  MsgBody room_message;
  ErrorKeeper errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  // Partial messages are not allowed here, so a missing required field already counts as a parse
  // failure and its text comes from the collector.
  if (!parser.ParseFromString(text, &room_message)) {
    *error =
        "not a room message in text form (" + errors.first() + "): " + text;
    return false;
  }
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_IM_CHANNEL_MSG);
  message.mutable_im_channel_msg()->set_game_id(game_id);
  // The inner message travels as serialised bytes in a field of the envelope, so a reader has to
  // parse twice: first the envelope, then `msg`.
  message.mutable_im_channel_msg()->set_msg(room_message.SerializeAsString());
  message.SerializeToString(body);
  return true;
}

// A pushed notice as the platform sends it: the notice, given in text form,
// serialised into `msg` of command 158 with push type `type`; `what` names
// it in the error.
template <typename Notice>
bool PushNoticeFromText(const std::string& text, uint64_t game_id,
                        uint32_t type, const char* what, std::string* body,
                        std::string* error) {
  // `Notice` decides which fields the text may use, while `type` is the number the receiver sees.
  // Nothing here ties the two together, so each call must pass a matching pair.
  Notice notice;
  ErrorKeeper errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(text, &notice)) {
    *error = std::string("not ") + what + " in text form (" + errors.first() +
             "): " + text;
    return false;
  }
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
  message.mutable_push_message()->set_game_id(game_id);
  message.mutable_push_message()->set_type(type);
  message.mutable_push_message()->set_msg(notice.SerializeAsString());
  message.SerializeToString(body);
  return true;
}

// The flag `name` of a step, false when absent; a value of another type is
// refused by name (reading it as a flag would throw).
bool FlagOf(const Json::Value& entry, const char* name, bool* out,
            std::string* error) {
  // Json::Value::get returns by value; binding the result to a const reference keeps that
  // temporary alive to the end of the function. `out` is written only on success.
  const Json::Value& value = entry.get(name, false);
  if (!value.isBool()) {
    *error = "\"" + std::string(name) + "\" must be true or false";
    return false;
  }
  *out = value.asBool();
  return true;
}

// The step's window answer from its JSON entry.
bool WindowResultFromJson(const Json::Value& entry, ScriptStep* step,
                          std::string* error) {
  // The answer's command follows from the request the step waits for, so `on_cmd` must be parsed
  // before this runs. A step timed by "at_ms" has a negative `on_cmd`, gets 0 here and is refused
  // below.
  step->window_cmd = step->on_cmd == 1025   ? 150
                     : step->on_cmd == 1036 ? 151
                                            : 0;
  // Both members are optional: a step without them answers with result 0 and is_show true.
  const Json::Value& result = entry.get("result", 0);
  const Json::Value& is_show = entry.get("is_show", true);
  if (step->window_cmd == 0 || !result.isUInt() || !is_show.isBool()) {
    *error =
        "\"window_result\" answers \"on_cmd\" 1025 or 1036, with a count "
        "\"result\" and a flag \"is_show\"";
    return false;
  }
  step->window_result = result.asUInt();
  step->window_is_show = is_show.asBool();
  return true;
}

// The step's browser answer from its JSON entry.
bool BrowserResultFromJson(const Json::Value& entry, ScriptStep* step,
                           std::string* error) {
  // As with windows, the request picks the answer: a step on 1002 gets 103. 104 is missing from
  // this table because it is a page event that answers no request; WebEventFromJson sets it.
  step->browser_cmd = step->on_cmd == 1001   ? 102
                      : step->on_cmd == 1002 ? 103
                      : step->on_cmd == 1003 ? 105
                                             : 0;
  const Json::Value& result = entry["browser_result"];
  if (step->browser_cmd == 0 || !result.isUInt()) {
    *error =
        "\"browser_result\" is a count and answers \"on_cmd\" 1001, 1002 or "
        "1003";
    return false;
  }
  step->browser_result = result.asUInt();
  return true;
}

// The step's page event from its JSON entry.
bool WebEventFromJson(const Json::Value& entry, ScriptStep* step,
                      std::string* error) {
  // An absent "param" becomes an empty text. Unlike the answers, an event puts no condition on
  // `on_cmd`, so it may also go with "at_ms".
  const Json::Value& param = entry.get("param", "");
  if (!entry["web_event"].isString() || !param.isString()) {
    *error = "\"web_event\" names the event and \"param\" is a text";
    return false;
  }
  step->browser_cmd = 104;
  step->web_event_name = entry["web_event"].asString();
  step->web_event_param = param.asString();
  return true;
}

// The step's popup answer from its JSON entry.
bool PopupResponseFromJson(const Json::Value& entry, ScriptStep* step,
                           std::string* error) {
  const Json::Value& response = entry["popup_response"];
  // The type test has to come before the range test, because asUInt throws on a text. The range
  // matters later too: PopupResponseBody casts this number straight to the protocol's enum.
  if ((step->on_cmd != 1010 && step->on_cmd != 1011) || !response.isUInt() ||
      response.asUInt() < 1 || response.asUInt() > 4) {
    *error = "\"popup_response\" (1 to 4) answers \"on_cmd\" 1010 or 1011";
    return false;
  }
  step->popup_response = response.asUInt();
  return true;
}

// The step's purchase-window command from its JSON entry.
bool PurchaseWindowFromJson(const Json::Value& entry, ScriptStep* step,
                            std::string* error) {
  // A kind that is not a text is read as an empty one, which matches none of the three names and
  // so ends in the same error as an unknown kind.
  const std::string kind = entry["purchase_window"].isString()
                               ? entry["purchase_window"].asString()
                               : std::string();
  step->purchase_cmd = kind == "create"   ? 106
                       : kind == "result" ? 107
                       : kind == "close"  ? 108
                                          : 0;
  // `entry` is const, so looking up an absent "game_id" gives a null value and adds nothing to the
  // object; null is not a UInt64 and is refused.
  if (step->purchase_cmd == 0 || !entry["game_id"].isUInt64()) {
    *error =
        "\"purchase_window\" is create, result or close and needs a "
        "\"game_id\"";
    return false;
  }
  const Json::Value& result = entry.get("result", 0);
  const Json::Value& order_id = entry.get("order_id", Json::Value());
  if (!result.isUInt() || (!order_id.isNull() && !order_id.isString())) {
    *error = "\"result\" is a count and \"order_id\" a text";
    return false;
  }
  if (!FlagOf(entry, "to_assets", &step->to_assets, error)) return false;
  step->purchase_game_id = entry["game_id"].asUInt64();
  step->purchase_result = result.asUInt();
  // Without an "order_id" the step keeps the default that ScriptStep gives the member.
  if (order_id.isString()) step->order_id = order_id.asString();
  return true;
}

}  // namespace

std::string WindowResultBody(const ScriptStep& step,
                             const WindowRequest& request) {
  velk_game_protocol::VelkGameMessage message;
  // The two results are separate protobuf types with the same setters, so a generic lambda fills
  // either one. The ids and user data are copied from the request, while the result and the flag
  // come from the script.
  auto fill = [&](auto* result) {
    result->set_result(step.window_result);
    result->set_is_show(step.window_is_show);
    result->set_game_id(request.game_id);
    result->set_xkq_id(request.xkq_id);
    result->set_user_data(request.user_data);
  };
  if (step.window_cmd == 150) {
    message.set_cmd(velk_game_protocol::VELK_XG_SHOW_CHAT_WINDOW_RESULT);
    fill(message.mutable_show_chat_window_result());
  } else {
    message.set_cmd(velk_game_protocol::VELK_XG_SHOW_USER_HOMEPAGE_RESULT);
    fill(message.mutable_show_user_homepage_result());
  }
  return message.SerializeAsString();
}

// Builds the browser answer or page event for a step already parsed. Game and browser ids come
// from `request`, so even an event, which answers nothing, needs a request that names its browser.
std::string BrowserAnswerBody(const ScriptStep& step,
                              const BrowserRequest& request) {
  velk_game_protocol::VelkGameMessage message;
  auto fill = [&](auto* answer) {
    answer->set_game_id(request.game_id);
    answer->set_browser_id(request.browser_id);
    answer->set_result(step.browser_result);
  };
  switch (step.browser_cmd) {
    case 102:
      message.set_cmd(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE);
      fill(message.mutable_create_browser_response());
      break;
    case 103:
      message.set_cmd(velk_game_protocol::VELK_XG_NAVIGATE_RESPONSE);
      fill(message.mutable_navigate_web_response());
      break;
    case 105:
      message.set_cmd(velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE);
      fill(message.mutable_close_browser_response());
      break;
    // This branch serves 104, the remaining value the parser stores in `browser_cmd`. An event
    // carries a name and a parameter in place of a result, so it does not use `fill`.
    default: {
      message.set_cmd(velk_game_protocol::VELK_XG_SEND_WEB_EVENT);
      auto* event = message.mutable_browser_web_event();
      event->set_game_id(request.game_id);
      event->set_browser_id(request.browser_id);
      event->set_event_name(step.web_event_name);
      event->set_event_param(step.web_event_param);
      break;
    }
  }
  return message.SerializeAsString();
}

std::string PopupResponseBody(const ScriptStep& step,
                              const PopupRequest& request) {
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_POPUP_WINDOW_RESPONSE);
  auto* answer = message.mutable_popup_window_response();
  answer->set_game_id(request.game_id);
  answer->set_window_id(request.window_id);
  answer->set_event_tag(request.event_tag);
  answer->set_window_type(request.window_type);
  // protobuf needs the enum type here. The parser admits only 1 to 4, so a step built by other
  // means must keep to that range itself.
  answer->set_response(
      static_cast<velk_common_protocol::VelkPopupWindowResponseType>(
          step.popup_response));
  return message.SerializeAsString();
}

std::string PurchaseWindowBody(const ScriptStep& step,
                               const std::string& latest_order_id) {
  // The script cannot know an order's id in advance, so a step may hold the marker
  // kLatestPurchaseOrder, which is swapped here for the id the caller passes. Any other value, an
  // empty one included, is sent unchanged.
  const std::string& order_id =
      step.order_id == ScriptStep::kLatestPurchaseOrder ? latest_order_id
                                                        : step.order_id;
  velk_game_protocol::VelkGameMessage message;
  auto fill = [&](auto* sub) {
    sub->set_game_id(step.purchase_game_id);
    sub->set_order_id(order_id);
    sub->set_result(step.purchase_result);
    sub->set_purchase_type(1);
  };
  if (step.purchase_cmd == 106) {
    message.set_cmd(
        velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CREATE);
    fill(message.mutable_in_game_store_purchase_window_create());
  } else if (step.purchase_cmd == 107) {
    message.set_cmd(velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_RESULT);
    fill(message.mutable_in_game_store_purchase_result());
    // Only the result message has this field. "to_assets" is also accepted on create and close
    // steps, but has no effect on what they send.
    message.mutable_in_game_store_purchase_result()->set_is_delivery_to_assets(
        step.to_assets);
  } else {
    message.set_cmd(
        velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CLOSE);
    fill(message.mutable_in_game_store_purchase_window_close());
  }
  return message.SerializeAsString();
}

// Returns true only if every step is valid. `steps` is cleared once the outer shape has passed, so
// bad JSON leaves the old list alone, while a bad step leaves the good ones before it in the list.
// Callers should therefore go by the return value and not by the size of the list.
bool ParseScript(const std::string& json, std::vector<ScriptStep>* steps,
                 std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string parse_error;
  if (!reader->parse(json.data(), json.data() + json.size(), &root,
                     &parse_error)) {
    *error = "script is not JSON: " + parse_error;
    return false;
  }
  if (!root.isObject() || !root["steps"].isArray()) {
    *error = "script needs a \"steps\" list";
    return false;
  }
  steps->clear();
  for (Json::ArrayIndex i = 0; i < root["steps"].size(); ++i) {
    const Json::Value& entry = root["steps"][i];
    // Steps are counted from 0 in errors, so the second entry is reported as "step 1: ".
    std::string where = "step " + std::to_string(i) + ": ";
    if (!entry.isObject()) {
      *error = where + "not an object";
      return false;
    }
    ScriptStep step;
    if (entry.isMember("at_ms")) {
      if (!entry["at_ms"].isInt() || entry["at_ms"].asInt() < 0) {
        *error = where + "\"at_ms\" must be a count of milliseconds";
        return false;
      }
      step.at_ms = entry["at_ms"].asInt();
    }
    if (entry.isMember("on_cmd")) {
      if (!entry["on_cmd"].isInt()) {
        *error = where + "\"on_cmd\" must be a command number";
        return false;
      }
      step.on_cmd = entry["on_cmd"].asInt();
    }
    // A negative number stands for "not set". With both triggers given the comparison is false ==
    // false, with neither it is true == true, and both are refused; at_ms 0 alone gives false ==
    // true and passes.
    if ((step.at_ms < 0) == (step.on_cmd < 0)) {
      *error = where + "needs exactly one of \"at_ms\" and \"on_cmd\"";
      return false;
    }
    bool quit = false;
    // The chain stops at the first flag of a wrong type, so `error` holds that flag's message when
    // the step number is put in front.
    if (!FlagOf(entry, "split", &step.split, error) ||
        !FlagOf(entry, "hang_up", &step.hang_up, error) ||
        !FlagOf(entry, "quit", &quit, error) ||
        !FlagOf(entry, "repeat", &step.repeat, error)) {
      *error = where + *error;
      return false;
    }
    // Hanging up implies quitting, so a step with only "hang_up" also passes the payload test at
    // the end of the chain, which lets a quitting step carry nothing to send.
    step.quit = step.hang_up || quit;
    if (step.repeat && step.on_cmd < 0) {
      *error = where + "\"repeat\" goes with \"on_cmd\"";
      return false;
    }
    if (!FlagOf(entry, "unread", &step.unread, error)) {
      *error = where + *error;
      return false;
    }
    if (entry.isMember("flood_ms")) {
      // Bounded, so a script cannot make a run that never ends.
      if (!entry["flood_ms"].isInt() || entry["flood_ms"].asInt() < 1 ||
          entry["flood_ms"].asInt() > ScriptStep::kMaxFloodMs) {
        *error = where + "\"flood_ms\" must be 1 to " +
                 std::to_string(ScriptStep::kMaxFloodMs) + " milliseconds";
        return false;
      }
      step.flood_ms = entry["flood_ms"].asInt();
    }
    // An accepted "flood_ms" is at least 1, so 0 here means the step has none. The test must stay
    // below the block that reads it.
    if (step.unread && step.flood_ms == 0) {
      *error = where + "\"unread\" goes with \"flood_ms\"";
      return false;
    }
    const Json::Value& send = entry["send"];
    // From here on the first payload key that matches decides the step; a second one in the same
    // entry is not looked at. The order of the branches is thus the order of precedence.
    if (send.isString() || send.isArray()) {
      // A single text is wrapped in a list so that both forms share one loop. Envelopes keep their
      // order in `bodies`, and an empty list is accepted and adds none.
      Json::Value texts =
          send.isString() ? Json::Value(Json::arrayValue) : send;
      if (send.isString()) texts.append(send);
      for (const Json::Value& text : texts) {
        std::string body;
        // The type is tested first because asString throws on a list or an object. In that case
        // EnvelopeFromText never runs and sets no error, so the message is filled in below.
        if (!text.isString() ||
            !EnvelopeFromText(text.asString(), &body, error)) {
          if (!text.isString()) *error = "\"send\" holds envelopes as text";
          *error = where + *error;
          return false;
        }
        step.bodies.push_back(std::move(body));
      }
    } else if (entry.isMember("im_msg")) {
      std::string body;
      if (!entry["im_msg"].isString() || !entry["game_id"].isUInt64()) {
        *error = where + "\"im_msg\" is text and needs a \"game_id\"";
        return false;
      }
      if (!ImMessageFromText(entry["im_msg"].asString(),
                             entry["game_id"].asUInt64(), &body, error)) {
        *error = where + *error;
        return false;
      }
      step.bodies.push_back(std::move(body));
    } else if (entry.isMember("assets_notice")) {
      std::string body;
      if (!entry["assets_notice"].isString() || !entry["game_id"].isUInt64()) {
        *error = where + "\"assets_notice\" is text and needs a \"game_id\"";
        return false;
      }
      // Push type 8 goes with AssetsUpdateNotify, as 1005 does with PersonalGamedataNotify further
      // down. A wrong number would still parse and serialise here, and only the receiver would
      // notice.
      if (!PushNoticeFromText<AssetsUpdateNotify>(
              entry["assets_notice"].asString(), entry["game_id"].asUInt64(), 8,
              "an asset notice", &body, error)) {
        *error = where + *error;
        return false;
      }
      step.bodies.push_back(std::move(body));
    } else if (entry.isMember("friends_notice")) {
      std::string body;
      if (!entry["friends_notice"].isString() || !entry["game_id"].isUInt64()) {
        *error = where + "\"friends_notice\" is text and needs a \"game_id\"";
        return false;
      }
      if (!PushNoticeFromText<PersonalGamedataNotify>(
              entry["friends_notice"].asString(), entry["game_id"].asUInt64(),
              1005, "a friends' data notice", &body, error)) {
        *error = where + *error;
        return false;
      }
      step.bodies.push_back(std::move(body));
    } else if (entry.isMember("window_result")) {
      // From this branch to "purchase_window" nothing is added to `bodies`; the step only records
      // what the answer should say. All these helpers set `error` without the step number, which
      // is added here.
      if (!WindowResultFromJson(entry, &step, error)) {
        *error = where + *error;
        return false;
      }
    } else if (entry.isMember("browser_result")) {
      if (!BrowserResultFromJson(entry, &step, error)) {
        *error = where + *error;
        return false;
      }
    } else if (entry.isMember("web_event")) {
      if (!WebEventFromJson(entry, &step, error)) {
        *error = where + *error;
        return false;
      }
    } else if (entry.isMember("popup_response")) {
      if (!PopupResponseFromJson(entry, &step, error)) {
        *error = where + *error;
        return false;
      }
    } else if (entry.isMember("overlay_result")) {
      if (!OverlayAnswerFromJson(entry, &step, error)) {
        *error = where + *error;
        return false;
      }
    } else if (entry.isMember("purchase_window")) {
      if (!PurchaseWindowFromJson(entry, &step, error)) {
        *error = where + *error;
        return false;
      }
    } else if (entry.isMember("raw_hex")) {
      std::string bytes;
      // The extra test for no bytes is needed because HexToBytes accepts an empty text.
      if (!entry["raw_hex"].isString() ||
          !HexToBytes(entry["raw_hex"].asString(), &bytes) || bytes.empty()) {
        *error = where + "\"raw_hex\" must be pairs of hex digits";
        return false;
      }
      // Raw bytes are not parsed as an envelope, so a script can send input that is no valid
      // message. The flag lets the player tell them from serialised bodies.
      step.raw = true;
      step.bodies.push_back(std::move(bytes));
    } else if (!step.quit) {
      *error = where +
               "needs \"send\", \"im_msg\", \"assets_notice\", "
               "\"friends_notice\", \"window_result\", "
               "\"browser_result\", \"web_event\", \"popup_response\", "
               "\"overlay_result\", "
               "\"purchase_window\", \"raw_hex\" or \"quit\"";
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

bool LoadScript(const std::string& path, std::vector<ScriptStep>* steps,
                std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read script " + path;
    return false;
  }
  // The whole file is read before parsing. An empty file gives an empty text, which ParseScript
  // refuses as not being JSON, so it never counts as a script without steps.
  std::stringstream text;
  text << in.rdbuf();
  return ParseScript(text.str(), steps, error);
}

}  // namespace velk::sandbox
