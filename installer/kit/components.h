// The window kit's components without a screen: each has a name, a kind
// ("picture button", "label", "progress bar"...), a parent, a place and a bag
// of properties; a program finds them by name. Every change is journalled,
// so a test reads what the window would have shown. Window thread only.
#ifndef VELK_INSTALLER_KIT_COMPONENTS_H_
#define VELK_INSTALLER_KIT_COMPONENTS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/kit/raster.h"

namespace setup::kit {

struct Component {
  std::string name;
  std::string kind;
  std::string parent;  // empty: the window itself
  Rect place;
  std::map<std::string, std::string> properties;
  uint64_t order = 0;  // creation order: parents come before children
};

class ComponentTree {
 public:
  // False, with nothing changed, for an empty or taken name or a parent
  // that does not exist.
  bool Create(const std::string& name, const std::string& kind,
              const std::string& parent, const Rect& place);
  // False when there is no such component.
  bool SetProperty(const std::string& name, const std::string& key,
                   const std::string& value);
  bool Move(const std::string& name, const Rect& place);
  // Removes the component and everything below it; false when there is none.
  bool Destroy(const std::string& name);

  const Component* Find(const std::string& name) const;
  // Every component in creation order.
  std::vector<const Component*> InOrder() const;
  std::optional<std::string> Property(const std::string& name,
                                      const std::string& key) const;

 private:
  std::map<std::string, Component> components_;
  uint64_t created_ = 0;
};

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_COMPONENTS_H_
