// The binding against the sandbox's stand-in overlay library, loaded in this
// process from a platform folder of the test's own.
#include "sdk/modules/velk_sdk/cross/velk_cross.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the variable is unset. SetUp then looks for the library under the
// root folder, and the tests skip if it isn't there.
std::string BinDir() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return dir != nullptr ? dir : "";
}

// Hears the binding's notices on whatever thread they come and lets the test
// wait for a number of them.
class RecordingListener : public IVelkCrossEventListener {
 public:
  void OnCrossReady() override { Record("ready", std::this_thread::get_id()); }
  void OnCrossMessage(uint32_t app_id, const char* command,
                      const char* param) override {
    Record("message " + std::to_string(app_id) + " " + command + " " + param,
           std::this_thread::get_id());
    // Runs after Record has released mutex_, so the callback may call back into the binding or
    // this listener without deadlocking. on_message itself is read without the lock, so set it
    // before notices can arrive.
    if (on_message) on_message();
  }
  // The notices so far once there are `count` of them, or after 5 s.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5),
                      [&] { return notices_.size() >= count; });
    // Returns a copy made under the lock. It may hold fewer than `count` notices after a timeout,
    // or more if others came meanwhile, so callers compare the whole list.
    return notices_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::function<void()> on_message;

 private:
  // Both vectors grow under one lock, so threads()[i] is the thread that delivered notice i.
  void Record(const std::string& notice, std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(notice);
    threads_.push_back(thread);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> notices_;
  std::vector<std::thread::id> threads_;
};

// Gives each test a fresh VelkCross, a platform folder of its own and a QoS sink that keeps what
// the binding files. A test calls Install to place the library and its config, then Initialize,
// and reads back through Journal what reached the library. SetUp and TearDown are also called by
// hand between table cases, so both must bear being repeated.
class VelkCrossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = BinDir() + "/sandbox_platform/apps/cross/libcross_api.so";
    if (!fs::exists(library_)) GTEST_SKIP() << "the stand-in is not built";
    // The counter tells apart set-ups within one process and the pid tells apart processes. Two
    // rounds of a table loop in process 4242 might get velk_cross_test_4242_0 and
    // velk_cross_test_4242_1.
    static int counter = 0;
    platform_dir_ = fs::temp_directory_path() /
                    ("velk_cross_test_" + std::to_string(getpid()) + "_" +
                     std::to_string(counter++));
    fs::remove_all(platform_dir_);
    fs::create_directories(platform_dir_ / "apps" / "cross");
    // CommonInfo is one instance for the whole process and keeps what an earlier test wrote, so
    // both values are set again each time.
    CommonInfo::Instance().SetIntValue(common_info_key::kNeedCross, 1);
    CommonInfo::Instance().SetWStringValue(
        common_info_key::kPlatformInstallPath,
        Utf8ToWide(platform_dir_.string()));
    cross_ = std::make_unique<VelkCross>(&qos_);
  }
  void TearDown() override {
    // Comes before the folder is removed, because the library's journal lives in it. cross_ is
    // null when SetUp skipped.
    if (cross_) cross_->Finalize();
    std::error_code ignored;
    fs::remove_all(platform_dir_, ignored);
  }

  // Puts `library` (the stand-in by default) in the platform folder with
  // `config` beside it.
  void Install(const Json::Value& config, const std::string& library = "") {
    fs::path dir = platform_dir_ / "apps" / "cross";
    fs::copy_file(library.empty() ? library_ : library, dir / "libcross_api.so",
                  fs::copy_options::overwrite_existing);
    // A copy, since `config` is const. An empty config works too: jsoncpp turns a null value into
    // an object at the first keyed assignment.
    Json::Value with_journal = config;
    with_journal["journal"] = (platform_dir_ / "sent.jsonl").string();
    std::ofstream(dir / "cross_api.json") << with_journal.toStyledString();
  }
  // Builds one entry for the config's "events" array. A null `param` stays a JSON null, which is
  // how a test asks for a message without a parameter.
  static Json::Value Message(uint32_t app_id, const char* command,
                             const Json::Value& param, int after_ms = 0) {
    Json::Value event;
    event["after_ms"] = after_ms;
    event["message"]["app_id"] = app_id;
    event["message"]["command"] = command;
    event["message"]["param"] = param;
    return event;
  }
  // Reads one JSON value per line, in the order written. A missing file gives an empty list, and a
  // line that doesn't parse is left out.
  std::vector<Json::Value> Journal() const {
    std::vector<Json::Value> lines;
    std::ifstream in(platform_dir_ / "sent.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json::Value value;
      std::istringstream text(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), text, &value,
                                nullptr)) {
        lines.push_back(value);
      }
    }
    return lines;
  }

  // SetUp doesn't clear this, so a test that runs several rounds has to.
  std::vector<std::vector<int32_t>> filed_;
  // Stands in for the real sending: keeps the integers of each record and reports success.
  VelkSDKQOSFriends qos_{[this](const qos::QosRecord& record) {
    EXPECT_EQ(record.qos_id, kQosWindowsId);
    filed_.push_back(record.int_values);
    return true;
  }};
  std::string library_;
  fs::path platform_dir_;
  // Declared after qos_, so it is destroyed first, while the QoS object it points to still exists.
  std::unique_ptr<VelkCross> cross_;
};

// Each case expects exactly one record of three integers. The second tells the stage that failed,
// or is 0 on success. The third is a detail: the case with initialize_result 7 files {1000, 12003,
// 7}. A need_cross of 0 or 1 goes on to load the library, while 2 stops before it.
TEST_F(VelkCrossTest, StartUpFailuresFileTheirQosRequest) {
  struct Case {
    const char* name;
    int need_cross;
    const char* folder;   // null: the test's platform folder
    const char* library;  // null: nothing installed; "" the stand-in
    Json::Value config;
    bool result;
    std::vector<int32_t> qos;
  } cases[] = {
      {"not needed", 2, nullptr, "", {}, false, {1000, 12001, 0}},
      {"no library file", 0, nullptr, nullptr, {}, false, {1000, 12002, 2}},
      {"relative folder",
       0,
       "relative/platform",
       "",
       {},
       false,
       {1000, 12002, 2}},
      {"export missing", 0, nullptr, "noexport", {}, false, {1000, 12003, 127}},
      {"export gives null",
       0,
       nullptr,
       "",
       [] {
         Json::Value v;
         v["null_api"] = true;
         return v;
       }(),
       false,
       {1000, 12003, 0}},
      {"helper initialize fails",
       1,
       nullptr,
       "",
       [] {
         Json::Value v;
         v["initialize_result"] = 7;
         return v;
       }(),
       false,
       {1000, 12003, 7}},
      {"loads", 0, nullptr, "", {}, true, {1000, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first round throws away the set-up gtest made, so every case starts from a new folder
    // and a new VelkCross. gtest's own TearDown cleans up after the last one.
    TearDown();
    SetUp();
    // Has to follow SetUp, which writes 1 here and the test's own folder as the install path.
    CommonInfo::Instance().SetIntValue(common_info_key::kNeedCross,
                                       c.need_cross);
    if (c.folder != nullptr) {
      CommonInfo::Instance().SetWStringValue(
          common_info_key::kPlatformInstallPath, Utf8ToWide(c.folder));
    }
    if (c.library != nullptr) {
      Install(c.config, std::string(c.library) == "noexport"
                            ? BinDir() + "/libcross_api_noexport.so"
                            : "");
    }
    EXPECT_EQ(cross_->Initialize(), c.result);
    ASSERT_EQ(filed_.size(), 1u);
    EXPECT_EQ(filed_[0], c.qos);
    // A helper whose Initialize failed stays until Finalize.
    const bool has_helper = c.result || c.config.isMember("initialize_result");
    int32_t sent = 0;
    EXPECT_EQ(cross_->SendMessageToCross(104013, "c", "{}", &sent),
              has_helper ? VelkCross::kSent : VelkCross::kNoHelper);
    // The library was installed for this case, so an empty journal shows that it was left alone,
    // not that it was absent.
    if (c.need_cross == 2) {
      EXPECT_TRUE(Journal().empty());
    }
    // Without this the next round would find two records and fail the size check.
    filed_.clear();
  }
}

TEST_F(VelkCrossTest, LibraryPathMustNameARegularFile) {
  // A directory in the library's place passes a bare existence check, yet must be reported just
  // like a missing file.
  fs::create_directories(platform_dir_ / "apps" / "cross" / "libcross_api.so");
  EXPECT_FALSE(cross_->Initialize());
  ASSERT_EQ(filed_.size(), 1u);
  EXPECT_EQ(filed_[0], (std::vector<int32_t>{1000, 12002, 2}));
}

TEST_F(VelkCrossTest, ReadyReachesEarlyListenersOnceAndLateOnesAtOnce) {
  Json::Value config;
  // The only message, 20 ms after the start. Waiting for it below means that it has gone by before
  // `late` is added, so `late` can expect "ready" alone.
  config["events"].append(Message(104013, "voice", "{\"a\":1}", 20));
  Install(config);
  auto early = std::make_shared<RecordingListener>();
  cross_->AddCrossEventListener(early);
  ASSERT_TRUE(cross_->Initialize());
  EXPECT_EQ(early->WaitFor(2), (std::vector<std::string>{
                                   "ready", "message 104013 voice {\"a\":1}"}));
  EXPECT_NE(early->threads()[0], std::this_thread::get_id());

  auto late = std::make_shared<RecordingListener>();
  cross_->AddCrossEventListener(late);
  EXPECT_EQ(late->WaitFor(1), std::vector<std::string>{"ready"});
  // The notice comes from inside AddCrossEventListener, on the caller's thread, whereas `early`
  // heard it on another one.
  EXPECT_EQ(late->threads()[0], std::this_thread::get_id());
  // The ready flag outlives Finalize.
  cross_->Finalize();
  auto after = std::make_shared<RecordingListener>();
  cross_->AddCrossEventListener(after);
  EXPECT_EQ(after->WaitFor(1), std::vector<std::string>{"ready"});
}

TEST_F(VelkCrossTest, TwiceAddedListenerHearsTwiceAndOneRemovalRemovesIt) {
  Json::Value config;
  config["events"].append(Message(1, "first", "p"));
  config["events"].append(Message(1, "second", "p"));
  Install(config);
  auto twice = std::make_shared<RecordingListener>();
  auto witness = std::make_shared<RecordingListener>();
  cross_->AddCrossEventListener(twice);
  cross_->AddCrossEventListener(twice);
  cross_->AddCrossEventListener(witness);
  // Removing itself from inside its own notice is allowed.
  std::atomic<bool> removed{false};
  // Set before Initialize, as notices come on another thread. The callback runs for both copies of
  // "first", and the exchange lets just one of them remove the listener. Capturing `twice` by
  // reference keeps the listener from owning itself.
  twice->on_message = [&] {
    if (!removed.exchange(true)) cross_->RemoveCrossEventListener(twice);
  };
  ASSERT_TRUE(cross_->Initialize());
  // Once the witness has "ready", "first" and "second", the second message has gone out. `twice`
  // must still hold four notices: two "ready" and two "first". The removal didn't cut off the
  // second copy of "first", but it ended both registrations.
  EXPECT_EQ(witness->WaitFor(3).size(), 3u);
  EXPECT_EQ(twice->WaitFor(4),
            (std::vector<std::string>{"ready", "ready", "message 1 first p",
                                      "message 1 first p"}));
}

TEST_F(VelkCrossTest, MessageWithoutParameterDeliversNothing) {
  velk::testing::ProcessLogReader log;
  Json::Value config;
  config["events"].append(Message(5, "dropped", Json::Value()));
  // Also marks the end: when "kept" arrives, the message before it has been dealt with, so its
  // absence from the list means it was dropped.
  config["events"].append(Message(5, "kept", "secret-token-value"));
  Install(config);
  auto listener = std::make_shared<RecordingListener>();
  cross_->AddCrossEventListener(listener);
  ASSERT_TRUE(cross_->Initialize());
  EXPECT_EQ(
      listener->WaitFor(2),
      (std::vector<std::string>{"ready", "message 5 kept secret-token-value"}));
  std::string text = log.ReadThrough("cross null parameter test done");
  EXPECT_NE(text.find("[VelkCross]OnReceiveMessage, input param is invalid"),
            std::string::npos);
  // Parameters can carry tokens: only their length is logged.
  EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
}

TEST_F(VelkCrossTest, SendAnswersByWhatTheLibrarySent) {
  struct Case {
    const char* name;
    Json::Value sent_bytes;  // null: the library's own count
    uint32_t result;
    int32_t sent_len;
  } cases[] = {
      {"sent", Json::Value(), VelkCross::kSent, 7},
      {"nothing sent", 0, VelkCross::kNothingSent, 0},
      {"failure count", -3, VelkCross::kNothingSent, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Json::Value config;
    if (!c.sent_bytes.isNull()) config["sent_bytes"] = c.sent_bytes;
    Install(config);
    ASSERT_TRUE(cross_->Initialize());
    // A value no case expects, so an output left unwritten would show.
    int32_t sent = 99;
    EXPECT_EQ(cross_->SendMessageToCross(104013, "cmd", "{\"x\":1}", &sent),
              c.result);
    EXPECT_EQ(sent, c.sent_len);
    std::vector<Json::Value> journal = Journal();
    // The message is journalled even where the configured count says nothing was sent.
    ASSERT_EQ(journal.size(), 2u);  // Initialize, then the message
    EXPECT_EQ(journal[1]["app_id"].asUInt(), 104013u);
    EXPECT_EQ(journal[1]["command"].asString(), "cmd");
    EXPECT_EQ(journal[1]["param"].asString(), "{\"x\":1}");
  }
  // The last round's helper is still loaded, so these answers come from the argument checks and
  // not from a missing helper.
  int32_t sent = 0;
  EXPECT_EQ(cross_->SendMessageToCross(1, nullptr, "p", &sent),
            VelkCross::kInvalidParam);
  EXPECT_EQ(cross_->SendMessageToCross(1, "c", nullptr, &sent),
            VelkCross::kInvalidParam);
  EXPECT_EQ(cross_->SendMessageToCross(1, "c", "p", nullptr),
            VelkCross::kInvalidParam);
}

TEST_F(VelkCrossTest, FinalizeWithoutInitializeOnlyLogs) {
  velk::testing::ProcessLogReader log;
  // Installed so that the empty journal proves Finalize made no call into the library.
  Install({});
  cross_->Finalize();
  EXPECT_TRUE(filed_.empty());
  EXPECT_TRUE(Journal().empty());
  int32_t sent = 0;
  EXPECT_EQ(cross_->SendMessageToCross(1, "c", "p", &sent),
            VelkCross::kNoHelper);
  EXPECT_NE(
      log.ReadThrough("cross finalize test done").find("[VelkCross]Finalize"),
      std::string::npos);
}

// A send never runs on a helper that Finalize has handed back: every send
// either reached the library before its Finalize or found no helper.
TEST_F(VelkCrossTest, SendsRacingFinalizeNeverReachAFinalizedHelper) {
  Install({});
  ASSERT_TRUE(cross_->Initialize());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      while (!stop.load()) {
        int32_t sent = 0;
        uint32_t result = cross_->SendMessageToCross(1, "c", "p", &sent);
        // Before Finalize a send must succeed and afterwards it must find no helper. Another
        // answer, kNothingSent included, counts as bad.
        if (result != VelkCross::kSent && result != VelkCross::kNoHelper) {
          ++bad;
        }
      }
    });
  }
  // Gives the senders time to get going before Finalize; the second pause lets them run on without
  // a helper.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cross_->Finalize();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  // The threads use this test's locals by reference, so they must end before it returns.
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(bad.load(), 0);
  std::vector<Json::Value> journal = Journal();
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal.back()["call"].asString(), "Finalize");
  // Skips the first entry, Initialize, and the last, Finalize. With 5 entries it checks 1, 2 and
  // 3, which must be sends and so have no "call" member.
  for (size_t i = 1; i + 1 < journal.size(); ++i) {
    EXPECT_FALSE(journal[i].isMember("call")) << i;
  }
}

}  // namespace
}  // namespace velk
