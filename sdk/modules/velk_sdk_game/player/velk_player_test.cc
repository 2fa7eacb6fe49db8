/*
 * Checks how a VelkPlayer built on a null implementation behaves. A table of calls runs against
 * one such player, and each call must give its neutral answer and leave the caller's string as it
 * was. A separate test turns the revenue limit on in the process-wide online-time manager and
 * compares the empty player with the one from Instance(), which does report the limit.
 */
#include "sdk/modules/velk_sdk_game/player/velk_player.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"

namespace velk {
namespace {

// Fails as soon as the class gains a data member beside the shared pointer. The int is arbitrary:
// in the common standard libraries a shared_ptr has the same size whatever it points to.
TEST(VelkPlayerTest, HoldsOnlyItsImplementation) {
  EXPECT_EQ(sizeof(VelkPlayer), sizeof(void*) + sizeof(std::shared_ptr<int>));
}

using Answer = std::variant<std::monostate, VelkResult, bool, uint64_t, float>;

// What the caller handed in, which no operation without an implementation
// may change.
struct Outputs {
  // Starts non-empty, so that a call that clears the string is caught as well as one that writes
  // to it.
  VelkString text{"kept"};
};

TEST(VelkPlayerTest, WithoutImplementationEveryOperationAnswersNeutrally) {
  const VelkSessionTicket ticket{VelkString("ticket")};
  const VelkString user_data("data");
  struct Case {
    const char* operation;
    // A std::function rather than a plain function pointer, because some of the lambdas capture
    // `ticket` and `user_data` by reference. Both locals outlive the loop that makes the calls.
    std::function<Answer(VelkPlayer&, Outputs&)> call;
    // Variants are equal only when they hold the same alternative and the same value, so a
    // VelkResult never matches a bool or a number. Operations that return nothing answer
    // monostate, which shows only that the call came back.
    Answer expected;
  } cases[] = {
      {"AlreadyLoggedIn",
       [](VelkPlayer& p, Outputs&) { return Answer(p.AlreadyLoggedIn()); },
       false},
      {"GetVelkID",
       [](VelkPlayer& p, Outputs&) { return Answer(p.GetVelkID().id); },
       uint64_t{0}},
      {"GetPlayerDataPath",
       [](VelkPlayer& p, Outputs& o) {
         return Answer(p.GetPlayerDataPath(&o.text));
       },
       kFailure},
      {"AsyncAcquireSessionTicket",
       [&](VelkPlayer& p, Outputs&) {
         return Answer(p.AsyncAcquireSessionTicket(user_data));
       },
       kFailure},
      {"AsyncStartSessionWithPlayer",
       [&](VelkPlayer& p, Outputs&) {
         return Answer(p.AsyncStartSessionWithPlayer(ticket, 7, user_data));
       },
       kFailure},
      {"TerminateSessionOfPlayer",
       [](VelkPlayer& p, Outputs&) {
         p.TerminateSessionOfPlayer(7);
         return Answer();
       },
       std::monostate()},
      {"AbandonSessionTicket",
       [&](VelkPlayer& p, Outputs&) {
         p.AbandonSessionTicket(ticket);
         return Answer();
       },
       std::monostate()},
      {"GetPlayerName",
       [](VelkPlayer& p, Outputs& o) {
         return Answer(p.GetPlayerName(&o.text));
       },
       kFailure},
      {"IsGameRevenueLimited",
       [](VelkPlayer& p, Outputs&) { return Answer(p.IsGameRevenueLimited()); },
       false},
      {"GetRateOfGameRevenue",
       [](VelkPlayer& p, Outputs&) { return Answer(p.GetRateOfGameRevenue()); },
       1.0f},
      {"AsyncQueryPlayerBannedStatus",
       [&](VelkPlayer& p, Outputs&) {
         return Answer(p.AsyncQueryPlayerBannedStatus(user_data));
       },
       kFailure},
      {"AsyncGetAuthenticateURL",
       [&](VelkPlayer& p, Outputs&) {
         return Answer(
             p.AsyncGetAuthenticateURL(VelkString("https://a"), user_data));
       },
       kFailure},
      {"GetPlayerMetadata",
       [](VelkPlayer& p, Outputs& o) {
         return Answer(
             p.GetPlayerMetadata(VelkString("velk_open_id"), &o.text));
       },
       kFailure},
      {"Init", [](VelkPlayer& p, Outputs&) { return Answer(p.Init()); }, false},
      {"UpdatePlatformState",
       [](VelkPlayer& p, Outputs&) {
         p.UpdatePlatformState(2);
         return Answer();
       },
       std::monostate()},
      {"SetRateOfGameRevenue",
       [](VelkPlayer& p, Outputs&) {
         // The GetRateOfGameRevenue case has already run by now, so it can't notice this 0.5. The
         // check after the loop does.
         p.SetRateOfGameRevenue(0.5f);
         return Answer();
       },
       std::monostate()},
      {"SetPlayerMetadata",
       [](VelkPlayer& p, Outputs&) {
         // The list has one pair in it, so the expected kFailure is not just the answer to an
         // empty list.
         VelkArray<VelkKeyValue> pairs;
         pairs.push_back({VelkString("velk_open_id"), VelkString("x")});
         return Answer(p.SetPlayerMetadata(pairs));
       },
       kFailure},
  };
  // One player serves the whole table in order, so anything a setter managed to store would still
  // be there for later cases.
  VelkPlayer shell(nullptr);
  for (const Case& c : cases) {
    // Made anew for each case, so a changed string is blamed on the operation that changed it.
    Outputs outputs;
    EXPECT_EQ(c.call(shell, outputs), c.expected) << c.operation;
    EXPECT_STREQ(outputs.text.c_str(), "kept") << c.operation;
  }
  // What was set through the shell stays unseen: the rate is still full.
  EXPECT_FLOAT_EQ(shell.GetRateOfGameRevenue(), 1.0f);
}

// The online-time manager limits a player who is not an adult; a player
// without an implementation is still never reported as limited.
TEST(VelkPlayerTest, RevenueLimitNeedsThePlayersImplementation) {
  VelkGameOnlineTimeMgr& online_time = VelkGameOnlineTimeMgr::Instance();
  // A count from the command line, so the checker asks no service.
  online_time.SetLocalGameOnlineTime(10);
  online_time.UpdatePlayerAdultInfo(false);
  // Without a limit in force the next check would pass whatever the player did, so the test stops
  // here if there is none.
  ASSERT_TRUE(online_time.IsGameRevenueLimited());
  EXPECT_FALSE(VelkPlayer(nullptr).IsGameRevenueLimited());
  // Same limit, same moment: the only difference from the line above is that this player has an
  // implementation.
  EXPECT_TRUE(VelkPlayer::Instance().IsGameRevenueLimited());
  // The manager outlives this test, so a limit left on would reach other tests in the same
  // process.
  online_time.Stop();
  online_time.UpdatePlayerAdultInfo(true);
}

}  // namespace
}  // namespace velk
