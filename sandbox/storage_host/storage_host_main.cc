// velk_sandbox_storage_host: drives one remote storage of the SDK as the
// platform client does (SDK type 2): it creates the storage through the
// storage helper's slot 21, hands it the settings record of a script, runs
// the script's operations, pumps the SDK's frame and prints every result and
// progress event (210001 to 210004) as one JSON line. Two runs over two
// folders are two machines of one player.
//
// --help says how to run it.
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sandbox/options/command_line.h"
#include "sandbox/storage_host/storage_host_script.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_events.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"

namespace velk::sandbox {
namespace {

constexpr int32_t kSdkTypePlatform = 2;
constexpr uint32_t kFrameMs = 5;

constexpr char kUsage[] =
    "Usage: velk_sandbox_storage_host --script=FILE\n"
    "Creates a remote storage through the storage helper as the platform\n"
    "client does, runs the script's operations on it and prints each event\n"
    "210001 to 210004 as a JSON line on standard output.\n"
    "  --script FILE   the JSON script (settings record and steps)\n"
    "Exit status: 0 done, 2 bad command line or script, 3 a wait timed out.\n";

std::string Line(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// Prints what the driving program receives, and remembers the last status.
class EventPrinter : public IVelkEvent {
 public:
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
      last_status = result;
    } else if (id == kRemoteStorageDownloadResult) {
      auto* e = static_cast<StorageDownloadResult*>(event);
      line["sync_result"] = e->sync_result;
      line["file_count"] = e->file_count;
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
    ++seen[id - kRemoteStorageBeginSyncResult];
  }

  int seen[4] = {};
  int32_t last_status = -1;
};

constexpr int32_t kPrintedIds[] = {
    kRemoteStorageBeginSyncResult, kRemoteStorageDownloadResult,
    kRemoteStorageUploadResult, kRemoteStorageSyncProgress};

void Frame() {
  VelkGameMediator::Instance().VelkFireEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
}

// Each wait takes the next event `id` that no wait took before: pumps until
// it came or `timeout_ms` passed.
bool WaitFor(const EventPrinter& printer, int32_t id, uint32_t timeout_ms,
             int* taken) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const int slot = id - kRemoteStorageBeginSyncResult;
  while (printer.seen[slot] <= taken[slot]) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Frame();
  }
  ++taken[slot];
  return true;
}

void PrintTimeout(int32_t id) {
  std::cout << "{\"event\":" << id << ",\"op\":\"timeout\"}" << std::endl;
}

void PrintStep(const char* op, const Json::Value& extra = Json::Value()) {
  Json::Value line = extra.isObject() ? extra : Json::Value(Json::objectValue);
  line["op"] = op;
  std::cout << Line(line) << std::endl;
}

std::unique_ptr<StorageGameInfo> MakeRecord(const StorageHostScript& script) {
  auto info = std::make_unique<StorageGameInfo>();
  std::memset(info.get(), 0, sizeof(StorageGameInfo));
  info->game_id = script.game_id;
  info->user_id = script.user_id;
  info->session_id = script.session_id;
  info->total_quota = script.total_quota;
  info->use_fixed_path = script.use_fixed_path ? 1 : 0;
  // The reader refused folders that do not fit with their NUL.
  auto* bytes = reinterpret_cast<uint8_t*>(info.get());
  std::memcpy(bytes + offsetof(StorageGameInfo, file_path),
              script.file_path.data(), script.file_path.size() * 2);
  std::memcpy(bytes + offsetof(StorageGameInfo, fixed_file_path),
              script.fixed_file_path.data(), script.fixed_file_path.size() * 2);
  return info;
}

int Run(const StorageHostScript& script) {
  CommonInfo& common = CommonInfo::Instance();
  common.SetIntValue(common_info_key::kSdkType, kSdkTypePlatform);
  common.SetLongValue(common_info_key::kGameId, script.game_id);
  common.SetLongValue(common_info_key::kVelkId, script.user_id);
  // The storage folder lies in the user data folder, beside the crash
  // markers the helper writes.
  std::u16string user_data = script.file_path;
  while (!user_data.empty() &&
         (user_data.back() == u'/' || user_data.back() == u'\\')) {
    user_data.pop_back();
  }
  const size_t cut = user_data.find_last_of(u"/\\");
  user_data =
      cut == std::u16string::npos ? std::u16string() : user_data.substr(0, cut);
  common.SetWStringValue(common_info_key::kUserDataPath, user_data);
  VelkSDKGlobal::Instance().SetPlatformSystemState(
      script.offline ? kPlatformStateOffline : kPlatformStateOnline);

  EventPrinter printer;
  for (int32_t id : kPrintedIds) {
    VelkGameMediator::Instance().VelkRegisterEvent(id, &printer);
  }
  IStorageXkqHelper* helper = StorageHelperInstance();
  IVelkStorage* storage = helper->CreateRemoteStorage();
  const std::unique_ptr<StorageGameInfo> record = MakeRecord(script);
  int status = 0;
  int taken[4] = {};

  for (const StorageStep& step : script.steps) {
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
        extra["result"] = storage->GetQuota(&total, &available);
        extra["total"] = total;
        extra["available"] = available;
        PrintStep("quota", extra);
        break;
      }
      case StorageOp::kWait:
        if (!WaitFor(printer, step.event, step.timeout_ms, taken)) {
          PrintTimeout(step.event);
          status = 3;
        }
        break;
      case StorageOp::kFollow: {
        const int32_t last = printer.last_status;
        Json::Value extra;
        int32_t wait_id = 0;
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
        PrintStep("follow", extra);
        if (wait_id == 0) break;
        if (wait_id == kRemoteStorageDownloadResult) {
          storage->SynClientFromSvr();
        } else {
          storage->SynSvrFromClient();
        }
        if (!WaitFor(printer, wait_id, step.timeout_ms, taken)) {
          PrintTimeout(wait_id);
          status = 3;
        }
        break;
      }
      case StorageOp::kPump: {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(step.ms);
        do {
          Frame();
        } while (std::chrono::steady_clock::now() < end);
        break;
      }
      case StorageOp::kRelease:
        storage->Release();
        storage = nullptr;
        PrintStep("release");
        break;
    }
  }
  if (storage != nullptr) storage->Release();
  // The events of the last operations, and the released storage's owner.
  for (int i = 0; i < 4; ++i) Frame();
  for (int32_t id : kPrintedIds) {
    VelkGameMediator::Instance().VelkUnregisterEvent(id, &printer);
  }
  return status;
}

}  // namespace
}  // namespace velk::sandbox

int main(int argc, char** argv) {
  using velk::sandbox::CommandLine;
  CommandLine line(argc, argv);
  std::string script_path;
  while (line.Next()) {
    bool ok = true;
    if (line.Is("--help") || line.Is("-h")) {
      std::cout << velk::sandbox::kUsage;
      return 0;
    } else if (line.Is("--script")) {
      ok = line.Text(&script_path);
    } else {
      ok = line.Unknown();
    }
    if (!ok) {
      std::cerr << line.error() << std::endl;
      return 2;
    }
  }
  if (script_path.empty()) {
    std::cerr << "--script is required (see --help)" << std::endl;
    return 2;
  }
  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read the script " << script_path << std::endl;
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  velk::sandbox::StorageHostScript script;
  std::string error;
  if (!velk::sandbox::ParseStorageHostScript(text.str(), &script, &error)) {
    std::cerr << script_path << ": " << error << std::endl;
    return 2;
  }
  return velk::sandbox::Run(script);
}
