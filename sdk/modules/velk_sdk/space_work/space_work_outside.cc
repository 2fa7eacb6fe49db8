/*
 * Connects a space work to the real services of the process. The pipe, proxy and HTTP lambdas look
 * up their singleton at each call and hold no state, so copies of the struct share the same
 * services. The sync mark and the executable's folder come from the platform layer, and an
 * environment variable may replace the silent-channel limit while the struct is built.
 */
#include "sdk/modules/velk_sdk/space_work/space_work_outside.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/private_dir.h"
#include "platform/sync_lock_file.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/velk_cfg.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_share/service/velk_http_client.h"

namespace velk {
namespace {

class LockFileMark : public SpaceWorkSyncMark {
 public:
  explicit LockFileMark(std::unique_ptr<platform::SyncLockFile> lock)
      : lock_(std::move(lock)) {}

 private:
  // Held only for its lifetime: destroying the mark destroys the lock object with it.
  std::unique_ptr<platform::SyncLockFile> lock_;
};

}  // namespace

SpaceWorkOutside SpaceWorkOutside::Library() {
  SpaceWorkOutside outside;
  outside.base = UserSpaceOutside::Library();
  outside.pipe_id = [] { return VelkUtils::Instance().GetNamedPipeID(); };
  outside.send_package = [](uint32_t pipe,
                            const velk_game_protocol::VelkGameMessage& m) {
    return NamedPipeMgr::Instance().SendPackage(pipe, &m);
  };
  outside.proxy_package = [](const velk_game_protocol::VelkGameMessage& m,
                             std::weak_ptr<INamedPipeListener> channel) {
    return DownloadPipeProxy::Instance().HandleChannelPackage(
        &m, std::move(channel));
  };
  outside.add_listener = [](const std::shared_ptr<INamedPipeListener>& l) {
    NamedPipeMgr::Instance().AddListener(l);
  };
  outside.remove_listener = [](const std::shared_ptr<INamedPipeListener>& l) {
    NamedPipeMgr::Instance().RemoveListener(l);
  };
  outside.http_get = [](const std::string& url) {
    HttpRequestInfo request;
    request.request_type = 1;
    request.url = url;
    request.connect_timeout = 10;
    if (VelkCfg* cfg = VelkCfg::Instance()) request.proxy = cfg->GetHttpProxy();
    HttpResponseInfo response;
    SpaceWorkHttpAnswer answer;
    // Tells only whether the transfer went through; status and body are copied either way, so a
    // caller has to look at both.
    answer.completed =
        VelkHttpClient::Instance().PerformHttpRequest(request, &response);
    answer.status = response.response_code;
    answer.body = std::move(response.body);
    return answer;
  };
  outside.counter = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  // The counter above counts nanoseconds, so the two must change together.
  outside.counter_frequency = 1000000000ull;
  outside.take_sync_mark =
      [](const std::string& name) -> std::unique_ptr<SpaceWorkSyncMark> {
    std::string error;
    auto lock = platform::SyncLockFile::TryAcquire(
        platform::DefaultPrivateDir("space_work_sync"), name, &error);
    // A lock held elsewhere and one that could not be made both end as null; the error text is
    // dropped.
    if (lock == nullptr) return nullptr;
    return std::make_unique<LockFileMark>(std::move(lock));
  };
  outside.post_serial = [](std::function<void()> task) {
    // Static, so all copies share it: 0 goes with the first post, and the id a post returns goes
    // with later ones.
    static std::atomic<uint32_t> queue{0};
    uint32_t id = AsyncPostQueuedTask(std::move(task), nullptr, queue.load());
    queue.store(id);
  };
  outside.exe_folder = [] { return platform::ExecutableDir(); };
  if (const char* limit = std::getenv("VELK_SPACE_WORK_SILENT_MS")) {
    char* end = nullptr;
    unsigned long value = std::strtoul(limit, &end, 10);
    // Accepts a whole number up to one day: "5000" gives 5000, while "5000ms" stops at the m and
    // keeps the default. The cap fits uint32_t, so the cast loses nothing.
    if (end != limit && *end == '\0' && value <= 86400000ul) {
      outside.silent_channel_limit_ms = static_cast<uint32_t>(value);
    }
  }
  return outside;
}

}  // namespace velk
