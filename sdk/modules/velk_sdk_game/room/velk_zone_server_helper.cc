/*
 * Answers the game's zone calls from two pieces of state: the last zone tree accepted from the
 * platform and the selected zone id. A tree has to arrive through ReceivePackageFromPlatform
 * before OpenZoneServer can find any zone; each successful open returns a new object filled from
 * the matching tree node. Asking the platform to switch zones and recording the selection are
 * separate paths, and a switch request leaves the recorded id as it was. The public methods, apart
 * from the fixed root id, pass through ForwardOr to the Pimpl that holds this state.
 */
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"

#include <new>
#include <string>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/platform_request.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_impl.h"

namespace velk {
namespace {

using ull = unsigned long long;
using velk_game_protocol::VelkGameMessage;
using velk_game_protocol::VelkZoneInfo;

void WriteResult(VelkResult* out, VelkResult result) {
  if (out != nullptr) *out = result;
}

// The zone that carries `id_text`, the last one in depth-first child order
// when several do; null when none does. A match's own children are not
// searched. The walk keeps its own stack: a tree from outside may be deep.
const VelkZoneInfo* SearchZoneServer(const VelkZoneInfo& root,
                                     const std::string& id_text,
                                     uint64_t zone_id) {
  // A match does not end the walk, so a later one replaces it. With root 0 holding zones 5 and 7,
  // and 7 holding another 5, the visits go 0, 5, 7, 5 and the nested 5 is returned.
  const VelkZoneInfo* found = nullptr;
  std::vector<const VelkZoneInfo*> pending = {&root};
  while (!pending.empty()) {
    const VelkZoneInfo* zone = pending.back();
    pending.pop_back();
    if (zone->velk_zone_id() == id_text) {
      VELK_LOGF_TRACE(
          "[VelkZoneServerHelper]SearchZoneServer, velk_zone_id[%s] == "
          "zone_id[%llu]",
          zone->velk_zone_id().c_str(), static_cast<ull>(zone_id));
      found = zone;
      continue;
    }
    // Pushed last to first, because the stack pops from the back: child 0 is then visited first.
    // The order decides which zone wins when an id appears twice.
    for (int i = zone->velk_zones_size() - 1; i >= 0; --i) {
      pending.push_back(&zone->velk_zones(i));
    }
  }
  return found;
}

}  // namespace

class VelkZoneServerHelper::Pimpl {
 public:
  VelkZoneID GetPlayerSelectedZoneID() const {
    VELK_LOGF_TRACE(
        "[VelkZoneServerHelper]GetPlayerSelectedZoneID, zone_id = [%llu]",
        static_cast<ull>(selected_zone_id_.id));
    return selected_zone_id_;
  }

  // Gives the caller a new object to free with Release, or null with the reason in `result`, which
  // may itself be null. A missing tree and an id absent from the tree both give
  // kVelkZoneDataNotExist; a failed allocation gives kFailure.
  IVelkZoneServer* OpenZoneServer(const VelkZoneID& zone_id,
                                  VelkResult* result) const {
    VELK_LOGF_TRACE("[VelkZoneServerHelper]OpenZoneServer, zone_id = [%llu]",
                    static_cast<ull>(zone_id.id));
    if (!has_zone_info_) {
      VELK_LOG_ERROR("[VelkZoneServerHelper]OpenZoneServer, data is not exist");
      WriteResult(result, kVelkZoneDataNotExist);
      return nullptr;
    }
    auto* zone = new (std::nothrow) VelkZoneServerImpl();
    if (zone == nullptr) {
      VELK_LOG_ERROR(
          "[VelkZoneServerHelper]OpenZoneServer, create object failed");
      WriteResult(result, kFailure);
      return nullptr;
    }
    // The tree carries its ids as text and the match is exact: id 42 is searched as "42", and a
    // node sent as "042" does not match. Id 0 has no path of its own; it too must be found in the
    // tree.
    const std::string id_text = std::to_string(zone_id.id);
    const VelkZoneInfo* found =
        SearchZoneServer(zone_tree_, id_text, zone_id.id);
    if (found == nullptr) {
      VELK_LOG_ERROR(
          "[VelkZoneServerHelper]OpenZoneServer, zone server is not exist");
      VELK_LOG_ERROR("[VelkZoneServerHelper]OpenZoneServer, free object");
      // The object was made before the search, so this path has to free it.
      zone->Release();
      WriteResult(result, kVelkZoneDataNotExist);
      return nullptr;
    }
    // The id must be set first: SetZoneServerInfo looks at it to decide whether this is the root,
    // whose name and metadata are not parsed.
    zone->SetZoneID(zone_id);
    zone->SetZoneServerInfo(*found);
    WriteResult(result, kSuccess);
    return zone;
  }

  // Sends the request and fires the result event before it returns, without waiting for the
  // platform. The event is fired just for a request that was sent: offline mode, id 0 and a failed
  // send are told by the return value alone. selected_zone_id_ is not changed here.
  VelkResult AsyncSwitchPlayerSelectedZone(const VelkZoneID& zone_id) const {
    VELK_LOGF_TRACE(
        "[VelkZoneServerHelper]AsyncSwitchPlayerSelectedZone, zone_id = [%llu]",
        static_cast<ull>(zone_id.id));
    if (VelkSDKGlobal::Instance().IsOfflineMode()) {
      return static_cast<VelkResult>(kResultOfflineMode);
    }
    if (zone_id.id == 0) {
      VELK_LOG_ERROR(
          "[VelkZoneServerHelper]AsyncSwitchPlayerSelectedZone, input param is "
          "invalid");
      return kErrorInvalidParam;
    }
    CommonInfo& info = CommonInfo::Instance();
    const uint64_t game_id = info.GetLongValue(common_info_key::kGameId);
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_GX_SWITCH_PLAYER_SELECTED_ZONE);
    message.mutable_switch_player_selected_zone()->set_game_id(game_id);
    message.mutable_switch_player_selected_zone()->set_zone_id(zone_id.id);
    if (SendToPlatform(message,
                       "[VelkZoneServerHelper]AsyncSwitchPlayerSelectedZone") !=
        kSuccess) {
      return kFailure;
    }
    // The platform answers nothing: the event says the request went out.
    auto* event = new velk_event::VelkSwitchPlayerSelectedZoneResult();
    event->velk_id = info.GetLongValue(common_info_key::kVelkId);
    event->game_id = game_id;
    event->result = kSuccess;
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
    return kSuccess;
  }

  // Takes a tree if the message holds one for the running game. Each rejected message returns
  // before the assignments, so an earlier tree stays in use.
  void ReceivePackageFromPlatform(const VelkGameMessage* message) {
    if (message == nullptr) {
      VELK_LOG_ERROR(
          "[VelkZoneServerHelper]ReceivePackageFromPlatform, input param is "
          "invalid");
      return;
    }
    if (!message->has_send_zone_info()) {
      VELK_LOG_ERROR(
          "[VelkZoneServerHelper]ReceivePackageFromPlatform, no send_zone_info "
          "value");
      return;
    }
    const auto& sent = message->send_zone_info();
    VELK_LOGF_TRACE(
        "[VelkZoneServerHelper]ReceivePackageFromPlatform, game_id = [%llu]",
        static_cast<ull>(sent.game_id()));
    if (!IsRunningGame(sent.has_game_id(), sent.game_id())) {
      VELK_LOGF_ERROR(
          "[VelkZoneServerHelper]ReceivePackageFromPlatform, game_id[%llu] is "
          "not this game's, dropped",
          static_cast<ull>(sent.game_id()));
      return;
    }
    // Replaces the whole tree by a copy, with no merging. Zones opened earlier hold their own copy
    // and go on showing the old data.
    zone_tree_ = sent.zone_info();
    has_zone_info_ = true;
  }

  // Stores the id as given, without looking it up, so it may be set before a tree arrives and may
  // name a zone the tree lacks.
  VelkResult SetPlayerSelectedZoneID(const VelkZoneID& zone_id) {
    VELK_LOGF_TRACE(
        "[VelkZoneServerHelper]SetPlayerSelectedZoneID, zone_id = [%llu]",
        static_cast<ull>(zone_id.id));
    selected_zone_id_ = zone_id;
    return kSuccess;
  }

 private:
  // Turns true with the first accepted tree and is not reset afterwards.
  bool has_zone_info_ = false;
  VelkZoneID selected_zone_id_;
  VelkZoneInfo zone_tree_;  // the root, with every descendant
};

VelkZoneServerHelper& VelkZoneServerHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkZoneServerHelper* const helper = new VelkZoneServerHelper;
  return *helper;
}

// If the allocation fails, pimpl_ is empty and ForwardOr answers in its place.
VelkZoneServerHelper::VelkZoneServerHelper()
    : pimpl_(std::shared_ptr<Pimpl>(new (std::nothrow) Pimpl())) {}
VelkZoneServerHelper::~VelkZoneServerHelper() = default;

VelkZoneID VelkZoneServerHelper::GetPlayerSelectedZoneID() {
  return ForwardOr(pimpl_, &Pimpl::GetPlayerSelectedZoneID);
}

// Not the implementation's: every tree has its root at 0.
VelkZoneID VelkZoneServerHelper::GetRootZoneID() { return VelkZoneID(0); }

IVelkZoneServer* VelkZoneServerHelper::OpenZoneServer(const VelkZoneID& zone_id,
                                                      VelkResult* result) {
  return ForwardOr(pimpl_, &Pimpl::OpenZoneServer, zone_id, result);
}

VelkResult VelkZoneServerHelper::AsyncSwitchPlayerSelectedZone(
    const VelkZoneID& zone_id) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSwitchPlayerSelectedZone, zone_id);
}

void VelkZoneServerHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::ReceivePackageFromPlatform, message);
}

VelkResult VelkZoneServerHelper::SetPlayerSelectedZoneID(
    const VelkZoneID& zone_id) {
  return ForwardOr(pimpl_, &Pimpl::SetPlayerSelectedZoneID, zone_id);
}

}  // namespace velk
