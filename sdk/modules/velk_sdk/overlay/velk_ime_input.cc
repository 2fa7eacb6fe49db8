/*
 * Watches the game window's messages and, from Windows 8, the text services, and turns what they
 * report into calls on the text-input helper. Enabling swaps the window's procedure for
 * SubclassProc, which finds the owning object by window handle and lets it see a message before
 * the previous procedure does. Composition and candidates are kept as state from which the JSON
 * reports are built. Before Windows 8 the composition comes from window messages, later from the
 * text services; commits can then arrive by both routes, so HandleComposition drops the second
 * report of one commit. Disabling, or the window's destruction, undoes the swap.
 */
#include "sdk/modules/velk_sdk/overlay/velk_ime_input.h"

#include <json/json.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/tick.h"
#include "sdk/common/os_helper.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/overlay/velk_input_language.h"
#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"

namespace velk {
namespace {

// Counted in list positions from the page start, so an unreadable entry uses up one of the 20.
constexpr size_t kMaxTsfCandidates = 20;
// The same text from the window and from the text service closer than this
// is one commit reported twice; commits the window reports are each the
// player's, however fast and alike they come.
constexpr uint32_t kRepeatedCommitMs = 50;

// Which object serves each subclassed window: the procedure is a plain
// function.
struct Subclasses {
  // Guards the map alone; the object found in it runs after the lock is released.
  std::mutex mutex;
  std::map<platform::WindowHandle, VelkImeInput*> owners;
};

Subclasses& TheSubclasses() {
  static Subclasses* subclasses = new Subclasses;  // used until exit
  return *subclasses;
}

}  // namespace

std::string MakeCandidateJson(const std::vector<std::u16string>& candidates,
                              const std::u16string& composition) {
  Json::Value root(Json::objectValue);
  if (candidates.empty()) {
    root["candidate_list"] = Json::Value(Json::nullValue);
  } else {
    Json::Value& list = root["candidate_list"];
    list = Json::Value(Json::arrayValue);
    for (const std::u16string& candidate : candidates) {
      Json::Value entry(Json::objectValue);
      entry["candidate"] = WideToUtf8(candidate);
      list.append(entry);
    }
  }
  root["composition_text"] = WideToUtf8(composition);
  root["message_type"] = "candidate_list";
  Json::StreamWriterBuilder builder;
  // The empty indentation keeps the document on one line, and emitUTF8 writes a character such as
  // U+4F60 as its UTF-8 bytes instead of an escape.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, root) + "\n";
}

std::vector<std::u16string> TsfCandidatesToSend(
    const platform::TsfCandidateList& list) {
  // With page_index {0, 9, 18, 27}, count 30 and current_page 3, the page starts at 27, next is 30
  // and the size is 3. A current_page outside the index leaves the start at 0, so sending begins
  // with the first entry. The size goes only to the log; the loop below has its own limits.
  uint32_t page_start = 0;
  uint32_t page_size = 0;
  if (list.current_page < list.page_index.size()) {
    page_start = list.page_index[list.current_page];
    const uint32_t next =
        list.current_page + 1 < list.page_index.size()
            ? std::min(list.page_index[list.current_page + 1], list.count)
            : list.count;
    page_size = next > page_start ? next - page_start : 0;
  }
  VELK_LOGF_TRACE(
      "[VelkImeInput][MakeCandidateStrings]:curpage:%d,pageindex:%d, "
      "pagestart:%d, pagesize:%d,count:%d,selection:%d",
      list.current_page, static_cast<int>(list.page_index.size()), page_start,
      page_size, list.count, list.selection);
  std::vector<std::u16string> out;
  // strings may be shorter than count, so both bound the index. The subtraction cannot wrap, since
  // i starts at page_start and only grows.
  for (uint32_t i = page_start; i < list.count && i < list.strings.size() &&
                                i - page_start < kMaxTsfCandidates;
       ++i) {
    if (list.strings[i].has_value()) out.push_back(*list.strings[i]);
  }
  return out;
}

ImeInputOutside ImeInputOutside::Library() {
  ImeInputOutside outside;
  outside.service = platform::OpenInputMethodService();
  outside.win8_plus = [] { return osHelper::IsOSWin8(); };
  outside.tick = [] { return platform::GetTickCount(); };
  // The helper and the language list are looked up when a callback runs, not while this wiring is
  // built, so building it does not construct either of them.
  outside.sync_state = [](uint32_t language_id, uint32_t state) {
    VelkTextInputHelper::GetInstance().SyncGameInputLanguageStateToPlatForm(
        language_id, state);
  };
  outside.sync_candidates = [](uint32_t language_id, const std::string& json) {
    VelkTextInputHelper::GetInstance()
        .SyncGameInputLanguageCandidateListToPlatForm(language_id, json);
  };
  outside.sync_result = [](uint32_t language_id, const std::string& text) {
    VelkTextInputHelper::GetInstance()
        .SyncGameInputLanguageSelectResultToPlatForm(language_id, text);
  };
  outside.find_language = [](uint32_t id) {
    return VelkInputLanguage::GetInstance().FindLanguage(id);
  };
  return outside;
}

VelkImeInput& VelkImeInput::GetInstance() {
  // Never destroyed: the game window may still call its procedure while
  // the process ends.
  static VelkImeInput* input = new VelkImeInput(ImeInputOutside::Library());
  return *input;
}

VelkImeInput::VelkImeInput(ImeInputOutside outside)
    : outside_(std::move(outside)) {}

VelkImeInput::~VelkImeInput() {
  // The text services and the owners map each hold a plain pointer to this object, so both ties
  // are cut before its members go.
  UninstallEventSink();
  Unsubclass();
}

bool VelkImeInput::Subclass(platform::WindowHandle window) {
  // A second swap on the same window would save SubclassProc as the previous procedure, and
  // WindowProc would then pass each message to itself without end.
  if (subclassed_ == window) return true;
  // Still ours from a set-up that failed half-way: hand that window its
  // own procedure back before taking another.
  Unsubclass();
  platform::WindowProc previous = nullptr;
  if (!platform::SetMessageWindowProc(window, &VelkImeInput::SubclassProc,
                                      &previous)) {
    return false;
  }
  previous_proc_ = previous;
  subclassed_ = window;
  Subclasses& subclasses = TheSubclasses();
  std::lock_guard<std::mutex> guard(subclasses.mutex);
  subclasses.owners[window] = this;
  return true;
}

void VelkImeInput::Unsubclass() {
  if (subclassed_ == 0) return;
  // The old procedure goes back first, while subclassed_ and previous_proc_ still hold what the
  // call and the map erase need; they are reset last.
  platform::SetMessageWindowProc(subclassed_, previous_proc_, nullptr);
  {
    Subclasses& subclasses = TheSubclasses();
    std::lock_guard<std::mutex> guard(subclasses.mutex);
    subclasses.owners.erase(subclassed_);
  }
  subclassed_ = 0;
  previous_proc_ = nullptr;
}

bool VelkImeInput::EnableImeInput(bool enable, platform::WindowHandle window) {
  VELK_LOGF_TRACE("[VelkImeInput][EnableImeInput]called, enabled:%d,enable_:%d",
                  enable ? 1 : 0, enable_ ? 1 : 0);
  // The window is checked only while none is known. Once main_wnd_ is set, a disabling call may
  // pass 0, as the destroy message's handler does.
  if (main_wnd_ == 0 && !outside_.service->IsWindow(window)) {
    VELK_LOGF_ERROR(
        "[VelkImeInput][EnableImeInput]IsWindow false,wnd_handler:%llu",
        static_cast<unsigned long long>(window));
    return false;
  }
  if (enable) {
    if (enable_) {
      VELK_LOG_TRACE("[VelkImeInput][EnableImeInput] already enabled");
      return true;
    }
    main_wnd_ = window;
    // Zero can get this far: after a failed text-service set-up main_wnd_ is still set, and the
    // IsWindow check above is then skipped.
    if (main_wnd_ == 0) {
      VELK_LOG_ERROR("[VelkImeInput][EnableImeInput] main_wnd_ == NULL");
      return false;
    }
    VELK_LOG_TRACE("[VelkImeInput][EnableImeInput] SetWindowLongPtr");
    if (!Subclass(main_wnd_)) {
      VELK_LOGF_ERROR(
          "[VelkImeInput][EnableImeInput] GetWndProc NULL,error_code:%d", 0);
      main_wnd_ = 0;
      return false;
    }
    enable_ = true;
    GetCurrentImeConversionStatus();
    // A position given before the capture had no window to go to, so it is applied now.
    if (position_set_) {
      outside_.service->SetCandidateWindowPosition(main_wnd_, position_left_,
                                                   position_top_);
    }
    // A failed set-up leaves enable_ false with the window still subclassed, yet the call returns
    // true. The next enabling call therefore does not stop at the "already enabled" test: it tries
    // the text services again, and Subclass returns early for the same window.
    if (outside_.win8_plus()) enable_ = SetupEventSink();
    VELK_LOGF_TRACE("[VelkImeInput][EnableImeInput] enabled:%d",
                    enable_ ? 1 : 0);
    return true;
  }
  if (enable_) {
    Unsubclass();
    main_wnd_ = 0;
    UninstallEventSink();
    enable_ = false;
    return true;
  }
  // A set-up that failed half-way leaves the window subclassed: give it
  // back too.
  Unsubclass();
  VELK_LOG_ERROR("[VelkImeInput][EnableImeInput] diabled enable_ false");
  return true;
}

intptr_t VelkImeInput::SubclassProc(platform::WindowHandle window,
                                    uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
  VelkImeInput* owner = nullptr;
  {
    // The lock must end before the owner runs: a destroy message leads to Unsubclass, which takes
    // the same non-recursive mutex and would deadlock.
    Subclasses& subclasses = TheSubclasses();
    std::lock_guard<std::mutex> guard(subclasses.mutex);
    auto it = subclasses.owners.find(window);
    if (it != subclasses.owners.end()) owner = it->second;
  }
  if (owner == nullptr) {
    return platform::DefaultWindowProc(window, message, wparam, lparam);
  }
  return owner->WindowProc(window, message, wparam, lparam);
}

intptr_t VelkImeInput::WindowProc(platform::WindowHandle window,
                                  uint32_t message, uintptr_t wparam,
                                  intptr_t lparam) {
  // Taken first: a destroy gives the window its procedure back.
  const platform::WindowProc previous = previous_proc_;
  // The handlers only observe. Whatever they do, the message goes on to the previous procedure
  // below, and that procedure's answer is the one returned.
  switch (message) {
    case platform::kWmDestroy:
      EnableImeInput(false, 0);
      break;
    case platform::kWmInputLangChange:
      OnLanguageChanged();
      break;
    case platform::kWmImeComposition:
      // For this message lparam carries the flags that tell which strings changed; for the notify
      // message below, wparam is the command and lparam tells which candidate lists it concerns.
      HandleComposition(window, static_cast<uint32_t>(lparam));
      break;
    case platform::kWmImeNotify:
      HandleNotify(window, static_cast<uint32_t>(wparam), lparam);
      break;
    default:
      break;
  }
  if (previous != nullptr) return previous(window, message, wparam, lparam);
  return platform::DefaultWindowProc(window, message, wparam, lparam);
}

void VelkImeInput::HandleComposition(platform::WindowHandle window,
                                     uint32_t flags, CommitFrom from) {
  const bool win8 = outside_.win8_plus();
  if ((flags & platform::kGcsCompStr) != 0) {
    std::u16string text =
        outside_.service->CompositionString(window).value_or(u"");
    // An empty composition is reported at once so that the overlay clears. A non-empty one is only
    // stored and goes out with the next candidate report.
    if (text.empty()) {
      VELK_LOG_TRACE("[VelkImeInput][HandleComposition]GCS_COMPSTR, empty");
      imm_candidates_ = platform::ImmCandidateList();
      if (!win8) composition_text_.clear();
      ReportCandidateList();
    } else if (!win8) {
      // From Windows 8 the text services keep the composition.
      composition_text_ = text;
    }
  }
  if ((flags & platform::kGcsResultStr) != 0) {
    std::u16string result =
        outside_.service->ResultString(window).value_or(u"");
    const std::string utf8 = WideToUtf8(result);
    // What the player types is theirs: its length only.
    VELK_LOGF_TRACE(
        "[VelkImeInput][HandleComposition]GCS_RESULTSTR, text bytes:%zu",
        utf8.size());
    const uint32_t now = outside_.tick();
    // A repeat needs the other source, the same text and at most 50 ms: a gap of 50 is dropped, 51
    // is forwarded. The unsigned subtraction also holds when the tick count wraps: from 0xFFFFFFF0
    // to 0x10 gives 32.
    const bool repeated = from != last_result_from_ && result == last_result_ &&
                          now - last_result_tick_ <= kRepeatedCommitMs;
    if (!result.empty() && !repeated) {
      outside_.sync_result(GetCurrentLanguageId(), utf8);
      // Only a forwarded commit is remembered. If a dropped repeat were too, a window commit at
      // 1000, its list-end repeat at 1020 and the player's same text from the window at 1021 would
      // lose the last one, since its source would differ from the remembered one.
      last_result_tick_ = now;
      last_result_ = result;
      last_result_from_ = from;
      // With the composition gone, MakeCandidateList sends a null list even if imm_candidates_
      // still holds entries.
      composition_text_.clear();
      ReportCandidateList();
    }
  }
}

void VelkImeInput::HandleNotify(platform::WindowHandle window, uint32_t command,
                                intptr_t data) {
  if (command == platform::kImnChangeCandidate ||
      command == platform::kImnOpenCandidate) {
    VELK_LOGF_TRACE(
        "[VelkImeInput][HandleNotify]CHANGECANDIDATE, OPENCANDIDATEwparam:%d, "
        "lparam:%0x",
        command, static_cast<uint32_t>(data));
    // Only the first candidate list is followed; a notification whose value is 2 changes nothing
    // here.
    if (data != 1) return;
    std::optional<platform::ImmCandidateList> list =
        outside_.service->CandidateList(window);
    // A failed read and an empty list both replace the stored one, so no old page stays behind to
    // be reported.
    imm_candidates_ = list.has_value() && list->count != 0
                          ? *list
                          : platform::ImmCandidateList();
    ReportCandidateList();
  } else if (command == platform::kImnCloseCandidate) {
    VELK_LOG_TRACE("[VelkImeInput][HandleNotify]IMN_CLOSECANDIDATE");
    if (data != 1) return;
    composition_text_.clear();
    imm_candidates_ = platform::ImmCandidateList();
    ReportCandidateList();
  }
}

std::string VelkImeInput::MakeCandidateList() {
  std::vector<std::u16string> candidates;
  const platform::ImmCandidateList& list = imm_candidates_;
  // Candidates are held back while there is no composition; the document then carries null for
  // them.
  if (list.count != 0 && !composition_text_.empty()) {
    // The page is cut at the list's end: with page_start 5, page_size 5 and count 9, entries 5 to
    // 8 are taken, four in all.
    for (uint32_t i = list.page_start;
         i < list.page_start + list.page_size && i < list.count &&
         i < list.candidates.size();
         ++i) {
      candidates.push_back(list.candidates[i]);
    }
  }
  std::string json = MakeCandidateJson(candidates, composition_text_);
  VELK_LOGF_TRACE(
      "[VelkImeInput][MakeCandidateList]candidates:%zu, composition "
      "length:%zu",
      candidates.size(), composition_text_.size());
  return json;
}

void VelkImeInput::ReportCandidateList() {
  std::string json = MakeCandidateList();
  // The language is asked for anew at each report; an unknown one does not stop it and goes out as
  // id 0.
  outside_.sync_candidates(GetCurrentLanguageId(), json);
}

void VelkImeInput::OnLanguageIdChanged() {
  if (!outside_.win8_plus()) return;
  VELK_LOG_TRACE("[VelkImeInput][OnLanguageIdChanged]Clear CompositionText");
  composition_text_.clear();
  // The stored list belongs to the input method used until now, so it is dropped together with the
  // composition.
  imm_candidates_ = platform::ImmCandidateList();
  ReportCandidateList();
}

void VelkImeInput::SetCandidatePosition(int32_t left, int32_t top) {
  position_set_ = true;
  position_left_ = left;
  position_top_ = top;
  if (main_wnd_ != 0) {
    outside_.service->SetCandidateWindowPosition(main_wnd_, left, top);
  }
}

void VelkImeInput::DeliverWindowMessages() {
  if (subclassed_ != 0) platform::PumpWindowMessagesOf(subclassed_);
}

uint32_t VelkImeInput::GetCurrentImeConversionStatus() {
  if (main_wnd_ == 0) {
    VELK_LOG_ERROR(
        "[VelkImeInput][GetCurrentImeConversionStatus] main_wnd_ == NULL");
    return conversion_mode_;
  }
  std::optional<uint32_t> mode = outside_.service->ConversionStatus(main_wnd_);
  // A failed query keeps the last known mode instead of falling back to 0.
  if (mode.has_value()) conversion_mode_ = *mode;
  return conversion_mode_;
}

uint32_t VelkImeInput::GetCurrentLanguageId() {
  if (outside_.win8_plus()) {
    VELK_LOG_TRACE("[VelkImeInput][GetCurrentLanguageIdWin10] Call");
    std::optional<platform::InputProfile> profile =
        outside_.service->ActiveKeyboardProfile();
    if (!profile.has_value()) {
      VELK_LOGF_ERROR(
          "[VelkImeInput][GetCurrentLanguageIdWin10] "
          "GetActiveProfileITfInputProcessorProfileMgr Failed, %0x",
          0u);
      return 0;
    }
    current_language_id_ = LanguageIdOfProfile(*profile);
    VELK_LOGF_TRACE(
        "[VelkImeInput][GetCurrentLanguageIdWin10] currentId:%0xdwProfileType:"
        "%d, hkl:%llu",
        current_language_id_, profile->type,
        static_cast<unsigned long long>(profile->layout));
    return current_language_id_;
  }
  // Only the low 32 bits of the layout handle take part in the lookup.
  const uint32_t layout =
      static_cast<uint32_t>(outside_.service->KeyboardLayout(main_wnd_));
  if (layout == 0) {
    VELK_LOGF_ERROR(
        "[VelkImeInput][GetCurrentLanguageId] hkl NULL,error_code:%d", 0);
    return 0;
  }
  // The whole value is tried first, and its low half only when both halves agree. 0x08040804 can
  // thus be found as 0x0804, while 0x04090804 counts only if it is listed itself, because its low
  // half alone would hide that the layout differs.
  uint32_t found = outside_.find_language(layout);
  if (found == 0) {
    if ((layout >> 16) != (layout & 0xFFFF)) {
      VELK_LOGF_ERROR(
          "[VelkImeInput][GetCurrentLanguageId]cant find language id:%d,"
          "error_code:%d",
          layout, 0);
      return 0;
    }
    found = outside_.find_language(layout & 0xFFFF);
  }
  if (found == 0) {
    VELK_LOGF_ERROR(
        "[VelkImeInput][GetCurrentLanguageId]cant find language id:%derror_"
        "code:%d",
        layout, 0);
  } else {
    VELK_LOGF_TRACE("[VelkImeInput][GetCurrentLanguageId]language id:%d",
                    found);
  }
  current_language_id_ = found;
  return found;
}

bool VelkImeInput::SetupEventSink() {
  VELK_LOG_TRACE("[VelkImeInput][SetupEventSink] Call ");
  // Ends an earlier registration first, so a repeated set-up does not leave two starts against one
  // stop.
  UninstallEventSink();
  if (!outside_.service->StartTextServices(this)) {
    VELK_LOGF_ERROR(
        "[VelkImeInput][SetupEventSink]CoCreateInstance false,error:%0x", 0u);
    return false;
  }
  // Set only after a successful start, so UninstallEventSink does not stop services that this
  // object failed to start.
  text_services_ = true;
  VELK_LOG_TRACE("[VelkImeInput][SetupEventSink] ok ");
  return true;
}

void VelkImeInput::UninstallEventSink() {
  if (!text_services_) return;
  outside_.service->StopTextServices();
  text_services_ = false;
  // A list shown before the stop must not let a later end report read a commit.
  candidate_shown_ = false;
}

void VelkImeInput::OnCandidateListUpdated(
    const platform::TsfCandidateList& list) {
  VELK_LOG_TRACE("[VelkImeInput][MakeCandidateStrings]call");
  // The text service's list goes straight into the document. imm_candidates_ is left alone, and
  // the candidates are sent even when the composition is empty, unlike in MakeCandidateList.
  std::string json =
      MakeCandidateJson(TsfCandidatesToSend(list), composition_text_);
  VELK_LOGF_TRACE(
      "[VelkImeInput][MakeCandidateStrings]candidates:%zu, composition "
      "length:%zu",
      static_cast<size_t>(list.count), composition_text_.size());
  outside_.sync_candidates(GetCurrentLanguageId(), json);
  candidate_shown_ = true;
}

void VelkImeInput::OnCandidateListEnded() {
  // An end counts only after an update. The flag is cleared below, so a second end in a row does
  // not read the result string again.
  if (!candidate_shown_) return;
  // The text service's list closes on a commit the window reports too.
  HandleComposition(main_wnd_, platform::kGcsResultStr,
                    CommitFrom::kTextService);
  candidate_shown_ = false;
}

void VelkImeInput::OnCompositionEdited(
    const std::vector<std::u16string>& views) {
  VELK_LOG_TRACE("[VelkImeInput][TextEditSink::OnEndEdit] Call");
  composition_text_.clear();
  // The last view wins: {"n", "ni"} leaves "ni", and no views leave the text empty.
  for (const std::u16string& view : views) composition_text_ = view;
  VELK_LOGF_TRACE(
      "[VelkImeInput][TextEditSink::OnEndEdit] composition length:%zu",
      composition_text_.size());
  // Only the empty text is reported here; other text waits for the next candidate update.
  if (composition_text_.empty()) ReportCandidateList();
}

void VelkImeInput::OnLanguageChanged() {
  GetCurrentImeConversionStatus();
  // Reached both from the window's language message and from the text services, so one change may
  // be reported twice.
  outside_.sync_state(GetCurrentLanguageId(), GetCurrentImeConversionStatus());
}

}  // namespace velk
