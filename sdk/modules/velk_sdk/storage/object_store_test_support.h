// Test support for the object-store clients: the sandbox backend behind the
// real service channel, a signed-in game, and the sandbox object store whose
// signatures the backend hands out. The signature cache lives as long as
// the process, so every rig works in a storage id of its own.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_OBJECT_STORE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_OBJECT_STORE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/storage/storage_event_pump.h"
#include "sdk/modules/velk_sdk/user_space/user_space_required_datas.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "sdk/public/velk_services_types.h"
#include "sdk/public/velk_storage_types.h"

namespace velk::testing_store {

// One identity shared by the issued credential, CommonInfo and Record(), so the three agree. The
// player id needs more than 32 bits, so a narrowed copy would not compare equal.
inline constexpr uint64_t kPlayer = 0x0100000000000042ull;
inline constexpr uint64_t kGame = 4301;

inline uint64_t NextStorageId() {
  // The increment comes first, so the first id handed out is 7001. The counter is shared by the
  // whole process and atomic, so no two calls get the same id.
  static std::atomic<uint64_t> next{7000};
  return ++next;
}

// A copy of each stream-file and small-object event, in arrival order.
class StoreEvents : public IVelkEvent {
 public:
  // One record shape for all event kinds; fields that a kind does not carry keep their defaults.
  // `length` depends on the kind: bytes for reads and writes, a number of files for a listing.
  struct Entry {
    int32_t id = 0;
    int32_t result = 0;
    std::string user_data;
    std::string filename;
    std::string other_name;  // the new name of a rename
    std::string data;        // as sent, its terminating NUL included
    int64_t offset = 0;
    uint32_t length = 0;  // asked for
    uint32_t written = 0;
    uint32_t start_index = 0;
    uint32_t all = 0;
    std::vector<std::pair<std::string, uint64_t>> files;
    std::vector<std::pair<int32_t, int32_t>> pairs;  // index, state or result
  };

  // Constructor and destructor walk the same list, so an id added to kIds is both registered and
  // removed. The raw `this` is what gets registered, so the object must stay in place while it
  // lives.
  StoreEvents() {
    for (int32_t id : kIds) CallbackMgr::Instance().AddCallback(id, this);
  }
  ~StoreEvents() {
    for (int32_t id : kIds) CallbackMgr::Instance().RemoveCallback(id, this);
  }

  void OnVelkEvent(int32_t id, EventBase* event) override {
    // The base fields are copied for every id. The switch then uses the id alone to choose the
    // cast, so each id must be paired with its exact event type; a wrong pair would read foreign
    // memory.
    Entry e;
    e.id = id;
    e.result = event->result;
    e.user_data = event->user_data.c_str();
    switch (id) {
      case kVelkEventStorageAsyncReadStreamFileResult: {
        auto* r = static_cast<velk_event::AsyncReadStreamFileResult*>(event);
        e.filename = r->filename.c_str();
        // Assigning with an explicit size keeps zero bytes inside the data; copying from the bare
        // pointer would stop at the first one.
        e.data.assign(r->data.c_str(), r->data.size());
        e.offset = r->offset;
        e.length = r->try_read_length;
        break;
      }
      case kVelkEventStorageAsyncWriteStreamFileResult: {
        auto* w = static_cast<velk_event::AsyncWriteStreamFileResult*>(event);
        e.filename = w->filename.c_str();
        e.offset = w->offset;
        e.length = w->try_write_length;
        e.written = w->written_length;
        break;
      }
      case kVelkEventStorageAsyncListStreamFileResult: {
        auto* l = static_cast<velk_event::AsyncListFileResult*>(event);
        for (uint32_t i = 0; i < l->file_list.size(); ++i) {
          e.files.emplace_back(l->file_list.Item(i).filename.c_str(),
                               l->file_list.Item(i).file_size);
        }
        // `files` holds just the entries of this event, while `all` keeps the total it states, so
        // a test can check paging.
        e.start_index = l->start_index;
        e.length = l->try_list_file_num;
        e.all = l->all_file_num;
        break;
      }
      case kVelkEventStorageAsyncRenameStreamFileResult: {
        auto* r = static_cast<velk_event::AsyncRenameStreamFileResult*>(event);
        e.filename = r->old_filename.c_str();
        e.other_name = r->new_filename.c_str();
        break;
      }
      case kVelkEventStorageAsyncDeleteStreamFileResult:
        e.filename =
            static_cast<velk_event::AsyncDeleteStreamFileResult*>(event)
                ->filename.c_str();
        break;
      case kVelkEventSmallObjectServiceQueryObjectStateResult: {
        auto* q =
            static_cast<velk_event::VelkSmallObjectStateQueryResult*>(event);
        // The second number of a pair is the update state here, but the result code in the
        // download case below.
        for (uint32_t i = 0; i < q->objects_state.size(); ++i) {
          e.pairs.emplace_back(q->objects_state.Item(i).index,
                               q->objects_state.Item(i).update_state);
        }
        break;
      }
      case kVelkEventSmallObjectServiceDownloadResult: {
        auto* d =
            static_cast<velk_event::VelkSmallObjectDownloadResult*>(event);
        for (uint32_t i = 0; i < d->download_infos.size(); ++i) {
          e.pairs.emplace_back(d->download_infos.Item(i).index,
                               d->download_infos.Item(i).result);
        }
        break;
      }
    }
    // The list has no lock, so the callbacks must run on the thread that reads it.
    entries.push_back(e);
  }

  // Pumps the callback manager until `count` events came or 10 s passed.
  bool WaitFor(size_t count) {
    // `count` is compared with the whole list, earlier events included, so a second wait needs the
    // running total. 2000 rounds for 10 s make about 5 ms a round.
    return testing_storage::PumpEventsUntil(
        [&] { return entries.size() >= count; }, 2000);
  }
  // Pumps a while for the tests that expect nothing more.
  void Settle() {
    // The condition is never true, so all 40 rounds run: about 200 ms at the pace of WaitFor.
    testing_storage::PumpEventsUntil([] { return false; }, 40);
  }

  std::vector<Entry> entries;

 private:
  // Every id here needs its case in OnVelkEvent; without one, only the base fields would be
  // recorded.
  static constexpr int32_t kIds[] = {
      kVelkEventStorageAsyncListStreamFileResult,
      kVelkEventStorageAsyncRenameStreamFileResult,
      kVelkEventStorageAsyncDeleteStreamFileResult,
      kVelkEventStorageAsyncReadStreamFileResult,
      kVelkEventStorageAsyncWriteStreamFileResult,
      kVelkEventSmallObjectServiceQueryObjectStateResult,
      kVelkEventSmallObjectServiceDownloadResult};
};

// Owns both servers and the process-wide sign-in state of one test. Start must have returned true
// before the accessors are used, as they dereference the pointers it fills.
class ObjectStoreRig {
 public:
  // Returns false at the first server that does not start and leaves the rest undone; the
  // destructor copes with such a half-built rig.
  bool Start(std::string* error) {
    backend_ = testing::StartServiceBackend(error);
    if (!backend_) return false;
    // The credential comes from this very backend, so it has to be running before the ticket slot
    // can be filled.
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kPlayer, kGame)));
    const auto& pki = sandbox::SharedTestPki();
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    if (!store_->Start(error)) return false;
    // The backend gets a plain pointer and no ownership, and only once the store is running.
    backend_->UseObjectStore(store_.get());
    CommonInfo& info = CommonInfo::Instance();
    info.SetLongValue(common_info_key::kVelkId, kPlayer);
    info.SetLongValue(common_info_key::kGameId, kGame);
    return true;
  }

  ~ObjectStoreRig() {
    // Detaching comes first: members are destroyed in reverse order, so the store goes before the
    // backend, which would otherwise be left with a dangling pointer. The null checks serve a
    // failed Start.
    if (backend_) backend_->UseObjectStore(nullptr);
    if (store_) store_->Stop();
    // The slot is global to the process; an empty record keeps this sign-in from reaching the next
    // test.
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  UserSpaceRequiredDatas Record() const {
    // Names the same player and game as Start; fields not set here keep their defaults.
    UserSpaceRequiredDatas record;
    record.velk_id = kPlayer;
    record.game_id = kGame;
    record.user_data_path = "/tmp/cloud_storage";
    return record;
  }

  // How many BatchGetTicket calls the backend answered.
  size_t TicketCalls() const {
    // Counted afresh from the backend's call log, so it is a running total; to see whether a step
    // asked for tickets, compare the values before and after it.
    size_t n = 0;
    for (const auto& call : backend_->Calls()) {
      n += call.method == "UserSpaceServer.BatchGetTicket";
    }
    return n;
  }

  sandbox::SandboxBackend& backend() { return *backend_; }
  sandbox::SandboxObjectStore& store() { return *store_; }

 private:
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<sandbox::SandboxObjectStore> store_;
};

}  // namespace velk::testing_store

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_OBJECT_STORE_TEST_SUPPORT_H_
