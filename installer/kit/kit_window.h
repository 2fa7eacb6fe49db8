// The kit's program window: its caption, place and enabled state, the
// component tree, tab pages, the super list box's columns, rows and ticks,
// and the kit's calls for the screen, the sound and the shell (element
// commands, the window effect, blur-behind, "open", MP3 play and pause),
// each journalled. The window's image is the custom-drawn elements of its
// window thread's window with the shown components drawn over them, texts
// included; snapshots save that image. On a desktop (see desktop.h) the
// image is shown in an X window on the real clock, and the pointer and the
// keyboard reach the components through the event sink as the UI script's
// "events" do; the music plays through the sound server and "open" hands
// web addresses to the desktop's opener. Window thread only.
#ifndef VELK_INSTALLER_KIT_KIT_WINDOW_H_
#define VELK_INSTALLER_KIT_KIT_WINDOW_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/kit/components.h"
#include "installer/kit/raster.h"
#include "platform/message_window.h"

namespace setup::kit {

// One scripted event: at `at_ms` on the window's clock, `component` gets
// event `event` with `args`; or, with `close`, the close box is pressed.
struct ScriptedEvent {
  uint64_t at_ms = 0;
  bool close = false;
  std::string component;
  int event = 0;
  std::vector<intptr_t> args;
};

// The UI script's events in time order: {"events": [{"at_ms": 5000,
// "component": "标签EX7", "event": 4, "args": [1, 1]}, {"at_ms": 9000,
// "close": true}]}. None without a script or key; an unreadable script is
// journalled and gives none.
std::vector<ScriptedEvent> LoadScriptedEvents(const std::string& path);

// One scripted snapshot: at `at_ms` on the window's clock the window's image
// is saved as `name` (see Snapshot), whatever the flow is doing.
struct ScriptedSnapshot {
  uint64_t at_ms = 0;
  std::string name;
};

// The UI script's snapshots in time order: {"snapshots": [{"at_ms": 9000,
// "name": "carousel"}]}. None without a script or key.
std::vector<ScriptedSnapshot> LoadScriptedSnapshots(const std::string& path);

// What a component's event reaches: the component, the kit's event number
// and its two integers. Pointer and keyboard input give: a label 5 when
// pressed and 4 when released over it (its click); a picture button 0; a
// super list box 0 with the row (0: the header) and the column, both from
// 1; check boxes toggle their "checked" property themselves.
using EventSink = std::function<void(const std::string& component, int event,
                                     intptr_t a, intptr_t b)>;

// The message the close box posts to the window thread's window.
inline constexpr uint32_t kWindowCloseMessage = 0x0010;

// Whether the shell may open `target`: an http or https address only, so a
// text of a template never starts a program or opens a file.
bool IsOpenableAddress(const std::string& target);

class DesktopWindow;

// What a dialog window of the kit is made with: the X window it stands over
// (0: none).
struct DialogOf {
  uint32_t owner = 0;
};

// The X window of the process's first kit window on a desktop, 0 when
// none: what the kit's dialogs stand over.
uint32_t DesktopOwnerWindow();

struct ListColumn {
  int width = 0;
  std::string header;
};

class KitWindow {
 public:
  // A window on the calling thread's window thread (its drawn elements are
  // the image's ground); on a desktop also the X window.
  KitWindow(std::string name, const Rect& place);
  // A dialog: on the desktop only (check on_desktop()), on no window
  // thread; its owner runs its input with DesktopStep.
  KitWindow(std::string name, const Rect& place, DialogOf dialog);
  ~KitWindow();
  KitWindow(const KitWindow&) = delete;
  KitWindow& operator=(const KitWindow&) = delete;

  // Where the components' pointer and keyboard events go.
  void SetEventSink(EventSink sink) { sink_ = std::move(sink); }
  // What the close box and the escape key do; unset: post
  // kWindowCloseMessage to the window thread's window.
  void SetCloseSink(std::function<void()> sink) {
    close_sink_ = std::move(sink);
  }
  // What a key does before the kit's own keys (escape excepted): a sink
  // that answers true has taken the key. Unset: the kit's keys only.
  void SetKeySink(std::function<bool(uint32_t keysym, bool shift)> sink) {
    key_sink_ = std::move(sink);
  }
  // The component the keyboard reaches first.
  void SetFocus(const std::string& component) { focus_ = component; }
  // The component the keyboard reaches, and the focused list's row (0:
  // none, the row the up and down keys move and a click chooses).
  const std::string& focus() const { return focus_; }
  int focus_row() const { return focus_row_; }
  void SetFocusRow(int row);
  // Whether the window is shown on a desktop.
  bool on_desktop() const { return desktop_ != nullptr; }
  // The X window id, 0 when headless.
  uint32_t desktop_id() const;

  ComponentTree& tree() { return tree_; }
  const ComponentTree& tree() const { return tree_; }
  const Rect& place() const { return place_; }

  void SetCaption(const std::string& caption);
  const std::string& caption() const { return caption_; }
  void SetEnabled(bool enabled);
  bool enabled() const { return enabled_; }

  // A component's property as text (the tree's journal shows each write).
  bool Set(const std::string& component, const std::string& key,
           const std::string& value);
  bool SetNumber(const std::string& component, const std::string& key,
                 int64_t value);
  // 0 when the property is unset or no number.
  int64_t Number(const std::string& component, const std::string& key) const;
  std::string Text(const std::string& component, const std::string& key) const;

  // Tab boxes: the shown page, 1-based.
  void SwitchPage(const std::string& tab_box, int page);
  int Page(const std::string& tab_box) const;

  // The super list box: columns, then rows (1-based; row 0 is the header).
  // A first column with an empty header shows the rows' ticks.
  void AddColumn(const std::string& list, int width, const std::string& header);
  // Answers the new row's index.
  int AddRow(const std::string& list);
  void SetCell(const std::string& list, int row, int column,
               const std::string& text);
  std::string Cell(const std::string& list, int row, int column) const;
  // A row's tick is its column-1 checked state.
  void SetTick(const std::string& list, int row, bool ticked);
  bool Tick(const std::string& list, int row) const;
  int RowCount(const std::string& list) const;
  // Removes every row (the columns stay).
  void ClearRows(const std::string& list);
  const std::vector<ListColumn>& Columns(const std::string& list) const;

  // Calls the kit makes for the screen, the sound and the shell: journalled.
  void ElementCommand(const std::string& component, char command, int value);
  void DrawnElementCommand(int32_t element, char command, int value);
  void WindowEffect(const std::string& skin, int a, int b, int c);
  // The accent record {state, flags, gradient colour, animation id}.
  void SetAccent(uint32_t state, uint32_t flags, uint32_t color,
                 uint32_t animation);
  // Journalled; an openable address goes to xdg-open on a desktop.
  void ShellOpen(const std::string& target);
  // Plays `file` once through the sound server when one runs (journalled
  // with where the samples went).
  void PlayMp3(const std::string& file);
  void PauseMp3();
  void ResumeMp3();

  // The window's image (see Paint) saved as the snapshot `name` when a
  // snapshot folder is set, journalled with `tab_box`'s page. False without
  // a folder.
  bool SnapshotPage(const std::string& tab_box, const std::string& name);

  // Which page of `tab_box` a component shows on (0: every page). Children
  // of a tab box without one take its pages in creation order, one each.
  void SetPageOf(const std::string& component, const std::string& tab_box,
                 int page);

  // The window's image: the window thread's drawn elements, then every
  // shown component at its place ("left" and "top" replace the design's),
  // faded by its "transparency" (0 to 255) and its parents'. Transparent
  // where nothing is drawn.
  std::unique_ptr<Bitmap> Paint() const;

  // The shown component whose box holds window point (x, y), topmost first;
  // none there.
  std::optional<std::string> ComponentAt(int x, int y) const;
  // A shown component's box in window pixels; none when it is not shown.
  std::optional<Rect> ComponentBox(const std::string& component) const;

  // One step of the desktop window: its input to the components, then the
  // image shown. The window thread's frame timer runs it.
  void DesktopStep();
  // A dialog's loop: steps until `done` holds, dropping the input of the
  // kit's other windows meanwhile, as a modal dialog does.
  void RunModal(const std::function<bool()>& done);
  // The scripted snapshots that are due. Their timer runs it.
  void TakeDueSnapshots();

 private:
  struct ListBox {
    std::vector<ListColumn> columns;
    std::vector<std::vector<std::string>> rows;  // index 0: row 1
    std::vector<bool> ticks;
  };

  // A shown component with its box in window pixels and its opacity.
  struct Shown {
    const Component* component;
    Rect box;
    float opacity;
  };
  std::vector<Shown> ShownComponents() const;
  bool IsShown(const Component& component) const;
  bool TakesInferredPage(const Component& component) const;
  // The page `component` belongs to in its tab-box parent (0: none).
  int InferredPage(const Component& component) const;
  int TabPageCount(const std::string& tab_box) const;
  void PaintComponent(const Shown& shown, Bitmap* image) const;
  void Deliver(const std::string& component, int event, intptr_t a = 0,
               intptr_t b = 0);
  void OnPointer(bool press, int x, int y);
  void OnWheel(int x, int y, int rows);
  void Close();
  // The super list box's first shown row less one.
  int Scroll(const std::string& list) const;
  void ShowRow(const std::string& list, int row, int box_height);
  void OnKey(uint32_t keysym, bool shift);
  void Activate(const std::string& component);
  void ArmSnapshotTimer();

  std::string name_;
  Rect place_;
  velk::platform::WindowHandle window_ = 0;  // the window thread's
  std::unique_ptr<DesktopWindow> desktop_;
  EventSink sink_;
  std::function<void()> close_sink_;
  std::function<bool(uint32_t, bool)> key_sink_;
  std::string pressed_;  // the label under a held button
  std::string focus_;    // the component the keyboard reaches
  int focus_row_ = 0;    // the focused super list box's row
  bool in_step_ = false;
  std::vector<Argb> presented_;  // the image the desktop shows
  bool painted_ = false;
  uint64_t painted_changes_ = 0;  // ShownChanges() at the last frame
  std::vector<ScriptedSnapshot> snapshots_;
  std::string caption_;
  bool enabled_ = true;
  ComponentTree tree_;
  std::map<std::string, ListBox> lists_;
  std::map<std::string, std::pair<std::string, int>> page_of_;
};

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_KIT_WINDOW_H_
