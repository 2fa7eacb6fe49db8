// The mediator's side of the crash handler: install it from the start-up
// information, give it the callback, the data items and the extra files, and
// remove it at finalize. The callback runs inside the crash handler.
#include <cstdlib>
#include <string>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "sdk/common/common_info.h"
#include "sdk/common/crash/crash_report_api.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk/utils/velk_utils_pimpl.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace velk {

using Pimpl = VelkGameMediator::Pimpl;
namespace key = common_info_key;

namespace {

constexpr uint32_t kMaxCrashFiles = 12;
// The crash-report service; a setting, with its three addresses below it.
constexpr char kDefaultCrashServiceUrl[] = "https://crash.velk.invalid/crash";

std::string CrashServiceUrl() {
  std::string url = platform::EnvironmentOr("VELK_CRASH_SERVICE_URL",
                                            kDefaultCrashServiceUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Replaces every `marker` in `path` by `folder`, with a separator after it
// when the path has none there.
void ReplaceMarker(std::u16string* path, const std::u16string& marker,
                   const std::u16string& folder) {
  size_t at = path->find(marker);
  if (at == std::u16string::npos) return;
  std::u16string value = folder;
  size_t after = at + marker.size();
  if (after >= path->size() ||
      ((*path)[after] != u'/' && (*path)[after] != u'\\')) {
    value += u"/";
  }
  for (; at != std::u16string::npos;
       at = path->find(marker, at + value.size())) {
    path->replace(at, marker.size(), value);
  }
}

// Expands %NAME% from the environment; an unknown name stays as it is.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('%', at);
    size_t close = open == std::string::npos ? std::string::npos
                                             : text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(at);
      break;
    }
    std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    out += text.substr(at, open - at);
    if (value != nullptr) {
      out += value;
      at = close + 1;
    } else {
      out += '%';
      at = open + 1;
    }
  }
  return out;
}

}  // namespace

bool Pimpl::ExpandCrashFilePath(const std::u16string& path,
                                std::u16string* out) {
  CommonInfo& store = CommonInfo::Instance();
  std::u16string expanded = path;
  ReplaceMarker(&expanded, u"%PLATFORM_PATH%",
                store.GetWStringValue(key::kAppPath));
  ReplaceMarker(&expanded, u"%GAME_INSTALL_PATH%",
                store.GetWStringValue(key::kGameInstallPath));
  *out = Utf8ToWide(ExpandEnvironment(WideToUtf8(expanded)));
  return true;
}

int Pimpl::VelkCrashMainCallback(crash::CrashCallbackInfo* info) {
  // Inside the crash handler: the debugger output only, never the logger.
  platform::OutputDebugText("[VelkGameMediator] VelkCrashMainCallback called");
  if (info == nullptr) {
    platform::OutputDebugText(
        "[VelkGameMediator] VelkCrashMainCallback, crash info empty, callback "
        "will not be called");
    return 1;
  }
  if (info->stage == crash::kCrashStagePrepare) {
    auto* self = static_cast<Pimpl*>(info->user_param);
    if (info->exception_info != nullptr && self != nullptr) {
      self->Utils().CallCrashCallback(info->exception_info->exception_pointers);
    } else {
      platform::OutputDebugText(
          "[VelkGameMediator] VelkCrashMainCallback, crash info empty, "
          "callback will not be called");
    }
  }
  return 1;
}

bool Pimpl::InitCrashRpt(uint32_t detail_buffer_size) {
  CommonInfo& store = CommonInfo::Instance();
  crash::CrashInstallInfo info;
  uint64_t game_id = store.GetLongValue(key::kGameId);
  info.app_name = "VelkPlatformGame_" + std::to_string(game_id);
  GetPLCHVersionInfo(&info.app_version);
  info.flags = crash::kCrashHandlerAll;
  std::string service = CrashServiceUrl();
  info.config_url = service + "/query_crash_config.php";
  info.meta_upload_url = service + "/upload_crash_meta.php";
  info.file_upload_url = service + "/upload_crash_file.php";
  info.project_id = game_id;
  info.uin = store.GetLongValue(key::kPlatformAccountId);
  info.log_level = log_level_;
  // The utilities take a comment item besides the detail buffer: the bound
  // holds both, or the detail buffer could never be made.
  info.detail_info_max_size = static_cast<uint64_t>(detail_buffer_size) +
                              VelkUtils::Pimpl::kCommentBufferSize;
  info.vec_config = 3;
  int result = crash::crInstall(&info);
  if (result != 0) {
    VELK_LOGF_ERROR("[VelkGameMediator] InitCrashRpt fail, %d.", result);
    return false;
  }
  VELK_LOG_TRACE("[VelkGameMediator] InitCrashRpt success");
  return true;
}

bool Pimpl::SetupCrashFileLists(const std::vector<std::string>& files) {
  if (!crash_handler_installed_) {
    VELK_LOG_ERROR(
        "[VelkGameMediator] SetupCrashFileLists should be called after crash "
        "init.");
    return false;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == kMaxCrashFiles) {
      VELK_LOGF_ERROR(
          "[VelkGameMediator] SetupCrashFileLists can only set [%u] files",
          kMaxCrashFiles);
      break;
    }
    std::u16string expanded;
    if (!ExpandCrashFilePath(Utf8ToWide(files[i]), &expanded)) {
      VELK_LOGF_ERROR(
          "[VelkCrashSender] SetupCrashFileLists expanded fail, [%s]",
          files[i].c_str());
      continue;
    }
    VELK_LOGF_TRACE(
        "[VelkCrashSender] SetupCrashFileLists add expanded file to list, [%s] "
        "-> [%s], use other crash = %s",
        files[i].c_str(), WideToUtf8(expanded).c_str(), "false");
    crash::crAddFile(expanded.c_str());
  }
  return true;
}

void Pimpl::SetupCrashReportSystem(const CrashInstallInfo& settings) {
  VELK_LOG_TRACE("[VelkGameMediator] SetupCrashReportSystem, now start.");
  if (!crash_handler_installed_) {
    // The utilities ask the handler for their data items.
    CrashDataHooks hooks;
    hooks.add_data = [](const char* name, uint32_t size) {
      return crash::crAddData(name, size);
    };
    // Runs inside the crash handler: the storage helper's marker write uses
    // signal-safe calls only.
    hooks.save_game_crashed_marker = [] {
      return StorageXkqHelper::Instance().SaveGameCrashedIdentifyFile();
    };
    Utils().SetCrashDataHooks(std::move(hooks));
    crash_handler_installed_ = InitCrashRpt(settings.detail_buffer_size);
  }
  if (!crash_handler_installed_) {
    VELK_LOG_ERROR(
        "[VelkGameMediator] SetupCrashReportSystem, crash not install, stop");
    return;
  }
  crash::crSetOfflineMode(settings.offline);
  VELK_LOGF_TRACE(
      "[VelkGameMediator] SetupCrashReportSystem, callback_switch=%s, detail "
      "buffer size=%u, file_count=%u",
      settings.callback_switch ? "on" : "off", settings.detail_buffer_size,
      static_cast<uint32_t>(settings.files.size()));
  crash::crSetCrashCallback(&Pimpl::VelkCrashMainCallback, this);
  if (settings.callback_switch && settings.detail_buffer_size != 0) {
    Utils().SetCrashDetailBufferSize(settings.detail_buffer_size);
  } else {
    VELK_LOG_ERROR(
        "[VelkGameMediator] SetupCrashReportSystem, callback will not work due "
        "to switch or buffer size setting");
  }
  // Files are added once: the information comes twice.
  if (!crash_files_added_) {
    SetupCrashFileLists(settings.files);
    crash_files_added_ = true;
  }
  VELK_LOG_TRACE("[VelkGameMediator] SetupCrashReportSystem, success.");
}

Pimpl::~Pimpl() {
  // A game that never finalizes keeps the handler past this object: a crash
  // while the process exits must not call back into it.
  if (crash_handler_installed_) crash::crSetCrashCallback(nullptr, nullptr);
}

void Pimpl::UninstallCrashHandler() {
  if (!crash_handler_installed_) return;
  crash::crUninstall();
  Utils().SetCrashDataHooks(CrashDataHooks{});
  crash_handler_installed_ = false;
  crash_files_added_ = false;
  crash_install_info_.reset();
}

}  // namespace velk
