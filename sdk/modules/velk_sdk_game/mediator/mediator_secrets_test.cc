// What the start-up information and the launch switches carry in secret
// never reaches the log, while the mediator's own lines do. A program of its
// own: the other mediator tests release the process logger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Each secret value holds the word SECRET, so one search of the log covers them all. The values
// travel three ways: in the serialised start-up file, in the arguments and in two platform
// messages.
TEST(MediatorSecretsTest, SecretsNeverReachTheLog) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  const uint64_t game_id = 5150;
  velk_game_protocol::VelkGameInitializeInfo info;
  info.set_velk_ip("127.0.0.1");
  info.set_velk_port(9);
  info.set_game_id(game_id);
  info.set_velk_id(77);
  info.set_xkq_ticket("SECRET-XKQ-TICKET");
  info.set_skey("SECRET-SKEY");
  info.set_client_sign_ticket("SECRET-SIGN-1");
  auto* authority = info.mutable_game_authority_info();
  authority->set_game_id(game_id);
  authority->set_velk_id(77);
  authority->mutable_game_credential()->set_game_id(game_id);
  authority->mutable_game_credential()->set_velk_id(77);
  authority->mutable_game_credential()->set_session_key("SECRET-SESSION-K");
  authority->mutable_game_credential()->set_encrypted_game_ticket(
      "SECRET-GAME-TICKET");
  auto* account = info.mutable_account_info();
  account->set_game_id(game_id);
  account->set_account_type(2);
  account->set_open_id("SECRET-OPEN-ID");
  account->set_game_ticket("SECRET-ACCOUNT-TICKET");

  // The process id keeps two runs at the same time from sharing a file.
  fs::path file = fs::temp_directory_path() /
                  ("velk_secrets_" + std::to_string(getpid()) + ".bin");
  // The unnamed stream closes at the end of this statement, so the bytes are written out before
  // PrepareEnvironment is told the path.
  std::ofstream(file, std::ios::binary) << info.SerializeAsString();
  std::vector<std::string> args = {"game", "--velk_tool_mode",
                                   "--velk_init_data=" + file.string(),
                                   "--velk_room_password=SECRET-ROOM-PW"};
  // The pointers lead into args, which must not change while argv is in use.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());

  auto mediator = std::make_shared<VelkGameMediator::Pimpl>();
  ASSERT_TRUE(mediator->PrepareEnvironment(
      game_id, static_cast<int32_t>(argv.size()), argv.data()));
  velk_game_protocol::VelkGameMessage sign;
  sign.set_cmd(velk_game_protocol::VELK_XKQ_UPDATE_SIGN_TICKET);
  sign.mutable_update_sign_ticket()->set_game_id(game_id);
  sign.mutable_update_sign_ticket()->set_client_sign_ticket("SECRET-SIGN-2");
  // With another pipe id the message would be dropped before its handler ran, and the test would
  // show nothing about the handler.
  mediator->OnReceivePlatformPackage(mediator->platform_pipe_id(), &sign);
  // A room message holding a secret in a field no schema names.
  velk_game_protocol::VelkGameMessage notice;
  notice.set_cmd(velk_game_protocol::VELK_XG_IM_CHANNEL_MSG);
  notice.mutable_im_channel_msg()->set_game_id(game_id);
  // The \x0C escape ends here only because S is no hex digit; a text starting with a digit or A to
  // F would be read into it.
  notice.mutable_im_channel_msg()->set_msg("\x4A\x0CSECRET-NOTE!");
  mediator->OnReceivePlatformPackage(mediator->platform_pipe_id(), &notice);

  std::string text = log.ReadThrough("mediator secrets test done");
  // These two hits show that the log was captured and the tool-mode file was read; without them
  // the absence of SECRET would mean little.
  EXPECT_NE(text.find("read game initialize info success"), std::string::npos);
  EXPECT_NE(text.find("--velk_room_password="), std::string::npos);
  size_t leak = text.find("SECRET");
  // GoogleTest evaluates the streamed text on failure only, so leak is a real position whenever
  // substr runs.
  EXPECT_EQ(leak, std::string::npos)
      << text.substr(leak > 80 ? leak - 80 : 0, 200);
  fs::remove(file);
}

}  // namespace
}  // namespace velk
