// The mediator's component loader: which optional component libraries to
// load, decided by the platform's switch list with velk.cfg as fallback, and
// one QoS record of their load times at start-up and one at shut-down.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_COMPONENT_LOADER_GAME_COMPONENT_LOADER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_COMPONENT_LOADER_GAME_COMPONENT_LOADER_H_

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/modules/velk_sdk_game/component_loader/game_dll_loader.h"

namespace velk {

inline constexpr int32_t kQosComponentTimingId = 16402;

// The record of one LoadAll or UnloadAll: names and milliseconds, largest
// first, each text at most 127 characters.
class ComponentTimingReport {
 public:
  void Add(const std::string& name, uint32_t ms) {
    entries_.emplace_back(name, ms);
  }
  // Without entries: false and nothing in `record`.
  bool Pack(int32_t value, qos::QosRecord* record);

 private:
  std::vector<std::pair<std::string, uint32_t>> entries_;
};

// Game thread only (VelkInitialize, VelkFinalize, the start-up
// information); no lock.
class GameComponentLoader {
 public:
  struct Outside {
    ComponentPlaces places;
    // velk.cfg's "ComponentLoader" switch of a component.
    std::function<bool(const std::string& name)> cfg_enabled;
    std::function<uint32_t()> tick_ms;
    std::function<void(const qos::QosRecord&)> report;
  };
  static Outside LibraryOutside();

  GameComponentLoader();
  explicit GameComponentLoader(Outside outside);

  // Reads a switch list (a JSON string holding an array of {"name", "load"});
  // the first entry for a name wins, also across lists.
  void LoadOssConfig(const Json::Value& config);
  void LoadAll();
  void UnloadAll();

  bool IsLoaded(const std::u16string& name) const;

 private:
  void Send(ComponentTimingReport& report, int32_t value);

  Outside outside_;
  std::vector<std::shared_ptr<IComponentLoader>> loaders_;
  std::map<std::u16string, std::pair<std::u16string, bool>> switches_;
};

// Parses the switch list's text into (name, load) pairs in order; false with
// the log line's reason when the text is not a list. Exposed for the fuzz
// target.
bool ParseComponentSwitchList(
    const std::string& text,
    std::vector<std::pair<std::string, bool>>* entries);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_COMPONENT_LOADER_GAME_COMPONENT_LOADER_H_
