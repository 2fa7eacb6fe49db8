// One copy of the crash component in a library of its own, built twice, so
// that a test can load two copies into one process as two copies of the SDK
// library would be.
#include <string>

#include "sdk/common/crash/crash_handler.h"
#include "sdk/common/crash/crash_report_api.h"

extern "C" {

__attribute__((visibility("default"))) int CopyInstall(const char* sender,
                                                       const char* unsent) {
  velk::crash::CrashInstallInfo info;
  info.app_name = "VelkPlatformGame_7";
  info.app_version = "1.0.0.0";
  info.sender_folder = sender;
  info.unsent_reports_folder = unsent;
  info.log_level = 4;
  return velk::crash::crInstall(&info);
}

__attribute__((visibility("default"))) int CopyUninstall() {
  return velk::crash::crUninstall();
}

// 1 when this copy's handler is the most recently installed one.
__attribute__((visibility("default"))) int CopyIsLastInstance() {
  velk::crash::CCrashHandler* handler = velk::crash::CurrentCrashHandler();
  return handler != nullptr && handler->IsLastInstance() ? 1 : 0;
}

__attribute__((visibility("default"))) int CopyIsFirst() {
  velk::crash::CCrashHandler* handler = velk::crash::CurrentCrashHandler();
  return handler != nullptr && handler->is_first_copy() ? 1 : 0;
}

}  // extern "C"
