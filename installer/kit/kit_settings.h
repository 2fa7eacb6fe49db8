// The environment settings of the kit: where its UI script and its journal
// are, which clock it runs on, where snapshots go, how large a picture it
// decodes, and whether it may use the desktop and the sound server. Read
// once, at first use.
#ifndef VELK_INSTALLER_KIT_KIT_SETTINGS_H_
#define VELK_INSTALLER_KIT_KIT_SETTINGS_H_

#include <cstdint>
#include <string>

namespace setup::kit {

enum class ClockMode { kReal, kVirtual };

struct KitSettings {
  std::string ui_script;  // SETUP_KIT_UI_SCRIPT: answers to the boxes
  std::string journal;    // SETUP_KIT_JOURNAL: one JSON line per call
  ClockMode clock = ClockMode::kReal;  // SETUP_KIT_CLOCK: "real", "virtual"
  std::string snapshot_dir;            // SETUP_KIT_SNAPSHOT_DIR: PNG snapshots
  uint64_t max_picture_pixels = kDefaultMaxPicturePixels;
  // SETUP_KIT_MAX_PICTURE_PIXELS: a picture of more pixels decodes to none
  bool desktop = true;  // SETUP_KIT_DISPLAY: "none" keeps the kit headless
                        // even when an X display (DISPLAY) is there
  bool sound = true;    // SETUP_KIT_SOUND: "none" journals the music only,
                        // even when a sound server runs

  static constexpr uint64_t kDefaultMaxPicturePixels = 16ull << 20;
};

// The settings of this process; unset or unreadable values keep the default.
const KitSettings& Settings();

// Parses the environment into settings; what Settings() is built from.
KitSettings ReadKitSettings();

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_KIT_SETTINGS_H_
