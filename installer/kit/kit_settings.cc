/*
 * Reads the kit's environment variables into one struct. Settings() keeps its first reading for
 * the life of the process, so a later change of the environment shows only through
 * ReadKitSettings().
 */
#include "installer/kit/kit_settings.h"

#include <charconv>

#include "platform/environment.h"

namespace setup::kit {

KitSettings ReadKitSettings() {
  KitSettings settings;
  settings.ui_script = velk::platform::EnvironmentOr("SETUP_KIT_UI_SCRIPT", "");
  settings.journal = velk::platform::EnvironmentOr("SETUP_KIT_JOURNAL", "");
  settings.snapshot_dir =
      velk::platform::EnvironmentOr("SETUP_KIT_SNAPSHOT_DIR", "");
  if (velk::platform::EnvironmentOr("SETUP_KIT_CLOCK", "") == "virtual")
    settings.clock = ClockMode::kVirtual;
  settings.desktop =
      velk::platform::EnvironmentOr("SETUP_KIT_DISPLAY", "") != "none";
  settings.sound =
      velk::platform::EnvironmentOr("SETUP_KIT_SOUND", "") != "none";
  std::string bound =
      velk::platform::EnvironmentOr("SETUP_KIT_MAX_PICTURE_PIXELS", "");
  uint64_t value = 0;
  auto [end, error] =
      std::from_chars(bound.data(), bound.data() + bound.size(), value);
  // The whole text must be digits: "12x" stops from_chars before the end, and "-5" is an error
  // since an unsigned value takes no sign.
  if (!bound.empty() && error == std::errc() &&
      end == bound.data() + bound.size() && value > 0)
    settings.max_picture_pixels = value;
  return settings;
}

const KitSettings& Settings() {
  static const KitSettings* settings = new KitSettings(ReadKitSettings());
  return *settings;
}

}  // namespace setup::kit
