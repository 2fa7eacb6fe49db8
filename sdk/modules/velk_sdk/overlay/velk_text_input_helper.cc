/*
 * Carries text input between the game and the platform's input windows. Public calls pass through
 * VelkTextInputHelper to a Pimpl, which switches the IME, builds a protocol message and hands it
 * to the platform pipe; the platform's answers come back through
 * ReceiveSoftKeyboardMessageFromPlatform and become state changes, events or replies. Two flags
 * tie it together: soft_keyboard_show_ for the input window and candidate_list_enabled_ for
 * multi-language input. Both need the IME, so neither may switch it off while the other is in use,
 * and while one is set Update keeps reporting the game's input language.
 */
#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"

#include <string>
#include <utility>

#include "platform/input_method.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_helper.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_input.h"
#include "sdk/modules/velk_sdk/overlay/velk_input_language.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/public/velk_services_types.h"

namespace velk {

using velk_game_protocol::VelkGameMessage;

namespace {

// Notices: the text the player picked in the input window.
const NoticeIds kNotices{kVelkEventIMEHelperTextInputSelectedResult};

// The least time between two language checks, so that Update can run each frame without asking the
// input method each time.
constexpr uint32_t kLanguageCheckMs = 200;
constexpr uint32_t kLaunchAppTypeGame = 1;
constexpr int32_t kQosTextInput = 17009;

// Takes the length from size() instead of looking for the first zero byte.
std::string Text(const VelkString& text) {
  return std::string(text.c_str(), text.size());
}

}  // namespace

// The game's thread only; see the class comment.
class VelkTextInputHelper::Pimpl
    : public std::enable_shared_from_this<VelkTextInputHelper::Pimpl> {
 public:
  explicit Pimpl(TextInputOutside outside) : outside_(std::move(outside)) {}

  VelkResult ShowTextInputWindow(const VelkTextInputWindowOption& options);
  void GetTextInputContent(VelkString* content);
  VelkResult HideTextInputWindow();
  VelkResult EnableMultiLanguagesInput(bool enable,
                                       const VelkWindowPosition& position);
  VelkResult SetCandidateListWindowPosition(const VelkWindowPosition& position);
  void Update(uint64_t now);
  void ReceiveSoftKeyboardMessageFromPlatform(const VelkGameMessage* message);
  void SyncGameInputLanguageStateToPlatForm(uint32_t language_id,
                                            uint32_t state);
  void SyncGameInputLanguageCandidateListToPlatForm(uint32_t language_id,
                                                    const std::string& json);
  void SyncGameInputLanguageSelectResultToPlatForm(uint32_t language_id,
                                                   const std::string& text);

 private:
  VelkResult SyncGameMessageToPlatForm(const VelkGameMessage& message);
  // Reads the language and conversion state at the moment of the call, so a message shows what
  // holds when it is built, not what the last check saw.
  void FillLanguageState(
      velk_game_protocol::VelkGameInputLanguageState* state) {
    state->set_game_id(outside_.game_id());
    state->set_language_id(outside_.current_language_id());
    state->set_state(outside_.conversion_status());
  }
  void FireEventInputEnd(int32_t result, const std::string& text);
  // Switches the IME off without looking at the two flags: callers must first make sure that no
  // other input still needs it.
  bool DisableIme() { return outside_.enable_ime(false, 0); }
  void PlaceCandidates() {
    // This callback may be left empty, in which case no candidate window is placed locally. The
    // others are called without such a test and have to be set.
    if (!outside_.candidate_position) return;
    outside_.candidate_position(static_cast<int32_t>(position_.position_left),
                                static_cast<int32_t>(position_.position_top));
  }

  const TextInputOutside outside_;
  // Set when the platform confirms that the window is shown, not when it is asked for. Cleared
  // when the input ends or a hide request has been sent.
  bool soft_keyboard_show_ = false;
  // Set as soon as the IME is switched on, before the platform has answered; a refusal from the
  // platform takes it back.
  bool candidate_list_enabled_ = false;
  // The text of the last input that ended with result 0. A failed input leaves it as it was.
  VelkString content_;
  // Kept because the platform is told the position again once it confirms multi-language input.
  VelkWindowPosition position_;
  // The language check's clock and what it sent last.
  uint32_t last_check_tick_ = 0;
  // Marks that no language has been seen yet, so the zeros below are not mistaken for a real
  // earlier language.
  bool first_state_ = true;
  // Lets the first state go out although it equals the remembered one; cleared with that first
  // message.
  bool send_anyway_ = true;
  uint32_t last_language_id_ = 0;
  uint32_t last_state_ = 0;
};

using Pimpl = VelkTextInputHelper::Pimpl;

// Sends one message on the game's pipe and folds both ways to fail, no pipe and a failed send,
// into kFailure. kSuccess means that the message was handed over, not that the platform acted on
// it.
VelkResult Pimpl::SyncGameMessageToPlatForm(const VelkGameMessage& message) {
  const int cmd = static_cast<int>(message.cmd());
  VELK_LOGF_TRACE("[VelkTextInputHelper]SyncGameMessageToPlatForm, cmd:%d",
                  cmd);
  PlatformSend send =
      SendToPlatformPipe(outside_.route, outside_.game_id(), message);
  if (send.outcome == PlatformSend::kUnavailable) {
    VELK_LOGF_ERROR(
        "[VelkTextInputHelper]SyncGameMessageToPlatForm, cmd:%d, pipe id = "
        "[%u] is not available",
        cmd, send.channel);
    return kFailure;
  }
  if (send.outcome == PlatformSend::kSendFailed) {
    VELK_LOGF_ERROR(
        "[VelkTextInputHelper]SyncGameMessageToPlatForm, cmd:%d, send data "
        "failed",
        cmd);
    return kFailure;
  }
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]SyncGameMessageToPlatForm, cmd:%d, true", cmd);
  return kSuccess;
}

// Asks the platform to open the input window. Success means that the request went out:
// soft_keyboard_show_ changes later, when the platform answers, and the text arrives with a
// further message.
VelkResult Pimpl::ShowTextInputWindow(
    const VelkTextInputWindowOption& options) {
  // The placeholder is what the field starts with: for a password it may be
  // the secret itself.
  const std::string placeholder = options.show_password_input
                                      ? std::string("(hidden)")
                                      : Text(options.content_placeholder);
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]ShowTextInputWindow, optionsshow_password_input = "
      "[%u], enable_multi_line_edit = [%u], auto_cancel = [%u]description = "
      "%s, content= %s, min_window=%d, left=%d, top= %d",
      options.show_password_input ? 1u : 0u,
      options.enable_multi_line_edit ? 1u : 0u, options.auto_cancel ? 1u : 0u,
      options.description.c_str(), placeholder.c_str(),
      options.is_min_window ? 1 : 0, options.position_left,
      options.position_top);
  // Comes before the message: without the IME the window could not take the player's typing, so a
  // failure here ends the call with nothing sent.
  if (!outside_.enable_ime(true, outside_.foreground_window())) {
    VELK_LOG_ERROR(
        "[VelkTextInputHelper]ShowTextInputWindow, EnableImeInput failed");
    return kFailure;
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_SHOW_SOFT_KEYBOARD);
  auto* show = message.mutable_show_soft_keyboard();
  show->set_game_id(outside_.game_id());
  show->set_is_password(options.show_password_input ? 1 : 0);
  show->set_is_show(1);
  FillLanguageState(show->mutable_language_state());
  // The real starting text goes to the platform for a password too; the replacement above is for
  // the log line.
  show->set_original_text(Text(options.content_placeholder));
  show->set_tips_text(Text(options.caption_text));
  return SyncGameMessageToPlatForm(message);
}

// Copies the last accepted text without clearing it, so repeated calls give the same answer.
// Before the first accepted input it is empty, and a null target is ignored.
void Pimpl::GetTextInputContent(VelkString* content) {
  if (content == nullptr) return;
  // What was typed stays out of the log.
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]GetTextInputContent result,data size:%u",
      content_.size());
  *content = content_;
}

// Uses the same command as showing, with is_show 0 and no texts. It fires no event itself.
VelkResult Pimpl::HideTextInputWindow() {
  VELK_LOG_TRACE("[VelkTextInputHelper]HideTextInputWindow, call");
  // The candidate list needs the IME as well, so it stays on while multi-language input is
  // enabled.
  if (!candidate_list_enabled_) DisableIme();
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_SHOW_SOFT_KEYBOARD);
  auto* show = message.mutable_show_soft_keyboard();
  show->set_game_id(outside_.game_id());
  show->set_is_password(0);
  show->set_is_show(0);
  FillLanguageState(show->mutable_language_state());
  PlatformSend send =
      SendToPlatformPipe(outside_.route, outside_.game_id(), message);
  if (send.outcome == PlatformSend::kUnavailable) {
    VELK_LOGF_ERROR(
        "[VelkTextInputHelper]HideTextInputWindow, pipe id = [%u] is not "
        "available",
        send.channel);
    return kFailure;
  }
  if (send.outcome == PlatformSend::kSendFailed) {
    VELK_LOG_ERROR(
        "[VelkTextInputHelper]HideTextInputWindow, send data failed");
    return kFailure;
  }
  // Reached when the request has gone out. After a failed send the flag keeps its value, and
  // Update goes on as long as the window counts as shown.
  soft_keyboard_show_ = false;
  return kSuccess;
}

// Switches the IME first and changes state only if that worked. Then it stores the position and
// tells the platform, whose answer is handled in ReceiveSoftKeyboardMessageFromPlatform.
VelkResult Pimpl::EnableMultiLanguagesInput(
    bool enable, const VelkWindowPosition& position) {
  VELK_LOGF_TRACE("[VelkTextInputHelper]EnableMultiLanguagesInput, enable:%d",
                  enable ? 1 : 0);
  // Stays false when disabling is asked for while the input window is showing: that window still
  // needs the IME, so the call fails below and leaves everything unchanged.
  bool switched = false;
  if (enable) {
    switched = outside_.enable_ime(true, outside_.foreground_window());
  } else if (!soft_keyboard_show_) {
    VELK_LOG_TRACE(
        "[VelkTextInputHelper]EnableMultiLanguagesInput, EnableImeInput false");
    switched = DisableIme();
  } else {
    VELK_LOG_TRACE(
        "[VelkTextInputHelper]EnableMultiLanguagesInput, EnableImeInput "
        "soft_keyboard_show_ true");
  }
  // Leaves before any field is touched, so a failed switch keeps the earlier mode and position.
  if (!switched) {
    VELK_LOGF_ERROR(
        "[VelkTextInputHelper]EnableMultiLanguagesInput, multi-language input "
        "cannot be switched, enable:%d",
        enable ? 1 : 0);
    return kFailure;
  }
  candidate_list_enabled_ = enable;
  // Asks for the next frame pass, which is where Update begins its language checks.
  if (enable) frame_work::Mark(frame_work::kTextInput);
  // Stored before PlaceCandidates, which reads position_ and takes no argument.
  position_ = position;
  if (enable) PlaceCandidates();
  VelkGameMessage message;
  message.set_cmd(
      velk_game_protocol::VELK_GX_GAME_ENABLE_MULTI_LANGUAGES_INPUT);
  auto* multi = message.mutable_enable_multi_languages_input();
  multi->set_game_id(outside_.game_id());
  multi->set_velk_id(outside_.velk_id());
  multi->set_is_enabled(enable ? 1 : 0);
  multi->set_language_id(outside_.current_language_id());
  // This result covers the sending alone. The mode was already switched above and does not depend
  // on it.
  return SyncGameMessageToPlatForm(message);
}

// Moves the candidate list both locally, through the callback, and on the platform, through the
// message.
VelkResult Pimpl::SetCandidateListWindowPosition(
    const VelkWindowPosition& position) {
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]SetCandidateListWindowPosition, x:%d, y:%d",
      position.position_left, position.position_top);
  // Without multi-language input there is no list to move. The new position is not remembered
  // either.
  if (!candidate_list_enabled_) {
    VELK_LOG_ERROR(
        "[VelkTextInputHelper]SetCandidateListWindowPosition, "
        "candidate_list_enabled_ false");
    return kFailure;
  }
  position_ = position;
  PlaceCandidates();
  VelkGameMessage message;
  message.set_cmd(
      velk_game_protocol::VELK_GX_SET_CANDIDATELIST_WINDOW_POSITION);
  auto* where = message.mutable_candidate_list_window_position();
  where->set_game_id(outside_.game_id());
  where->set_velk_id(outside_.velk_id());
  where->set_position_left(position.position_left);
  where->set_position_top(position.position_top);
  return SyncGameMessageToPlatForm(message);
}

// Called with the current time in milliseconds. It does nothing, and asks for no further pass,
// when neither the input window nor the candidate list is active.
void Pimpl::Update(uint64_t now) {
  if (!soft_keyboard_show_ && !candidate_list_enabled_) return;
  // Still showing: the next frame pass looks again.
  frame_work::Mark(frame_work::kTextInput);
  // The mark above is set before this test, so passes continue even while the launch type is a
  // different one.
  if (outside_.launch_app_type() != kLaunchAppTypeGame) return;
  // The 32-bit tick wraps; the difference still counts right.
  const uint32_t tick = static_cast<uint32_t>(now);
  // Example across the wrap: with the last check at 4294967200, a tick of 100 gives 196 and is too
  // early, while a tick of 104 gives 200 and goes on.
  if (tick - last_check_tick_ < kLanguageCheckMs) return;
  // Moved forward whether or not the state turns out to have changed, so the input method is asked
  // at most once per interval.
  last_check_tick_ = tick;
  SyncGameInputLanguageStateToPlatForm(outside_.current_language_id(),
                                       outside_.conversion_status());
}

// Sends the language state when it differs from the one remembered. A first call with (5, 1) is
// sent without a change notice, a second (5, 1) is dropped, and (6, 1) gives both a notice and a
// message.
void Pimpl::SyncGameInputLanguageStateToPlatForm(uint32_t language_id,
                                                 uint32_t state) {
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]SyncGameInputLanguageStateToPlatForm, call, "
      "language_id:%d, state:%d",
      language_id, state);
  // Takes the first values as the starting point. Compared with the initial zeros, the first
  // language would look like a switch by the player.
  if (first_state_) {
    first_state_ = false;
    last_language_id_ = language_id;
    last_state_ = state;
  }
  // Has to come before last_language_id_ is overwritten. A change of the conversion state alone
  // does not call it.
  if (language_id != last_language_id_) outside_.language_id_changed();
  if (!send_anyway_ && language_id == last_language_id_ &&
      state == last_state_) {
    VELK_LOG_TRACE(
        "[VelkTextInputHelper]SyncGameInputLanguageStateToPlatForm, call, no "
        "change");
    return;
  }
  last_language_id_ = language_id;
  last_state_ = state;
  // From here on an unchanged state is dropped by the test above.
  send_anyway_ = false;
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_INPUT_LANGUAGE_STATE_CHANGED);
  auto* sent = message.mutable_input_language_state();
  sent->set_game_id(outside_.game_id());
  sent->set_language_id(language_id);
  sent->set_state(state);
  SyncGameMessageToPlatForm(message);
}

void Pimpl::SyncGameInputLanguageCandidateListToPlatForm(
    uint32_t language_id, const std::string& json) {
  // An empty document has nothing to show and is not sent.
  if (json.empty()) return;
  // The candidates and the composition are what the player types: the
  // document's size only.
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]SyncGameInputLanguageCandidateListToPlatForm, "
      "language_id:%0x, candidate_list_json bytes:%zu",
      language_id, json.size());
  VelkGameMessage message;
  message.set_cmd(
      velk_game_protocol::VELK_GX_INPUT_LANGUAGE_CANDIDATELIST_CHANGED);
  auto* list = message.mutable_input_language_candidate_list();
  list->set_game_id(outside_.game_id());
  list->set_language_id(language_id);
  list->set_candidate_list_json(json);
  SyncGameMessageToPlatForm(message);
}

// The picked text can go two ways: as an event to the game when multi-language input is on, and as
// a message to the platform in either case.
void Pimpl::SyncGameInputLanguageSelectResultToPlatForm(
    uint32_t language_id, const std::string& text) {
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]SyncGameInputLanguageSelectResultToPlatForm, "
      "call, language_id:%d, select_result bytes:%zu",
      language_id, text.size());
  // Without multi-language input the game did not ask for picked text, so it gets no event.
  if (candidate_list_enabled_) {
    // Handed over as a raw pointer and not touched again here: the event belongs to the receiver
    // of fire_event.
    auto* event = new velk_event::VelkIMEHelperTextInputSelectedResult;
    event->game_id = outside_.game_id();
    event->result = kSuccess;
    event->content = text.c_str();
    outside_.fire_event(kVelkEventIMEHelperTextInputSelectedResult, event);
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_INPUT_LANGUAGE_SELECT_RESULT);
  auto* select = message.mutable_input_language_select_result();
  select->set_game_id(outside_.game_id());
  select->set_language_id(language_id);
  // Carries the whole string, while the event above is filled from c_str() and so ends at the
  // first zero byte.
  select->set_select_result(text);
  SyncGameMessageToPlatForm(message);
}

// The common end of an input, both for a window that could not be shown and for one the player
// finished. Each call gives one event and one usage record.
void Pimpl::FireEventInputEnd(int32_t result, const std::string& text) {
  // Typed text never reaches the log, a password's least of all.
  if (result == 0) {
    VELK_LOGF_TRACE(
        "[VelkTextInputHelper]FireEventInputEnd, call, result:%d, text "
        "size:%zu",
        result, text.size());
    // Stored before the event is fired, so a handler that calls GetTextInputContent finds the new
    // text.
    content_ = text.c_str();
  } else {
    VELK_LOGF_ERROR("[VelkTextInputHelper]FireEventInputEnd, result:%d",
                    result);
  }
  auto* event = new velk_event::VelkTextInputResult;
  event->game_id = outside_.game_id();
  // The platform's number is passed on as it is, even if VelkResult has no name for it.
  event->result = static_cast<VelkResult>(result);
  event->content = text.c_str();
  outside_.fire_event(kVelkEventTextInputShowTextInputWindowResult, event);
  qos::QosRecord record;
  record.qos_id = kQosTextInput;
  // The record has the result and the game id and leaves the text out.
  record.int_values = {result};
  record.str_values = {std::to_string(outside_.game_id())};
  outside_.report_qos(record);
}

// Handles the platform's answers by command; a null message or a command not listed here is
// ignored. Each case first checks that its body is present, because an absent protobuf message
// reads as defaults, and a default result of 0 would pass for success.
void Pimpl::ReceiveSoftKeyboardMessageFromPlatform(
    const VelkGameMessage* message) {
  if (message == nullptr) return;
  const int cmd = static_cast<int>(message->cmd());
  VELK_LOGF_TRACE(
      "[VelkTextInputHelper]ReceiveSoftKeyboardMessageFromPlatform, call "
      "cmd:%d",
      cmd);
  switch (message->cmd()) {
    case velk_game_protocol::VELK_XG_CROSS_SHOW_SOFT_KEYBOARD_RESULT: {
      // Without its answer nothing is known of the window.
      if (!message->has_show_soft_keyboard_response()) {
        VELK_LOG_ERROR(
            "[VelkTextInputHelper]ReceiveShowKeyboardResultFromPlatform, no "
            "show_soft_keyboard_response value");
        return;
      }
      const uint32_t result = message->show_soft_keyboard_response().result();
      // Success fires no event: the game hears nothing until the input ends. From now on Update
      // has a reason to run.
      if (result == 0) {
        soft_keyboard_show_ = true;
        frame_work::Mark(frame_work::kTextInput);
        return;
      }
      VELK_LOGF_ERROR(
          "[VelkTextInputHelper]ReceiveShowKeyboardResultFromPlatform, "
          "result:%u",
          result);
      // The game is still waiting for the end of its request, so it gets a result event with empty
      // text in place of an input.
      FireEventInputEnd(kResultTextInputWindowNotShown, std::string());
      return;
    }
    case velk_game_protocol::VELK_XG_CROSS_SOFT_KEYBOARD_INPUT_RESULT: {
      if (!message->has_soft_keyboard_input_result()) {
        VELK_LOG_ERROR(
            "[VelkTextInputHelper]ReceiveSoftKeyboardInputResultFromPlatform, "
            "no soft_keyboard_input_result value");
        return;
      }
      const auto& input = message->soft_keyboard_input_result();
      FireEventInputEnd(static_cast<int32_t>(input.result()),
                        input.input_text());
      // The input window is finished whatever the result was, so the IME goes off unless the
      // candidate list still uses it.
      if (!candidate_list_enabled_) DisableIme();
      soft_keyboard_show_ = false;
      return;
    }
    case velk_game_protocol::VELK_XG_GAME_CHANGE_INPUT_LANGUAGE: {
      VELK_LOGF_TRACE(
          "[VelkTextInputHelper]ReceiveChangeInputLanguageFromPlatform, call, "
          "cmd:%d",
          cmd);
      if (!message->has_input_language_change()) {
        VELK_LOG_ERROR(
            "[VelkTextInputHelper]ReceiveChangeInputLanguageFromPlatform, no "
            "input_language_change value");
        return;
      }
      // The platform asks for another input language. A failure is logged and does not stop the
      // reply, since the platform waits for one.
      const int32_t result = outside_.select_language(
          message->input_language_change().language_id());
      if (result != 0) {
        VELK_LOGF_ERROR(
            "[VelkTextInputHelper]ReceiveChangeInputLanguageFromPlatform,"
            "SelectInputLanguage Failed, result:%d",
            result);
      }
      VelkGameMessage answer;
      answer.set_cmd(
          velk_game_protocol::VELK_GX_CHANGE_INPUT_LANGUAGE_RESPONSE);
      auto* response = answer.mutable_input_language_change_response();
      response->set_game_id(outside_.game_id());
      // Read after the attempt: if the switch failed, the platform learns which language is really
      // active instead of the one it asked for.
      response->set_language_id(outside_.current_language_id());
      // A negative code is wrapped by the cast: -1 goes out as 4294967295.
      response->set_result(static_cast<uint32_t>(result));
      FillLanguageState(response->mutable_language_state());
      SyncGameMessageToPlatForm(answer);
      return;
    }
    case velk_game_protocol::VELK_XG_GAME_ENABLE_MULTI_LANGUAGES_INPUT_RESULT: {
      if (!message->has_enable_multi_languages_input_result()) {
        VELK_LOG_ERROR(
            "[VelkTextInputHelper]ReceiveEnableMultiLanguagesInputFromPlatform,"
            " no enable_multi_languages_input_result value");
        return;
      }
      const uint32_t result =
          message->enable_multi_languages_input_result().result();
      VELK_LOGF_TRACE(
          "[VelkTextInputHelper]ReceiveEnableMultiLanguagesInputFromPlatform,"
          "call, cmd:%d, result:%d",
          cmd, static_cast<int32_t>(result));
      // Once the platform has agreed, it is told the position saved when the mode was enabled. If
      // the mode was switched off in the meantime, the call refuses and nothing is sent.
      if (result == 0) {
        SetCandidateListWindowPosition(position_);
        return;
      }
      // The platform refused, so the IME that was switched on in advance goes off again, unless
      // the input window is using it.
      if (soft_keyboard_show_) {
        VELK_LOG_TRACE(
            "[VelkTextInputHelper]ReceiveEnableMultiLanguagesInputFromPlatform,"
            "soft_keyboard_show_:true");
      } else {
        DisableIme();
      }
      // Cleared in both branches: the mode is off even if the IME has to stay on for the input
      // window.
      candidate_list_enabled_ = false;
      return;
    }
    default:
      return;
  }
}

// Connects the helper to the running library. Most callbacks look up their singleton when they are
// called, so building this set does not read ids or language values that may be filled in later.
TextInputOutside TextInputOutside::Library() {
  TextInputOutside outside;
  outside.route = PlatformRoute::LibraryRoute();
  outside.game_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  outside.velk_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  };
  outside.fire_event = [](int32_t id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(id, event);
  };
  outside.report_qos = [](const qos::QosRecord& record) {
    qos::Qos::GetInstance()->Report(record);
  };
  outside.enable_ime = [](bool enable, platform::WindowHandle window) {
    return VelkImeInput::GetInstance().EnableImeInput(enable, window);
  };
  // Shared because std::function needs lambdas that can be copied: each copy holds the same
  // service, which lives until the last of them is gone.
  auto service = std::shared_ptr<platform::InputMethodService>(
      platform::OpenInputMethodService());
  outside.foreground_window = [service] { return service->ForegroundWindow(); };
  outside.current_language_id = [] {
    return VelkImeInput::GetInstance().GetCurrentLanguageId();
  };
  outside.conversion_status = [] {
    return VelkImeInput::GetInstance().GetCurrentImeConversionStatus();
  };
  outside.language_id_changed = [] {
    VelkImeInput::GetInstance().OnLanguageIdChanged();
  };
  outside.candidate_position = [](int32_t left, int32_t top) {
    VelkImeInput::GetInstance().SetCandidatePosition(left, top);
  };
  outside.select_language = [](uint32_t language_id) {
    return VelkInputLanguage::GetInstance().SelectInputLanguage(language_id);
  };
  outside.launch_app_type = [] {
    return VelkUtils::Instance().GetLaunchAppType();
  };
  return outside;
}

// Returns the VelkIMEHelper instance seen through this type, so callers of either class work with
// the same state.
VelkTextInputHelper& VelkTextInputHelper::GetInstance() {
  return VelkIMEHelper::GetInstance();
}

// Makes no Pimpl, which is why the methods below have to cope with an empty pimpl_.
VelkTextInputHelper::VelkTextInputHelper() = default;

// Takes the callbacks over by move; a test can pass its own set here instead of the one from
// Library.
VelkTextInputHelper::VelkTextInputHelper(TextInputOutside outside)
    : pimpl_(std::make_shared<Pimpl>(std::move(outside))) {}

VelkTextInputHelper::~VelkTextInputHelper() = default;

VelkResult VelkTextInputHelper::ShowTextInputWindow(
    const VelkTextInputWindowOption& options) {
  return ForwardOr(pimpl_, &Pimpl::ShowTextInputWindow, options);
}

void VelkTextInputHelper::GetTextInputContent(VelkString* content) {
  // Writes through the pointer, so the caller's string has to outlive the call.
  ForwardOr(pimpl_, &Pimpl::GetTextInputContent, content);
}

VelkResult VelkTextInputHelper::HideTextInputWindow() {
  return ForwardOr(pimpl_, &Pimpl::HideTextInputWindow);
}

VelkResult VelkTextInputHelper::EnableMultiLanguagesInput(
    bool enable, const VelkWindowPosition& position) {
  return ForwardOr(pimpl_, &Pimpl::EnableMultiLanguagesInput, enable, position);
}

VelkResult VelkTextInputHelper::SetCandidateListWindowPosition(
    const VelkWindowPosition& position) {
  return ForwardOr(pimpl_, &Pimpl::SetCandidateListWindowPosition, position);
}

void VelkTextInputHelper::Update(uint64_t now) {
  ForwardOr(pimpl_, &Pimpl::Update, now);
}

void VelkTextInputHelper::ReceiveSoftKeyboardMessageFromPlatform(
    const VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::ReceiveSoftKeyboardMessageFromPlatform, message);
}

void VelkTextInputHelper::SyncGameInputLanguageStateToPlatForm(
    uint32_t language_id, uint32_t state) {
  // Without a Pimpl the state is dropped silently; the caller gets no sign of it. The two methods
  // below do the same.
  if (pimpl_ != nullptr) {
    pimpl_->SyncGameInputLanguageStateToPlatForm(language_id, state);
  }
}

void VelkTextInputHelper::SyncGameInputLanguageCandidateListToPlatForm(
    uint32_t language_id, const std::string& candidate_list) {
  if (pimpl_ != nullptr) {
    pimpl_->SyncGameInputLanguageCandidateListToPlatForm(language_id,
                                                         candidate_list);
  }
}

void VelkTextInputHelper::SyncGameInputLanguageSelectResultToPlatForm(
    uint32_t language_id, const std::string& selected) {
  if (pimpl_ != nullptr) {
    pimpl_->SyncGameInputLanguageSelectResultToPlatForm(language_id, selected);
  }
}

}  // namespace velk
