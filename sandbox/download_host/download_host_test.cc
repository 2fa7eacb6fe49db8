// Download requests of a dedicated server, served inside the platform client
// (SDK type 2): the sandbox download host launches the scripted server
// through the launcher, and the proxy answers it on its own pipe with a real
// transfer from the sandbox backend through the sandbox downloader library.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk_game_protocol::VelkGameMessage;

// Runs the host program with a script for its server and checks what the server wrote to its
// journal. Run stores the script, builds the command line and waits for the host; Received then
// reads the journal back, so it has a meaning only after Run. The static and text helpers build
// the script's steps and the requests in them. SetUp makes the session, its folder path and the
// game id that the helpers use, and script, journal and downloaded file lie below that folder.
class DownloadHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = sandbox::SandboxSession::BinDir() + "/velk_sandbox_download_host";
    // A build without the host program skips these tests instead of failing them.
    if (access(host_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "velk_sandbox_download_host is not built";
    }
    // The test's name is part of the session's name, which keeps the tests of this fixture apart.
    session_ = std::make_unique<sandbox::SandboxSession>(
        std::string("velk_download_host_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = session_->dir();
    fs::create_directories(dir_ / "game");
    // The process id makes the game id differ between test processes running at the same time:
    // process 1234 uses 910001234.
    game_id_ = 910000000ull + static_cast<uint64_t>(getpid());
  }

  // Runs the host with the server's script; answers the host's exit code.
  int Run(const Json::Value& steps, const std::vector<std::string>& host_args,
          const std::string& stdout_path = "") {
    Json::Value script;
    script["steps"] = steps;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the host starts.
    std::ofstream(dir_ / "script.json") << script.toStyledString();
    // The program itself is the first word, because the list becomes one shell command and not an
    // argument vector.
    std::vector<std::string> args = {
        host_,
        "--game_id=" + std::to_string(game_id_),
        "--install_path=" + (dir_ / "game").string(),
        "--platform_path=" + sandbox::FetchwellSandbox::InstallFolder(),
        "--timeout_ms=30000",
    };
    // Has to come before the "--" added next, or the host would hand these switches to the server.
    args.insert(args.end(), host_args.begin(), host_args.end());
    // The time limits are nested: the server gets 20 s, the host 30 s and the wait below 60 s, so
    // the innermost process gives up first and its exit code can travel outwards.
    args.insert(
        args.end(),
        {"--", "--script=" + (dir_ / "script.json").string(),
         "--out=" + (dir_ / "journal.jsonl").string(), "--timeout_ms=20000"});
    std::string command;
    // Single quotes keep blanks and shell characters in a word as they are. A word must not
    // contain a single quote itself.
    for (const std::string& arg : args) command += "'" + arg + "' ";
    // The redirection is the reason for going through a shell.
    if (!stdout_path.empty()) command += "> '" + stdout_path + "'";
    platform::ChildProcess host;
    std::string error;
    if (!host.Start("/bin/sh", {"-c", command}, &error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    int code = -1;
    if (!host.Wait(60000, &code)) ADD_FAILURE() << "the host did not end";
    return code;
  }

  // What the server received, in order; 12x packages parsed back.
  std::vector<VelkGameMessage> Received(std::vector<int>* commands) {
    std::vector<VelkGameMessage> messages;
    for (const Json::Value& entry : session_->Journal()) {
      // Takes every command number, including those that are not parsed below, so a test can also
      // check what came before the downloads.
      commands->push_back(entry["cmd"].asInt());
      VelkGameMessage message;
      // Only these numbers go into the result, so its indexes count download messages alone. A
      // text that fails to parse is reported but still takes its place, which keeps the later
      // positions right.
      if (entry["cmd"].asInt() >= 123 && entry["cmd"].asInt() <= 126) {
        EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
            entry["text"].asString(), &message))
            << entry["text"].asString();
        messages.push_back(message);
      }
    }
    return messages;
  }

  // Builds a step that answers one command. "send" and "quit" appear only when used: On(126, {},
  // true) gives just on_cmd 126 and quit.
  static Json::Value On(int cmd, const std::vector<std::string>& bodies,
                        bool quit = false) {
    Json::Value step;
    step["on_cmd"] = cmd;
    for (const std::string& body : bodies) step["send"].append(body);
    if (quit) step["quit"] = true;
    return step;
  }

  // Writes the request in protobuf text form. The strings go between quotes without escaping, so
  // they must hold no quotes or backslashes.
  std::string Start(const std::string& uuid, const std::string& url,
                    const std::string& path) {
    return "cmd: VELK_GX_DOWNLOAD_START_REQUEST download_start_request { "
           "game_id: " +
           std::to_string(game_id_) + " uuid: \"" + uuid + "\" remote_url: \"" +
           url + "\" local_path: \"" + path + "\" download_type: 1 }";
  }
  // Uses one fixed uuid, as the test recognizes the answer by its task id.
  std::string Cancel(uint32_t task_id) {
    return "cmd: VELK_GX_DOWNLOAD_CANCEL_REQUEST download_cancel_request { "
           "game_id: " +
           std::to_string(game_id_) +
           " uuid: \"c-1\" task_id: " + std::to_string(task_id) + " }";
  }

  std::string host_;
  std::unique_ptr<sandbox::SandboxSession> session_;
  fs::path dir_;
  uint64_t game_id_ = 0;
};

TEST_F(DownloadHostTest, ServerRequestsAreAnsweredOnItsOwnPipe) {
  std::string error;
  // Held until the end of the test, since the transfer reads from this backend while Run waits.
  auto backend =
      sandbox::StartTestBackend(sandbox::TestCert::kPlainHttp, &error);
  ASSERT_TRUE(backend) << error;
  const uint64_t size = 5000;
  // The size is part of the address, so the same constant sets what is served and what is
  // expected.
  std::string url = "http://127.0.0.1:" + std::to_string(backend->port()) +
                    "/bytes/" + std::to_string(size);
  // The test does not create the "downloads" folder itself.
  std::string target = (dir_ / "downloads" / "file.bin").string();
  Json::Value steps(Json::arrayValue);
  // All three requests go out in this order in answer to 116, and the checks rely on the answers
  // coming back in the same order as got[0] to got[2].
  steps.append(On(116, {Start("u-empty", "", target), Cancel(9),
                        Start("u-1", url, target)}));
  // The server stops reading after the package that makes it quit, so 126 is the last entry in the
  // journal.
  steps.append(On(126, {}, /*quit=*/true));
  // 0 also shows that the script ended the server, because a server that ran out of time ends with
  // 4 and the host passes that on.
  ASSERT_EQ(Run(steps, {}), 0);

  std::vector<int> commands;
  std::vector<VelkGameMessage> got = Received(&commands);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), 116);  // the launcher's information came first
  // Two refusals, one accepted start and one result are the least that must arrive; the indexes
  // below depend on it.
  ASSERT_GE(got.size(), 4u) << ::testing::PrintToString(commands);

  // The empty URL: refused, with nothing but the request's keys.
  ASSERT_EQ(got[0].cmd(), velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  const auto& refused = got[0].download_start_response();
  EXPECT_EQ(refused.uuid(), "u-empty");
  EXPECT_EQ(refused.game_id(), game_id_);
  EXPECT_EQ(refused.result(), 1u);
  // A has_ check tells an absent field from one sent with its default value, which a plain
  // comparison could not.
  EXPECT_FALSE(refused.has_task_id());
  EXPECT_FALSE(refused.has_remote_url());
  EXPECT_FALSE(refused.has_local_path());

  // A cancel of a task it never started: refused, with the task id.
  ASSERT_EQ(got[1].cmd(), velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE);
  EXPECT_EQ(got[1].download_cancel_response().result(), 1u);
  EXPECT_EQ(got[1].download_cancel_response().task_id(), 9u);

  ASSERT_EQ(got[2].cmd(), velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  const auto& started = got[2].download_start_response();
  EXPECT_EQ(started.uuid(), "u-1");
  EXPECT_EQ(started.game_id(), game_id_);
  EXPECT_EQ(started.result(), 0u);
  ASSERT_TRUE(started.has_task_id());
  EXPECT_EQ(started.remote_url(), url);
  EXPECT_EQ(started.local_path(), target);

  const VelkGameMessage& last = got.back();
  ASSERT_EQ(last.cmd(), velk_game_protocol::VELK_XG_DOWNLOAD_RESULT);
  const auto& result = last.download_result();
  EXPECT_EQ(result.task_id(), started.task_id());
  EXPECT_EQ(result.result(), 0u);
  EXPECT_EQ(result.downloaded_bytes(), size);
  EXPECT_EQ(result.total_bytes(), size);
  EXPECT_FALSE(result.is_canceled());
  size_t progress = 0;
  // Skips the three responses and the final result. With six messages it looks at numbers 3 and 4,
  // and each must be progress of the started task.
  for (size_t i = 3; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].cmd(), velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS);
    EXPECT_EQ(got[i].download_progress().task_id(), started.task_id());
    ++progress;
  }
  // How many reports arrive is left open; one is enough.
  EXPECT_GE(progress, 1u);
  // Checks the file on disk as well, independently of the byte counts that the messages claim.
  EXPECT_EQ(fs::file_size(target), size);
}

TEST_F(DownloadHostTest, PrintModeShowsTheServerCommandLineOnly) {
  std::string printed = (dir_ / "printed.txt").string();
  // The script has no steps, and the shell sends the host's output to a file, from which the line
  // is read back.
  ASSERT_EQ(
      Run(Json::Value(Json::arrayValue), {"--print_command_line"}, printed), 0);
  std::ifstream in(printed);
  std::string line;
  std::getline(in, line);
  // rfind with position 0 can match only at the start, so 0 means "begins with". The text ends
  // inside the channel number, so --velk_channel_id=1612 passes too.
  EXPECT_EQ(line.rfind("--velk_platform_type=1 --velk_app_type=2 "
                       "--velk_channel_id=16",
                       0),
            0u)
      << line;
  // The server opens this file before it connects to its pipe, so a started server would have left
  // one behind.
  EXPECT_FALSE(fs::exists(dir_ / "journal.jsonl"));  // no server ran
}

}  // namespace
}  // namespace velk
