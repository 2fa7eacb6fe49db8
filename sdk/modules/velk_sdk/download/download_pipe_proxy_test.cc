// The pipe proxy in this process over a real download manager and the
// sandbox downloader library (held tasks), with the pipe side recorded: what
// each pipe and each channel is handed.
#include "sdk/modules/velk_sdk/download/download_pipe_proxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy_pimpl.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using downloader::Download_mgr;
using downloader::kTaskKindLibrary;
using sandbox::FetchwellSandbox;
using velk_game_protocol::VelkGameMessage;

// None of these equals 1500000005, the pipe id that reports of game 5 carry on a channel, so a
// message with the wrong target shows up in the recorded ids.
constexpr uint32_t kServerPipe = 1600010001;
constexpr uint32_t kOtherServerPipe = 1600020001;
constexpr uint32_t kUtilitiesPipe = 1600030001;
constexpr uint64_t kGameId = 5;

class RecordingChannel : public INamedPipeListener {
 public:
  void OnReceivePlatformPackage(uint32_t pipe_id,
                                const VelkGameMessage* message) override {
    // Stores a copy, so a test can read the message after the call whatever becomes of the
    // pointer.
    received.emplace_back(pipe_id, *message);
  }
  // Keeps the order of arrival, so a test can compare a whole sequence: 123 is a start's answer,
  // 125 a progress report and 126 a result.
  std::vector<int> Commands() const {
    std::vector<int> out;
    for (const auto& [pipe, message] : received) out.push_back(message.cmd());
    return out;
  }
  std::vector<std::pair<uint32_t, VelkGameMessage>> received;
};

// The defaults suit a test with one download. A test passes its own game id or uuid where it has
// to see that an answer echoes the request or tell two starts apart.
VelkGameMessage StartRequest(const std::string& url, const std::string& path,
                             uint64_t game_id = kGameId,
                             const std::string& uuid = "u-1") {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST);
  auto* request = message.mutable_download_start_request();
  request->set_game_id(game_id);
  request->set_uuid(uuid);
  request->set_remote_url(url);
  request->set_local_path(path);
  request->set_download_type(3);
  return message;
}

VelkGameMessage CancelRequest(uint32_t task_id) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST);
  auto* request = message.mutable_download_cancel_request();
  request->set_game_id(kGameId);
  // Differs from the uuids of the starts, so an answer that took the uuid from the task instead of
  // from this request would be noticed.
  request->set_uuid("u-c");
  request->set_task_id(task_id);
  return message;
}

// The fixture joins the parts by hand: requests go into proxy_, which uses the real manager, and
// whatever the proxy sends to a pipe lands in sent_. Time stands still until a test calls Update,
// and reports reach the proxy through its listener registration. A test can therefore post library
// events itself and check the exact messages that follow.
class DownloadPipeProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.loaded()) << sandbox_.error();
    // Held tasks do not run to an end by themselves. The tests post the later progress and the
    // result, which makes the byte counts in the reports exact.
    sandbox_.Set("hold", 1);
    // The process id keeps test processes that run side by side out of each other's files.
    // Clearing the folder first removes what an earlier run with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) /
           ("velk_download_proxy_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);

    Download_mgr::Pimpl::Outside outside;
    // The manager's clock is now_, so it moves only in Update and not with real time.
    outside.tick = [this] { return now_; };
    outside.module = downloader::Fetchwell_module::LibraryOutside();
    std::string folder = FetchwellSandbox::InstallFolder();
    // The folder is captured by value because the manager keeps this function after SetUp has
    // returned.
    outside.module.platform_install_path = [folder] {
      return Utf8ToWide(folder);
    };
    outside.next_task_id = &ids_;
    manager_pimpl_ = std::make_shared<Download_mgr::Pimpl>(std::move(outside));
    manager_pimpl_->init();
    manager_ = std::make_unique<Download_mgr>(manager_pimpl_);

    DownloadPipeProxy::Pimpl::Outside proxy_outside;
    proxy_outside.manager = manager_.get();
    // Records a copy of each message and reports success, so no test here takes the path of a
    // failed send.
    proxy_outside.send = [this](uint32_t pipe_id,
                                const VelkGameMessage& message) {
      sent_.emplace_back(pipe_id, message);
      return true;
    };
    // Reads the member on each call, so a test can still change the platform pipe after SetUp has
    // run.
    proxy_outside.platform_pipe_id = [this] { return utilities_pipe_; };
    proxy_pimpl_ = std::make_shared<DownloadPipeProxy::Pimpl>(proxy_outside);
    // Answers to starts and cancels come from direct calls into the proxy, but progress and
    // results come from the manager. This registration is what brings them to the proxy.
    manager_->add_listener(proxy_pimpl_);
    proxy_ = std::make_unique<DownloadPipeProxy>(proxy_pimpl_);
  }
  void TearDown() override {
    // The proxy goes before the manager because it was given a plain pointer to the manager. The
    // folder is removed last, after both have been let go.
    proxy_.reset();
    manager_.reset();
    manager_pimpl_.reset();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  void Update() {
    // The clock moves before the update, so each round sees a later time than the one before.
    now_ += 30;
    manager_->update();
  }
  // Runs rounds until the predicate holds, for events that come from the library's own thread. The
  // limit is 2500 rounds with a sleep of at least 2 ms each, so it gives up after no less than 5
  // seconds. The predicate is called once more for the answer and must bear repeated calls.
  template <typename Pred>
  bool UpdateUntil(Pred done) {
    for (int i = 0; i < 2500 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Update();
    }
    return done();
  }
  // The library id of the n-th task the library made.
  static int32_t LibraryId(int n) { return 500 + n; }

  std::vector<std::pair<uint32_t, int>> SentCommands() const {
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto& [pipe, message] : sent_) {
      out.emplace_back(pipe, message.cmd());
    }
    return out;
  }

  // Members are destroyed in reverse order, so the sandbox declared first outlives the manager and
  // the proxy.
  FetchwellSandbox sandbox_;
  fs::path dir_;
  uint32_t now_ = 5000;
  uint32_t utilities_pipe_ = kUtilitiesPipe;
  // The manager holds the address of this counter, so it is declared before the manager. It starts
  // at 0, which makes 0 a valid task id, and a test can read it to see whether an id was taken.
  std::atomic<uint32_t> ids_{0};
  std::shared_ptr<Download_mgr::Pimpl> manager_pimpl_;
  std::unique_ptr<Download_mgr> manager_;
  std::shared_ptr<DownloadPipeProxy::Pimpl> proxy_pimpl_;
  std::unique_ptr<DownloadPipeProxy> proxy_;
  std::vector<std::pair<uint32_t, VelkGameMessage>> sent_;
};

TEST_F(DownloadPipeProxyTest, PipeStartIsAnsweredAndFollowedOnThatPipe) {
  VelkGameMessage start = StartRequest("http://files.velk.test/a", Path("a"));
  proxy_->HandlePipePackage(kServerPipe, &start);
  // The answer is there before any Update, so the proxy sends it within HandlePipePackage.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, kServerPipe);
  const auto& answer = sent_[0].second.download_start_response();
  EXPECT_EQ(sent_[0].second.cmd(),
            velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  EXPECT_EQ(answer.uuid(), "u-1");
  EXPECT_EQ(answer.game_id(), kGameId);
  EXPECT_EQ(answer.result(), 0u);
  // The first task has id 0, which is also what an unset field reads as. Only the presence check
  // tells a started task from a refused one.
  ASSERT_TRUE(answer.has_task_id());
  EXPECT_EQ(answer.remote_url(), "http://files.velk.test/a");
  EXPECT_EQ(answer.local_path(), Path("a"));

  // The held task's first step, from the library's thread.
  ASSERT_TRUE(UpdateUntil([&] { return sent_.size() == 2; }));
  // The first library task has id 500. Both events are posted before a single Update, which has to
  // deliver them in this order: progress at 40 of 100 bytes, then the result with 100 of 100.
  manager_pimpl_->PostProgress(LibraryId(0), kTaskKindLibrary, 40, 100, 1);
  manager_pimpl_->PostLibraryResult(LibraryId(0), kTaskKindLibrary, 0, 100,
                                    100);
  Update();
  // Neither the utilities' pipe nor the game's pipe hears of it.
  std::vector<std::pair<uint32_t, int>> expected = {{kServerPipe, 123},
                                                    {kServerPipe, 125},
                                                    {kServerPipe, 125},
                                                    {kServerPipe, 126}};
  // Four messages in all: the answer, the held task's first step, the posted progress and the
  // result.
  EXPECT_EQ(SentCommands(), expected);
  const auto& result = sent_.back().second.download_result();
  EXPECT_EQ(result.task_id(), answer.task_id());
  EXPECT_EQ(result.game_id(), kGameId);
  EXPECT_EQ(result.result(), 0u);
  EXPECT_EQ(result.downloaded_bytes(), 100u);
  EXPECT_EQ(result.total_bytes(), 100u);
  // The flag must be present even though it is false, so a reader can tell "not canceled" from
  // "not said".
  EXPECT_TRUE(result.has_is_canceled());
  EXPECT_FALSE(result.is_canceled());
  EXPECT_EQ(result.local_path(), Path("a"));
}

// Each refused start still gets exactly one answer, with result 1 and the request's uuid and game
// id. Game 77 and "u-r" differ from the defaults, so the echo is visible.
TEST_F(DownloadPipeProxyTest, RefusedStartsCarryNoTask) {
  struct Case {
    const char* what;
    std::string url;
    std::string path;
  } kCases[] = {
      {"empty url", "", Path("a")},
      {"empty path", "http://files.velk.test/a", ""},
      {"relative path", "http://files.velk.test/a", "a/b"},
      {"climbing path", "http://files.velk.test/a", Path("x/../../b")},
      {"climbing with backslashes", "http://files.velk.test/a",
       Path("x") + "\\..\\..\\b"},
      {"ends in ..", "http://files.velk.test/a", Path("x/..")},
      {"file url", "file:///etc/passwd", Path("a")},
      {"ftp url", "ftp://files.velk.test/a", Path("a")},
      {"linked folder", "http://files.velk.test/a", Path("linked/b")},
      {"linked file", "http://files.velk.test/a", Path("link_file")},
  };
  // The links must exist before the loop. The target real/f is never created, so link_file points
  // at nothing and has to be refused all the same.
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
  fs::create_symlink(dir_ / "real" / "f", dir_ / "link_file");
  for (const Case& c : kCases) {
    sent_.clear();
    VelkGameMessage start = StartRequest(c.url, c.path, 77, "u-r");
    proxy_->HandlePipePackage(kServerPipe, &start);
    ASSERT_EQ(sent_.size(), 1u) << c.what;
    EXPECT_EQ(sent_[0].first, kServerPipe);
    const auto& answer = sent_[0].second.download_start_response();
    EXPECT_EQ(answer.result(), 1u) << c.what;
    EXPECT_EQ(answer.uuid(), "u-r");
    EXPECT_EQ(answer.game_id(), 77u);
    EXPECT_FALSE(answer.has_task_id()) << c.what;
    EXPECT_FALSE(answer.has_remote_url());
    EXPECT_FALSE(answer.has_local_path());
  }
  // Neither the climbing paths nor the linked one left anything on disk, so a refusal comes before
  // any folder or file is made.
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "real" / "b"));
  // None of them used an id.
  VelkGameMessage good = StartRequest("http://files.velk.test/a", Path("ok"));
  proxy_->HandlePipePackage(kServerPipe, &good);
  // Ten refusals came first, and this start still gets 0, the counter's first value.
  EXPECT_EQ(sent_.back().second.download_start_response().task_id(), 0u);
}

// One peer cannot start downloads without end: past the bound its starts
// are refused until one ends, while another pipe still starts its own.
TEST_F(DownloadPipeProxyTest, APeerRunsABoundedNumberOfDownloads) {
  const size_t bound = DownloadPipeProxy::Pimpl::kMaxDownloadsPerPeer;
  // The loop runs to bound inclusive and makes bound + 1 starts: those at 0 to bound - 1 are
  // accepted and the one at bound is refused. The upper-case scheme also shows that HTTPS is
  // accepted and that letter case does not matter.
  for (size_t i = 0; i <= bound; ++i) {
    VelkGameMessage start = StartRequest("HTTPS://files.velk.test/a",
                                         Path("f" + std::to_string(i)));
    proxy_->HandlePipePackage(kServerPipe, &start);
  }
  ASSERT_EQ(sent_.size(), bound + 1);
  for (size_t i = 0; i < bound; ++i) {
    EXPECT_EQ(sent_[i].second.download_start_response().result(), 0u) << i;
  }
  EXPECT_EQ(sent_[bound].second.download_start_response().result(), 1u);
  // The first pipe is at its bound here, so this success shows that the count is kept per pipe and
  // not for the whole process.
  VelkGameMessage other = StartRequest("http://files.velk.test/a", Path("o"));
  proxy_->HandlePipePackage(kOtherServerPipe, &other);
  EXPECT_EQ(sent_.back().first, kOtherServerPipe);
  EXPECT_EQ(sent_.back().second.download_start_response().result(), 0u);
}

TEST_F(DownloadPipeProxyTest, CancelIsHonouredOnlyForTheStartingPipe) {
  VelkGameMessage start = StartRequest("http://files.velk.test/a", Path("a"));
  proxy_->HandlePipePackage(kServerPipe, &start);
  uint32_t task_id = sent_[0].second.download_start_response().task_id();
  // Gives the manager a round to create the task in the library, so the accepted cancel has
  // something to delete there.
  Update();

  // The order of the cases matters because they share one task. The first two must leave it alive,
  // the third removes it, and the fourth repeats the third to show that a cancel succeeds once.
  struct Case {
    uint32_t pipe;
    uint32_t task_id;
    uint32_t result;
  } kCases[] = {
      {kOtherServerPipe, task_id, 1},  // not its task
      {kServerPipe, task_id + 1, 1},   // no such task
      {kServerPipe, task_id, 0},
      {kServerPipe, task_id, 1},  // gone already
  };
  for (const Case& c : kCases) {
    sent_.clear();
    VelkGameMessage cancel = CancelRequest(c.task_id);
    proxy_->HandlePipePackage(c.pipe, &cancel);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].first, c.pipe);
    EXPECT_EQ(sent_[0].second.cmd(),
              velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE);
    const auto& answer = sent_[0].second.download_cancel_response();
    EXPECT_EQ(answer.result(), c.result) << c.pipe << " " << c.task_id;
    EXPECT_EQ(answer.task_id(), c.task_id);  // always carried
    EXPECT_EQ(answer.uuid(), "u-c");
  }
  // Four cancels but one deletion: the refused ones never reach the library.
  EXPECT_EQ(sandbox_.Calls("DelTask").size(), 1u);
  sent_.clear();
  Update();
  EXPECT_TRUE(sent_.empty());  // a canceled task reports nothing more
}

TEST_F(DownloadPipeProxyTest, ChannelStartsReachOnlyChannels) {
  auto channel = std::make_shared<RecordingChannel>();
  utilities_pipe_ = 0;  // no platform pipe: this process is the platform
  VelkGameMessage start =
      StartRequest("http://files.velk.test/a", "relative/is/fine/in/process");
  start.mutable_download_start_request()->set_local_path(Path("c"));
  EXPECT_TRUE(proxy_->HandleChannelPackage(&start, channel));
  // A second start of the same component keeps one entry.
  VelkGameMessage again =
      StartRequest("http://files.velk.test/b", Path("d"), kGameId, "u-2");
  EXPECT_TRUE(proxy_->HandleChannelPackage(&again, channel));
  // Both answers arrive on the channel before any Update, just as a pipe gets its answer at once.
  ASSERT_EQ(channel->Commands(), (std::vector<int>{123, 123}));
  EXPECT_EQ(channel->received[0].first, 1500000005u);  // the game's pipe id
  EXPECT_EQ(channel->received[0].second.download_start_response().game_id(),
            kGameId);
  EXPECT_EQ(channel->received[1].second.download_start_response().uuid(),
            "u-2");

  Update();
  manager_pimpl_->PostProgress(LibraryId(0), kTaskKindLibrary, 10, 100, 1);
  manager_pimpl_->PostLibraryResult(LibraryId(0), kTaskKindLibrary, 0, 100,
                                    100);
  Update();
  EXPECT_TRUE(sent_.empty());  // never a pipe
  std::vector<int> commands = channel->Commands();
  // Each report once: one entry for the component.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 126), 1);
  auto result = std::find_if(
      channel->received.begin(), channel->received.end(), [](const auto& r) {
        return r.second.cmd() == velk_game_protocol::VELK_XG_DOWNLOAD_RESULT;
      });
  ASSERT_NE(result, channel->received.end());
  EXPECT_EQ(result->second.download_result().game_id(), 0u);  // manager got 0
  // The id is 1500000000 plus the message's game id: 1500000005 for the start's answer with game
  // 5, and 1500000000 for this result with game 0.
  EXPECT_EQ(result->first, 1500000000u);
}

TEST_F(DownloadPipeProxyTest, ExpiredChannelsAreDroppedOthersStillHear) {
  auto leaving = std::make_shared<RecordingChannel>();
  auto staying = std::make_shared<RecordingChannel>();
  VelkGameMessage first = StartRequest("http://files.velk.test/a", Path("a"));
  VelkGameMessage second =
      StartRequest("http://files.velk.test/b", Path("b"), kGameId, "u-2");
  ASSERT_TRUE(proxy_->HandleChannelPackage(&first, leaving));
  ASSERT_TRUE(proxy_->HandleChannelPackage(&second, staying));
  // The weak pointer expires only if nobody else owns the channel, so this shows that the proxy
  // does not keep a channel alive.
  std::weak_ptr<RecordingChannel> gone = leaving;
  leaving.reset();
  ASSERT_TRUE(gone.expired());
  Update();
  // Library task 500 is the download that the vanished channel started. Its progress must still
  // reach the channel that stays, because channels hear of every task and not only of their own.
  manager_pimpl_->PostProgress(LibraryId(0), kTaskKindLibrary, 10, 100, 1);
  Update();
  std::vector<int> commands = staying->Commands();
  // At least one and not exactly one, because the held tasks' own first steps may add reports.
  EXPECT_GE(std::count(commands.begin(), commands.end(), 125), 1);
  // A pipe task's reports reach the channels as well.
  VelkGameMessage piped =
      StartRequest("http://files.velk.test/c", Path("c"), kGameId, "u-3");
  proxy_->HandlePipePackage(kServerPipe, &piped);
  // Cleared after the start, so only later messages count. The two channel starts took ids 0 and
  // 1, so the piped task is number 2, and the predicate looks for that id.
  staying->received.clear();
  EXPECT_TRUE(UpdateUntil([&] {
    for (const auto& [pipe, message] : staying->received) {
      if (message.cmd() == velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS &&
          message.download_progress().task_id() == 2) {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(DownloadPipeProxyTest, OtherCommandsAndPipeZeroDoNothing) {
  auto channel = std::make_shared<RecordingChannel>();
  VelkGameMessage other;
  other.set_cmd(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
  EXPECT_FALSE(proxy_->HandleChannelPackage(&other, channel));
  EXPECT_FALSE(proxy_->HandleChannelPackage(nullptr, channel));
  proxy_->HandlePipePackage(kServerPipe, &other);
  VelkGameMessage start = StartRequest("http://files.velk.test/a", Path("a"));
  // This request is valid apart from its pipe id. Pipe 0 alone is the reason that it gets neither
  // an answer nor a task.
  proxy_->HandlePipePackage(0, &start);
  proxy_->HandlePipePackage(kServerPipe, nullptr);
  Update();
  EXPECT_TRUE(channel->received.empty());
  EXPECT_TRUE(sent_.empty());
  // Asking the library for its download object would leave an entry here, so an empty journal
  // shows that not even the Update went that far.
  EXPECT_TRUE(sandbox_.Journal().empty());
  EXPECT_EQ(ids_.load(), 0u);
}

}  // namespace
}  // namespace velk
