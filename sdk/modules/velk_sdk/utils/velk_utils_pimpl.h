// The utilities' state and work. Game thread for the interface; the server
// time, image and country tasks run on pool workers, the crash callback on
// the crash reporter's thread. `lock_` guards the server-time record and the
// country-code cache and query state.
#ifndef VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_UTILS_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_UTILS_PIMPL_H_

#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/common/frame_work.h"
#include "sdk/modules/velk_sdk/utils/crash_data_hooks.h"
#include "sdk/modules/velk_sdk/utils/dirty_check_utility.h"
#include "sdk/modules/velk_sdk/utils/velk_crash_buffer_impl.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"

namespace velk {

class VelkUtils::Pimpl : public std::enable_shared_from_this<VelkUtils::Pimpl> {
 public:
  static constexpr uint64_t kServerTimeRefreshMs = 10800000;  // 3 hours
  static constexpr uint32_t kCommentBufferSize = 128;
  static constexpr int kGetCancelled = -2;

  struct Outside {
    // GET `url`: the HTTP status (-1 without a whole reply, kGetCancelled
    // when the task pool's stop ended it) and the body.
    std::function<int(const std::string& url, std::string* body)> http_get;
    std::function<void(std::function<void()> task)> post;
    std::function<uint32_t()> wall_seconds;
    std::function<uint64_t()> monotonic_ms;
    std::function<uint32_t()> tick;
    std::function<bool()> offline;
    // A typed backend call (method, request, response, client error, server
    // error); false when the exchange failed.
    std::function<bool(const std::string& method,
                       const google::protobuf::MessageLite& request,
                       google::protobuf::MessageLite* response,
                       int* client_error, int* server_error)>
        invoke;
  };
  static Outside LibraryOutside();
  // The server-time address is a setting (VELK_SERVER_TIME_URL); the
  // default asks the platform's API host over https.
  static std::string LibraryServerTimeUrl();

  Pimpl(Outside outside, std::string query_server_time_url);

  uint32_t GetTimeCountSinceGameLaunch();
  uint32_t GetTimeCountSinceComputerLaunch();
  uint32_t GetTimeFromServer();
  VelkResult AsyncGetImageData(const VelkString& image_path,
                               uint32_t scale_to_width,
                               uint32_t scale_to_height,
                               const VelkString& user_data);
  void GetErrorString(VelkResult result, VelkString* out);
  VelkResult DirtyWordsFilter(const VelkString& words, bool replace_sensitive,
                              VelkDirtyWordsCheckResult* out) {
    return dirty_check_.DirtyWordsFilter(words, replace_sensitive, out);
  }
  void ReceiveDirtyCheckDatabaseFromPlatform(
      const velk_game_protocol::VelkGameMessage& package) {
    dirty_check_.ReceiveDirtyCheckDatabaseFromPlatform(package);
  }
  bool UnloadDirtyCheckUtility() {
    return dirty_check_.UnloadDirtyCheckUtility();
  }
  int32_t GetVelkPlatformType() { return 1; }
  VelkResult GetLaunchAppParameters(int32_t app_type, VelkString* parameter);
  VelkResult GetPlatformLanguageCode(VelkString* out);
  VelkResult RegisterCrashCallback(VelkCrashCallback callback);
  VelkResult UnregisterCrashCallback();
  VelkResult SetWarningMessageCallback(VelkWarningMessageCallback callback);
  VelkResult GetCountryCodeOfCurrentLoggedInIP(VelkString* out);

  void SetLaunchAppType(uint32_t app_type) { app_type_ = app_type; }
  uint32_t GetLaunchAppType() { return app_type_; }
  void SetNamedPipeID(uint32_t pipe_id) { pipe_id_ = pipe_id; }
  uint32_t GetNamedPipeID() { return pipe_id_; }
  void SetLaunchCommandLine(const std::string& text);
  void SetQueryServerTimeUrl(const std::string& url);
  void SetCrashDetailBufferSize(uint32_t size);
  void SetCrashDataHooks(CrashDataHooks hooks);
  void CallCrashCallback(const void* exception_info);
  void OutputWarningMessage(int32_t level, const char* text);
  void Update(uint64_t now_ms);
  const frame_work::DueTime& update_due() const { return next_update_; }
  // Warms the country-code cache: one query unless one runs or the code is
  // known; nothing offline.
  void StartCountryCodeQuery();

  // The task bodies, run on a pool worker.
  void DoQueryServerTime(const std::string& url);
  void DoGetImageData(const std::string& image_path, uint32_t scale_to_width,
                      uint32_t scale_to_height, const VelkString& user_data,
                      bool is_url);
  void DoQueryCountryCode();

 private:
  void PostQueryServerTime();
  void PostCountryCodeQuery();
  CrashDataItem* AddCrashData(const char* name, uint32_t size);

  Outside outside_;
  std::mutex lock_;
  std::string query_server_time_url_;  // game thread only
  uint32_t server_time_ = 0;
  uint32_t local_time_at_fetch_ = 0;
  uint64_t tick_at_fetch_ = 0;
  uint64_t last_query_ms_ = 0;
  bool queried_once_ = false;
  // The frame from which Update has work: the next server-time query, or
  // every frame while the dedicated server's pipes are pumped.
  frame_work::DueTime next_update_;
  uint32_t app_type_ = 1;
  uint32_t pipe_id_ = 0;
  bool dedicated_server_pump_ = false;  // game thread
  uint32_t detail_size_ = 0;
  // Read by the crash reporter's thread at a crash.
  std::atomic<VelkCrashCallback> crash_callback_{nullptr};
  CrashDataHooks crash_hooks_;
  CrashDataItem* comment_item_ = nullptr;  // owned by the crash reporter
  CrashDataItem* detail_item_ = nullptr;   // owned by the crash reporter
  VelkCrashBufferImpl comment_buffer_;
  VelkCrashBufferImpl detail_buffer_;
  VelkWarningMessageCallback warning_callback_ = nullptr;
  std::string country_code_;
  bool country_code_known_ = false;
  bool country_query_running_ = false;
  bool country_query_failed_ = false;  // the last query's outcome
  std::string launch_command_line_;
  DirtyCheckUtility dirty_check_{DirtyCheckUtility::LibraryOutside()};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_UTILS_PIMPL_H_
