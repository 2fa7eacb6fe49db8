// The kit's program window without a screen: its caption, place and enabled
// state, the component tree, tab pages, the super list box's columns, rows
// and ticks, and the kit's calls that would touch the screen, the sound or
// the shell (element commands, the window effect, blur-behind, "open", MP3
// play and pause), each journalled instead. Scripted events (the UI script's
// "events") reach the window at their virtual time. Window thread only.
#ifndef VELK_INSTALLER_KIT_KIT_WINDOW_H_
#define VELK_INSTALLER_KIT_KIT_WINDOW_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/kit/components.h"
#include "installer/kit/raster.h"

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

struct ListColumn {
  int width = 0;
  std::string header;
};

class KitWindow {
 public:
  KitWindow(std::string name, const Rect& place);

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
  const std::vector<ListColumn>& Columns(const std::string& list) const;

  // Calls the kit makes for the screen, the sound and the shell: journalled.
  void ElementCommand(const std::string& component, char command, int value);
  void DrawnElementCommand(int32_t element, char command, int value);
  void WindowEffect(const std::string& skin, int a, int b, int c);
  // The accent record {state, flags, gradient colour, animation id}.
  void SetAccent(uint32_t state, uint32_t flags, uint32_t color,
                 uint32_t animation);
  void ShellOpen(const std::string& target);
  void PlayMp3(const std::string& file);
  void PauseMp3();
  void ResumeMp3();

  // The window's components as flat boxes (no text) at their places, the
  // shown page's members only, each box's grey from its name; saved as the
  // snapshot `name` when a snapshot folder is set. False without one.
  bool SnapshotPage(const std::string& tab_box, const std::string& name);

  // Which page of `tab_box` a component shows on (0: every page).
  void SetPageOf(const std::string& component, const std::string& tab_box,
                 int page);

 private:
  struct ListBox {
    std::vector<ListColumn> columns;
    std::vector<std::vector<std::string>> rows;  // index 0: row 1
    std::vector<bool> ticks;
  };

  std::string name_;
  Rect place_;
  std::string caption_;
  bool enabled_ = true;
  ComponentTree tree_;
  std::map<std::string, ListBox> lists_;
  std::map<std::string, std::pair<std::string, int>> page_of_;
};

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_KIT_WINDOW_H_
