// Test set-up of a space work without a platform: posted tasks that run when
// the test says, a tick the test sets, a transfer channel that records what
// the work sends, description fetches answered from a table, sync marks in
// a private folder, and the events, QoS records and log lines that went out.
#ifndef VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync_lock_file.h"
#include "sdk/common/log_test_support.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"
#include "sdk/modules/velk_sdk/user_space/user_space_test_support.h"

namespace velk::space_work_test {

using user_space_test::kGame;
using user_space_test::kPlayer;
using velk_game_protocol::VelkGameMessage;

// Builds the works under test on fake surroundings: Make() fills a table of callbacks that all
// lead back into the members of one Rig, and NewWork() starts a work on that table. The work
// writes into the Rig from whatever thread it runs on, so the recorded lists are changed and
// copied under one mutex. Tests set the answers first, let the work run, then read the copies. A
// Rig must outlive the works it makes, since the callbacks hold its address.
class LockMark : public SpaceWorkSyncMark {
 public:
  explicit LockMark(std::unique_ptr<platform::SyncLockFile> lock)
      : lock_(std::move(lock)) {}

 private:
  // Owned by the mark, so the lock is held for as long as the work keeps the mark.
  std::unique_ptr<platform::SyncLockFile> lock_;
};

struct Rig {
  user_space_test::Outside base;
  testing::ScopedTempDir dir;
  // Guards sent, fetched and listeners in the callbacks and in the accessors that copy them.
  std::mutex lock;
  std::vector<VelkGameMessage> sent;                // on the channel
  std::map<std::string, SpaceWorkHttpAnswer> http;  // by URL up to "?"
  std::vector<std::string> fetched;
  bool channel_takes = true;
  uint32_t pipe = 0;
  // Weak, so that the record does not keep a listener alive after its work has let it go.
  std::vector<std::weak_ptr<INamedPipeListener>> listeners;

  std::string user_data() const { return dir.path() + "/user"; }
  std::string lock_dir() const { return dir.path() + "/locks"; }

  SpaceWorkOutside Make() {
    SpaceWorkOutside o;
    o.base = base.Make();
    o.pipe_id = [this] { return pipe; };
    // Shared by both send routes, so sent keeps one order across them. The message is recorded
    // before the answer is given: with channel_takes false it still shows up in sent.
    auto take = [this](const VelkGameMessage& m) {
      std::lock_guard<std::mutex> hold(lock);
      sent.push_back(m);
      return channel_takes;
    };
    o.send_package = [take](uint32_t, const VelkGameMessage& m) {
      return take(m);
    };
    o.proxy_package = [take](const VelkGameMessage& m,
                             std::weak_ptr<INamedPipeListener>) {
      return take(m);
    };
    o.add_listener = [this](const std::shared_ptr<INamedPipeListener>& l) {
      std::lock_guard<std::mutex> hold(lock);
      listeners.push_back(l);
    };
    // Removal leaves the entry in listeners, so a test that walks the list must lock each weak
    // pointer and expect expired ones.
    o.remove_listener = [](const std::shared_ptr<INamedPipeListener>&) {};
    o.http_get = [this](const std::string& url) {
      std::lock_guard<std::mutex> hold(lock);
      fetched.push_back(url);
      // The whole address is recorded but only the part before "?" is looked up: "a/b?x=1" finds
      // the entry "a/b". Without a "?" find gives npos and substr keeps the full text. An address
      // with no entry is answered with a 404.
      auto found = http.find(url.substr(0, url.find('?')));
      return found == http.end() ? SpaceWorkHttpAnswer{true, 404, "not found"}
                                 : found->second;
    };
    // Derived from the tick the test sets, so both clocks move together. At 1000000000 counts a
    // second one tick is a millisecond: tick 250 gives 250000000 counts, a quarter of a second.
    o.counter = [this] { return uint64_t{base.tick.load()} * 1000000ull; };
    o.counter_frequency = 1000000000ull;
    o.take_sync_mark =
        [this](const std::string& name) -> std::unique_ptr<SpaceWorkSyncMark> {
      std::string error;
      auto l = platform::SyncLockFile::TryAcquire(lock_dir(), name, &error);
      // A null mark tells the work that the lock was not obtained; the error text is dropped.
      if (!l) return nullptr;
      return std::make_unique<LockMark>(std::move(l));
    };
    // Serial tasks go to the same post function as the others, so the test steps them the same
    // way.
    o.post_serial = o.base.post;
    o.exe_folder = [this] { return dir.path() + "/exe"; };
    o.silent_channel_limit_ms = 0;
    return o;
  }

  std::shared_ptr<SpaceWork::Pimpl> NewWork(
      uint64_t id, EnumVelkSpaceWorkType type = EnumVelkSpaceWorkType{0},
      std::shared_ptr<UserSpaceBaseHelper::Pimpl> helper = nullptr,
      SpaceWorkOutside* outside = nullptr) {
    // A caller's own outside is copied, which lets a test change single callbacks of a Make()
    // result before the work starts.
    auto pimpl = std::make_shared<SpaceWork::Pimpl>(outside ? *outside : Make(),
                                                    std::move(helper));
    SpaceWorkConstruction c;
    c.user_data_path = user_data();
    c.velk_id = kPlayer;
    c.game_id = kGame;
    c.sw_id = id;
    c.type = type;
    pimpl->Initialize(c);
    return pimpl;
  }

  // Returns a copy, so a test can walk it while the work goes on sending.
  std::vector<VelkGameMessage> Sent() {
    std::lock_guard<std::mutex> hold(lock);
    return sent;
  }
  size_t SentOf(int cmd) {
    size_t n = 0;
    for (const auto& m : Sent()) n += m.cmd() == cmd ? 1 : 0;
    return n;
  }
  // The sync results fired so far: 4005, or 205002 for a game save.
  size_t SyncResults() {
    size_t n = 0;
    for (size_t i = 0; i < base.EventCount(); ++i) {
      // The two lookups are joined by "or", so an event adds at most one.
      n += base.At<velk_event::SyncSpaceWorkResult>(i) != nullptr ||
           base.At<velk_event::SWInternalRemoteStorageSyncResult>(i) != nullptr;
    }
    return n;
  }
  std::vector<std::string> Fetched() {
    std::lock_guard<std::mutex> hold(lock);
    return fetched;
  }
};

// Answers of the channel, as the platform client or the proxy sends them.
inline VelkGameMessage StartResponse(const std::string& uuid, uint32_t task,
                                     uint32_t result = 0,
                                     const std::string& url = "") {
  VelkGameMessage m;
  m.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  auto* r = m.mutable_download_start_response();
  r->set_game_id(kGame);
  r->set_uuid(uuid);
  r->set_result(result);
  r->set_task_id(task);
  r->set_remote_url(url);
  return m;
}

// Carries the task id but no uuid, so it has to name the task given in StartResponse. Both byte
// counts get the same value, even when result is a failure.
inline VelkGameMessage Result(uint32_t task, uint32_t result, uint64_t bytes,
                              const std::string& url = "") {
  VelkGameMessage m;
  m.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT);
  auto* r = m.mutable_download_result();
  r->set_game_id(kGame);
  r->set_task_id(task);
  r->set_result(result);
  r->set_remote_url(url);
  r->set_total_bytes(bytes);
  r->set_downloaded_bytes(bytes);
  return m;
}

// Creates the missing parent folders first; folders that exist already are left as they are.
inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  testing::WriteFile(path, text);
}

}  // namespace velk::space_work_test

#endif  // VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_TEST_SUPPORT_H_
