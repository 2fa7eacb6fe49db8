// The download end to end over both transfer channels: the platform pipe to
// the sandbox platform client in its own process, and, without a platform
// pipe, this process's download proxy and download manager. Either fetches
// from the sandbox object store over HTTPS with the test CA; the backend
// answers the item and the read ticket.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/process.h"
#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk/space_work/in_process_download_proxy_test_support.h"
#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::FetchwellSandbox;
using space_work_test::Rig;
using testing::ReadFile;

constexpr uint64_t kWork = 42;
// The game's platform pipe: its id's low 32 bits plus 1,500,000,000.
constexpr uint32_t kPipeId =
    1500000000u + static_cast<uint32_t>(user_space_test::kGame);

// The test parameter. It decides which hooks Open installs, what Pump drives and how FailATransfer
// provokes its failure.
enum class Channel { kProxy, kPlatformPipe };

// Becomes the last part of the test name, where gtest accepts only letters, digits and
// underscores.
std::string ChannelName(const ::testing::TestParamInfo<Channel>& info) {
  return info.param == Channel::kProxy ? "Proxy" : "PlatformPipe";
}

// The sandbox platform client serving downloads on the game's pipe, with
// the pipe's game side in this process.
class SandboxPlatform {
 public:
  // Ends the client process even when a test leaves early through a failed assertion.
  ~SandboxPlatform() { Stop(); }

  // Launches the client, waits until its end of the pipe exists and connects the game's side. On
  // false the pipe stays null, so Send answers false and Deliver does nothing.
  bool Start(const std::vector<std::string>& switches, std::string* error) {
    journal_ = dir_.root() + "/journal.jsonl";
    std::vector<std::string> args = {
        "--pipe_id=" + std::to_string(kPipeId), "--out=" + journal_,
        "--timeout_ms=60000",
        "--download_ca=" + sandbox::SharedTestPki().ca.ca_path()};
    // The switches of a test follow the defaults on the command line.
    args.insert(args.end(), switches.begin(), switches.end());
    if (!child_.Start(sandbox::SandboxSession::PlatformPath(), args, error)) {
      return false;
    }
    const std::string last =
        platform::PipePath(PipeChannel::GuestName(kPipeId));
    // The outcome of the wait is not checked: if the client never creates its end, Initialize
    // below fails and reports it.
    testing::WaitUntil([&] { return access(last.c_str(), F_OK) == 0; });
    auto pipe = std::make_shared<VelkNamedPipe>(kPipeId, 1);
    if (!pipe->Initialize()) {
      *error = "the game's side of the pipe did not connect";
      return false;
    }
    // The pipe is published only once connected, so other threads see either null or a working
    // pipe.
    std::lock_guard<std::mutex> hold(lock_);
    pipe_ = std::move(pipe);
    return true;
  }

  // Closing the game's side ends the client.
  void Stop() {
    std::shared_ptr<VelkNamedPipe> pipe;
    {
      // The pointer is swapped out under the lock and finalized outside it. A second Stop, such as
      // the one from the destructor, finds null and does not finalize twice.
      std::lock_guard<std::mutex> hold(lock_);
      pipe.swap(pipe_);
    }
    if (pipe != nullptr) pipe->Finalize();
    int code = 0;
    // The client gets ten seconds to end by itself, which lets it finish its journal, before it is
    // killed.
    if (child_.running() && !child_.Wait(10000, &code)) child_.Kill();
  }

  bool Send(const VelkGameMessage& message) {
    // Holding a shared pointer of its own keeps the pipe object alive during the send even if Stop
    // swaps it out, and lock_ is not held while sending.
    std::shared_ptr<VelkNamedPipe> pipe = Pipe();
    return pipe != nullptr && pipe->SendPackage(&message);
  }

  // Hands what arrived to `work`, as the pipe manager's pump does.
  void Deliver(SpaceWork::Pimpl* work) {
    std::shared_ptr<VelkNamedPipe> pipe = Pipe();
    if (pipe == nullptr) return;
    // Drains everything that has arrived, not one package per call; a read that yields no message
    // is skipped.
    while (pipe->HasReceivedData()) {
      std::unique_ptr<VelkGameMessage> message = pipe->ReadData();
      if (message != nullptr)
        work->OnReceivePlatformPackage(kPipeId, message.get());
    }
  }

  // The client's journal lines with `field` equal to `value`.
  std::vector<Json::Value> JournalWhere(const std::string& field,
                                        const Json::Value& value) const {
    std::vector<Json::Value> lines;
    // The journal is read anew on each call, so the result covers what the client has written so
    // far. A line without the field reads as null there and does not match a real value.
    for (const Json::Value& line :
         sandbox::SandboxSession::ReadJsonLines(journal_)) {
      if (line[field] == value) lines.push_back(line);
    }
    return lines;
  }

 private:
  std::shared_ptr<VelkNamedPipe> Pipe() {
    std::lock_guard<std::mutex> hold(lock_);
    return pipe_;
  }

  // Declared first and therefore destroyed last, so the folder with the journal outlives the child
  // process.
  testing::PipeTestDir dir_;
  std::string journal_;
  platform::ChildProcess child_;
  std::mutex lock_;
  std::shared_ptr<VelkNamedPipe> pipe_;
};

// Pool workers of the platform-pipe runs: each posted task on a thread of
// its own, as the SDK's pool runs them beside the game's thread.
class Workers {
 public:
  // Destroying a std::thread that is still joinable terminates the program, so the threads are
  // joined first.
  ~Workers() { Join(); }
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(lock_);
    threads_.emplace_back(std::move(task));
  }
  // A task being joined may post another one, so this repeats until a pass finds no threads. The
  // joins happen outside lock_, or such a task would block in Post while Join waits for it.
  void Join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard<std::mutex> hold(lock_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
};

// The cast wraps after 2^32 ms, about 49.7 days; differences taken in uint32_t stay right across
// one wrap.
uint32_t NowMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Sets up the backend, the object store and one channel for each test. The usual order in a test
// is Publish, then Open, then Sync; switches for the platform client must be chosen before Open,
// which otherwise starts it with none.
class SpaceWorkDownloadTest : public user_space_test::BackendTest,
                              public ::testing::WithParamInterface<Channel> {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    const auto& pki = sandbox::SharedTestPki();
    // Must be set before the first HTTPS request, so that the sandbox store's certificate is
    // accepted. TearDown removes it again.
    setenv("VELK_CA_BUNDLE", pki.ca.ca_path().c_str(), 1);
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    std::string error;
    ASSERT_TRUE(store_->Start(&error)) << error;
    backend_->UseObjectStore(store_.get());
    // The cache outlives a single test, so an item left by an earlier one could otherwise answer
    // here.
    ClearSpaceWorkCacheForTesting();
    if (GetParam() == Channel::kProxy) {
      // The platform client is not started here but in StartPlatform or Open, so that a test can
      // still pick its switches.
      StartProxy();
    } else if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) !=
               0) {
      // Without the client's executable the pipe runs are skipped rather than failed.
      GTEST_SKIP() << "velk_sandbox_platform is not built";
    }
  }
  void TearDown() override {
    // The order matters: the works are closed first, then their tasks are joined, and only then
    // the channels go, because those tasks still use platform_ through the send hook.
    for (auto& work : works_) work->Close();
    workers_.Join();
    platform_.reset();
    download_.reset();
    backend_->UseObjectStore(nullptr);
    store_->Stop();
    unsetenv("VELK_CA_BUNDLE");
    BackendTest::TearDown();
  }

  void StartProxy() {
    ASSERT_TRUE(fetchwell_.loaded()) << fetchwell_.error();
    // The downloader runs on now_, a clock that only Pump moves, so its timing does not depend on
    // the speed of the machine.
    download_ = std::make_unique<space_work_test::InProcessDownloadProxy>(
        [this] { return now_.load(); });
  }

  // (Re)starts the sandbox platform client with `switches`.
  void StartPlatform(const std::vector<std::string>& switches = {}) {
    // The old client must be gone before the new one starts, as both use the same pipe id.
    platform_.reset();
    platform_ = std::make_unique<SandboxPlatform>();
    std::string error;
    ASSERT_TRUE(platform_->Start(switches, &error)) << error;
  }

  // The next transfers fail: the proxy's downloader fails every task, the
  // platform client the second it accepts.
  void FailATransfer() {
    // The platform client takes its failure from a start switch and is therefore restarted, so
    // this has to come before the work under test is opened.
    if (GetParam() == Channel::kProxy) {
      fetchwell_.Set("fail_task_code", 22);
    } else {
      StartPlatform({"--download_fail_transfer=2"});
    }
  }

  // Publishes version `version_id` of the work with `files`, the empty
  // files `empty` and a preview.
  void Publish(const std::map<std::string, std::string>& files,
               const std::set<std::string>& empty, uint32_t version_id,
               int type = SPACE_WORK_TYPE_MOD) {
    // Version 3 becomes "v3", with the folder "content_3/" and the object "/description_3.json".
    // Each version has its own objects, so publishing 4 leaves those of 3 in the store.
    const std::string v = std::to_string(version_id);
    SpaceWorkItem item = user_space_test::Work(kWork, "w", type);
    item.set_download_url(store_->WorkUrl(kWork));
    item.set_preview_url(store_->WorkUrl(kWork) + "previews/p.png");
    item.set_version_id(version_id);
    SpaceWorkDescription d;
    d.base_info.version = "v" + v;
    d.base_info.internal_version = version_id;
    d.content.root_dir = "content_" + v + "/";
    uint64_t size = 0;
    for (const auto& [path, bytes] : files) {
      ContentFileEntry e;
      e.path = path;
      e.size = bytes.size();
      // Size and hash come from the very bytes put into the store, so a complete download passes
      // the content check.
      e.sha = Sha1Hex(bytes.data(), bytes.size());
      d.content.AddEntry(e);
      store_->PutObject(kWork, "/content_" + v + "/" + path, bytes);
      size += bytes.size();
    }
    // An empty file gets an entry but no object: the download has to create it locally, as there
    // is nothing to fetch.
    for (const auto& path : empty) {
      ContentFileEntry e;
      e.path = path;
      e.is_empty = true;
      d.content.AddEntry(e);
    }
    // Empty files add nothing: "alpha", 5000 bytes and "zed" make 5 + 5000 + 3 = 5008.
    item.set_file_size(size);
    store_->PutObject(kWork, "/description_" + v + ".json", d.ToText());
    store_->PutObject(kWork, "/previews/p.png", "PNG");
    Seed(item);
    // Otherwise the next work could start from the cached item of the version published before.
    pimpl_->RemoveMetadataCache(user_space_test::kPlayer, kWork);
  }

  // Builds a work on the rig's hooks with those of the tested channel put in. works_ keeps it
  // alive until TearDown has closed it.
  std::shared_ptr<SpaceWork::Pimpl> Open(EnumVelkSpaceWorkType type = {}) {
    SpaceWorkOutside outside = rig_.Make();
    // The library's own HTTP get replaces the rig's, so the description really travels over HTTPS.
    outside.http_get = SpaceWorkOutside::Library().http_get;
    if (GetParam() == Channel::kProxy) {
      outside.proxy_package = [this](
                                  const velk_game_protocol::VelkGameMessage& m,
                                  std::weak_ptr<INamedPipeListener> channel) {
        return download_->proxy().HandleChannelPackage(&m, std::move(channel));
      };
    } else {
      if (platform_ == nullptr) StartPlatform();
      outside.pipe_id = [] { return kPipeId; };
      outside.send_package = [this](uint32_t pipe, const VelkGameMessage& m) {
        EXPECT_EQ(pipe, kPipeId);
        return platform_->Send(m);
      };
      // With the pipe, tasks run on real threads beside the test's thread. Proxy runs keep the
      // rig's queue, which Pump empties.
      outside.base.post = [this](std::function<void()> task) {
        workers_.Post(std::move(task));
      };
      outside.post_serial = outside.base.post;
      // The client is another process and runs in real time, so the work needs a real clock as
      // well.
      outside.base.tick_ms = [] { return NowMs(); };
      // Read once here, so a test that wants its own limit has to set the member before calling
      // Open.
      outside.silent_channel_limit_ms = silent_limit_ms_;
    }
    works_.push_back(rig_.NewWork(kWork, type, pimpl_, &outside));
    return works_.back();
  }

  // Starts a sync and pumps the channel until its result arrives; the
  // result event, null when none came.
  EventBase* Sync(SpaceWork::Pimpl* work) {
    const size_t before = rig_.base.EventCount();
    // A refused start sends no event, so null is returned at once instead of after the whole wait.
    if (work->StartSync("") != kSuccess) return nullptr;
    // At most 5000 rounds with a pause of 2 ms, so a lost result shows after some ten seconds
    // instead of hanging the test.
    for (int i = 0; i < 5000 && rig_.base.EventCount() == before; ++i) {
      Pump(work);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return rig_.base.EventCount() == before
               ? nullptr
               : rig_.base.At<EventBase>(rig_.base.EventCount() - 1);
  }
  // One step of the channel. Under the proxy nothing moves by itself: posted tasks, the clock (30
  // ms per step) and the manager are driven here. With the pipe only the arrived packages need
  // handing over.
  void Pump(SpaceWork::Pimpl* work) {
    if (GetParam() == Channel::kProxy) {
      rig_.base.RunPosted();
      now_ += 30;
      download_->manager().update();
    } else {
      platform_->Deliver(work);
    }
  }
  // Keeps pumping for a while, so that a second result would show.
  void PumpFor(SpaceWork::Pimpl* work, int ms) {
    // With 300 ms this makes 30 rounds. Just the sleeps are counted, so the real time is somewhat
    // longer.
    for (int waited = 0; waited < ms; waited += 10) {
      Pump(work);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  size_t SyncResults() { return rig_.SyncResults(); }

  FetchwellSandbox fetchwell_;
  std::unique_ptr<sandbox::SandboxObjectStore> store_;
  std::atomic<uint32_t> now_{5000};
  std::unique_ptr<space_work_test::InProcessDownloadProxy> download_;
  std::unique_ptr<SandboxPlatform> platform_;
  // Set by the silent channel test before Open; 0 otherwise.
  uint32_t silent_limit_ms_ = 0;
  Rig rig_;
  std::vector<std::shared_ptr<SpaceWork::Pimpl>> works_;
  Workers workers_;  // joined before the works and channels go
};

TEST_P(SpaceWorkDownloadTest, FilesEmptyFileAndPreviewInstalled) {
  // "dir/b c#.bin" needs a subfolder and percent-encoding: a bare "#" would start a fragment and
  // cut the rest off the URL, the signature included.
  Publish({{"a.txt", "alpha"},
           {"dir/b c#.bin", std::string(5000, 'b')},
           {"z", "zed"}},
          {"empty"}, 3);
  auto work = Open();
  EventBase* done = Sync(work.get());
  ASSERT_NE(done, nullptr) << rig_.base.Log();
  ASSERT_EQ(done->result, kSuccess) << rig_.base.Log();
  ASSERT_NE(dynamic_cast<velk_event::SyncSpaceWorkResult*>(done), nullptr);
  const auto formal = work->FormalPaths();
  EXPECT_EQ(ReadFile(formal.content_folder + "a.txt"), "alpha");
  EXPECT_EQ(ReadFile(formal.content_folder + "dir/b c#.bin"),
            std::string(5000, 'b'));
  EXPECT_EQ(ReadFile(formal.content_folder + "z"), "zed");
  EXPECT_EQ(fs::file_size(formal.content_folder + "empty"), 0u);
  EXPECT_EQ(ReadFile(formal.preview_folder + "p.png"), "PNG");
  VelkString local;
  ASSERT_EQ(work->GetLocalVersion(&local), kSuccess);
  EXPECT_STREQ(local.c_str(), "v3");

  // The second sync finds the installed copy current, so the store must see no request at all, not
  // even for the description. The count of two shows that it still reports its own result.
  store_->ClearRequests();
  done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kSuccess);
  EXPECT_TRUE(store_->Requests().empty());
  EXPECT_EQ(SyncResults(), 2u);
}

TEST_P(SpaceWorkDownloadTest, MissingDescriptionEndsWith13003) {
  // The store holds the description of version 3, while the item seeded below names version 9, so
  // the fetch finds nothing to install.
  Publish({{"a", "alpha"}}, {}, 3);
  SpaceWorkItem item = user_space_test::Work(kWork, "w");
  item.set_download_url(store_->WorkUrl(kWork));
  item.set_version_id(9);  // no such description in the store
  Seed(item);
  pimpl_->RemoveMetadataCache(user_space_test::kPlayer, kWork);
  auto work = Open();
  EventBase* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kErrorUserSpaceDescFileInvalid) << rig_.base.Log();
}

TEST_P(SpaceWorkDownloadTest, FailingTransferLeavesTheInstalledCopy) {
  Publish({{"a", "old"}}, {}, 3);
  auto work = Open();
  EventBase* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->result, kSuccess) << rig_.base.Log();
  // Both the changed "a" and the new "b" have to be transferred, while the preview is already
  // installed.
  Publish({{"a", "new"}, {"b", "bee"}}, {}, 4);
  work->ApplySpaceWorkItem(user_space_test::Work(kWork, "w"));
  FailATransfer();
  auto fresh = Open();
  done = Sync(fresh.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kErrorUserSpaceDownloadError) << rig_.base.Log();
  // Late answers of the failed run must not produce another result: the two counted are the first
  // success and this failure.
  PumpFor(fresh.get(), 300);
  EXPECT_EQ(SyncResults(), 2u);
  // Even a file that arrived intact stays out of the installed folder, because installing starts
  // only after the last transfer.
  EXPECT_EQ(ReadFile(fresh->FormalPaths().content_folder + "a"), "old");
  EXPECT_FALSE(fs::exists(fresh->FormalPaths().content_folder + "b"));
}

TEST_P(SpaceWorkDownloadTest, GameSaveWhoseStrictReplaceIsRestoredEnds13004) {
  Publish({{"a", "old a"}, {"b", "old b"}}, {}, 3, SPACE_WORK_TYPE_GAME_SAVE);
  auto work = Open(kVelkSpaceWorkTypeGameSave);
  EventBase* done = Sync(work.get());
  ASSERT_NE(done, nullptr) << rig_.base.Log();
  ASSERT_EQ(done->result, kSuccess) << rig_.base.Log();
  // What the cloud-storage component asks before it syncs a save again.
  ASSERT_FALSE(work->IsContentBackupMissing());
  Publish({{"a", "new a"}, {"b", "new b"}, {"d/x", "x"}}, {}, 4,
          SPACE_WORK_TYPE_GAME_SAVE);
  // This item carries no download URL, so UpdateBeforeDownload has to ask the backend again and
  // learns of version 4.
  work->ApplySpaceWorkItem(
      user_space_test::Work(kWork, "w", SPACE_WORK_TYPE_GAME_SAVE));
  // A file stands where the third one's folder must go: its copy fails.
  const std::string content = work->FormalPaths().content_folder;
  space_work_test::WriteText(content + "d", "in the way");
  done = Sync(work.get());
  ASSERT_NE(done, nullptr) << rig_.base.Log();
  // A game save ends with an event type of its own, which carries the replace result besides the
  // error.
  auto* save =
      dynamic_cast<velk_event::SWInternalRemoteStorageSyncResult*>(done);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->result, kErrorUserSpaceReplaceOldFileFailed)
      << rig_.base.Log();
  EXPECT_EQ(save->replace_result, 1u);
  EXPECT_EQ(ReadFile(content + "a"), "old a");
  EXPECT_EQ(ReadFile(content + "b"), "old b");
  // The new file in the temp folder proves that the transfers worked and that the failure came
  // from the install step.
  EXPECT_EQ(ReadFile(work->TempPaths().content_folder + "a"), "new a");
}

INSTANTIATE_TEST_SUITE_P(Channels, SpaceWorkDownloadTest,
                         ::testing::Values(Channel::kProxy,
                                           Channel::kPlatformPipe),
                         ChannelName);

// What only the platform client's switches and journal show.
using SpaceWorkPipeDownloadTest = SpaceWorkDownloadTest;

TEST_P(SpaceWorkPipeDownloadTest, SizeClassesReachThePlatform) {
  // The two sizes lie on either side of the limit: 1048576 bytes must go out as type 0, one byte
  // less as type 1.
  Publish({{"big", std::string(1048576, 'x')},
           {"small", std::string(1048575, 'y')}},
          {}, 3);
  auto work = Open();
  EventBase* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->result, kSuccess) << rig_.base.Log();
  std::map<std::string, std::string> texts;  // by file name
  for (const Json::Value& line : platform_->JournalWhere(
           "cmd", velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST)) {
    const std::string text = line["text"].asString();
    // The journal keeps no signature.
    EXPECT_NE(text.find("?sign=<redacted>\""), std::string::npos) << text;
    // The closing quote makes these match the end of the local path; in the URL the name is
    // followed by "?sign=" instead.
    for (const char* name : {"/big\"", "/small\"", "/p.png\""}) {
      if (text.find(name) != std::string::npos) texts[name] = text;
    }
  }
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts["/big\""].find("download_type: 0"), std::string::npos);
  EXPECT_NE(texts["/small\""].find("download_type: 1"), std::string::npos);
  // The preview is requested as type 1 whatever its size.
  EXPECT_NE(texts["/p.png\""].find("download_type: 1"), std::string::npos);
  EXPECT_EQ(ReadFile(work->FormalPaths().content_folder + "big"),
            std::string(1048576, 'x'));
}

TEST_P(SpaceWorkPipeDownloadTest, RefusedStartEndsWithOneResult) {
  // The second start request is refused after the first was accepted, so the work has a running
  // transfer to stop.
  StartPlatform({"--download_refuse_start=2"});
  Publish({{"a", "A"}, {"b", "B"}, {"c", "C"}}, {}, 3);
  auto work = Open();
  EventBase* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kErrorUserSpaceDownloadError) << rig_.base.Log();
  // Gives answers for the other transfers time to arrive, since a second result would show only
  // then.
  PumpFor(work.get(), 300);
  EXPECT_EQ(SyncResults(), 1u);
  EXPECT_EQ(platform_->JournalWhere("event", "download_refused").size(), 1u);
  EXPECT_FALSE(fs::exists(work->FormalPaths().content_folder + "a"));
  // The work asked the client to stop what it had accepted.
  EXPECT_FALSE(
      platform_
          ->JournalWhere("cmd",
                         velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST)
          .empty());
}

TEST_P(SpaceWorkPipeDownloadTest, SilentChannelEndsWithOneResult) {
  // The library reads the limit from the environment. It is set, read and removed at once, so that
  // later tests keep the default.
  setenv("VELK_SPACE_WORK_SILENT_MS", "400", 1);
  silent_limit_ms_ = SpaceWorkOutside::Library().silent_channel_limit_ms;
  unsetenv("VELK_SPACE_WORK_SILENT_MS");
  ASSERT_EQ(silent_limit_ms_, 400u);
  StartPlatform({"--download_stall=1"});
  Publish({{"a", "A"}}, {}, 3);
  auto work = Open();
  EventBase* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kErrorUserSpaceDownloadError) << rig_.base.Log();
  // Longer than the 400 ms limit, so a watch that fired twice would be seen.
  PumpFor(work.get(), 600);
  EXPECT_EQ(SyncResults(), 1u);
  // The stalled task (the first accepted) was stopped and wrote nothing.
  const auto started = platform_->JournalWhere("event", "download_started");
  // Stops the test here if nothing was started, since started[0] is read below.
  ASSERT_FALSE(started.empty());
  bool stopped = false;
  for (const Json::Value& line :
       platform_->JournalWhere("event", "download_cancelled")) {
    stopped |= line["task_id"] == started[0]["task_id"];
  }
  EXPECT_TRUE(stopped);
  // Other transfers, such as the preview, may well have finished; only the stalled task must not
  // have.
  for (const Json::Value& line :
       platform_->JournalWhere("event", "download_finished")) {
    EXPECT_NE(line["task_id"], started[0]["task_id"]);
  }
  EXPECT_FALSE(fs::exists(work->FormalPaths().content_folder + "a"));
  EXPECT_FALSE(fs::exists(work->TempPaths().content_folder + "a"));
}

// Pipe runs only: these tests use platform_ directly, and it stays null under the proxy.
INSTANTIATE_TEST_SUITE_P(Channels, SpaceWorkPipeDownloadTest,
                         ::testing::Values(Channel::kPlatformPipe),
                         ChannelName);

}  // namespace
}  // namespace velk
