// Favourites, votes and removal: one call per work, one event per request.
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"

namespace velk {

using Pimpl = UserSpaceBaseHelper::Pimpl;

namespace {

// True, logged, when the platform is offline: no entry here starts a task
// then.
bool RefusedOffline(const Pimpl& pimpl, const char* entry) {
  if (!pimpl.outside().offline()) return false;
  pimpl.Log(kUserSpaceLogInfo, "[UserSpaceBaseHelper][%s]offline", entry);
  return true;
}

// The event of one request, failed until its call succeeds.
template <typename Event>
Event* NewEvent(const UserSpaceRequiredDatas& datas,
                const VelkString& user_data) {
  // Nothing in this file deletes the event. Each Do method hands it to fire_event once, at its
  // end, whether the call worked or not.
  auto* event = new Event();
  event->velk_id = datas.velk_id;
  event->game_id = datas.game_id;
  event->user_data = user_data;
  event->result = kFailure;
  return event;
}

// Whether the call of `task` succeeded; a failure is logged.
bool CallSucceeded(const Pimpl& pimpl, const char* task,
                   const UserSpaceCall& call) {
  // The order matters: without a reply there is no retcode to judge, so the call's own code is
  // logged instead. A retcode other than 0 means that the service answered but refused.
  if (!call.replied) {
    pimpl.Log(kUserSpaceLogError,
              "[UserSpaceBaseHelper]%s invoke failed, result = [%u]", task,
              static_cast<unsigned>(call.code));
    return false;
  }
  if (call.retcode != 0) {
    pimpl.Log(kUserSpaceLogError,
              "[UserSpaceBaseHelper]%s retcode != 0, retcode = [%lu]", task,
              static_cast<unsigned long>(call.retcode));
    return false;
  }
  return true;
}

}  // namespace

// Checks the request, copies what the task needs and posts it. kSuccess means only that the task
// was queued; how each work fared comes later in the event.
VelkResult Pimpl::AsyncModifyFavoritesWorks(
    const UserSpaceRequiredDatas& datas, const VelkArray<SpaceWorkID>& ids,
    EnumVelkModifyFavoritesSpaceWorkType modify_flag,
    const VelkString& user_data) {
  // This test comes first, so an empty list gives kUserSpaceOffline while offline and
  // kErrorInvalidParam otherwise. In both cases nothing is posted and no event follows.
  if (RefusedOffline(*this, "AsyncModifyFavoritesWorks")) {
    return kUserSpaceOffline;
  }
  if (ids.size() == 0) return kErrorInvalidParam;
  // The ids are copied because the array is only a reference to the caller's, which may be gone
  // when the task runs. The lambda takes its other values by copy for the same reason.
  std::vector<uint64_t> list;
  for (uint32_t i = 0; i < ids.size(); ++i) list.push_back(ids.Item(i).id);
  // The shared pointer in the lambda keeps this object alive until the task has run, which
  // requires that it is owned by a shared_ptr.
  auto self = shared_from_this();
  outside_.post([self, datas, list, modify_flag, user_data] {
    self->DoModifyFavoritesWorks(datas, list, modify_flag, user_data);
  });
  return kSuccess;
}

// Works through the ids one after another and sorts them into the event's success and failure
// lists. A failed work does not stop the loop, and an id listed twice is sent twice.
void Pimpl::DoModifyFavoritesWorks(
    const UserSpaceRequiredDatas& datas, const std::vector<uint64_t>& ids,
    EnumVelkModifyFavoritesSpaceWorkType modify_flag,
    const VelkString& user_data) {
  Log(kUserSpaceLogError, "[UserSpaceBaseHelper][DoModifyFavoritesWorks]");
  auto* event =
      NewEvent<velk_event::AsyncModifyFavoritesWorksResult>(datas, user_data);
  event->modify_flag = modify_flag;
  const bool add = modify_flag == kVelkModifyFavoritesSpaceWorkTypeAdd;
  // The two requests carry the same fields under the same numbers.
  FavoriteRequest request;
  // One request object serves the whole loop. The player id is set once, while the stamp and the
  // work id are filled in again for each work.
  request.set_velk_id(datas.velk_id);
  for (uint64_t id : ids) {
    MakeStamp(request.mutable_stamp(), datas);
    request.set_sw_id(id);
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][DoModifyFavoritesWorks]request:\n%s",
        Dump(request).c_str());
    UserSpaceCall call;
    std::string dump;
    if (add) {
      FavoriteResponse response;
      call = Call("Favorite", request, &response);
      dump = Dump(response);
    } else {
      UnFavoriteRequest remove;
      // The bytes of one message are parsed as the other, so stamp, player and work id carry over
      // without being set again. This holds only while the field types match as well as the
      // numbers.
      remove.ParseFromString(request.SerializeAsString());
      UnFavoriteResponse response;
      call = Call("UnFavorite", remove, &response);
      dump = Dump(response);
    }
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][DoModifyFavoritesWorks]response:\n%s",
        dump.c_str());
    (call.ok() ? event->success_ids : event->failure_ids)
        .push_back(SpaceWorkID(id));
  }
  // With works 10, 11 and 12 where only 11 fails, both lists are filled and the result is partial
  // success. If all three fail, neither branch applies and the kFailure from NewEvent stands.
  if (event->failure_ids.size() == 0) {
    event->result = kSuccess;
  } else if (event->success_ids.size() != 0) {
    event->result = kErrorUserSpaceModifyFavoritePartialSuccess;
  }
  outside_.fire_event(event->get_event_id(), event);
}

VelkResult Pimpl::AsyncVoteSpaceWork(const UserSpaceRequiredDatas& datas,
                                     SpaceWorkID id,
                                     EnumVelkSpaceWorkVoteValue vote,
                                     const VelkString& user_data) {
  if (RefusedOffline(*this, "AsyncVoteSpaceWork")) return kUserSpaceOffline;
  auto self = shared_from_this();
  // The id and the vote value go to the task as given, with no range check on this side.
  outside_.post([self, datas, id, vote, user_data] {
    self->DoVoteSpaceWork(datas, id.id, vote, user_data);
  });
  return kSuccess;
}

void Pimpl::DoVoteSpaceWork(const UserSpaceRequiredDatas& datas, uint64_t id,
                            EnumVelkSpaceWorkVoteValue vote,
                            const VelkString& user_data) {
  Log(kUserSpaceLogError, "[UserSpaceBaseHelper][DoVoteSpaceWork]");
  auto* event =
      NewEvent<velk_event::AsyncVoteSpaceWorkResult>(datas, user_data);
  event->id = SpaceWorkID(id);
  ScoreRequest request;
  MakeStamp(request.mutable_stamp(), datas);
  request.set_velk_id(datas.velk_id);
  request.set_sw_id(id);
  // The enum's number is itself the score sent, so a vote with the value 4 goes out as 4.
  request.set_score(static_cast<int32_t>(vote));
  ScoreResponse response;
  const UserSpaceCall call = Call("Score", request, &response);
  // The game sees only success or kFailure in the event; the retcode or call code behind a failure
  // goes to the log.
  if (CallSucceeded(*this, "DoVoteSpaceWork", call)) {
    event->result = kSuccess;
  }
  outside_.fire_event(event->get_event_id(), event);
}

// Returns as soon as the task is queued, so the work still exists at that point. Its removal is
// known only from the event.
VelkResult Pimpl::AsyncRemoveSpaceWork(const UserSpaceRequiredDatas& datas,
                                       SpaceWorkID id,
                                       const VelkString& user_data) {
  if (RefusedOffline(*this, "AsyncRemoveSpaceWork")) return kUserSpaceOffline;
  auto self = shared_from_this();
  outside_.post([self, datas, id, user_data] {
    self->DoRemoveSpaceWork(datas, id.id, user_data);
  });
  return kSuccess;
}

void Pimpl::DoRemoveSpaceWork(const UserSpaceRequiredDatas& datas, uint64_t id,
                              const VelkString& user_data) {
  Log(kUserSpaceLogError, "[UserSpaceBaseHelper][DoRemoveSpaceWork]");
  auto* event =
      NewEvent<velk_event::AsyncRemoveSpaceWorkResult>(datas, user_data);
  event->id = SpaceWorkID(id);
  DeleteSpaceWorkRequest request;
  MakeStamp(request.mutable_stamp(), datas);
  // No player id is set on this request itself, unlike the vote request; the player's data goes
  // only into the stamp.
  request.set_sw_id(id);
  DeleteSpaceWorkResponse response;
  const UserSpaceCall call = Call("DeleteSpaceWork", request, &response);
  if (CallSucceeded(*this, "DoRemoveSpaceWork", call)) {
    event->result = kSuccess;
    // The entry is dropped before the event is fired, so a game that asks for the work from its
    // event handler does not get the old copy. After a failed call the entry stays.
    RemoveMetadataCache(datas.velk_id, id);
  }
  outside_.fire_event(event->get_event_id(), event);
}

}  // namespace velk
