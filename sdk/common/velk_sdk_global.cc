/*
 * Holds two process-wide values, the SDK type and the platform state, and finds a file by trying a
 * short list of folders. The values live in atomics behind a shared Pimpl, and the SDK type is
 * also copied into CommonInfo for readers that go there. The file search takes its last folder
 * from CommonInfo too, so its result depends on whether the application folder has been filed by
 * then.
 */
#include "sdk/common/velk_sdk_global.h"

#include <atomic>
#include <vector>

#include "platform/file_system.h"
#include "sdk/common/common_info.h"
#include "sdk/common/path_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

namespace velk {

// Each field is one 32-bit value written during start-up before the
// components run; atomics keep later readers on other threads well-defined.
class VelkSDKGlobal::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  // Tells whether something exists at the path. Any kind other than kMissing counts, so a folder
  // of that name is a hit as well.
  static bool IsFileExist(const std::u16string& path) {
    std::string native = WideToUtf8(path);
    VELK_LOGF(1, "[VelkSDKGlobal]IsFileExist, file_path = [%s]",
              native.c_str());
    if (path.empty()) {
      VELK_LOGF(5, "[VelkSDKGlobal]IsFileExist, input param is invalid");
      return false;
    }
    std::string strict;
    // The log text uses the plain conversion, but the lookup uses the strict one: a path that the
    // strict conversion refuses is reported as missing and the file system is not asked.
    bool exists = WideToUtf8Strict(path, &strict) &&
                  platform::KindOf(strict) != platform::PathKind::kMissing;
    VELK_LOGF(1, "[VelkSDKGlobal]IsFileExist, ret = [%u]", exists ? 1 : 0);
    return exists;
  }

  // Stays 0 until SetVelkSDKType stores kVelkSdkTypeGame, so 0 means that no side has been set.
  std::atomic<int32_t> sdk_type{0};
  std::atomic<int32_t> platform_system_state{kPlatformStateOnline};
};

VelkSDKGlobal& VelkSDKGlobal::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkSDKGlobal* const instance = new VelkSDKGlobal;
  return *instance;
}

VelkSDKGlobal::VelkSDKGlobal() : pimpl_(std::make_shared<Pimpl>()) {}

VelkSDKGlobal::~VelkSDKGlobal() = default;

void VelkSDKGlobal::SetVelkSDKType() {
  if (!pimpl_) return;
  VELK_LOGF(1, "[VelkSDKGlobal]SetVelkSDKType, type = [%u]", kVelkSdkTypeGame);
  // The common store is filled before the field, so the field does not announce type 1 ahead of
  // the store.
  CommonInfo::Instance().SetIntValue(common_info_key::kSdkType,
                                     kVelkSdkTypeGame);
  pimpl_->sdk_type = kVelkSdkTypeGame;
}

int32_t VelkSDKGlobal::GetVelkSDKType() const {
  return pimpl_ ? pimpl_->sdk_type.load() : 0;
}

void VelkSDKGlobal::SetPlatformSystemState(int32_t state) {
  if (!pimpl_) return;
  VELK_LOGF(1, "[VelkSDKGlobal]SetPlatformSystemState, state = [%u]",
            static_cast<uint32_t>(state));
  pimpl_->platform_system_state = state;
}

int32_t VelkSDKGlobal::GetPlatformSystemState() const {
  return pimpl_ ? pimpl_->platform_system_state.load() : kPlatformStateOnline;
}

// Worked out from the current state at each call, so leaving state 2 ends offline mode at once;
// state 3 (exit) does not count as offline.
bool VelkSDKGlobal::IsOfflineMode() const {
  return pimpl_ && pimpl_->platform_system_state == kPlatformStateOffline;
}

// Builds the folder list first, then returns at the first folder that holds the file. A refused
// argument leaves both outputs untouched.
bool VelkSDKGlobal::GetVelkModulePath(const std::u16string& file_name,
                                      std::u16string* file_path,
                                      std::u16string* folder) const {
  if (!pimpl_) return false;
  if (file_name.empty() || file_path == nullptr) {
    VELK_LOGF(5, "[VelkSDKGlobal]GetVelkModulePath, input param is invalid");
    return false;
  }
  VELK_LOGF(1, "[VelkSDKGlobal]GetVelkModulePath, file_name = [%s]",
            WideToUtf8(file_name).c_str());
  std::vector<std::u16string> folders;
  std::u16string candidate;
  // A folder that cannot be determined is left out of the list, and the search goes on with the
  // others.
  if (GetCurrentModuleFolder(&candidate)) folders.push_back(candidate);
  if (GetExeDirectory(&candidate)) folders.push_back(candidate);
  // Taken as it stands, also when empty: the search then ends at the root.
  folders.push_back(
      CommonInfo::Instance().GetWStringValue(common_info_key::kAppPath));
  // The list has at least the application folder, so file_path is written at least once. It
  // doubles as the working variable and changes even when nothing is found, whereas folder is
  // written on a hit.
  for (const std::u16string& dir : folders) {
    *file_path = dir + u"/" + file_name;
    if (!Pimpl::IsFileExist(*file_path)) continue;
    VELK_LOGF(1, "[VelkSDKGlobal]GetVelkModulePath, file_path = [%s]",
              WideToUtf8(*file_path).c_str());
    if (folder != nullptr) {
      *folder = dir;
      VELK_LOGF(1, "[VelkSDKGlobal]GetVelkModulePath, parent_path = [%s]",
                WideToUtf8(dir).c_str());
    }
    return true;
  }
  return false;
}

}  // namespace velk
