// The word database end to end: the sandbox platform client sends it in
// chunks, the real mediator in a test game stores and acknowledges them, the
// library loads the stand-in module beside the programs and judges texts.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/platform_client/sandbox_session.h"

namespace velk {
namespace {

// The bytes as a string of the protobuf text form, every byte escaped.
std::string TextBytes(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    char escaped[5];
    std::snprintf(escaped, sizeof(escaped), "\\%03o", c);
    out += escaped;
  }
  return out + "\"";
}

Json::Value OnCommand(int cmd, const std::string& body) {
  Json::Value step;
  step["on_cmd"] = cmd;
  step["send"] = body;
  return step;
}

class TextFilterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = sandbox::SandboxSession::BinDir() + "/velk_text_filter_test_game";
    if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    session_ =
        std::make_unique<sandbox::SandboxSession>("velk_text_filter_test");
    game_id_ = 7000 + static_cast<uint64_t>(getpid() % 100000);
  }

  std::string Chunk(const std::string& bytes, uint32_t start, uint32_t size,
                    bool final_chunk) {
    return "cmd: VELK_XG_SEND_DIRTY_CHECK_DATABASE dirty_check_sent_buffer { "
           "game_id: " +
           std::to_string(game_id_) + " data_buffer: " + TextBytes(bytes) +
           " start_addr: " + std::to_string(start) +
           " database_size: " + std::to_string(size) +
           " is_final_chunk: " + (final_chunk ? "true" : "false") +
           " fail_config_type: 1 }";
  }

  std::unique_ptr<sandbox::SandboxSession> session_;
  std::string game_;
  uint64_t game_id_ = 0;
};

TEST_F(TextFilterEndToEndTest, DatabaseFromThePlatformFiltersTheGamesTexts) {
  const std::string db = "qsift-words 1\ndarn\n!curse\n";
  const uint32_t size = static_cast<uint32_t>(db.size());
  // The second half first; each acknowledgement lets the next chunk go.
  Json::Value steps(Json::arrayValue);
  Json::Value init;
  init["at_ms"] = 150;
  init["send"] =
      "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { "
      "velk_ip: \"127.0.0.1\" velk_port: 9 game_id: " +
      std::to_string(game_id_) + " velk_id: 77 }";
  steps.append(init);
  steps.append(OnCommand(1000, Chunk(db.substr(14), 14, size, false)));
  steps.append(OnCommand(1023, Chunk(db.substr(0, 14), 0, size, true)));
  steps.append(OnCommand(
      1023,
      "cmd: VELK_XG_UPDATE_PLATFORM_STATE update_platform_state { "
      "game_id: " +
          std::to_string(game_id_) + " state: VELK_PLATFORM_STATE_EXIT }"));
  uint32_t pipe_id = static_cast<uint32_t>(game_id_) + 1500000000u;
  std::vector<std::string> args = {
      "--report=" + session_->report_path(),
      "--game_id=" + std::to_string(game_id_),
      "--check=all clear",
      "--check=oh darn it",
      "--check=curse",
  };
  std::string error;
  ASSERT_EQ(session_->Run(pipe_id, steps, game_, args, &error), 0) << error;

  std::vector<std::string> acks;
  for (const Json::Value& entry : session_->Journal()) {
    if (entry["cmd"].asInt() == 1023) acks.push_back(entry["text"].asString());
  }
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_NE(acks[0].find("next_addr: " + std::to_string(size)),
            std::string::npos)
      << acks[0];
  EXPECT_NE(acks[0].find("is_final_chunk: false"), std::string::npos);
  EXPECT_NE(acks[1].find("next_addr: 14"), std::string::npos) << acks[1];
  EXPECT_NE(acks[1].find("is_final_chunk: true"), std::string::npos);

  std::vector<std::string> report = session_->ReportLines();
  // Judged by the module; after finalisation the module is gone and the
  // platform's rule (1: fail) answers with the library's internal error.
  std::vector<std::string> expected = {
      "check 0 0 all clear", "check 0 2 oh **** it", "check 0 1 ",
      "finalized 1 0 ",      "finalized 1 0 ",       "finalized 1 0 ",
  };
  EXPECT_EQ(report, expected);
}

}  // namespace
}  // namespace velk
