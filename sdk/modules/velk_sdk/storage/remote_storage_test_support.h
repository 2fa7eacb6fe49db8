// Test support for the remote storage: a clock the test drives, the QoS
// records and debug lines that went out, the result events 210001 to 210004
// as the driving program sees them, and a save space work whose answers the
// test sets.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/space_work/space_work.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"

namespace velk::testing_remote_storage {

// The storage's private state as the tests set and read it: the object's own
// fields and those of its current synchronisation run, under their names.
class StorageFields {
 public:
  // Binds references into `s` and copies nothing, so a write through this object changes the
  // storage itself. `s` must not be null, and the view must not be used after the storage is gone.
  // No lock is taken, so the test has to know that no other thread is changing a field it touches.
  explicit StorageFields(VelkRemoteStorage* s)
      : game_id_(s->game_id_),
        user_id_(s->user_id_),
        game_info_(s->game_info_),
        files_dir_(s->files_dir_),
        copy_dir_(s->copy_dir_),
        description_conf_path_(s->description_conf_path_),
        storage_id_(s->storage_id_),
        first_time_(s->first_time_),
        last_status_(s->last_status_),
        need_convert_description_(s->need_convert_description_),
        space_work_(s->space_work_),
        changed_files_(s->changed_files_),
        is_syncing_(s->is_syncing_),
        progress_proc_idle_(s->progress_proc_idle_),
        sync_direction_(s->sync_direction_),
        cancelled_(s->cancelled_),
        task_queue_id_(s->task_queue_id_),
        sync_operation_(s->sync_operation_),
        is_init_ok_(s->is_init_ok_),
        server_files_(s->server_files_),
        upload_description_only_(s->upload_description_only_),
        compare_upload_files_(s->compare_upload_files_),
        compare_download_files_(s->compare_download_files_),
        stop_requested_(s->stop_requested_),
        list_is_compare_(s->run_.list_is_compare_),
        request_state_(s->run_.request_state_),
        download_version_(s->run_.download_version_),
        m_strUploadVersion(s->run_.m_strUploadVersion),
        cur_upload_file_(s->run_.cur_upload_file_) {}

  // Taking the type from the storage's own member keeps the two in step: when a field changes its
  // type there, nothing has to be edited here. A new field needs both a reference here and an
  // initialiser in the constructor.
  decltype(VelkRemoteStorage::game_id_)& game_id_;
  decltype(VelkRemoteStorage::user_id_)& user_id_;
  decltype(VelkRemoteStorage::game_info_)& game_info_;
  decltype(VelkRemoteStorage::files_dir_)& files_dir_;
  decltype(VelkRemoteStorage::copy_dir_)& copy_dir_;
  decltype(VelkRemoteStorage::description_conf_path_)& description_conf_path_;
  decltype(VelkRemoteStorage::storage_id_)& storage_id_;
  decltype(VelkRemoteStorage::first_time_)& first_time_;
  decltype(VelkRemoteStorage::last_status_)& last_status_;
  decltype(VelkRemoteStorage::need_convert_description_)&
      need_convert_description_;
  decltype(VelkRemoteStorage::space_work_)& space_work_;
  decltype(VelkRemoteStorage::changed_files_)& changed_files_;
  decltype(VelkRemoteStorage::is_syncing_)& is_syncing_;
  decltype(VelkRemoteStorage::progress_proc_idle_)& progress_proc_idle_;
  decltype(VelkRemoteStorage::sync_direction_)& sync_direction_;
  decltype(VelkRemoteStorage::cancelled_)& cancelled_;
  decltype(VelkRemoteStorage::task_queue_id_)& task_queue_id_;
  decltype(VelkRemoteStorage::sync_operation_)& sync_operation_;
  decltype(VelkRemoteStorage::is_init_ok_)& is_init_ok_;
  decltype(VelkRemoteStorage::server_files_)& server_files_;
  decltype(VelkRemoteStorage::upload_description_only_)&
      upload_description_only_;
  decltype(VelkRemoteStorage::compare_upload_files_)& compare_upload_files_;
  decltype(VelkRemoteStorage::compare_download_files_)& compare_download_files_;
  decltype(VelkRemoteStorage::stop_requested_)& stop_requested_;
  // The last five refer into the storage's run_ member rather than to fields of the storage
  // itself, so they show whatever that run holds at the moment of reading.
  decltype(VelkRemoteStorage::SyncRun::list_is_compare_)& list_is_compare_;
  decltype(VelkRemoteStorage::SyncRun::request_state_)& request_state_;
  decltype(VelkRemoteStorage::SyncRun::download_version_)& download_version_;
  decltype(VelkRemoteStorage::SyncRun::m_strUploadVersion)& m_strUploadVersion;
  decltype(VelkRemoteStorage::SyncRun::cur_upload_file_)& cur_upload_file_;
};

// Returning by value is enough because the object holds nothing but references:
// Inside(s).space_work_ = w writes through the temporary into the storage.
inline StorageFields Inside(VelkRemoteStorage* storage) {
  return StorageFields(storage);
}
inline StorageFields Inside(VelkRemoteStorage& storage) {
  return StorageFields(&storage);
}

// What a driving program would see of one result or progress event.
struct SeenEvent {
  // OnVelkEvent fills just the fields that the event's kind carries. The others keep these
  // defaults, so a zero file_count on a progress event says nothing about files.
  int32_t id = 0;
  int32_t sync_result = 0;
  int32_t file_count = 0;
  uint32_t progress = 0;
  uint32_t left_time = 0;
  uint64_t server_file_size = 0;
  uint64_t local_file_size = 0;
  bool has_server_files = false;
  bool has_local_files = false;
  uint64_t velk_id = 0;
  uint64_t game_id = 0;
  // The result of the common event base, kept apart from sync_result, which comes from the derived
  // event.
  int32_t base_result = 0;
  std::u16string content_folder;
  // Cleared by a download result with a non-zero unit anywhere in its folder buffer; for other
  // events it stays true.
  bool content_folder_zero = true;
};

// Registers for 210001 to 210004 like the platform client does.
class ResultLog : public IVelkEvent {
 public:
  // The callback manager is given `this`, so the destructor removes the same ids again. Both loops
  // run over kIds, which keeps them matched; an id left registered would have the manager call a
  // destroyed log.
  ResultLog() {
    for (int32_t id : kIds) CallbackMgr::Instance().AddCallback(id, this);
  }
  ~ResultLog() {
    for (int32_t id : kIds) CallbackMgr::Instance().RemoveCallback(id, this);
  }

  // Copies what it needs out of the event during the call, so the log keeps no pointer to it. The
  // static_casts are unchecked: the id alone decides the event type, and a new id needs its own
  // branch with the right type.
  void OnVelkEvent(int32_t id, EventBase* event) override {
    SeenEvent seen;
    seen.id = id;
    seen.velk_id = event->velk_id.get_id();
    seen.game_id = event->game_id.get_id();
    seen.base_result = event->result;
    if (id == kRemoteStorageBeginSyncResult) {
      auto* e = static_cast<StorageBeginSyncResult*>(event);
      seen.sync_result = e->sync_result;
      seen.server_file_size = e->server_file_size;
      seen.local_file_size = e->local_file_size;
      seen.has_server_files = e->has_server_files;
      seen.has_local_files = e->has_local_files;
    } else if (id == kRemoteStorageDownloadResult) {
      auto* e = static_cast<StorageDownloadResult*>(event);
      seen.sync_result = e->sync_result;
      seen.file_count = e->file_count;
      // Counts the units before the terminator and stops at the buffer's size, so a buffer without
      // a terminator is not read past its end. A buffer starting with a, b, 0 gives n = 2.
      size_t n = 0;
      while (n < kRemoteStorageContentFolderUnits && e->content_folder[n]) ++n;
      seen.content_folder.assign(e->content_folder, n);
      // Goes through the whole buffer, past the terminator too. A buffer of 0 followed by x gives
      // an empty content_folder but content_folder_zero false, which shows leftovers behind an
      // empty string.
      for (char16_t unit : e->content_folder) {
        if (unit != 0) seen.content_folder_zero = false;
      }
    } else if (id == kRemoteStorageUploadResult) {
      auto* e = static_cast<StorageUploadResult*>(event);
      seen.sync_result = e->sync_result;
      seen.file_count = e->file_count;
    } else if (id == kRemoteStorageSyncProgress) {
      auto* e = static_cast<StorageSyncProgress*>(event);
      seen.progress = e->progress;
      seen.left_time = e->left_time;
    }
    // The lock covers just the append; the event has been copied by then.
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(seen);
  }

  std::vector<SeenEvent> Events() {
    // Hands out a copy made under the lock, so the caller can walk it while more events arrive.
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // The results (210001 to 210003) alone.
  std::vector<SeenEvent> Results() {
    std::vector<SeenEvent> out;
    // Reads through Events(), which takes lock_ itself. Taking lock_ here as well would deadlock,
    // as std::mutex is not recursive.
    for (const SeenEvent& e : Events()) {
      if (e.id != kRemoteStorageSyncProgress) out.push_back(e);
    }
    return out;
  }

 private:
  static constexpr int32_t kIds[] = {
      kRemoteStorageBeginSyncResult, kRemoteStorageDownloadResult,
      kRemoteStorageUploadResult, kRemoteStorageSyncProgress};
  std::mutex lock_;
  std::vector<SeenEvent> events_;
};

// One frame of the game's thread: owners and completions, then events.
inline void PumpFrame() {
  // Completions run first, so an event that one of them posts can still go out in this same frame.
  Async_task_mgr::Instance().RunMainThreadCallbacks();
  CallbackMgr::Instance().PeekEvents();
}

// Pumps frames every 2 ms until `done` holds or about 5 s passed.
inline bool PumpUntil(const std::function<bool()>& done) {
  // 2500 rounds of 2 ms make the 5 s; slow frames stretch it. `done` is asked before the first
  // frame, so nothing is pumped when it already holds. It is asked several times, including once
  // for the return value, and must therefore have no side effects.
  for (int i = 0; i < 2500 && !done(); ++i) {
    PumpFrame();
    if (done()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Pumps a few frames, for the tests that expect nothing more.
inline void Settle() {
  // Runs its full 25 frames, at least 50 ms, with no early exit. Work on another thread that takes
  // longer than that is not waited for, so use PumpUntil when something is expected to happen.
  for (int i = 0; i < 25; ++i) {
    PumpFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The test's side of the outside: a clock that moves only when the storage
// sleeps or the test says, and what went out.
struct Outside {
  // The clock and the sleep counters are atomic because the hooks may be called from a thread
  // other than the test's.
  std::atomic<uint32_t> now{100000};
  std::atomic<uint32_t> slept_ms{0};
  std::atomic<int> sleeps{0};
  std::mutex lock;
  std::vector<qos::QosRecord> qos;
  std::vector<std::string> debug;
  // These are plain values that the hooks read without the lock, so set them before another thread
  // can be using the hooks.
  bool offline = false;
  IStorageXkqHelper* helper = nullptr;
  uint32_t start_tick = 0;
  std::string content_folder;
  bool has_content_folder = false;

  // The hooks capture `this`, so this object must stay in place and outlive the storage that uses
  // them. They look at the fields on each call, which lets a test change an answer after Make has
  // returned.
  RemoteStorageOutside Make() {
    RemoteStorageOutside o;
    o.tick_ms = [this] { return now.load(); };
    o.sleep_ms = [this](uint32_t ms) {
      // Moves the test clock by the full wait but really sleeps 1 ms: a sleep of 500 takes `now`
      // from 100000 to 100500. The short real sleep keeps a polling loop from spinning and gives
      // other threads a turn.
      ++sleeps;
      slept_ms += ms;
      now += ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    o.report_qos = [this](const qos::QosRecord& record) {
      std::lock_guard<std::mutex> hold(lock);
      qos.push_back(record);
      return true;
    };
    o.debug_output = [this](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock);
      debug.push_back(text);
    };
    o.offline = [this] { return offline; };
    o.storage_helper = [this] { return helper; };
    o.user_space = [] { return static_cast<UserSpaceBaseHelper*>(nullptr); };
    o.sync_start_tick = [this](IVelkSpaceWork*) { return start_tick; };
    o.content_folder = [this](IVelkSpaceWork*, std::string* out) {
      // Returning false leaves *out untouched. That is a different answer from true with an empty
      // folder, hence the separate flag.
      if (!has_content_folder) return false;
      *out = content_folder;
      return true;
    };
    o.content_backup_missing = [](IVelkSpaceWork*) { return false; };
    return o;
  }

  std::vector<qos::QosRecord> Qos() {
    std::lock_guard<std::mutex> hold(lock);
    return qos;
  }
};

// A save space work with the answers the test sets; the progress samples
// are taken from the front of `samples`, the last one repeating.
class FakeSaveWork : public SpaceWork {
 public:
  // The base gets no Pimpl, so the answers a test can rely on are those of the methods overridden
  // below.
  FakeSaveWork() : SpaceWork(nullptr) {}

  // Records the call and does not delete the object, so whoever created the fake still owns it and
  // can check `released` afterwards.
  int32_t Release() override {
    released = true;
    return 0;
  }
  uint64_t GetWorkFileSize() override { return file_size; }
  uint32_t GetLastUpdateTime() override { return update_time; }
  VelkResult CancelSync() override {
    ++cancels;
    return kSuccess;
  }
  // Keeps the user data whatever start_answer says, so a test of a refused start can still check
  // what was passed.
  VelkResult StartSync(const VelkString& user_data) override {
    started_with = user_data.c_str();
    return start_answer;
  }
  VelkResult GetWorkLocalFolder(VelkString* folder) override {
    *folder = local_folder.c_str();
    return kSuccess;
  }
  VelkResult GetSyncProgress(VelkSpaceWorkSyncProgress* progress) override {
    std::lock_guard<std::mutex> hold(lock);
    // The tick is noted before the check for samples, so a call that fails is recorded as well. An
    // unset clock gives 0. The clock runs with `lock` held and must not call back into this
    // method.
    sample_ticks.push_back(clock ? clock() : 0);
    if (samples.empty()) return static_cast<VelkResult>(1);
    *progress = samples.front();
    // The last sample is never removed: with samples A and B the calls answer A, B, B and so on.
    // With no samples at all the method answers 1 and leaves *progress alone.
    if (samples.size() > 1) samples.pop_front();
    return kSuccess;
  }

  std::atomic<bool> released{false};
  std::atomic<int> cancels{0};
  uint64_t file_size = 0;
  uint32_t update_time = 0;
  VelkResult start_answer = kSuccess;
  std::string started_with;
  std::string local_folder;
  std::function<uint32_t()> clock;
  std::mutex lock;
  std::deque<VelkSpaceWorkSyncProgress> samples;
  std::vector<uint32_t> sample_ticks;
};

// Derives the fraction from the two byte counts, so they cannot disagree: Sample(50, 200) has
// progress 0.25. A total of 0 gives 0 instead of a division by zero.
inline VelkSpaceWorkSyncProgress Sample(uint64_t finished, uint64_t total) {
  VelkSpaceWorkSyncProgress p;
  p.finished_bytes = finished;
  p.total_bytes = total;
  p.progress = total == 0
                   ? 0.0f
                   : static_cast<float>(finished) / static_cast<float>(total);
  p.current_state = static_cast<EnumVelkSpaceWorkSyncState>(1);
  return p;
}

// A settings record for `game` and `user` over the folder `file_path`.
inline StorageGameInfo MakeInfo(uint64_t game, uint64_t user,
                                const std::string& file_path,
                                uint32_t quota = 1000,
                                const std::string& fixed = std::string(),
                                bool use_fixed = false) {
  StorageGameInfo info;
  // The zeroed record also supplies the terminators of both paths copied below.
  std::memset(&info, 0, sizeof(info));
  info.game_id = game;
  info.user_id = user;
  info.session_id = 5;
  info.total_quota = quota;
  const std::u16string wide = Utf8ToWide(file_path);
  auto* bytes = reinterpret_cast<uint8_t*>(&info);
  // Copies at most kStorageGameInfoPathUnits - 1 units of two bytes each, so the last unit stays
  // zero and a longer path is cut. A path of 6 units copies 12 bytes.
  std::memcpy(bytes + offsetof(StorageGameInfo, file_path), wide.data(),
              std::min(wide.size(), kStorageGameInfoPathUnits - 1) * 2);
  const std::u16string wide_fixed = Utf8ToWide(fixed);
  std::memcpy(bytes + offsetof(StorageGameInfo, fixed_file_path),
              wide_fixed.data(),
              std::min(wide_fixed.size(), kStorageGameInfoPathUnits - 1) * 2);
  // The flag does not depend on the path: `fixed` is copied even when use_fixed is false.
  info.use_fixed_path = use_fixed ? 1 : 0;
  return info;
}

// Releases the storage at the end of a test.
struct StorageHold {
  explicit StorageHold(VelkRemoteStorage* s) : storage(s) {}
  // Settles after the release so that callbacks still queued run now. Objects they may reach, such
  // as an Outside or a ResultLog, should be declared before the hold so that they are destroyed
  // after it.
  ~StorageHold() {
    if (storage != nullptr) storage->Release();
    Settle();
  }
  VelkRemoteStorage* operator->() const { return storage; }
  VelkRemoteStorage* storage;
};

// The view refers to the held storage and is good only until the hold releases it.
inline StorageFields Inside(const StorageHold& hold) {
  return StorageFields(hold.storage);
}

}  // namespace velk::testing_remote_storage

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_TEST_SUPPORT_H_
