// The download manager on an injected clock, driving the sandbox downloader
// library (steered to hold or fail tasks) and, for real transfers, the
// sandbox backend on loopback.
#include "sdk/modules/velk_sdk/download/download_mgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"

namespace velk::downloader {
namespace {

namespace fs = std::filesystem;
using sandbox::FetchwellSandbox;

// Owns copies of the text it was given, so a test can read url and path long after the callback
// that delivered them has returned.
struct Result {
  uint32_t task_id;
  uint64_t game_id;
  std::string url;
  std::string path;
  uint32_t code;
  bool canceled;
  uint64_t downloaded;
  uint64_t total;
};

// Leaves out the game id and the speed, which no test here checks.
struct Progress {
  uint32_t task_id;
  uint64_t downloaded;
  uint64_t total;
};

// Called on the host thread only; records which thread that was.
class RecordingListener : public IDownload_mgr_event {
 public:
  void OnDownloadProgress(uint32_t task_id, uint64_t, uint64_t downloaded,
                          uint64_t total, uint32_t) override {
    // Nothing guards these vectors. They rely on the callbacks running on the same thread as the
    // test body, and the recorded ids let a test check exactly that.
    threads.push_back(std::this_thread::get_id());
    progress.push_back({task_id, downloaded, total});
  }
  void OnDownloadResult(uint32_t task_id, uint64_t game_id, const char* url,
                        const char* path, uint32_t code, bool canceled,
                        uint64_t downloaded, uint64_t total) override {
    threads.push_back(std::this_thread::get_id());
    results.push_back(
        {task_id, game_id, url, path, code, canceled, downloaded, total});
  }
  void OnDownloadStart(uint32_t task_id, uint64_t, uint32_t type) override {
    threads.push_back(std::this_thread::get_id());
    starts.push_back({task_id, type});
  }

  std::vector<Result> results;
  std::vector<Progress> progress;
  // Each pair is the task id, then the queue type, in the order the starts were reported.
  std::vector<std::pair<uint32_t, uint32_t>> starts;
  std::vector<std::thread::id> threads;
};

// Manager() has to run before Download() or Update(), because both go through manager_, which is
// null until then. Manager time moves only when a test calls Update(), so intervals are exact
// however slowly the test runs.
class DownloadMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a library that
    // did not load.
    ASSERT_TRUE(sandbox_.loaded()) << sandbox_.error();
    // The process id keeps test processes running side by side out of each other's folders. Tests
    // in one process share the path, so it is emptied both before and after each of them.
    dir_ = fs::path(::testing::TempDir()) /
           ("velk_download_mgr_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Both owners let go of the manager before the folder its tasks write into is removed.
    manager_.reset();
    pimpl_.reset();
    fs::remove_all(dir_);
  }

  // A manager on the test's clock and counter, finding the sandbox library
  // below `install` (the build folder unless a test says otherwise).
  Download_mgr& Manager(
      std::string install = FetchwellSandbox::InstallFolder(),
      std::function<uint32_t(const std::string&)> kind = nullptr) {
    Download_mgr::Pimpl::Outside outside;
    // Reads the fixture's clock at each call, so a change to now_ is seen at once by a manager
    // that already exists.
    outside.tick = [this] { return now_; };
    outside.module = Fetchwell_module::LibraryOutside();
    outside.module.platform_install_path = [install] {
      return Utf8ToWide(install);
    };
    // Reports success but names a folder that does not exist, so the library can be found only
    // below `install`. The test that runs without the library depends on this.
    outside.module.exe_directory = [](std::u16string* out) {
      *out = u"/nonexistent/velk/exe";
      return true;
    };
    // The counter belongs to the fixture: ids start at 0 in each test but run on when one test
    // calls Manager() again. Tests that loop over cases therefore compare with the id download()
    // returned, not with a fixed number.
    outside.next_task_id = &ids_;
    outside.kind_for_testing = std::move(kind);
    pimpl_ = std::make_shared<Download_mgr::Pimpl>(std::move(outside));
    // The window belongs to the thread that calls this, and update() delivers on that thread, so
    // Manager() and Update() must be called from the same one.
    pimpl_->init();
    manager_ = std::make_unique<Download_mgr>(pimpl_);
    // The manager keeps only a weak pointer, so listener_ is what keeps the listener alive. The
    // same listener is added to each new manager, which is why looping tests clear its vectors
    // first.
    manager_->add_listener(listener_);
    return *manager_;
  }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  int32_t Download(const std::string& name, uint32_t queue = 1,
                   const std::string& url = "http://files.velk.test/a") {
    // The fixed game id 42 comes back in the results, where a test checks it. Refusals return -1,
    // so the signed result has to be checked before it is used as a task id.
    return manager_->download(url.c_str(), Path(name).c_str(), 42, queue, 0);
  }

  // One accepted update.
  void Update(uint32_t advance_ms = 30) {
    // The default step equals kUpdateIntervalMs, the smallest one that counts as accepted. A
    // shorter step still delivers waiting reports but starts no task.
    now_ += advance_ms;
    manager_->update();
  }

  // Updates until `done` holds, for reports that come from the library's
  // threads; false after 15 seconds, well past what a failed task takes
  // even in an instrumented build.
  template <typename Pred>
  bool UpdateUntil(Pred done) {
    // The deadline uses real time because the reports come from real threads, while each round
    // also moves the manager's clock by 30 ms. After 334 rounds that clock has gone 10020 ms, past
    // the deletion interval, so a long wait can include a deletion run.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Update();
    }
    return true;
  }

  FetchwellSandbox sandbox_;
  fs::path dir_;
  // Starts far above zero, so the first update, at 100030, is well past the 30 ms interval even
  // when measured from a last update of 0.
  uint32_t now_ = 100000;
  std::atomic<uint32_t> ids_{0};
  std::shared_ptr<RecordingListener> listener_ =
      std::make_shared<RecordingListener>();
  // Kept beside manager_ so tests can post reports directly, as a downloader's thread would, with
  // chosen ids and numbers.
  std::shared_ptr<Download_mgr::Pimpl> pimpl_;
  std::unique_ptr<Download_mgr> manager_;
};

TEST_F(DownloadMgrTest, IdsRunFromZeroAndRefusalsDoNotAdvanceThem) {
  Download_mgr& manager = Manager();
  // A plain file where a folder is needed: the path a_file/x cannot get its parent folder, so that
  // download must be refused.
  std::ofstream(Path("a_file")) << "x";
  EXPECT_EQ(Download("first"), 0);
  struct Case {
    const char* what;
    const char* url;
    std::string path;
    uint32_t queue;
  } kCases[] = {
      {"null url", nullptr, Path("x"), 1},
      {"empty url", "", Path("x"), 1},
      {"empty path", "http://a/b", "", 1},
      {"queue past the last", "http://a/b", Path("x"), 5},
      {"parent is a file", "http://a/b", Path("a_file/x"), 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(manager.download(c.url, c.path.c_str(), 1, c.queue, 0), -1)
        << c.what;
  }
  // Stands outside the table because Case::path is a std::string, which cannot be built from a
  // null pointer.
  EXPECT_EQ(manager.download("http://a/b", nullptr, 1, 1, 0), -1);
  // Six refusals lie between the two accepted downloads, yet the id goes from 0 to 1. Queue 4 on
  // the next line is the last valid one, next to the refused 5.
  EXPECT_EQ(Download("second"), 1);
  EXPECT_EQ(Download("third", 4), 2);
}

TEST_F(DownloadMgrTest, MissingFoldersAreCreatedForTheOwnerOnly) {
  Manager();
  // This folder exists beforehand with the process's default mode, so it is left out of the mode
  // check. Just the two folders the manager has to make are held to 0700.
  fs::create_directories(dir_ / "one");
  ASSERT_EQ(Download("one/two/three/file.bin"), 0);
  for (const char* folder : {"one/two", "one/two/three"}) {
    struct stat info;
    ASSERT_EQ(stat(Path(folder).c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  // No update has run, so download() has prepared the folders and queued the task without creating
  // the target file.
  EXPECT_FALSE(fs::exists(Path("one/two/three/file.bin")));
}

TEST_F(DownloadMgrTest, QueueOneRunsSixTasksOneStartPerAcceptedUpdate) {
  // Held tasks do not finish by themselves, so each started one keeps its place in the queue until
  // the test posts a result for it.
  sandbox_.Set("hold", 1);
  Manager();
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Download("f" + std::to_string(i)), i);
  for (int i = 1; i <= 6; ++i) {
    Update();
    EXPECT_EQ(sandbox_.Calls("StartTask").size(), static_cast<size_t>(i));
  }
  // Six are running and one is waiting. These updates are all accepted, so what keeps the seventh
  // back is the limit and not the interval.
  for (int i = 0; i < 3; ++i) Update();
  EXPECT_EQ(sandbox_.Calls("StartTask").size(), 6u);
  EXPECT_EQ(listener_->starts.size(), 6u);
  EXPECT_EQ(listener_->starts.front(), std::make_pair(0u, 1u));  // id, type

  // A finished transfer frees a place for the seventh.
  pimpl_->PostLibraryResult(500, kTaskKindLibrary, 0, 100, 100);
  // The posted report names the task by the library's id, 500, the first one the sandbox gives
  // out. The listener must hear the manager's own id for it, 0.
  Update();
  ASSERT_EQ(listener_->results.size(), 1u);
  EXPECT_EQ(listener_->results[0].task_id, 0u);
  Update();
  EXPECT_EQ(sandbox_.Calls("StartTask").size(), 7u);
  EXPECT_EQ(listener_->starts.back().first, 6u);
}

TEST_F(DownloadMgrTest, UpdatesLessThanThirtyMsApartStartNothingMore) {
  sandbox_.Set("hold", 1);
  Manager();
  for (uint32_t queue = 0; queue < 5; ++queue) {
    Download("a" + std::to_string(queue), queue);
    Download("b" + std::to_string(queue), queue);
  }
  Update();
  EXPECT_EQ(sandbox_.Calls("StartTask").size(), 5u);  // one per queue
  // The accepted update was at 100030. Those at 100040 and 100050 come too early, and the third
  // step reaches 100060, exactly 30 ms later, which is enough.
  Update(10);
  Update(10);
  EXPECT_EQ(sandbox_.Calls("StartTask").size(), 5u);
  Update(10);
  // Queues 0 and 1 run six at once, the others one.
  EXPECT_EQ(sandbox_.Calls("StartTask").size(), 7u);
  std::vector<uint32_t> types;
  for (const auto& start : listener_->starts) types.push_back(start.second);
  // Each accepted pass visits the queues in ascending order and starts at most one task in each.
  // The second pass adds starts only for queues 0 and 1, because 2, 3 and 4 already run their
  // single task.
  EXPECT_EQ(types, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1}));
}

TEST_F(DownloadMgrTest, FailureCodesAreReportedOrRetriedOnceOverTls) {
  struct Case {
    const char* url;
    uint32_t code;
    // The URLs the library was asked to fetch, in order.
    std::vector<std::string> fetched;
  } kCases[] = {
      {"http://files.velk.test/a", 2005, {"http://files.velk.test/a"}},
      {"http://files.velk.test/a",
       7,
       {"http://files.velk.test/a", "https://files.velk.test/a"}},
      {"HTTP://files.velk.test/a",
       7,
       {"HTTP://files.velk.test/a", "https://files.velk.test/a"}},
      // Never from TLS down to the clear.
      {"https://files.velk.test/a", 7, {"https://files.velk.test/a"}},
      {"ftp://files.velk.test/a", 7, {"ftp://files.velk.test/a"}},
  };
  for (const Case& c : kCases) {
    // Empties the sandbox's journal, so the CreateTask lines read below belong to this case alone.
    sandbox_.Set("reset", 0);
    sandbox_.Set("fail_task_code", c.code);
    listener_->results.clear();
    Manager();
    int32_t id = Download("f", 1, c.url);
    ASSERT_TRUE(UpdateUntil([&] { return !listener_->results.empty(); }))
        << c.url;
    // Leaves time for a second result or a further attempt to show up. A retried task must still
    // give one result in all.
    for (int i = 0; i < 5; ++i) Update();
    ASSERT_EQ(listener_->results.size(), 1u) << c.url;
    EXPECT_EQ(listener_->results[0].task_id, static_cast<uint32_t>(id));
    EXPECT_EQ(listener_->results[0].code, c.code) << c.url;
    // After a retry the listener gets the https URL that was really tried last, but under the id
    // the caller was first given.
    EXPECT_EQ(listener_->results[0].url, c.fetched.back()) << c.url;
    std::vector<std::string> fetched;
    for (const std::string& line : sandbox_.Calls("CreateTask ")) {
      fetched.push_back(line.substr(11, line.find(' ', 11) - 11));
    }
    EXPECT_EQ(fetched, c.fetched) << c.url;
  }
}

TEST_F(DownloadMgrTest, CancelOfANeverStartedTaskAsksNobody) {
  Manager();
  int32_t id = Download("f");
  // No update has run, so the task is still waiting and cancel just takes it off the queue. The
  // second call finds nothing and returns false, as for an unknown id.
  EXPECT_TRUE(manager_->cancel(id));
  EXPECT_FALSE(manager_->cancel(id));
  EXPECT_FALSE(manager_->cancel(999));
  for (int i = 0; i < 5; ++i) Update();
  // An empty journal shows that the library was not even brought up for a task that was dropped
  // before its turn.
  EXPECT_TRUE(sandbox_.Journal().empty());
  EXPECT_TRUE(listener_->results.empty());
  EXPECT_TRUE(listener_->starts.empty());
}

TEST_F(DownloadMgrTest, CancelOfARunningTaskStopsAndDeletesItSilently) {
  sandbox_.Set("hold", 1);
  Manager();
  int32_t id = Download("f");
  Update();
  ASSERT_EQ(sandbox_.Calls("StartTask").size(), 1u);
  EXPECT_TRUE(manager_->cancel(id));
  // Both calls are made inside cancel(), before the next update, unlike a finished task, whose
  // deletion waits for the deletion run.
  EXPECT_EQ(sandbox_.Calls("StopTask"),
            std::vector<std::string>{"StopTask 500"});
  EXPECT_EQ(sandbox_.Calls("DelTask"), std::vector<std::string>{"DelTask 500"});
  for (int i = 0; i < 3; ++i) Update();
  EXPECT_TRUE(listener_->results.empty());
}

TEST_F(DownloadMgrTest, CancelRefusedByTheLibraryIsReportedAsCanceled) {
  struct Case {
    const char* failure;
    uint32_t code;
  } kCases[] = {{"fail_stop_task", 2001}, {"fail_del_task", 2003}};
  for (const Case& c : kCases) {
    sandbox_.Set("reset", 0);
    sandbox_.Set("hold", 1);
    listener_->results.clear();
    Manager();
    int32_t id = Download("f");
    Update();
    sandbox_.Set(c.failure, 1);
    // The false return is not the last word: the refusal is also posted as a result, which the
    // next update delivers with the canceled flag set.
    EXPECT_FALSE(manager_->cancel(id)) << c.failure;
    Update();
    ASSERT_EQ(listener_->results.size(), 1u) << c.failure;
    EXPECT_EQ(listener_->results[0].code, c.code);
    EXPECT_TRUE(listener_->results[0].canceled);
    // Lifts the hold and the failure before this manager is replaced or torn down.
    sandbox_.Set("reset", 0);
  }
}

TEST_F(DownloadMgrTest, PauseAndResumeRestartTheSameLibraryTaskFirst) {
  sandbox_.Set("hold", 1);
  Manager();
  int32_t first = Download("first", 2);  // queue 2 runs one at a time
  Update();
  int32_t second = Download("second", 2);
  ASSERT_EQ(sandbox_.Calls("StartTask"),
            std::vector<std::string>{"StartTask 500"});
  EXPECT_TRUE(manager_->pause(first));
  EXPECT_EQ(sandbox_.Calls("StopTask"),
            std::vector<std::string>{"StopTask 500"});
  EXPECT_TRUE(manager_->resume(first));
  EXPECT_FALSE(manager_->resume(first));  // no longer paused
  // Queue 2 has one place and two candidates. The resumed task went back in front of "second", so
  // it starts again as library task 500, without another CreateTask and with a second start
  // report.
  Update();
  EXPECT_EQ(sandbox_.Calls("CreateTask").size(), 1u);
  EXPECT_EQ(sandbox_.Calls("StartTask"),
            (std::vector<std::string>{"StartTask 500", "StartTask 500"}));
  EXPECT_EQ(listener_->starts.size(), 2u);
  EXPECT_EQ(listener_->starts.back().first, static_cast<uint32_t>(first));
  // A paused waiting task stays put while the next one runs.
  EXPECT_TRUE(manager_->pause(second));
  EXPECT_TRUE(manager_->cancel(first));
  for (int i = 0; i < 3; ++i) Update();
  // The queue's only place is free after the cancel, so the pause alone keeps "second" from being
  // created.
  EXPECT_EQ(sandbox_.Calls("CreateTask").size(), 1u);
  EXPECT_TRUE(manager_->resume(second));
  Update();
  EXPECT_EQ(sandbox_.Calls("CreateTask").size(), 2u);
}

TEST_F(DownloadMgrTest, PauseWhoseStopFailsLeavesTheTaskRunning) {
  sandbox_.Set("hold", 1);
  Manager();
  int32_t id = Download("f");
  Update();
  // Waits for the held task's own first report, so the counts below start from exactly one.
  ASSERT_TRUE(UpdateUntil([&] { return !listener_->progress.empty(); }));
  sandbox_.Set("fail_stop_task", 1);
  EXPECT_FALSE(manager_->pause(id));
  Update();
  // Unlike a refused cancel, a refused pause reports nothing to the listeners, since the task
  // simply goes on.
  EXPECT_TRUE(listener_->results.empty());
  // Its reports still arrive, as a running task's do.
  pimpl_->PostProgress(500, kTaskKindLibrary, 60, 100, 1);
  Update();
  ASSERT_EQ(listener_->progress.size(), 2u);
  EXPECT_EQ(listener_->progress.back().downloaded, 60u);
  pimpl_->PostLibraryResult(500, kTaskKindLibrary, 0, 100, std::nullopt);
  Update();
  ASSERT_EQ(listener_->results.size(), 1u);
  EXPECT_EQ(listener_->results[0].code, 0u);
  // The final report carried no byte count, so the last progress figure, 60, is used and not the
  // total of 100.
  EXPECT_EQ(listener_->results[0].downloaded, 60u);  // what the reports said
  EXPECT_EQ(listener_->results[0].total, 100u);
}

TEST_F(DownloadMgrTest, WithoutTheLibraryEveryTaskIsReportedWith2008) {
  Manager((dir_ / "no_platform_here").string());
  // Three different queues, so one pass can take up all three tasks, and the results come in queue
  // order, which here is also id order.
  std::vector<int32_t> ids = {Download("a", 0), Download("b", 1),
                              Download("c", 3)};
  Update();
  Update();
  ASSERT_EQ(listener_->results.size(), 3u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(listener_->results[i].task_id, static_cast<uint32_t>(ids[i]));
    EXPECT_EQ(listener_->results[i].code, 2008u);
    EXPECT_EQ(listener_->results[i].game_id, 42u);
  }
  EXPECT_TRUE(listener_->starts.empty());
}

TEST_F(DownloadMgrTest, LibraryRefusalsAreReportedWithTheManagersCodes) {
  struct Case {
    const char* failure;
    uint32_t code;
  } kCases[] = {
      {"fail_create_task", 2004},   {"fail_start_task", 2002},
      {"fail_init", 2008},          {"fail_set_concurrent", 2008},
      {"fail_create_object", 2008},
  };
  for (const Case& c : kCases) {
    sandbox_.Set("reset", 0);
    // Set before Manager(), so the failure is already in place whenever the library is first
    // brought up.
    sandbox_.Set(c.failure, 1);
    listener_->results.clear();
    listener_->starts.clear();
    Manager();
    int32_t id = Download("f");
    Update();
    Update();
    ASSERT_EQ(listener_->results.size(), 1u) << c.failure;
    EXPECT_EQ(listener_->results[0].task_id, static_cast<uint32_t>(id));
    EXPECT_EQ(listener_->results[0].code, c.code) << c.failure;
    EXPECT_FALSE(listener_->results[0].canceled);
    // A start is reported only once the library has accepted StartTask, so even a task that was
    // created and then refused at its start stays silent here.
    EXPECT_TRUE(listener_->starts.empty()) << c.failure;
    // Never retried: the next updates start nothing.
    for (int i = 0; i < 3; ++i) Update();
    EXPECT_EQ(listener_->results.size(), 1u) << c.failure;
  }
}

TEST_F(DownloadMgrTest, IdleDeletionRunShutsTheLibraryDownUntilTheNextTask) {
  sandbox_.Set("hold", 1);
  Manager();
  Download("f");
  Update();
  pimpl_->PostLibraryResult(500, kTaskKindLibrary, 0, 100, 100);
  Update();
  ASSERT_EQ(listener_->results.size(), 1u);
  EXPECT_TRUE(sandbox_.Calls("DelTask").empty());  // deferred
  // One millisecond past kDeletionIntervalMs. The run first deletes the finished task and then,
  // with all queues empty, releases the library object.
  Update(10001);
  EXPECT_EQ(sandbox_.Calls("DelTask"), std::vector<std::string>{"DelTask 500"});
  EXPECT_EQ(sandbox_.Calls("Release").size(), 1u);
  Download("g");
  Update();
  // The second Init shows that the next task brings the library up again by itself.
  EXPECT_EQ(sandbox_.Calls("Init").size(), 2u);
  EXPECT_EQ(sandbox_.Calls("StartTask").size(), 2u);
}

TEST_F(DownloadMgrTest, UninitializeGivesTheLibraryBackAndForgetsItsTasks) {
  sandbox_.Set("hold", 1);
  Manager();
  Download("f");
  Update();
  pimpl_->PostLibraryResult(500, kTaskKindLibrary, 0, 100, 100);
  Update();
  ASSERT_EQ(listener_->results.size(), 1u);
  manager_->uninitialize();
  EXPECT_EQ(sandbox_.Calls("Release").size(), 1u);
  // The deletion run has nothing left for a library object it would have to
  // make first.
  Update(10001);
  // One object in the whole test: the run did not make a new one just to delete a task that went
  // away with the old one.
  EXPECT_EQ(sandbox_.Calls("GetFetchwellDownloader").size(), 1u);
  EXPECT_TRUE(sandbox_.Calls("DelTask").empty());
}

TEST_F(DownloadMgrTest, ReportsReachTheListenersOnlyThroughUpdate) {
  sandbox_.Set("hold", 1);
  Manager();
  Download("f");
  Update();
  ASSERT_TRUE(UpdateUntil([&] { return !listener_->progress.empty(); }));
  pimpl_->PostProgress(500, kTaskKindLibrary, 7, 100, 1);
  pimpl_->PostProgress(999, kTaskKindLibrary, 7, 100, 1);  // no such task
  pimpl_->PostProgress(500, kTaskKindHttp, 7, 100, 1);     // other kind
  // Gives a report that was wrongly delivered straight from a thread the time to show up before
  // the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(listener_->progress.size(), 1u);
  manager_->update();  // not an accepted update, but it delivers
  // Of the three posted reports only the first matches a running task in both library id and kind,
  // so the count rises by one.
  EXPECT_EQ(listener_->progress.size(), 2u);
  for (std::thread::id thread : listener_->threads) {
    EXPECT_EQ(thread, std::this_thread::get_id());
  }
}

// A listener that forwards each report to a pipe: it needs the pipe
// manager's lock, which the thread pumping the pipes holds while it hands a
// request to the manager. Its waits are bounded, so a deadlock fails the
// test instead of hanging it.
class PipeForwardingListener : public IDownload_mgr_event {
 public:
  explicit PipeForwardingListener(std::mutex* pipe_lock)
      : pipe_lock_(pipe_lock) {}

  void OnDownloadProgress(uint32_t, uint64_t, uint64_t, uint64_t,
                          uint32_t) override {
    Forward();
  }
  void OnDownloadResult(uint32_t, uint64_t, const char*, const char*, uint32_t,
                        bool, uint64_t, uint64_t) override {
    Forward();
  }

  std::promise<void> reached;  // set at the first report
  // Plain integers are enough, because Forward() runs on the thread that calls update(), which is
  // also the one that reads them.
  int forwarded = 0;
  int stuck = 0;

 private:
  void Forward() {
    // Setting a promise twice throws, so the flag lets later reports pass without touching it.
    if (!reached_once_) reached.set_value();
    reached_once_ = true;
    // Polled rather than a timed lock, which the thread sanitizer cannot
    // follow.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!pipe_lock_->try_lock()) {
      if (std::chrono::steady_clock::now() > give_up) {
        ++stuck;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++forwarded;
    pipe_lock_->unlock();
  }

  std::mutex* pipe_lock_;
  bool reached_once_ = false;
};

TEST_F(DownloadMgrTest, AListenerMayWaitForAThreadThatIsCallingTheManager) {
  struct Case {
    const char* report;
    void (*post)(Download_mgr::Pimpl& manager);
  } kCases[] = {
      {"progress",
       [](Download_mgr::Pimpl& m) {
         m.PostProgress(500, kTaskKindLibrary, 7, 100, 1);
       }},
      {"result",
       [](Download_mgr::Pimpl& m) {
         m.PostLibraryResult(500, kTaskKindLibrary, 0, 100, 100);
       }},
  };
  for (const Case& c : kCases) {
    sandbox_.Set("reset", 0);
    sandbox_.Set("hold", 1);
    listener_->progress.clear();
    Manager();
    Download("f");
    Update();
    // The library's own progress report has to be delivered before the second listener is added.
    // Otherwise that listener could be called for it too, and forwarded would not be exactly 1.
    ASSERT_TRUE(UpdateUntil([&] { return !listener_->progress.empty(); }))
        << c.report;
    std::mutex pipe_lock;
    auto forwarding = std::make_shared<PipeForwardingListener>(&pipe_lock);
    manager_->add_listener(forwarding);
    std::future<void> reached = forwarding->reached.get_future();
    std::promise<void> holding;
    // -2 means the pump never got as far as calling the manager, as against -1 for a refused
    // download. Either fails the last check.
    std::atomic<int32_t> started_id{-2};
    // The pump: it holds the pipe lock while a request it dispatches starts
    // a download, and the report reaches the listener meanwhile.
    std::thread pump([&] {
      std::lock_guard<std::mutex> hold(pipe_lock);
      holding.set_value();
      // Holds the download back until the listener is inside its callback, so the two threads
      // really do overlap.
      if (reached.wait_for(std::chrono::seconds(10)) !=
          std::future_status::ready) {
        return;
      }
      started_id = Download("from_pipe");
    });
    // The pump must own the pipe lock before the report goes out, or the listener could take it at
    // once and the test would prove nothing.
    holding.get_future().wait();
    c.post(*pimpl_);
    // The listener waits here for the pipe lock while the pump's download() needs the manager's
    // `lock_`. If `lock_` were held during the callback, neither could go on, and the listener
    // would count itself stuck after 3 seconds.
    Update();
    pump.join();
    EXPECT_EQ(forwarding->forwarded, 1) << c.report;
    EXPECT_EQ(forwarding->stuck, 0) << c.report;
    EXPECT_GE(started_id.load(), 0) << c.report;
  }
}

TEST_F(DownloadMgrTest, UploadIsNeverOnAndTheReservedCheckRefuses) {
  Manager();
  // State 0 has no upload request, state 1 has one, and state 2 follows a started task and one
  // removal more than was added. The answers must be the same in all three.
  for (int state = 0; state < 3; ++state) {
    if (state == 1) manager_->add_upload_request();
    if (state == 2) {
      Download("f");
      Update();
      manager_->remove_upload_request();
      manager_->remove_upload_request();
    }
    for (uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
      EXPECT_FALSE(manager_->reserved_check(value)) << state;
    }
    EXPECT_EQ(manager_->get_upload_open_time(), 0u) << state;
  }
  EXPECT_EQ(sandbox_.Calls("SetOption 1 1").size(), 0u);
}

TEST_F(DownloadMgrTest, SpeedLimitsGoToTheLibrary) {
  sandbox_.Set("hold", 1);
  Manager();
  int32_t id = Download("f");
  EXPECT_FALSE(manager_->SetTaskSpeedLimit(id, 50));  // not made yet
  Update();
  EXPECT_TRUE(manager_->SetTaskSpeedLimit(id, 50));
  EXPECT_FALSE(manager_->SetTaskSpeedLimit(id + 1, 50));
  EXPECT_TRUE(manager_->SetSpeedLimit(1000));
  // The caller passes the manager's task id, while the library is given its own, 500.
  EXPECT_EQ(sandbox_.Calls("SetTaskSpeedLimit"),
            std::vector<std::string>{"SetTaskSpeedLimit 500 50"});
  EXPECT_EQ(sandbox_.Calls("SetOption 0"),
            std::vector<std::string>{"SetOption 0 1000"});
}

std::string Pattern(uint64_t size) {
  std::string out(size, '\0');
  for (uint64_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>(sandbox::SandboxBackend::PatternByte(i));
  }
  return out;
}

// A file that cannot be opened gives an empty string, so a missing download compares as different
// from any expected content that is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(DownloadMgrTest, RealTransfersCarryTheBytesReceived) {
  std::string error;
  auto backend =
      sandbox::StartTestBackend(sandbox::TestCert::kPlainHttp, &error);
  ASSERT_TRUE(backend) << error;
  std::string base = "http://127.0.0.1:" + std::to_string(backend->port());
  const uint64_t size = 300000;
  std::string url = base + "/bytes/" + std::to_string(size);
  struct Case {
    const char* downloader;
    uint32_t kind;
  } kCases[] = {{"library", kTaskKindLibrary}, {"http tasks", kTaskKindHttp}};
  for (const Case& c : kCases) {
    listener_->results.clear();
    listener_->progress.clear();
    Manager(FetchwellSandbox::InstallFolder(),
            [&c](const std::string&) { return c.kind; });
    // A separate name for each downloader, so the second transfer cannot pass by finding the first
    // one's file.
    std::string name = std::string("real_") + std::to_string(c.kind);
    int32_t id = Download("deep/" + name, 0, url);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(UpdateUntil([&] { return !listener_->results.empty(); }))
        << c.downloader;
    const Result& result = listener_->results[0];
    EXPECT_EQ(result.code, 0u) << c.downloader;
    EXPECT_EQ(result.downloaded, size) << c.downloader;
    EXPECT_EQ(result.total, size) << c.downloader;
    EXPECT_FALSE(listener_->progress.empty()) << c.downloader;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000 bytes.
    EXPECT_TRUE(ReadFile(Path("deep/" + name)) == Pattern(size))
        << c.downloader;
    // Shows which downloader did the work: the library makes one task for its own case and none
    // for the other.
    EXPECT_EQ(sandbox_.Calls("CreateTask").size(),
              c.kind == kTaskKindLibrary ? 1u : 0u);
    sandbox_.Set("reset", 0);
  }
}

TEST_F(DownloadMgrTest, ALinkPlantedAtTheTargetIsNotFollowed) {
  std::string error;
  auto backend =
      sandbox::StartTestBackend(sandbox::TestCert::kPlainHttp, &error);
  ASSERT_TRUE(backend) << error;
  std::string url =
      "http://127.0.0.1:" + std::to_string(backend->port()) + "/bytes/1000";
  // The temporary stream closes at the end of this statement, so the content is on disk before any
  // download can touch it.
  std::ofstream(Path("victim")) << "keep";
  fs::create_symlink(Path("victim"), Path("link"));
  struct Case {
    const char* downloader;
    uint32_t kind;
  } kCases[] = {{"library", kTaskKindLibrary}, {"http tasks", kTaskKindHttp}};
  for (const Case& c : kCases) {
    listener_->results.clear();
    Manager(FetchwellSandbox::InstallFolder(),
            [&c](const std::string&) { return c.kind; });
    ASSERT_GE(Download("link", 0, url), 0);
    ASSERT_TRUE(UpdateUntil([&] { return !listener_->results.empty(); }))
        << c.downloader;
    // The transfer has to fail as a whole. Leaving the victim alone is not enough if the task
    // still claims success, and the link itself must also remain.
    EXPECT_NE(listener_->results[0].code, 0u) << c.downloader;
    EXPECT_EQ(ReadFile(Path("victim")), "keep") << c.downloader;
    EXPECT_TRUE(fs::is_symlink(Path("link")));
  }
}

TEST_F(DownloadMgrTest, HttpTaskIsCanceledInItsOwnDownloader) {
  std::string error;
  auto backend =
      sandbox::StartTestBackend(sandbox::TestCert::kPlainHttp, &error);
  ASSERT_TRUE(backend) << error;
  std::string url =
      "http://127.0.0.1:" + std::to_string(backend->port()) + "/stall?bytes=10";
  Manager(FetchwellSandbox::InstallFolder(),
          [](const std::string&) { return kTaskKindHttp; });
  int32_t id = Download("stalled", 1, url);
  // Progress proves that the transfer is running, so the cancel below has to stop a live worker
  // and not just drop a waiting task.
  ASSERT_TRUE(UpdateUntil([&] { return !listener_->progress.empty(); }));
  EXPECT_FALSE(manager_->pause(id));  // the library's operation only
  EXPECT_TRUE(manager_->cancel(id));
  // The aborted transfer's own report finds no running task.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) Update();
  EXPECT_TRUE(listener_->results.empty());
  // Neither the refused pause nor the cancel of an HTTP task may reach the library.
  EXPECT_TRUE(sandbox_.Journal().empty());
}

}  // namespace
}  // namespace velk::downloader
