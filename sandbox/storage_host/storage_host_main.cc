// velk_sandbox_storage_host: drives one remote storage of the SDK as the
// platform client does (SDK type 2): it creates the storage through the
// storage helper's slot 21, hands it the settings record of a script, runs
// the script's operations, pumps the SDK's frame and prints every result and
// progress event (210001 to 210004) as one JSON line. Pointed at a sandbox
// backend with the player's credential (and, for the save space works, at a
// downloader), two runs over two folders are two machines of one player.
//
// --help says how to run it.
#include <curl/curl.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sandbox/options/option_table.h"
#include "sandbox/storage_host/storage_host_script.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/download/download_mgr.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_events.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::sandbox {
namespace {

constexpr int32_t kSdkTypePlatform = 2;
// WaitFor looks at the clock once a frame, so a wait can overrun its limit by about this much plus
// the time the frame's work takes.
constexpr uint32_t kFrameMs = 5;

constexpr char kUsage[] =
    "Usage: velk_sandbox_storage_host --script=FILE [--backend_url=URL\n"
    "           [--backend_ca=FILE] [--credential=FILE]] "
    "[--platform_path=DIR]\n"
    "Creates a remote storage through the storage helper as the platform\n"
    "client does, runs the script's operations on it and prints each event\n"
    "210001 to 210004 as a JSON line on standard output.\n"
    "  --script FILE        the JSON script (settings record and steps)\n"
    "  --backend_url URL    the sandbox backend (https://127.0.0.1:PORT);\n"
    "                       its object store is reached through the\n"
    "                       addresses the backend signs\n"
    "  --backend_ca FILE    the CA trusted for the backend, its object store\n"
    "                       and the downloads (default $VELK_CA_BUNDLE)\n"
    "  --credential FILE    the player's game credential as the backend's\n"
    "                       /sandbox/credentials answers it; it must name\n"
    "                       the script's player and game\n"
    "  --platform_path DIR  the platform client's folder: the downloader\n"
    "                       library lies below it in plch/Fetchw/Fetchwell/,\n"
    "                       and save space works download through it\n"
    "Options take --name=value and --name value alike. The credential is\n"
    "never printed.\n"
    "Exit status: 0 done, 2 bad command line, script or credential, 3 a wait\n"
    "timed out.\n";

// An empty field means the option was not given; the checks below rely on that.
struct Options {
  std::string script_path;
  std::string backend_url;
  std::string backend_ca;
  std::string credential_path;
  std::string platform_path;
};

// Set once before the first frame: the space works' downloads run through
// this process's download manager, which this thread must tick.
bool tick_downloads = false;

// Empty indentation makes the writer put the whole value on one line, which the one-line-per-event
// output depends on.
std::string Line(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// Prints what the driving program receives, and remembers the last status.
class EventPrinter : public IVelkEvent {
 public:
  // The id decides which event type the cast may use. Run registers the printer for the four ids
  // in kPrintedIds only, and the index into `seen` below relies on that.
  void OnVelkEvent(int32_t id, EventBase* event) override {
    Json::Value line;
    line["event"] = id;
    line["game_id"] = Json::UInt64(event->game_id.get_id());
    line["velk_id"] = Json::UInt64(event->velk_id.get_id());
    if (id == kRemoteStorageBeginSyncResult) {
      auto* e = static_cast<StorageBeginSyncResult*>(event);
      const int32_t result = e->sync_result;
      const uint64_t server_size = e->server_file_size;
      const uint64_t local_size = e->local_file_size;
      const uint32_t stamp = e->server_time_stamp;
      line["sync_result"] = result;
      line["server_file_size"] = Json::UInt64(server_size);
      line["local_file_size"] = Json::UInt64(local_size);
      line["has_server_files"] = static_cast<bool>(e->has_server_files);
      line["has_local_files"] = static_cast<bool>(e->has_local_files);
      line["server_time_stamp"] = stamp;
      // Only a check result sets this, so download, upload and progress events leave the status
      // for "follow" unchanged.
      last_status = result;
    } else if (id == kRemoteStorageDownloadResult) {
      auto* e = static_cast<StorageDownloadResult*>(event);
      line["sync_result"] = e->sync_result;
      line["file_count"] = e->file_count;
      // The scan stops at a NUL or at the end of the array, so a name that fills the array
      // completely is still read within its bounds.
      size_t n = 0;
      while (n < kRemoteStorageContentFolderUnits && e->content_folder[n]) ++n;
      line["content_folder"] = WideToUtf8(std::u16string(e->content_folder, n));
    } else if (id == kRemoteStorageUploadResult) {
      auto* e = static_cast<StorageUploadResult*>(event);
      line["sync_result"] = e->sync_result;
      line["file_count"] = e->file_count;
    } else if (id == kRemoteStorageSyncProgress) {
      auto* e = static_cast<StorageSyncProgress*>(event);
      line["progress"] = e->progress;
      line["left_time"] = e->left_time;
    }
    std::cout << Line(line) << std::endl;
    // The ids are consecutive, so the distance from the first is the slot: 210001 counts in slot 0
    // and 210004 in slot 3.
    ++seen[id - kRemoteStorageBeginSyncResult];
  }

  // Arrivals per id since the start. They only grow; what the waits have used up is counted apart,
  // in Run's `taken`.
  int seen[4] = {};
  int32_t last_status = -1;
};

// Run registers and unregisters from this one list, so the two always match. A new id also needs a
// slot in `seen` and in `taken`.
constexpr int32_t kPrintedIds[] = {
    kRemoteStorageBeginSyncResult, kRemoteStorageDownloadResult,
    kRemoteStorageUploadResult, kRemoteStorageSyncProgress};

// Every wait and pump of the script comes through here, so events and downloads are driven on the
// thread that runs the script.
void Frame() {
  VelkGameMediator::Instance().VelkFireEvents();
  if (tick_downloads) downloader::Download_mgr::Instance().update();
  std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
}

// Each wait takes the next event `id` that no wait took before: pumps until
// it came or `timeout_ms` passed.
bool WaitFor(const EventPrinter& printer, int32_t id, uint32_t timeout_ms,
             int* taken) {
  // The steady clock keeps the limit right when the system time is changed during a wait.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const int slot = id - kRemoteStorageBeginSyncResult;
  // An event that came during an earlier step counts too. With seen 2 and taken 1 the loop is
  // skipped and the wait succeeds at once, leaving taken at 2.
  while (printer.seen[slot] <= taken[slot]) {
    // A timeout leaves `taken` as it was, so an event that comes late still serves the next wait
    // for its id. With a limit of 0 no frame is pumped.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Frame();
  }
  ++taken[slot];
  return true;
}

void PrintTimeout(int32_t id) {
  std::cout << "{\"event\":" << id << ",\"op\":\"timeout\"}" << std::endl;
}

// The default is a null value, which is replaced by an empty object here, so steps without results
// print just their "op".
void PrintStep(const char* op, const Json::Value& extra = Json::Value()) {
  Json::Value line = extra.isObject() ? extra : Json::Value(Json::objectValue);
  line["op"] = op;
  std::cout << Line(line) << std::endl;
}

std::unique_ptr<StorageGameInfo> MakeRecord(const StorageHostScript& script) {
  auto info = std::make_unique<StorageGameInfo>();
  // Clearing the record first gives zero to the fields not set below and ends both folder strings,
  // since the copies bring no NUL of their own.
  std::memset(info.get(), 0, sizeof(StorageGameInfo));
  info->game_id = script.game_id;
  info->user_id = script.user_id;
  info->session_id = script.session_id;
  info->total_quota = script.total_quota;
  info->use_fixed_path = script.use_fixed_path ? 1 : 0;
  // The reader refused folders that do not fit with their NUL.
  auto* bytes = reinterpret_cast<uint8_t*>(info.get());
  // The size counts UTF-16 units of two bytes each, so a folder of 20 units copies 40 bytes.
  std::memcpy(bytes + offsetof(StorageGameInfo, file_path),
              script.file_path.data(), script.file_path.size() * 2);
  std::memcpy(bytes + offsetof(StorageGameInfo, fixed_file_path),
              script.fixed_file_path.data(), script.fixed_file_path.size() * 2);
  return info;
}

// Sets up the process-wide state, creates the storage, and then works through the steps in order.
// Answers 0, or 3 when at least one wait timed out.
int Run(const StorageHostScript& script) {
  CommonInfo& common = CommonInfo::Instance();
  // The type, the player and the folders are stored before StorageHelperInstance is called below,
  // so the helper and the storage find them in place.
  common.SetIntValue(common_info_key::kSdkType, kSdkTypePlatform);
  common.SetLongValue(common_info_key::kGameId, script.game_id);
  common.SetLongValue(common_info_key::kVelkId, script.user_id);
  // The storage folder lies in the user data folder, beside the crash
  // markers the helper writes.
  std::u16string user_data = script.file_path;
  // Trailing separators must go first, or the cut below would remove only the separator:
  // "/d/u/cloud_storage/" has to give "/d/u", not "/d/u/cloud_storage".
  while (!user_data.empty() &&
         (user_data.back() == u'/' || user_data.back() == u'\\')) {
    user_data.pop_back();
  }
  const size_t cut = user_data.find_last_of(u"/\\");
  // A folder name without a separator has no parent, so the user data path becomes empty.
  user_data =
      cut == std::u16string::npos ? std::u16string() : user_data.substr(0, cut);
  common.SetWStringValue(common_info_key::kUserDataPath, user_data);
  VelkSDKGlobal::Instance().SetPlatformSystemState(
      script.offline ? kPlatformStateOffline : kPlatformStateOnline);

  EventPrinter printer;
  for (int32_t id : kPrintedIds) {
    // Registered before the storage exists, so that no result it sends can come too early for the
    // printer.
    VelkGameMediator::Instance().VelkRegisterEvent(id, &printer);
  }
  IStorageXkqHelper* helper = StorageHelperInstance();
  IVelkStorage* storage = helper->CreateRemoteStorage();
  // Declared outside the loop, so the pointer given to Initial stays valid until after the storage
  // is released.
  const std::unique_ptr<StorageGameInfo> record = MakeRecord(script);
  int status = 0;
  // Same slots as the printer's `seen`. It lasts for the whole script, so that no event answers
  // two waits.
  int taken[4] = {};

  for (const StorageStep& step : script.steps) {
    // After a "release", or if no storage was created, only pumping and waiting still make sense.
    // Other steps print "released" and the script goes on.
    if (storage == nullptr && step.op != StorageOp::kPump &&
        step.op != StorageOp::kWait) {
      PrintStep("released");  // nothing to drive any more
      continue;
    }
    switch (step.op) {
      case StorageOp::kInitial: {
        Json::Value extra;
        extra["result"] = storage->Initial(record.get());
        PrintStep("initial", extra);
        break;
      }
      case StorageOp::kBeginSync:
        // No line is printed for the call itself; its answer is an event, which the script picks
        // up with a wait.
        storage->BeginSynchronize(step.flag);
        break;
      case StorageOp::kServerSync:
        storage->BeginServerSynchronize();
        break;
      case StorageOp::kDownload:
        storage->SynClientFromSvr();
        break;
      case StorageOp::kUpload:
        storage->SynSvrFromClient();
        break;
      case StorageOp::kCancel:
        storage->CancelSync();
        break;
      case StorageOp::kStop:
        storage->SetStopFlag(step.flag);
        break;
      case StorageOp::kQuota: {
        int32_t total = 0;
        int32_t available = 0;
        Json::Value extra;
        // Both numbers start at 0, so the line has defined values even if the call does not fill
        // them in.
        extra["result"] = storage->GetQuota(&total, &available);
        extra["total"] = total;
        extra["available"] = available;
        PrintStep("quota", extra);
        break;
      }
      case StorageOp::kWait:
        // A timeout only marks the exit status. The remaining steps still run, so a later
        // "release" is not lost.
        if (!WaitFor(printer, step.event, step.timeout_ms, taken)) {
          PrintTimeout(step.event);
          status = 3;
        }
        break;
      case StorageOp::kFollow: {
        // This is the status of the last check that was delivered, so a script has to wait for the
        // check's event before "follow". Without that wait the step acts on an older status, or on
        // the initial -1.
        const int32_t last = printer.last_status;
        Json::Value extra;
        int32_t wait_id = 0;
        // In the two-machine test, status 1202 leads to the download and 1203 to the upload. A
        // crashed game is treated like changed local files and uploads as well.
        if (last == kRemoteStorageNeedDownload) {
          extra["action"] = "download";
          wait_id = kRemoteStorageDownloadResult;
        } else if (last == kRemoteStorageNeedUpload ||
                   last == kRemoteStorageGameCrashed) {
          extra["action"] = "upload";
          wait_id = kRemoteStorageUploadResult;
        } else {
          extra["action"] = "none";
        }
        // Printed before the operation starts, so the "follow" line stands ahead of the result it
        // leads to.
        PrintStep("follow", extra);
        // With nothing to do no result event will come, and waiting for one would only run into
        // the timeout.
        if (wait_id == 0) break;
        if (wait_id == kRemoteStorageDownloadResult) {
          storage->SynClientFromSvr();
        } else {
          storage->SynSvrFromClient();
        }
        // This wait uses up the result event, so a separate wait step for the same id after
        // "follow" would need a second one.
        if (!WaitFor(printer, wait_id, step.timeout_ms, taken)) {
          PrintTimeout(wait_id);
          status = 3;
        }
        break;
      }
      case StorageOp::kPump: {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(step.ms);
        // The test stands at the end, so even a pump of 0 ms runs one frame.
        do {
          Frame();
        } while (std::chrono::steady_clock::now() < end);
        break;
      }
      case StorageOp::kRelease:
        storage->Release();
        // Clearing the pointer makes the check at the top of the loop skip later operations, and
        // prevents a second Release after the loop.
        storage = nullptr;
        PrintStep("release");
        break;
    }
  }
  // Covers a script that has no "release" step.
  if (storage != nullptr) storage->Release();
  // The events of the last operations, and the released storage's owner.
  for (int i = 0; i < 4; ++i) Frame();
  // The printer is a local, so the mediator must let go of it before this function returns.
  for (int32_t id : kPrintedIds) {
    VelkGameMediator::Instance().VelkUnregisterEvent(id, &printer);
  }
  return status;
}

// Answers false only when the file cannot be opened, and then leaves `text` alone. An empty file
// succeeds with empty text, which is left for the parsers to judge.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream bytes;
  bytes << in.rdbuf();
  *text = bytes.str();
  return true;
}

// Answers 0 to go on, 1 after --help, 2 with `error` set.
int ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  // Each row ties an option to the field that takes its text; a field whose option is absent stays
  // empty.
  const OptionRow rows[] = {
      {"--script", velk::sandbox::TextInto(&options->script_path)},
      {"--backend_url", velk::sandbox::TextInto(&options->backend_url)},
      {"--backend_ca", velk::sandbox::TextInto(&options->backend_ca)},
      {"--credential", velk::sandbox::TextInto(&options->credential_path)},
      {"--platform_path", velk::sandbox::TextInto(&options->platform_path)},
  };
  // The qualified name picks the shared table parser, which has the same name as this function.
  switch (velk::sandbox::ParseOptions(argc, argv, rows, error)) {
    case ParsedLine::kHelp:
      std::cout << kUsage;
      return 1;
    case ParsedLine::kRefused:
      return 2;
    case ParsedLine::kRun:
      break;
  }
  if (options->script_path.empty()) {
    *error = "--script is required (see --help)";
    return 2;
  }
  // Without a URL, ConnectBackend returns before it looks at these two, so they would be ignored
  // without a word. Refusing them shows the mistake.
  if (options->backend_url.empty() &&
      !(options->backend_ca.empty() && options->credential_path.empty())) {
    *error = "--backend_ca and --credential need --backend_url";
    return 2;
  }
  return 0;
}

// The player and the game are written twice, in the outer record and in the credential inside it,
// and both pairs must agree.
AppstoreInfo::GameAuthorityInfo ToStore(const StorageHostCredential& c) {
  AppstoreInfo::GameAuthorityInfo info;
  info.game_id = c.game_id;
  info.velk_id = c.velk_id;
  info.game_credential.game_id = c.game_id;
  info.game_credential.velk_id = c.velk_id;
  info.game_credential.key_id = c.key_id;
  std::copy(c.session_key.begin(), c.session_key.end(),
            info.game_credential.session_key.begin());
  // The length travels beside the ticket bytes and says how many of them belong to the ticket.
  info.game_credential.ticket_len = static_cast<uint32_t>(c.ticket.size());
  std::copy(c.ticket.begin(), c.ticket.end(),
            info.game_credential.encrypted_game_ticket.begin());
  info.game_credential.server_random = c.server_random;
  info.game_credential.ticket_expire_time = c.ticket_expire_time;
  return info;
}

// Points the service channel at the backend and signs the player in, as
// the platform client's start-up does. Answers 0 or 2 with `error` set.
int ConnectBackend(const Options& options, const StorageHostScript& script,
                   std::string* error) {
  // Without a backend the service settings and the sign-in stay untouched, and the script still
  // runs.
  if (options.backend_url.empty()) return 0;
  BackendAddress address;
  if (!ParseBackendUrl(options.backend_url, &address, error)) {
    *error = "--backend_url: " + *error;
    return 2;
  }
  StorageHostCredential credential;
  if (!options.credential_path.empty()) {
    std::string text;
    if (!ReadFile(options.credential_path, &text)) {
      *error = "cannot read the credential " + options.credential_path;
      return 2;
    }
    if (!ParseStorageHostCredential(text, &credential, error)) {
      *error = options.credential_path + ": " + *error;
      return 2;
    }
    // One host is one machine of one player: a credential of someone else
    // would sync that player's saves into this one's folder.
    if (credential.velk_id != script.user_id ||
        credential.game_id != script.game_id) {
      *error = "the credential is for player " +
               std::to_string(credential.velk_id) + " in game " +
               std::to_string(credential.game_id) + ", not the script's " +
               std::to_string(script.user_id) + " in " +
               std::to_string(script.game_id);
      return 2;
    }
  }
  if (!options.backend_ca.empty()) {
    // Checked up front, so a wrong path ends as a plain command-line error instead of a failed
    // connection in the middle of the script.
    if (::access(options.backend_ca.c_str(), R_OK) != 0) {
      *error =
          "--backend_ca " + options.backend_ca + ": " + std::strerror(errno);
      return 2;
    }
    // The object store's and the downloader's clients read the CA from the
    // environment, the service channel from its settings.
    ::setenv("VELK_CA_BUNDLE", options.backend_ca.c_str(), 1);
  }
  // Starts from the current settings, so the values not named here are kept.
  service::ServiceSettings settings = service::GetServiceSettings();
  if (!options.backend_ca.empty()) settings.ca_bundle = options.backend_ca;
  settings.service_scheme = address.scheme;
  // The settings are stored before the endpoint is set up and the address is given, and the ticket
  // follows last. Keep this order, since each call may build on the one before.
  service::SetServiceSettings(settings);
  service::ServiceEndpointInit();
  AppstoreInfo::Instance().Initialize(address.host, address.port);
  // Without a credential file the local `credential` is still blank, and storing it would sign in
  // a player with no key or ticket.
  if (!options.credential_path.empty()) {
    AppstoreInfo::Instance().UpdateGameTicket(ToStore(credential));
  }
  return 0;
}

int ConnectAndRun(const Options& options, const StorageHostScript& script) {
  std::string error;
  // Every refusal comes before Run, so a run that ends with 2 has printed no event lines.
  if (ConnectBackend(options, script, &error) != 0) {
    std::cerr << "velk_sandbox_storage_host: " << error << std::endl;
    return 2;
  }
  // Only with this folder is the download manager created and ticked. The path is stored first, so
  // it is in place when the proxy is created.
  if (!options.platform_path.empty()) {
    CommonInfo::Instance().SetWStringValue(
        common_info_key::kPlatformInstallPath,
        Utf8ToWide(options.platform_path));
    // The proxy and its download manager belong to this, the pumping
    // thread.
    DownloadPipeProxy::Instance();
    tick_downloads = true;
  }
  const int status = Run(script);
  // Must come after Run, whose last frames still tick the manager.
  if (tick_downloads) downloader::Download_mgr::Instance().uninitialize();
  return status;
}

int Main(int argc, char** argv) {
  Options options;
  std::string error;
  // 1 means the help text was printed, which is a success; 2 is a refused command line with its
  // reason in `error`.
  if (int parsed = ParseOptions(argc, argv, &options, &error); parsed != 0) {
    if (parsed == 1) return 0;
    std::cerr << "velk_sandbox_storage_host: " << error << std::endl;
    return 2;
  }
  std::string text;
  // The script is read and parsed before libcurl is set up, so these early returns have nothing to
  // clean up.
  if (!ReadFile(options.script_path, &text)) {
    std::cerr << "cannot read the script " << options.script_path << std::endl;
    return 2;
  }
  StorageHostScript script;
  if (!ParseStorageHostScript(text, &script, &error)) {
    std::cerr << options.script_path << ": " << error << std::endl;
    return 2;
  }
  // Before any thread: libcurl's lazy set-up on a task thread would race
  // with the clean-up of the crypto library at exit.
  curl_global_init(CURL_GLOBAL_ALL);
  // The status is kept while the SDK and libcurl shut down. A refused credential also comes back
  // through here, so it takes the same clean-up path as a finished script.
  const int status = ConnectAndRun(options, script);
  // As a game ends: every task thread of the SDK has stopped before the
  // crypto library under libcurl is cleaned up.
  VelkGameMediator::Instance().VelkFinalize();
  curl_global_cleanup();
  return status;
}

}  // namespace
}  // namespace velk::sandbox

int main(int argc, char** argv) { return velk::sandbox::Main(argc, argv); }
