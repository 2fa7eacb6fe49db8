/*
 * Keeps the platform ticket and the game credentials in memory, mirrors them into the ticket
 * slots, and renews the credentials on a timer. Update posts one fetch per game through
 * QueryGameAuthorityInfo; a pool worker then runs DoQueryGameAuthorityInfo, and an accepted reply
 * ends in records_. Outside client mode the reply passes through UpdateGameTicket as well, which
 * also rewrites the game slot. Shared state sits behind lock_, which is taken again by nested
 * calls and is not held during the network request. Initialize should come first, because it reads
 * the SDK mode that decides between these two paths.
 */
#include "sdk/modules/velk_share/service/appstore_info.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/tea_cipher.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_lock.h"
#include "sdk/modules/velk_share/service/service_log.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/velk_http_client.h"
#include "velk/share/proto/cs/appstore_message.pb.h"

namespace velk {

using appstore::GameAuthorityInfo;
using appstore::GameCredentialRecord;

namespace {

// Has the same number as the host key below, but this one is read with GetLongValue while the host
// is written with SetStringValue.
constexpr uint32_t kKeyXkqId = 10;
constexpr uint32_t kKeyServiceHost = 10;
constexpr uint32_t kKeyServicePort = 11;
constexpr int kSdkModeClient = 2;
// The call's status meaning the backend refused the caller outright; the
// network is then known to work.
constexpr int kNoProbeStatus = 485;

// Flattens a record into the slot layout. UpdateGameTicket passes records on unchecked, so the
// ticket length is capped here at the 1024-byte field: a ticket_len of 2000 becomes 1024, which
// also fits the 16-bit slot field. The arrays are copied whole, so bytes past the ticket length
// travel too and readers must go by ticket_length.
share::GameTicketSlotRecord ToSlot(const GameAuthorityInfo& info) {
  share::GameTicketSlotRecord r;
  const GameCredentialRecord& c = info.game_credential;
  r.game_id = info.game_id;
  r.user_id = info.velk_id;
  r.credential_user_id = c.velk_id;
  r.credential_game_id = c.game_id;
  r.key_id = c.key_id;
  std::memcpy(r.session_key.data(), c.session_key.data(), r.session_key.size());
  r.ticket_length = static_cast<uint16_t>(
      std::min<uint32_t>(c.ticket_len, c.encrypted_game_ticket.size()));
  std::memcpy(r.encrypted_game_ticket.data(), c.encrypted_game_ticket.data(),
              r.encrypted_game_ticket.size());
  r.client_random = c.client_random;
  r.server_random = c.server_random;
  r.ticket_expire_time = c.ticket_expire_time;
  return r;
}

}  // namespace

class AppstoreInfo::Pimpl {
 public:
  bool Initialize(const std::string& host, int32_t port);
  int UpdateVelkTicket(const PlatformTicketRecord& record);
  int UpdateGameTicket(const GameAuthorityInfo& record);
  uint32_t QueryGameAuthorityInfo(uint64_t game_id);
  int GetGameAuthorityInfo(uint64_t game_id, GameAuthorityInfo* out);
  int GetAllGameAuthorityInfo(GameAuthorityInfoList* out);
  bool GetVelkTicketInfo(PlatformTicketRecord* out);
  void Update(uint64_t now_ms);
  void AddGameAuthorityInfo(const GameAuthorityInfo& record);
  const frame_work::DueTime& next_refresh() const { return next_refresh_; }

 private:
  void DoQueryGameAuthorityInfo(uint64_t game_id, uint32_t tag);
  uint32_t AddGameAuthorityInfo(const velk::UserGameInfo& info,
                                uint32_t client_random);
  static bool IsNetworkAvailable();

  service::CriticalSection lock_;
  uint64_t xkq_id_ = 0;
  // The last record that passed the checks in UpdateVelkTicket; a default record until then.
  PlatformTicketRecord platform_ticket_;
  // Keyed by game id, so a newer record for a game replaces the older one and listings come out in
  // ascending id order.
  std::map<uint64_t, GameAuthorityInfo> records_;
  // Stays 0 until Initialize runs, and 0 takes the non-client branches.
  int32_t sdk_mode_ = 0;
  // The game whose credential was last written to the slot by UpdateGameTicket. Outside client
  // mode it is the one game that Update renews; while it is 0, the query is turned down before a
  // task is posted.
  uint64_t own_game_id_ = 0;
  bool refresh_started_ = false;
  uint64_t last_refresh_ms_ = 0;
  // The frame from which Update has a refresh to make (or its start to
  // note): frames before it take no lock. Set under `lock_`.
  frame_work::DueTime next_refresh_;
};

// Accepts ports 1 to 65535, which makes the later narrowing to 16 bits lossless. A refused call
// returns before it changes the stored host, port or mode.
bool AppstoreInfo::Pimpl::Initialize(const std::string& host, int32_t port) {
  if (host.empty() || port <= 0 || port > 65535) {
    VELK_SERVICE_ERROR("[AppstoreInfo]Initialize, input param is invalid");
    return false;
  }
  CommonInfo::Instance().SetStringValue(kKeyServiceHost, host);
  CommonInfo::Instance().SetIntValue(kKeyServicePort, port);
  {
    // The inner block releases the lock before InitService, so the endpoint setup does not run
    // under it.
    service::ScopedLock hold(&lock_);
    sdk_mode_ = VelkSDKGlobal::Instance().GetVelkSDKType();
  }
  service::InitService(host, static_cast<uint16_t>(port),
                       service::GetServiceSettings().service_scheme);
  return true;
}

// Returns 0 on success, 1 when no account id is set and 2 when the record fails its checks. The
// account id is read afresh on each call, so this is where a changed account is picked up.
int AppstoreInfo::Pimpl::UpdateVelkTicket(const PlatformTicketRecord& record) {
  service::ScopedLock hold(&lock_);
  xkq_id_ = CommonInfo::Instance().GetLongValue(kKeyXkqId);
  if (xkq_id_ == 0) {
    VELK_SERVICE_ERROR("[AppstoreInfo]UpdateVelkTicket, xkq_id_ is invalid");
    return 1;
  }
  // Happens before the record is checked: a record refused with 2 has still updated xkq_id_ and
  // the QoS user, but neither the slot nor platform_ticket_.
  service::SetQosReportUserId(xkq_id_);
  // The ticket must belong to the current account and hold 1 to 256 bytes; 257 is refused. The
  // bound also keeps the 16-bit cast of the length below exact.
  if (record.leading_word != 0 || record.xkq_id != xkq_id_ ||
      record.ticket_len == 0 || record.ticket_len > record.ticket.size()) {
    VELK_SERVICE_ERROR("[AppstoreInfo]UpdateVelkTicket, info is invalid");
    return 2;
  }
  share::PlatformTicketSlotRecord slot;
  slot.user_id = record.xkq_id;
  std::memcpy(slot.session_key.data(), record.session_key.data(),
              slot.session_key.size());
  slot.ticket_length = static_cast<uint16_t>(record.ticket_len);
  std::memcpy(slot.ticket.data(), record.ticket.data(), slot.ticket.size());
  slot.client_random = record.client_random;
  slot.server_random = record.server_random;
  slot.agent_client_type = record.agent_client_type;
  slot.client_type = record.client_type;
  slot.login_account_type = record.login_account_type;
  std::memcpy(slot.personal_home_region.data(),
              record.personal_home_region.data(),
              slot.personal_home_region.size());
  // The source array may be filled to its last byte without a terminator, so the slot's last
  // character is overwritten to keep it a C string.
  slot.personal_home_region.back() = '\0';
  share::SetPlatformTicketSlot(slot);
  platform_ticket_ = record;
  VELK_SERVICE_TRACE("[AppstoreInfo]UpdateVelkTicket success, client_random=%u",
                     record.client_random);
  return 0;
}

// Slot, own_game_id_ and records_ change under one hold of the lock, so other holders see them
// agree. AddGameAuthorityInfo calls this with the lock already held, which works because the lock
// is re-entrant.
int AppstoreInfo::Pimpl::UpdateGameTicket(const GameAuthorityInfo& record) {
  service::ScopedLock hold(&lock_);
  share::SetGameTicketSlot(ToSlot(record));
  own_game_id_ = record.game_id;
  records_[record.game_id] = record;
  VELK_SERVICE_TRACE("[AppstoreInfo]UpdateGameTicket, game_id_ = [%" PRIu64 "]",
                     record.game_id);
  return 0;
}

// Queues a fetch and returns its non-blocking tag, or 0 when the account or game id is missing.
// The tag says nothing about the outcome, since the task ignores it; a caller sees success by
// reading the record again with GetGameAuthorityInfo.
uint32_t AppstoreInfo::Pimpl::QueryGameAuthorityInfo(uint64_t game_id) {
  service::ScopedLock hold(&lock_);
  // Loads the account id only while it is still 0. Once cached, a different value in CommonInfo
  // takes effect through UpdateVelkTicket, not here.
  if (xkq_id_ == 0) xkq_id_ = CommonInfo::Instance().GetLongValue(kKeyXkqId);
  if (xkq_id_ == 0) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]QueryGameAuthorityInfo, xkq_id_ is invalid");
    return 0;
  }
  if (game_id == 0) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]QueryGameAuthorityInfo, game_id is invalid");
    return 0;
  }
  uint32_t tag = CallbackMgr::Instance().NextHandlerId();
  // The store lives until the library unloads, past every task.
  AsyncPostTask(
      [this, game_id, tag] { DoQueryGameAuthorityInfo(game_id, tag); },
      nullptr);
  return tag;
}

// The worker's half of a query. Each early return leaves the stored credential and the slot as
// they were, so a failed renewal keeps the old credential in use.
void AppstoreInfo::Pimpl::DoQueryGameAuthorityInfo(uint64_t game_id,
                                                   uint32_t /*tag*/) {
  if (game_id == 0) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]DoQueryGameAuthorityInfo, game_id is invalid");
    return;
  }
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]DoQueryGameAuthorityInfo, is offline mode");
    return;
  }
  velk::QueryUserGameRequest request;
  {
    // Held just long enough to copy the id. Invoke below runs unlocked, so getters and Update need
    // not wait for the backend.
    service::ScopedLock hold(&lock_);
    request.set_xkqid(xkq_id_);
  }
  request.set_game_id(game_id);
  uint32_t client_random = 0;
  share::TeaSecureRandomFill(reinterpret_cast<uint8_t*>(&client_random),
                             sizeof(client_random));
  // Keeps the low 15 bits, giving 0 to 32767: 0x12349ABC becomes 0x1ABC, or 6844. The same value
  // goes into the request and later into the record, so the stored client_random is the one the
  // backend was sent.
  client_random &= 0x7FFF;
  request.set_client_random(client_random);
  // Tested first so that the request is not turned into text when tracing is off.
  if (service::IsLogEnabled(service::kLogTrace)) {
    VELK_SERVICE_TRACE("[AppstoreInfo]DoQueryGameAuthorityInfo, req = [%s]",
                       request.ShortDebugString().c_str());
  }
  velk::QueryUserGameResponse response;
  int status = 0;
  int error = 0;
  if (!service::Invoke("AppStoreServer.QueryUserGame", request, &response,
                       &status, &error)) {
    int code = service::FailureCodeOf(status, error);
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]DoQueryGameAuthorityInfo, invoke failed[%d]", code);
    // The probe's result is dropped; it serves to leave a log line telling a dead network from a
    // failing backend.
    if (code != kNoProbeStatus) IsNetworkAvailable();
    return;
  }
  // The reply carries the credential: never logged.
  if (!response.has_result()) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]DoQueryGameAuthorityInfo, result is invalid");
    return;
  }
  if (response.result() != 0) {
    VELK_SERVICE_ERROR("[AppstoreInfo]DoQueryGameAuthorityInfo, result = [%d]",
                       response.result());
    return;
  }
  if (!response.has_user_game()) return;
  uint32_t code = AddGameAuthorityInfo(response.user_game(), client_random);
  if (code != 0) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]DoQueryGameAuthorityInfo, add authority info[%" PRIu64
        "] failed[%u]",
        game_id, code);
  }
}

// Turns a reply into a record and stores it. The checks come before the lock and before any write,
// so a non-zero code (15001, 15002 or 15004) means the store is unchanged.
uint32_t AppstoreInfo::Pimpl::AddGameAuthorityInfo(
    const velk::UserGameInfo& info, uint32_t client_random) {
  if (!info.has_game_id()) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]AddGameAuthorityInfo, game_id is invalid");
    return 15001;
  }
  if (!info.has_velkid()) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]AddGameAuthorityInfo, velk_id is invalid");
    return 15002;
  }
  const velk::GameCredential& gc = info.game_credential();
  GameAuthorityInfo record;
  // A key or ticket longer than its field is no credential this store can
  // hand on whole: refused rather than cut.
  if (!info.has_game_credential() ||
      gc.session_key().size() > record.game_credential.session_key.size() ||
      gc.encrypted_game_ticket().size() >
          record.game_credential.encrypted_game_ticket.size()) {
    VELK_SERVICE_ERROR(
        "[AppstoreInfo]AddGameAuthorityInfo, game credential is invalid");
    return 15004;
  }
  record.game_id = info.game_id();
  record.velk_id = info.velkid();
  GameCredentialRecord& c = record.game_credential;
  c.game_id = gc.game_id();
  c.velk_id = gc.velkid();
  c.key_id = gc.key_id();
  // The record's arrays start zeroed, so a 16-byte key leaves the 17th byte 0, and a short ticket
  // is followed by zeros.
  std::memcpy(c.session_key.data(), gc.session_key().data(),
              gc.session_key().size());
  c.ticket_len = static_cast<uint32_t>(gc.encrypted_game_ticket().size());
  std::memcpy(c.encrypted_game_ticket.data(), gc.encrypted_game_ticket().data(),
              gc.encrypted_game_ticket().size());
  c.client_random = client_random;
  c.server_random = gc.server_random();
  c.ticket_expire_time = gc.ticket_expire_time();
  service::ScopedLock hold(&lock_);
  // A client holds credentials for several games, so the reply is filed by id and the slot stays
  // untouched. In other modes the reply must reach the slot too, or later calls would go on using
  // the old credential.
  if (sdk_mode_ == kSdkModeClient) {
    VELK_SERVICE_TRACE("[AppstoreInfo]AddGameAuthorityInfo, game_id = [%" PRIu64
                       "]",
                       record.game_id);
    records_[record.game_id] = record;
  } else {
    VELK_SERVICE_TRACE(
        "[AppstoreInfo]AddGameAuthorityInfo, update game ticket[%" PRIu64 "]",
        record.game_id);
    UpdateGameTicket(record);
  }
  return 0;
}

// Requests the configured probe address and counts just status 200 as reachable; a 204, for
// example, is logged as an error.
bool AppstoreInfo::Pimpl::IsNetworkAvailable() {
  HttpRequestInfo request;
  request.request_type = 1;
  request.url = service::GetServiceSettings().network_probe_url;
  request.max_body_size = 64u << 10;  // only the status matters
  HttpResponseInfo response;
  VelkHttpClient::Instance().PerformHttpRequest(request, &response);
  if (response.response_code == 200) {
    VELK_SERVICE_TRACE("[AppstoreInfo]IsNetworkAvailable, success");
    return true;
  }
  VELK_SERVICE_ERROR("[AppstoreInfo]IsNetworkAvailable, error code = [%d]",
                     response.response_code);
  return false;
}

int AppstoreInfo::Pimpl::GetGameAuthorityInfo(uint64_t game_id,
                                              GameAuthorityInfo* out) {
  service::ScopedLock hold(&lock_);
  auto found = records_.find(game_id);
  // On failure *out is left untouched, so a caller's previous contents survive.
  if (found == records_.end() || out == nullptr) return 1;
  *out = found->second;
  return 0;
}

int AppstoreInfo::Pimpl::GetAllGameAuthorityInfo(GameAuthorityInfoList* out) {
  service::ScopedLock hold(&lock_);
  // An empty store is reported as 1, not as success with an empty list.
  if (out == nullptr || records_.empty()) return 1;
  out->count = static_cast<uint32_t>(records_.size());
  for (const auto& [id, record] : records_) out->items.push_back(record);
  return 0;
}

// The result is true in each case, even before a ticket was accepted. Check ticket_len instead: 0
// marks the default record, as UpdateVelkTicket refuses that length.
bool AppstoreInfo::Pimpl::GetVelkTicketInfo(PlatformTicketRecord* out) {
  service::ScopedLock hold(&lock_);
  if (out != nullptr) *out = platform_ticket_;
  return true;
}

// The first call that gets past the due check only starts the clock. Started at 1000, the next due
// time is 1000 + 21600000 + 1 = 21601001, the first millisecond at which the elapsed time exceeds
// the interval.
void AppstoreInfo::Pimpl::Update(uint64_t now_ms) {
  if (!next_refresh_.IsDue(now_ms)) return;
  service::ScopedLock hold(&lock_);
  if (!refresh_started_) {
    refresh_started_ = true;
    last_refresh_ms_ = now_ms;
    next_refresh_.Set(now_ms + kRefreshIntervalMs + 1);
    return;
  }
  // Repeats the check under the lock: a second thread may have passed the unlocked one while the
  // first was refreshing, and would otherwise post the same fetches again.
  if (now_ms - last_refresh_ms_ <= kRefreshIntervalMs) return;
  if (sdk_mode_ == kSdkModeClient) {
    for (const auto& [id, record] : records_) {
      VELK_SERVICE_TRACE(
          "[AppstoreInfo]Update, update game ticket[%" PRIu64 "]", id);
      // Takes the held lock again and just posts a task. The worker's writes to records_ have to
      // wait for the lock, so the map does not change during this loop.
      QueryGameAuthorityInfo(id);
    }
  } else {
    VELK_SERVICE_TRACE("[AppstoreInfo]Update, update game ticket[%" PRIu64 "]",
                       own_game_id_);
    QueryGameAuthorityInfo(own_game_id_);
  }
  // Moves on whether or not the fetches succeed; after a failure, Update tries again one interval
  // later.
  last_refresh_ms_ = now_ms;
  next_refresh_.Set(now_ms + kRefreshIntervalMs + 1);
}

// Files the record without touching the slot or own_game_id_, unlike UpdateGameTicket.
void AppstoreInfo::Pimpl::AddGameAuthorityInfo(
    const GameAuthorityInfo& record) {
  service::ScopedLock hold(&lock_);
  records_[record.game_id] = record;
}

AppstoreInfo& AppstoreInfo::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static AppstoreInfo* const store = new AppstoreInfo;
  return *store;
}

AppstoreInfo::AppstoreInfo() : pimpl_(std::make_shared<Pimpl>()) {}
AppstoreInfo::~AppstoreInfo() = default;

bool AppstoreInfo::Initialize(const std::string& host, int32_t port) {
  return ForwardOr(pimpl_, &Pimpl::Initialize, host, port);
}
int AppstoreInfo::UpdateVelkTicket(const PlatformTicketRecord& record) {
  // The fallback is spelled out as 1 because 0 means success in the int-returning methods.
  return pimpl_ ? pimpl_->UpdateVelkTicket(record) : 1;
}
int AppstoreInfo::UpdateGameTicket(const GameAuthorityInfo& record) {
  return pimpl_ ? pimpl_->UpdateGameTicket(record) : 1;
}
uint32_t AppstoreInfo::QueryGameAuthorityInfo(uint64_t game_id) {
  return ForwardOr(pimpl_, &Pimpl::QueryGameAuthorityInfo, game_id);
}
int AppstoreInfo::GetGameAuthorityInfo(uint64_t game_id,
                                       GameAuthorityInfo* out) {
  return pimpl_ ? pimpl_->GetGameAuthorityInfo(game_id, out) : 1;
}
int AppstoreInfo::GetAllGameAuthorityInfo(GameAuthorityInfoList* out) {
  return pimpl_ ? pimpl_->GetAllGameAuthorityInfo(out) : 1;
}
bool AppstoreInfo::GetVelkTicketInfo(PlatformTicketRecord* out) {
  return ForwardOr(pimpl_, &Pimpl::GetVelkTicketInfo, out);
}
void AppstoreInfo::Update(uint64_t now_ms) {
  ForwardOr(pimpl_, &Pimpl::Update, now_ms);
}
// The reference points into pimpl_, so it must not be used after the store is gone.
const frame_work::DueTime& AppstoreInfo::refresh_due() const {
  return pimpl_->next_refresh();
}
void AppstoreInfo::AddGameAuthorityInfo(const GameAuthorityInfo& record) {
  if (pimpl_) pimpl_->AddGameAuthorityInfo(record);
}

}  // namespace velk
