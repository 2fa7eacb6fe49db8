/*
 * Keeps a window's state (component properties, list rows, ticks, pages), journals the program's
 * calls and ties the window to its thread's timers. The program window's constructor enters it in
 * a map under its window handle; the timers' plain callbacks find it there and run DesktopStep for
 * frames or TakeDueSnapshots for scripted pictures, which paints, saves, journals and arms the
 * next. The destructor stops the timers, then removes the map entry. Dialogs have no window handle
 * and take no part in this. List changes go into lists_, are noted as shown changes and then
 * journalled.
 */
#include "installer/kit/kit_window.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "installer/kit/changes.h"
#include "installer/kit/desktop.h"
#include "installer/kit/drawn_elements.h"
#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"
#include "installer/kit/music.h"
#include "installer/kit/ui_script.h"
#include "installer/kit/window_thread.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace setup::kit {
namespace {

constexpr char kPageProperty[] = "page";

// The window thread's timers of the kit's own: the desktop frame (every
// 20 ms on the real clock, about what a screen shows) and the scripted
// snapshots. Ids far from the small ones programs use.
constexpr uintptr_t kFrameTimerId = 0x4b495401;
constexpr uintptr_t kSnapshotTimerId = 0x4b495402;
constexpr uint32_t kFrameMs = 20;

// The kit windows by their window thread's window, for the timers and the
// dialogs' owner. The lock guards the map only: dialogs of other threads
// look at it while windows come and go.
std::mutex windows_mutex;
// Allocated once and kept until the process ends, so a window destroyed during exit still finds
// the map. Callers hold windows_mutex.
std::map<velk::platform::WindowHandle, KitWindow*>& Windows() {
  static auto* windows = new std::map<velk::platform::WindowHandle, KitWindow*>;
  return *windows;
}

KitWindow* WindowOf(velk::platform::WindowHandle window) {
  std::lock_guard<std::mutex> lock(windows_mutex);
  auto it = Windows().find(window);
  return it == Windows().end() ? nullptr : it->second;
}

// The timer passes a window handle and no object, so the KitWindow comes from the map. A tick for
// a window no longer there finds null and does nothing.
void OnFrameTimer(velk::platform::WindowHandle window, uint32_t, uintptr_t,
                  uint32_t) {
  if (KitWindow* kit = WindowOf(window)) kit->DesktopStep();
}

void OnSnapshotTimer(velk::platform::WindowHandle window, uint32_t, uintptr_t,
                     uint32_t) {
  if (KitWindow* kit = WindowOf(window)) kit->TakeDueSnapshots();
}

// The desktop's opener as the search path finds it; empty when none.
std::string FindOpener() {
  std::string path = velk::platform::EnvironmentOr("PATH", "/usr/bin:/bin");
  size_t start = 0;
  // "/usr/bin:/bin" gives "/usr/bin" with end 8, then starts at 9 and takes "/bin", where no colon
  // is left and the loop stops. A trailing colon leaves start equal to the size, which substr
  // still accepts.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    std::string folder = path.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    // Empty and relative entries depend on the current folder. They are skipped, so the opener
    // found does not change with where the program was started.
    if (!folder.empty() && folder[0] == '/') {
      std::error_code error;
      std::filesystem::path candidate =
          std::filesystem::path(folder) / "xdg-open";
      // status() follows links, so a link to an executable file counts. With the error_code form a
      // missing candidate does not throw and the search goes on.
      std::filesystem::file_status status =
          std::filesystem::status(candidate, error);
      if (!error && std::filesystem::is_regular_file(status) &&
          (status.permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none)
        return candidate.string();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

bool IsOpenableAddress(const std::string& target) {
  std::string scheme = target.substr(0, target.find(':'));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return (scheme == "http" || scheme == "https") &&
         target.compare(scheme.size(), 3, "://") == 0;
}

std::vector<ScriptedSnapshot> LoadScriptedSnapshots(const std::string& path) {
  std::vector<ScriptedSnapshot> snapshots;
  // Entries are pushed while the script is being read, so a failed read may leave some behind.
  // Clearing them makes the result all or nothing.
  if (!ReadUiScriptEntries(
          path, "snapshots", false, [&snapshots](const nlohmann::json& entry) {
            snapshots.push_back({entry.at("at_ms").get<uint64_t>(),
                                 entry.at("name").get<std::string>()});
          }))
    snapshots.clear();
  // TakeDueSnapshots and ArmSnapshotTimer look at the front only, so the earliest must come first.
  // The stable sort keeps the script's order for equal times.
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const ScriptedSnapshot& a, const ScriptedSnapshot& b) {
                     return a.at_ms < b.at_ms;
                   });
  return snapshots;
}

std::vector<ScriptedEvent> LoadScriptedEvents(const std::string& path) {
  std::vector<ScriptedEvent> events;
  if (!ReadUiScriptEntries(
          path, "events", false, [&events](const nlohmann::json& entry) {
            ScriptedEvent event;
            event.at_ms = entry.at("at_ms").get<uint64_t>();
            event.close = entry.value("close", false);
            // A close event needs only its time. Otherwise "component" and "event" are required,
            // since at() throws on a missing key, and "args" may be left out.
            if (!event.close) {
              event.component = entry.at("component").get<std::string>();
              event.event = entry.at("event").get<int>();
              event.args = entry.value("args", std::vector<intptr_t>{});
            }
            events.push_back(std::move(event));
          }))
    events.clear();
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptedEvent& a, const ScriptedEvent& b) {
                     return a.at_ms < b.at_ms;
                   });
  return events;
}

KitWindow::KitWindow(std::string name, const Rect& place)
    : name_(std::move(name)), place_(place) {
  Journal::Get().Record(
      "CreateWindow",
      {{"name", name_},
       {"place", {place.x, place.y, place.width, place.height}}});
  WindowThread* thread = WindowThread::Current();
  // Off a window thread the object only holds state: window_ stays 0, so it gets no map entry, no
  // timers and no X window.
  if (thread == nullptr) return;
  window_ = thread->window();
  {
    std::lock_guard<std::mutex> lock(windows_mutex);
    // Entered before the timers are set, because their callbacks find the window here. A second
    // window on the same thread has the same handle and takes over the entry.
    Windows()[window_] = this;
  }
  snapshots_ = LoadScriptedSnapshots(Settings().ui_script);
  ArmSnapshotTimer();
  // The program's window is skinned: its frame and title are drawn.
  desktop_ = DesktopWindow::Open(name_, place_, 0, true);
  // Headless windows stop here. The snapshot timer is already armed, so scripted snapshots do not
  // need a desktop.
  if (desktop_ == nullptr) return;
  Journal::Get().Record("DesktopWindow", {{"id", desktop_->id()}});
  // A virtual clock has no frames: the image is shown at each snapshot.
  if (thread->clock().mode() == Clock::Mode::kReal)
    thread->SetTimer(kFrameTimerId, kFrameMs, &OnFrameTimer);
}

// window_ stays 0, which keeps a dialog out of the map and lets the destructor return at once.
// When no X window opens, desktop_ is null and on_desktop() answers false.
KitWindow::KitWindow(std::string name, const Rect& place, DialogOf dialog)
    : name_(std::move(name)), place_(place) {
  desktop_ = DesktopWindow::Open(name_, place_, dialog.owner);
}

uint32_t DesktopOwnerWindow() {
  std::lock_guard<std::mutex> lock(windows_mutex);
  // The map is sorted by window handle, so among several windows on a desktop the lowest handle is
  // taken. Dialogs are not in the map and so are not chosen as owners.
  for (const auto& [window, kit] : Windows()) {
    if (kit->desktop_id() != 0) return kit->desktop_id();
  }
  return 0;
}

KitWindow::~KitWindow() {
  if (window_ == 0) return;
  if (WindowThread* thread = FindWindowThread(window_)) {
    thread->KillTimer(kFrameTimerId);
    thread->KillTimer(kSnapshotTimerId);
  }
  std::lock_guard<std::mutex> lock(windows_mutex);
  auto it = Windows().find(window_);
  // The entry may by now belong to a later window with the same handle; only this window's own
  // entry is erased.
  if (it != Windows().end() && it->second == this) Windows().erase(it);
}

uint32_t KitWindow::desktop_id() const {
  return desktop_ != nullptr ? desktop_->id() : 0;
}

void KitWindow::ArmSnapshotTimer() {
  WindowThread* thread = FindWindowThread(window_);
  if (thread == nullptr) return;
  if (snapshots_.empty()) {
    thread->KillTimer(kSnapshotTimerId);
    return;
  }
  uint64_t now = thread->clock().NowMs();
  uint64_t at = snapshots_.front().at_ms;
  // The timer takes a delay while the script gives a time on the clock: a snapshot at 9000 with
  // the clock at 8200 waits 800 ms. An overdue one waits 1 ms, as the unsigned subtraction would
  // wrap to a huge delay.
  thread->SetTimer(kSnapshotTimerId,
                   static_cast<uint32_t>(at > now ? at - now : 1),
                   &OnSnapshotTimer);
}

void KitWindow::TakeDueSnapshots() {
  WindowThread* thread = FindWindowThread(window_);
  if (thread == nullptr) return;
  // Read once, so one call takes what was due when it began. With snapshots at 1000, 1500 and 9000
  // and the clock at 1600, the first two are taken now and the timer is then armed for the third.
  uint64_t now = thread->clock().NowMs();
  bool took = false;
  while (!snapshots_.empty() && snapshots_.front().at_ms <= now) {
    std::unique_ptr<Bitmap> image = Paint();
    // The journal's line comes once the file is whole.
    if (image != nullptr) Snapshot(*image, snapshots_.front().name);
    // Journalled even when Paint gave no image, and the entry is removed either way, so the loop
    // moves on.
    Journal::Get().Record(
        "Snapshot", {{"name", snapshots_.front().name}, {"scripted", true}});
    snapshots_.erase(snapshots_.begin());
    took = true;
  }
  // A tick that comes too early takes nothing and leaves the timer as it was set. An empty list
  // makes ArmSnapshotTimer stop the timer.
  if (took || snapshots_.empty()) ArmSnapshotTimer();
}

void KitWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  Journal::Get().Record("WindowCaption", {{"text", caption}});
  if (desktop_ != nullptr) desktop_->SetTitle(caption);
}

void KitWindow::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Journal::Get().Record("WindowEnabled", {{"enabled", enabled}});
}

bool KitWindow::Set(const std::string& component, const std::string& key,
                    const std::string& value) {
  return tree_.SetProperty(component, key, value);
}

bool KitWindow::SetNumber(const std::string& component, const std::string& key,
                          int64_t value) {
  return Set(component, key, std::to_string(value));
}

int64_t KitWindow::Number(const std::string& component,
                          const std::string& key) const {
  std::optional<std::string> text = tree_.Property(component, key);
  // strtoll reads the leading number: "12px" gives 12, text without one gives 0, and a value out
  // of range is held at the 64-bit limit.
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

std::string KitWindow::Text(const std::string& component,
                            const std::string& key) const {
  return tree_.Property(component, key).value_or("");
}

// The page is an ordinary property of the tab box, so writing "page" through Set has the same
// effect. Page answers 0 while the property is unset.
void KitWindow::SwitchPage(const std::string& tab_box, int page) {
  SetNumber(tab_box, kPageProperty, page);
}

int KitWindow::Page(const std::string& tab_box) const {
  return static_cast<int>(Number(tab_box, kPageProperty));
}

void KitWindow::AddColumn(const std::string& list, int width,
                          const std::string& header) {
  // The list is created by its first use. Rows already there keep their cell count; SetCell widens
  // them when needed.
  lists_[list].columns.push_back({width, header});
  NoteShownChange();
  Journal::Get().Record("ListColumn",
                        {{"name", list}, {"width", width}, {"header", header}});
}

int KitWindow::AddRow(const std::string& list) {
  ListBox& box = lists_[list];
  // The row starts with one empty cell per column known now. Rows and ticks must grow and shrink
  // together, as a row number indexes both.
  box.rows.emplace_back(box.columns.size());
  box.ticks.push_back(false);
  // The size after the append is the 1-based number: the first row answers 1.
  int row = static_cast<int>(box.rows.size());
  NoteShownChange();
  Journal::Get().Record("ListRow", {{"name", list}, {"row", row}});
  return row;
}

void KitWindow::SetCell(const std::string& list, int row, int column,
                        const std::string& text) {
  ListBox& box = lists_[list];
  // A row or column out of range changes nothing and leaves no journal line. Row 0, the header, is
  // refused too.
  if (row < 1 || row > static_cast<int>(box.rows.size()) || column < 1) return;
  std::vector<std::string>& cells = box.rows[row - 1];
  // Columns have no upper bound: writing column 5 of a three-cell row makes it five cells, with
  // the fourth empty.
  if (static_cast<size_t>(column) > cells.size()) cells.resize(column);
  cells[column - 1] = text;
  NoteShownChange();
  Journal::Get().Record(
      "ListCell",
      {{"name", list}, {"row", row}, {"column", column}, {"text", text}});
}

std::string KitWindow::Cell(const std::string& list, int row,
                            int column) const {
  // Looked up with find, so that reading an unknown list does not create it, as the [] of the
  // writing methods does.
  auto it = lists_.find(list);
  if (it == lists_.end() || row < 1 ||
      row > static_cast<int>(it->second.rows.size()) || column < 1)
    return {};
  const std::vector<std::string>& cells = it->second.rows[row - 1];
  return static_cast<size_t>(column) <= cells.size() ? cells[column - 1] : "";
}

void KitWindow::SetTick(const std::string& list, int row, bool ticked) {
  ListBox& box = lists_[list];
  if (row < 1 || row > static_cast<int>(box.ticks.size())) return;
  box.ticks[row - 1] = ticked;
  NoteShownChange();
  Journal::Get().Record("ListTick",
                        {{"name", list}, {"row", row}, {"ticked", ticked}});
}

bool KitWindow::Tick(const std::string& list, int row) const {
  auto it = lists_.find(list);
  return it != lists_.end() && row >= 1 &&
         row <= static_cast<int>(it->second.ticks.size()) &&
         it->second.ticks[row - 1];
}

void KitWindow::ClearRows(const std::string& list) {
  ListBox& box = lists_[list];
  // Row numbers start over: the next AddRow answers 1.
  box.rows.clear();
  box.ticks.clear();
  NoteShownChange();
  Journal::Get().Record("ListCleared", {{"name", list}});
}

int KitWindow::RowCount(const std::string& list) const {
  auto it = lists_.find(list);
  return it == lists_.end() ? 0 : static_cast<int>(it->second.rows.size());
}

const std::vector<ListColumn>& KitWindow::Columns(
    const std::string& list) const {
  // Gives an unknown list something to refer to, since the method returns a reference.
  static const std::vector<ListColumn> kNone;
  auto it = lists_.find(list);
  return it == lists_.end() ? kNone : it->second.columns;
}

void KitWindow::ElementCommand(const std::string& component, char command,
                               int value) {
  Journal::Get().Record("ElementCommand", {{"name", component},
                                           {"command", std::string(1, command)},
                                           {"value", value}});
}

// A C with value 0 is only journalled; it does not hide the element again.
void KitWindow::DrawnElementCommand(int32_t element, char command, int value) {
  Journal::Get().Record("ElementCommand", {{"element", element},
                                           {"command", std::string(1, command)},
                                           {"value", value}});
  // C shows an element that was created hidden (the carousel's); A and B
  // concern the element's window order and input, which the image keeps
  // as created.
  if (command == 'C' && value != 0) ShowElement(element);
}

void KitWindow::WindowEffect(const std::string& skin, int a, int b, int c) {
  Journal::Get().Record("WindowEffect",
                        {{"name", skin}, {"values", {a, b, c}}});
}

// Journal only: the values are not applied to the desktop window.
void KitWindow::SetAccent(uint32_t state, uint32_t flags, uint32_t color,
                          uint32_t animation) {
  Journal::Get().Record("WindowAccent", {{"attribute", 19},
                                         {"state", state},
                                         {"flags", flags},
                                         {"color", color},
                                         {"animation", animation}});
}

void KitWindow::ShellOpen(const std::string& target) {
  bool openable = IsOpenableAddress(target);
  // The search runs only for an openable address on a desktop, so an empty opener means a refused
  // address, a headless window or no xdg-open found. The journal's "openable" field sets the first
  // case apart.
  std::string opener = openable && desktop_ != nullptr ? FindOpener() : "";
  Journal::Get().Record("ShellOpen", {{"verb", "open"},
                                      {"target", target},
                                      {"openable", openable},
                                      {"opener", opener}});
  if (opener.empty()) return;
  velk::platform::ChildProcess child;
  std::string error;
  // The opener hands the address to the desktop's browser and is not
  // waited for; the address is one argument, never a shell's text.
  if (child.Start(opener, {target}, &error)) {
    child.Release();
  } else {
    Journal::Get().Record("ShellOpenFailed", {{"why", error}});
  }
}

void KitWindow::PlayMp3(const std::string& file) {
  // Played before it is journalled, because the line carries the output that PlayMusic answers.
  std::string output = PlayMusic(file);
  Journal::Get().Record(
      "Mp3", {{"action", "play"}, {"file", file}, {"output", output}});
}

void KitWindow::PauseMp3() {
  PauseMusic();
  Journal::Get().Record("Mp3", {{"action", "pause"}});
}

void KitWindow::ResumeMp3() {
  ResumeMusic();
  Journal::Get().Record("Mp3", {{"action", "resume"}});
}

void KitWindow::SetPageOf(const std::string& component,
                          const std::string& tab_box, int page) {
  // A component has one entry, so a later call replaces its tab box and page.
  page_of_[component] = {tab_box, page};
}

// Does not switch pages: `tab_box` only says whose page number is journalled, so call SwitchPage
// first to picture another page. Without an image it leaves no journal line, unlike
// TakeDueSnapshots. Without a snapshot folder the image is still presented and journalled, and the
// answer is false.
bool KitWindow::SnapshotPage(const std::string& tab_box,
                             const std::string& name) {
  std::unique_ptr<Bitmap> image = Paint();
  if (image == nullptr) return false;
  // On a virtual clock the desktop shows the window at its snapshots only.
  if (desktop_ != nullptr) desktop_->Present(*image);
  // The journal's line comes once the file is whole, for those who read it.
  bool saved = Snapshot(*image, name);
  Journal::Get().Record("Snapshot", {{"name", name}, {"page", Page(tab_box)}});
  return saved;
}

}  // namespace setup::kit
