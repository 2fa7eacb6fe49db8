// The game-server metadata store: see velk_gameserver_data_pimpl.h.
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_text.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "sdk/public/velk_game_server_types.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkGameServerData::Pimpl;

// Marks the keys that ClearAllkvs keeps in the cache when only custom keys are cleared.
constexpr char kLibraryKeyPrefix[] = "velk_gameserver_";

// Writes the outcome to the optional `result` and returns the same bool, so both always agree. A
// null `result` is allowed.
bool Answer(VelkResult* result, bool ok) {
  if (result != nullptr) *result = ok ? kSuccess : kFailure;
  return ok;
}

// The rule for keys a game may use. Writes skip it when `inner` is true; the single and keyed
// reads apply it to every caller.
bool KeyAllowed(const std::string& key) {
  return IsUserKeyAllowed(key.c_str());
}

// A new stamp GUID in `stamp`; the text, for the log.
std::string Stamp(SessionStamp* stamp) {
  return service::StampNewSession(stamp);
}

// Both ids have the same type, so swapping the arguments would compile: the server id comes first,
// then the game id.
void SetServer(GameServerID* id, uint64_t server_id, uint64_t game_id) {
  id->set_velkid(server_id);
  id->set_gameid(game_id);
}

// Builds one log line in list order, duplicates included. With head "H," and the pair a=1 it gives
// "H,key:a;value:1;".
std::string PairsText(
    const char* head,
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string line = head;
  for (const auto& [key, value] : pairs) {
    line += "key:" + key + ";value:" + value + ";";
  }
  return line;
}

}  // namespace

// The store must be owned by a shared_ptr, because Post and the asynchronous calls use
// shared_from_this.
VelkGameServerData::VelkGameServerData()
    : pimpl_(std::make_shared<Pimpl>(GameServerOutside::Library())) {}
VelkGameServerData::VelkGameServerData(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
// Tasks still queued hold the store; it ends after the last one.
VelkGameServerData::~VelkGameServerData() = default;

bool VelkGameServerData::GetMetadata(const VelkString& key, VelkString* value,
                                     VelkResult* result) {
  return ForwardOr(pimpl_, &Pimpl::GetMetadata, key, value, result);
}

// Pimpl has two SetMetadata overloads, so a template could not deduce which one
// &Pimpl::SetMetadata means. The null check is therefore written out here and in the next
// overload. Any nonzero `flag` becomes `inner` and lifts the reserved-key check.
bool VelkGameServerData::SetMetadata(VelkString key, VelkString value,
                                     VelkResult* result, uint32_t flag) {
  if (!pimpl_) return NeutralAnswer<bool>();
  return pimpl_->SetMetadata(key, value, result, flag != 0);
}

bool VelkGameServerData::SetMetadata(const VelkArray<VelkKeyValue>& key_values,
                                     VelkResult* result, uint32_t flag) {
  if (!pimpl_) return NeutralAnswer<bool>();
  return pimpl_->SetMetadata(key_values, result, flag != 0);
}

bool VelkGameServerData::AsyncSetMetadata(
    const VelkArray<VelkKeyValue>& key_values, VelkResult* result,
    uint32_t flag, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSetMetadata, key_values, result,
                   flag != 0, user_data);
}

bool VelkGameServerData::AsyncGetMetadata(const VelkArray<VelkString>& keys,
                                          VelkResult* result,
                                          const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetMetadata, keys, result, user_data);
}

bool VelkGameServerData::AsyncGetAllMetadata(VelkResult* result,
                                             const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetAllMetadata, result, user_data);
}

void VelkGameServerData::Update(uint64_t now_ms) {
  ForwardOr(pimpl_, &Pimpl::Update, now_ms);
}

// Any nonzero `only_custom` counts as true.
bool VelkGameServerData::ClearAllkvs(uint32_t only_custom) {
  return ForwardOr(pimpl_, &Pimpl::ClearAllkvs, only_custom != 0);
}

void VelkGameServerData::SetGameServerInfo(
    const share::GameTicketSlotRecord& ticket) {
  ForwardOr(pimpl_, &Pimpl::SetGameServerInfo, ticket);
}

bool VelkGameServerData::Bind(uint64_t game_server_id, uint64_t game_id,
                              uint32_t flush_interval) {
  return ForwardOr(pimpl_, &Pimpl::Bind, game_server_id, game_id,
                   flush_interval);
}

Pimpl::Pimpl(GameServerOutside outside) : outside_(std::move(outside)) {}

// Points the store at a server and forgets everything about the previous one. The cache has to go,
// or Update would write the old server's values to the new one. The ticket is reset too, so
// SetGameServerInfo must come after Bind. An interval of 0 turns the periodic flush off.
bool Pimpl::Bind(uint64_t game_server_id, uint64_t game_id,
                 uint32_t flush_interval_seconds) {
  std::lock_guard<std::mutex> hold(lock_);
  cache_.clear();
  server_id_ = game_server_id;
  game_id_ = game_id;
  flush_interval_ = flush_interval_seconds;
  ticket_ = share::GameTicketSlotRecord{};
  return true;
}

void Pimpl::SetGameServerInfo(const share::GameTicketSlotRecord& ticket) {
  std::lock_guard<std::mutex> hold(lock_);
  ticket_ = ticket;
}

// Returns a copy, so the caller can use the ticket during a slow backend call without holding the
// lock.
share::GameTicketSlotRecord Pimpl::Ticket() {
  std::lock_guard<std::mutex> hold(lock_);
  return ticket_;
}

// Passes the store along as the task's owner. The tasks also capture `self`, which keeps the
// object alive until they have run.
void Pimpl::Post(std::function<void()> task) {
  outside_.post(std::move(task), shared_from_this());
}

// Called after a successful write to note which cached values the backend now has. A key that was
// cleared in the meantime is skipped and not added back. Takes the lock itself, so the caller must
// not hold it.
void Pimpl::MarkSent(const Pairs& pairs) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [key, value] : pairs) {
    auto found = cache_.find(key);
    // A value set again while the write was out is not the one that landed.
    if (found != cache_.end() && found->second.value == value) {
      found->second.sent = true;
    }
  }
}

// Writes one pair and waits for the backend's answer. The value is cached first, as unsent, and
// MarkSent confirms it after success. If the write fails, the value stays cached, so the same call
// sends it again and a later flush includes it.
bool Pimpl::SetMetadata(const VelkString& key, const VelkString& value,
                        VelkResult* result, bool inner) {
  const std::string k = Text(key);
  const std::string v = Text(value);
  VELK_LOGF_TRACE("[VelkGameServerData]SetMetadata, key:%s;value:%s", k.c_str(),
                  v.c_str());
  if (!inner && !KeyAllowed(k)) {
    VELK_LOG_ERROR(
        "[VelkGameServerData]SetMetadata key cannot start with "
        "velk_");
    return Answer(result, false);
  }
  // Refused before it is cached: the backend would refuse it, and every
  // later flush of the cache with it.
  if (k.size() > kMaxKeyBytes || v.size() > kMaxValueBytes) {
    VELK_LOGF_ERROR(
        "[VelkGameServerData]SetMetadata, key size %zu or value size %zu "
        "over the limit",
        k.size(), v.size());
    return Answer(result, false);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    Cached& cached = cache_[k];
    // An equal value alone is not enough: it must also have been confirmed, or a retry after a
    // failed write would be answered true without reaching the backend.
    if (cached.sent && cached.value == v) {
      VELK_LOG_TRACE("[VelkGameServerData]SetMetadata ret(bool):1;");
      return Answer(result, true);
    }
    cached.value = v;
    cached.sent = false;
  }
  // The lock is released by now. It is a plain std::mutex, and SetGameServerDatas takes it again
  // for the ticket and in MarkSent, so holding it here would deadlock.
  bool ok = SetGameServerDatas(Pairs{{k, v}}, false, VelkString());
  VELK_LOGF_TRACE("[VelkGameServerData]SetMetadata ret(bool):%d;", ok);
  return Answer(result, ok);
}

// First half of both list writes: checks the pairs, caches the changed ones as unsent and gathers
// them in `to_send`. False means a count or size limit was broken and nothing was cached. True
// with an empty `to_send` means there is nothing to write.
bool Pimpl::CollectChanged(const char* operation,
                           const VelkArray<VelkKeyValue>& in, bool inner,
                           Pairs* to_send) {
  VELK_LOGF_TRACE("[VelkGameServerData]%s", operation);
  KeyValues shown;
  for (uint32_t i = 0; i < in.size(); ++i) {
    shown.emplace_back(Text(in.Item(i).key), Text(in.Item(i).value));
  }
  const std::string head =
      std::string("[VelkGameServerData]") + operation + ",";
  // The text goes through "%s" because a key or value may contain a percent sign, which must not
  // be read as a format.
  VELK_LOGF_TRACE("%s", PairsText(head.c_str(), shown).c_str());
  // Counts the pairs as given, before unchanged ones are dropped or repeated keys are merged.
  if (shown.size() > kMaxPairsPerWrite) {
    VELK_LOGF_ERROR("[VelkGameServerData]%s, more than %zu pairs: %zu",
                    operation, kMaxPairsPerWrite, shown.size());
    return false;
  }
  // All sizes are checked in a pass of their own, before the cache is touched, so one oversized
  // pair refuses the list without leaving part of it cached.
  for (const auto& [key, value] : shown) {
    if (key.size() > kMaxKeyBytes || value.size() > kMaxValueBytes) {
      VELK_LOGF_ERROR(
          "[VelkGameServerData]%s, key size %zu or value size %zu over the "
          "limit",
          operation, key.size(), value.size());
      return false;
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [key, value] : shown) {
    // The first reserved key ends the examination; the pairs before it go.
    if (!inner && !KeyAllowed(key)) {
      VELK_LOGF_ERROR("[VelkGameServerData]%s key cannot start with velk_",
                      operation);
      // Leaving the loop still returns true. For a list a=1, reserved key, b=2, only a=1 is cached
      // and sent; b=2 is dropped.
      break;
    }
    Cached& cached = cache_[key];
    // Skips values the backend already confirmed. For a repeated key the last value wins: a=1
    // followed by a=2 leaves a=2 in both the cache and `to_send`.
    if (cached.sent && cached.value == value) continue;
    cached.value = value;
    cached.sent = false;
    (*to_send)[key] = value;
  }
  return true;
}

bool Pimpl::SetMetadata(const VelkArray<VelkKeyValue>& pairs,
                        VelkResult* result, bool inner) {
  Pairs to_send;
  if (!CollectChanged("SetMetadata", pairs, inner, &to_send)) {
    return Answer(result, false);
  }
  // An empty set counts as success and must not reach SetGameServerDatas, which refuses an empty
  // map.
  bool ok = to_send.empty() || SetGameServerDatas(to_send, false, VelkString());
  VELK_LOGF_TRACE("[VelkGameServerData]SetMetadata ret(bool):%d;", ok);
  return Answer(result, ok);
}

// Checks and caches on the calling thread, then leaves the write to a task. The returned true
// means accepted, not written; the outcome arrives in an event carrying `user_data`. If no pair
// changed, no task is posted and no event fires.
bool Pimpl::AsyncSetMetadata(const VelkArray<VelkKeyValue>& pairs,
                             VelkResult* result, bool inner,
                             const VelkString& user_data) {
  Pairs to_send;
  if (!CollectChanged("AsyncSetMetadata", pairs, inner, &to_send)) {
    return Answer(result, false);
  }
  if (!to_send.empty()) {
    auto self = shared_from_this();
    Post([self, to_send, user_data] {
      self->SetGameServerDatas(to_send, true, user_data);
    });
  }
  VELK_LOG_TRACE("[VelkGameServerData]AsyncSetMetadata ret(bool):1;");
  return Answer(result, true);
}

// One request and its answer for every backend call of the store. True needs both a completed call
// and a result of 0 in the response. Response is a template parameter because result() belongs to
// the concrete message types, while the request can be used through the protobuf base class.
template <typename Response>
bool Pimpl::Exchange(const char* step, const char* method,
                     const google::protobuf::Message& request,
                     const std::string& guid, Response* response) {
  int http_status = 0;
  int error_code = 0;
  // Copied before the call so that the lock is not held while waiting for the backend.
  share::GameTicketSlotRecord ticket = Ticket();
  bool called = outside_.invoke(method, request, response, &http_status,
                                &error_code, &ticket);
  VELK_LOGF_TRACE("[VelkGameServerData]%s, stamp=%s, req=%s, rsp=%s", step,
                  guid.c_str(), MessageLogText(request).c_str(),
                  MessageLogText(*response).c_str());
  if (!called) {
    VELK_LOGF_ERROR("[[VelkGameServerData]%s invoke failed:%d", step,
                    CallErrorOf(http_status, error_code));
    return false;
  }
  if (response->result() != 0) {
    VELK_LOGF_ERROR("[VelkGameServerData]%s result = %d", step,
                    static_cast<int>(response->result()));
    return false;
  }
  return true;
}

// Reports the end of an asynchronous read, successful or not. On failure the callers pass an empty
// `read`, so the event then carries no pairs.
void Pimpl::FireRead(const char* trace_head, const KeyValues& read, bool ok,
                     const VelkString& user_data) {
  VELK_LOGF_TRACE("%s", PairsText(trace_head, read).c_str());
  auto* event = new velk_event::GetGameServerMetadataResult();
  for (const auto& [key, value] : read) {
    event->key_value.push_back(VelkKeyValue{ToVelk(key), ToVelk(value)});
  }
  event->user_data = user_data;
  event->game_id = VelkGameID(game_id_);
  event->game_server_id = VelkID(server_id_);
  event->result = ok ? kSuccess : kErrorGameServerGetMetadataFailed;
  // The event is handed over as a raw pointer and not touched or deleted here afterwards.
  outside_.fire_event(kVelkEventGameServerGetMetadataResult, event);
}

// The one place that writes pairs to the backend, used by the direct writes, the posted ones and
// the flush. With `notify` set, an event is fired on every path, including the early refusals, so
// an accepted asynchronous write gets its answer.
bool Pimpl::SetGameServerDatas(const Pairs& pairs, bool notify,
                               const VelkString& user_data) {
  VELK_LOG_TRACE("[VelkGameServerData]SetGameServerDatas");
  bool ok = false;
  if (game_id_ == 0) {
    VELK_LOG_ERROR("[VelkGameServerData]SetGameServerDatas gameid error!");
  } else if (pairs.empty() || pairs.size() > kMaxPairsPerWrite) {
    VELK_LOGF_ERROR(
        "[VelkGameServerData]SetGameServerDatas, invalid "
        "key_value_map.size() = %zu",
        pairs.size());
  } else {
    SetGameServerDatasRequest request;
    std::string guid = Stamp(request.mutable_stamp());
    SetServer(request.mutable_game_server_id(), server_id_, game_id_);
    bool fits = true;
    for (const auto& [key, value] : pairs) {
      // Sizes are checked again while the request is built. One bad pair clears `fits`, and the
      // half-filled request is then never sent.
      if (key.size() > kMaxKeyBytes) {
        VELK_LOGF_ERROR(
            "[VelkGameServerData]SetGameServerDatas, it->first.size() = %zu",
            key.size());
        fits = false;
        break;
      }
      if (value.size() > kMaxValueBytes) {
        VELK_LOGF_ERROR(
            "[VelkGameServerData]SetGameServerDatas, it->second.size() = %zu",
            value.size());
        fits = false;
        break;
      }
      CommonKeyValueNode* node = request.add_key_value_list();
      node->set_common_key(key);
      node->set_common_value(value);
    }
    SetGameServerDatasResponse response;
    if (fits && Exchange("DoSetGameServerDatas",
                         "PersonalGamedataServer.SetGameServerDatas", request,
                         guid, &response)) {
      VELK_LOG_TRACE("[VelkGameServerData]DoSetGameServerDatas success;");
      ok = true;
      // Only after the backend accepted the write. Marking earlier would make later calls with the
      // same value skip a write that never landed.
      MarkSent(pairs);
    }
  }
  if (notify) {
    auto* event = new velk_event::SetGameServerMetadataResult();
    event->game_server_id = VelkID(server_id_);
    event->game_id = VelkGameID(game_id_);
    event->user_data = user_data;
    event->result = ok ? kSuccess : kErrorGameServerSetMetadataFailed;
    outside_.fire_event(kVelkEventGameServerSetMetadataResult, event);
  }
  VELK_LOGF_TRACE("[VelkGameServerData]SetGameServerDatas result(bool) = %d;",
                  ok);
  return ok;
}

// Asks the backend directly and waits; the cache is not consulted, so a cached value whose write
// failed is not returned. `value` is written only on success.
bool Pimpl::GetMetadata(const VelkString& key, VelkString* value,
                        VelkResult* result) {
  const std::string k = Text(key);
  VELK_LOGF_TRACE("[VelkGameServerData]GetMetadata key=%s", k.c_str());
  if (value == nullptr) {
    VELK_LOG_ERROR("[VelkGameServerData]value == NULL");
    return Answer(result, false);
  }
  if (game_id_ == 0) {
    VELK_LOG_ERROR("[VelkGameServerData]GetMetadata gameid error!");
    return Answer(result, false);
  }
  GetGameServerDatasRequest request;
  std::string guid = Stamp(request.mutable_stamp());
  SetServer(request.add_game_server_list(), server_id_, game_id_);
  if (!KeyAllowed(k)) {
    VELK_LOG_ERROR(
        "[VelkGameServerData]GetMetadata key cannot start with "
        "velk_");
    return Answer(result, false);
  }
  request.add_key_list()->set_common_key(k);
  GetGameServerDatasResponse response;
  bool ok = false;
  // The order of this chain matters: each list size is checked before index 0 is read. The server
  // id and key are then compared, so an answer for something else is not handed out as the value.
  if (!Exchange("GetMetadata", "PersonalGamedataServer.GetGameServerDatas",
                request, guid, &response)) {
  } else if (response.game_server_key_value_list_size() != 1) {
    VELK_LOGF_ERROR(
        "[VelkGameServerData]GetMetadata game_server_key_value_list_size:%d",
        response.game_server_key_value_list_size());
  } else if (response.game_server_key_value_list(0).game_server_id().velkid() !=
             server_id_) {
    VELK_LOG_ERROR(
        "[VelkGameServerData]GetMetadata "
        "list_kvs.game_server_id().velkid() != gamesvr_velk_id_");
  } else if (response.game_server_key_value_list(0).key_value_list_size() ==
             0) {
    VELK_LOG_ERROR("[VelkGameServerData]GetMetadata key_value_list_size=0");
  } else if (response.game_server_key_value_list(0)
                 .key_value_list(0)
                 .common_key() != k) {
    VELK_LOG_ERROR("[VelkGameServerData]GetMetadata key not match");
  } else {
    const std::string& v =
        response.game_server_key_value_list(0).key_value_list(0).common_value();
    *value = ToVelk(v);
    VELK_LOGF_TRACE("[VelkGameServerData]GetMetadata, key:%s;value:%s",
                    k.c_str(), v.c_str());
    ok = true;
  }
  VELK_LOGF_TRACE("[VelkGameServerData]GetMetadata result(bool) = %d", ok);
  return Answer(result, ok);
}

// Refuses only a missing game id or an empty list at once. Empty or reserved keys are found later
// by the task, so this call can return true and the event still report failure.
bool Pimpl::AsyncGetMetadata(const VelkArray<VelkString>& keys,
                             VelkResult* result, const VelkString& user_data) {
  // The keys are copied into strings of our own because the task runs after the caller's array may
  // be gone.
  std::vector<std::string> copied;
  std::string shown = "[VelkGameServerData]AsyncGetMetadata, keys:";
  for (uint32_t i = 0; i < keys.size(); ++i) {
    copied.push_back(Text(keys.Item(i)));
    shown += copied.back() + ";";
  }
  VELK_LOGF_TRACE("%s", shown.c_str());
  if (game_id_ == 0) {
    VELK_LOG_ERROR("[VelkGameServerData]AsyncGetMetadata gameid error!");
    return Answer(result, false);
  }
  if (copied.empty()) {
    VELK_LOG_ERROR("[VelkGameServerData]keys.size() == 0!");
    return Answer(result, false);
  }
  auto self = shared_from_this();
  Post([self, copied, user_data] {
    self->DoAsyncGetMetadata(copied, user_data);
  });
  return Answer(result, true);
}

void Pimpl::DoAsyncGetMetadata(const std::vector<std::string>& keys,
                               const VelkString& user_data) {
  VELK_LOG_TRACE("[VelkGameServerData]DoAsyncGetMetadata");
  KeyValues read;
  bool ok = false;
  GetGameServerDatasRequest request;
  std::string guid = Stamp(request.mutable_stamp());
  SetServer(request.add_game_server_list(), server_id_, game_id_);
  // Tested again because Bind may have changed the ids between posting and running.
  bool built = game_id_ != 0;
  if (!built) {
    VELK_LOG_ERROR("[VelkGameServerData]DoAsyncGetMetadata gameid error!");
  }
  for (size_t i = 0; built && i < keys.size(); ++i) {
    if (keys[i].empty()) {
      VELK_LOG_ERROR("[VelkGameServerData]DoAsyncGetMetadata key is empty;");
      // One unusable key fails the whole read: the loop stops, nothing is sent, and the event
      // reports the failure.
      built = false;
    } else if (!KeyAllowed(keys[i])) {
      VELK_LOG_ERROR(
          "[VelkGameServerData]DoAsyncGetMetadata key cannot start with "
          "velk_");
      built = false;
    } else {
      request.add_key_list()->set_common_key(keys[i]);
    }
  }
  GetGameServerDatasResponse response;
  if (!built || !Exchange("DoAsyncGetMetadata",
                          "PersonalGamedataServer.GetGameServerDatas", request,
                          guid, &response)) {
  } else if (response.game_server_key_value_list_size() != 1) {
    VELK_LOG_ERROR(
        "[VelkGameServerData]DoAsyncGetMetadata "
        "game_server_key_value_list_size invalid");
  } else if (response.game_server_key_value_list(0).game_server_id().gameid() !=
                 game_id_ ||
             response.game_server_key_value_list(0).game_server_id().velkid() !=
                 server_id_) {
    VELK_LOG_ERROR(
        "[VelkGameServerData]DoAsyncGetMetadata game_id or velk_id not "
        "match");
  } else if (response.game_server_key_value_list(0).key_value_list_size() ==
             0) {
    VELK_LOG_ERROR(
        "[VelkGameServerData]DoAsyncGetMetadata key_value_list_size=0");
  } else {
    // Passes on every pair the backend returned. Their keys are not matched against the requested
    // ones, and fewer pairs than asked for still count as success.
    for (const CommonKeyValueNode& node :
         response.game_server_key_value_list(0).key_value_list()) {
      read.emplace_back(node.common_key(), node.common_value());
    }
    ok = true;
  }
  FireRead("[VelkGameServerData]DoAsyncGetMetadata,", read, ok, user_data);
}

bool Pimpl::AsyncGetAllMetadata(VelkResult* result,
                                const VelkString& user_data) {
  VELK_LOG_TRACE("[VelkGameServerData]AsyncGetAllMetadata;");
  if (game_id_ == 0) {
    VELK_LOG_ERROR("[VelkGameServerData]AsyncGetAllMetadata gameid error!");
    return Answer(result, false);
  }
  auto self = shared_from_this();
  Post([self, user_data] { self->DoAsyncGetAllMetadata(user_data); });
  return Answer(result, true);
}

// Unlike the keyed read, an answer holding only reserved keys is a success with an empty list,
// because the check for zero pairs comes before the filtering.
void Pimpl::DoAsyncGetAllMetadata(const VelkString& user_data) {
  VELK_LOG_TRACE("[VelkGameServerData]DoAsyncGetAllMetadata;");
  GetGameServerAllDatasRequest request;
  std::string guid = Stamp(request.mutable_stamp());
  SetServer(request.mutable_game_server_id(), server_id_, game_id_);
  GetGameServerAllDatasResponse response;
  KeyValues read;
  bool ok = false;
  if (!Exchange("DoAsyncGetAllMetadata",
                "PersonalGamedataServer.GetGameServerAllDatas", request, guid,
                &response)) {
  } else if (response.success_key_value_list_size() == 0) {
    VELK_LOG_ERROR(
        "[VelkGameServerData]DoAsyncGetAllMetadata "
        "success_key_value_list_size=0");
  } else {
    // The library's own keys are not the game's to see.
    for (const CommonKeyValueNode& node : response.success_key_value_list()) {
      if (KeyAllowed(node.common_key())) {
        read.emplace_back(node.common_key(), node.common_value());
      }
    }
    ok = true;
  }
  FireRead("[VelkGameServerData]DoAsyncGetAllMetadata, key-values:", read, ok,
           user_data);
}

// Runs on the calling thread and waits for the backend. If the call fails, the cache is left alone
// and still matches what was there before.
bool Pimpl::ClearAllkvs(bool only_custom) {
  VELK_LOG_TRACE("[VelkGameServerData]ClearAllkvs");
  // Unbound, the request would name server 0 of game 0 to the backend.
  if (game_id_ == 0 || server_id_ == 0) {
    VELK_LOG_ERROR("[VelkGameServerData]ClearAllkvs gameid error!");
    return false;
  }
  ClearGameServerDatasRequest request;
  std::string guid = Stamp(request.mutable_stamp());
  SetServer(request.mutable_game_server_id(), server_id_, game_id_);
  request.set_only_custom(only_custom ? 1 : 0);
  ClearGameServerDatasResponse response;
  if (!Exchange("DoClearAllkvs", "PersonalGamedataServer.ClearGameServerDatas",
                request, guid, &response)) {
    return false;
  }
  // Cleared keys left in the cache would come back with the next flush.
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = cache_.begin(); it != cache_.end();) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // With `only_custom`, "velk_gameserver_x" stays while "map" and "my_velk_gameserver_x" are
      // erased.
      bool kept = only_custom && it->first.rfind(kLibraryKeyPrefix, 0) == 0;
      // Erasing invalidates the iterator, so the loop continues from the one erase returns.
      it = kept ? std::next(it) : cache_.erase(it);
    }
  }
  VELK_LOG_TRACE("[VelkGameServerData]DoClearAllkvs result success");
  return true;
}

// Periodic flush, driven by the caller's clock in milliseconds. It resends every cached pair,
// whether or not it was confirmed, in one posted task per batch, and fires no events.
void Pimpl::Update(uint64_t now_ms) {
  std::vector<Pairs> writes;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The first call only starts the clock, so the first flush comes a full interval later and not
    // at once.
    if (!flush_clock_started_) {
      flush_clock_started_ = true;
      last_flush_ms_ = now_ms;
    }
    if (flush_interval_ == 0) return;
    // The interval must be exceeded, not just reached: started at 1000 with 5 seconds, 6000 still
    // waits and 6001 flushes. Widening before the multiplication keeps large intervals from
    // overflowing 32 bits.
    if (now_ms <= last_flush_ms_ + uint64_t{flush_interval_} * 1000) return;
    last_flush_ms_ = now_ms;
    // In writes the backend takes: one write of more than 50 pairs would
    // fail every flush from then on.
    for (const auto& [key, cached] : cache_) {
      // Opens a new batch when the last one is full. With a limit of 50, 120 cached pairs become
      // writes of 50, 50 and 20.
      if (writes.empty() || writes.back().size() == kMaxPairsPerWrite) {
        writes.emplace_back();
      }
      writes.back()[key] = cached.value;
    }
  }
  if (writes.empty()) return;
  VELK_LOG_TRACE("[VelkGameServerData]Update");
  auto self = shared_from_this();
  // Posted after the lock is released, since the tasks need it themselves. Each batch succeeds or
  // fails alone, so one refused write does not stop the others.
  for (Pairs& pairs : writes) {
    Post([self, pairs = std::move(pairs)] {
      self->SetGameServerDatas(pairs, false, VelkString());
    });
  }
}

}  // namespace velk
