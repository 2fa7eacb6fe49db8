// The dirty-word filter: the word database the platform client sends in
// chunks, the outside module that judges texts against it, and the fallback
// rule the platform sets for when the module cannot judge. Everything runs on
// the game thread (chunks arrive in the pipe pump of VelkFireEvents), so no
// lock is taken.
#ifndef VELK_SDK_MODULES_VELK_SDK_UTILS_DIRTY_CHECK_UTILITY_H_
#define VELK_SDK_MODULES_VELK_SDK_UTILS_DIRTY_CHECK_UTILITY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/utils/qsift_sdk_api.h"
#include "sdk/public/velk_utils.h"

namespace velk {

class DirtyCheckUtility {
 public:
  // The longest text judged, terminator included.
  static constexpr uint32_t kMaxWordsBytes = 16384;
  static constexpr uint32_t kPipeIdBase = 1500000000;
  static constexpr int32_t kQosDirtyCheckSetup = 22403;
  // The largest word database taken; a setting
  // (VELK_MAX_WORD_DATABASE_BYTES).
  static constexpr uint64_t kDefaultMaxDatabaseBytes = 64ull << 20;

  enum State : uint32_t {
    kNotReady = 0,
    kPreparing = 1,  // a database chunk arrived
    kLoading = 2,    // set-up started, or failed
    kReady = 3,
  };

  // What the filter needs of the rest of the library; tests give their own.
  struct Outside {
    // The folder that holds the module; false when none does.
    std::function<bool(std::u16string* folder)> find_module_folder;
    std::function<bool(uint32_t pipe_id)> pipe_available;
    std::function<bool(uint32_t pipe_id,
                       const velk_game_protocol::VelkGameMessage& message)>
        send;
    std::function<void(const qos::QosRecord& record)> report;
    std::function<uint32_t()> tick_ms;
    std::function<uint32_t()> process_id;
    uint64_t max_database_bytes = kDefaultMaxDatabaseBytes;
  };
  static Outside LibraryOutside();

  explicit DirtyCheckUtility(Outside outside);
  ~DirtyCheckUtility();
  DirtyCheckUtility(const DirtyCheckUtility&) = delete;
  DirtyCheckUtility& operator=(const DirtyCheckUtility&) = delete;

  // Command 136: stores one chunk, acknowledges it with command 1023 and,
  // after the final chunk, sets the module up.
  void ReceiveDirtyCheckDatabaseFromPlatform(
      const velk_game_protocol::VelkGameMessage& package);
  VelkResult DirtyWordsFilter(const VelkString& words, bool replace_sensitive,
                              VelkDirtyWordsCheckResult* out);
  // Frees the module; later checks answer by the fallback rule.
  bool UnloadDirtyCheckUtility();

 private:
  bool SetupDirtyCheckUtility();
  VelkResult ProcessDirtyCheckFail(const VelkString& words,
                                   VelkDirtyWordsCheckResult* out);
  void ReportSetupStep(int32_t step, bool ok, uint32_t started_ms);

  Outside outside_;
  uint32_t state_ = kNotReady;
  // Grown, never shrunk, and never moved while the module holds it.
  std::vector<uint8_t> database_;
  bool database_lent_ = false;
  uint32_t fail_config_type_ = 0;
  void* module_handle_ = nullptr;
  QsiftUicInterface* judge_ = nullptr;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_UTILS_DIRTY_CHECK_UTILITY_H_
