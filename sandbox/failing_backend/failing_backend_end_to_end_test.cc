// A game on the public headers under the sandbox platform client calls every
// asynchronous backend operation against a backend that refuses TLS (a
// certificate no CA vouches for), one that is down and one whose replies are
// garbage: each call is answered by exactly one event with the failure code
// of a failed exchange, and the refused certificate is logged once. Against a
// backend that works, each operation's contract is checked offline and with
// arguments it refuses: the answer its header promises, and an event only
// after a 0.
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
// answered and how many events came for it.
struct ContractRun {
  std::map<std::string, int> answers;
  Json::Value tally;
  std::string dump;
};

// Runs the scripted game once, against a backend that works, calling each of
// `names` in turn; the platform says it is offline when `offline` is set.
void RunContract(const char* session_name, uint64_t game_id_base, bool offline,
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
  SandboxSession session(session_name);
  sandbox::PointSessionAtBackend(&session, *backend);
  sandbox::SandboxPlayer player = kPlayer;
  player.offline = offline;
  Json::Value calls(Json::arrayValue);
  for (const std::string& name : names) {
    calls.append(sandbox::ScriptedCall("call", {{"name", name}}));
  }
  // A late or stray event would come within this second.
  calls.append(sandbox::ScriptedCall("sleep", {{"ms", 1000}}));
  calls.append(sandbox::ScriptedCall("tally"));
  const uint64_t game_id =
      game_id_base + static_cast<uint64_t>(getpid() % 100000) * 10;
  ASSERT_TRUE(sandbox::StartScriptedGame(&session, backend.get(), game, game_id,
                                         player, calls,
                                         Json::Value(Json::arrayValue), &error))
      << error;
  ASSERT_EQ(session.Finish(&error), 0) << error;
  const std::vector<Json::Value> lines = sandbox::ScriptedGameLines(session);
  for (const Json::Value& line : lines) {
    run->dump += line.toStyledString();
    if (line.isMember("call")) {
      run->answers[line["call"].asString()] = line["answer"].asInt();
    }
    if (line.isMember("unanswered")) ADD_FAILURE() << line.toStyledString();
    if (line.isMember("tally")) run->tally = line["tally"];
  }
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(lines.back()["done"].asBool()) << run->dump;
}

// What each operation's header promises: the code the call answers, and for
// an answer of 0 the one event that follows (none after a refusal).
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
    EXPECT_EQ(run.tally[c.name].asInt(), c.answer == 0 ? 1 : 0)
        << "an answer of 0 is followed by one event, a refusal by none";
  }
}

template <size_t N>
std::vector<std::string> NamesOf(const ContractCase (&cases)[N]) {
  std::vector<std::string> names;
  for (const ContractCase& c : cases) names.push_back(c.name);
  return names;
}

constexpr int kOfflineMode = 8;
constexpr int kInvalidParam = 2;

// With the platform offline (most answer 8, kResultOfflineMode).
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
};

// Online, with arguments the headers refuse before anything is sent.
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
};

TEST(ContractTest, OfflineEveryOperationAnswersWhatItsHeaderPromises) {
  ContractRun run;
  RunContract("velk_fb_off", 7190, true, NamesOf(kOfflineCases), &run);
  if (HasFatalFailure() || IsSkipped()) return;
  ExpectPromises(run, kOfflineCases, std::size(kOfflineCases));
}

TEST(ContractTest, RefusedArgumentsAnswerWhatTheirHeadersPromise) {
  ContractRun run;
  RunContract("velk_fb_bad", 7191, false, NamesOf(kBadArgumentCases), &run);
  if (HasFatalFailure() || IsSkipped()) return;
  ExpectPromises(run, kBadArgumentCases, std::size(kBadArgumentCases));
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
