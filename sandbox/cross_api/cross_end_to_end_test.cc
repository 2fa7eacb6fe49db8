// The overlay library binding end to end: the sandbox platform client names a
// platform folder in the initialize information, the real mediator in a test
// game loads the stand-in library from it during VelkInitialize, and the QoS
// record of the attempt reaches the sandbox backend.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/platform_client/sandbox_session.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class CrossEndToEndTest : public ::testing::Test {
 protected:
  // When a program is missing, GTEST_SKIP returns from here and the test body does not run, so
  // session_ stays null and the tests can use it without a check.
  void SetUp() override {
    game_ = sandbox::SandboxSession::BinDir() + "/velk_cross_test_game";
    library_ = sandbox::SandboxSession::BinDir() +
               "/sandbox_platform/apps/cross/libcross_api.so";
    if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0 || !fs::exists(library_)) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    session_ = std::make_unique<sandbox::SandboxSession>("velk_cross_e2e");
    setenv("VELK_QOS_CACHE_DIR", (session_->dir() / "qos_cache").c_str(), 1);
    // Each process gets a block of ten ids: pid 123456 gives 8000 + 23456 * 10 = 242560. Run
    // increments before use, so its runs take 242561 to 242570 and the next pid starts at 242571.
    // More than ten runs in one test would reach into that block.
    game_id_ = 8000 + static_cast<uint64_t>(getpid() % 100000) * 10;
  }

  // One run: `library` (empty: none) in a fresh platform folder with
  // `config`, the initialize information with `need_cross`.
  std::vector<std::string> Run(uint32_t need_cross, const std::string& library,
                               const Json::Value& config,
                               const std::vector<std::string>& switches) {
    ++game_id_;
    // A new backend for each run, so CrossQos sees the records of the latest run alone.
    backend_ =
        std::make_unique<sandbox::SandboxBackend>(sandbox::BackendOptions());
    std::string error;
    EXPECT_TRUE(backend_->Start(&error)) << error;
    // Set again on each run, after Start, because the URL carries the port of the backend just
    // started.
    setenv(
        "VELK_QOS_ENDPOINT_URL",
        ("http://127.0.0.1:" + std::to_string(backend_->port()) + "/").c_str(),
        1);
    // The id in the name keeps the runs of one test apart. copy_file below throws when its target
    // exists, so a reused folder would end the second run.
    platform_dir_ = session_->dir() / ("platform" + std::to_string(game_id_));
    fs::create_directories(platform_dir_ / "apps" / "cross");
    if (!library.empty()) {
      fs::copy_file(library, platform_dir_ / "apps/cross/libcross_api.so");
      // The journal path goes into a copy, so the caller's config stays as it was. A null config,
      // as in the cases written {}, becomes an object at this assignment. LibraryCalls reads the
      // same path.
      Json::Value with_journal = config;
      with_journal["journal"] = (platform_dir_ / "sent.jsonl").string();
      // The temporary stream is flushed and closed at the end of the statement, so the file is
      // complete before the game starts.
      std::ofstream(platform_dir_ / "apps/cross/cross_api.json")
          << with_journal.toStyledString();
    }
    Json::Value steps(Json::arrayValue);
    Json::Value init;
    init["at_ms"] = 0;
    init["send"] =
        "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { velk_ip: "
        "\"127.0.0.1\" velk_port: 9 game_id: " +
        std::to_string(game_id_) +
        " velk_id: 77 need_cross: " + std::to_string(need_cross) +
        " platfrom_install_path: \"" + platform_dir_.string() + "\" }";
    steps.append(init);
    Json::Value exit;
    exit["on_cmd"] = 1000;
    exit["send"] =
        "cmd: VELK_XG_UPDATE_PLATFORM_STATE update_platform_state { game_id: " +
        std::to_string(game_id_) + " state: VELK_PLATFORM_STATE_EXIT }";
    steps.append(exit);
    std::vector<std::string> args = {"--report=" + session_->report_path(),
                                     "--game_id=" + std::to_string(game_id_)};
    args.insert(args.end(), switches.begin(), switches.end());
    // The game opens its report for appending, so lines of an earlier run would otherwise come
    // first in this one. Removing a file that is not there is no error.
    fs::remove(session_->report_path());
    // The largest game id is 8000 + 99999 * 10 + 10 = 1008000, so the sum stays near 1501008000
    // and fits 32 bits. A failed run is noted by EXPECT_EQ, and the report is still returned for
    // the caller to compare.
    EXPECT_EQ(session_->Run(static_cast<uint32_t>(game_id_) + 1500000000u,
                            steps, game_, args, &error),
              0)
        << error;
    return session_->ReportLines();
  }

  // The integers of every QoS 19999 record the backend received.
  std::vector<std::vector<int>> CrossQos() const {
    std::vector<std::vector<int>> found;
    for (const std::string& text : backend_->QosReports()) {
      Json::Value report;
      std::istringstream in(text);
      if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &report,
                                 nullptr)) {
        continue;
      }
      // A record without one of these keys gives null here, and null reads as QosID 0, so it is
      // passed over like a record with another id.
      const Json::Value& entry = report["Body"]["QOSRep"]["QosList"][0];
      if (entry["QosID"].asInt() != 19999) continue;
      std::vector<int> values;
      const Json::Value& list = entry["AppendDesc"]["Comm"]["IntList"];
      // The first six integers are left out, so a list of nine yields the three values the tests
      // compare, such as {1000, 0, 0}.
      for (Json::ArrayIndex i = 6; i < list.size(); ++i) {
        values.push_back(list[i].asInt());
      }
      found.push_back(values);
    }
    return found;
  }

  // What the library was asked to do, in order.
  std::vector<std::string> LibraryCalls() const {
    std::vector<std::string> calls;
    // If the journal was never written the stream fails to open, the loop does not run and the
    // result is empty. The case with need_cross 2 relies on that.
    std::ifstream in(platform_dir_ / "sent.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json::Value value;
      std::istringstream text(line);
      if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &value,
                                 nullptr)) {
        continue;
      }
      // A line with "call" gives just that name; the others are sent messages, flattened to text
      // such as "send 104013 ping {}".
      calls.push_back(value.isMember("call")
                          ? value["call"].asString()
                          : "send " + value["app_id"].asString() + " " +
                                value["command"].asString() + " " +
                                value["param"].asString());
    }
    return calls;
  }

  std::unique_ptr<sandbox::SandboxSession> session_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  fs::path platform_dir_;
  std::string game_;
  std::string library_;
  uint64_t game_id_ = 0;
};

TEST_F(CrossEndToEndTest, LibraryComesUpFromThePlatformFolder) {
  // Both values must bring the library up with the same result; the value 2, which keeps it out,
  // is a case of the next test.
  for (uint32_t need_cross : {0u, 1u}) {
    SCOPED_TRACE(need_cross);
    Json::Value config;
    Json::Value message;
    message["message"]["app_id"] = 104013;
    message["message"]["command"] = "hello";
    message["message"]["param"] = "world";
    config["events"].append(message);
    std::vector<std::string> report =
        Run(need_cross, library_, config,
            {"--listen", "--expect=2", "--send=ping"});
    // The library's thread and the game's write their lines side by side.
    std::vector<std::string> heard;
    // Sorting the lines by source keeps the order within each thread and drops the order between
    // them, which may differ from run to run. rfind with position 0 is a prefix test.
    std::vector<std::string> game;
    for (const std::string& line : report) {
      bool from_library =
          line.rfind("ready", 0) == 0 || line.rfind("message", 0) == 0;
      (from_library ? heard : game).push_back(line);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"ready on library thread",
                                               "message 104013 hello world"}))
        << testing::PrintToString(report);
    // The 2 is the length reported for the parameter "{}" that the game sends.
    EXPECT_EQ(game, (std::vector<std::string>{"initialize 1", "send 0 2",
                                              "finalized"}));
    EXPECT_EQ(LibraryCalls(),
              (std::vector<std::string>{"Initialize", "send 104013 ping {}",
                                        "Finalize"}));
    EXPECT_EQ(CrossQos(), (std::vector<std::vector<int>>{{1000, 0, 0}}));
  }
}

// Each case breaks or withholds one condition of the start and names the QoS values and the send
// result that must follow. The exact comparison with a list of one also fails on a second record.
TEST_F(CrossEndToEndTest, StartUpOutcomesFileOneQosRecord) {
  struct Case {
    const char* name;
    uint32_t need_cross;
    const char* library;  // "", "standin" or "noexport"
    Json::Value config;
    std::vector<int> qos;
    const char* send;  // the send's result and length
  } cases[] = {
      {"not needed", 2, "standin", {}, {1000, 12001, 0}, "send 12002 0"},
      {"no library", 0, "", {}, {1000, 12002, 2}, "send 12002 0"},
      {"export missing", 0, "noexport", {}, {1000, 12003, 127}, "send 12002 0"},
      // The helper stays until Finalize, so sends still reach it.
      {"helper fails",
       0,
       "standin",
       [] {
         // The 9 set here comes back as the last QoS value of this case.
         Json::Value v;
         v["initialize_result"] = 9;
         return v;
       }(),
       {1000, 12003, 9},
       "send 0 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string library;
    // An empty name matches neither test, so the path stays empty and Run leaves the platform
    // folder without a library.
    if (std::string(c.library) == "standin") library = library_;
    if (std::string(c.library) == "noexport") {
      library = sandbox::SandboxSession::BinDir() + "/libcross_api_noexport.so";
    }
    std::vector<std::string> report =
        Run(c.need_cross, library, c.config, {"--send=ping"});
    // The game starts whether or not the overlay library did.
    EXPECT_EQ(report,
              (std::vector<std::string>{"initialize 1", c.send, "finalized"}))
        << testing::PrintToString(report);
    EXPECT_EQ(CrossQos(), std::vector<std::vector<int>>{c.qos});
    // The library lies in the folder in this case too, so an empty journal shows that it was left
    // alone and not merely missing.
    if (c.need_cross == 2) {
      EXPECT_TRUE(LibraryCalls().empty());
    }
  }
}

}  // namespace
}  // namespace velk
