/*
 * Answers the game's small questions (times, language, launch parameters, error texts, country
 * code) at once from stored state, and hands slow work to posted tasks. Each posting method takes
 * a shared pointer to the object into its task; the matching Do method makes the blocking call,
 * then stores its result under `lock_` or, for an image, fires an event. Update, called with the
 * frame clock, starts the server-time query and pumps the dedicated server's pipes once that mode
 * is on. The crash part needs an order: hooks and a detail size first, then the callback, so that
 * CallCrashCallback finds its buffers ready.
 */
#include "sdk/modules/velk_sdk/utils/velk_utils_pimpl.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/environment.h"
#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/file_util.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_platform_info.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"
#include "sdk/modules/velk_sdk/image/velk_image_helper.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/modules/velk_share/service/velk_http_client.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {

using Pimpl = VelkUtils::Pimpl;

namespace {

// RegisterCrashCallback's answer while the detail size is 0, which is also the size before
// SetCrashDetailBufferSize is called.
constexpr int32_t kCrashCallbackSwitchedOff = 17018;
// RegisterCrashCallback's answer when the comment or the detail item comes back null.
constexpr int32_t kCrashDataNotCreated = 17017;
// The answer while the country code is on its way; games rely on it, see
// the public header.
constexpr VelkResult kCountryCodeNotYet = kErrorNetworkNoAvailableDataToRead;
// Bounds a side in pixels, a row in bytes and the whole picture in bytes, at 4 bytes a pixel.
constexpr uint64_t kMaxImageDimension = 2147483647ull;

bool LooksLikeUrl(const std::string& path) {
  return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

}  // namespace

// Binds the object to the real HTTP client, task pool, clocks and backend. The other methods reach
// these through `outside_`, so a different set of functions can stand in for them.
Pimpl::Outside Pimpl::LibraryOutside() {
  Outside outside;
  outside.http_get = [](const std::string& url, std::string* body) {
    HttpRequestInfo request;
    request.request_type = 1;
    request.url = url;
    // The largest answer is a picture for AsyncGetImageData.
    request.max_body_size = 64u << 20;
    // These run on the task pool: a server that does not answer must not
    // keep the transfer going past the pool's stop, into libcurl's clean-up.
    request.cancel = Async_task_mgr::Instance().StopFlag();
    HttpResponseInfo response;
    // A failed transfer keeps the status of what arrived (a 200 cut short):
    // it is no answer.
    if (!VelkHttpClient::Instance().PerformHttpRequest(request, &response)) {
      // A shut-down and a broken transfer both land here; the stop flag tells them apart, so that
      // DoQueryServerTime can log the first as a trace and not as an error.
      return request.cancel->load() ? kGetCancelled : -1;
    }
    *body = std::move(response.body);
    return response.response_code;
  };
  outside.post = [](std::function<void()> task) {
    AsyncPostTask(std::move(task), nullptr);
  };
  outside.wall_seconds = [] {
    return static_cast<uint32_t>(std::time(nullptr));
  };
  outside.monotonic_ms = [] { return platform::GetTickCount64(); };
  outside.tick = [] { return platform::GetTickCount(); };
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.invoke = &service::Invoke;
  return outside;
}

std::string Pimpl::LibraryServerTimeUrl() {
  return platform::EnvironmentOr(
      "VELK_SERVER_TIME_URL", "https://api.lumora.velk/web/server/unix_time");
}

Pimpl::Pimpl(Outside outside, std::string query_server_time_url)
    : outside_(std::move(outside)),
      query_server_time_url_(std::move(query_server_time_url)) {}

// The stored launch time must be in wall-clock seconds like the clock it is taken from: launched
// at 1000 and asked at 1090, the answer is 90.
uint32_t Pimpl::GetTimeCountSinceGameLaunch() {
  uint32_t launch = static_cast<uint32_t>(
      CommonInfo::Instance().GetIntValue(common_info_key::kLaunchTime));
  return outside_.wall_seconds() - launch;
}

uint32_t Pimpl::GetTimeCountSinceComputerLaunch() {
  return outside_.tick() / 1000;
}

// Extrapolates from the last fetch instead of asking the server. With 1000 stored at tick 5000, a
// call at tick 12500 adds 7500 / 1000 = 7 and answers 1007. The monotonic clock measures the gap,
// so a change of the local wall clock does not shift the answer.
uint32_t Pimpl::GetTimeFromServer() {
  uint32_t server_time = 0;
  uint64_t tick_at_fetch = 0;
  {
    // The time and its tick are copied under one lock, since a worker may replace both; a new time
    // with an old tick would count the gap twice.
    std::lock_guard<std::mutex> lock(lock_);
    server_time = server_time_;
    tick_at_fetch = tick_at_fetch_;
  }
  // 0 means that no fetch has succeeded yet, and the local clock answers instead.
  if (server_time == 0) {
    VELK_LOG_TRACE("[VelkUtils]GetTimeFromServer, server_time_ is zero");
    return outside_.wall_seconds();
  }
  return server_time + static_cast<uint32_t>(
                           (outside_.monotonic_ms() - tick_at_fetch) / 1000);
}

// The first due call queries at once, later ones every 3 hours. The query time is recorded even
// when offline mode posts nothing or the query fails, so the next attempt by this path is also 3
// hours away.
void Pimpl::Update(uint64_t now_ms) {
  if (!next_update_.IsDue(now_ms)) return;
  if (!queried_once_ || now_ms >= last_query_ms_ + kServerTimeRefreshMs) {
    queried_once_ = true;
    PostQueryServerTime();
    last_query_ms_ = now_ms;
  }
  // Leaves without moving `next_update_`, which GetLaunchAppParameters set to 0. Setting it here
  // would stop the pumping until the next server-time query.
  if (dedicated_server_pump_) {
    VelkDedicatedServerMgr::Instance().PumpPipes();
    return;
  }
  next_update_.Set(last_query_ms_ + kServerTimeRefreshMs);
}

void Pimpl::PostQueryServerTime() {
  if (outside_.offline()) return;
  // Keeps the object alive until the task has run. It requires that a shared_ptr already owns the
  // object, so this must not be reached from the constructor.
  std::shared_ptr<Pimpl> self = shared_from_this();
  // The worker gets its own copy because the member belongs to the game thread and may change
  // while the task waits.
  std::string url = query_server_time_url_;
  outside_.post([self, url] { self->DoQueryServerTime(url); });
}

// A new address is queried at once, outside Update's schedule; the same address again costs no
// request, and an empty one leaves the old in place.
void Pimpl::SetQueryServerTimeUrl(const std::string& url) {
  if (url.empty()) {
    VELK_LOG_ERROR("[VelkUtils]SetQueryServerTimeUrl, input param is invalid");
    return;
  }
  if (url == query_server_time_url_) return;
  query_server_time_url_ = url;
  PostQueryServerTime();
}

// Every failure returns before the record is touched, so an earlier fetched time stays in use.
void Pimpl::DoQueryServerTime(const std::string& url) {
  uint32_t t0 = outside_.wall_seconds();
  std::string body;
  int status = outside_.http_get(url, &body);
  if (status == kGetCancelled) {
    VELK_LOG_TRACE("[VelkUtils]DoQueryServerTime, cancelled by the shut-down");
    return;
  }
  if (status != 200) {
    VELK_LOGF_ERROR("[VelkUtils]DoQueryServerTime, error code = [%d]", status);
    return;
  }
  if (body.empty()) {
    VELK_LOG_ERROR("[VelkUtils]DoQueryServerTime, response data is empty");
    return;
  }
  uint64_t value = 0;
  // Reads the leading digits and stops at the first other character, so "1700000000\n" gives
  // 1700000000. Leaving the loop as soon as the value passes 32 bits keeps the 64-bit sum from
  // overflowing on a long run of digits.
  for (char c : body) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) break;
  }
  // Catches a body with no leading digit as well as a literal 0, which must not be stored because
  // 0 stands for "not fetched".
  if (value == 0 || value > UINT32_MAX) {
    VELK_LOG_ERROR("[VelkUtils]DoQueryServerTime, get server time failed");
    return;
  }
  uint32_t t1 = outside_.wall_seconds();
  // Takes the answer to be half a round trip old: sent at 100 and received at 104, a value of 1000
  // is stored as 1002. If the local clock was set back meanwhile, nothing is added.
  uint32_t half_trip = t1 >= t0 ? (t1 - t0) / 2 : 0;
  std::lock_guard<std::mutex> lock(lock_);
  local_time_at_fetch_ = t1;
  server_time_ = static_cast<uint32_t>(value) + half_trip;
  tick_at_fetch_ = outside_.monotonic_ms();
}

// Only checks the arguments and posts the work. kSuccess means accepted; the picture or a later
// error arrives in a VelkGetImageDataResult event carrying `user_data`.
VelkResult Pimpl::AsyncGetImageData(const VelkString& image_path,
                                    uint32_t scale_to_width,
                                    uint32_t scale_to_height,
                                    const VelkString& user_data) {
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (image_path.size() == 0) return kErrorUtilsImagePathNull;
  std::string path = image_path.c_str();
  std::error_code error;
  // The error_code overload reports a bad path as false instead of throwing. An existing file is
  // preferred over reading the text as a URL.
  bool is_file = std::filesystem::is_regular_file(path, error);
  bool is_url = !is_file && LooksLikeUrl(path);
  if (!is_file && !is_url) {
    VELK_LOGF_ERROR(
        "[VelkUtils]AsyncGetImageData, image_path[%s] is not a "
        "validlocal path or web url",
        path.c_str());
    return kErrorUtilsImagePathInvalid;
  }
  std::shared_ptr<Pimpl> self = shared_from_this();
  // Captures by value, because the caller's strings may be gone when the worker runs.
  outside_.post([self, path, scale_to_width, scale_to_height, data = user_data,
                 is_url] {
    self->DoGetImageData(path, scale_to_width, scale_to_height, data, is_url);
  });
  return kSuccess;
}

// Fetches, decodes, checks the size, scales and delivers. Once the event is allocated, each way
// out calls `fire` exactly once, so the game is not left waiting; a new early return must do the
// same.
void Pimpl::DoGetImageData(const std::string& image_path,
                           uint32_t scale_to_width, uint32_t scale_to_height,
                           const VelkString& user_data, bool is_url) {
  auto* event = new (std::nothrow) velk_event::VelkGetImageDataResult;
  if (event == nullptr) {
    VELK_LOG_ERROR("[VelkUtils]DoGetImageData, callback allocate fail");
    return;
  }
  event->user_data = user_data;
  event->game_id =
      VelkGameID(CommonInfo::Instance().GetLongValue(common_info_key::kGameId));
  event->velk_id =
      VelkID(CommonInfo::Instance().GetLongValue(common_info_key::kVelkId));
  auto fire = [event](int32_t result) {
    event->result = static_cast<VelkResult>(result);
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  };

  std::string encoded;
  if (is_url) {
    // Anything but 200 becomes the one download error, a transfer cancelled by the shut-down
    // included.
    if (outside_.http_get(image_path, &encoded) != 200) {
      return fire(kErrorUtilsImageDownloadFail);
    }
  } else {
    encoded = ReadFileToString(Utf8ToWide(image_path));
    if (encoded.empty()) return fire(kErrorUtilsImageOpenLocalFail);
  }
  VelkImageProcessHelper& images = VelkImageProcessHelper::Instance();
  ImageProcessData decoded;
  VelkResult result = images.ReadImage(encoded, &decoded);
  if (result != kSuccess) return fire(result);

  const VelkImageDataDescriptor& size = decoded.image_data_descriptor;
  // A scale of 0 takes that side from the decoded picture. The check runs before ResizeImage, so
  // an oversized target is refused before scaling: 20000 x 20000 needs 1.6 billion bytes and
  // passes, 30000 x 20000 needs 2.4 billion and fails. Testing the sides and the row first keeps
  // the last product within 64 bits.
  uint64_t target_w = scale_to_width != 0 ? scale_to_width : size.image_width;
  uint64_t target_h =
      scale_to_height != 0 ? scale_to_height : size.image_height;
  // The pixels travel in a VelkString, whose length is 32 bits.
  if (target_w > kMaxImageDimension || target_h > kMaxImageDimension ||
      target_w * 4 > kMaxImageDimension ||
      target_w * 4 * target_h > kMaxImageDimension) {
    return fire(kErrorUtilsImageResizeParameterInvalid);
  }
  ImageProcessData scaled;
  result =
      images.ResizeImage(decoded, &scaled, scale_to_width, scale_to_height);
  // "Not need resize" is no failure: the decoded picture is then delivered as it is.
  if (result == kSuccess) {
    decoded.ImageDataSwap(scaled);
  } else if (result != kErrorUtilsImageNotNeedResize) {
    return fire(result);
  }
  if (!event->image_data.assign(
          decoded.image_data.data(),
          static_cast<uint32_t>(decoded.image_data.size()))) {
    return fire(kErrorUtilsImageBufferAllocateFail);
  }
  event->image_data_descriptor = decoded.image_data_descriptor;
  fire(kSuccess);
}

void Pimpl::GetErrorString(VelkResult result, VelkString* out) {
  if (out == nullptr) return;
  const char* name = VelkResultName(result);
  if (name != nullptr) {
    out->SetValue(name);
    return;
  }
  // A code without a name still yields text: an unnamed 99999 gives "the error code is: 99999".
  std::string text = "the error code is: " + std::to_string(result);
  out->SetValue(text.c_str());
}

// Type 1 answers the stored command line, empty if none was set. Type 2 asks the dedicated-server
// manager and, on success, switches Update to pumping its pipes; nothing in this class switches
// that off again.
VelkResult Pimpl::GetLaunchAppParameters(int32_t app_type,
                                         VelkString* parameter) {
  if (parameter == nullptr) return kErrorInvalidParam;
  if (app_type == 1) {
    parameter->SetValue(launch_command_line_.c_str());
    return kSuccess;
  }
  if (app_type == 2) {
    VelkDedicatedServerMgr& launcher = VelkDedicatedServerMgr::Instance();
    launcher.Initialize();
    VelkResult result = launcher.GetLaunchDedicatedServerParam(
        CommonInfo::Instance().GetLongValue(common_info_key::kGameId),
        parameter);
    if (result == kSuccess) {
      dedicated_server_pump_ = true;
      // Update may have put its next work hours ahead; 0 makes it due on the next frame and keeps
      // it due.
      next_update_.Set(0);
    }
    return result;
  }
  VELK_LOGF_ERROR(
      "[VelkUtils]GetLaunchAppParameters, app_type = [%d] is "
      "not supported",
      app_type);
  return kFailure;
}

// An empty text is refused, so a command line once set can be replaced but not cleared.
void Pimpl::SetLaunchCommandLine(const std::string& text) {
  if (text.empty()) {
    VELK_LOG_ERROR("[VelkUtils]SetLaunchCommandLine, input param is invalid");
    return;
  }
  launch_command_line_ = text;
}

VelkResult Pimpl::GetPlatformLanguageCode(VelkString* out) {
  if (out == nullptr) return kErrorInvalidParam;
  VelkString language;
  VelkPlatformInfo::Instance().GetPlatformLanguage(&language);
  if (language.size() == 0) {
    VELK_LOG_TRACE("[VelkUtils]GetPlatformLanguageCode, language is empty");
    // The caller gets a usable code even when the platform names no language.
    language = "zh_CN";
  }
  *out = language;
  return kSuccess;
}

// Null both when no hook is set and when the reporter refuses; callers treat the two alike.
CrashDataItem* Pimpl::AddCrashData(const char* name, uint32_t size) {
  if (!crash_hooks_.add_data) return nullptr;
  return crash_hooks_.add_data(name, size);
}

// Creates the two report items on first use and reuses them later. If the detail item fails, the
// comment item is kept and a second attempt asks only for the detail.
VelkResult Pimpl::RegisterCrashCallback(VelkCrashCallback callback) {
  if (detail_size_ == 0) {
    VELK_LOG_ERROR("[VelkUtils] RegisterCrashCallback, switch off");
    return static_cast<VelkResult>(kCrashCallbackSwitchedOff);
  }
  if (comment_item_ == nullptr) {
    comment_item_ = AddCrashData("comment", kCommentBufferSize);
    if (comment_item_ == nullptr) {
      VELK_LOG_ERROR(
          "[VelkUtils] RegisterCrashCallback, allocate comment fail");
      return static_cast<VelkResult>(kCrashDataNotCreated);
    }
    comment_buffer_ = VelkCrashBufferImpl(
        reinterpret_cast<char*>(comment_item_->data), comment_item_->capacity);
  }
  if (detail_item_ == nullptr) {
    detail_item_ = AddCrashData("detail", detail_size_);
    if (detail_item_ == nullptr) {
      VELK_LOG_ERROR("[VelkUtils] RegisterCrashCallback, allocate detail fail");
      return static_cast<VelkResult>(kCrashDataNotCreated);
    }
    detail_buffer_ = VelkCrashBufferImpl(
        reinterpret_cast<char*>(detail_item_->data), detail_item_->capacity);
  }
  // Stored last: the crash thread acts on a non-null callback, so both buffers must be laid over
  // their items before it can see one.
  crash_callback_.store(callback);
  return kSuccess;
}

// The items and buffers stay, ready for a later registration.
VelkResult Pimpl::UnregisterCrashCallback() {
  crash_callback_.store(nullptr);
  return kSuccess;
}

// Without a registered callback only the size is noted, and RegisterCrashCallback creates the item
// if there is none. With one registered, a new item of the new size takes over at once. Size 0
// blocks later registrations but does not remove a callback already set.
void Pimpl::SetCrashDetailBufferSize(uint32_t size) {
  detail_size_ = size;
  if (crash_callback_.load() == nullptr || size == 0) return;
  detail_item_ = AddCrashData("detail", size);
  if (detail_item_ == nullptr) {
    VELK_LOG_ERROR("[VelkUtils]SetCrashDetailBufferSize, allocate detail fail");
    // An empty buffer has capacity 0, so the callback is still handed a valid object but no longer
    // one over the former item.
    detail_buffer_ = VelkCrashBufferImpl();
    return;
  }
  detail_buffer_ = VelkCrashBufferImpl(
      reinterpret_cast<char*>(detail_item_->data), detail_item_->capacity);
}

// Has to come before RegisterCrashCallback, which answers 17017 for want of `add_data`. Items
// already created are not touched.
void Pimpl::SetCrashDataHooks(CrashDataHooks hooks) {
  crash_hooks_ = std::move(hooks);
}

// Writes the marker even when the game registered no callback, and before running game code, which
// might itself fail during a crash.
void Pimpl::CallCrashCallback(const void* exception_info) {
  if (crash_hooks_.save_game_crashed_marker) {
    crash_hooks_.save_game_crashed_marker();
  }
  VelkCrashCallback callback = crash_callback_.load();
  if (callback == nullptr) return;
  VelkCrashInfo info;
  info.exception_type = 1;
  info.exception_info = exception_info;
  callback(&info, &comment_buffer_, &detail_buffer_);
  // The report carries exactly the bytes the game wrote, no more.
  if (comment_item_ != nullptr) {
    comment_item_->valid_length = comment_buffer_.GetValidLength();
  }
  if (detail_item_ != nullptr) {
    detail_item_->valid_length = detail_buffer_.GetValidLength();
  }
}

VelkResult Pimpl::SetWarningMessageCallback(
    VelkWarningMessageCallback callback) {
  // Null is refused, so a callback can be replaced here but not removed.
  if (callback == nullptr) return kErrorInvalidParam;
  warning_callback_ = callback;
  return kSuccess;
}

void Pimpl::OutputWarningMessage(int32_t level, const char* text) {
  if (text == nullptr) {
    VELK_LOG_ERROR("[VelkUtils]OutputWarningMessage, input param is invalid");
    return;
  }
  VELK_LOGF_TRACE("[VelkUtils]OutputWarningMessage, level = [%d], %s", level,
                  text);
}

// Polled by the game until the code is known. If the first query fails, the calls go: not yet,
// then kFailure while a new query is started, then not yet again while that one runs. A known code
// is kept and not asked for again.
VelkResult Pimpl::GetCountryCodeOfCurrentLoggedInIP(VelkString* out) {
  if (out == nullptr) return kErrorInvalidParam;
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  bool last_failed = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (country_code_known_) {
      out->SetValue(country_code_.c_str());
      return kSuccess;
    }
    if (country_query_running_) return kCountryCodeNotYet;
    // Copied out so that the lock is released before PostCountryCodeQuery, which takes the same
    // non-recursive mutex.
    last_failed = country_query_failed_;
  }
  // The game thread never waits for the backend: the answer is for a later
  // call.
  PostCountryCodeQuery();
  return last_failed ? kFailure : kCountryCodeNotYet;
}

void Pimpl::StartCountryCodeQuery() {
  if (outside_.offline()) return;
  PostCountryCodeQuery();
}

void Pimpl::PostCountryCodeQuery() {
  {
    // Tests and sets the running flag in one locked step, so two callers cannot both post a query,
    // even if the state changed after the caller looked.
    std::lock_guard<std::mutex> lock(lock_);
    if (country_code_known_ || country_query_running_) return;
    country_query_running_ = true;
  }
  std::shared_ptr<Pimpl> self = shared_from_this();
  outside_.post([self] { self->DoQueryCountryCode(); });
}

// Success needs both a completed exchange and a result of 0 in the response. The backend call and
// the logging run without the lock, so the game thread's reads do not wait for the network.
void Pimpl::DoQueryCountryCode() {
  GetIPCountryInfoRequest request;
  const std::string guid = service::StampNewSession(request.mutable_stamp());
  GetIPCountryInfoResponse response;
  int client_error = 0;
  int server_error = 0;
  bool answered = outside_.invoke("UserProfileServer.GetIPCountryInfo", request,
                                  &response, &client_error, &server_error);
  bool ok = answered && response.result() == 0;
  if (!answered) {
    VELK_LOGF_ERROR(
        "[VelkUtils]DoQueryCountryCode, invoke failed, client error = [%d], "
        "server error = [%d]",
        client_error, server_error);
  } else if (!ok) {
    VELK_LOGF_ERROR("[VelkUtils]DoQueryCountryCode, result = [%u]",
                    response.result());
  } else {
    VELK_LOGF_TRACE("[VelkUtils]DoQueryCountryCode, country code = [%s]",
                    response.country_code().c_str());
  }
  // Outcome and running flag change together, on failure too; a flag left set would make every
  // later call answer "not yet" and block new queries.
  std::lock_guard<std::mutex> lock(lock_);
  country_query_running_ = false;
  country_query_failed_ = !ok;
  if (ok) {
    country_code_ = response.country_code();
    country_code_known_ = true;
  }
}

}  // namespace velk
