#include "sdk/modules/velk_share/service/service_endpoint.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "sdk/modules/velk_share/service/curl_handle_pool.h"
#include "sdk/modules/velk_share/service/service_lock.h"
#include "sdk/modules/velk_share/service/service_log.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::service {
namespace {

constexpr uint32_t kSchemeSwitchFailures = 3;

// libcurl's global start-up, which is mostly the TLS library's (reading its
// configuration file) and, the first time, loading libcurl, run off the
// caller's thread where libcurl allows it, and not before the holds of the
// set-up around it have ended. A transfer that comes first does the start-up
// itself under libcurl's own lock, or waits there for this one.
class CurlStart {
 public:
  // The TLS library registers its exit clean-up here, on the caller's
  // thread, at the point where the whole start-up used to (unless
  // StartTlsLibrary came first): exit handlers run in the reverse order of
  // their registration, so whatever is made after InitService is still
  // cleaned up while the TLS library works. Its cheapest step that
  // registers it (no options would return at once) is one libcurl's
  // start-up takes anyway; it reads no configuration.
  static void StartTls() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  }

  void Begin() {
    StartTls();
    // Runs before the TLS library's clean-up, which must not meet a start-up
    // half done, and before this library's own objects go.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&WaitAtExit); });
    std::lock_guard<std::mutex> hold(mutex_);
    if (holds_ > 0) {
      pending_ = true;
      return;
    }
    StartLocked();
  }

  void Hold() {
    std::lock_guard<std::mutex> hold(mutex_);
    ++holds_;
  }

  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--holds_ > 0 || !pending_) return;
    pending_ = false;
    StartLocked();
  }

  // A start still held is not wanted any more (the service stopped first).
  void DropPending() {
    std::lock_guard<std::mutex> hold(mutex_);
    pending_ = false;
  }

  // Waits for the start-up; true when it succeeded. One still held has not
  // begun: it took nothing to give back.
  bool Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    done_cv_.wait(hold, [this] { return done_; });
    return ok_;
  }

  static CurlStart& Instance() {
    // Never destroyed: the exit wait may run after this library's objects.
    static CurlStart& start = *new CurlStart;
    return start;
  }

 private:
  // With `mutex_` held.
  void StartLocked() {
    done_ = false;
    // Asking the library itself would load it on the caller's thread.
    if (!kThreadSafeStart) {
      ok_ = Start() == CURLE_OK;
      done_ = true;
      return;
    }
    try {
      // libcurl itself loads here too, with the libraries it pulls in: the
      // caller's start-up does not wait for them.
      std::thread([this] {
        CURLcode result = Start();
        // The start-up left this thread's TLS-library state (its error
        // queue); the thread-exit hook that frees it is gone once the
        // library's exit clean-up has run, which the exit wait lets run as
        // soon as Finish has answered, before this detached thread has
        // ended.
        OPENSSL_thread_stop();
        Finish(result);
      }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: started here, as without thread safety.
    }
    ok_ = Start() == CURLE_OK;
    done_ = true;
  }

  // libcurl's global start-up is thread-safe from 7.84 on; the library
  // loaded is the one of the headers built against.
  static constexpr bool kThreadSafeStart = LIBCURL_VERSION_NUM >= 0x075400;

  static CURLcode Start() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr) return CURLE_FAILED_INIT;
    return curl_global_init(CURL_GLOBAL_ALL);
  }

  void Finish(CURLcode result) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ok_ = result == CURLE_OK;
      done_ = true;
    }
    done_cv_.notify_all();
  }
  static void WaitAtExit() { Instance().Wait(); }

  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = true;
  bool ok_ = false;
  int holds_ = 0;
  bool pending_ = false;  // asked for while held
};

// Written at start-up before the calls that read them; the flags are read by
// every worker without the lock, so they are atomics here.
struct Endpoint {
  CriticalSection lock;  // guards the texts, the counters and curl's start
  bool started = false;
  bool curl_started = false;
  std::string host;
  uint16_t port = 80;
  std::string scheme;
  std::atomic<uint64_t> game_id{0};
  std::atomic<uint64_t> velk_id{0};
  std::atomic<uint64_t> zone_id{0};
  std::atomic<uint64_t> node_id{0};
  std::string client_version;
  std::string sdk_version;
  std::atomic<int32_t> base_relay_mode{0};
  std::atomic<int32_t> target_relay_mode{0};
  std::atomic<int32_t> relay_match_ratio{0};
  std::atomic<bool> offline{false};
  std::atomic<bool> https_forced{false};
  uint32_t normal_failures = 0;
  uint32_t forced_failures = 0;

  Endpoint() { Reset(); }

  void Reset() {
    ServiceSettings settings = GetServiceSettings();
    started = false;
    host = settings.default_service_host;
    port = 80;
    scheme = settings.service_scheme;
    game_id = velk_id = zone_id = node_id = 0;
    client_version.clear();
    sdk_version.clear();
    base_relay_mode = target_relay_mode = relay_match_ratio = 0;
    offline = false;
    https_forced = false;
    normal_failures = forced_failures = 0;
  }
};

Endpoint& E() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static Endpoint* const endpoint = new Endpoint;
  return *endpoint;
}

}  // namespace

void ServiceEndpointInit() {
  ScopedLock hold(&E().lock);
  E().Reset();
}

void ServiceEndpointDestroy() {
  // The start-up's thread runs this library's code: it ends before the
  // library may go.
  CurlStart::Instance().Wait();
  ScopedLock hold(&E().lock);
  E().host.clear();
  E().scheme.clear();
  E().client_version.clear();
  E().sdk_version.clear();
}

void InitService(const std::string& host, uint16_t port,
                 const std::string& scheme) {
  Endpoint& e = E();
  ScopedLock hold(&e.lock);
  if (e.started) return;
  e.host = host;
  e.port = port;
  e.scheme = scheme;
  if (!e.curl_started) {
    CurlStart::Instance().Begin();
    e.curl_started = true;
  }
  e.started = true;
}

void UninitService() {
  Endpoint& e = E();
  ScopedLock hold(&e.lock);
  if (!e.started || !e.curl_started) return;
  e.curl_started = false;
  CurlStart::Instance().DropPending();
  // A start-up that failed, or never began, took no reference to give back.
  if (!CurlStart::Instance().Wait()) return;
  CurlHandlePool::Instance().Clear();
  curl_global_cleanup();
}

void StartTlsLibrary() { CurlStart::StartTls(); }

HttpLibraryStartHold::HttpLibraryStartHold() { CurlStart::Instance().Hold(); }
HttpLibraryStartHold::~HttpLibraryStartHold() {
  CurlStart::Instance().Release();
}

bool IsServiceStarted() {
  ScopedLock hold(&E().lock);
  return E().started;
}

void VelkService::SetServiceParam(uint64_t game_id, uint64_t velk_id,
                                  uint64_t zone_id, uint64_t node_id) {
  Endpoint& e = E();
  e.game_id = game_id;
  e.velk_id = velk_id;
  e.zone_id = zone_id;
  e.node_id = node_id;
  // Logged as a record of the ids every request will carry, not as a fault.
  VELK_SERVICE_TRACE("[VelkService]SetServiceParam, game_id=%" PRIu64
                     ", velk_id=%" PRIu64 ", zone_id=%" PRIu64
                     ", node_id=%" PRIu64,
                     game_id, velk_id, zone_id, node_id);
}

uint64_t GetServiceGameId() { return E().game_id; }
uint64_t GetServiceVelkId() { return E().velk_id; }
uint64_t GetServiceZoneId() { return E().zone_id; }
uint64_t GetServiceNodeId() { return E().node_id; }

void SetServiceVersions(const std::string& sdk_version,
                        const std::string& client_version) {
  ScopedLock hold(&E().lock);
  E().sdk_version = sdk_version;
  E().client_version = client_version;
}

std::string GetServiceSdkVersion() {
  ScopedLock hold(&E().lock);
  return E().sdk_version;
}

std::string GetServiceClientVersion() {
  ScopedLock hold(&E().lock);
  return E().client_version;
}

void SetRelayModeParams(int32_t base_relay_mode, int32_t target_relay_mode,
                        int32_t relay_match_ratio) {
  E().base_relay_mode = base_relay_mode;
  E().target_relay_mode = target_relay_mode;
  E().relay_match_ratio = relay_match_ratio;
}

void GetRelayModeParams(int32_t* base_relay_mode, int32_t* target_relay_mode,
                        int32_t* relay_match_ratio) {
  if (base_relay_mode != nullptr) *base_relay_mode = E().base_relay_mode;
  if (target_relay_mode != nullptr) *target_relay_mode = E().target_relay_mode;
  if (relay_match_ratio != nullptr) *relay_match_ratio = E().relay_match_ratio;
}

void SetServiceOfflineMode(bool offline) { E().offline = offline; }
bool IsServiceOfflineMode() { return E().offline; }

std::string GetServiceHost() {
  ScopedLock hold(&E().lock);
  return E().host;
}

uint16_t GetServicePort() {
  ScopedLock hold(&E().lock);
  return E().port;
}

std::string GetServiceScheme() {
  ScopedLock hold(&E().lock);
  return E().scheme;
}

bool IsHttpsForced() { return E().https_forced; }

void MarkRequestSuccess(bool https_forced) {
  Endpoint& e = E();
  ScopedLock hold(&e.lock);
  if (https_forced) {
    e.forced_failures = 0;
  } else {
    e.normal_failures = 0;
  }
}

void MarkRequestFailure(bool https_forced) {
  Endpoint& e = E();
  ScopedLock hold(&e.lock);
  if (https_forced) {
    if (++e.forced_failures >= kSchemeSwitchFailures) e.https_forced = false;
  } else {
    if (++e.normal_failures >= kSchemeSwitchFailures &&
        e.forced_failures < kSchemeSwitchFailures) {
      e.https_forced = true;
    }
  }
}

}  // namespace velk::service
