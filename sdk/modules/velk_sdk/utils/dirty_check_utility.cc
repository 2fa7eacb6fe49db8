/*
 * Receives the word database of the text filter in chunks from the platform, hands it to the qsift
 * module and checks texts with it. An accepted chunk moves the state from kNotReady to kPreparing;
 * the one flagged final starts the setup, which passes through kLoading and reaches kReady only
 * when both the module and its judge exist. A text checked earlier, or one the module fails on, is
 * answered by the fail configuration the chunks carry. Pipes, clock, reports and the module's
 * folder are reached through replaceable functions in `Outside`.
 */
#include "sdk/modules/velk_sdk/utils/dirty_check_utility.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tick.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/utils/text_filter_sdk.h"

namespace velk {

using velk_game_protocol::VelkGameMessage;

namespace {

// Beside the module: a name relative to the working folder would read
// whatever file the game's current folder happens to hold.
constexpr char kQsiftConfName[] = "qsift_sdk_conf.xml";

// Handed to the module in its init record, so it has a callback to call; the notices are dropped.
int IgnoreModuleNotice(void*, int, const char*) { return 0; }

}  // namespace

DirtyCheckUtility::Outside DirtyCheckUtility::LibraryOutside() {
  Outside outside;
  outside.find_module_folder = [](std::u16string* folder) {
    std::u16string path;
    // The full path is needed only to satisfy the call; the caller gets the folder, which serves
    // both for loading the module and for finding its configuration file.
    return VelkSDKGlobal::Instance().GetVelkModulePath(
        Utf8ToWide(platform::ModuleFileName("qsift_sdk")), &path, folder);
  };
  outside.pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  outside.send = [](uint32_t pipe_id, const VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  outside.report = [](const qos::QosRecord& record) {
    qos::Qos::GetInstance()->Report(record);
  };
  outside.tick_ms = [] { return platform::GetTickCount(); };
  outside.process_id = [] { return platform::CurrentProcessId(); };
  // Read as a decimal number. Text that does not start with one gives 0, and with a bound of 0
  // each chunk announcing a non-empty database is dropped.
  outside.max_database_bytes = std::strtoull(
      platform::EnvironmentOr("VELK_MAX_WORD_DATABASE_BYTES",
                              std::to_string(kDefaultMaxDatabaseBytes))
          .c_str(),
      nullptr, 10);
  return outside;
}

DirtyCheckUtility::DirtyCheckUtility(Outside outside)
    : outside_(std::move(outside)) {}

// The module is freed by UnloadDirtyCheckUtility at finalisation, not here:
// at process exit the loader's own state may already be gone.
DirtyCheckUtility::~DirtyCheckUtility() = default;

void DirtyCheckUtility::ReceiveDirtyCheckDatabaseFromPlatform(
    const VelkGameMessage& package) {
  if (!package.has_dirty_check_sent_buffer()) {
    VELK_LOG_ERROR(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, no "
        "dirty_check_sent_buffer value");
    return;
  }
  const auto& chunk = package.dirty_check_sent_buffer();
  unsigned long long game_id = chunk.game_id();
  // Checked before any state changes, so an oversized announcement neither allocates memory nor
  // moves the state out of kNotReady.
  if (chunk.database_size() > outside_.max_database_bytes) {
    VELK_LOGF_ERROR(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, database_size[%u] "
        "above the bound[%llu] for game_id[%llu], dropped",
        chunk.database_size(),
        static_cast<unsigned long long>(outside_.max_database_bytes), game_id);
    return;
  }
  // Only the first step is taken here; a chunk that arrives while loading or ready leaves the
  // state alone. The fail configuration is replaced by each chunk that gets this far.
  if (state_ == kNotReady) state_ = kPreparing;
  fail_config_type_ = chunk.fail_config_type();

  uint64_t start = chunk.start_addr();
  // The range is half open: 1024 bytes at 4096 end at 5120, which is also the address answered as
  // the next one. An end equal to the database size is still in range.
  uint64_t end = start + chunk.data_buffer().size();
  // A chunk beyond the size it announces is neither stored nor acknowledged:
  // an answer would tell the sender its bytes were taken.
  if (end > chunk.database_size()) {
    VELK_LOGF_ERROR(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, chunk [%llu, "
        "%llu) exceeds database_size[%u] for game_id[%llu], dropped",
        static_cast<unsigned long long>(start),
        static_cast<unsigned long long>(end), chunk.database_size(), game_id);
    return;
  }
  if (database_lent_) {
    // The module reads the database in place; growing or rewriting it now
    // would pull the bytes from under it.
    VELK_LOGF_NOTICE(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, database in use "
        "by the filter, chunk not stored for game_id[%llu]",
        game_id);
  } else {
    // The buffer takes the full announced size at once, filled with zeros, so a chunk can be
    // copied to its own offset whatever the order of arrival.
    if (database_.size() < chunk.database_size()) {
      database_.resize(chunk.database_size(), 0);
    }
    // An empty chunk has nothing to copy, and with an announced size of 0 the buffer may have no
    // storage, so memcpy could be given a null pointer.
    if (!chunk.data_buffer().empty()) {
      std::memcpy(database_.data() + start, chunk.data_buffer().data(),
                  chunk.data_buffer().size());
    }
  }
  VELK_LOGF_TRACE(
      "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, chunk [%llu, %llu) "
      "of %u bytes for game_id[%llu]",
      static_cast<unsigned long long>(start),
      static_cast<unsigned long long>(end), chunk.database_size(), game_id);

  // Each game listens on a pipe of its own, numbered by its id above kPipeIdBase.
  uint32_t pipe_id = static_cast<uint32_t>(chunk.game_id()) + kPipeIdBase;
  if (!outside_.pipe_available(pipe_id)) {
    VELK_LOGF_ERROR(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, pipe not available "
        "send pipe failed for game_id[%llu]",
        game_id);
    return;
  }
  VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_GX_DIRTY_CHECK_DATABASE_SEND_RESULT);
  auto* response = answer.mutable_dirty_check_sent_response();
  response->set_game_id(chunk.game_id());
  // The narrowing loses nothing: the range check has already held `end` to the announced database
  // size.
  response->set_next_addr(static_cast<uint32_t>(end));
  response->set_is_final_chunk(chunk.is_final_chunk());
  // The answer goes out before the setup, so the sender does not wait for the module to load. If
  // it cannot be sent, the setup is not started, not even for a final chunk.
  if (!outside_.send(pipe_id, answer)) {
    VELK_LOGF_ERROR(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, send pipe failed "
        "for game_id[%llu]",
        game_id);
    return;
  }
  if (!chunk.is_final_chunk()) return;
  if (SetupDirtyCheckUtility()) {
    VELK_LOGF_TRACE(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, game [%llu] setup "
        "dirty check success, ready to check",
        game_id);
  } else {
    VELK_LOGF_ERROR(
        "[VelkUtils]ReceiveDirtyCheckDatabaseFromPlatform, game [%llu] setup "
        "dirty check fail",
        game_id);
  }
}

bool DirtyCheckUtility::SetupDirtyCheckUtility() {
  if (state_ != kPreparing) {
    VELK_LOGF_ERROR(
        "[VelkUtils]SetupDirtyCheckUtility, called at wrong times, state=%u",
        state_);
    return false;
  }
  // Set before the first step that can fail. Each failure below leaves the state here, so another
  // call is refused above and checks report the library as not loaded.
  state_ = kLoading;
  std::u16string folder;
  if (!outside_.find_module_folder(&folder)) {
    VELK_LOG_ERROR(
        "[VelkUtils]SetupDirtyCheckUtility, could not find qsift sdk file");
    return false;
  }

  std::string conf_path =
      platform::WidePathToNative(folder) + "/" + kQsiftConfName;
  // The record keeps a bare pointer into `conf_path`, so that string must live, unchanged, until
  // the load call returns.
  QsiftCommInitRecord comm{outside_.process_id(), conf_path.c_str()};
  uint32_t started = outside_.tick_ms();
  module_handle_ = TextFilterSdk::LoadAndGetHandle(&folder, &comm);
  // Reported before the result is tested, so failed steps are measured too. Step 0 is loading the
  // module, step 1 creating the judge.
  ReportSetupStep(0, module_handle_ != nullptr, started);
  if (module_handle_ == nullptr) {
    VELK_LOG_ERROR(
        "[VelkUtils]SetupDirtyCheckUtility, load qsift library fail.");
    return false;
  }

  uint32_t size = static_cast<uint32_t>(database_.size());
  VELK_LOGF_TRACE(
      "[VelkUtils]SetupDirtyCheckUtility, ready to init uic, "
      "size=%u",
      size);
  auto get_uic = reinterpret_cast<QsiftGetUicInterfV4>(
      TextFilterSdk::GetExport(kQsiftGetUicInterfV4));
  QsiftUicInitRecord uic{&IgnoreModuleNotice, database_.data(), size};
  started = outside_.tick_ms();
  // Set before the call, because from then on the module may hold a pointer into `database_`. It
  // stays set when the judge cannot be made, and only unloading the module clears it.
  database_lent_ = true;
  judge_ = get_uic != nullptr ? get_uic(&uic) : nullptr;
  ReportSetupStep(1, judge_ != nullptr, started);
  if (judge_ == nullptr) {
    VELK_LOG_ERROR("[VelkUtils]SetupDirtyCheckUtility, init uic fail.");
    return false;
  }
  state_ = kReady;
  VELK_LOG_TRACE(
      "[VelkUtils]SetupDirtyCheckUtility, done, now ready to dirty words "
      "check");
  return true;
}

void DirtyCheckUtility::ReportSetupStep(int32_t step, bool ok,
                                        uint32_t started_ms) {
  uint32_t now = outside_.tick_ms();
  // A clock that reads lower than at the start, as a 32-bit tick count does after wrapping, gives
  // 0 rather than a huge time; 1000 to 1250 gives 250.
  uint32_t elapsed = now >= started_ms ? now - started_ms : 0;
  qos::QosRecord record;
  record.qos_id = kQosDirtyCheckSetup;
  record.int_values = {step, ok ? 1 : 0, static_cast<int32_t>(elapsed)};
  outside_.report(record);
}

VelkResult DirtyCheckUtility::DirtyWordsFilter(const VelkString& words,
                                               bool replace_sensitive,
                                               VelkDirtyWordsCheckResult* out) {
  // Counts the terminator, so the longest accepted text is one byte shorter than kMaxWordsBytes.
  // The sum is made in 64 bits so that it cannot wrap before the comparison.
  uint64_t bytes = static_cast<uint64_t>(words.size()) + 1;
  if (out == nullptr || bytes > kMaxWordsBytes) {
    VELK_LOG_ERROR("[VelkUtils]DirtyWordsFilter invalid argument");
    return kErrorInvalidParam;
  }
  VELK_LOGF_TRACE("[VelkUtils]DirtyWordsFilter check %s, replace sensitive:%s",
                  words.c_str(), replace_sensitive ? "true" : "false");
  if (state_ != kReady || module_handle_ == nullptr || judge_ == nullptr ||
      judge_->judge_user_input_name == nullptr) {
    // The filter loads after start-up; ProcessDirtyCheckFail says why and
    // answers by the configuration.
    VELK_LOG_WARNING("[VelkUtils]DirtyWordsFilter dirty check is not ready.");
    return ProcessDirtyCheckFail(words, out);
  }
  // The module works in this copy and the caller's text stays as it was. For "abc" the buffer has
  // 4 bytes, the last being the zero that ends the text.
  std::vector<char> buffer(bytes, '\0');
  std::memcpy(buffer.data(), words.c_str(), words.size());
  QsiftJudgeRequest request;
  // Fields not set below reach the module as zero instead of stack remains.
  std::memset(&request, 0, sizeof(request));
  request.buffer_size = static_cast<uint32_t>(bytes);
  request.buffer = buffer.data();
  request.always_one = 1;
  request.replace = replace_sensitive ? 1 : 0;
  if (judge_->judge_user_input_name(&request) != 0) {
    VELK_LOGF_ERROR(
        "[VelkUtils]DirtyWordsFilter judge_user_input_name fail, input=%s",
        words.c_str());
    return ProcessDirtyCheckFail(words, out);
  }
  // The module may have dropped the terminator; read no further than the
  // buffer it was given.
  size_t length = strnlen(buffer.data(), buffer.size());
  uint32_t level = request.result_level;
  // These two levels are passed on with the text as the module left it. Any other level is
  // reported as type 1 with no text, so callers see no further values.
  if (level == kQsiftLevelPass || level == kQsiftLevelReported) {
    out->dirty_type = level;
    out->replace_string.assign(buffer.data(), static_cast<uint32_t>(length));
  } else {
    out->dirty_type = 1;
    out->replace_string.clear();
  }
  VELK_LOGF_TRACE(
      "[VelkUtils]DirtyWordsFilter, dirty_type = [%u], replace_string = [%s]",
      out->dirty_type, out->replace_string.c_str());
  return kSuccess;
}

VelkResult DirtyCheckUtility::ProcessDirtyCheckFail(
    const VelkString& words, VelkDirtyWordsCheckResult* out) {
  // These defaults stand for kReady, when the filter was set up but its handle or judge is gone or
  // the check itself failed.
  const char* reason = "dirty check library internal error";
  VelkResult failure = kFailure;
  switch (state_) {
    case kNotReady:
      reason = "dirty check not ready";
      failure = kErrorUtilsDirtyWordsNotReady;
      break;
    case kPreparing:
      reason = "dirty check under preparing";
      failure = kErrorUtilsDirtyWordsNotReady;
      break;
    case kLoading:
      reason = "dirty check dll unloaded";
      failure = kErrorUtilsDirtyWordsDllUnloaded;
      break;
    default:
      break;
  }
  // A filter still on its way is an ordinary state of the first moments; a
  // filter that failed is not.
  const bool on_its_way = failure != kFailure;
  VELK_LOGF(on_its_way ? kLogWarning : kLogError,
            "[VelkUtils]ProcessDirtyCheckFail check fail because of [%s]",
            reason);
  // The configuration decides what the caller sees. While preparing, 0 returns the text unchanged
  // as type 0 and 2 returns type 1 with no text, both as kSuccess; any other value returns
  // kErrorUtilsDirtyWordsNotReady and leaves `out` untouched.
  switch (fail_config_type_) {
    case 0:
      VELK_LOG_TRACE(
          "[VelkUtils]ProcessDirtyCheckFail check OK due to config.");
      out->dirty_type = 0;
      out->replace_string = words;
      return kSuccess;
    case 2:
      VELK_LOG_TRACE(
          "[VelkUtils]ProcessDirtyCheckFail check evil due to config.");
      out->dirty_type = 1;
      out->replace_string.clear();
      return kSuccess;
    default:
      VELK_LOG_ERROR(
          "[VelkUtils]ProcessDirtyCheckFail return fail due to config.");
      return failure;
  }
}

bool DirtyCheckUtility::UnloadDirtyCheckUtility() {
  if (module_handle_ != nullptr) {
    // The module goes first, since it may read the database until then; only afterwards is the
    // buffer free to change again. With the handle and judge null, later checks take the fail
    // path, and a second unload does nothing.
    TextFilterSdk::UnloadTextFilterSdk();
    module_handle_ = nullptr;
    judge_ = nullptr;
    database_lent_ = false;
  }
  return true;
}

}  // namespace velk
