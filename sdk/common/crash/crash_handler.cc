// The handler's set-up and removal: Init's steps, extra files and data
// items, the per-process record shared by the library copies, and Destroy.
// The crash path itself lives in crash_capture.cc.
#include "sdk/common/crash/crash_handler.h"

#include <algorithm>
#include <cstring>

#include "platform/file_handle.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sdk/common/crash/crash_install_ahead.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

// Serves only the log line and the failure record when the program cannot be opened. The path that
// is tried is built from `kSenderProgram` below.
constexpr char kSenderName[] = "faultmail.exe";
// "NAME.exe" is the program NAME in the same folder here.
constexpr char kSenderProgram[] = "faultmail";

// Atomic because signal handlers read it on whatever thread faults. Init sets it just before it
// installs the handlers; Destroy and the destructor clear it.
std::atomic<CCrashHandler*> g_current{nullptr};
// Set when another copy of the library made the process record first.
std::atomic<bool> g_not_first_copy{false};

std::u16string Wide(const std::string& text) {
  // Because a failed conversion gives an empty text, Init's fallbacks cover it too: an `app_name`
  // that is not valid UTF-8 is replaced by the executable's name, just like a missing one.
  std::u16string out;
  // A text that cannot be converted counts as empty.
  if (!Utf8ToWideStrict(text, &out)) out.clear();
  return out;
}

bool EndsWithSeparator(const std::string& folder) {
  return !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
}

// "host:port": the part after the last ':' is a decimal port.
void SplitPort(const std::u16string& text, std::u16string* host,
               uint32_t* port) {
  *host = text;
  *port = 25;
  // The search runs from the end, so only the last colon splits: "a:b:26" gives host "a:b" and
  // port 26. Without a colon the whole text is the host and the port stays 25.
  size_t colon = text.rfind(u':');
  if (colon == std::u16string::npos) return;
  *host = text.substr(0, colon);
  std::string digits = WideToUtf8(text.substr(colon + 1));
  uint32_t value = 0;
  bool any = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      // One character that is not a digit discards the whole number, not just the rest of it:
      // "host:587x" gives port 25, not 587. The host has been cut at the colon by then, so it is
      // "host" either way. An empty port, as in "host:", also leaves 25.
      any = false;
      break;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
    any = true;
  }
  if (any) *port = value;
}

// The unsent reports' folder of an application below `app_data`.
std::u16string DefaultUnsentReportsFolder(const std::u16string& app_data,
                                          const std::u16string& app_name,
                                          const std::u16string& app_version) {
  std::u16string folder;
  FormatWString(&folder, u"%s/VelkCrashReport/UnsentCrashReports/%s_%s",
                app_data.c_str(), app_name.c_str(), app_version.c_str());
  ToBackslashes(&folder);
  return folder;
}

uint32_t GetShareCounter(const uint8_t* record) {
  uint32_t value = 0;
  // Copied bytewise, so the counter's place in the record needs no particular alignment. The
  // callers hold the lock of the shared record around the read and around any write that depends
  // on it.
  std::memcpy(&value, record + kCrashProcessShareCounterOffset, sizeof(value));
  return value;
}

void PutShareCounter(uint8_t* record, uint32_t value) {
  std::memcpy(record + kCrashProcessShareCounterOffset, &value, sizeof(value));
}

}  // namespace

CCrashHandler* CurrentCrashHandler() { return g_current.load(); }
void SetCurrentCrashHandler(CCrashHandler* handler) {
  g_current.store(handler);
}

CCrashHandler::CCrashHandler() = default;

CCrashHandler::~CCrashHandler() {
  // Destroy runs only for a finished install. After a failed Init `installed_` is still false, and
  // the steps below undo by themselves whatever that Init had got to.
  if (installed_.load()) Destroy();
  // Its election lock refers to the per-process mutex: it goes first.
  threads_.reset();
  // What a failed Init left behind.
  bool thread_handlers = false;
  {
    // The block releases the table before the call that follows, since a std::mutex must not be
    // locked twice by one thread. Only the entry of the thread that runs the destructor is looked
    // up.
    std::lock_guard<std::mutex> table(thread_table_lock_);
    thread_handlers = thread_table_.count(platform::SignalSafeThreadId()) != 0;
  }
  if (thread_handlers) UnSetThreadExceptionHandlers();
  StopRearmThread();
  description_.Close();
  if (shared_mem_) shared_mem_->Close();
  if (hand_over_) platform::NamedSemaphore::Unlink(hand_over_name_);
  if (object_record_) object_record_->Remove();
  // Cleared only if it still points here: another handler may have registered itself since, and
  // must stay reachable for the signal handlers.
  if (g_current.load() == this) g_current.store(nullptr);
}

// The flag belongs to this copy of the library, not to the object, and is decided in Init. Before
// any Init the answer is true.
bool CCrashHandler::is_first_copy() const { return !g_not_first_copy.load(); }

void CCrashHandler::FailInstallStep(int step, int32_t value, const char* text) {
  // The leading 1 marks a result. Init's start record is 0, 0, 0, its success record 1, 0, 0, and
  // a failure is 1, step, value, so a step number must not be 0.
  ReportSetupQos(1, step, value, text);
}

void CCrashHandler::ReportSetupQos(int32_t a, int32_t b, int32_t c,
                                   const std::string& text) {
  CrashQosPort* port = GetCrashQosPort();
  if (port == nullptr) return;
  qos::QosRecord record;
  record.qos_id = kCrashQosKindInstall;
  record.int_values = {a, b, c};
  record.str_values = {text};
  port->Report(record);
}

bool CCrashHandler::Init(const CrashInstallInfo& info) {
  // InitSteps answers true on success, while callers of Init expect false for success, hence the
  // negation.
  return !InitSteps(info);
}

bool CCrashHandler::InitSteps(const CrashInstallInfo& info) {
  std::lock_guard<std::recursive_mutex> lock(setup_lock_);
  // The set-up's start record and its result (success or the failed step)
  // reach the offline cache in one write, whichever way the set-up ends; a
  // set-up that started its configuration thread has that thread write them.
  struct HeldSaves {
    HeldSaves(CrashQosPort* port, const bool* to_thread)
        : port(port), to_thread(to_thread) {
      if (port != nullptr) port->HoldOfflineSaves(true);
    }
    ~HeldSaves() {
      if (port == nullptr) return;
      if (*to_thread) {
        port->ReleaseOfflineSavesForLater();
      } else {
        port->HoldOfflineSaves(false);
      }
    }
    CrashQosPort* port;
    const bool* to_thread;
  } held_saves(GetCrashQosPort(), &install_saves_to_thread_);
  install_saves_to_thread_ = false;
  settings_ = info;
  CrashLogInit(info.log_level);
  // What the start-up made during its wait for the platform's answer: the
  // per-process objects now, the first report's at PerCrashInit. What an
  // install that ends before that has not taken goes with it. A thread that
  // has not had its first turn yet is not waited for: the install makes the
  // parts itself.
  std::unique_ptr<CrashAheadProcess> ahead =
      InstallAhead().TakeProcessUnlessUnbegun();
  take_ahead_report_ = ahead != nullptr;
  // The record of those objects follows the report's parts: taken as the
  // install ends, whichever way, so the handler removes it when they go.
  bool take_ahead_record = ahead != nullptr;
  struct DropAheadReport {
    ~DropAheadReport() {
      if (handler->take_ahead_report_) InstallAhead().TakeReport().reset();
      handler->take_ahead_report_ = false;
      if (*take_record) handler->object_record_ = InstallAhead().TakeRecord();
    }
    CCrashHandler* handler;
    bool* take_record;
  } drop_ahead_report{this, &take_ahead_record};
  // The machine id of the configuration request and the QoS key text: the
  // adapter list asked once, most often already during the start-up's wait.
  machine_id_ = MachineIdAhead().Take();
  // The crash QoS reporter's common values.
  if (CrashQosPort* port = GetCrashQosPort()) {
    CrashLogWrite(kCrashLogDebug, "Init QOS");
    port->SetBodyQosId(2903);
    port->SetVersion(1, 0, 2, 914);
    port->SetCommonId1(info.uin);
    port->SetCommonId2(info.project_id);
    port->SetKeyText("");
    std::string session;
    CreateGuidText(nullptr, &session);
    port->SetCommonText1(session);
    if (!info.app_version.empty()) port->SetCommonText4(info.app_version);
    port->set_client_mode(2);
    port->SetKeyValue1(0);
    port->SetKeyValue2(0);
    port->SetKeyText(machine_id_);
  }
  ReportSetupQos(0, 0, 0);

  // Objects of earlier processes of this user that ended with their handler
  // still installed would otherwise stay in /dev/shm for good.
  int stale = 0;
  if (ahead != nullptr) {
    // The record itself comes with the first report's objects it names.
    stale = ahead->stale_removed;
    object_record_file_ = ahead->record_path;
  } else {
    const std::string record_folder = CrashObjectRecordFolder();
    stale = RemoveObjectsOfEndedProcesses(record_folder);
    std::string record_tag;
    CreateGuidText(nullptr, &record_tag);
    object_record_ =
        std::make_unique<CrashObjectRecord>(record_folder, record_tag);
    object_record_file_ = object_record_->path();
  }
  if (stale > 0) {
    CrashLogWrite(kCrashLogDebug,
                  "CrashHandler Init, removed %d objects of ended processes",
                  stale);
  }

  const unsigned long pid = platform::CurrentProcessId();
  CrashProcessObjects process;
  if (ahead != nullptr) {
    process = std::move(ahead->process);
  } else {
    MakeProcessObjects(pid, &process);
  }
  share_name_ = process.share_name;
  mutex_name_ = process.mutex_name;
  process_mutex_ = std::move(process.mutex);
  mutex_file_ = process.mutex_file;
  if (process.share_existed) {
    CrashLogWrite(kCrashLogError,
                  "CrashHandler Init, current process has inited crash report "
                  "system");
    g_not_first_copy.store(true);
  } else {
    CrashLogWrite(kCrashLogError, "CrashHandler Init, first init");
    process_share_ = std::move(process.share);
    share_file_ = process.share_file;
    share_lock_file_ = process.share_lock_file;
    g_not_first_copy.store(false);
  }

  flags_ = info.flags;
  offline_.store((flags_ & kCrashStartOffline) != 0);
  description_settings_.flags = flags_;
  description_settings_.dump_type = info.dump_type;
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler Init, flags=%08X, dump type=%08X, offline=%s",
                flags_, info.dump_type, offline_.load() ? "true" : "false");

  CrashDescriptionSettings& d = description_settings_;
  d.app_name = Wide(info.app_name);
  if (d.app_name.empty()) {
    d.app_name = GetExeBaseName();
    CrashLogWrite(kCrashLogDebug,
                  "CrashHandler Init, try to use [%s] module name as app name",
                  WideToUtf8(d.app_name).c_str());
  }
  CrashLogWrite(kCrashLogDebug, "CrashHandler Init, app name=[%s]",
                WideToUtf8(d.app_name).c_str());
  d.project_id = info.project_id;
  d.uin = info.uin;
  d.log_level = info.log_level;
  d.process_id = static_cast<uint32_t>(pid);
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler Init, project id=[%llu],uin=%llu,log level=%d,"
                "detail info max size=%llu",
                static_cast<unsigned long long>(info.project_id),
                static_cast<unsigned long long>(info.uin), info.log_level,
                static_cast<unsigned long long>(info.detail_info_max_size));

  d.app_version = Wide(info.app_version);
  if (d.app_version.empty()) {
    d.app_version = GetModuleProductVersion(GetExePath());
    CrashLogWrite(kCrashLogDebug,
                  "CrashHandler Init, try to use [%s] module app version",
                  WideToUtf8(d.app_version).c_str());
  }
  if (d.app_version.empty()) {
    CrashLogWrite(kCrashLogError, "Application version is not specified.");
    FailInstallStep(1, 0);
    return false;
  }
  d.image_path = GetExePath();

  d.custom_icon = Wide(info.custom_icon);
  if (!d.custom_icon.empty()) {
    std::u16string path = d.custom_icon;
    size_t comma = path.rfind(u',');
    if (comma != std::u16string::npos) {
      std::u16string index = path.substr(comma + 1);
      path.resize(comma);
      TrimLeft(&index);
      TrimRight(&index);
      if (index == u"-1") {
        CrashLogWrite(
            kCrashLogError,
            "Invalid index of custom icon (it should not equal to -1).");
        FailInstallStep(2, 0);
        return false;
      }
    }
    TrimRight(&path);
    CrashLogWrite(kCrashLogDebug,
                  "CrashHandler Init, try to use [%s] valid icon path",
                  WideToUtf8(path).c_str());
  }

  d.passthrough_text_1 = Wide(info.passthrough_text_1);
  d.config_url = Wide(info.config_url);
  d.meta_upload_url = Wide(info.meta_upload_url);
  d.file_upload_url = Wide(info.file_upload_url);

  if ((flags_ & kCrashStoreZipArchives) != 0 &&
      (flags_ & kCrashDontSendReport) == 0) {
    CrashLogWrite(kCrashLogError,
                  "The flag CR_INST_STORE_ZIP_ARCHIVES should be used with "
                  "CR_INST_DONT_SEND_REPORT flag.");
    FailInstallStep(3, static_cast<int32_t>(flags_));
    return false;
  }

  d.passthrough_text_3 = Wide(info.passthrough_text_3);
  d.passthrough_number =
      info.passthrough_number < 1 ? 60 : info.passthrough_number;
  SplitPort(Wide(info.mail_recipient), &d.mail_recipient,
            &d.mail_recipient_port);
  d.mail_relay_port = 25;
  if (!info.mail_relay.empty()) {
    SplitPort(Wide(info.mail_relay), &d.mail_relay, &d.mail_relay_port);
  }
  if (!info.passthrough_text_5.empty()) {
    d.passthrough_text_5 = Wide(info.passthrough_text_5);
    if (!info.passthrough_text_6.empty()) {
      d.passthrough_text_6 = Wide(info.passthrough_text_6);
    }
  }
  d.report_title = Wide(info.mail_subject);
  if (d.report_title.empty()) {
    FormatWString(&d.report_title, u"%s %s Error Report", d.app_name.c_str(),
                  d.app_version.c_str());
  }
  d.passthrough_text_4 = Wide(info.passthrough_text_4);
  for (int i = 0; i < 3; ++i) {
    d.passthrough_numbers[i] = info.passthrough_numbers[i];
  }
  if (!info.passthrough_text_2.empty()) {
    d.passthrough_text_2 = Wide(info.passthrough_text_2);
  }

  std::string sender_folder = info.sender_folder.empty()
                                  ? WideToUtf8(GetThisModuleFolder())
                                  : info.sender_folder;
  if (!EndsWithSeparator(sender_folder)) sender_folder += "/";
  std::replace(sender_folder.begin(), sender_folder.end(), '\\', '/');
  sender_path_ = sender_folder + kSenderProgram;
  int open_error = 0;
  platform::FileHandle sender = platform::OpenFileHandle(
      sender_path_, true, false, platform::FileCreation::kOpenExisting,
      &open_error);
  if (sender == platform::kInvalidFile) {
    CrashLogWrite(kCrashLogError, "%s is not found in the specified path.",
                  kSenderName);
    FailInstallStep(4, 0, kSenderName);
    return false;
  }
  platform::CloseFileHandle(sender);
  CrashLogWrite(kCrashLogDebug, "CrashHandler Init, sender path [%s]",
                sender_path_.c_str());

  d.language_file = Wide(info.language_file);
  if (d.language_file.empty()) {
    d.language_file = Wide(sender_folder + "crashrpt_lang.ini");
  }
  std::string version = WideToUtf8(GetBuiltinLangVersion());
  int32_t language_version =
      static_cast<int32_t>(std::strtol(version.c_str(), nullptr, 10));
  if (language_version != 1002) {
    CrashLogWrite(kCrashLogError,
                  "Missing language file or wrong language file version.");
    FailInstallStep(5, language_version);
    return false;
  }

  // No debug-help library to load here: the path is kept for the sender.
  std::string dbghelp_folder = info.dbghelp_folder.empty()
                                   ? WideToUtf8(GetThisModuleFolder())
                                   : info.dbghelp_folder;
  if (!EndsWithSeparator(dbghelp_folder)) dbghelp_folder += "/";
  d.dbghelp_path = Wide(dbghelp_folder + "dbghelp.dll");
  CrashLogWrite(kCrashLogDebug, "CrashHandler Init, dbghlp.dll path [%s]",
                WideToUtf8(d.dbghelp_path).c_str());

  unsent_reports_folder_ = Wide(info.unsent_reports_folder);
  // Made with the first call when it is the default folder and the user's
  // application data folder holds it: that folder is there then, and the
  // two calls that would make it first (a folder already there) are spared.
  bool made = false;
  if (unsent_reports_folder_.empty()) {
    const std::string data_folder = platform::LocalAppDataDir();
    unsent_reports_folder_ = DefaultUnsentReportsFolder(
        Utf8ToWide(data_folder), d.app_name, d.app_version);
    made = !data_folder.empty() && MakeFolder(unsent_reports_folder_);
    if (!made) {
      std::u16string app_data;
      GetLocalAppDataFolder(&app_data);
      unsent_reports_folder_ =
          DefaultUnsentReportsFolder(app_data, d.app_name, d.app_version);
    }
  }
  ToBackslashes(&unsent_reports_folder_);
  d.unsent_reports_folder = unsent_reports_folder_;
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler Init, UnsentCrashReportsFolder [%s]",
                WideToUtf8(unsent_reports_folder_).c_str());
  if (!made && !CreateDirectoryPath(unsent_reports_folder_)) {
    CrashLogWrite(kCrashLogError, "Couldn't create crash report directory.");
    FailInstallStep(7, 0);
    return false;
  }
  if (!CreateDirectoryPath(unsent_reports_folder_ + u"/Logs")) {
    CrashLogWrite(kCrashLogError, "Couldn't create logs directory.");
    FailInstallStep(7, 1);
    return false;
  }

  int packed = PerCrashInit();
  if (packed != 0) {
    FailInstallStep(8, packed);
    return false;
  }

  g_current.store(this);
  // The installing thread reports its own stack overflow from here.
  platform::EnsureAltSignalStack();
  int result = SetProcessExceptionHandlers(flags_, info.vec_config);
  if (result != 0) {
    CrashLogWrite(kCrashLogError,
                  "Couldn't set C++ exception handlers for current process.");
    FailInstallStep(9, result);
    return false;
  }
  result = SetThreadExceptionHandlers(flags_);
  if (result != 0) {
    CrashLogWrite(
        kCrashLogError,
        "Couldn't set C++ exception handlers for main execution thread.");
    FailInstallStep(9, result);
    return false;
  }

  rearm_stop_.store(false);
  rearm_wake_.Reset();

  if (!is_first_copy()) {
    CrashLogWrite(kCrashLogError,
                  "CrashHandler Init, load config from first crash report, "
                  "replace all the handler");
    CommonAppUtils::Shared_mem_obj share(share_name_, kCrashProcessShareSize,
                                         share_name_ + "_lock");
    uint8_t* record = share.Lock(CommonAppUtils::kLockReadWrite);
    if (record != nullptr) {
      instance_index_ = GetShareCounter(record);
      PutShareCounter(record, instance_index_ + 1);
      CrashLogWrite(kCrashLogError,
                    "Init, Load config from share mem, running[%lu]",
                    static_cast<unsigned long>(instance_index_) + 1);
    }
    share.Unlock();
  } else {
    CrashLogWrite(kCrashLogError, "CrashHandler Init, running[1]");
    uint8_t* record = process_share_->Lock(CommonAppUtils::kLockReadWrite);
    if (record != nullptr) PutShareCounter(record, 1);
    process_share_->Unlock();
    instance_index_ = 0;
  }

  installed_.store(true);
  StartThreads();
  if (take_ahead_record) {
    take_ahead_record = false;
    object_record_ = InstallAhead().TakeRecord();
    WriteObjectRecord();
  }
  ReportSetupQos(1, 0, 0);
  CrashLogWrite(kCrashLogError, "CrashHandler Init Success.");
  return true;
}

bool CCrashHandler::IsLastInstance() {
  CommonAppUtils::Shared_mem_obj share(share_name_, kCrashProcessShareSize,
                                       share_name_ + "_lock");
  uint8_t* record = share.Lock(CommonAppUtils::kLockReadOnly);
  // The newest copy is the one whose index is one below the count. With three copies the count is
  // 3, so index 2 answers true and 0 and 1 answer false; once it has left, the count is 2 and
  // index 1 answers true. A record that cannot be locked gives false.
  bool last =
      record != nullptr && GetShareCounter(record) == instance_index_ + 1;
  share.Unlock();
  return last;
}

void CCrashHandler::LeaveProcessShare() {
  CommonAppUtils::Shared_mem_obj share(share_name_, kCrashProcessShareSize,
                                       share_name_ + "_lock");
  uint8_t* record = share.Lock(CommonAppUtils::kLockReadWrite);
  if (record != nullptr) {
    uint32_t count = GetShareCounter(record);
    // The counter is unsigned: taking 1 from 0 would turn it into 4294967295, and no copy would
    // match it as the last one.
    if (count > 0) PutShareCounter(record, count - 1);
  }
  share.Unlock();
}

int CCrashHandler::AddFile(const char16_t* path, const char16_t* destination,
                           const std::u16string& description) {
  CrashLogWrite(kCrashLogDebug, "CrashHandler AddFile");
  if (path == nullptr) {
    CrashLogWrite(kCrashLogError, "Invalid file name specified.");
    return 1;
  }
  std::u16string source = path;
  std::u16string name;
  // A null destination means "use the file's own name", while one that is given but blank is an
  // error. It is checked before the lock, as it touches no shared state.
  if (destination != nullptr) {
    name = destination;
    TrimLeft(&name);
    TrimRight(&name);
    if (name.empty()) {
      CrashLogWrite(kCrashLogError, "Invalid destination file name specified.");
      return 1;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(setup_lock_);
  std::u16string key;
  CrashFileItem item;
  // A pattern can stand for many files, so it is its own key and a given destination goes unused.
  // There is no duplicate check on this path: the same pattern added again replaces its entry in
  // `files_`.
  if (HasWildcard(source)) {
    key = source;
    item = {source, source, description};
  } else {
    if (name.empty()) {
      name = source;
      ToBackslashes(&name);
      // "logs/run.txt" gives the name "run.txt"; a path without a separator is taken whole.
      size_t slash = name.find_last_of(u"/\\");
      if (slash != std::u16string::npos) name.erase(0, slash + 1);
    }
    // Names must be unique within the report, not paths: after "a/x.log", "b/x.log" is refused
    // unless it comes with another destination name.
    if (files_.count(name) != 0) {
      CrashLogWrite(kCrashLogError,
                    "A file with such a destination name already exists.");
      return 1;
    }
    key = name;
    item = {source, name, description};
  }
  files_[key] = item;
  // The crash path does not take the set-up lock, so the lock alone cannot tell it that the
  // description is half written. The id of the changing thread stands here during the change, and
  // zero marks the description whole again.
  description_busy_.store(platform::SignalSafeThreadId());
  description_.PackFileItem(item);
  description_busy_.store(0);
  CrashLogWrite(kCrashLogDebug, "CrashHandler AddFile Success.");
  return 0;
}

CrashDataItem* CCrashHandler::NewData(const std::u16string& name,
                                      uint32_t size) {
  CrashLogWrite(kCrashLogDebug, "CrashHandler NewData");
  if (name.empty()) {
    CrashLogWrite(kCrashLogError, "Invalid property name specified.");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(setup_lock_);
  // The sum only grows. A replaced area still counts because it stays allocated: with a limit of
  // 1000, an item of 600 replaced by one of 300 makes 900, and a further request for 200 is
  // refused.
  if (data_size_sum_ + size > settings_.detail_info_max_size) {
    CrashLogWrite(kCrashLogError, "there is no enough space to allocate");
    return nullptr;
  }
  // Built before the item changes, so an allocation failure leaves the
  // item as it was.
  std::vector<uint8_t> buffer(size, 0);
  description_busy_.store(platform::SignalSafeThreadId());
  // A new name makes a slot, a known one reuses it. A second call with the same name therefore
  // answers the same item, now pointing at the new area.
  CrashDataSlot& slot = data_[name];
  if (!slot.buffer.empty()) {
    // A caller may still hold the old area: it stays until the handler goes.
    retired_buffers_.push_back(std::move(slot.buffer));
  }
  slot.buffer = std::move(buffer);
  data_size_sum_ += size;
  // A size of 0 is accepted and gives an item with a null area, so the caller must look at
  // `capacity` before writing.
  slot.item.data = slot.buffer.empty() ? nullptr : slot.buffer.data();
  slot.item.capacity = size;
  slot.item.valid_length = 0;
  // Packed while the area is still zeroed and `valid_length` is 0. The offset is where the item
  // sits in the description, kept so that it can be found there after the caller has filled it.
  slot.cpb_offset = description_.PackDataItem(name, slot.item);
  description_busy_.store(0);
  CrashLogWrite(kCrashLogDebug, "CrashHandler NewData Success.");
  // The item and its area belong to the handler; the caller writes into them but must not free
  // them.
  return &slot.item;
}

void CCrashHandler::SetOfflineMode(bool offline) {
  // Stored first, and `offline_state_known_` last: whoever sees the state as known also sees the
  // mode that goes with it.
  offline_.store(offline);
  // The mode is the key's last number: set before the configuration thread
  // hears of it and packs the crash records with the key.
  if (CrashQosPort* port = GetCrashQosPort()) {
    port->set_client_mode(offline ? 2 : 1);
  }
  // Offline, the crash path keeps its records instead of sending them.
  if (!offline) RefreshQosPackets();
  // There are no threads before Init has started them. The mode is not lost then, except that Init
  // sets it afresh from its flags.
  if (threads_) threads_->SetOfflineMode(offline);
  offline_state_known_.store(true);
}

void CCrashHandler::SetCrashCallback(CrashCallback callback, void* user_param) {
  // The parameter goes in before the function, so a crash that already sees a first callback also
  // finds its parameter.
  crash_callback_param_.store(user_param);
  crash_callback_.store(callback);
}

void CCrashHandler::StartThreads() {
  CrashThreadSettings threads;
  threads.config_url = settings_.config_url;
  threads.app_version = WideToUtf8(description_settings_.app_version);
  threads.project_id = settings_.project_id;
  threads.uin = settings_.uin;
  threads.machine_id = machine_id_;
  threads.unsent_reports_folder = unsent_reports_folder_;
  threads.offline = offline_.load();
  threads.process_share_name = share_name_;
  threads.process_share_lock_name = share_name_ + "_lock";
  CrashThreadHooks hooks;
  hooks.is_last_instance = [this] { return IsLastInstance(); };
  hooks.report_on_request = [this] {
    ReportOnRequest();
    return true;  // a report that does not go on has ended the process
  };
  hooks.launch_sender = [this](const std::u16string& area, uint32_t* error) {
    int result = StartSenderFor(WideToUtf8(area));
    if (error != nullptr) *error = static_cast<uint32_t>(result);
    return result == 0;
  };
  hooks.probe_opened = [this] { RefreshQosPackets(); };
  hooks.started = [this] {
    StartRearmThread();
    WriteInstallSaves();
  };
  hooks.resend_input = [this](CrashResendInput* input) {
    std::lock_guard<std::recursive_mutex> lock(setup_lock_);
    input->crash_guid = crash_guid_;
    input->detail_info_max_size = settings_.detail_info_max_size;
    input->settings = description_settings_;
    input->files = files_;
    input->data = data_;
    return true;
  };
  threads_ = std::make_unique<CrashHandlerThreads>(
      std::move(threads), std::move(hooks), is_first_copy(),
      process_share_.get(), process_mutex_.get());
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler Init, will launch config thread.");
  install_saves_pending_.store(true);
  if (threads_->LaunchConfigThread()) {
    install_saves_to_thread_ = true;
    CrashLogWrite(kCrashLogDebug, "create config thread success");
  } else {
    CrashLogWrite(kCrashLogError, "create config thread fail");
    install_saves_pending_.store(false);
    StartRearmThread();
  }
  if (IsWatchThreadEnabled()) threads_->LaunchWaitThread();
}

void CCrashHandler::WriteInstallSaves() {
  if (!install_saves_pending_.exchange(false)) return;
  // Held by the install until its saves were released.
  { std::lock_guard<std::recursive_mutex> install(setup_lock_); }
  if (CrashQosPort* port = GetCrashQosPort()) port->WritePendingOfflineSaves();
}

void CCrashHandler::SendOfflineDump() {
  if (threads_) threads_->SendOfflineDump();
}

void CCrashHandler::StopBackgroundThreads() {
  if (CrashQosPort* port = GetCrashQosPort()) port->WaitForStop();
  if (threads_) threads_->Stop();
  WriteInstallSaves();
}

int CCrashHandler::Destroy() {
  CrashLogWrite(kCrashLogDebug, "CrashHandler Destroy.");
  // Makes a second call harmless to the counter: it answers 1 and does not leave the shared record
  // twice.
  if (!installed_.load()) {
    CrashLogWrite(kCrashLogError,
                  "Can't destroy not initialized crash handler.");
    return 1;
  }
  // The threads end first, while the handler and the shared counter are still intact, because
  // their hooks use both.
  StopBackgroundThreads();
  StopRearmThread();
  platform::RestoreCrashSignal(SIGSEGV, &saved_sigsegv_);
  platform::RestoreCrashSignal(SIGBUS, &saved_sigbus_);
  platform::RestoreCrashSignal(SIGABRT, &saved_sigabrt_);
  platform::RestoreCrashSignal(platform::ParkSignal(), &saved_park_);
  // The library may be unloaded after this: nothing may point into it.
  if (new_handler_set_ && std::get_new_handler() != saved_new_handler_) {
    std::set_new_handler(saved_new_handler_);
  }
  new_handler_set_ = false;
  { std::lock_guard<std::mutex> table(thread_table_lock_); }
  // Gives up this copy's place in the count, so that the copy installed before it can become the
  // last one.
  LeaveProcessShare();
  // Cleared only after the previous signal dispositions are back, so a signal handler that runs
  // before then still finds its handler. The prepared description and the named objects are left
  // to the destructor.
  g_current.store(nullptr);
  installed_.store(false);
  CrashLogWrite(kCrashLogError, "CrashHandler Destroy Success");
  return 0;
}

}  // namespace velk::crash
