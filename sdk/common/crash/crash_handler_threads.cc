#include "sdk/common/crash/crash_handler_threads.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/environment.h"
#include "platform/named_semaphore.h"
#include "platform/tick.h"
#include "sdk/common/crash/crash_config.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_http_client.h"
#include "sdk/common/crash/crash_install_ahead.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/crash/qos_t.h"
#include "sdk/common/shutdown_deadline.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

constexpr char kHandOverEventPrefix[] = "Local\\CrashRptEvent_";

void Sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The install QoS records of a resend: kind 3, three integers, one text.
void ReportResend(int32_t step, int32_t value) {
  qos::QosRecord record;
  record.qos_id = kCrashQosKindHttp;
  record.int_values = {2, step, value};
  record.str_values = {""};
  qos_t::GetInstance().Report(record);
}

// Starts `thread` unless it was started; the log names it by `kind`. With
// `on_thread_made_ahead` the thread that made the install's parts takes the
// work when it waits for some, and no thread is started.
bool LaunchOnce(platform::Thread* thread, std::function<void()> body,
                const char* kind, bool on_thread_made_ahead = false) {
  if (thread->started()) {
    CrashLogWrite(kCrashLogError, "%s_thread_handle not empty.", kind);
    return true;
  }
  if (!(on_thread_made_ahead && InstallAhead().RunOnThread(body, thread)) &&
      !thread->Start(std::move(body))) {
    CrashLogWrite(kCrashLogError, "create %s thread fail", kind);
    return false;
  }
  CrashLogWrite(kCrashLogDebug, "create %s thread success", kind);
  return true;
}

}  // namespace

std::string DefaultCrashHostListUrl() {
  return platform::EnvironmentOr(
      "VELK_CRASH_HOST_LIST_URL",
      "https://crashcdn.velk.invalid/bin_res/ossjson/velk_hosts.js");
}

std::string DefaultCrashDumpRequestName() {
  return platform::EnvironmentOr("VELK_CRASH_DUMP_REQUEST_NAME",
                                 kCrashDumpRequestName);
}

// Set once by the constructor, except for what is marked.
struct CrashHandlerThreads::Impl {
  CrashThreadSettings settings;
  CrashThreadHooks hooks;
  bool first_copy = false;
  CommonAppUtils::Shared_mem_obj* process_share = nullptr;
  CommonAppUtils::NamedMutex* process_mutex = nullptr;
  // Guards the two handler-owned objects above and the call of the
  // probe_opened hook: Stop clears the objects (and sets config_stop before)
  // under it, so a thread left running past its stop wait never touches
  // them, or the handler, after the handler has freed them.
  std::mutex handler_lock;

  std::atomic<bool> offline_known{false};
  std::atomic<bool> offline{false};
  std::atomic<bool> config_stop{false};
  std::atomic<bool> wait_stop{false};

  // Written by the configuration thread; read at a crash once loaded.
  std::u16string config_text = std::u16string(kCrashConfigUnits, u'\0');
  std::atomic<bool> config_loaded{false};

  std::atomic<bool> offline_record_found{false};
  mutable std::mutex guid_lock;  // guards `offline_guid`
  std::string offline_guid;

  // Taken by the configuration thread, released with the handler.
  CommonAppUtils::NamedMutexLock process_lock;

  void ConfigThreadWorkerFunc();
  void LoadConfig();
  void LoadIpList();
  void LoadConfigFromShare();
  void SaveConfigToShare();
  void WaitThreadWorkerFunc();
};

void CrashHandlerThreads::Impl::ConfigThreadWorkerFunc() {
  if (hooks.started) {
    std::lock_guard<std::mutex> hold(handler_lock);
    if (!config_stop) hooks.started();
  }
  uint32_t start = platform::GetTickCount();
  CrashLogWrite(kCrashLogDebug,
                "ConfigThreadWorkerFunc, called, wait offline flag for %lu ms, "
                "curtime=%lu",
                static_cast<unsigned long>(settings.offline_wait_ms),
                static_cast<unsigned long>(start));
  if (config_stop) return;
  while (!offline_known &&
         platform::GetTickCount() - start < settings.offline_wait_ms) {
    if (config_stop) return;
    Sleep(settings.offline_poll_ms);
  }
  if (config_stop) return;
  bool is_offline = offline.load();
  CrashLogWrite(kCrashLogError, "ConfigThreadWorkerFunc, start, offline=[%s]",
                is_offline ? "true" : "false");
  if (is_offline) {
    CrashLogWrite(kCrashLogDebug, "ConfigThreadWorkerFunc, quit");
    return;
  }
  // Opened here, while the process is healthy: a report on the crash path
  // must find the probe ready rather than resolve and allocate.
  if (qos_t::GetInstance().InitUdp() && hooks.probe_opened) {
    std::lock_guard<std::mutex> hold(handler_lock);
    if (!config_stop) hooks.probe_opened();
  }
  CrashLogWrite(kCrashLogDebug, "ConfigThreadWorkerFunc, will get config");
  bool elected = false;
  {
    std::lock_guard<std::mutex> hold(handler_lock);
    if (!config_stop && process_mutex != nullptr && process_mutex->TryLock()) {
      process_lock.Take(process_mutex);
      elected = true;
    }
  }
  if (elected) qos_t::GetInstance().ReportOfflineQosData();
  if (config_stop) return;
  if (first_copy) {
    LoadConfig();
  } else {
    LoadConfigFromShare();
  }
  if (config_stop) return;
  CrashLogWrite(kCrashLogDebug,
                "ConfigThreadWorkerFunc, now check unsent dmps");
  std::string guid;
  if (ScanOfflineRecord(settings.unsent_reports_folder, &guid)) {
    {
      std::lock_guard<std::mutex> hold(guid_lock);
      offline_guid = guid;
    }
    offline_record_found = true;
  }
  CrashLogWrite(kCrashLogDebug, "ConfigThreadWorkerFunc, quit");
}

void CrashHandlerThreads::Impl::LoadConfigFromShare() {
  CommonAppUtils::Shared_mem_obj share(settings.process_share_name,
                                       kCrashProcessShareSize,
                                       settings.process_share_lock_name);
  const uint8_t* bytes = share.Lock(CommonAppUtils::kLockReadWrite);
  if (bytes != nullptr) {
    CrashLogWrite(kCrashLogError,
                  "ConfigThreadWorkerFunc Load config from share mem, "
                  "running[%lu]",
                  static_cast<unsigned long>(
                      ReadU32(bytes + kCrashProcessShareCounterOffset)));
    const uint8_t* text = bytes + kCrashProcessShareConfigOffset;
    for (size_t i = 0; i < kCrashConfigUnits; ++i) {
      config_text[i] =
          static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);
    }
    config_loaded = true;
  }
  share.Unlock();
}

void CrashHandlerThreads::Impl::SaveConfigToShare() {
  std::lock_guard<std::mutex> hold(handler_lock);
  if (config_stop || process_share == nullptr) return;
  CrashLogWrite(kCrashLogError, "Save loaded config to share mem");
  uint8_t* bytes = process_share->Lock(CommonAppUtils::kLockReadWrite);
  if (bytes != nullptr) {
    uint8_t* text = bytes + kCrashProcessShareConfigOffset;
    for (size_t i = 0; i < kCrashConfigUnits; ++i) {
      text[2 * i] = static_cast<uint8_t>(config_text[i] & 0xFF);
      text[2 * i + 1] = static_cast<uint8_t>(config_text[i] >> 8);
    }
  }
  process_share->Unlock();
}

void CrashHandlerThreads::Impl::LoadConfig() {
  CrashLogWrite(kCrashLogDebug, "LoadConfig, called");
  LoadIpList();
  CrashHttpRequest request;
  request.type = 2;
  request.url = settings.config_url;
  request.stop_flag = &config_stop;
  request.AddFormField("appver", settings.app_version);
  request.AddFormField("project_id", std::to_string(settings.project_id));
  request.AddFormField("xkqid", std::to_string(settings.uin));
  request.AddFormField("machine_id", settings.machine_id);
  CrashHttpResponse response;
  std::string text = "{}";
  if (!CrashHttpClient::Instance().PerformHttpRequest(request, &response)) {
    CrashLogWrite(kCrashLogError, "[VelkCrashSender] Config Http request fail");
  } else {
    text = ConfigTextFromAnswer(response.body);
  }
  CopyConfigText(text, config_text.data());
  config_loaded = true;
  if (first_copy) SaveConfigToShare();
}

void CrashHandlerThreads::Impl::LoadIpList() {
  CrashLogWrite(kCrashLogDebug, "CDN Load Ip list now");
  CrashHttpRequest request;
  request.type = 1;
  request.url = settings.host_list_url;
  request.stop_flag = &config_stop;
  CrashHttpResponse response;
  if (!CrashHttpClient::Instance().PerformHttpRequest(request, &response)) {
    CrashLogWrite(kCrashLogError, "LoadIpList, CDN Config Http request fail");
    return;
  }
  CrashDomainTable table;
  if (ParseHostList(response.body, &table)) {
    CrashHttpClient::Instance().SetDomainTable(table);
  }
}

void CrashHandlerThreads::Impl::WaitThreadWorkerFunc() {
  CrashLogWrite(kCrashLogDebug,
                "WaitThreadWorkerFunc, called, will get config");
  // Every program of the user posts to the one name. The thread's own
  // handle, held while it watches: the last watcher of all to close it
  // removes the name, so none is left behind in the system's folder. It
  // lives on this thread's stack, which no exit handler of a process that
  // skipped crUninstall frees.
  platform::NamedSemaphore request;
  int error = 0;
  if (!request.CreateAsUser(settings.dump_request_name, 0, &error)) {
    CrashLogWrite(kCrashLogError,
                  "WaitThreadWorkerFunc, dump request event [%s] not made, "
                  "error %d",
                  settings.dump_request_name.c_str(), error);
  }
  platform::NamedSemaphore* event = request.valid() ? &request : nullptr;
  while (!wait_stop) {
    if (!hooks.is_last_instance || !hooks.is_last_instance()) {
      CrashLogWrite(kCrashLogDebug,
                    "WaitThreadWorkerFunc, I am not last wait thread, quit");
      break;
    }
    if (event == nullptr) {
      Sleep(settings.watch_event_wait_ms);
    } else if (event->Wait(settings.watch_event_wait_ms)) {
      // The request stands for one report however often it was posted.
      while (event->Wait(0)) {
      }
      if (hooks.report_on_request && !hooks.report_on_request()) {
        // A callback asked not to go on after the report.
        std::_Exit(1);
      }
    }
    Sleep(settings.watch_round_ms);
  }
  CrashLogWrite(kCrashLogDebug, "WaitThreadWorkerFunc, quit");
}

CrashHandlerThreads::CrashHandlerThreads(
    CrashThreadSettings settings, CrashThreadHooks hooks, bool first_copy,
    CommonAppUtils::Shared_mem_obj* process_share,
    CommonAppUtils::NamedMutex* process_mutex)
    : impl_(std::make_shared<Impl>()) {
  impl_->offline = settings.offline;
  impl_->settings = std::move(settings);
  impl_->hooks = std::move(hooks);
  impl_->first_copy = first_copy;
  impl_->process_share = process_share;
  impl_->process_mutex = process_mutex;
}

CrashHandlerThreads::~CrashHandlerThreads() {
  Stop();
  // Before the handler's mutex goes; the shared state may outlive it in a
  // thread that did not end in time.
  std::lock_guard<std::mutex> hold(impl_->handler_lock);
  impl_->process_lock.Release();
  impl_->process_lock.mutex = nullptr;
  impl_->process_mutex = nullptr;
}

void CrashHandlerThreads::SetOfflineMode(bool offline) {
  impl_->offline = offline;
  impl_->offline_known = true;
}

bool CrashHandlerThreads::IsOffline() const { return impl_->offline; }

bool CrashHandlerThreads::LaunchConfigThread() {
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler Init, will launch config thread.");
  std::shared_ptr<Impl> impl = impl_;
  // A thread start costs the game's thread more than the rest of the
  // install's last step: the thread that made the parts is there already.
  return LaunchOnce(
      &config_thread_, [impl] { impl->ConfigThreadWorkerFunc(); }, "config",
      /*on_thread_made_ahead=*/true);
}

bool CrashHandlerThreads::JoinConfigThread(uint32_t timeout_ms) {
  return !config_thread_.started() || config_thread_.Join(timeout_ms);
}

bool CrashHandlerThreads::LaunchWaitThread() {
  CrashLogWrite(kCrashLogDebug, "LaunchWaitThread called");
  std::shared_ptr<Impl> impl = impl_;
  return LaunchOnce(
      &wait_thread_, [impl] { impl->WaitThreadWorkerFunc(); }, "wait");
}

void CrashHandlerThreads::Stop() {
  impl_->config_stop = true;
  impl_->wait_stop = true;
  {
    // Waits for a share write in progress; later ones find nothing to use.
    std::lock_guard<std::mutex> hold(impl_->handler_lock);
    impl_->process_share = nullptr;
  }
  struct Named {
    platform::Thread* thread;
    const char* quit_line;
  } threads[] = {
      {&config_thread_, "CrashHandler Destroy, config thread quit"},
      {&wait_thread_, "CrashHandler Destroy, wait thread quit"},
  };
  for (const Named& named : threads) {
    if (!named.thread->started()) continue;
    // A thread left running past this wait may still be inside a transfer
    // when the service layer cleans libcurl up; the wait is long enough for
    // an aborted name lookup under load, and counts against the shut-down's
    // bound.
    if (!named.thread->Join(
            ShutdownDeadline::Limit(impl_->settings.stop_wait_ms))) {
      // Never killed: it keeps its own reference to the state it uses and
      // ends at its next test of the stop flag.
      CrashLogWrite(kCrashLogError,
                    "CrashHandler Destroy, thread did not end in %lu ms, left "
                    "to end by itself",
                    static_cast<unsigned long>(impl_->settings.stop_wait_ms));
      named.thread->Detach();
    }
    CrashLogWrite(kCrashLogDebug, "%s", named.quit_line);
  }
}

const std::u16string* CrashHandlerThreads::ConfigTextIfLoaded() const {
  return impl_->config_loaded ? &impl_->config_text : nullptr;
}

bool CrashHandlerThreads::OfflineRecordFound() const {
  return impl_->offline_record_found;
}

std::string CrashHandlerThreads::OfflineGuid() const {
  std::lock_guard<std::mutex> hold(impl_->guid_lock);
  return impl_->offline_guid;
}

void CrashHandlerThreads::SendOfflineDump() {
  Impl& impl = *impl_;
  CrashLogWrite(kCrashLogDebug, "CrashHandler SendOfflineDump.");
  if (impl.offline) {
    CrashLogWrite(kCrashLogError,
                  "CrashHandler SendOfflineDump, work in offline mode pass");
    return;
  }
  if (!impl.offline_record_found) {
    CrashLogWrite(kCrashLogError,
                  "CrashHandler SendOfflineDump, no valid offline dump, pass");
    return;
  }
  if (!impl.hooks.is_last_instance || !impl.hooks.is_last_instance()) {
    CrashLogWrite(kCrashLogError,
                  "CrashHandler SendOfflineDump, not last crash report pass");
    return;
  }
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler SendOfflineDump, work in online mode, will "
                "launch faultmail.exe");
  CrashResendInput input;
  CCrashSharedMemory area;
  CrashDescription description;
  uint32_t error = 0;
  uint8_t* header = nullptr;
  if (impl.hooks.resend_input && impl.hooks.resend_input(&input)) {
    // A copy of the data items: packing sets their block offsets, and the
    // handler's own description must keep pointing at its own blocks.
    header = description.PackCrashInfoIntoSharedMem(
        &area, /*resend=*/true, input.crash_guid, input.detail_info_max_size,
        input.settings, input.files, &input.data, &error);
  }
  if (header == nullptr) {
    CrashLogWrite(kCrashLogError,
                  "CrashHandler SendOfflineDump, CrashDesc null");
    ReportResend(1, static_cast<int32_t>(error));
    return;
  }
  description.SetHeaderU32(desc::kResendMarker, 1);
  std::u16string name = CrashDescriptionName(input.crash_guid, true);
  // The area goes away when it is closed: it is kept until the sender says
  // it has taken it over, or the sender would find nothing to resend.
  std::string event_name = kHandOverEventPrefix + WideToUtf8(name);
  platform::NamedSemaphore hand_over;
  int event_error = 0;
  bool have_event = hand_over.Create(event_name, 0, &event_error);
  uint32_t launch_error = 0;
  if (!impl.hooks.launch_sender ||
      !impl.hooks.launch_sender(name, &launch_error)) {
    CrashLogWrite(kCrashLogError,
                  "CrashHandler SendOfflineDump, Couldn't launch faultmail.exe "
                  "process.");
    ReportResend(2, static_cast<int32_t>(launch_error));
  } else if (have_event &&
             !hand_over.Wait(impl.settings.resend_handover_wait_ms)) {
    CrashLogWrite(
        kCrashLogError,
        "CrashHandler SendOfflineDump, sender took no hand-over in "
        "%lu ms",
        static_cast<unsigned long>(impl.settings.resend_handover_wait_ms));
  }
  ReportResend(0, 0);
  CrashLogWrite(kCrashLogError, "CrashHandler SendOfflineDump, done");
  description.Close();
  area.Close();
  hand_over.Close();
  if (have_event) platform::NamedSemaphore::Unlink(event_name);
}

}  // namespace velk::crash
