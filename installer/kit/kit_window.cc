#include "installer/kit/kit_window.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "installer/kit/journal.h"
#include "installer/kit/ui_script.h"

namespace setup::kit {
namespace {

constexpr char kPageProperty[] = "page";

// A grey per name, so boxes that overlap stay apart in a snapshot.
Argb BoxColor(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  uint8_t grey = static_cast<uint8_t>(64 + hash % 160);
  return MakeArgb(255, grey, grey, grey);
}

}  // namespace

std::vector<ScriptedEvent> LoadScriptedEvents(const std::string& path) {
  std::vector<ScriptedEvent> events;
  if (!ReadUiScriptEntries(
          path, "events", false, [&events](const nlohmann::json& entry) {
            ScriptedEvent event;
            event.at_ms = entry.at("at_ms").get<uint64_t>();
            event.close = entry.value("close", false);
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
}

void KitWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  Journal::Get().Record("WindowCaption", {{"text", caption}});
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
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

std::string KitWindow::Text(const std::string& component,
                            const std::string& key) const {
  return tree_.Property(component, key).value_or("");
}

void KitWindow::SwitchPage(const std::string& tab_box, int page) {
  SetNumber(tab_box, kPageProperty, page);
}

int KitWindow::Page(const std::string& tab_box) const {
  return static_cast<int>(Number(tab_box, kPageProperty));
}

void KitWindow::AddColumn(const std::string& list, int width,
                          const std::string& header) {
  lists_[list].columns.push_back({width, header});
  Journal::Get().Record("ListColumn",
                        {{"name", list}, {"width", width}, {"header", header}});
}

int KitWindow::AddRow(const std::string& list) {
  ListBox& box = lists_[list];
  box.rows.emplace_back(box.columns.size());
  box.ticks.push_back(false);
  int row = static_cast<int>(box.rows.size());
  Journal::Get().Record("ListRow", {{"name", list}, {"row", row}});
  return row;
}

void KitWindow::SetCell(const std::string& list, int row, int column,
                        const std::string& text) {
  ListBox& box = lists_[list];
  if (row < 1 || row > static_cast<int>(box.rows.size()) || column < 1) return;
  std::vector<std::string>& cells = box.rows[row - 1];
  if (static_cast<size_t>(column) > cells.size()) cells.resize(column);
  cells[column - 1] = text;
  Journal::Get().Record(
      "ListCell",
      {{"name", list}, {"row", row}, {"column", column}, {"text", text}});
}

std::string KitWindow::Cell(const std::string& list, int row,
                            int column) const {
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
  Journal::Get().Record("ListTick",
                        {{"name", list}, {"row", row}, {"ticked", ticked}});
}

bool KitWindow::Tick(const std::string& list, int row) const {
  auto it = lists_.find(list);
  return it != lists_.end() && row >= 1 &&
         row <= static_cast<int>(it->second.ticks.size()) &&
         it->second.ticks[row - 1];
}

int KitWindow::RowCount(const std::string& list) const {
  auto it = lists_.find(list);
  return it == lists_.end() ? 0 : static_cast<int>(it->second.rows.size());
}

const std::vector<ListColumn>& KitWindow::Columns(
    const std::string& list) const {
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

void KitWindow::DrawnElementCommand(int32_t element, char command, int value) {
  Journal::Get().Record("ElementCommand", {{"element", element},
                                           {"command", std::string(1, command)},
                                           {"value", value}});
}

void KitWindow::WindowEffect(const std::string& skin, int a, int b, int c) {
  Journal::Get().Record("WindowEffect",
                        {{"name", skin}, {"values", {a, b, c}}});
}

void KitWindow::SetAccent(uint32_t state, uint32_t flags, uint32_t color,
                          uint32_t animation) {
  Journal::Get().Record("WindowAccent", {{"attribute", 19},
                                         {"state", state},
                                         {"flags", flags},
                                         {"color", color},
                                         {"animation", animation}});
}

void KitWindow::ShellOpen(const std::string& target) {
  Journal::Get().Record("ShellOpen", {{"verb", "open"}, {"target", target}});
}

void KitWindow::PlayMp3(const std::string& file) {
  Journal::Get().Record("Mp3", {{"action", "play"}, {"file", file}});
}

void KitWindow::PauseMp3() {
  Journal::Get().Record("Mp3", {{"action", "pause"}});
}

void KitWindow::ResumeMp3() {
  Journal::Get().Record("Mp3", {{"action", "resume"}});
}

void KitWindow::SetPageOf(const std::string& component,
                          const std::string& tab_box, int page) {
  page_of_[component] = {tab_box, page};
}

bool KitWindow::SnapshotPage(const std::string& tab_box,
                             const std::string& name) {
  auto image = Bitmap::Create(place_.width, place_.height);
  if (image == nullptr) return false;
  Graphics graphics(image.get());
  graphics.Clear(MakeArgb(255, 32, 32, 32));
  int page = Page(tab_box);
  // Places are inside the parent: a box is drawn at its parents' sum.
  std::function<bool(const Component&, int*, int*)> origin =
      [&](const Component& c, int* x, int* y) {
        *x += c.place.x;
        *y += c.place.y;
        if (c.parent.empty()) return true;
        const Component* parent = tree_.Find(c.parent);
        return parent != nullptr && origin(*parent, x, y);
      };
  for (const auto& [component, owner] : page_of_) {
    if (owner.first != tab_box || owner.second != page) continue;
    const Component* c = tree_.Find(component);
    if (c == nullptr) continue;
    int x = 0, y = 0;
    if (!origin(*c, &x, &y)) continue;
    graphics.FillRectangle(Brush::Solid(BoxColor(component)),
                           {x, y, c->place.width, c->place.height});
  }
  Journal::Get().Record("Snapshot", {{"name", name}, {"page", page}});
  return Snapshot(*image, name);
}

}  // namespace setup::kit
