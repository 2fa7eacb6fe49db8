// Sync control and the download against the sandbox backend (items,
// tickets) and a transfer channel the test plays: direction rules, one sync
// per work id across objects and processes, the transfer tables, cancel,
// release, and the one result of every sync.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using space_work_test::Result;
using space_work_test::Rig;
using space_work_test::StartResponse;
using space_work_test::WriteText;
using testing::ReadFile;
using velk_game_protocol::VelkGameMessage;

// Download URLs, content keys and description keys are all built from this base plus the work id,
// so the three stay in step only while they share it.
constexpr char kStoreBase[] = "https://store.test/w/";

// Everything runs by hand here: StartSync only posts work, Drain runs it, the transfer requests it
// makes pile up in the rig, and Serve or Finish plays the channel's side by calling back into the
// work. A sync therefore stops at each of these points until the test moves it on, which lets a
// test act between a request, its start answer and its result.
class SpaceWorkSyncTest : public user_space_test::BackendTest {
 protected:
  // The store is created before the assert on Start, because gtest still runs TearDown after a
  // fatal failure in SetUp and TearDown calls Stop on it.
  void SetUp() override {
    BackendTest::SetUp();
    const auto& pki = sandbox::SharedTestPki();
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    std::string error;
    ASSERT_TRUE(store_->Start(&error)) << error;
    backend_->UseObjectStore(store_.get());
    // Most tests here use work id 42, so the cache is emptied before each one to keep an earlier
    // test's data for that id out of this one.
    ClearSpaceWorkCacheForTesting();
  }
  // The backend holds a plain pointer to the store, so it is detached first; only then is the
  // store stopped and the base fixture taken down.
  void TearDown() override {
    backend_->UseObjectStore(nullptr);
    store_->Stop();
    BackendTest::TearDown();
  }

  // A published work whose store folder holds `files` (path to bytes) and
  // a description listing them (and `empty` as empty files).
  SpaceWorkItem Publish(uint64_t id,
                        const std::map<std::string, std::string>& files,
                        const std::set<std::string>& empty = {},
                        int type = SPACE_WORK_TYPE_MOD,
                        uint32_t version_id = 3) {
    // The version id names both the content folder and the description file. With id 42 and
    // version 3, file "a" is kept under 42/content_3/a and the description under
    // 42/description_3.json, so publishing version 4 later leaves the files of version 3 in place.
    const std::string v = std::to_string(version_id);
    SpaceWorkItem item = user_space_test::Work(id, "w", type);
    item.clear_preview_url();
    item.set_download_url(std::string(kStoreBase) + std::to_string(id));
    item.set_version_id(version_id);
    item.set_version("1.0");
    // Adds up the listed bytes for the item's file size; files in `empty` add nothing to it.
    uint64_t size = 0;
    SpaceWorkDescription d;
    d.base_info.version = "1.0";
    d.base_info.internal_version = version_id;
    d.content.root_dir = "content_" + v + "/";
    for (const auto& [path, bytes] : files) {
      ContentFileEntry e;
      e.path = path;
      e.size = bytes.size();
      // The digest is taken from the very bytes Finish will write, so a served file agrees with
      // its description in size and in SHA-1.
      e.sha = Sha1Hex(bytes.data(), bytes.size());
      d.content.AddEntry(e);
      size += bytes.size();
      // The key is the encoded URL without a query, the same form Finish looks up after cutting
      // the request's URL at the question mark.
      content_[std::string(kStoreBase) + std::to_string(id) + "/content_" + v +
               "/" + UrlEncode(path)] = bytes;
    }
    // Empty files are only listed in the description. They get no digest and no entry in content_,
    // since no transfer is expected for them.
    for (const auto& path : empty) {
      ContentFileEntry e;
      e.path = path;
      e.is_empty = true;
      d.content.AddEntry(e);
    }
    item.set_file_size(size);
    Seed(item);
    // The description is served through the rig's HTTP table and not through the transfer channel,
    // so a test can replace this one entry to play a bad answer.
    rig_.http[std::string(kStoreBase) + std::to_string(id) + "/description_" +
              v + ".json"] = {true, 200, d.ToText()};
    return item;
  }

  // Each call makes a new object over the same helper implementation, so two calls with one id
  // give two objects that compete for the same work.
  std::shared_ptr<SpaceWork::Pimpl> Open(uint64_t id,
                                         EnumVelkSpaceWorkType type = {}) {
    return rig_.NewWork(id, type, pimpl_);
  }

  // Answers every start request not answered yet: 123 with a task id and,
  // unless `hold`, the file written and 126. Answers how many it served.
  size_t Serve(SpaceWork::Pimpl* work, bool hold = false,
               uint32_t fail_task = 0) {
    size_t served = 0;
    // Walks the whole list of sent messages each time, cancel requests included, and relies on the
    // uuid set to skip what was answered before. A test that answers a request itself must put its
    // uuid into answered_, or this loop would answer it a second time.
    for (const VelkGameMessage& m : rig_.Sent()) {
      if (m.cmd() != velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST)
        continue;
      const auto& r = m.download_start_request();
      if (!answered_.insert(r.uuid()).second) continue;
      const uint32_t task = next_task_++;
      // The request is kept by task id because a held transfer is finished later, when only the
      // task number is at hand.
      tasks_[task] = r;
      VelkGameMessage start = StartResponse(r.uuid(), task);
      work->OnReceivePlatformPackage(1, &start);
      ++served;
      // Task ids handed out here start at 100, so the default fail_task of 0 matches none and
      // every file succeeds. A matching task ends with channel code 7.
      if (!hold) Finish(work, task, task == fail_task ? 7 : 0);
    }
    return served;
  }
  // Plays the end of one transfer. The task must be known to tasks_, as at() throws for any other
  // id.
  void Finish(SpaceWork::Pimpl* work, uint32_t task, uint32_t result = 0) {
    const auto& r = tasks_.at(task);
    // Requests carry a signed query that content_ does not know, so the URL is cut at the question
    // mark. Without one, find gives npos and the whole URL is used.
    const std::string url = r.remote_url().substr(0, r.remote_url().find('?'));
    // A URL that content_ does not hold yields an empty file and no error here, so a wrong name or
    // encoding shows up later, when a test checks the result or the bytes.
    const std::string bytes = content_.count(url) ? content_.at(url) : "";
    // The file has to lie at the requested local path before the result is delivered, because the
    // work may act on it inside that call. A failed transfer writes nothing.
    if (result == 0) WriteText(r.local_path(), bytes);
    VelkGameMessage done = Result(task, result, bytes.size(), r.remote_url());
    work->OnReceivePlatformPackage(1, &done);
  }
  // Runs posted tasks until none is left.
  void Drain() {
    // Tasks can post further tasks, and one pass of RunPosted leaves those in the queue, so passes
    // repeat until one finds nothing to run.
    while (rig_.base.RunPosted() > 0) {
    }
  }
  template <typename Event>
  Event* LastEvent() {
    // Null when no event of this type was fired, which the tests use to prove that a result went
    // out under another type.
    return rig_.base.Last<Event>();
  }
  size_t SyncEvents() { return rig_.SyncResults(); }

  std::unique_ptr<sandbox::SandboxObjectStore> store_;
  Rig rig_;
  // Bytes the channel can deliver, keyed by remote URL without its query.
  std::map<std::string, std::string> content_;
  // Uuids of start requests that have had their answer, whether from Serve or directly from a
  // test.
  std::set<std::string> answered_;
  // Accepted transfers by task id. Entries stay after a result, so a test can deliver a result
  // late or once more.
  std::map<uint32_t, velk_game_protocol::VelkDownloadStartRequest> tasks_;
  // Several tests name tasks 100 and 101 outright, counting on this start value. The ids tests
  // choose themselves, such as 1, 200 and 290, keep clear of the range Serve uses.
  uint32_t next_task_ = 100;
};

// Which edits are pending decides what StartSync asks for: a new work or changed content needs a
// version, while an existing work with only a new name does not.
TEST_F(SpaceWorkSyncTest, DirectionRules) {
  auto fresh = Open(0);
  ASSERT_EQ(fresh->SetName("n"), kSuccess);
  EXPECT_EQ(fresh->StartSync(""), kErrorUserSpaceNoVersionField);
  auto content = Open(42);
  ASSERT_EQ(content->SetContentFromFolder("/x"), kSuccess);
  EXPECT_EQ(content->StartSync(""), kErrorUserSpaceNoVersionField);
  auto named = Open(43);
  ASSERT_EQ(named->SetName("n"), kSuccess);
  // Offline is tried on the work that would otherwise be accepted, so the refusal can only come
  // from the connection. The same call succeeds once the flag is cleared, which shows that the
  // refused try left no sync behind.
  rig_.base.offline = true;
  EXPECT_EQ(named->StartSync(""), 8);
  rig_.base.offline = false;
  EXPECT_EQ(named->StartSync(""), kSuccess);  // an upload; no version needed
  // Refusals are reported, the offline one is not.
  EXPECT_EQ(rig_.base.Qos().size(), 2u);
  // A refused start gives its answer through the return value alone and fires no result. The
  // accepted one fires its result only when the posted work runs.
  EXPECT_EQ(SyncEvents(), 0u);
  Drain();
  EXPECT_EQ(SyncEvents(), 1u);
}

// The guard on a work id is checked in three places: the same object, a second object in this
// process, and another process that tries the lock file.
TEST_F(SpaceWorkSyncTest, OneSyncPerWorkIdAcrossObjectsAndProcesses) {
  Publish(42, {{"a", "abc"}});
  auto first = Open(42);
  auto second = Open(42);
  ASSERT_EQ(first->StartSync("one"), kSuccess);
  EXPECT_EQ(first->StartSync("again"), kErrorUserSpaceSpaceWorkAlreadySyncing);
  EXPECT_EQ(second->StartSync("two"), kErrorUserSpaceSpaceWorkAlreadySyncing);
  pid_t child = fork();
  // The child only tries the lock and reports through its exit code, 0 when the lock was refused.
  // It leaves with _exit so that it does not run the exit handlers or flush the buffers it
  // inherited from the test process.
  if (child == 0) {
    std::string error;
    auto lock = platform::SyncLockFile::TryAcquire(
        rig_.lock_dir(), "SpaceWorkSyncMutex42", &error);
    _exit(lock == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal must fail
  // the check too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Drain();
  while (Serve(first.get()) > 0) Drain();
  Drain();
  ASSERT_EQ(SyncEvents(), 1u);
  // The second object may start once the first sync has ended, which shows that the guard is given
  // back with the result.
  EXPECT_EQ(second->StartSync("two"), kSuccess);
  second->Close();
  Drain();
}

// The second half of this test is the cheap path: with the installed copy still matching, a sync
// succeeds without a ticket, an HTTP fetch or a transfer.
TEST_F(SpaceWorkSyncTest, DownloadInstallsAndASecondSyncFetchesNothing) {
  Publish(42, {{"a", "abc"}, {"dir/b", std::string(1000, 'b')}, {"c", "c"}},
          {"empty"});
  auto work = Open(42);
  ASSERT_EQ(work->StartSync("ud"), kSuccess);
  Drain();
  // Four files are listed but three are requested. The empty one is created locally, which the
  // size check further down confirms.
  EXPECT_EQ(Serve(work.get()), 3u);
  Drain();
  auto* done = LastEvent<velk_event::SyncSpaceWorkResult>();
  ASSERT_NE(done, nullptr) << rig_.base.Log();
  EXPECT_EQ(done->result, kSuccess) << rig_.base.Log();
  EXPECT_STREQ(done->user_data.c_str(), "ud");
  EXPECT_EQ(done->id.id, 42u);
  const std::string content = work->FormalPaths().content_folder;
  EXPECT_EQ(ReadFile(content + "a"), "abc");
  EXPECT_EQ(ReadFile(content + "dir/b"), std::string(1000, 'b'));
  EXPECT_TRUE(fs::exists(content + "empty"));
  EXPECT_EQ(fs::file_size(content + "empty"), 0u);
  EXPECT_EQ(work->GetState(), kVelkSpaceWorkStateDownloaded);
  VelkSpaceWorkSyncProgress progress;
  ASSERT_EQ(work->GetSyncProgress(&progress), kSuccess);
  // An exact comparison is meant here: a finished sync has to report full progress, not a value
  // close to it.
  EXPECT_EQ(progress.progress, 1.0f);
  // The temp stage keeps no file.
  for (const auto& e :
       fs::recursive_directory_iterator(work->TempPaths().folder)) {
    EXPECT_TRUE(e.is_directory()) << e.path();
  }

  // The counters are taken after the first sync and compared after the second, so any new ticket,
  // fetch or start request shows as a difference.
  const size_t tickets = CallCount("GetTicket");
  const size_t fetched = rig_.Fetched().size();
  const size_t starts =
      rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  EXPECT_EQ(LastEvent<velk_event::SyncSpaceWorkResult>()->result, kSuccess);
  EXPECT_EQ(CallCount("GetTicket"), tickets);
  EXPECT_EQ(rig_.Fetched().size(), fetched);
  EXPECT_EQ(rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST),
            starts);
  // The signature is never logged.
  EXPECT_EQ(rig_.base.Log().find("?sign="), std::string::npos);
}

// The download type changes between 1048575 and 1048576 bytes: the smaller file goes out as type
// 1, the larger as type 0. File names are percent-encoded byte by byte in the URL but stay as they
// are in the local path.
TEST_F(SpaceWorkSyncTest, RequestsCarryEncodedNamesAndSizeClasses) {
  Publish(42, {{"big", std::string(1048576, 'x')},
               {"small", std::string(1048575, 'y')},
               {"a b#\xC3\xA9%", "odd"}});
  auto work = Open(42);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  std::map<std::string, VelkGameMessage> by_path;
  for (const auto& m : rig_.Sent()) {
    const auto& r = m.download_start_request();
    // Cutting off the temp content folder leaves the plain path from the description. This works
    // because only start requests have been sent so far; a message without a local path would make
    // substr throw.
    by_path[r.local_path().substr(work->TempPaths().content_folder.size())] = m;
  }
  EXPECT_EQ(by_path.at("big").download_start_request().download_type(), 0u);
  EXPECT_EQ(by_path.at("small").download_start_request().download_type(), 1u);
  const std::string url =
      by_path.at("a b#\xC3\xA9%").download_start_request().remote_url();
  // The space becomes %20, the hash %23, the two UTF-8 bytes of the accented letter %C3%A9, and
  // the percent sign %25. An unencoded hash would cut the name short as a URL fragment.
  EXPECT_EQ(url.substr(0, url.find('?')),
            std::string(kStoreBase) + "42/content_3/a%20b%23%C3%A9%25");
  EXPECT_EQ(url.find("?sign="), url.find('?'));
  while (Serve(work.get()) > 0) Drain();
  Drain();
  EXPECT_EQ(LastEvent<velk_event::SyncSpaceWorkResult>()->result, kSuccess)
      << rig_.base.Log();
}

// A sync must count the files it still waits for, including those whose start has not been
// answered. Counting only running transfers would reach zero after the first file and end the sync
// too early.
TEST_F(SpaceWorkSyncTest, EarlyResultOfOneFileDoesNotEndTheSync) {
  Publish(42, {{"a", "A"}, {"b", "B"}});
  auto work = Open(42);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  auto sent = rig_.Sent();
  ASSERT_EQ(sent.size(), 2u);
  // A is accepted and done before B's start answer comes in.
  const auto& a = sent[0].download_start_request();
  // Done by hand in place of Serve, so that only the first request is answered. Task 1 lies
  // outside the range Serve hands out, and the uuid is marked so that the later Serve answers the
  // second file alone.
  tasks_[1] = a;
  answered_.insert(a.uuid());
  VelkGameMessage start = StartResponse(a.uuid(), 1);
  work->OnReceivePlatformPackage(1, &start);
  Finish(work.get(), 1);
  Drain();
  EXPECT_EQ(SyncEvents(), 0u);
  Serve(work.get());
  Drain();
  ASSERT_EQ(SyncEvents(), 1u);
  EXPECT_EQ(LastEvent<velk_event::SyncSpaceWorkResult>()->result, kSuccess);
}

// Cancel depends on the channel having accepted a transfer: before that it is refused and the sync
// goes on, afterwards it ends the sync inside the call, without a Drain.
TEST_F(SpaceWorkSyncTest, CancelBeforeAndDuringTransfers) {
  Publish(42, {{"a", "A"}, {"b", "B"}});
  auto work = Open(42);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  // Requested, but the channel has accepted nothing yet.
  EXPECT_EQ(work->CancelSync(), kErrorUserSpaceNoSyncingNow);
  EXPECT_EQ(SyncEvents(), 0u);
  Serve(work.get(), /*hold=*/true);
  EXPECT_EQ(work->CancelSync(), kSuccess);
  ASSERT_EQ(SyncEvents(), 1u);
  EXPECT_EQ(LastEvent<velk_event::SyncSpaceWorkResult>()->result,
            kErrorUserSpaceUserCancelSync);
  // One cancel request goes out for each accepted task, here 100 and 101.
  EXPECT_EQ(rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST),
            2u);
  // Late results change nothing.
  Finish(work.get(), 100);
  Finish(work.get(), 101);
  Drain();
  EXPECT_EQ(SyncEvents(), 1u);
  EXPECT_FALSE(fs::exists(work->FormalPaths().content_folder + "a"));
}

// An ended sync's start answered while the next one runs: a task it
// started is cancelled, and neither it nor a refusal touches the next sync.
TEST_F(SpaceWorkSyncTest, LateStartOfAnEndedSyncStaysOutOfTheNext) {
  struct Case {
    const char* name;
    uint32_t late_result;
    size_t cancels;  // sent for the late answer
  } const kCases[] = {{"accepted", 0, 1}, {"refused", 5, 0}};
  // Each case gets its own id, 42 and then 43, because the first case leaves an installed copy
  // that would make the next sync skip its transfers.
  uint64_t id = 42;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Publish(id, {{"a", "A"}, {"b", "B"}});
    auto work = Open(id++);
    const size_t events = SyncEvents();
    // The rig collects messages over both cases, so the two new requests are found by their offset
    // from this count.
    const size_t before = rig_.Sent().size();
    ASSERT_EQ(work->StartSync("first"), kSuccess);
    Drain();
    const std::vector<VelkGameMessage> sent = rig_.Sent();
    ASSERT_EQ(sent.size(), before + 2);
    const std::string answered = sent[before].download_start_request().uuid();
    const std::string unanswered =
        sent[before + 1].download_start_request().uuid();
    // One start answered, the other still on its way when the sync ends.
    VelkGameMessage accepted = StartResponse(answered, 200);
    work->OnReceivePlatformPackage(1, &accepted);
    answered_.insert(answered);
    // Both uuids are marked, though the second has no answer yet, so that Serve later handles only
    // the second sync's requests. That works because those carry uuids of their own.
    answered_.insert(unanswered);
    // Cancel is accepted since one of the two transfers, task 200, is already running.
    ASSERT_EQ(work->CancelSync(), kSuccess);
    ASSERT_EQ(SyncEvents(), events + 1);

    ASSERT_EQ(work->StartSync("second"), kSuccess);
    Drain();
    const size_t cancels =
        rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST);
    // The answer names the ended sync's uuid while the second sync is waiting. Only the accepted
    // case leaves a task running in the channel, so only there is a cancel for 290 expected.
    VelkGameMessage late = StartResponse(unanswered, 290, c.late_result);
    work->OnReceivePlatformPackage(1, &late);
    ASSERT_EQ(rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST),
              cancels + c.cancels);
    if (c.cancels != 0) {
      EXPECT_EQ(rig_.Sent().back().download_cancel_request().task_id(), 290u);
    }
    // The late task's result is none of the second sync's.
    VelkGameMessage late_done = Result(290, 0, 1);
    work->OnReceivePlatformPackage(1, &late_done);
    Drain();
    // Had the late result been counted for the second sync, a file would be taken as done that was
    // never delivered to it.
    EXPECT_EQ(SyncEvents(), events + 1);
    Serve(work.get());
    Drain();
    ASSERT_EQ(SyncEvents(), events + 2);
    auto* done = LastEvent<velk_event::SyncSpaceWorkResult>();
    EXPECT_EQ(done->result, kSuccess);
    EXPECT_STREQ(done->user_data.c_str(), "second");
    EXPECT_EQ(ReadFile(work->FormalPaths().content_folder + "b"), "B");
  }
}

// Closing the work in the middle of a download reports a download error with the caller's user
// data, and does so before Close returns.
TEST_F(SpaceWorkSyncTest, ReleaseDuringDownloadEndsItOnce) {
  Publish(42, {{"a", "A"}, {"b", "B"}});
  auto work = Open(42);
  ASSERT_EQ(work->StartSync("mine"), kSuccess);
  Drain();
  Serve(work.get(), /*hold=*/true);
  // Task 100 belongs to the first request, which the next check expects to be "a"; 101 stays open
  // so that the sync is still running.
  Finish(work.get(), 100);  // one file is in the temp stage
  ASSERT_TRUE(fs::exists(work->TempPaths().content_folder + "a"));
  SpaceWork facade(work);
  // The facade now keeps the implementation alive in the test's place, as it would for a game.
  work.reset();
  facade.Close();
  ASSERT_EQ(SyncEvents(), 1u);
  auto* done = LastEvent<velk_event::SyncSpaceWorkResult>();
  EXPECT_EQ(done->result, kErrorUserSpaceDownloadError);
  EXPECT_STREQ(done->user_data.c_str(), "mine");
  const std::string temp = facade.pimpl()->TempPaths().content_folder;
  // The partly filled stage is emptied, but the folder itself stays.
  EXPECT_FALSE(fs::exists(temp + "a"));
  EXPECT_TRUE(fs::is_directory(temp));
  Drain();
  EXPECT_EQ(SyncEvents(), 1u);
}

// By the time the handler runs, the sync must already count as ended: CancelSync finds nothing to
// cancel, and Close fires no second result. The handler calls back into the work, so completion
// must not hold a lock that these calls need.
TEST_F(SpaceWorkSyncTest, ResultHandlerMayCancelAndCloseTheWork) {
  Publish(42, {{"a", "A"}});
  SpaceWorkOutside outside = rig_.Make();
  // Declared before the handler, which captures it by reference, and filled only afterwards,
  // because the work is built from the finished `outside`.
  std::shared_ptr<SpaceWork::Pimpl> work;
  std::vector<VelkResult> results;
  // The handler runs inside the completion, as the callback manager's pass
  // would run it while a worker completes.
  outside.base.fire_event = [&](int32_t, EventBase* e) {
    results.push_back(e->result);
    // The handler owns the event it is given, so the result is copied out first.
    delete e;
    EXPECT_EQ(work->CancelSync(), kErrorUserSpaceNoSyncingNow);
    work->Close();
  };
  work = rig_.NewWork(42, {}, pimpl_, &outside);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  Serve(work.get());
  Drain();
  EXPECT_EQ(results, std::vector<VelkResult>{kSuccess});
}

// A refused start ends the sync while its worker is still asking for the
// other files, and the result handler starts the next sync at once: the
// old worker stops without ending the new sync, which runs to its end.
TEST_F(SpaceWorkSyncTest, HandlerMayStartTheNextSyncWhileTheOldWorkerRuns) {
  Publish(42, {{"a", "A"}, {"b", "B"}});
  SpaceWorkOutside outside = rig_.Make();
  std::shared_ptr<SpaceWork::Pimpl> work;
  std::vector<std::pair<VelkResult, std::string>> results;
  outside.base.fire_event = [&](int32_t, EventBase* e) {
    results.emplace_back(e->result, e->user_data.c_str());
    delete e;
    if (results.size() == 1) {
      EXPECT_EQ(work->StartSync("second"), kSuccess);
    }
  };
  bool refuse = true;
  outside.proxy_package = [&](const VelkGameMessage& m,
                              std::weak_ptr<INamedPipeListener>) {
    {
      std::lock_guard<std::mutex> hold(rig_.lock);
      rig_.sent.push_back(m);
    }
    if (refuse && m.has_download_start_request()) {
      // The channel refuses the first file before the worker asks for the
      // second.
      refuse = false;
      answered_.insert(m.download_start_request().uuid());
      VelkGameMessage no =
          StartResponse(m.download_start_request().uuid(), 0, 5);
      work->OnReceivePlatformPackage(1, &no);
    }
    return true;
  };
  work = rig_.NewWork(42, {}, pimpl_, &outside);
  ASSERT_EQ(work->StartSync("first"), kSuccess);
  // One pass only: it runs the first sync's worker, and the second sync's task, posted during that
  // pass, waits in the queue for the Drain below.
  rig_.base.RunPosted();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, kErrorUserSpaceDownloadError);
  EXPECT_EQ(results[0].second, "first");
  Drain();
  Serve(work.get());
  Drain();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].first, kSuccess);
  EXPECT_EQ(results[1].second, "second");
  EXPECT_EQ(ReadFile(work->FormalPaths().content_folder + "a"), "A");
  EXPECT_EQ(ReadFile(work->FormalPaths().content_folder + "b"), "B");
}

// The listener entry must not keep a released work alive. The weak pointer is looked at before and
// after Release; it expires only when the last strong reference is gone.
TEST_F(SpaceWorkSyncTest, PipeManagerHoldsTheWorkWeakly) {
  SpaceWork* facade = new SpaceWork(Open(42));
  ASSERT_EQ(rig_.listeners.size(), 1u);
  EXPECT_FALSE(rig_.listeners[0].expired());
  facade->Release();
  EXPECT_TRUE(rig_.listeners[0].expired());
}

TEST_F(SpaceWorkSyncTest, ReleaseWithoutSyncFiresNothing) {
  auto work = Open(42);
  work->Close();
  EXPECT_EQ(rig_.base.EventCount(), 0u);
}

TEST_F(SpaceWorkSyncTest, FailingFileLeavesTheInstalledCopy) {
  Publish(42, {{"a", "old"}});
  auto work = Open(42);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  Serve(work.get());
  Drain();
  ASSERT_EQ(LastEvent<velk_event::SyncSpaceWorkResult>()->result, kSuccess);
  // Version 4 changes both files; the second transfer fails.
  SpaceWorkItem v4 =
      Publish(42, {{"a", "new"}, {"b", "bee"}}, {}, SPACE_WORK_TYPE_MOD, 4);
  // The open work still holds the item of version 3, so it is given the new one directly before
  // the next sync.
  work->ApplySpaceWorkItem(v4);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  // The first sync used task 100, so the next two are 101 and 102. The argument is worked out
  // before Serve starts counting, which makes 102, the second file, the one that fails.
  Serve(work.get(), false, /*fail_task=*/next_task_ + 1);
  Drain();
  auto* done = LastEvent<velk_event::SyncSpaceWorkResult>();
  EXPECT_EQ(done->result, kErrorUserSpaceDownloadError) << rig_.base.Log();
  // File "a" arrived in full, yet it is not installed: the installed copy is replaced only when
  // every file of the version has come in.
  EXPECT_EQ(ReadFile(work->FormalPaths().content_folder + "a"), "old");
  EXPECT_FALSE(fs::exists(work->FormalPaths().content_folder + "b"));
  const auto qos = rig_.base.Qos();
  ASSERT_FALSE(qos.empty());
  EXPECT_EQ(qos.back().int_values[1], 7);  // the channel's code
  EXPECT_EQ(qos.back().str_values[1].find("?sign="), std::string::npos);
}

TEST_F(SpaceWorkSyncTest, BadDescriptionsEndWith13003AndWriteNothingOutside) {
  SpaceWorkItem item = Publish(42, {{"a", "A"}});
  const std::string desc = std::string(kStoreBase) + "42/description_3.json";
  struct Case {
    const char* name;
    // An answer holds whether the transfer worked, the HTTP status and the body. The four cases
    // cover a wrong status, no answer at all, and two readable descriptions whose paths leave the
    // content folder.
    SpaceWorkHttpAnswer answer;
  } const kCases[] = {
      {"404 page", {true, 404, "<html>not here</html>"}},
      {"transfer failed", {false, -1, ""}},
      {"climbing path",
       {true, 200,
        R"({"base_info":{"version":"1"},"content":{"root_dir":"c/",)"
        R"("files":[{"file_path":"../../../../escape","sha":"aa","file_size":"1"}]}})"}},
      {"empty file outside",
       {true, 200,
        R"({"base_info":{"version":"1"},"content":{"root_dir":"c/","files":[],)"
        R"("empty_files":[{"file_path":"/tmp/escape"}]}})"}},
  };
  for (const Case& c : kCases) {
    rig_.http[desc] = c.answer;
    auto work = Open(42);
    ASSERT_EQ(work->StartSync(""), kSuccess) << c.name;
    Drain();
    auto* done = LastEvent<velk_event::SyncSpaceWorkResult>();
    ASSERT_NE(done, nullptr) << c.name;
    EXPECT_EQ(done->result, kErrorUserSpaceDescFileInvalid) << c.name;
    // The count runs over all cases so far and must stay at zero, since a description is refused
    // before any of its files is requested.
    EXPECT_EQ(rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST),
              0u)
        << c.name;
    work->Close();
  }
  EXPECT_FALSE(fs::exists(rig_.user_data() + "/user_space/escape"));
}

TEST_F(SpaceWorkSyncTest, OpenedGameSaveReportsItsSyncInternally) {
  Publish(42, {{"a", "save"}}, {}, SPACE_WORK_TYPE_GAME_SAVE);
  // Opened by id, as the cloud storage opens the player's save work: only
  // the item tells its type.
  auto work = Open(42);
  // The work was opened without a type, so the choice of the internal result event has to come
  // from the fetched item.
  ASSERT_EQ(work->StartSync("down"), kSuccess);
  Drain();
  Serve(work.get());
  Drain();
  auto* done = LastEvent<velk_event::SWInternalRemoteStorageSyncResult>();
  ASSERT_NE(done, nullptr) << rig_.base.Log();
  EXPECT_EQ(done->result, kSuccess);
  EXPECT_EQ(rig_.base.Last<velk_event::SyncSpaceWorkResult>(), nullptr);
}

// A game save is replaced as a whole or not at all: when one file cannot be copied, those already
// copied are put back from the backup that the first sync left behind.
TEST_F(SpaceWorkSyncTest, GameSaveStrictReplaceRestoredEndsWith13004) {
  Publish(42, {{"a", "old a"}, {"b", "old b"}}, {}, SPACE_WORK_TYPE_GAME_SAVE);
  auto work = Open(42, kVelkSpaceWorkTypeGameSave);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  Drain();
  Serve(work.get());
  Drain();
  auto* first = LastEvent<velk_event::SWInternalRemoteStorageSyncResult>();
  ASSERT_NE(first, nullptr) << rig_.base.Log();
  ASSERT_EQ(first->result, kSuccess) << rig_.base.Log();
  ASSERT_FALSE(work->IsContentBackupMissing());

  SpaceWorkItem v4 = Publish(42, {{"a", "new a"}, {"b", "new b"}, {"d/x", "x"}},
                             {}, SPACE_WORK_TYPE_GAME_SAVE, 4);
  work->ApplySpaceWorkItem(v4);
  // A file stands where the third one's folder must go: its copy fails.
  const std::string content = work->FormalPaths().content_folder;
  WriteText(content + "d", "in the way");
  ASSERT_EQ(work->StartSync("save"), kSuccess);
  Drain();
  Serve(work.get());
  Drain();
  auto* done = LastEvent<velk_event::SWInternalRemoteStorageSyncResult>();
  // A new event has to exist; without this check the first sync's event could be read by mistake.
  ASSERT_NE(done, first);
  EXPECT_EQ(done->result, kErrorUserSpaceReplaceOldFileFailed)
      << rig_.base.Log();
  EXPECT_EQ(done->replace_result, 1u);
  EXPECT_STREQ(done->user_data.c_str(), "save");
  EXPECT_EQ(rig_.base.Last<velk_event::SyncSpaceWorkResult>(), nullptr);
  // Put back from the backup; the downloaded files stay in the temp stage.
  EXPECT_EQ(ReadFile(content + "a"), "old a");
  EXPECT_EQ(ReadFile(content + "b"), "old b");
  EXPECT_EQ(ReadFile(work->TempPaths().content_folder + "a"), "new a");
}

TEST_F(SpaceWorkSyncTest, SilentChannelEndsTheSync) {
  Publish(42, {{"a", "A"}});
  SpaceWorkOutside outside = rig_.Make();
  outside.silent_channel_limit_ms = 120000;
  // The watch runs on a thread of its own here, like a pool worker.
  outside.base.post = [this, inner = outside.base.post](
                          std::function<void()> t) { inner(std::move(t)); };
  auto work = rig_.NewWork(42, {}, pimpl_, &outside);
  ASSERT_EQ(work->StartSync(""), kSuccess);
  rig_.base.RunPosted();  // the download requests its file and posts the watch
  Serve(work.get(), /*hold=*/true);
  // The start was accepted before the clock moves, so the silence is 121000 against a limit of
  // 120000. The watch then ends the sync and cancels the one held task.
  rig_.base.tick += 121000;
  std::thread watch([this] { rig_.base.RunPosted(); });
  watch.join();
  ASSERT_EQ(SyncEvents(), 1u);
  EXPECT_EQ(LastEvent<velk_event::SyncSpaceWorkResult>()->result,
            kErrorUserSpaceDownloadError);
  EXPECT_EQ(rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST),
            1u);
}

// The silent-channel watch of an ended sync that wakes while the next
// sync waits on a silent channel leaves that sync to its own watch.
TEST_F(SpaceWorkSyncTest, WatchOfAnEndedSyncLeavesTheNextAlone) {
  Publish(42, {{"a", "A"}});
  SpaceWorkOutside outside = rig_.Make();
  outside.silent_channel_limit_ms = 120000;
  auto work = rig_.NewWork(42, {}, pimpl_, &outside);
  // Takes the queued tasks out without running them, which lets the test keep a watch past the end
  // of its own sync and run it later.
  auto take_posted = [this] {
    std::lock_guard<std::mutex> hold(rig_.base.lock);
    std::vector<std::function<void()>> tasks;
    tasks.swap(rig_.base.posted);
    return tasks;
  };
  ASSERT_EQ(work->StartSync("first"), kSuccess);
  rig_.base.RunPosted();  // requests the file and posts the watch
  std::vector<std::function<void()>> first_watch = take_posted();
  ASSERT_EQ(first_watch.size(), 1u);
  Serve(work.get(), /*hold=*/true);
  ASSERT_EQ(work->CancelSync(), kSuccess);
  ASSERT_EQ(SyncEvents(), 1u);

  ASSERT_EQ(work->StartSync("second"), kSuccess);
  rig_.base.RunPosted();
  // The second watch is taken out and dropped, so anything that happens to the second sync below
  // can only come from the first one's watch.
  ASSERT_EQ(take_posted().size(), 1u);  // the second sync's own watch
  Serve(work.get(), /*hold=*/true);
  // The second sync is now past the limit as well, so the old watch would end it if it looked only
  // at the silence and not at which sync it belongs to.
  rig_.base.tick += 121000;
  const size_t cancels =
      rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST);
  // Run as a pool worker would: the watch returns at once.
  std::thread watch([&] { first_watch[0](); });
  watch.join();
  EXPECT_EQ(SyncEvents(), 1u);
  EXPECT_EQ(rig_.SentOf(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST),
            cancels);
  // Cancel still succeeds, which proves that the second sync was running all along.
  EXPECT_EQ(work->CancelSync(), kSuccess);
  ASSERT_EQ(SyncEvents(), 2u);
  EXPECT_STREQ(LastEvent<velk_event::SyncSpaceWorkResult>()->user_data.c_str(),
               "second");
}

}  // namespace
}  // namespace velk
