/*
 * Exercises the credential store on its own and against a sandbox backend. The plain tests build a
 * local store and check input validation, the refresh clock and record order without a server. The
 * fixture tests start a backend on localhost, hand the store an issued credential, trigger a fetch
 * and poll until the worker's effect shows. The ticket slots, CommonInfo values and QoS hook
 * outlive a single store, so tests that change them set a known state first or put them back
 * afterwards.
 */
#include "sdk/modules/velk_share/service/appstore_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/test_log_capture.h"

namespace velk {
namespace {

using appstore::GameAuthorityInfo;
using appstore::GameAuthorityInfoList;
using appstore::PlatformTicketRecord;

// Three different values, so an id copied into the wrong field makes a comparison fail.
constexpr uint64_t kXkqId = 424242;
constexpr uint64_t kVelkId = 777;
constexpr uint64_t kGameId = 31337;

// Builds the store's record from what the sandbox issued. 16 key bytes are copied into the 17-byte
// field, leaving the last one 0; the randoms and expiry time also stay 0.
GameAuthorityInfo FromIssued(const sandbox::IssuedGameCredential& c) {
  GameAuthorityInfo info;
  info.game_id = c.game_id;
  info.velk_id = c.velkid;
  info.game_credential.game_id = c.game_id;
  info.game_credential.velk_id = c.velkid;
  info.game_credential.key_id = c.key_id;
  std::memcpy(info.game_credential.session_key.data(), c.session_key.data(),
              16);
  info.game_credential.ticket_len =
      static_cast<uint32_t>(c.encrypted_ticket.size());
  std::memcpy(info.game_credential.encrypted_game_ticket.data(),
              c.encrypted_ticket.data(), c.encrypted_ticket.size());
  return info;
}

// A record that passes each check once the account id is kXkqId. The tests copy it and spoil one
// field at a time, so a refusal can be traced to that field.
PlatformTicketRecord GoodPlatformTicket() {
  PlatformTicketRecord r;
  r.xkq_id = kXkqId;
  r.ticket_len = 3;
  r.ticket = {1, 2, 3};
  r.session_key[0] = 9;
  return r;
}

// One bad argument per call, with the other one valid, so both halves of the check are covered.
// The numbers 10 and 11 are the keys under which the store files host and port.
TEST(AppstoreInfoTest, InitializeNeedsHostAndPort) {
  service::LogCapture log;
  AppstoreInfo store;
  EXPECT_FALSE(store.Initialize("", 443));
  EXPECT_FALSE(store.Initialize("backend.velk.test", 0));
  EXPECT_EQ(log.Count("[AppstoreInfo]Initialize, input param is invalid"), 2);
  EXPECT_TRUE(store.Initialize("backend.velk.test", 8443));
  EXPECT_EQ(CommonInfo::Instance().GetStringValue(10), "backend.velk.test");
  EXPECT_EQ(CommonInfo::Instance().GetIntValue(11), 8443);
}

TEST(AppstoreInfoTest, PlatformTicketIsCheckedBeforeItReachesTheSlot) {
  // Clears what an earlier test may have left, so that a user_id of 0 below proves that a refused
  // record never reached the slot.
  share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
  AppstoreInfo store;
  // With no account the call ends with 1 before it looks at the record, which is why a good record
  // is used.
  CommonInfo::Instance().SetLongValue(10, 0);
  EXPECT_EQ(store.UpdateVelkTicket(GoodPlatformTicket()), 1);

  uint64_t qos_user = 0;
  service::SetQosUserIdHook([&](uint64_t id) { qos_user = id; });
  CommonInfo::Instance().SetLongValue(10, kXkqId);
  PlatformTicketRecord other_user = GoodPlatformTicket();
  other_user.xkq_id = kXkqId + 1;
  PlatformTicketRecord leading = GoodPlatformTicket();
  leading.leading_word = 1;
  PlatformTicketRecord empty = GoodPlatformTicket();
  empty.ticket_len = 0;
  PlatformTicketRecord oversized = GoodPlatformTicket();
  // One more than the 256-byte ticket field holds.
  oversized.ticket_len = 257;
  for (const PlatformTicketRecord& bad :
       {other_user, leading, empty, oversized}) {
    EXPECT_EQ(store.UpdateVelkTicket(bad), 2);
    EXPECT_EQ(share::GetPlatformTicketSlot().user_id, 0u);
  }
  // The user id reached the QoS hook although the four records were refused, because the store
  // reports it before checking the record.
  EXPECT_EQ(qos_user, kXkqId);

  ASSERT_EQ(store.UpdateVelkTicket(GoodPlatformTicket()), 0);
  share::PlatformTicketSlotRecord slot = share::GetPlatformTicketSlot();
  EXPECT_EQ(slot.user_id, kXkqId);
  EXPECT_EQ(slot.ticket_length, 3);
  EXPECT_EQ(slot.session_key[0], 9);
  PlatformTicketRecord kept;
  EXPECT_TRUE(store.GetVelkTicketInfo(&kept));
  EXPECT_EQ(kept.xkq_id, kXkqId);
  // The hook captures the local qos_user by reference, so it has to be removed before this
  // function returns.
  service::SetQosUserIdHook(nullptr);
  share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
  CommonInfo::Instance().SetLongValue(10, 0);
}

TEST(AppstoreInfoTest, RefreshRunsOnlyStrictlyAfterSixHours) {
  struct {
    uint64_t now;
    bool refreshes;
  } kSteps[] = {
      {1000, false},                 // the first call only starts the clock
      {1000 + 21600000, false},      // exactly six hours
      {1000 + 21600001, true},       // one millisecond later
      {1000 + 21600001 + 5, false},  // the clock moved with the refresh
  };
  // Initialize is not called, so the mode is 0 and no game is known: a refresh shows up as the
  // single line with id 0. The query behind it is then refused, so no backend is needed.
  AppstoreInfo store;
  for (const auto& step : kSteps) {
    // A new capture per step, so each count covers one Update call.
    service::LogCapture log;
    store.Update(step.now);
    EXPECT_EQ(log.Count("[AppstoreInfo]Update, update game ticket[0]"),
              step.refreshes ? 1 : 0)
        << step.now;
  }
}

TEST(AppstoreInfoTest, RecordsAreCopiedInGameIdOrder) {
  AppstoreInfo store;
  GameAuthorityInfo out;
  out.velk_id = 5;
  EXPECT_EQ(store.GetGameAuthorityInfo(9, &out), 1);
  EXPECT_EQ(out.velk_id, 5u);  // untouched
  GameAuthorityInfoList all;
  EXPECT_EQ(store.GetAllGameAuthorityInfo(&all), 1);
  // Added as 20 and then 10, so the expected order 10, 20 can only come from sorting by id, not
  // from insertion.
  GameAuthorityInfo b;
  b.game_id = 20;
  GameAuthorityInfo a;
  a.game_id = 10;
  store.AddGameAuthorityInfo(b);
  store.AddGameAuthorityInfo(a);
  ASSERT_EQ(store.GetAllGameAuthorityInfo(&all), 0);
  ASSERT_EQ(all.count, 2u);
  EXPECT_EQ(all.items[0].game_id, 10u);
  EXPECT_EQ(all.items[1].game_id, 20u);
}

class AppstoreRefreshTest : public ::testing::Test {
 protected:
  // The order matters. The CA goes into the settings before the backend starts, while the probe
  // address has to wait until the backend's port is known, hence the two SetServiceSettings calls.
  // The account id is set last, since queries are refused without it.
  void SetUp() override {
    auto settings = service::GetServiceSettings();
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    service::SetServiceSettings(settings);
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    // The probe after a failed fetch goes to the sandbox, not the internet.
    settings.network_probe_url =
        "https://localhost:" + std::to_string(backend_->port()) + "/echo";
    service::SetServiceSettings(settings);
    service::ServiceEndpointInit();
    ASSERT_TRUE(store_.Initialize("localhost", backend_->port()));
    CommonInfo::Instance().SetLongValue(10, kXkqId);
  }
  // The game slot and the account id are shared by the process, and a leftover credential would be
  // visible to later tests.
  void TearDown() override {
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
    CommonInfo::Instance().SetLongValue(10, 0);
  }

  // Waits (bounded) for the pool's fetch to finish: the backend has answered
  // and the store has had time to take the reply.
  bool WaitForKeyId(uint64_t key_id) {
    // 500 tries with 10 ms pauses give the fetch about five seconds. The key id is what tells a
    // renewed record from the old one, as both have the same game id.
    for (int i = 0; i < 500; ++i) {
      GameAuthorityInfo info;
      if (store_.GetGameAuthorityInfo(kGameId, &info) == 0 &&
          info.game_credential.key_id == key_id) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Declared before store_, so it is destroyed after it.
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  AppstoreInfo store_;
};

// Follows a renewal from end to end: the call goes out under the first credential, and the reply
// then replaces both record and slot. Checking the slot right after the wait works because the
// store writes it before the record, under the same lock.
TEST_F(AppstoreRefreshTest, FetchedCredentialReplacesTheSlotForLaterCalls) {
  backend_->IssuePlatformTicket(kXkqId, kVelkId);
  sandbox::IssuedGameCredential first =
      backend_->IssueGameCredential(kVelkId, kGameId);
  ASSERT_EQ(store_.UpdateGameTicket(FromIssued(first)), 0);
  EXPECT_EQ(share::GetGameTicketSlot().key_id, first.key_id);

  service::LogCapture log;
  ASSERT_NE(store_.QueryGameAuthorityInfo(kGameId), 0u);
  // The sandbox numbers its keys: the fetch issues the next one.
  ASSERT_TRUE(WaitForKeyId(first.key_id + 1)) << log.All();
  share::GameTicketSlotRecord slot = share::GetGameTicketSlot();
  EXPECT_EQ(slot.key_id, first.key_id + 1);
  EXPECT_EQ(slot.user_id, kVelkId);
  auto calls = backend_->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "AppStoreServer.QueryUserGame");
  EXPECT_EQ(calls.back().userid, kVelkId);  // sent under the old credential
  // The new session key never reached a log line.
  std::string key(reinterpret_cast<const char*>(slot.session_key.data()), 16);
  EXPECT_EQ(log.All().find(key), std::string::npos);
}

// No platform ticket is issued here, unlike in the test above, so the backend cannot map the
// account to a velk id and answers with an error result.
TEST_F(AppstoreRefreshTest, RefusedFetchLeavesTheCredential) {
  // The backend knows no velk id for this account: a non-zero result.
  sandbox::IssuedGameCredential first =
      backend_->IssueGameCredential(kVelkId, kGameId);
  ASSERT_EQ(store_.UpdateGameTicket(FromIssued(first)), 0);
  service::LogCapture log;
  ASSERT_NE(store_.QueryGameAuthorityInfo(kGameId), 0u);
  // A refused fetch changes no record, so its log line is the signal to wait for, again for about
  // five seconds.
  for (int i = 0;
       i < 500 && log.Count("DoQueryGameAuthorityInfo, result = [") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(
      log.Count("[AppstoreInfo]DoQueryGameAuthorityInfo, result = [2000001]"),
      1);
  EXPECT_EQ(share::GetGameTicketSlot().key_id, first.key_id);
}

TEST_F(AppstoreRefreshTest, QueryNeedsAnAccountAndAGame) {
  CommonInfo::Instance().SetLongValue(10, 0);
  // A new store has no cached account id and must read the 0 from CommonInfo. That failed call
  // leaves the cache at 0, so the second one picks up kXkqId and is refused for the game id alone.
  AppstoreInfo fresh;
  EXPECT_EQ(fresh.QueryGameAuthorityInfo(kGameId), 0u);
  CommonInfo::Instance().SetLongValue(10, kXkqId);
  EXPECT_EQ(fresh.QueryGameAuthorityInfo(0), 0u);
}

}  // namespace
}  // namespace velk
