// The player's favourite game servers: one persistent player value on the
// backend ("velk_favorite_gameservers", a JSON array of ids), cached by the
// game-server helper. See velk_game_server_helper_pimpl.h.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkGameServerHelper::Pimpl;
using Hold = std::lock_guard<std::mutex>;

// DoGetFavoriteGameServers and DoSetFavoriteGameServers must use the same key. With a different
// one, lists already stored would no longer be found.
constexpr char kFavoritesKey[] = "velk_favorite_gameservers";

VelkArray<VelkID> IdArray(const std::vector<uint64_t>& ids) {
  VelkArray<VelkID> out;
  for (uint64_t id : ids) out.push_back(VelkID(id));
  return out;
}

// The first entry equal to `id` goes; the order of the rest stays.
bool EraseFirst(std::vector<uint64_t>* ids, uint64_t id) {
  // The return value tells AsyncRemoveFavoriteGameServer whether the id was there; the writer
  // ignores it, as a missing entry already matches what it wants.
  auto found = std::find(ids->begin(), ids->end(), id);
  if (found == ids->end()) return false;
  ids->erase(found);
  return true;
}

// A template because the get and set requests are unrelated message types that both carry a player
// id and a stamp. The returned stamp text is used only for logging.
template <typename Request>
std::string FillPlayerRequest(uint64_t velk_id, uint64_t game_id,
                              Request* request) {
  request->mutable_player_id()->set_velkid(velk_id);
  request->mutable_player_id()->set_gameid(game_id);
  return service::StampNewSession(request->mutable_stamp());
}

}  // namespace

template <typename Event>
Event* Pimpl::NewFavoritesEvent(const VelkString& user_data,
                                VelkResult result) {
  // Nothing here deletes the event; the caller fills in the remaining fields and hands it to
  // fire_event. The player and game ids are read now, not copied from the request that led to the
  // event.
  auto* event = new Event();
  event->velk_id = VelkID(outside_.long_value(common_info_key::kVelkId));
  event->game_id = VelkGameID(outside_.long_value(common_info_key::kGameId));
  event->user_data = user_data;
  event->result = result;
  return event;
}

// Answers through an event in both cases, from the cache or from a posted task. kSuccess here
// means only that the request was accepted; when offline, no event follows.
VelkResult Pimpl::AsyncGetFavoriteGameServers(const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]AsyncGetFavoriteGameServers, user_data = [%s]",
      user_data.c_str());
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  std::vector<uint64_t> cached;
  bool use_cache = false;
  {
    // For example, a fetch at tick 4294967000 read again at tick 200 gives 200 - 4294967000, which
    // wraps to 496 ms and is still a correct age.
    Hold hold(favorites_lock_);
    // Unsigned: the tick count wraps after 49 days.
    use_cache = favorites_loaded_ &&
                outside_.tick_ms() - favorites_fetch_tick_ <= kFavoritesCacheMs;
    // Copied under the lock so that the event can be built and fired after it is released. The
    // list includes adds and removes still waiting to be written.
    if (use_cache) cached = favorites_;
  }
  if (use_cache) {
    VELK_LOG_TRACE(
        "[VelkGameServerHelper]AsyncGetFavoriteGameServers usecache");
    auto* event =
        NewFavoritesEvent<velk_event::AsyncGetFavoriteGameServersResult>(
            user_data, kSuccess);
    event->server_id_array = IdArray(cached);
    outside_.fire_event(kVelkEventGameServerFavoriteGameServers, event);
    return kSuccess;
  }
  VELK_LOG_TRACE("[VelkGameServerHelper]AsyncGetFavoriteGameServers request");
  auto self = shared_from_this();
  // The lambda owns a copy of `user_data` and a reference to the helper, since the task may run
  // after the caller's string is gone.
  outside_.post(
      [self, user_data] { self->DoGetFavoriteGameServers(user_data); }, self);
  return kSuccess;
}

void Pimpl::DoGetFavoriteGameServers(VelkString user_data) {
  VELK_LOG_TRACE("[VelkGameServerHelper]DoGetFavoriteGameServers");
  const uint64_t game_id = outside_.long_value(common_info_key::kGameId);
  const uint64_t velk_id = outside_.long_value(common_info_key::kVelkId);
  GetPlayerPersistentDatasRequest request;
  const std::string guid = FillPlayerRequest(velk_id, game_id, &request);
  request.add_key_list()->set_common_key(kFavoritesKey);
  VELK_LOGF_TRACE("[VelkGameServerHelper]DoGetFavoriteGameServers stamp[%s]",
                  guid.c_str());
  GetPlayerPersistentDatasResponse response;
  service::ServiceCall call(outside_);
  const bool called = call.Call(
      "PersonalGamedataServer.GetPlayerPersistentDatas", request, &response);
  // Stays a failure unless the call went through and the backend also answered 0; the two kinds of
  // failure are told apart only in the log.
  VelkResult result = kFailure;
  if (!called) {
    VELK_LOGF_ERROR(
        "[VelkGameServerHelper]DoGetFavoriteGameServers, invoke failed, "
        "result = [%d]",
        call.failure_code());
  } else if (response.result() != 0) {
    VELK_LOGF_ERROR(
        "[VelkGameServerHelper]DoGetFavoriteGameServers result = %d",
        static_cast<int>(response.result()));
  } else {
    result = kSuccess;
  }
  auto* event =
      NewFavoritesEvent<velk_event::AsyncGetFavoriteGameServersResult>(
          user_data, result);
  {
    // Taken only after the backend call, so adds, removes and cached reads are not blocked while
    // it is under way.
    Hold hold(favorites_lock_);
    VELK_LOG_TRACE("[VelkGameServerHelper]DoGetFavoriteGameServers rsp={}",
                   MessageLogText(response));
    // An answer without an entry is not an error: parsing is skipped and the load still counts, so
    // adding becomes possible. A failed request skips both blocks and leaves an earlier cache as
    // it was.
    if (result == kSuccess && response.key_value_list_size() > 0) {
      const std::string& text = response.key_value_list(0).common_value();
      std::vector<uint64_t> ids;
      uint32_t elements = 0;
      favorites_.clear();
      if (!ReadFavoritesJson(text, &ids, &elements)) {
        // Left unloaded, nothing the player adds or removes can overwrite a
        // stored value that this library cannot read.
        VELK_LOG_ERROR(
            "[VelkGameServerHelper]DoGetFavoriteGameServers, parse json error");
        result = kFailure;
        event->result = kFailure;
        favorites_loaded_ = false;
      } else {
        VELK_LOGF_TRACE(
            "[VelkGameServerHelper]DoGetFavoriteGameServers, got favorite "
            "count = %u",
            elements);
        favorites_ = ids;
        event->server_id_array = IdArray(ids);
      }
    }
    if (result == kSuccess) {
      favorites_loaded_ = true;
      // The age counts from the arrival of the answer, not from the request, so a slow call does
      // not use up cache time.
      favorites_fetch_tick_ = outside_.tick_ms();
      // The baseline for the writer: favorites_stored_ follows what the backend confirmed, while
      // favorites_ runs ahead with changes not yet written.
      favorites_stored_ = favorites_;
    }
  }
  outside_.fire_event(kVelkEventGameServerFavoriteGameServers, event);
}

// Changes the cache at once and queues the backend write. An error returned here has changed
// nothing and brings no event; after kSuccess the real outcome comes with the writer's event.
VelkResult Pimpl::AsyncAddFavoriteGameServer(VelkID game_server_id,
                                             const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]AsyncAddFavoriteGameServer, game_server_id = "
      "[%llu], user_data = [%s]",
      static_cast<unsigned long long>(game_server_id.id), user_data.c_str());
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  bool start_writer = false;
  {
    Hold hold(favorites_lock_);
    // The backend value is one whole array, so writing without having read it first would replace
    // the stored favourites with just the new one.
    if (!favorites_loaded_) return kErrorGameServerNeedGetFovariteFirst;
    // Queued adds count towards the limit because they are already in favorites_. A full list and
    // a duplicate give the same error code.
    if (favorites_.size() >= kMaxFavorites) {
      return kErrorGameServerAddFovariteFailed;
    }
    if (std::find(favorites_.begin(), favorites_.end(), game_server_id.id) !=
        favorites_.end()) {
      VELK_LOG_TRACE(
          "[VelkGameServerHelper]AsyncAddFavoriteGameServer existed");
      return kErrorGameServerAddFovariteFailed;
    }
    favorites_.push_back(game_server_id.id);
    favorite_writes_.push_back({true, game_server_id.id, user_data});
    // Read before the flag is set, so only the call that finds no writer posts one. If two adds
    // come quickly, the first posts the task and the second just queues its entry for it.
    start_writer = !favorite_writer_running_;
    favorite_writer_running_ = true;
  }
  if (start_writer) {
    auto self = shared_from_this();
    outside_.post([self] { self->DoSetFavoriteGameServers(); }, self);
  }
  return kSuccess;
}

VelkResult Pimpl::AsyncRemoveFavoriteGameServer(VelkID game_server_id,
                                                const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]AsyncRemoveFavoriteGameServer, game_server_id = "
      "[%llu], user_data = [%s]",
      static_cast<unsigned long long>(game_server_id.id), user_data.c_str());
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  bool start_writer = false;
  {
    Hold hold(favorites_lock_);
    if (!favorites_loaded_) return kErrorGameServerNeedGetFovariteFirst;
    if (favorites_.empty()) return kErrorGameServerRemoveFovariteFailed;
    // The search covers the cache, so an add still waiting in the queue can already be removed;
    // the queue order then has the add written first.
    if (!EraseFirst(&favorites_, game_server_id.id)) {
      VELK_LOG_TRACE(
          "[VelkGameServerHelper]AsyncRemoveFavoriteGameServer not existed");
      return kErrorGameServerRemoveFovariteFailed;
    }
    // The entry keeps the id because it has already left favorites_, and the writer needs it to
    // put it back if the write fails.
    favorite_writes_.push_back({false, game_server_id.id, user_data});
    start_writer = !favorite_writer_running_;
    favorite_writer_running_ = true;
  }
  if (start_writer) {
    auto self = shared_from_this();
    outside_.post([self] { self->DoSetFavoriteGameServers(); }, self);
  }
  return kSuccess;
}

// Each write carries the list the backend holds after the writes before it,
// with its own change: a write that fails then leaves no trace in the ones
// after it, and the backend and the cache end on the same list.
void Pimpl::DoSetFavoriteGameServers() {
  for (;;) {
    FavoriteWrite write;
    std::vector<uint64_t> list;
    bool loaded = false;
    {
      Hold hold(favorites_lock_);
      // The empty check and the clearing of the flag share one lock hold. An add in between would
      // otherwise see a running writer, post none, and leave its entry waiting.
      if (favorite_writes_.empty()) {
        favorite_writer_running_ = false;
        return;
      }
      write = std::move(favorite_writes_.front());
      favorite_writes_.pop_front();
      // A reload that could not parse the stored value may have cleared this since the write was
      // queued. The write is then not sent and ends as a failure.
      loaded = favorites_loaded_;
      // Say the backend holds 1, 2 and adds of 3 and 4 are queued. The first write sends 1, 2, 3;
      // if it fails, the second starts again from 1, 2 and sends 1, 2, 4, so 3 does not slip in.
      list = favorites_stored_;
    }
    if (write.add) {
      if (std::find(list.begin(), list.end(), write.server_id) == list.end()) {
        list.push_back(write.server_id);
      }
    } else {
      EraseFirst(&list, write.server_id);
    }
    VELK_LOG_TRACE("[VelkGameServerHelper]DoSetFavoriteGameServers");
    bool written = false;
    if (loaded) {
      const uint64_t game_id = outside_.long_value(common_info_key::kGameId);
      const uint64_t velk_id = outside_.long_value(common_info_key::kVelkId);
      SetPlayerPersistentDatasRequest request;
      const std::string guid = FillPlayerRequest(velk_id, game_id, &request);
      VELK_LOGF_TRACE(
          "[VelkGameServerHelper]DoSetFavoriteGameServers stamp[%s]",
          guid.c_str());
      CommonKeyValueNode* node = request.add_key_value_list();
      node->set_common_key(kFavoritesKey);
      // Sends the complete list, not the single change, which is why writes run one at a time and
      // in order.
      node->set_common_value(FavoritesJson(list));
      VELK_LOG_TRACE("[VelkGameServerHelper]DoSetFavoriteGameServers req={}",
                     MessageLogText(request));
      SetPlayerPersistentDatasResponse response;
      service::ServiceCall call(outside_);
      const bool called =
          call.Call("PersonalGamedataServer.SetPlayerPersistentDatas", request,
                    &response);
      if (!called) {
        VELK_LOGF_ERROR(
            "[VelkGameServerHelper]DoSetFavoriteGameServers, invoke failed, "
            "result = [%d]",
            call.failure_code());
      } else if (response.result() != 0) {
        VELK_LOGF_ERROR(
            "[VelkGameServerHelper]DoSetFavoriteGameServers result = %d",
            static_cast<int>(response.result()));
      } else {
        written = true;
      }
    }
    {
      Hold hold(favorites_lock_);
      if (written) {
        // Only a confirmed write moves the baseline, so the next pass of the loop builds on a list
        // the backend has accepted.
        favorites_stored_ = list;
      } else if (write.add) {
        // Takes back the early change made when the add was queued, leaving later queued changes
        // in the cache alone.
        EraseFirst(&favorites_, write.server_id);
      } else {
        // Back at the end, not at its old place.
        favorites_.push_back(write.server_id);
      }
    }
    // The event comes after the cache is settled and the lock is released, so a handler that calls
    // back into the helper sees the final state and does not block on the mutex.
    const VelkResult result = written ? kSuccess : kFailure;
    // Each queued entry yields one event, whether it was sent or not. The event class is a
    // template argument fixed at compile time, so add and remove need separate branches.
    if (write.add) {
      auto* event =
          NewFavoritesEvent<velk_event::AsyncAddFavoriteGameServerResult>(
              write.user_data, result);
      event->server_id = VelkID(write.server_id);
      outside_.fire_event(kVelkEventGameServerAddFavoriteGameServer, event);
    } else {
      auto* event =
          NewFavoritesEvent<velk_event::AsyncRemoveFavoriteGameServerResult>(
              write.user_data, result);
      event->server_id = VelkID(write.server_id);
      outside_.fire_event(kVelkEventGameServerRemoveFavoriteGameServer, event);
    }
  }
}

}  // namespace velk
