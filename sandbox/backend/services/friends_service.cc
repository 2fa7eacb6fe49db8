// "FriendsServer" and the friends' part of "UserProfileServer": a player's
// friend list page by page, friends' profiles, the players the player
// played with, how long and in which games, and push messages to players.
#include "sandbox/backend/services/friends_service.h"

#include <algorithm>
#include <set>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/friends_message.pb.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk::sandbox {
namespace {

constexpr uint32_t kBadRequest = 2000002;
constexpr uint32_t kNoSuchProfile = 2250001;
constexpr char kUnseededPlayerName[] = "sandbox player";
constexpr uint64_t kUnaskedProfileId = 999999;

}  // namespace

// Takes `state.lock_` itself, and a std::mutex cannot be locked twice by one thread, so call this
// without holding the lock. A missing profile and a seeded one with an empty name both give the
// fallback name; the batch profile handler instead passes an empty seeded name on.
std::string SignInNickName(SandboxBackend::State& state, uint64_t velk_id) {
  std::lock_guard<std::mutex> hold(state.lock_);
  auto found = state.profiles_.find(velk_id);
  if (found == state.profiles_.end() || found->second.nick_name.empty()) {
    return kUnseededPlayerName;
  }
  return found->second.nick_name;
}

// Serves the slice of the list that begins at the asked index and names where the next one begins,
// with 0 for the end. With 120 friends and a page size of 50, starts 0, 50 and 100 answer next
// starts 50, 100 and 0.
std::string UserProfileQueryUserFriendList(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  using Reply = velk::QueryUserFriendListResponse;
  return ServeCall<velk::QueryUserFriendListRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::QueryUserFriendListRequest& in, Reply& out) {
        // Held until the reply is filled, because `bend` and `all` below are references into the
        // shared state, not copies.
        std::lock_guard<std::mutex> hold(state.lock_);
        const FriendsSwitches& bend = state.friends_switches_;
        // A page size of 0 counts as 1; otherwise the division below would divide by zero.
        const uint32_t size = std::max<uint32_t>(bend.page_size, 1);
        const uint32_t start = in.start_index();
        // The sign is tested before the cast, since -1 would turn into a huge page index. With
        // size 50, any start from 50 to 99 is page 1. The switch is not cleared here, so the same
        // page keeps failing until it is changed.
        if (bend.fail_page >= 0 &&
            start / size == static_cast<uint32_t>(bend.fail_page)) {
          out.set_next_start_index(start + size);
          return;
        }
        out.set_result(bend.friend_list_result);
        // A refusal carries neither friends nor a next start.
        if (bend.friend_list_result != 0) return;
        // Gives `all` something lasting to refer to when the player has no list. The lookup uses
        // `find`, so asking for an unknown player adds no entry; that player gets a successful,
        // empty last page.
        static const std::vector<SeededFriend> kNone;
        auto found = state.friend_lists_.find(in.xkqid());
        const std::vector<SeededFriend>& all =
            found == state.friend_lists_.end() ? kNone : found->second;
        for (uint32_t i = start; i < all.size() && i < start + size; ++i) {
          auto* info = out.add_friend_infos();
          info->set_velkid(all[i].velk_id);
          info->set_online_state(all[i].online_state);
          info->set_game_playing_state(all[i].game_playing_state);
        }
        // The sum is widened to 64 bits so that a start near the 32-bit limit cannot wrap. The
        // comparison is strict: with 100 friends, start 50 and size 50, 100 < 100 fails and this
        // page is the last, with no empty one after it.
        if (static_cast<uint64_t>(start) + size < all.size()) {
          // With size 50 the first page names 50 either way. The page at 50 then names 50 again
          // instead of 100, so a client that follows it gets the same page over and over.
          out.set_next_start_index(bend.repeat_next_start ? size
                                                          : start + size);
        } else {
          out.set_next_start_index(0);
        }
      });
}

// Failure has two levels: the switches' result refuses the whole call with no entries, while an
// unknown player only marks its own entry and leaves the others served.
std::string UserProfileGetBatchUserProfile(SandboxBackend::State& state,
                                           const DecodedCall& call) {
  using Reply = velk::GetBatchUserProfileResponse;
  return ServeCall<velk::GetBatchUserProfileRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::GetBatchUserProfileRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        const FriendsSwitches& bend = state.friends_switches_;
        out.set_result(bend.profile_result);
        if (bend.profile_result != 0) return;
        // Runs with `state.lock_` already held, so whatever it calls, `SignedIn` included, must
        // not lock it again. Each call adds one entry, so an id asked for twice is answered twice.
        auto answer = [&](uint64_t velk_id) {
          auto* profile = out.add_user_profile_list();
          profile->set_velkid(velk_id);
          auto found = state.profiles_.find(velk_id);
          if (found == state.profiles_.end()) {
            // A player signed in through this backend is a user even with no
            // seeded profile: the name the default start-up gives it.
            if (!state.SignedIn(velk_id)) {
              profile->set_state(kNoSuchProfile);
              return;
            }
            profile->set_state(0);
            profile->set_nick_name(kUnseededPlayerName);
            profile->set_velk_level(1);
            return;
          }
          // A seeded failure state does not hold back the other fields; the entry still carries
          // the name, avatar and level.
          profile->set_state(found->second.state);
          profile->set_nick_name(found->second.nick_name);
          profile->set_avatar_url(found->second.avatar_url);
          profile->set_velk_level(found->second.velk_level);
        };
        if (bend.reverse_profiles) {
          // The index must be signed: the loop ends when it reaches -1.
          for (int i = in.user_profile_list_size() - 1; i >= 0; --i) {
            answer(in.user_profile_list(i).velkid());
          }
        } else {
          for (const auto& asked : in.user_profile_list())
            answer(asked.velkid());
        }
        // Comes after either order, so the extra entry is the last. It takes the same lookup as
        // the rest and fails with `kNoSuchProfile` unless that id was seeded or signed in.
        if (bend.unasked_profile) answer(kUnaskedProfileId);
      });
}

namespace {

// The "FriendsServer" queries share their shape: an undecodable request is
// refused, the switches' result answers for every call, and a successful one
// is filled from the asking player's co-play seed (null when there is none).
template <typename Request, typename Response, typename Fill>
std::string CoPlayAnswer(SandboxBackend::State& state, const DecodedCall& call,
                         Fill fill) {
  return ServeCall<Request, Response>(
      state, call, {.bad_request = kBadRequest},
      [&](const Request& in, Response& out) {
        // Stays locked while `fill` runs, because the seed is handed over as a pointer into
        // `coplay_`.
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_result(state.friends_switches_.coplay_result);
        if (out.result() != 0) return;
        auto found = state.coplay_.find(in.velk_id());
        fill(in, found != state.coplay_.end() ? &found->second : nullptr, &out);
      });
}

}  // namespace

// Keeps the message for each account's player, for the platform client to
// hand over.
std::string FriendsPushMessageToBatchUser(SandboxBackend::State& state,
                                          const DecodedCall& call) {
  using Reply = velk::PushMessageToBatchUserResponse;
  return ServeCall<velk::PushMessageToBatchUserRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::PushMessageToBatchUserRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_result(state.friends_switches_.push_result);
        if (out.result() != 0) return;
        // Accounts are named by xkq id, but messages are kept by velk id, hence the lookup. An
        // account listed twice gets the message twice.
        for (uint64_t xkq_id : in.to_xkq_id_list()) {
          auto found = state.velkid_of_xkqid_.find(xkq_id);
          // An unknown account is skipped without failing the call, so the result stays 0.
          if (found == state.velkid_of_xkqid_.end()) continue;
          state.push_messages_[found->second].push_back(in.message());
        }
      });
}

std::string FriendsReportCoPlayerList(SandboxBackend::State& state,
                                      const DecodedCall& call) {
  using Reply = velk::ReportCoPlayerListResponse;
  // The request only has to decode. Nothing from it is kept here, so a report does not change what
  // the co-play queries answer.
  return ServeCall<velk::ReportCoPlayerListRequest, Reply>(
      state, call, {.bad_request = kBadRequest},
      [&](const velk::ReportCoPlayerListRequest&, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_result(state.friends_switches_.coplay_result);
      });
}

std::string FriendsGetCoPlayFriend(SandboxBackend::State& state,
                                   const DecodedCall& call) {
  return CoPlayAnswer<velk::GetCoPlayFriendRequest,
                      velk::GetCoPlayFriendResponse>(
      state, call, [](const auto& in, const SeededCoPlay* seed, auto* out) {
        // The ids are echoed before the seed is tested, so a player without one still gets them,
        // with an empty friend list.
        out->set_game_id(in.game_id());
        out->set_velk_id(in.velk_id());
        if (seed == nullptr) return;
        for (uint64_t id : seed->friends) out->add_coplay_velk_id_list(id);
      });
}

std::string FriendsGetFriendCoplayTime(SandboxBackend::State& state,
                                       const DecodedCall& call) {
  return CoPlayAnswer<velk::GetFriendCoplayTimeRequest,
                      velk::GetFriendCoplayTimeResponse>(
      state, call, [](const auto& in, const SeededCoPlay* seed, auto* out) {
        if (seed == nullptr) return;
        // The seed's order, not the order asked in: the client must not rely
        // on it.
        for (const auto& [id, time] : seed->times) {
          auto* item = out->add_coplay_time_list();
          // The game id comes from the request, not the seed: the same times are answered
          // whichever game is asked about.
          item->set_game_id(in.game_id());
          item->set_velk_id(id);
          item->set_play_time(time);
        }
      });
}

std::string FriendsGetFriendCoplayGame(SandboxBackend::State& state,
                                       const DecodedCall& call) {
  return CoPlayAnswer<velk::GetFriendCoplayGameRequest,
                      velk::GetFriendCoplayGameResponse>(
      state, call, [](const auto&, const SeededCoPlay* seed, auto* out) {
        if (seed == nullptr) return;
        // The request's own fields are not read here; every seeded pair is answered. A player
        // seeded with no games still gets an item, with an empty game list.
        for (const auto& [id, games] : seed->games) {
          auto* item = out->add_coplay_game_list();
          item->set_velk_id(id);
          for (uint64_t game : games) item->add_game_id_list(game);
        }
      });
}

}  // namespace velk::sandbox
