/*
 * Keeps local copies of a game's small objects in step with the service. Queries and downloads are
 * posted to the pool and answer through an event, while reading an object's content goes straight
 * to the disk. Both posted jobs start with RequestObjectList, which shares one cached list of
 * slots, MD5s and signed URLs among its callers. A download request becomes a batch, and each of
 * its slots is skipped, created empty or fetched into a "_dl" file that then replaces the object.
 * Every outcome of a slot ends in OnDownloadResult, which fires the batch's event once no slot is
 * waiting.
 */
#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/md5.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_cfg.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/curl_file_task_mgr.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/simple_object_message.pb.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr char kFetchMethod[] = "SimpleObjectService.FetchArcaReadSignature";
// Signatures are requested for 600 seconds and the list is renewed once 120 or fewer remain, so a
// transfer started from the cached list still has some validity left.
constexpr uint32_t kValiditySeconds = 600;
constexpr uint32_t kRefreshMarginSeconds = 120;

// One slot of the service's answer. The signature is kept as received and encoded only when the
// URL is built. A size of 0 marks an object that is created locally without a transfer.
struct SmallObjectRecord {
  uint32_t slot_id = 0;
  std::string read_url;
  std::string md5;
  uint64_t size = 0;
  std::string read_signature;
};
using ObjectList = std::map<uint32_t, SmallObjectRecord>;

// One download request until its event is fired. An index leaves `waiting` when its result arrives
// and moves to `results`; the two flags then decide the result of the whole batch.
struct SmallObjectDownloadBatch {
  std::vector<uint32_t> waiting;
  std::vector<VelkSmallObjectDownloadInfo> results;
  VelkString user_data;
  bool any_success = false;
  bool any_failure = false;
};

// Hex digits may differ in case between the service and the local digest. The sizes are compared
// first because std::equal reads as many characters from b as a has, and the casts are needed
// because tolower is undefined for negative char values.
bool SameMd5(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The response as the log may show it: no signature of either kind.
std::string DumpWithoutSignatures(const FetchArcaReadSignatureResponse& rsp) {
  // Cleared in a copy, because FetchObjectList still needs the read signatures after logging.
  FetchArcaReadSignatureResponse copy = rsp;
  for (auto& set : *copy.mutable_arca_signature()) {
    for (auto& slot : *set.mutable_slot_signature()) {
      slot.clear_read_arca_signature();
      slot.clear_write_arca_signature();
    }
  }
  return copy.DebugString();
}

bool DefaultCopy(const fs::path& from, const fs::path& to,
                 std::error_code* error) {
  // Overwriting matters for both uses: the object that is replaced usually exists, and a backup
  // from an earlier run may still be there.
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, *error);
}

}  // namespace

// Threads: the game's thread posts; the query and download work runs on
// pool workers, the transfer reports on the task manager's worker. The list
// lock guards the object list, its refresh time, its last result and the
// fetch in progress; the state lock guards the download bookkeeping. Events
// are fired with neither held.
class VelkSmallObjectServiceHelper::Pimpl final
    : public common::CurlFileTaskListener,
      public std::enable_shared_from_this<VelkSmallObjectServiceHelper::Pimpl> {
 public:
  // tasks_ reads options_.idle_quit, not the moved-from parameter. This works because options_ is
  // declared, and so initialized, before tasks_.
  explicit Pimpl(SmallObjectServiceOptions options)
      : options_(std::move(options)), tasks_(options_.idle_quit) {
    if (!options_.now_seconds) {
      options_.now_seconds = [] {
        return static_cast<uint32_t>(time(nullptr));
      };
    }
    if (!options_.copy_file) options_.copy_file = DefaultCopy;
  }

  VelkResult AsyncDownloadObjects(const VelkArray<uint32_t>& indexes,
                                  const VelkString& user_data);
  VelkResult GetObjectContent(uint32_t index, VelkString* content);
  VelkResult AsyncQueryObjectState(const VelkString& user_data);
  void Stop() { tasks_.Stop(); }

  void OnTaskFinished(uint32_t task_id, const CurlFileTaskInfo& info,
                      const CurlFileTaskResult& result) override;
  void OnTaskProgress(uint32_t, uint64_t, uint64_t,
                      const std::string&) override {}

 private:
  VelkResult RequestObjectList(ObjectList* out);
  VelkResult FetchObjectList(ObjectList* fetched);
  void DoQueryObjectState(const VelkString& user_data);
  void DoDownloadObjects(const std::vector<uint32_t>& indexes,
                         const VelkString& user_data);
  void OnDownloadResult(uint32_t index, VelkResult result);
  // Puts the finished "_dl" file in place before anything is reported. The replacement runs first
  // as the argument, so a slot that was claimed stays claimed until its file has been swapped.
  void OnObjectDownloaded(uint32_t index) {
    OnDownloadResult(index, ReplaceObjectDownloadFile(index)
                                ? kSuccess
                                : kErrorSmallObjectServiceReplaceFileFailed);
  }
  void OnTaskResult(uint32_t index, int32_t status);
  bool CreateEmptyFile(uint32_t index);
  bool ReplaceObjectDownloadFile(uint32_t index);

  // "{user data}/small_obj/{index}{suffix}"; empty without a user data
  // folder.
  fs::path ObjectPath(uint32_t index, const char* suffix = "") const {
    std::u16string folder =
        CommonInfo::Instance().GetWStringValue(common_info_key::kUserDataPath);
    if (folder.empty()) return fs::path();
    return fs::path(platform::WidePathToNative(folder)) / "small_obj" /
           (std::to_string(index) + suffix);
  }
  static std::string Md5Of(const fs::path& path) {
    // An empty path gives an empty digest, which SameMd5 never matches with a real one, so without
    // a user data folder no object counts as up to date by its MD5.
    return path.empty() ? std::string() : Md5OfFile(Utf8ToWide(path.string()));
  }
  // Fills in what both event types share. The caller adds its own entries and passes the event to
  // FireEvent.
  template <typename Event>
  Event* NewEvent(const VelkString& user_data, VelkResult result) {
    auto* event = new Event();
    CommonInfo& info = CommonInfo::Instance();
    event->velk_id = info.GetLongValue(common_info_key::kVelkId);
    event->game_id = info.GetLongValue(common_info_key::kGameId);
    event->user_data = user_data;
    event->result = result;
    return event;
  }

  SmallObjectServiceOptions options_;

  std::mutex list_lock_;
  std::condition_variable fetch_done_;
  // True while one caller fetches with list_lock_ released. The others wait on fetch_done_ until
  // it is false again, so there is one fetch at a time.
  bool fetching_ = false;
  // The list of the last successful fetch; a failed one does not clear it.
  ObjectList list_;
  // The second at which the list runs out. 0 means there is no valid list and makes the next
  // caller fetch.
  uint32_t refresh_time_ = 0;
  VelkResult last_result_ = kFailure;

  std::mutex state_lock_;
  std::map<uint32_t, uint32_t> running_;      // slot -> task id, 0 claimed
  std::map<uint32_t, uint32_t> task_slots_;   // task id -> slot
  std::map<uint32_t, int32_t> early_status_;  // reports before registration
  // Batches that still wait for at least one index. Several may wait for the same slot, and a
  // single result serves them all.
  std::list<SmallObjectDownloadBatch> batches_;

  // Last: stopped and destroyed first, so no report reaches a freed member.
  CurlFileTaskMgr tasks_;
};

VelkResult VelkSmallObjectServiceHelper::Pimpl::RequestObjectList(
    ObjectList* out) {
  std::unique_lock<std::mutex> hold(list_lock_);
  // A caller during a fetch waits for its answer instead of taking the
  // list the fetch is about to replace.
  fetch_done_.wait(hold, [this] { return !fetching_; });
  // Read after the wait, which can last as long as a whole fetch.
  const uint32_t now = options_.now_seconds();
  // A list fetched at second 1000 runs out at 1600. At 1479 the cached list is still used (1599 <
  // 1600); from 1480 on it is fetched again.
  if (refresh_time_ != 0 && now + kRefreshMarginSeconds < refresh_time_) {
    if (out != nullptr) *out = list_;
    return last_result_;
  }
  // Provisional: whichever way the fetch ends, the value is set again below.
  refresh_time_ = now + kValiditySeconds;
  VELK_LOG_TRACE(
      "[VelkSmallObjectServiceHelper][RequestObjectList]set expire time to {}",
      refresh_time_);
  fetching_ = true;
  // The service call runs without the lock, and fetching_ keeps a second fetch from starting
  // meanwhile.
  hold.unlock();

  ObjectList fetched;
  const VelkResult result = FetchObjectList(&fetched);

  hold.lock();
  fetching_ = false;
  if (result == kSuccess) {
    list_ = std::move(fetched);
    // Counted from the end of the fetch, so the time the call took comes out of the 120-second
    // margin.
    refresh_time_ = options_.now_seconds() + kValiditySeconds;
  } else {
    // A failed fetch is tried again by the next caller, not 480 s later.
    refresh_time_ = 0;
  }
  // A missing branch id leaves last_result_ and the caller's list untouched. After any other
  // failure the caller gets the old list together with the error.
  if (result != kErrorSmallObjectServiceNoBranchId) last_result_ = result;
  if (out != nullptr && result != kErrorSmallObjectServiceNoBranchId)
    *out = list_;
  hold.unlock();
  // After a success the waiting callers all use the new list. After a failure refresh_time_ is 0,
  // so the first to take the lock fetches for itself and the others wait again.
  fetch_done_.notify_all();
  return result;
}

// Runs without list_lock_ and writes only to the caller's map, which gets entries only once every
// check has passed. The shared list therefore never holds part of an answer.
VelkResult VelkSmallObjectServiceHelper::Pimpl::FetchObjectList(
    ObjectList* fetched) {
  CommonInfo& info = CommonInfo::Instance();
  const uint64_t velk_id = info.GetLongValue(common_info_key::kVelkId);
  const uint64_t game_id = info.GetLongValue(common_info_key::kGameId);
  const uint64_t branch_id = info.GetLongValue(common_info_key::kSelfBranchId);
  if (branch_id == 0) {
    // The platform names no branch for the game (the sandbox never does);
    // the game's event carries 24009, and nothing here is the game's to mend.
    VELK_LOG_WARNING(
        "[VelkSmallObjectServiceHelper][RequestObjectList]request "
        "SimpleObjectService.FetchArcaReadSignature no branch id");
    return kErrorSmallObjectServiceNoBranchId;
  }
  FetchArcaReadSignatureRequest request;
  auto* credential = request.mutable_stamp()->mutable_credential();
  credential->set_userid(velk_id);
  credential->set_userid_type(EnumUserIdTypeVelkId);
  credential->set_gameid(game_id);
  service::ServiceCall call;
  call.Stamp(request.mutable_stamp());
  request.set_xkq_id(info.GetLongValue(common_info_key::kPlatformAccountId));
  request.set_game_id(game_id);
  request.add_branch_id(branch_id);
  request.set_arca_version(EnumArcaVersionTypeV4);
  request.set_validity_sec(kValiditySeconds);
  VELK_LOG_TRACE(
      "[VelkSmallObjectServiceHelper][RequestObjectList]SimpleObjectService."
      "FetchArcaReadSignature request \n{}",
      request.DebugString());
  FetchArcaReadSignatureResponse response;
  const bool called = call.Call(kFetchMethod, request, &response);
  VELK_LOG_TRACE(
      "[VelkSmallObjectServiceHelper][RequestObjectList]SimpleObjectService."
      "FetchArcaReadSignature rsponse \n{}",
      DumpWithoutSignatures(response));
  if (!called) {
    VELK_LOG_ERROR(
        "[VelkSmallObjectServiceHelper][RequestObjectList]request "
        "SimpleObjectService.FetchArcaReadSignature failed");
    return kErrorSmallObjectServiceRequestSignatureFailed;
  }
  if (response.result() != 0) {
    VELK_LOG_ERROR(
        "[VelkSmallObjectServiceHelper][RequestObjectList]request "
        "SimpleObjectService.FetchArcaReadSignature server return failed {}",
        response.result());
    return kErrorSmallObjectServiceServerError;
  }
  // One branch was asked for, so exactly one signature set has to come back; the loop below reads
  // set 0 alone.
  if (response.arca_signature_size() != 1) {
    VELK_LOG_ERROR(
        "[VelkSmallObjectServiceHelper][OnStartDownloadFailed]request "
        "SimpleObjectService.FetchArcaReadSignature server return size "
        "mismatch");
    return kErrorSmallObjectServiceServerError;
  }
  for (const auto& slot : response.arca_signature(0).slot_signature()) {
    SmallObjectRecord record;
    record.slot_id = slot.slot_id();
    record.read_url = slot.read_arca_url();
    record.md5 = slot.file_md5();
    record.size = slot.file_size();
    record.read_signature = slot.read_arca_signature();
    fetched->emplace(record.slot_id, record);  // the first of a slot stays
  }
  return kSuccess;
}

// Reads what is on the disk, without asking the service whether it is current. This works without
// an earlier query, on the caller's own thread.
VelkResult VelkSmallObjectServiceHelper::Pimpl::GetObjectContent(
    uint32_t index, VelkString* content) {
  if (content == nullptr) return kErrorInvalidParam;
  const fs::path path = ObjectPath(index);
  std::error_code error;
  // With the error_code overload a missing file or a folder simply gives false instead of an
  // exception.
  if (path.empty() || !fs::is_regular_file(path, error))
    return kErrorSmallObjectServiceObjectNotExist;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return kFailure;
  // An empty object is a success with empty content, distinct from an object that does not exist.
  if (size == 0) {
    content->assign(nullptr, 0);
    return kSuccess;
  }
  // assign takes a 32-bit length. A file of 4,294,967,295 bytes still fits, while one byte more
  // would be cast to a length of 0.
  if (size >= (uintmax_t{1} << 32)) return kFailure;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kFailure;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // The file may have become shorter since its size was read; a partial object is not handed out.
  if (static_cast<uintmax_t>(in.gcount()) != size) return kFailure;
  content->assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return kSuccess;
}

VelkResult VelkSmallObjectServiceHelper::Pimpl::AsyncQueryObjectState(
    const VelkString& user_data) {
  // The task's own reference keeps the Pimpl alive even if the public object is destroyed before
  // the task runs. The value returned here only says the query was posted; its result comes with
  // the event.
  auto self = shared_from_this();
  AsyncPostTask([self, user_data] { self->DoQueryObjectState(user_data); },
                self);
  return kSuccess;
}

void VelkSmallObjectServiceHelper::Pimpl::DoQueryObjectState(
    const VelkString& user_data) {
  ObjectList list;
  const VelkResult result = RequestObjectList(&list);
  // The event is fired on failure too, then with the error and no states, so a query does not go
  // unanswered.
  auto* event =
      NewEvent<velk_event::VelkSmallObjectStateQueryResult>(user_data, result);
  if (result == kSuccess) {
    // Held over the whole loop, MD5 reads included, so the states all belong to one moment of the
    // download bookkeeping. A download result that arrives meanwhile waits.
    std::lock_guard<std::mutex> hold(state_lock_);
    for (const auto& [slot, record] : list) {
      VelkSmallObjectState state;
      state.index = slot;
      const fs::path path = ObjectPath(slot);
      std::error_code error;
      // Checked before the disk, because the old object may still be there while its successor is
      // being fetched.
      if (running_.count(slot)) {
        state.update_state = kVelkSmallObjectDownloading;
      } else if (path.empty() || !fs::exists(path, error)) {
        state.update_state = kVelkSmallObjectNotDownloaded;
      } else if (record.size == 0 && fs::file_size(path, error) == 0 &&
                 !error) {
        state.update_state = kVelkSmallObjectUpToDate;
      } else {
        state.update_state = SameMd5(Md5Of(path), record.md5)
                                 ? kVelkSmallObjectUpToDate
                                 : kVelkSmallObjectNeedUpdate;
      }
      event->objects_state.push_back(state);
    }
  }
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

VelkResult VelkSmallObjectServiceHelper::Pimpl::AsyncDownloadObjects(
    const VelkArray<uint32_t>& indexes, const VelkString& user_data) {
  // An empty batch would never finish, since OnDownloadResult completes a batch only when it takes
  // an index out of it.
  if (indexes.size() == 0) return kErrorInvalidParam;
  // Copied, because the task may run after the caller's array is gone.
  std::vector<uint32_t> copy;
  for (uint32_t i = 0; i < indexes.size(); ++i) copy.push_back(indexes.Item(i));
  auto self = shared_from_this();
  AsyncPostTask(
      [self, copy, user_data] { self->DoDownloadObjects(copy, user_data); },
      self);
  return kSuccess;
}

void VelkSmallObjectServiceHelper::Pimpl::DoDownloadObjects(
    const std::vector<uint32_t>& indexes, const VelkString& user_data) {
  ObjectList list;
  const VelkResult listed = RequestObjectList(&list);
  // Without a list no slot can be tried, so a single event carries the error and no entries for
  // the slots.
  if (listed != kSuccess) {
    auto* event =
        NewEvent<velk_event::VelkSmallObjectDownloadResult>(user_data, listed);
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
    return;
  }
  {
    // The batch has to be registered before the loop. Slots can finish inside the loop, and a
    // result that found no batch waiting would be lost, leaving the event unfired.
    std::lock_guard<std::mutex> hold(state_lock_);
    SmallObjectDownloadBatch batch;
    batch.waiting = indexes;
    batch.user_data = user_data;
    batches_.push_back(std::move(batch));
  }
  const std::string& proxy = VelkCfg::Instance()->GetHttpProxy();
  for (uint32_t index : indexes) {
    auto found = list.find(index);
    if (found == list.end()) {
      OnDownloadResult(index, kErrorSmallObjectServiceObjectNotExist);
      continue;
    }
    const SmallObjectRecord& record = found->second;
    if (record.size == 0) {
      // No transfer is needed: an empty "_dl" file takes the same replacement path as a downloaded
      // one.
      if (CreateEmptyFile(index)) {
        OnObjectDownloaded(index);
      } else {
        OnDownloadResult(index, kErrorSmallObjectServiceWriteFileFailed);
      }
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      // Running already: this batch gets that download's result. Otherwise
      // the slot is claimed now, so a second call cannot start another.
      if (running_.count(index)) continue;
      // 0 can stand for "claimed, no task yet" because NewTask returns 0 only when it fails.
      running_[index] = 0;
    }
    // The object is current already. OnDownloadResult also releases the claim that was just made,
    // as it does on the other early ways out below.
    if (SameMd5(Md5Of(ObjectPath(index)), record.md5)) {
      OnDownloadResult(index, kSuccess);
      continue;
    }
    // A complete "_dl" file can be left from a replacement that failed, as that path keeps it.
    // Then the copy is tried again without another download.
    if (SameMd5(Md5Of(ObjectPath(index, "_dl")), record.md5)) {
      OnObjectDownloaded(index);
      continue;
    }
    CurlFileTaskParam param;
    // The signature is opaque text: "+", "/" and "=" must reach the store
    // as they are.
    param.remote_url =
        record.read_url + "?sign=" + UrlEncode(record.read_signature);
    const fs::path download = ObjectPath(index, "_dl");
    param.local_disk =
        download.empty() ? std::u16string() : Utf8ToWide(download.string());
    param.md5 = record.md5;
    param.file_size = record.size;
    param.proxy = proxy;
    param.method = kCurlFileTaskDownload;
    param.listener = std::static_pointer_cast<common::CurlFileTaskListener>(
        shared_from_this());
    int32_t error = 1;
    // Called without state_lock_. The task may finish on another thread before its id is stored
    // here, and the block below settles which came first.
    const uint32_t task_id = tasks_.NewTask(param, &error);
    if (task_id == 0) {
      VELK_LOG_ERROR(
          "[VelkSmallObjectServiceHelper][OnStartDownloadFailed]index = {}, "
          "code = {}",
          index, error);
      // Releases the claim as well; otherwise the slot would count as downloading for good and
      // later requests would wait for it.
      OnDownloadResult(index, kErrorSmallObjectServiceStartDownloadFailed);
      continue;
    }
    // -1 means that no report came early.
    int32_t early = -1;
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      // Under the lock there are two orders. If the report came first, it is in early_status_ and
      // is taken from there; if not, the id is stored and OnTaskFinished will find it.
      auto reported = early_status_.find(task_id);
      if (reported != early_status_.end()) {
        early = reported->second;
        early_status_.erase(reported);
      } else {
        running_[index] = task_id;
        task_slots_[task_id] = index;
      }
    }
    // Handled after the lock is released, because OnDownloadResult takes state_lock_ itself and
    // the mutex is not recursive.
    if (early >= 0) OnTaskResult(index, early);
  }
}

void VelkSmallObjectServiceHelper::Pimpl::OnTaskFinished(
    uint32_t task_id, const CurlFileTaskInfo&,
    const CurlFileTaskResult& result) {
  uint32_t index = 0;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    auto found = task_slots_.find(task_id);
    if (found == task_slots_.end()) {
      // The task ended before NewTask returned its id; the caller takes it.
      early_status_[task_id] = result.status;
      return;
    }
    // The mapping is left in place; OnDownloadResult removes it together with the claim.
    index = found->second;
  }
  OnTaskResult(index, result.status);
}

// A failed local write keeps its own error code, and every other failed status becomes the general
// download failure.
void VelkSmallObjectServiceHelper::Pimpl::OnTaskResult(uint32_t index,
                                                       int32_t status) {
  if (status == kCurlFileTaskSuccess) {
    OnObjectDownloaded(index);
  } else if (status == kCurlFileTaskWriteFileFailed) {
    OnDownloadResult(index, kErrorSmallObjectServiceWriteFileFailed);
  } else {
    OnDownloadResult(index, kErrorSmallObjectServiceDownloadFailed);
  }
}

// The single end of a slot. It releases the claim, gives the result to every batch waiting for the
// index and fires the events of the batches this completes.
void VelkSmallObjectServiceHelper::Pimpl::OnDownloadResult(uint32_t index,
                                                           VelkResult result) {
  std::vector<SmallObjectDownloadBatch> complete;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    auto running = running_.find(index);
    // The claim goes and the waiting batches are served under one lock. A batch registers before
    // it looks at running_, so one that found the slot claimed is in batches_ here and does not
    // miss the result.
    if (running != running_.end()) {
      task_slots_.erase(running->second);
      running_.erase(running);
    }
    for (auto it = batches_.begin(); it != batches_.end();) {
      auto& waiting = it->waiting;
      const size_t before = waiting.size();
      // Takes out duplicates too, and the loop adds one entry for each. With {7, 7, 9} waiting, a
      // result for 7 leaves {9} and adds two entries.
      waiting.erase(std::remove(waiting.begin(), waiting.end(), index),
                    waiting.end());
      for (size_t n = waiting.size(); n < before; ++n) {
        VelkSmallObjectDownloadInfo info;
        info.index = index;
        info.result = result;
        it->results.push_back(info);
        (result == kSuccess ? it->any_success : it->any_failure) = true;
      }
      // The size check leaves alone the batches that were not waiting for this index.
      if (before != waiting.size() && waiting.empty()) {
        complete.push_back(std::move(*it));
        it = batches_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& batch : complete) {
    // Two good slots and a failed one give the partial error, three good ones success, and three
    // failed ones kFailure.
    const VelkResult summary =
        !batch.any_failure
            ? kSuccess
            : (batch.any_success ? kErrorSmallObjectServicePartialFailed
                                 : kFailure);
    auto* event = NewEvent<velk_event::VelkSmallObjectDownloadResult>(
        batch.user_data, summary);
    for (const auto& info : batch.results)
      event->download_infos.push_back(info);
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  }
}

bool VelkSmallObjectServiceHelper::Pimpl::CreateEmptyFile(uint32_t index) {
  const fs::path path = ObjectPath(index, "_dl");
  if (path.empty()) return false;
  std::error_code error;
  // No transfer has run for this slot, so the folder may not exist yet. The error is checked
  // rather than the return value, which is also false when the folder is already there.
  fs::create_directories(path.parent_path(), error);
  if (error) return false;
  // trunc drops whatever an earlier, unfinished download left in the "_dl" file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    VELK_LOG_ERROR(
        "[VelkSmallObjectServiceHelper][CreateEmptyFile]failed to create file "
        "at {} with code {}",
        path.string(), errno);
    return false;
  }
  return true;
}

// Copies the object to "_back", copies "_dl" over the object and then deletes both helper files.
// If the second copy fails, the backup is copied back, so a failed update leaves the former object
// in place where that restore succeeds.
bool VelkSmallObjectServiceHelper::Pimpl::ReplaceObjectDownloadFile(
    uint32_t index) {
  const fs::path object = ObjectPath(index);
  const fs::path download = ObjectPath(index, "_dl");
  const fs::path backup = ObjectPath(index, "_back");
  // The three paths share one folder, so one of them being empty means they all are.
  if (object.empty()) return false;
  std::error_code error;
  const bool had_object = fs::exists(object, error);
  // Without a backup the object is not touched. The "_dl" file stays, and a later request can use
  // it.
  if (had_object && !options_.copy_file(object, backup, &error)) {
    VELK_LOG_ERROR(
        "[VelkSmallObjectServiceHelper][ReplaceObjectDownloadFile]back file "
        "from {} to {} failed with {}",
        object.string(), backup.string(), error.value());
    return false;
  }
  if (options_.copy_file(download, object, &error)) {
    std::error_code ignored;
    // remove runs even without a former object and so clears a stale backup. It returns false when
    // there was nothing to delete, which is worth a warning only if a backup was made just now.
    if (!fs::remove(backup, ignored) && had_object) {
      VELK_LOG_WARNING(
          "[VelkSmallObjectServiceHelper][ReplaceObjectDownloadFile]delete "
          "back file from {} failed with {}",
          backup.string(), ignored.value());
    }
    // A "_dl" file that cannot be deleted does not undo the update, as the object is already in
    // place.
    if (!fs::remove(download, ignored)) {
      VELK_LOG_WARNING(
          "[VelkSmallObjectServiceHelper][ReplaceObjectDownloadFile]delete dl "
          "file from {} failed with {}",
          download.string(), ignored.value());
    }
    return true;
  }
  VELK_LOG_ERROR(
      "[VelkSmallObjectServiceHelper][ReplaceObjectDownloadFile]replace file "
      "from {} to {} failed with {}",
      download.string(), object.string(), error.value());
  // The failed copy may have left the object partly written, so the backup goes over it. It is
  // deleted only once that has worked; otherwise it remains as the former content.
  if (had_object) {
    std::error_code restore;
    if (options_.copy_file(backup, object, &restore)) {
      fs::remove(backup, restore);
    } else {
      VELK_LOG_ERROR(
          "[VelkSmallObjectServiceHelper][ReplaceObjectDownloadFile]restore "
          "file from {} to {} failed with {}",
          backup.string(), object.string(), restore.value());
    }
  }
  return false;
}

// ---- The public object

VelkSmallObjectServiceHelper& VelkSmallObjectServiceHelper::Instance() {
  // Never destroyed, so a pool task or SDK thread that reaches it while the
  // process exits finds it; its transfers still stop at exit, where its
  // destruction stopped them.
  static VelkSmallObjectServiceHelper* const helper = [] {
    auto* made = new VelkSmallObjectServiceHelper;
    // The handler captures nothing and goes through Instance(), whose static is set by the time
    // the process exits. Stop can run a second time here, after Finalize.
    std::atexit([] { Instance().pimpl_->Stop(); });
    return made;
  }();
  return *helper;
}

VelkSmallObjectServiceHelper::VelkSmallObjectServiceHelper()
    : VelkSmallObjectServiceHelper(SmallObjectServiceOptions()) {}

VelkSmallObjectServiceHelper::VelkSmallObjectServiceHelper(
    SmallObjectServiceOptions options)
    : pimpl_(std::make_shared<Pimpl>(std::move(options))) {}

VelkSmallObjectServiceHelper::~VelkSmallObjectServiceHelper() {
  // Stopped explicitly, because posted tasks hold references to the Pimpl and can put off its
  // destructor, and with it that of tasks_.
  if (pimpl_) pimpl_->Stop();
}

VelkResult VelkSmallObjectServiceHelper::AsyncDownloadObjects(
    const VelkArray<uint32_t>& indexes, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncDownloadObjects, indexes, user_data);
}

VelkResult VelkSmallObjectServiceHelper::GetObjectContent(uint32_t index,
                                                          VelkString* content) {
  return ForwardOr(pimpl_, &Pimpl::GetObjectContent, index, content);
}

VelkResult VelkSmallObjectServiceHelper::AsyncQueryObjectState(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQueryObjectState, user_data);
}

// Stops the transfers but keeps the Pimpl, so objects on the disk can still be read afterwards.
void VelkSmallObjectServiceHelper::Finalize() {
  ForwardOr(pimpl_, &Pimpl::Stop);
}

}  // namespace velk
