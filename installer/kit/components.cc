/*
 * Keeps components in a map keyed by name, with the hierarchy held only as parent names. Each
 * successful change updates the map, then bumps the shared change count, then writes a journal
 * record; a refused change does none of these. Readers get pointers into the map, which stay valid
 * until that component is destroyed.
 */
#include "installer/kit/components.h"

#include <algorithm>
#include <vector>

#include "installer/kit/changes.h"
#include "installer/kit/journal.h"

namespace setup::kit {
namespace {

nlohmann::json PlaceJson(const Rect& place) {
  return {place.x, place.y, place.width, place.height};
}

}  // namespace

bool ComponentTree::Create(const std::string& name, const std::string& kind,
                           const std::string& parent, const Rect& place) {
  if (name.empty() || components_.count(name) != 0 ||
      (!parent.empty() && components_.count(parent) == 0))
    return false;
  // The counter never goes back, so an order is not reused after Destroy. As the parent must
  // already exist, its order is lower than the child's.
  components_[name] = {name, kind, parent, place, {}, ++created_};
  NoteShownChange();
  Journal::Get().Record("CreateComponent", {{"name", name},
                                            {"kind", kind},
                                            {"parent", parent},
                                            {"place", PlaceJson(place)}});
  return true;
}

bool ComponentTree::SetProperty(const std::string& name, const std::string& key,
                                const std::string& value) {
  auto it = components_.find(name);
  if (it == components_.end()) return false;
  it->second.properties[key] = value;
  NoteShownChange();
  Journal::Get().Record("SetProperty",
                        {{"name", name}, {"key", key}, {"value", value}});
  return true;
}

bool ComponentTree::Move(const std::string& name, const Rect& place) {
  auto it = components_.find(name);
  if (it == components_.end()) return false;
  it->second.place = place;
  NoteShownChange();
  Journal::Get().Record("MoveComponent",
                        {{"name", name}, {"place", PlaceJson(place)}});
  return true;
}

bool ComponentTree::Destroy(const std::string& name) {
  if (components_.count(name) == 0) return false;
  // The list grows while it is walked: for a with child b and grandchild c it becomes a, b, c.
  // Names are gathered first because erasing inside the map loop would invalidate its iterator.
  std::vector<std::string> doomed = {name};
  for (size_t i = 0; i < doomed.size(); ++i) {
    for (const auto& [child, component] : components_) {
      if (component.parent == doomed[i]) doomed.push_back(child);
    }
  }
  for (const std::string& gone : doomed) components_.erase(gone);
  NoteShownChange();
  // One record covers the whole subtree; the descendants get none of their own.
  Journal::Get().Record("DestroyComponent", {{"name", name}});
  return true;
}

const Component* ComponentTree::Find(const std::string& name) const {
  auto it = components_.find(name);
  return it == components_.end() ? nullptr : &it->second;
}

std::optional<std::string> ComponentTree::Property(
    const std::string& name, const std::string& key) const {
  const Component* component = Find(name);
  if (component == nullptr) return std::nullopt;
  auto it = component->properties.find(key);
  if (it == component->properties.end()) return std::nullopt;
  return it->second;
}

std::vector<const Component*> ComponentTree::InOrder() const {
  std::vector<const Component*> all;
  all.reserve(components_.size());
  for (const auto& [name, component] : components_) all.push_back(&component);
  // The map iterates by name, so creation order has to be restored here.
  std::sort(all.begin(), all.end(), [](const Component* a, const Component* b) {
    return a->order < b->order;
  });
  return all;
}

}  // namespace setup::kit
