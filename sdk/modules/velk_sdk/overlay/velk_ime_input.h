// The input method inside the game window: the window's procedure is
// subclassed to see the input method's messages (and, from Windows 8, the
// text services are watched), so that the overlay can draw the candidate
// list and the composition itself. What changes goes to the text-input
// helper: the input-language state, the candidates as JSON, the committed
// text.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_IME_INPUT_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_IME_INPUT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/input_method.h"

namespace velk {

// What the IME input needs of the rest of the library; tests stand in.
struct ImeInputOutside {
  std::shared_ptr<platform::InputMethodService> service;
  std::function<bool()> win8_plus;  // osHelper::IsOSWin8
  std::function<uint32_t()> tick;   // GetTickCount
  // The text-input helper's three synchronisers.
  std::function<void(uint32_t language_id, uint32_t state)> sync_state;
  std::function<void(uint32_t language_id, const std::string& json)>
      sync_candidates;
  std::function<void(uint32_t language_id, const std::string& text)>
      sync_result;
  // The input-language list's FindLanguage: the id when listed, else 0.
  std::function<uint32_t(uint32_t id)> find_language;

  static ImeInputOutside Library();
};

// The candidate-list document the platform draws from: keys in ascending
// order, compact, one line ending with a line feed; "candidate_list" is null
// when there are none.
std::string MakeCandidateJson(const std::vector<std::u16string>& candidates,
                              const std::u16string& composition);
// The candidates of a text service's list that are sent: at most 20 from
// the current page's start, unreadable ones skipped.
std::vector<std::u16string> TsfCandidatesToSend(
    const platform::TsfCandidateList& list);

// The window's thread: the subclassed procedure, the text-service sink and
// the text-input helper's calls all run there. No lock.
class VelkImeInput : public platform::TextServiceSink {
 public:
  static VelkImeInput& GetInstance();

  explicit VelkImeInput(ImeInputOutside outside);
  ~VelkImeInput() override;
  VelkImeInput(const VelkImeInput&) = delete;
  VelkImeInput& operator=(const VelkImeInput&) = delete;

  // Subclasses `window` (enable) or gives it its procedure back. False when
  // no window is known and `window` is none, or the window cannot be
  // subclassed; a window is never subclassed twice.
  bool EnableImeInput(bool enable, platform::WindowHandle window);
  // Windows 8 on: the active keyboard profile's id (2052 for the Chinese
  // plain layouts); before: the thread's layout as listed. 0 when unknown.
  uint32_t GetCurrentLanguageId();
  // The conversion mode of the window's input context, refreshed.
  uint32_t GetCurrentImeConversionStatus();
  // Windows 8 on: drops the composition and reports the empty list.
  void OnLanguageIdChanged();
  // Where the game shows the player's text, in the window's coordinates:
  // the input method places what it shows there. Kept for a window
  // captured later.
  void SetCandidatePosition(int32_t left, int32_t top);
  // Delivers what the input method posted to the captured window. A game
  // on a desktop has no loop of its own for that window, which stands for
  // its X window; the frame pass runs this while capture is on.
  void DeliverWindowMessages();

  bool enabled() const { return enable_; }
  // Whether a window's procedure is still ours (also after a text-service
  // set-up that failed).
  bool subclassed() const { return subclassed_ != 0; }

  // The text services' reports.
  void OnCandidateListUpdated(const platform::TsfCandidateList& list) override;
  void OnCandidateListEnded() override;
  void OnCompositionEdited(const std::vector<std::u16string>& views) override;
  void OnLanguageChanged() override;

 private:
  static intptr_t SubclassProc(platform::WindowHandle window, uint32_t message,
                               uintptr_t wparam, intptr_t lparam);
  intptr_t WindowProc(platform::WindowHandle window, uint32_t message,
                      uintptr_t wparam, intptr_t lparam);
  bool Subclass(platform::WindowHandle window);
  void Unsubclass();
  // Where a commit was read: the window's message, or the text service's
  // list closing on it.
  enum class CommitFrom { kWindow, kTextService };
  void HandleComposition(platform::WindowHandle window, uint32_t flags,
                         CommitFrom from = CommitFrom::kWindow);
  void HandleNotify(platform::WindowHandle window, uint32_t command,
                    intptr_t data);
  void ReportCandidateList();
  std::string MakeCandidateList();
  bool SetupEventSink();
  void UninstallEventSink();

  const ImeInputOutside outside_;
  bool enable_ = false;
  platform::WindowHandle main_wnd_ = 0;
  // The window whose procedure is ours, and the one it replaced.
  platform::WindowHandle subclassed_ = 0;
  platform::WindowProc previous_proc_ = nullptr;
  uint32_t conversion_mode_ = 0;
  bool position_set_ = false;
  int32_t position_left_ = 0;
  int32_t position_top_ = 0;
  uint32_t current_language_id_ = 0;
  platform::ImmCandidateList imm_candidates_;
  std::u16string composition_text_;
  bool text_services_ = false;
  bool candidate_shown_ = false;
  // When and what was last committed.
  uint32_t last_result_tick_ = 0;
  std::u16string last_result_;
  CommitFrom last_result_from_ = CommitFrom::kWindow;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_IME_INPUT_H_
