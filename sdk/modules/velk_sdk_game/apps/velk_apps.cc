// The apps object: see velk_apps.h.
#include "sdk/modules/velk_sdk_game/apps/velk_apps.h"

#include <json/json.h>

#include <cstdlib>
#include <utility>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/json_text.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/public/velk_game.h"

namespace velk {

namespace {

// A "game_id" is an id only as an integral number that fits 64 bits
// unsigned; a text, a fraction or a negative number would enter as a
// truncated or zero id.
bool GameIdOf(const Json::Value& value, uint64_t* id) {
  // JsonCpp tests the value and not the notation, so 3.0 passes as 3 while 3.5 does not. On a
  // refusal *id keeps what it held.
  if (!value.isUInt64()) return false;
  *id = value.asUInt64();
  return true;
}

}  // namespace

// Both refusals come before the first write to *out, so a false result leaves it untouched. After
// that point a bad element costs only itself and the result stays true.
bool ParseInstalledGameInfo(const std::string& text, InstalledGameInfo* out) {
  Json::Value root;
  if (!ParseJsonText(text, &root)) {
    VELK_LOG_ERROR("[VelkApps]SetInstalledGameInfo, parse json value failed");
    return false;
  }
  // The object test has to come first, because JsonCpp's isMember and the lookup by key accept
  // only an object or null. A null "game_list" counts as an empty list: the loop below runs zero
  // times and the text is still accepted.
  if (!root.isObject() || !root.isMember("game_list") ||
      !(root["game_list"].isArray() || root["game_list"].isNull())) {
    VELK_LOG_ERROR("[VelkApps]SetInstalledGameInfo, game_list is invalid");
    return false;
  }
  // Only a text is read here; the number 42 leaves the field at 0. strtoull also gives 0 for "000"
  // or for a text without leading digits, and the caller treats that 0 as no branch id.
  if (root.isMember("self_branch_id") && root["self_branch_id"].isString()) {
    out->self_branch_id =
        std::strtoull(root["self_branch_id"].asCString(), nullptr, 10);
  }
  for (const Json::Value& element : root["game_list"]) {
    uint64_t id = 0;
    if (!element.isObject() || !element.isMember("game_id")) {
      VELK_LOG_ERROR("[VelkApps]SetInstalledGameInfo, game_id is invalid");
      continue;
    }
    if (!GameIdOf(element["game_id"], &id)) {
      VELK_LOG_ERROR(
          "[VelkApps]SetInstalledGameInfo, game_id is invalid, not an "
          "integral number");
      continue;
    }
    // Repeated ids stay in this vector; they collapse when Pimpl inserts them into its set.
    out->game_ids.push_back(id);
  }
  return true;
}

// The installed set is written during the handshake and only read after it;
// it takes no lock. The query reads no field.
class VelkApps::Pimpl : public std::enable_shared_from_this<VelkApps::Pimpl> {
 public:
  explicit Pimpl(Outside outside) : outside_(std::move(outside)) {}

  // Before any list has been accepted the set is empty, so the answer is false for every id.
  bool IsGameInstalled(uint64_t game_id) const {
    bool ret = installed_.count(game_id) != 0;
    VELK_LOGF_TRACE("[VelkApps]IsGameInstalled, game_id = [%llu], ret = [%u]",
                    static_cast<unsigned long long>(game_id), ret ? 1u : 0u);
    return ret;
  }

  // The return value tells only whether the query was posted. The outcome of the query itself
  // arrives later as an event, and neither of the two refusals fires one.
  VelkResult AsyncQuerySubscribeWishPlayState(uint64_t game_id,
                                              const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkApps]AsyncQuerySubscribeWishPlayState, game_id = [%llu], "
        "user_data = [%s]",
        static_cast<unsigned long long>(game_id), user_data.c_str());
    // Asked before the id is checked, so an offline call with id 0 returns kResultOfflineMode and
    // not kErrorInvalidParam.
    if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
    if (game_id == 0) {
      VELK_LOG_ERROR(
          "[VelkApps]AsyncQuerySubscribeWishPlayState, input param is invalid");
      return kErrorInvalidParam;
    }
    // The task holds a share of this object, so the Pimpl stays alive until the task has run even
    // if the VelkApps that posted it is gone by then.
    auto self = shared_from_this();
    // user_data is a reference to the caller's string, which may no longer exist when the task
    // runs, hence the capture by value.
    outside_.post([self, game_id, copy = user_data] {
      self->DoQuerySubscribeWishPlayState(game_id, copy);
    });
    return kSuccess;
  }

  // Adds to the installed set and never clears it: a text with 11 followed by one with 12 leaves
  // both installed.
  void SetInstalledGameInfo(const std::string& text) {
    if (text.empty()) {
      VELK_LOG_ERROR("[VelkApps]SetInstalledGameInfo, input param is invalid");
      return;
    }
    VELK_LOGF_TRACE(
        "[VelkApps]SetInstalledGameInfo, installed_game_info = [%s]",
        text.c_str());
    InstalledGameInfo info;
    // A text that is refused as a whole changes neither the set nor the stored branch id.
    if (!ParseInstalledGameInfo(text, &info)) return;
    // 0 means absent or unreadable, so a value already stored under the key is not overwritten by
    // it.
    if (info.self_branch_id != 0) {
      CommonInfo::Instance().SetLongValue(common_info_key::kSelfBranchId,
                                          info.self_branch_id);
    }
    for (uint64_t id : info.game_ids) {
      installed_.insert(id);
      VELK_LOGF_TRACE("[VelkApps]SetInstalledGameInfo, game_id = [%llu]",
                      static_cast<unsigned long long>(id));
    }
  }

 private:
  // Runs inside the posted task and waits there for query_subscribe, so the caller's thread is not
  // held up. A failed query still ends in an event, with its code in result.
  void DoQuerySubscribeWishPlayState(uint64_t game_id,
                                     const VelkString& user_data) {
    // Starts as false so that a query which fails without writing it is reported as not
    // subscribed.
    bool subscribed = false;
    int32_t result = outside_.query_subscribe(game_id, &subscribed);
    auto* event =
        new (std::nothrow) velk_event::QuerySubscribeWishPlayStateResult;
    if (event == nullptr) return;
    CommonInfo& info = CommonInfo::Instance();
    event->result = static_cast<VelkResult>(result);
    event->is_subscribed = subscribed;
    event->user_data = user_data;
    // This is the running game's id from CommonInfo, not the id that was asked about. With 555
    // stored there, a query for 2000001 produces an event with 555, so a caller tells its queries
    // apart by user_data.
    event->game_id = VelkGameID(info.GetLongValue(common_info_key::kGameId));
    event->velk_id = VelkID(info.GetLongValue(common_info_key::kVelkId));
    VELK_LOGF_TRACE(
        "[VelkApps]DoQuerySubscribeWishPlayState, result = [%d], "
        "is_subscribed = [%u]",
        result, subscribed ? 1u : 0u);
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  }

  // Const because the posted task calls query_subscribe through it while other threads may be
  // using offline and post.
  const Outside outside_;
  std::set<uint64_t> installed_;
};

// Each function looks up its singleton when it is called, not when the Outside is built, so
// building one touches none of them.
VelkApps::Outside VelkApps::LibraryOutside() {
  Outside outside;
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.post = [](std::function<void()> task) {
    Async_task_mgr::Instance().PostTask(std::move(task), false, nullptr,
                                        nullptr);
  };
  outside.query_subscribe = [](uint64_t game_id, bool* subscribed) -> int32_t {
    return QueryProtocolMgr::Instance().SyncQuerySubscribeWishPlayState(
        game_id, subscribed);
  };
  return outside;
}

VelkApps& VelkApps::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkApps* const apps = new VelkApps(LibraryOutside());
  return *apps;
}

// Pimpl has to be owned by a shared_ptr from the start; shared_from_this in the query depends on
// it.
VelkApps::VelkApps(Outside outside)
    : pimpl_(std::make_shared<Pimpl>(std::move(outside))) {}

VelkApps::~VelkApps() = default;

bool VelkApps::IsGameInstalled(const VelkGameID& game_id) {
  return ForwardOr(pimpl_, &Pimpl::IsGameInstalled, game_id.id);
}

VelkResult VelkApps::AsyncQuerySubscribeWishPlayState(
    const VelkGameID& game_id, const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQuerySubscribeWishPlayState, game_id.id,
                   user_data);
}

void VelkApps::SetInstalledGameInfo(const std::string& text) {
  ForwardOr(pimpl_, &Pimpl::SetInstalledGameInfo, text);
}

}  // namespace velk
