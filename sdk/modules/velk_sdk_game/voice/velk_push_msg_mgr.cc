/*
 * Passes incoming push messages to registered listeners and sends text messages to players through
 * the backend. Sending takes two steps: SyncQueryXKQIDs first maps the players to account ids,
 * then the message goes out to those accounts, both in batches with a pause between them. Outside
 * effects go through the PushMsgOutside functions given at construction. The lock guards the
 * listener list and is not held while listeners or service calls run.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"

#include <json/json.h>

#include <algorithm>
#include <set>

#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/json_text.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/query_protocol_ids.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/friends_message.pb.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk {
namespace {

// Upper bound on ids per request, used by both the lookup and the push.
constexpr size_t kBatchSize = 50;
constexpr uint32_t kPushMessageType = 4;

std::string NewGuid() {
  std::string guid;
  GetGuidString(&guid);
  return guid;
}

}  // namespace

// The manager checks pause and ensure_voice before calling them, so they may be left empty;
// long_value is called unchecked and must be set.
PushMsgOutside PushMsgOutside::Library() {
  PushMsgOutside outside;
  outside.invoke = &service::InvokeWithTicket;
  outside.long_value = [](uint32_t key) {
    return CommonInfo::Instance().GetLongValue(key);
  };
  outside.pause = [] { query_protocol::PauseBetweenBatches(); };
  outside.ensure_voice = [] {
    VelkVoiceHelper::GetInstance().EnsureVoiceProtocol();
  };
  return outside;
}

VelkPushMsgMgr& VelkPushMsgMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkPushMsgMgr* const manager = new VelkPushMsgMgr;
  return *manager;
}

VelkPushMsgMgr::VelkPushMsgMgr(PushMsgOutside outside)
    : outside_(std::move(outside)) {}

void VelkPushMsgMgr::AddListener(
    const std::shared_ptr<IVelkPushMsgListener>& listener) {
  std::lock_guard<std::mutex> lock(lock_);
  // Duplicates are kept: a listener added twice is called twice per message, and one
  // RemoveListener call drops both entries.
  listeners_.push_back(listener);
}

void VelkPushMsgMgr::RemoveListener(
    const std::shared_ptr<IVelkPushMsgListener>& listener) {
  std::lock_guard<std::mutex> lock(lock_);
  std::erase_if(listeners_,
                [&](const auto& entry) { return entry == listener; });
}

void VelkPushMsgMgr::DispatchPushMsg(
    const velk_game_protocol::VelkGameMessage* message) {
  if (message == nullptr) return;
  Json::Value root;
  uint32_t type = 0;
  std::string msg;
  // The object check comes first because isMember needs an object. The convertibility checks keep
  // asUInt and asString below from throwing on bad input: a type of 4 passes, while -1 or the
  // string "4" drops the message.
  if (!ParseJsonText(message->push_msg_to_game().msg(), &root) ||
      !root.isObject() || !root.isMember("type") || !root.isMember("msg") ||
      !root["type"].isConvertibleTo(Json::uintValue) ||
      !root["msg"].isConvertibleTo(Json::stringValue)) {
    return;
  }
  type = root["type"].asUInt();
  msg = root["msg"].asString();
  // Invitations reach the voice helper even when the game never touched
  // voice.
  if (type == kVelkPushTypeVoice && outside_.ensure_voice) {
    outside_.ensure_voice();
  }
  // Listeners are called from a copy without the lock, so a callback may add or remove listeners
  // itself. The copy also keeps them alive, which means one removed during a dispatch can still
  // get that message. It is taken after ensure_voice, so a listener registered by that call is
  // included.
  std::vector<std::shared_ptr<IVelkPushMsgListener>> copy;
  {
    std::lock_guard<std::mutex> lock(lock_);
    copy = listeners_;
  }
  for (const auto& listener : copy) {
    if (listener) listener->OnPlayerPushMsg(msg, type);
  }
}

// Returns true once the arguments are valid, even if every call failed; callers learn of failures
// from not_found. Results are added to the three outputs without clearing them first.
bool VelkPushMsgMgr::SyncQueryXKQIDs(
    const std::vector<uint64_t>& players, std::vector<uint64_t>* not_found,
    std::map<uint64_t, uint64_t>* velk_to_xkq,
    std::map<uint64_t, uint64_t>* xkq_to_velk) {
  if (players.empty() || not_found == nullptr || velk_to_xkq == nullptr ||
      xkq_to_velk == nullptr) {
    return false;
  }
  const uint64_t game_id = outside_.long_value(common_info_key::kGameId);
  GetBatchXkqidRequest request;
  for (size_t start = 0; start < players.size(); start += kBatchSize) {
    request.Clear();
    request.set_game_id(game_id);
    service::StampSession(request.mutable_stamp(), NewGuid());
    // Ids start out as pending and leave the set when the reply maps them. What remains, which is
    // the whole batch if the call failed, goes to not_found, with repeats inside a batch listed
    // once.
    std::set<uint64_t> pending;
    for (size_t i = start; i < players.size() && i < start + kBatchSize; ++i) {
      request.add_openid(players[i]);
      pending.insert(players[i]);
    }
    VELK_LOG_TRACE("[VelkPushMsgMgr][SyncQueryXKQIDs]request\n{}",
                   request.ShortDebugString());
    GetBatchXkqidResponse reply;
    service::ServiceCall call(outside_);
    const bool invoked =
        call.Call("VelkIDServer.GetBatchXkqid", request, &reply);
    VELK_LOG_TRACE("[VelkPushMsgMgr][SyncQueryXKQIDs]response\n{}",
                   reply.ShortDebugString());
    if (invoked) {
      for (const IdInfo& info : reply.success_ids()) {
        if (!info.has_xkq_id() || !info.has_velk_id()) continue;
        (*velk_to_xkq)[info.velk_id()] = info.xkq_id();
        (*xkq_to_velk)[info.xkq_id()] = info.velk_id();
        pending.erase(info.velk_id());
      }
    }
    not_found->insert(not_found->end(), pending.begin(), pending.end());
    // Pauses between batches but not after the last: with 120 players the batches start at 0, 50
    // and 100, and the pause follows the first two.
    if (start + kBatchSize < players.size() && outside_.pause) {
      outside_.pause();
    }
  }
  return true;
}

VelkResult VelkPushMsgMgr::SyncSendMsgToPlayers(
    const std::vector<uint64_t>& players, const std::string& message,
    std::vector<uint64_t>* succeeded, std::vector<uint64_t>* failed) {
  if (players.empty() || message.empty() || succeeded == nullptr) {
    // Nothing is sent on bad arguments, so every player is reported as failed.
    if (failed != nullptr) *failed = players;
    if (succeeded != nullptr) succeeded->clear();
    return kErrorInvalidParam;
  }
  if (failed == nullptr) {
    succeeded->clear();
    return kErrorInvalidParam;
  }
  succeeded->clear();
  failed->clear();
  std::vector<uint64_t> not_found;
  std::map<uint64_t, uint64_t> velk_to_xkq;
  std::map<uint64_t, uint64_t> xkq_to_velk;
  // The return value can be ignored because players is known to be non-empty and the outputs are
  // non-null; lookup failures arrive through not_found.
  SyncQueryXKQIDs(players, &not_found, &velk_to_xkq, &xkq_to_velk);
  failed->insert(failed->end(), not_found.begin(), not_found.end());
  std::vector<uint64_t> accounts;
  accounts.reserve(velk_to_xkq.size());
  // The map holds each player once, so a player listed twice is messaged once. The order is by
  // player id, not that of the input.
  for (const auto& [velk_id, xkq_id] : velk_to_xkq) accounts.push_back(xkq_id);
  VELK_LOG_TRACE("[VelkPushMsgMgr]SyncSendMsgToPlayers size={}",
                 accounts.size());
  if (accounts.empty()) return kFailure;

  const uint64_t game_id = outside_.long_value(common_info_key::kGameId);
  const uint64_t own_account =
      outside_.long_value(common_info_key::kPlatformAccountId);
  Json::Value envelope(Json::objectValue);
  // DispatchPushMsg reads these same two keys on the receiving side. The empty indentation below
  // keeps the JSON on one line.
  envelope["msg"] = message;
  envelope["type"] = 1;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string envelope_text = Json::writeString(writer, envelope) + "\n";

  // Holds the latest batch failure and is not reset by a later success. If the second of three
  // batches hits a network error, the result is kErrorNetworkError although the players of the
  // other two are in succeeded.
  int32_t status = kSuccess;
  PushMessageToBatchUserRequest request;
  for (size_t start = 0; start < accounts.size(); start += kBatchSize) {
    request.Clear();
    request.set_game_id(game_id);
    request.set_from_xkq_id(own_account);
    request.set_message(envelope_text);
    request.set_message_type(kPushMessageType);
    service::StampSession(request.mutable_stamp(), NewGuid());
    const size_t end = std::min(accounts.size(), start + kBatchSize);
    for (size_t i = start; i < end; ++i)
      request.add_to_xkq_id_list(accounts[i]);
    // The request carries the invitation text: its length only.
    VELK_LOG_TRACE(
        "[VelkPushMsgMgr][SyncSendMsgToPlayers]request of {} ids, message "
        "length {}",
        request.to_xkq_id_list_size(), envelope_text.size());
    PushMessageToBatchUserResponse reply;
    service::ServiceCall call(outside_);
    const bool invoked =
        call.Call("FriendsServer.PushMessageToBatchUser", request, &reply);
    VELK_LOG_TRACE("[VelkPushMsgMgr][SyncSendMsgToPlayers]response\n{}",
                   reply.ShortDebugString());
    // A batch succeeds or fails as a whole, and a reply without a result field counts as a
    // failure.
    bool batch_failed = false;
    if (!invoked) {
      status = kErrorNetworkError;
      batch_failed = true;
    } else if (!reply.has_result() || reply.result() != 0) {
      status = kResultReplyFailure;
      batch_failed = true;
    }
    for (size_t i = start; i < end; ++i) {
      // Callers know players by their own ids, so each account is mapped back before being
      // reported.
      auto found = xkq_to_velk.find(accounts[i]);
      if (found == xkq_to_velk.end() || found->second == 0) continue;
      (batch_failed ? failed : succeeded)->push_back(found->second);
    }
    if (end < accounts.size() && outside_.pause) outside_.pause();
  }
  return static_cast<VelkResult>(status);
}

}  // namespace velk
