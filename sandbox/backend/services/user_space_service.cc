// "UserSpaceServer": the works of each game with their in-review copies,
// paged id queries and a text search, item fetches, favourites,
// subscriptions, votes and removal, and the creation and edits of works with
// the signatures of their storage.
#include "sandbox/backend/services/user_space_service.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk::sandbox {
namespace {

using velk::SpaceWorkItem;

// Serves the works of user_space_ in three groups: queries and player lists, object-store tickets,
// and creation and edits. Most handlers go through ServeUserSpaceCall, which checks the stamp,
// holds the lock and returns the bytes the handler serialized. The two ticket calls use ServeCall
// directly, because ObjectStoreOf takes the same lock. Published works live in `works` and copies
// under review in `in_review`, both keyed by work id; an edit goes to one or the other depending
// on the call. The SandboxBackend methods seed, read and script that state under the lock.
constexpr int32_t kBadRequest = 2310001;
constexpr int32_t kBadStamp = 2310002;
constexpr int32_t kUnknownWork = 2310004;

// Builds a reply that carries nothing but a retcode, already serialized, because handlers under
// ServeUserSpaceCall return bytes and not a message.
template <typename Response>
std::string Retcode(int32_t retcode) {
  Response out;
  out.set_retcode(retcode);
  return out.SerializeAsString();
}

// The without_result entry leaves retcode unset and fills only retmsg, so a client can be shown a
// reply in which the field is absent, which differs from a retcode of 0.
template <typename Response>
CallShape<Response> Shape() {
  return {
      .bad_request = kBadRequest,
      .answer_code = SetRetcode<Response>,
      .without_result = [](Response& out) { out.set_retmsg("no retcode"); }};
}

// Whether the request's stamp names the caller as its velk id.
template <typename Request>
bool StampIsCaller(const Request& in, const DecodedCall& call) {
  // Reading the credential before has_stamp() works because protobuf returns a default instance
  // for an unset message. has_userid() keeps an unset id from passing as a caller whose id is 0.
  // User, game and id type must all agree.
  const auto& credential = in.stamp().credential();
  return in.has_stamp() && credential.has_userid() &&
         credential.userid() == call.userid &&
         credential.gameid() == call.gameid &&
         credential.userid_type() == velk::EnumUserIdTypeVelkId;
}

// The shape of most calls: the stamp checked when the call needs one, then
// `serve(us, in)` answers the serialized reply under the lock.
template <typename Request, typename Response, typename Serve>
std::string ServeUserSpaceCall(SandboxBackend::State& state,
                               const DecodedCall& call, bool needs_stamp,
                               Serve serve) {
  // Set only if `serve` ran. Its bytes then replace the reply ServeCall built; otherwise that
  // reply stands, be it a bad stamp, a malformed request or a scripted answer. The optional tells
  // "not run" apart from an empty serialization.
  std::optional<std::string> served;
  std::string refused = ServeCall<Request, Response>(
      state, call, Shape<Response>(), [&](const Request& in, Response& out) {
        if (needs_stamp && !StampIsCaller(in, call)) {
          return out.set_retcode(kBadStamp);
        }
        // Held for the whole of `serve`, so handlers may keep pointers into the maps. They must
        // not call ObjectStoreOf, which locks the same non-recursive mutex; a handler that needs
        // the store fetches it beforehand.
        std::lock_guard<std::mutex> hold(state.lock_);
        served = serve(state.user_space_, in);
      });
  return served ? *served : refused;
}

bool Contains(const std::vector<uint64_t>& list, uint64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// True as soon as one of the players has the work in their list. Players without a list are
// skipped by find, so the lookup does not add entries.
bool AnyOf(const google::protobuf::RepeatedField<uint64_t>& players,
           const std::map<uint64_t, std::vector<uint64_t>>& lists,
           uint64_t sw_id) {
  for (uint64_t player : players) {
    auto found = lists.find(player);
    if (found != lists.end() && Contains(found->second, sw_id)) return true;
  }
  return false;
}

template <typename TypeList>
bool TypeMatches(const TypeList& types, const SpaceWorkItem& item) {
  // An empty type list means no filter, not no match.
  if (types.empty()) return true;
  return std::find(types.begin(), types.end(), item.type()) != types.end();
}

// The ids of a page of `matches` and their total.
template <typename Request, typename Response>
std::string Page(const std::vector<uint64_t>& matches, const Request& in) {
  Response out;
  out.set_retcode(0);
  // The total counts all matches, not just this page. With 25 matches, start 20 and limit 10, the
  // reply names the last 5 ids and a total of 25.
  out.set_total(static_cast<uint32_t>(matches.size()));
  // The sum is widened to 64 bits, so a start close to the 32-bit maximum plus the limit does not
  // wrap and end the page early. A start past the end, or a limit of 0, gives no ids but still the
  // total.
  for (uint64_t i = in.start_index();
       i < matches.size() && i < uint64_t{in.start_index()} + in.limit(); ++i) {
    out.add_sw_ids(matches[i]);
  }
  return out.SerializeAsString();
}

bool HasTag(const SpaceWorkItem& item, const std::string& tag) {
  return std::find(item.tags().begin(), item.tags().end(), tag) !=
         item.tags().end();
}

// Key and value must both match in the same entry; an item may hold the same key several times
// with different values.
bool HasPair(const SpaceWorkItem& item, const velk::CommonKeyValue& pair) {
  for (const auto& m : item.metadatas()) {
    if (m.key() == pair.key() && m.value() == pair.value()) return true;
  }
  return false;
}

bool FuzzyMatches(const velk::QuerySpaceWorkByFuzzyRequest& in,
                  const SpaceWorkItem& item) {
  // A hit in one of the asked fields is enough. The search is a case-sensitive substring search,
  // and a text with no match_fields at all finds nothing.
  if (in.has_text()) {
    bool found = false;
    for (int field : in.match_fields()) {
      // Any field other than the name is searched in the description.
      const std::string& where =
          field == velk::SPACE_WORK_FUZZY_MATCH_FIELD_NAME
              ? item.name()
              : item.detail().description();
      if (where.find(in.text()) != std::string::npos) found = true;
    }
    if (!found) return false;
  }
  // Tags have no any-or-all choice: each required tag must be present, and a single excluded one
  // rules the work out.
  for (const auto& tag : in.tags().required_tags()) {
    if (!HasTag(item, tag)) return false;
  }
  for (const auto& tag : in.tags().excluded_tags()) {
    if (HasTag(item, tag)) return false;
  }
  const auto& meta = in.metadatas();
  // Without required pairs the test is skipped, since the any-match branch would otherwise refuse
  // every item for having matched 0.
  if (meta.required_metadatas_size() > 0) {
    int matched = 0;
    for (const auto& pair : meta.required_metadatas()) {
      matched += HasPair(item, pair) ? 1 : 0;
    }
    // With three required pairs of which the item has two, match-all refuses it (2 is not 3) and
    // match-any lets it pass.
    if (meta.match_all_required_metadatas()
            ? matched != meta.required_metadatas_size()
            : matched == 0) {
      return false;
    }
  }
  // One excluded pair is enough to refuse, whatever match_all_required_metadatas says.
  for (const auto& pair : meta.excluded_metadatas()) {
    if (HasPair(item, pair)) return false;
  }
  return true;
}

// Shared by the published works and the copies under review; `from` decides which. Items follow
// the order of the asked ids.
template <typename Request>
std::string Items(const std::map<uint64_t, SpaceWorkItem>& from,
                  const Request& in) {
  velk::QueryItemsResponse out;
  out.set_retcode(0);
  for (uint64_t id : in.sw_ids()) {
    auto found = from.find(id);
    // An unknown id is left out of the reply without an error, so the reply may hold fewer items
    // than were asked for.
    if (found == from.end()) continue;
    SpaceWorkItem* item = out.add_items();
    *item = found->second;
    // Trims the copy in the reply only; the stored work keeps its detail and metadata.
    if (!in.with_detail()) item->clear_detail();
    if (!in.with_metadatas()) item->clear_metadatas();
  }
  return out.SerializeAsString();
}

// Adds or removes `id` in a player's list.
void Toggle(std::vector<uint64_t>* list, uint64_t id, bool add) {
  // Adding an id that is present or removing one that is absent changes nothing, so repeated calls
  // still succeed and adding never puts an id in twice. New ids go to the end and the order of the
  // others is kept.
  const bool has = Contains(*list, id);
  if (add && !has) list->push_back(id);
  if (!add && has) list->erase(std::find(list->begin(), list->end(), id));
}

// One body for favouriting and its reverse: the two calls differ only in message types and in
// `add`.
template <typename Request, typename Response>
std::string Favour(SandboxBackend::State& state, const DecodedCall& call,
                   bool add) {
  return ServeUserSpaceCall<Request, Response>(
      state, call, true,
      [&](UserSpaceState& us, const Request& in) -> std::string {
        // Checked for removal too, so a work that is gone answers kUnknownWork in both directions.
        if (us.works.count(in.sw_id()) == 0) {
          return Retcode<Response>(kUnknownWork);
        }
        Toggle(&us.favorites[in.velk_id()], in.sw_id(), add);
        return Retcode<Response>(0);
      });
}

template <typename Request, typename Response>
std::string Subscribe(SandboxBackend::State& state, const DecodedCall& call,
                      bool add) {
  return ServeUserSpaceCall<Request, Response>(
      state, call, true,
      [&](UserSpaceState& us, const Request& in) -> std::string {
        // All ids are checked before the first is changed, so a batch with one unknown id is
        // refused whole and leaves the list as it was. Merging the two loops would apply the ids
        // ahead of the bad one.
        for (uint64_t id : in.sw_ids()) {
          if (us.works.count(id) == 0) return Retcode<Response>(kUnknownWork);
        }
        for (uint64_t id : in.sw_ids()) {
          Toggle(&us.subscriptions[in.velk_id()], id, add);
        }
        return Retcode<Response>(0);
      });
}

}  // namespace

std::string UserSpaceQuerySpaceWork(SandboxBackend::State& state,
                                    const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QuerySpaceWorkRequest,
                            velk::QuerySpaceWorkResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::QuerySpaceWorkRequest& in) -> std::string {
        std::vector<uint64_t> matches;
        // The filters all have to pass, while within one filter a single match is enough. Works
        // are visited in ascending id, which keeps pages consistent between calls as long as the
        // works do not change.
        for (const auto& [id, item] : us.works) {
          if (item.game_id() != in.game_id() || !TypeMatches(in.type(), item)) {
            continue;
          }
          // An empty list switches this filter off. Otherwise the work must be subscribed to by at
          // least one of the named players.
          if (!in.subscribe_ids().empty() &&
              !AnyOf(in.subscribe_ids(), us.subscriptions, id)) {
            continue;
          }
          if (!in.favorite_ids().empty() &&
              !AnyOf(in.favorite_ids(), us.favorites, id)) {
            continue;
          }
          // A work may have several creators, so the two lists are compared pair by pair for one
          // id in common.
          if (!in.creator_ids().empty()) {
            bool created = false;
            for (uint64_t creator : in.creator_ids()) {
              for (uint64_t c : item.creator_velk_ids())
                created |= c == creator;
            }
            if (!created) continue;
          }
          matches.push_back(id);
        }
        return Page<velk::QuerySpaceWorkRequest, velk::QuerySpaceWorkResponse>(
            matches, in);
      });
}

std::string UserSpaceQuerySpaceWorkByFuzzy(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QuerySpaceWorkByFuzzyRequest,
                            velk::QuerySpaceWorkByFuzzyResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::QuerySpaceWorkByFuzzyRequest& in) -> std::string {
        std::vector<uint64_t> matches;
        // The same scan as UserSpaceQuerySpaceWork, with the text, tag and metadata tests of
        // FuzzyMatches in place of the player filters.
        for (const auto& [id, item] : us.works) {
          if (item.game_id() == in.game_id() && TypeMatches(in.type(), item) &&
              FuzzyMatches(in, item)) {
            matches.push_back(id);
          }
        }
        return Page<velk::QuerySpaceWorkByFuzzyRequest,
                    velk::QuerySpaceWorkByFuzzyResponse>(matches, in);
      });
}

std::string UserSpaceQueryItems(SandboxBackend::State& state,
                                const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QueryItemsRequest, velk::QueryItemsResponse>(
      state, call, true,
      [&](UserSpaceState& us, const velk::QueryItemsRequest& in)
          -> std::string { return Items(us.works, in); });
}

// Looks only among the copies under review: a published work without such a copy is skipped, and
// the item returned carries the edited values, not the published ones.
std::string UserSpaceQueryInCheckItems(SandboxBackend::State& state,
                                       const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QueryInCheckItemsRequest,
                            velk::QueryInCheckItemsResponse>(
      state, call, true,
      [&](UserSpaceState& us, const velk::QueryInCheckItemsRequest& in)
          -> std::string { return Items(us.in_review, in); });
}

std::string UserSpaceQueryInCheckStatus(SandboxBackend::State& state,
                                        const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QueryInCheckStatusRequest,
                            velk::QueryInCheckStatusResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::QueryInCheckStatusRequest& in) -> std::string {
        velk::QueryInCheckStatusResponse out;
        out.set_retcode(0);
        for (uint64_t id : in.sw_ids()) {
          auto found = us.in_review.find(id);
          // Works with no copy under review get no entry, so a missing entry means there is
          // nothing to check.
          if (found == us.in_review.end()) continue;
          auto* entry = out.add_in_check_items();
          entry->set_sw_id(id);
          // A seeded copy may carry no status and is then reported as being checked. Copies made
          // by UserSpaceEditInCheckSpaceWork have theirs set.
          entry->set_check_status(
              found->second.has_check_status()
                  ? found->second.check_status()
                  : velk::SPACE_WORK_IN_CHECK_STATUS_CHECKING);
        }
        return out.SerializeAsString();
      });
}

std::string UserSpaceFavorite(SandboxBackend::State& state,
                              const DecodedCall& call) {
  return Favour<velk::FavoriteRequest, velk::FavoriteResponse>(state, call,
                                                               true);
}

std::string UserSpaceUnFavorite(SandboxBackend::State& state,
                                const DecodedCall& call) {
  return Favour<velk::UnFavoriteRequest, velk::UnFavoriteResponse>(state, call,
                                                                   false);
}

std::string UserSpaceQueryFavorited(SandboxBackend::State& state,
                                    const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QueryFavoritedRequest,
                            velk::QueryFavoritedResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::QueryFavoritedRequest& in) -> std::string {
        velk::QueryFavoritedResponse out;
        out.set_retcode(0);
        // The answer comes from the player's list alone, so an unknown work is simply not a
        // favourite and no error. The subscript adds an empty list for a player seen for the first
        // time.
        out.set_is_favorite(Contains(us.favorites[in.velk_id()], in.sw_id()));
        return out.SerializeAsString();
      });
}

std::string UserSpaceBatchSubscribe(SandboxBackend::State& state,
                                    const DecodedCall& call) {
  return Subscribe<velk::BatchSubscribeRequest, velk::BatchSubscribeResponse>(
      state, call, true);
}

std::string UserSpaceBatchUnsubscribe(SandboxBackend::State& state,
                                      const DecodedCall& call) {
  return Subscribe<velk::BatchUnsubscribeRequest,
                   velk::BatchUnsubscribeResponse>(state, call, false);
}

// Reads the lists that Subscribe changes and SeedSpaceWorkSubscriptions replaces; a work that does
// not exist answers false with retcode 0.
std::string UserSpaceQuerySubscribed(SandboxBackend::State& state,
                                     const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QuerySubscribedRequest,
                            velk::QuerySubscribedResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::QuerySubscribedRequest& in) -> std::string {
        velk::QuerySubscribedResponse out;
        out.set_retcode(0);
        out.set_is_subscribed(
            Contains(us.subscriptions[in.velk_id()], in.sw_id()));
        return out.SerializeAsString();
      });
}

std::string UserSpaceScore(SandboxBackend::State& state,
                           const DecodedCall& call) {
  return ServeUserSpaceCall<velk::ScoreRequest, velk::ScoreResponse>(
      state, call, true,
      [&](UserSpaceState& us, const velk::ScoreRequest& in) -> std::string {
        if (us.works.count(in.sw_id()) == 0) {
          return Retcode<velk::ScoreResponse>(kUnknownWork);
        }
        // The key is the pair of player and work, so a second vote replaces the first and a player
        // counts once per work in the statistics.
        us.scores[{in.velk_id(), in.sw_id()}] = in.score();
        return Retcode<velk::ScoreResponse>(0);
      });
}

std::string UserSpaceQueryScore(SandboxBackend::State& state,
                                const DecodedCall& call) {
  return ServeUserSpaceCall<velk::QueryScoreRequest, velk::QueryScoreResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::QueryScoreRequest& in) -> std::string {
        velk::QueryScoreResponse out;
        out.set_retcode(0);
        auto found = us.scores.find({in.velk_id(), in.sw_id()});
        // Without a vote the score stays unset while retcode is 0, so a client can tell "not
        // voted" from a vote of 0.
        if (found != us.scores.end()) out.set_score(found->second);
        return out.SerializeAsString();
      });
}

std::string UserSpaceGetScoreStats(SandboxBackend::State& state,
                                   const DecodedCall& call) {
  // The one call through ServeUserSpaceCall that passes false for needs_stamp, so no stamp is
  // checked.
  return ServeUserSpaceCall<velk::GetScoreStatsRequest,
                            velk::GetScoreStatsResponse>(
      state, call, false,
      [&](UserSpaceState& us,
          const velk::GetScoreStatsRequest& in) -> std::string {
        velk::GetScoreStatsResponse out;
        out.set_retcode(0);
        for (uint64_t id : in.sw_ids()) {
          if (us.works.count(id) == 0) continue;
          std::map<int32_t, uint32_t> players_by_score;
          // Votes are ordered by player first, so those of one work are scattered and the whole
          // map has to be scanned. Votes of 5, 5 and 3 become score 3 with one player and score 5
          // with two, in ascending order of score.
          for (const auto& [key, score] : us.scores) {
            if (key.second == id) ++players_by_score[score];
          }
          // A known work without votes still gets an entry, with an empty list of scores; an
          // unknown one gets none.
          auto* work = out.add_stats();
          work->set_retcode(0);
          work->set_sw_id(id);
          for (const auto& [score, players] : players_by_score) {
            auto* stat = work->add_stats();
            stat->set_score(score);
            stat->set_player_number(players);
          }
        }
        return out.SerializeAsString();
      });
}

std::string UserSpaceDeleteSpaceWork(SandboxBackend::State& state,
                                     const DecodedCall& call) {
  return ServeUserSpaceCall<velk::DeleteSpaceWorkRequest,
                            velk::DeleteSpaceWorkResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::DeleteSpaceWorkRequest& in) -> std::string {
        auto found = us.works.find(in.sw_id());
        if (found == us.works.end()) {
          return Retcode<velk::DeleteSpaceWorkResponse>(kUnknownWork);
        }
        const auto& creators = found->second.creator_velk_ids();
        // A caller who is not a creator gets the same code as for a missing work, unlike the edit
        // calls, which answer kNotCreator.
        if (std::find(creators.begin(), creators.end(), call.userid) ==
            creators.end()) {
          return Retcode<velk::DeleteSpaceWorkResponse>(kUnknownWork);
        }
        // Ends the life of the item that `found` and `creators` refer to, so neither may be used
        // below. The copy under review goes too, or it would outlast its work.
        us.works.erase(found);
        us.in_review.erase(in.sw_id());
        return Retcode<velk::DeleteSpaceWorkResponse>(0);
      });
}

void SandboxBackend::SeedSpaceWork(const std::string& item_bytes) {
  SpaceWorkItem item;
  // Bytes that do not parse as a SpaceWorkItem are dropped silently, so a work that fails to
  // appear in a test may have been seeded with malformed bytes.
  if (!item.ParseFromString(item_bytes)) return;
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Filed under the item's own sw_id, replacing a work already there. next_work_id is not moved by
  // seeding, so seeded ids should stay clear of the numbers CreateSpaceWork will reach.
  state_->user_space_.works[item.sw_id()] = item;
}

void SandboxBackend::SeedSpaceWorkInReview(const std::string& item_bytes) {
  SpaceWorkItem item;
  if (!item.ParseFromString(item_bytes)) return;
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Does not require a published work of the same id and leaves `works` alone; the status calls
  // then see the copy, while the published queries do not.
  state_->user_space_.in_review[item.sw_id()] = item;
}

void SandboxBackend::SeedSpaceWorkSubscriptions(uint64_t velk_id,
                                                std::vector<uint64_t> ids) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Replaces the player's whole list without checking that the works exist, unlike the subscribe
  // call.
  state_->user_space_.subscriptions[velk_id] = std::move(ids);
}

void SandboxBackend::SeedSpaceWorkScore(uint64_t velk_id, uint64_t sw_id,
                                        int32_t score) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->user_space_.scores[{velk_id, sw_id}] = score;
}

std::vector<uint64_t> SandboxBackend::SpaceWorkSubscriptions(
    uint64_t velk_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Uses find so that reading does not create a list; a player without one gets an empty vector.
  // The result is a copy, taken under the lock.
  auto found = state_->user_space_.subscriptions.find(velk_id);
  return found == state_->user_space_.subscriptions.end()
             ? std::vector<uint64_t>()
             : found->second;
}

bool SandboxBackend::SpaceWorkOf(uint64_t sw_id,
                                 std::string* item_bytes) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  auto found = state_->user_space_.works.find(sw_id);
  // Leaves *item_bytes as it was when there is no such work.
  if (found == state_->user_space_.works.end()) return false;
  *item_bytes = found->second.SerializeAsString();
  return true;
}

std::vector<uint64_t> SandboxBackend::SpaceWorkFavorites(
    uint64_t velk_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  auto found = state_->user_space_.favorites.find(velk_id);
  return found == state_->user_space_.favorites.end() ? std::vector<uint64_t>()
                                                      : found->second;
}

void SandboxBackend::SetUserSpaceAnswer(const std::string& method,
                                        UserSpaceAnswer answer) {
  // Translates the test's answer into a scripted run. The retcode counts only for kRetcode and is
  // 0 for any other reply; kNoRetcode instead sets without_result, which leads to the reply
  // without a retcode described in Shape. `after` and `count` are handed on unchanged.
  ScriptedRun run;
  run.answer.code =
      answer.reply == UserSpaceReply::kRetcode ? answer.retcode : 0;
  run.answer.without_result = answer.reply == UserSpaceReply::kNoRetcode;
  run.after = answer.after;
  run.count = answer.count;
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->script_.Set("UserSpaceServer." + method, run);
}

void SandboxBackend::FailNextOf(const std::string& method,
                                BackendFailure failure, int count, int after) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // No service name is put in front here, unlike in SetUserSpaceAnswer, so `method` must already
  // be in the form the script is keyed by.
  state_->script_.SetFailure(method, failure, count, after);
}

}  // namespace velk::sandbox

// ---- Object-store signatures: seven per path, into the sandbox store.

namespace velk::sandbox {

// Null when no store is attached, which callers have to handle. Must not be called with
// state.lock_ held. The pointer is used after the lock is released, so the store has to outlive
// the calls in progress.
SandboxObjectStore* ObjectStoreOf(SandboxBackend::State& state) {
  std::lock_guard<std::mutex> hold(state.lock_);
  return state.object_store_;
}

std::string UserSpaceBatchGetTicket(SandboxBackend::State& state,
                                    const DecodedCall& call) {
  using Reply = velk::BatchGetTicketResponse;
  return ServeCall<velk::BatchGetTicketRequest, Reply>(
      state, call, {.bad_request = kBadRequest, .answer_code = SetRetcode},
      [&](const velk::BatchGetTicketRequest& in, Reply& out) {
        SandboxObjectStore* store = ObjectStoreOf(state);
        if (store == nullptr) return out.set_retcode(kBadRequest);
        // A nonzero retcode from the store refuses the whole batch with no entries; failures of
        // single tickets are reported per entry further down.
        out.set_retcode(store->TicketRetcode());
        if (out.retcode() != 0) return;
        // The sixth and seventh params name no path: they take the one asked
        // before them. Each path gets one set of seven.
        std::map<std::pair<uint64_t, std::string>, std::vector<IssuedTicket>>
            sets;
        std::string path;
        int wanted = in.params_size();
        // drop_last leaves the final param unanswered, so the client gets one entry fewer than it
        // asked for. The test for wanted > 0 keeps an empty request at 0.
        if (store->ticket_switches().drop_last && wanted > 0) --wanted;
        for (int i = 0; i < wanted; ++i) {
          const auto& p = in.params(i);
          // The path carries over from one param to the next. If params one to five name "/a" and
          // six and seven name nothing, all seven share the key of "/a" and draw on one issued
          // set.
          if (p.has_path()) path = p.path();
          auto key = std::make_pair(p.sw_id(), path);
          // Issued once per work and path; a second call for the same key would give later
          // segments tickets from a different set.
          if (!sets.count(key))
            sets[key] = store->IssueTickets(p.sw_id(), path);
          auto* data = out.add_sign_datas();
          *data->mutable_req_params() = p;
          // Segments count from 1, so segment 7 of a full set is index 6, and 0 or 8 is refused.
          // The entry is still added with its own retcode, so entries stay in step with the params
          // and the rest of the batch goes on.
          if (p.seg() < 1 || p.seg() > sets[key].size()) {
            data->set_retcode(2310001);
            continue;
          }
          const IssuedTicket& t = sets[key][p.seg() - 1];
          data->set_retcode(t.retcode);
          // The echoed params take the segment number from the issued ticket, overwriting the one
          // the client sent.
          data->mutable_req_params()->set_seg(t.seg);
          data->set_sign(t.sign);
          data->set_url(t.url);
        }
      });
}

}  // namespace velk::sandbox

// ---- Read tickets of a work's objects.

namespace velk::sandbox {

std::string UserSpaceGetTicket(SandboxBackend::State& state,
                               const DecodedCall& call) {
  using Reply = velk::GetTicketResponse;
  return ServeCall<velk::GetTicketRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const velk::GetTicketRequest& in, Reply& out) {
        // Checked here because this handler calls ServeCall directly: ServeUserSpaceCall would
        // hold the lock that ObjectStoreOf needs.
        if (!StampIsCaller(in, call)) return out.set_retcode(kBadStamp);
        SandboxObjectStore* store = ObjectStoreOf(state);
        if (store == nullptr) {
          out.set_retcode(2310001);
          return;
        }
        if (in.type() == velk::GetTicketRequest::SIGN_TYPE_WRITE) {
          // Only a creator may write into a work's storage.
          bool creator = false;
          {
            // The inner block releases the lock before the store issues a ticket.
            std::lock_guard<std::mutex> hold(state.lock_);
            auto found = state.user_space_.works.find(in.sw_id());
            // An unknown work leaves `creator` false, so it is refused with the same code as a
            // work of someone else.
            if (found != state.user_space_.works.end()) {
              for (uint64_t c : found->second.creator_velk_ids()) {
                creator |= c == call.userid;
              }
            }
          }
          if (!creator) {
            out.set_retcode(2310005);
            return;
          }
          out.set_retcode(0);
          // The ticket is asked for the path "/" of the work, not for a single object.
          out.set_sign(store->IssueWriteTicket(in.sw_id(), "/"));
          return;
        }
        out.set_retcode(0);
        // Reached for every type other than write; creatorship is not asked for reading.
        out.set_sign(store->IssueWorkReadSign(in.sw_id()));
      });
}

}  // namespace velk::sandbox

// ---- Creating a work, editing it and editing its copy under review.

namespace velk::sandbox {
namespace {

constexpr int32_t kNotCreator = 2310005;

// A repeated field has no way to say "set but empty", so one empty string or one 0 stands for
// that. Tags of [""] clear the list, while ["", "a"] is an ordinary list of two. A single empty
// message is no marker and is stored as an element.
bool IsClearMarker(const google::protobuf::Message& item,
                   const google::protobuf::FieldDescriptor* field) {
  using google::protobuf::FieldDescriptor;
  const auto* r = item.GetReflection();
  if (r->FieldSize(item, field) != 1) return false;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return r->GetRepeatedString(item, field, 0).empty();
    case FieldDescriptor::CPPTYPE_UINT64:
      return r->GetRepeatedUInt64(item, field, 0) == 0;
    case FieldDescriptor::CPPTYPE_UINT32:
      return r->GetRepeatedUInt32(item, field, 0) == 0;
    default:
      return false;
  }
}

// Copies one singular field by reflection. Both messages must be of the type the field descriptor
// belongs to, as when ApplyEdit walks an edit and its stored counterpart together. Protobuf bytes
// fields also have the string cpp type and take that case.
void CopyScalar(const google::protobuf::Message& from,
                const google::protobuf::FieldDescriptor* field,
                google::protobuf::Message* to) {
  using google::protobuf::FieldDescriptor;
  const auto* r = from.GetReflection();
  const auto* w = to->GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      w->SetInt32(to, field, r->GetInt32(from, field));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      w->SetInt64(to, field, r->GetInt64(from, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      w->SetUInt32(to, field, r->GetUInt32(from, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      w->SetUInt64(to, field, r->GetUInt64(from, field));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      w->SetBool(to, field, r->GetBool(from, field));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      w->SetEnumValue(to, field, r->GetEnumValue(from, field));
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      w->SetString(to, field, r->GetString(from, field));
      break;
    default:
      break;
  }
}

// Each field the edit sets replaces the stored one; a list of one empty
// element clears it. What the service owns stays as stored.
void ApplyEdit(const google::protobuf::Message& edit,
               google::protobuf::Message* stored) {
  const auto* r = edit.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields returns only fields that are set, and repeated ones only when they have elements.
  // An absent field or an empty list in the edit therefore leaves the stored value alone.
  r->ListFields(edit, &fields);
  for (const auto* field : fields) {
    if (field->is_repeated()) {
      // Cleared first so that the new elements replace the old ones and do not add to them; with a
      // clear marker this is all that happens.
      stored->GetReflection()->ClearField(stored, field);
      if (IsClearMarker(edit, field)) continue;
      for (int i = 0; i < r->FieldSize(edit, field); ++i) {
        if (field->cpp_type() ==
            google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
          stored->GetReflection()
              ->AddMessage(stored, field)
              ->CopyFrom(r->GetRepeatedMessage(edit, field, i));
        } else if (field->cpp_type() ==
                   google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
          stored->GetReflection()->AddString(
              stored, field, r->GetRepeatedString(edit, field, i));
        } else if (field->cpp_type() ==
                   google::protobuf::FieldDescriptor::CPPTYPE_UINT64) {
          stored->GetReflection()->AddUInt64(
              stored, field, r->GetRepeatedUInt64(edit, field, i));
        } else if (field->cpp_type() ==
                   google::protobuf::FieldDescriptor::CPPTYPE_UINT32) {
          stored->GetReflection()->AddUInt32(
              stored, field, r->GetRepeatedUInt32(edit, field, i));
        }
      }
    } else if (field->cpp_type() ==
               google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      // Single submessages are merged field by field, so an edit that sets only detail.description
      // keeps the rest of the stored detail. Messages in a list are replaced whole instead.
      ApplyEdit(r->GetMessage(edit, field),
                stored->GetReflection()->MutableMessage(stored, field));
    } else {
      CopyScalar(edit, field, stored);
    }
  }
}

SpaceWorkItem Edited(const SpaceWorkItem& stored, const SpaceWorkItem& edit,
                     uint32_t now) {
  SpaceWorkItem out = stored;
  // The edit is applied to everything first and the service's own fields are then put back from
  // `stored`. In the other order, an edit could change its work's id, game, creators or counters.
  // Fields not restored below, such as the share level, follow the edit.
  ApplyEdit(edit, &out);
  out.set_sw_id(stored.sw_id());
  out.set_type(stored.type());
  out.set_game_id(stored.game_id());
  *out.mutable_creator_velk_ids() = stored.creator_velk_ids();
  out.set_create_time(stored.create_time());
  out.set_upload_url(stored.upload_url());
  out.set_download_url(stored.download_url());
  out.set_download_count(stored.download_count());
  out.set_subscribed_count(stored.subscribed_count());
  out.set_favorited_count(stored.favorited_count());
  out.set_last_update_time(now);
  // Neither the stored status nor one set in the edit survives; the in-check call sets its own
  // afterwards.
  out.clear_check_status();
  return out;
}

bool Created(const SpaceWorkItem& item, uint64_t userid) {
  for (uint64_t c : item.creator_velk_ids()) {
    if (c == userid) return true;
  }
  return false;
}

// The stored work an edit names, when the caller created it; else null with
// `*refused` the retcode.
SpaceWorkItem* EditableWork(UserSpaceState& us, const SpaceWorkItem& edit,
                            uint64_t userid, int32_t* refused) {
  // Existence is tested before creatorship, so the two refusals stay distinct. The returned
  // pointer reaches into us.works and holds only while the lock is held and the work is not
  // erased. *refused is written only when null is returned.
  auto found = us.works.find(edit.sw_id());
  if (found == us.works.end()) {
    *refused = kUnknownWork;
    return nullptr;
  }
  if (!Created(found->second, userid)) {
    *refused = kNotCreator;
    return nullptr;
  }
  return &found->second;
}

}  // namespace

std::string UserSpaceCreateSpaceWork(SandboxBackend::State& state,
                                     const DecodedCall& call) {
  // Fetched before ServeUserSpaceCall takes the lock; inside the handler this call would deadlock.
  SandboxObjectStore* store = ObjectStoreOf(state);
  return ServeUserSpaceCall<velk::CreateSpaceWorkRequest,
                            velk::CreateSpaceWorkResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::CreateSpaceWorkRequest& in) -> std::string {
        // A work can only be created in the game the caller's credential belongs to.
        if (in.item().game_id() != call.gameid) {
          return Retcode<velk::CreateSpaceWorkResponse>(kBadRequest);
        }
        // Starts from the request's item and then overwrites the fields the service decides, so
        // whatever the request put into them has no effect.
        SpaceWorkItem item = in.item();
        const uint64_t id = us.next_work_id++;
        item.set_sw_id(id);
        // The caller is the one creator, whatever the request lists.
        item.clear_creator_velk_ids();
        item.add_creator_velk_ids(call.userid);
        // The clock is a counter moved on by each creation and edit, not wall time, so times
        // strictly increase from one change to the next. A new work has equal creation and update
        // times.
        item.set_create_time(++us.clock);
        item.set_last_update_time(item.create_time());
        item.set_version_id(1);
        item.set_share_level(velk::SPACE_WORK_SHARE_LEVEL_PRIVATE);
        // Without a store, the two URLs stay as the request gave them.
        if (store != nullptr) {
          item.set_upload_url(store->BaseUrl() + "/" + std::to_string(id) +
                              "/");
          item.set_download_url(store->WorkUrl(id));
        }
        us.works[id] = item;
        velk::CreateSpaceWorkResponse out;
        out.set_retcode(0);
        *out.mutable_item() = item;
        return out.SerializeAsString();
      });
}

std::string UserSpaceEditSpaceWork(SandboxBackend::State& state,
                                   const DecodedCall& call) {
  return ServeUserSpaceCall<velk::EditSpaceWorkRequest,
                            velk::EditSpaceWorkResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::EditSpaceWorkRequest& in) -> std::string {
        int32_t refused = 0;
        // Points at the work inside us.works, so the assignment below updates it in place. Edited
        // returns a separate item, so the old values remain readable until the new ones are ready.
        SpaceWorkItem* stored =
            EditableWork(us, in.item(), call.userid, &refused);
        // A refused edit does not advance the clock, which moves only in the assignment after this
        // check.
        if (stored == nullptr) {
          return Retcode<velk::EditSpaceWorkResponse>(refused);
        }
        *stored = Edited(*stored, in.item(), ++us.clock);
        velk::EditSpaceWorkResponse out;
        out.set_retcode(0);
        *out.mutable_item() = *stored;
        return out.SerializeAsString();
      });
}

std::string UserSpaceEditInCheckSpaceWork(SandboxBackend::State& state,
                                          const DecodedCall& call) {
  return ServeUserSpaceCall<velk::EditInCheckSpaceWorkRequest,
                            velk::EditInCheckSpaceWorkResponse>(
      state, call, true,
      [&](UserSpaceState& us,
          const velk::EditInCheckSpaceWorkRequest& in) -> std::string {
        // The work is looked up among the published ones, so a copy that exists only in in_review
        // cannot be edited through this call.
        int32_t refused = 0;
        SpaceWorkItem* stored =
            EditableWork(us, in.item(), call.userid, &refused);
        if (stored == nullptr) {
          return Retcode<velk::EditInCheckSpaceWorkResponse>(refused);
        }
        // The published work stays as it is until the copy passes review.
        SpaceWorkItem copy = Edited(*stored, in.item(), ++us.clock);
        // Has to follow Edited, which clears the status.
        copy.set_check_status(velk::SPACE_WORK_IN_CHECK_STATUS_CHECKING);
        // Replaces an earlier copy of the same work. Each copy is built from the published work,
        // so edits sent in two calls do not add up: only the later one is under review.
        us.in_review[copy.sw_id()] = copy;
        return Retcode<velk::EditInCheckSpaceWorkResponse>(0);
      });
}

}  // namespace velk::sandbox
