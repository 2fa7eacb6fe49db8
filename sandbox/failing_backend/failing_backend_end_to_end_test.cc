// A game on the public headers under the sandbox platform client calls every
// asynchronous backend operation against a backend that refuses TLS (a
// certificate no CA vouches for), one that is down and one whose replies are
// garbage: each call is answered by exactly one event with the failure code
// of a failed exchange, and the refused certificate is logged once. Against a
// backend that works, each operation's contract is checked in the states its
// header names (before VelkInitialize, offline, with arguments it refuses,
// without what must come first, after VelkFinalize): the answer its header
// promises, and an event only after a 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/platform_client/sandbox_player.h"
#include "sandbox/platform_client/sandbox_session.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::SandboxSession;

constexpr uint64_t kPlayerDomain = 1ull << 56;
const sandbox::SandboxPlayer kPlayer{kPlayerDomain + 701, 9701, "Fay"};

// Each operation of the game and the code its event carries when the
// exchange with the backend failed: the network error where the component
// tells a failed exchange apart, else its own failure code.
struct Expected {
  const char* name;
  int result;
};
constexpr int kFailure = 1;
constexpr int kNetworkError = 5;
constexpr int kStatsFailed = 4000;
constexpr int kTicketFailed = 11001;
constexpr int kServerListFailed = 14006;
constexpr int kServerPlayersFailed = 14007;
constexpr int kFriendListChanged = 12010;
const Expected kOperations[] = {
    {"friend_metadata", kNetworkError},
    {"set_my_metadata", kNetworkError},
    {"clear_my_metadata", kNetworkError},
    {"invite_line", kNetworkError},
    {"report_played_with", kNetworkError},
    {"friend_played_games", kNetworkError},
    {"coplay_list", kNetworkError},
    {"coplay_time", kNetworkError},
    {"coplay_games", kNetworkError},
    {"users_info", kFailure},
    {"invite_detail", kFailure},
    {"cancel_invite", kFailure},
    {"player_achievements", kNetworkError},
    {"global_achievements", kNetworkError},
    {"player_stats", kNetworkError},
    {"global_stats", kStatsFailed},
    {"number_of_players", kStatsFailed},
    {"find_leaderboard", kNetworkError},
    {"create_leaderboard", kNetworkError},
    {"session_ticket", kTicketFailed},
    {"banned_status", kNetworkError},
    {"authenticate_url", kNetworkError},
    {"all_assets", kFailure},
    {"all_products", kNetworkError},
    {"zone_list", kFailure},
    {"user_room_list", kFailure},
    {"create_room", kFailure},
    {"server_list", kServerListFailed},
    {"favorite_servers", kFailure},
    {"wish_play_state", kNetworkError},
    {"subscribed_works", kFailure},
    {"purchasable_products", kNetworkError},
    {"rooms_in_zone", kFailure},
    {"server_players", kServerPlayersFailed},
    {"query_works", kFailure},
    {"search_works", kFailure},
    {"favorite_works", kFailure},
    {"subscribe_works", kFailure},
    {"modify_favorites", kFailure},
    {"vote_work", kFailure},
    {"remove_work", kFailure},
    // Last, once the start-up refresh of the list is more than 5 s past: an
    // update before would be refused at once as too frequent.
    {"update_friends", kNetworkError},
};

enum class Failing { kRefusesTls, kDown, kGarbage };

struct Backend {
  Failing kind;
  const char* label;
} const kBackends[] = {
    {Failing::kRefusesTls, "refuses TLS"},
    {Failing::kDown, "down"},
    {Failing::kGarbage, "answers garbage"},
};

void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.label;
}

class FailingBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    game_ = SandboxSession::BinDir() + "/velk_failing_backend_game";
    if (access(SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
        access(game_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the sandbox programs are not built";
    }
    std::string error;
    const Failing kind = GetParam().kind;
    backend_ = sandbox::StartTestBackend(kind == Failing::kRefusesTls
                                             ? sandbox::TestCert::kSelfSigned
                                             : sandbox::TestCert::kServer,
                                         &error);
    ASSERT_NE(backend_, nullptr) << error;
    if (kind == Failing::kGarbage) {
      backend_->FailNext(sandbox::BackendFailure::kGarbageCiphertext, 100000);
    }
    // A backend that is down keeps its port and issues credentials, but
    // nothing listens there.
    if (kind == Failing::kDown) backend_->Stop();
    game_id_ = 7100 + static_cast<uint64_t>(getpid() % 100000) * 10 +
               static_cast<uint64_t>(kind);
    session_ = std::make_unique<SandboxSession>("velk_fb");
    sandbox::PointSessionAtBackend(session_.get(), *backend_);
  }

  void Play() {
    Json::Value calls(Json::arrayValue);
    for (const Expected& op : kOperations) {
      if (std::string(op.name) == "update_friends") {
        calls.append(sandbox::ScriptedCall("sleep", {{"ms", 5500}}));
      }
      calls.append(sandbox::ScriptedCall("call", {{"name", op.name}}));
    }
    // Late or repeated answers would come within this second.
    calls.append(sandbox::ScriptedCall("sleep", {{"ms", 1000}}));
    calls.append(sandbox::ScriptedCall("tally"));
    PlayCalls(calls);
  }

  void PlayCalls(const Json::Value& calls) {
    std::string error;
    ASSERT_TRUE(sandbox::StartScriptedGame(
        session_.get(), backend_.get(), game_, game_id_, kPlayer, calls,
        Json::Value(Json::arrayValue), &error))
        << error;
    ASSERT_EQ(session_->Finish(&error), 0) << error;
    lines_ = sandbox::ScriptedGameLines(*session_);
    ASSERT_FALSE(lines_.empty());
  }

  std::string Dump() const {
    std::string all;
    for (const Json::Value& line : lines_) all += line.toStyledString();
    return all;
  }

  std::vector<std::string> GameLogLines() const {
    std::vector<std::string> lines;
    std::error_code ignored;
    for (const auto& entry :
         fs::recursive_directory_iterator(session_->dir() / "log", ignored)) {
      if (entry.path().extension() != ".log") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }

  std::string game_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<SandboxSession> session_;
  uint64_t game_id_ = 0;
  std::vector<Json::Value> lines_;
};

TEST_P(FailingBackendTest, EveryOperationIsAnsweredOnceWithTheFailure) {
  Play();
  const std::string dump = Dump();
  ASSERT_TRUE(lines_.back()["done"].asBool()) << dump;

  std::map<std::string, Json::Value> answers;  // by user data: the event
  std::map<std::string, int> calls;
  Json::Value tally;
  for (const Json::Value& line : lines_) {
    if (line.isMember("event") && line.isMember("user_data")) {
      answers[line["user_data"].asString()] = line;
    }
    if (line.isMember("call")) {
      ++calls[line["call"].asString()];
      EXPECT_EQ(line["answer"].asInt(), 0) << line.toStyledString();
    }
    if (line.isMember("unanswered")) ADD_FAILURE() << line.toStyledString();
    if (line.isMember("tally")) tally = line["tally"];
  }
  for (const Expected& op : kOperations) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(calls[op.name], 1);
    ASSERT_TRUE(answers.count(op.name)) << dump;
    EXPECT_EQ(answers[op.name]["result"].asInt(), op.result);
    EXPECT_EQ(tally[op.name].asInt(), 1) << "answered more than once";
  }
}

// The friend list VelkInitialize loads is answered too: a game that asked
// for the list at once was refused as busy (10013) and waits for this event.
TEST_P(FailingBackendTest, StartUpFriendListLoadIsAnsweredWithTheFailure) {
  Json::Value calls(Json::arrayValue);
  calls.append(sandbox::ScriptedCall("call", {{"name", "update_friends"}}));
  calls.append(sandbox::ScriptedCall("sleep", {{"ms", 3000}}));
  PlayCalls(calls);
  const std::string dump = Dump();
  int start_up_answers = 0;
  for (const Json::Value& line : lines_) {
    // Posted, or refused while the start-up's load runs or just ended.
    if (line.isMember("call")) {
      EXPECT_THAT(line["answer"].asInt(), ::testing::AnyOf(0, 10013, 10014))
          << dump;
    }
    if (line.isMember("unanswered")) ADD_FAILURE() << line.toStyledString();
    if (line["event"].asInt() == kFriendListChanged &&
        line.isMember("user_data") && line["user_data"].asString().empty()) {
      EXPECT_EQ(line["result"].asInt(), kNetworkError) << dump;
      ++start_up_answers;
    }
  }
  EXPECT_EQ(start_up_answers, 1) << dump;
}

// Only a refused certificate is blamed on the certificate, once a process.
TEST_P(FailingBackendTest, RefusedCertificateIsLoggedOnceWithWhatChangesIt) {
  Play();
  int certificate_lines = 0;
  std::string seen;
  // The log is also kept under a dated name: a line counts once.
  std::set<std::string> distinct;
  for (const std::string& line : GameLogLines()) {
    if (line.find("VELK_CA_BUNDLE") == std::string::npos) continue;
    if (!distinct.insert(line).second) continue;
    ++certificate_lines;
    seen += line + "\n";
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
    EXPECT_NE(line.find(sandbox::SharedTestPki().ca.ca_path()),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(certificate_lines, GetParam().kind == Failing::kRefusesTls ? 1 : 0)
      << seen;
}

// How a contract run's operations were answered: the code each call
// answered, the event that answers it (0: none) and how many events came.
struct ContractRun {
  std::map<std::string, int> answers;
  std::map<std::string, int> events;
  Json::Value tally;
  std::string dump;
};

// Where in the library's life a contract run plays its calls.
enum class Phase { kBeforeInitialize, kInitialized, kAfterFinalize };

struct ContractState {
  const char* session_name;
  uint64_t game_id_base;
  Phase phase;
  bool offline;       // the platform says it is offline
  bool need_network;  // the platform enables the network module
};

// Runs the scripted game once, against a backend that works, calling each of
// `names` in turn in the state's phase.
void RunContract(const ContractState& state,
                 const std::vector<std::string>& names, ContractRun* run) {
  const std::string game =
      SandboxSession::BinDir() + "/velk_failing_backend_game";
  if (access(SandboxSession::PlatformPath().c_str(), X_OK) != 0 ||
      access(game.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "the sandbox programs are not built";
  }
  std::string error;
  auto backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
  ASSERT_NE(backend, nullptr) << error;
  SandboxSession session(state.session_name);
  sandbox::PointSessionAtBackend(&session, *backend);
  sandbox::SandboxPlayer player = kPlayer;
  player.offline = state.offline;
  player.need_network = state.need_network;
  Json::Value calls(Json::arrayValue);
  for (const std::string& name : names) {
    calls.append(sandbox::ScriptedCall("call", {{"name", name}}));
  }
  // A late or stray event would come within this second.
  Json::Value settle(Json::arrayValue);
  settle.append(sandbox::ScriptedCall("sleep", {{"ms", 1000}}));
  settle.append(sandbox::ScriptedCall("tally"));
  Json::Value document;
  switch (state.phase) {
    case Phase::kBeforeInitialize:
      document["before_initialize"] = calls;
      document["calls"] = settle;
      break;
    case Phase::kInitialized:
      for (const Json::Value& call : settle) calls.append(call);
      document["calls"] = calls;
      break;
    case Phase::kAfterFinalize:
      // The handlers are gone: the tally stands for what came before.
      document["calls"] = Json::Value(Json::arrayValue);
      calls.append(sandbox::ScriptedCall("tally"));
      document["after_finalize"] = calls;
      break;
  }
  const uint64_t game_id =
      state.game_id_base + static_cast<uint64_t>(getpid() % 100000) * 10;
  // The game configuration, as the platform sends it once the game is
  // initialized, starts the game's DLC side; the platform client answers its
  // list request with one DLC.
  Json::Value steps(Json::arrayValue);
  Json::Value config;
  config["on_cmd"] = 1000;
  config["send"] =
      "cmd: VELK_XG_GAME_CONFIG_INFO game_config_info { game_id: " +
      std::to_string(game_id) + " }";
  steps.append(config);
  const fs::path dlc_user = session.dir() / "user";
  fs::create_directories(dlc_user / "dlc");
  std::ofstream(session.dir() / "dlc_store.json")
      << R"({"data":{"dlc_list":[{"id":"6161","name":"Wings",)"
      << R"("branch_id":7,"version":"1.0.0.0"}]}})";
  ASSERT_TRUE(sandbox::StartScriptedGame(
      &session, backend.get(), game, game_id, player, document, steps, &error,
      {"--dlc_user_data=" + dlc_user.string(),
       "--dlc_store_list=" + (session.dir() / "dlc_store.json").string()}))
      << error;
  ASSERT_EQ(session.Finish(&error), 0) << error;
  const std::vector<Json::Value> lines = sandbox::ScriptedGameLines(session);
  bool done = false;
  for (const Json::Value& line : lines) {
    run->dump += line.toStyledString();
    if (line.isMember("call")) {
      run->answers[line["call"].asString()] = line["answer"].asInt();
      run->events[line["call"].asString()] = line["event"].asInt();
    }
    if (line.isMember("unanswered")) ADD_FAILURE() << line.toStyledString();
    if (line.isMember("tally")) run->tally = line["tally"];
    if (line.isMember("done")) done = line["done"].asBool();
  }
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(done) << run->dump;
}

// What each operation's header promises: the code the call answers (for an
// operation that answers a bool or an object, 0 for true or an object and 1
// for false or null), and for an answer of 0 the one event that follows when
// an event answers the operation (none after a refusal).
struct ContractCase {
  const char* name;
  int answer;
};

void ExpectPromises(const ContractRun& run, const ContractCase* cases,
                    size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ContractCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run.answers.count(c.name)) << run.dump;
    EXPECT_EQ(run.answers.at(c.name), c.answer);
    const bool answered_by_event = run.events.at(c.name) != 0;
    EXPECT_EQ(run.tally[c.name].asInt(),
              c.answer == 0 && answered_by_event ? 1 : 0)
        << "an answer of 0 is followed by one event, a refusal by none";
  }
}

template <size_t N>
void ExpectContracts(const ContractState& state,
                     const ContractCase (&cases)[N]) {
  std::vector<std::string> names;
  for (const ContractCase& c : cases) names.push_back(c.name);
  ContractRun run;
  RunContract(state, names, &run);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) {
    return;
  }
  ExpectPromises(run, cases, N);
}

constexpr int kOfflineMode = 8;
constexpr int kInvalidParam = 2;
constexpr int kFileNotFound = 1000;
constexpr int kFileIndexOutOfRange = 1008;
constexpr int kNetChannelInitializeFailed = 2001;
constexpr int kProductIsNotExist = 8004;
constexpr int kOrderIdIsNotExist = 8005;
constexpr int kNetworkInitializeFailed = 15001;
constexpr int kNoDataToRead = 15003;
constexpr int kDataLengthOutOfRange = 15010;
constexpr int kCaptureInitFailed = 20001;
constexpr int kCaptureNotRecording = 20004;
constexpr int kCaptureInvalidData = 20008;
constexpr int kChannelNotJoined = 20011;

// After VelkPrepareEnvironment, before VelkInitialize, the platform
// enabling the network module.
const ContractCase kBeforeInitializeCases[] = {
    {"factory", 0},
    {"send_data", kNetworkInitializeFailed},
    {"send_reliable", kNetworkInitializeFailed},
    {"read_data", kNetChannelInitializeFailed},
    {"data_ready", kFailure},
};

// With the platform offline (most answer 8, kResultOfflineMode), the network
// module off: offline comes before every other test.
const ContractCase kOfflineCases[] = {
    {"update_friends", kOfflineMode},
    {"friend_metadata", kOfflineMode},
    {"set_my_metadata", kOfflineMode},
    {"clear_my_metadata", kOfflineMode},
    {"invite_line", kOfflineMode},
    {"report_played_with", kOfflineMode},
    {"friend_played_games", kOfflineMode},
    {"coplay_list", kOfflineMode},
    {"coplay_time", kOfflineMode},
    {"coplay_games", kOfflineMode},
    {"users_info", kOfflineMode},
    {"invite_detail", kOfflineMode},
    {"cancel_invite", kOfflineMode},
    // Answered from the local store.
    {"player_achievements", 0},
    {"global_achievements", kOfflineMode},
    {"player_stats", kOfflineMode},
    {"global_stats", kOfflineMode},
    {"number_of_players", kOfflineMode},
    // OpenLeaderboard hands out no board offline: the game's call answers 1.
    {"find_leaderboard", kFailure},
    {"create_leaderboard", kOfflineMode},
    {"session_ticket", kOfflineMode},
    {"banned_status", kOfflineMode},
    {"authenticate_url", kOfflineMode},
    {"all_assets", kOfflineMode},
    {"all_products", kOfflineMode},
    {"zone_list", kOfflineMode},
    {"user_room_list", kOfflineMode},
    // No room handle offline: the game's call answers 1.
    {"create_room", kFailure},
    {"server_list", kOfflineMode},
    {"favorite_servers", kOfflineMode},
    {"wish_play_state", kOfflineMode},
    // Not refused: the list comes from the platform client's file.
    {"subscribed_works", 0},
    {"purchasable_products", kOfflineMode},
    {"rooms_in_zone", kOfflineMode},
    {"server_players", kOfflineMode},
    {"query_works", kOfflineMode},
    {"search_works", kOfflineMode},
    {"favorite_works", kOfflineMode},
    {"subscribe_works", kOfflineMode},
    {"modify_favorites", kOfflineMode},
    {"vote_work", kOfflineMode},
    {"remove_work", kOfflineMode},
    {"accept_session", kOfflineMode},
    {"send_data", kOfflineMode},
    {"send_reliable", kOfflineMode},
    {"block_type", kOfflineMode},
    {"unblock_type", kOfflineMode},
    {"close_session", kOfflineMode},
    {"resolve_hostname", kOfflineMode},
    {"session_state", kFailure},  // never reported
    {"create_voice_channel", kOfflineMode},
    {"open_voice_channel", kOfflineMode},
    {"query_quota", kOfflineMode},
    {"publish_storage", kOfflineMode},
    {"open_stream_file", kFailure},  // no stream file offline
    {"list_stream_files", kOfflineMode},
    {"rename_stream_file", kOfflineMode},
    {"delete_stream_file", kOfflineMode},
    {"check_dlcs", 0},  // always posted
    {"install_dlc", kFailure},
    {"purchase_products", kOfflineMode},
    {"purchase_to_assets", kOfflineMode},
    {"finish_order", kOfflineMode},
};

// Online with the network module, with arguments the headers refuse before
// anything is sent.
const ContractCase kBadArgumentCases[] = {
    {"bad_friend_metadata", kInvalidParam},
    {"bad_set_my_metadata", kInvalidParam},
    {"bad_invite_line", kInvalidParam},
    {"bad_report_played_with", kInvalidParam},
    {"bad_friend_played_games", kInvalidParam},
    {"bad_coplay_time", kInvalidParam},
    {"bad_users_info", kInvalidParam},
    {"bad_authenticate_url", kInvalidParam},
    {"bad_create_leaderboard", kInvalidParam},
    {"bad_server_list", kInvalidParam},
    {"bad_server_players", kInvalidParam},
    {"bad_rooms_in_zone", kInvalidParam},
    {"bad_modify_favorites", kInvalidParam},
    {"bad_accept_session", kInvalidParam},
    {"bad_send_data", kInvalidParam},
    {"big_send_data", kDataLengthOutOfRange},
    {"bad_send_reliable", kInvalidParam},
    {"big_send_reliable", kDataLengthOutOfRange},
    {"bad_data_ready", kFailure},
    {"bad_read_data", kInvalidParam},
    {"bad_block_type", kInvalidParam},
    {"bad_unblock_type", kInvalidParam},
    {"bad_close_session", kInvalidParam},
    {"bad_resolve_hostname", kInvalidParam},
    {"bad_open_voice_channel", kInvalidParam},
    {"bad_voice_users", kInvalidParam},
    {"bad_voice_add_users", kInvalidParam},
    {"bad_voice_speaking_users", kInvalidParam},
    {"bad_voice_nickname", kInvalidParam},
    {"bad_capture_duration", kInvalidParam},
    // No capture device was set up: that is told before the arguments.
    {"bad_captured_data", kCaptureInitFailed},
    {"bad_capture_spec", kInvalidParam},
    {"bad_decode_voice", kInvalidParam},
    {"garbage_decode_voice", kCaptureInvalidData},
    {"bad_open_file", kFileNotFound},
    {"bad_remove_file", kFileNotFound},
    {"bad_list_files", kFailure},
    {"bad_file_timestamp", kFailure},
    {"bad_file_index", kFileIndexOutOfRange},
    {"bad_sync_option", kFailure},
    {"bad_file_read", kFailure},
    {"bad_dlc_index", kFailure},
    {"bad_dlc_info", kFailure},
    {"bad_product_info", kInvalidParam},
    {"bad_purchase_products", kInvalidParam},
    {"bad_purchase_to_assets", kInvalidParam},
};

// Online with the network module, without what a contract says comes first:
// no session with the peer and no package from it, a voice channel the
// player has not joined and no capture set up, an open file, no product list
// and no order.
const ContractCase kWithoutPrerequisiteCases[] = {
    {"close_session", kInvalidParam},
    {"read_data", kNoDataToRead},
    {"data_ready", kFailure},
    {"voice_leave", kChannelNotJoined},
    {"voice_users", kChannelNotJoined},
    {"voice_add_users", kChannelNotJoined},
    {"voice_remove_users", kChannelNotJoined},
    {"voice_close_channel", kChannelNotJoined},
    {"voice_self_speaking", kChannelNotJoined},
    {"voice_set_speaking_state", kChannelNotJoined},
    {"voice_speaking_state", kChannelNotJoined},
    {"voice_speaking_users", kChannelNotJoined},
    {"captured_data", kCaptureInitFailed},  // before the first start
    {"stop_capturing", kCaptureNotRecording},
    {"start_capturing", kCaptureInitFailed},
    // Posted all the same: the event tells what a closed file gave.
    {"closed_file_read", 0},
    {"closed_file_write", 0},
    {"product_info", kProductIsNotExist},
    {"purchase_products", kProductIsNotExist},
    {"finish_order", kOrderIdIsNotExist},
};

// Online, the platform leaving the network module off (no `need_network`):
// every network call that acts on sessions says so.
const ContractCase kWithoutNetworkModuleCases[] = {
    {"accept_session", kNetworkInitializeFailed},
    {"send_data", kNetworkInitializeFailed},
    {"send_reliable", kNetworkInitializeFailed},
    {"block_type", kNetworkInitializeFailed},
    {"unblock_type", kNetworkInitializeFailed},
    {"close_session", kNetworkInitializeFailed},
    {"read_data", kNetChannelInitializeFailed},
    {"data_ready", kFailure},
};

// After VelkFinalize: no factory, and the library does not start again.
const ContractCase kAfterFinalizeCases[] = {
    {"factory", kFailure},
    {"prepare_again", kFailure},
    {"initialize_again", kFailure},
    {"finalize_again", 0},
};

TEST(ContractTest, BeforeInitializeOperationsAnswerWhatTheirHeadersPromise) {
  ExpectContracts({"velk_fb_pre", 7192, Phase::kBeforeInitialize, false, true},
                  kBeforeInitializeCases);
}

TEST(ContractTest, OfflineEveryOperationAnswersWhatItsHeaderPromises) {
  ExpectContracts({"velk_fb_off", 7190, Phase::kInitialized, true, false},
                  kOfflineCases);
}

TEST(ContractTest, RefusedArgumentsAnswerWhatTheirHeadersPromise) {
  ExpectContracts({"velk_fb_bad", 7191, Phase::kInitialized, false, true},
                  kBadArgumentCases);
}

TEST(ContractTest, MissingPrerequisitesAnswerWhatTheirHeadersPromise) {
  ExpectContracts({"velk_fb_first", 7193, Phase::kInitialized, false, true},
                  kWithoutPrerequisiteCases);
}

TEST(ContractTest, WithoutTheNetworkModuleItsCallsAnswerWhatTheHeaderPromises) {
  ExpectContracts({"velk_fb_nonet", 7195, Phase::kInitialized, false, false},
                  kWithoutNetworkModuleCases);
}

TEST(ContractTest, AfterFinalizeTheEntryPointsAnswerWhatTheHeaderPromises) {
  ExpectContracts({"velk_fb_fin", 7194, Phase::kAfterFinalize, false, false},
                  kAfterFinalizeCases);
}

INSTANTIATE_TEST_SUITE_P(Backends, FailingBackendTest,
                         ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           switch (info.param.kind) {
                             case Failing::kRefusesTls:
                               return std::string("RefusesTls");
                             case Failing::kDown:
                               return std::string("Down");
                             case Failing::kGarbage:
                               return std::string("Garbage");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace velk
