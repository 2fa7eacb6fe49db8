/*
 * Turns the system version into a small ordinal code and uses that code to gate the input-method
 * switch. The switch opens the text services, returns early when the wanted state already holds,
 * and otherwise makes sure the Chinese US layout is enabled. It then either activates that
 * layout's profile, when it is the active one, or deactivates profiles one by one, asking for the
 * state again after each.
 */
#include "sdk/common/os_helper.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "sdk/common/velk_log.h"

namespace velk {
namespace {

constexpr uint16_t kSimplifiedChinese = 2052;
constexpr char kChineseUsLayout[] = "0804:00000409";
constexpr uint64_t kChineseUsLayoutHandle = 0x04090804;

// Each row is a lower bound, so newer systems must come first: with {5, 6, 0, 0} on top, 6.3 would
// also get 5.
struct VersionStep {
  int32_t code;
  uint32_t major, minor, service_pack;
};

// Tried in this order; the first that holds gives the code.
constexpr VersionStep kVersionSteps[] = {
    {12, 10, 0, 0}, {11, 6, 3, 0}, {10, 6, 2, 0}, {9, 6, 1, 1},
    {8, 6, 1, 0},   {7, 6, 0, 2},  {6, 6, 0, 1},  {5, 6, 0, 0},
    {4, 5, 1, 3},   {3, 5, 1, 2},  {2, 5, 1, 1},  {1, 5, 1, 0},
};

// The four-iterator std::equal also compares lengths. The casts matter because tolower is
// undefined for negative char values.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// True when the Chinese input processor cannot take the keys.
bool DesiredStateHolds(platform::TextServices& services) {
  std::optional<uint16_t> language = services.CurrentInputLanguage();
  // An unreadable language counts as not holding, so the switch goes on to its later steps.
  if (!language) return false;
  if (*language != kSimplifiedChinese) return true;
  std::optional<uint16_t> active =
      services.DefaultProcessorActiveLanguage(kSimplifiedChinese);
  return active && *active == 0;
}

bool InstallChineseUsLayout(platform::TextServices& services) {
  std::optional<std::vector<std::string>> enabled =
      services.EnabledLayoutsOrTips();
  if (!enabled) return false;
  for (const std::string& id : *enabled) {
    if (EqualsIgnoringCase(id, kChineseUsLayout)) return true;
  }
  return services.InstallLayoutOrTip(kChineseUsLayout);
}

}  // namespace

int32_t osHelper::ComputeOSVersion(const platform::OsVersion& version) {
  for (const VersionStep& step : kVersionSteps) {
    if (platform::IsVersionAtLeast(version, step.major, step.minor,
                                   step.service_pack)) {
      return step.code;
    }
  }
  return version.workstation ? 0 : 13;
}

int32_t osHelper::GetOSVersion() {
  // A function-local static is initialized once, even when several threads call first together.
  static const int32_t code = ComputeOSVersion(platform::HostOsVersion());
  return code;
}

bool osHelper::IsOSWin8() {
  int32_t code = GetOSVersion();
  VELK_LOGF(1, "[osHelper]IsOSWin8, ver:%d", code);
  return code > 9;
}

bool osHelper::SwitchImeOnWin8Plus() {
  return SwitchImeOnWin8Plus(GetOSVersion(), &platform::OpenTextServices);
}

bool osHelper::SwitchImeOnWin8Plus(
    int32_t version_code, std::unique_ptr<platform::TextServices> (*open)()) {
  // Tested before `open`, so older systems never have their text services opened.
  if (version_code < 10) return false;
  std::unique_ptr<platform::TextServices> services = open();
  if (!services) return false;
  if (DesiredStateHolds(*services)) return true;
  if (!InstallChineseUsLayout(*services)) return false;

  std::optional<platform::KeyboardProfile> active =
      services->ActiveKeyboardProfile();
  if (active && active->type == platform::kProfileKeyboardLayout &&
      active->null_class_id && active->layout == kChineseUsLayoutHandle) {
    services->ActivateProfile(*active);
    return true;
  }
  // Each deactivation moves on to the next enabled profile; there are no
  // more useful attempts than enabled input processors.
  int attempts = services->CountEnabledProcessorProfiles(kSimplifiedChinese);
  // With no profiles the loop is skipped and the result is false. A failed deactivation uses up
  // its attempt without asking for the state.
  for (int i = 0; i < attempts; ++i) {
    if (services->DeactivateActiveKeyboardProfile() &&
        DesiredStateHolds(*services)) {
      return true;
    }
  }
  return false;
}

}  // namespace velk
