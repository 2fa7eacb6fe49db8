// The crash-report client API: the six cr* entry points through which the
// rest of the SDK installs, feeds and removes the crash handler, and the
// records they take. They answer small integers, never throw, and are called
// on the game's thread.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_REPORT_API_H_
#define VELK_SDK_COMMON_CRASH_CRASH_REPORT_API_H_

#include <cstdint>
#include <string>

#include "sdk/common/crash/crash_data_item.h"

namespace velk::crash {

// Bits of CrashInstallInfo::flags.
inline constexpr uint32_t kCrashHandlerAll = 0x1FFF;
inline constexpr uint32_t kCrashFaultHandlers = 0x1;  // SIGSEGV, SIGBUS
inline constexpr uint32_t kCrashTerminate = 0x2;      // terminate only
inline constexpr uint32_t kCrashUnexpected = 0x4;     // nothing here
inline constexpr uint32_t kCrashPureCall = 0x8;       // via terminate
inline constexpr uint32_t kCrashNewHandler = 0x10;
inline constexpr uint32_t kCrashInvalidParameter = 0x40;  // nothing here
inline constexpr uint32_t kCrashSigabrt = 0x80;
inline constexpr uint32_t kCrashSigfpe = 0x100;
inline constexpr uint32_t kCrashSigill = 0x200;
inline constexpr uint32_t kCrashSigint = 0x400;  // taken, installs nothing
inline constexpr uint32_t kCrashSigsegv = 0x800;
inline constexpr uint32_t kCrashDontSendReport = 0x8000;
inline constexpr uint32_t kCrashStoreZipArchives = 0x80000;
inline constexpr uint32_t kCrashStartOffline = 0x100000;

// Values of CrashExceptionInfo::exception_type.
enum CrashExceptionType : uint32_t {
  kCrashTypeStructured = 0,
  kCrashTypeTerminate = 1,
  kCrashTypeUnexpected = 2,
  kCrashTypePureCall = 3,
  kCrashTypeNewFailure = 4,
  kCrashTypeInvalidParameter = 6,
  kCrashTypeSigabrt = 7,
  kCrashTypeSigfpe = 8,
  kCrashTypeSigill = 9,
  kCrashTypeSigint = 10,
  kCrashTypeSigsegv = 11,
  kCrashTypeSigterm = 12,
};

// The settings record the caller owns and hands to crInstall. Texts are
// UTF-8 here (the platform's "ANSI" code page).
struct CrashInstallInfo {
  uint32_t size = sizeof(CrashInstallInfo);
  std::string app_name;
  std::string app_version;
  std::string mail_recipient;
  std::string mail_subject;
  std::string passthrough_text_1;
  std::string sender_folder;
  bool (*legacy_callback)(void*) = nullptr;
  uint32_t passthrough_numbers[5] = {0, 0, 0, 0, 0};
  uint32_t flags = 0;
  std::string passthrough_text_2;
  std::string dbghelp_folder;
  uint32_t dump_type = 0;
  std::string unsent_reports_folder;
  std::string passthrough_text_3;
  std::string language_file;
  std::string passthrough_text_4;
  std::string mail_relay;
  std::string custom_icon;
  std::string passthrough_text_5;
  std::string passthrough_text_6;
  std::string config_url;
  std::string meta_upload_url;
  std::string file_upload_url;
  int32_t passthrough_number = 0;
  uint64_t project_id = 0;
  uint64_t uin = 0;
  int32_t log_level = 0;
  uint64_t detail_info_max_size = 0;
  uint32_t vec_config = 0;
};

// What a signal handler knows of a fault: the signal's information and the
// interrupted context, as the kernel handed them over.
struct CrashSignalPointers {
  const void* siginfo = nullptr;  // siginfo_t*
  const void* context = nullptr;  // ucontext_t*
};

// What a handler hands to report generation and the crash callback sees.
struct CrashExceptionInfo {
  uint16_t size = sizeof(CrashExceptionInfo);
  const CrashSignalPointers* exception_pointers = nullptr;
  uint32_t exception_type = 0;
  uint32_t seh_code = 0;
  uint32_t fpe_subcode = 0;
  const char16_t* expression = nullptr;
  const char16_t* function = nullptr;
  const char16_t* file = nullptr;
  uint32_t line = 0;
  uint32_t manual = 0;
  int32_t sender_process = 0;  // out: the sender's process id, 0 for none
};

inline constexpr uint32_t kCrashStagePrepare = 10;
inline constexpr uint32_t kCrashStageHandedOver = 20;

// The crash callback's argument.
struct CrashCallbackInfo {
  uint16_t size = sizeof(CrashCallbackInfo);
  uint32_t stage = 0;
  const char16_t* error_report_folder = nullptr;
  CrashExceptionInfo* exception_info = nullptr;
  void* user_param = nullptr;
  uint32_t continue_execution = 0;  // in and out
};

// The crash callback: 0 cancels the report, 1 lets it proceed without
// further callbacks, 2 proceeds and asks for the next stage.
//
// It runs inside the crash handler, most often inside a signal handler with
// every other thread of the process stopped: it must not allocate or free,
// use stdio, a formatter or a logger, take a lock, load a module or throw.
// Writing into buffers prepared in advance (crAddData's items) is what it is
// for.
using CrashCallback = int (*)(CrashCallbackInfo* info);

int crInstall(const CrashInstallInfo* info);
int crUninstall();
int crSetOfflineMode(bool offline);
int crSetCrashCallback(CrashCallback callback, void* user_param);
int crAddFile(const char16_t* path);
CrashDataItem* crAddData(const char* name, uint32_t size);

// The user parameter the installed handler's callback gets (null without a
// handler or a callback); for tests.
void* crCrashCallbackParamForTesting();

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_REPORT_API_H_
