// "GameServerServer": anonymous logons of dedicated game servers, the
// renewal of their credentials, the heartbeats that keep them listed, the
// players each server reports, and the server list with its filters.
// A server's credential is one the backend issued under the server's id, so
// a later call under it names the server as its caller.
#include "sandbox/backend/services/game_server_service.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"
#include "velk/share/proto/velk_server_error_code.pb.h"

namespace velk::sandbox {
namespace {

using State = SandboxBackend::State;

// Answers requests that cannot be decoded and a logon without a game id. `kInvalidId` answers
// requests that were read but name a server that is unknown, of another game or not the caller's
// to act for.
constexpr uint32_t kInvalidData =
    velk::VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_DATA;
constexpr uint32_t kInvalidId =
    velk::VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_ID;

// ENUM_LOGON_STATE_BASE | ENUM_LOGON_STATE_GAMESERVER_ON.
constexpr uint64_t kListedState = 3;

void FillCredential(const IssuedGameCredential& issued,
                    velk::AnonymousServerCredential* credential) {
  credential->set_velkid(issued.velkid);
  credential->set_game_id(issued.game_id);
  credential->set_keyid(issued.key_id);
  credential->set_session_key(issued.session_key);
  // The time of this reply, so a renewal carries a newer creation time than the logon did.
  credential->set_create_time(static_cast<uint32_t>(time(nullptr)));
  credential->set_encrypted_ticket(issued.encrypted_ticket);
}

// The oversized one-shots of a credential reply, which then clear.
void BendCredential(State& state, velk::AnonymousServerCredential* credential) {
  // Locks for itself, so callers must have released the lock. The two switches are tested
  // independently: with both set, one reply carries both oversized values.
  std::lock_guard<std::mutex> hold(state.lock_);
  GameServerSwitches& s = state.game_server_switches_;
  if (s.oversized_session_key_next) {
    s.oversized_session_key_next = false;
    credential->set_session_key(std::string(17, 'k'));
  }
  if (s.oversized_ticket_next) {
    s.oversized_ticket_next = false;
    credential->set_encrypted_ticket(std::string(1025, 't'));
  }
}

}  // namespace

// Picks at most one deviation per call and clears only that switch. With `fail_next` and
// `omit_result_next` both set, the first call is refused and the second omits its result. It takes
// no lock itself.
ScriptedAnswer TakeGameServerOneShot(State& state) {
  GameServerSwitches& s = state.game_server_switches_;
  ScriptedAnswer answer;
  if (s.fail_next) {
    s.fail_next = false;
    answer.refuse = true;
  } else if (s.omit_result_next) {
    s.omit_result_next = false;
    answer.without_result = true;
  } else if (s.other_server_next) {
    s.other_server_next = false;
    answer.bend = true;
  }
  return answer;
}

// Registers a new server and hands back its id with a credential issued under that id. The caller
// is remembered as the owner, which later lets it send heartbeats and change players for the
// server alongside the server itself.
std::string GameServerLogOnAnonymous(State& state, const DecodedCall& call) {
  return ServeGameServerCall<velk::LogOnAnonymousRequest,
                             velk::LogOnAnonymousResponse>(
      state, call, kInvalidData,
      [&](const velk::LogOnAnonymousRequest& in,
          velk::LogOnAnonymousResponse& out,
          const ScriptedAnswer&) -> uint32_t {
        // Tested before an id is drawn, so a refused logon leaves no server record behind.
        if (in.gameid() == 0) return kInvalidData;
        uint64_t server_id = 0;
        GameServerSwitches switches;
        {
          // The scope ends before the credential is made, because `BendCredential` locks the same
          // mutex and would deadlock otherwise. The switches are copied out so that the intervals
          // can be read after the release.
          std::lock_guard<std::mutex> hold(state.lock_);
          server_id = state.next_game_server_id_++;
          State::GameServer& server = state.game_servers_[server_id];
          server.game_id = in.gameid();
          server.owner = call.userid;
          switches = state.game_server_switches_;
        }
        IssuedGameCredential issued =
            state.IssueGameCredential(server_id, in.gameid());
        out.set_gameid(in.gameid());
        out.set_dedicated_server_flag(in.dedicated_server_flag());
        out.set_anon_gameserver_id(server_id);
        FillCredential(issued, out.mutable_credential());
        // Has to follow `FillCredential`, which would overwrite the oversized values.
        BendCredential(state, out.mutable_credential());
        out.set_heartbeat_interval(switches.heartbeat_interval);
        out.set_key_value_interval(switches.key_value_interval);
        return 0;
      });
}

std::string GameServerRenewAnonymousCredential(State& state,
                                               const DecodedCall& call) {
  return ServeGameServerCall<velk::RenewAnonymousCredentialRequest,
                             velk::RenewAnonymousCredentialResponse>(
      state, call, kInvalidData,
      [&](const velk::RenewAnonymousCredentialRequest& in,
          velk::RenewAnonymousCredentialResponse& out,
          const ScriptedAnswer&) -> uint32_t {
        // The server is named by the request but must also be the caller. The owner is not enough
        // here, although it is for heartbeats and player changes.
        const uint64_t server_id = in.gameserver().velkid();
        bool known = false;
        {
          // Only the outcome leaves this scope, not the iterator, so the lock is free again when
          // `BendCredential` needs it.
          std::lock_guard<std::mutex> hold(state.lock_);
          auto found = state.game_servers_.find(server_id);
          known = found != state.game_servers_.end() &&
                  found->second.game_id == in.gameserver().gameid();
        }
        // Only the server renews its own credential.
        if (!known || call.userid != server_id) return kInvalidId;
        IssuedGameCredential issued =
            state.IssueGameCredential(server_id, in.gameserver().gameid());
        *out.mutable_gameserver() = in.gameserver();
        FillCredential(issued, out.mutable_credential());
        BendCredential(state, out.mutable_credential());
        return 0;
      });
}

// Handles several servers in one call. Each entry is judged alone and takes effect alone, while
// the single result covers them all.
std::string GameServerLogOnHeartbeat(State& state, const DecodedCall& call) {
  return ServeGameServerCall<velk::LogOnHeartbeatRequest,
                             velk::LogOnHeartbeatResponse>(
      state, call, velk::VELK_ERROR_SERVER_GAMESERVER_HEARTBEAT_LIST_RSP_FAIL,
      [&](const velk::LogOnHeartbeatRequest& in,
          velk::LogOnHeartbeatResponse& out,
          const ScriptedAnswer&) -> uint32_t {
        const uint32_t now = static_cast<uint32_t>(time(nullptr));
        // An empty list starts out as false and is answered with `kInvalidId`; starting from true
        // would let it succeed.
        bool all_allowed = in.heartbeat_gameserver_list_size() > 0;
        std::lock_guard<std::mutex> hold(state.lock_);
        for (const velk::GameServerHeartbeat& entry :
             in.heartbeat_gameserver_list()) {
          ReceivedServerHeartbeat seen;
          seen.server_id = entry.gameserver().velkid();
          seen.game_id = entry.gameserver().gameid();
          seen.state = entry.state();
          seen.has_end_flag = entry.has_end_flag();
          seen.end_flag = entry.end_flag();
          seen.time = now;
          seen.caller = call.userid;
          // Recorded before the permission check, so `ServerHeartbeats` also reports entries that
          // are refused.
          state.server_heartbeats_.push_back(seen);
          auto found = state.game_servers_.find(seen.server_id);
          // The test against `end()` must come first, since the later ones read through the
          // iterator. The id and the game must both match, and the caller must be the server or
          // its owner.
          bool allowed = found != state.game_servers_.end() &&
                         found->second.game_id == seen.game_id &&
                         (call.userid == seen.server_id ||
                          call.userid == found->second.owner);
          // A refused entry does not stop the loop. If the first of two entries is allowed and the
          // second is not, the first server's listing still changes though the call answers
          // `kInvalidId`.
          all_allowed = all_allowed && allowed;
          if (allowed) {
            // Each allowed heartbeat sets the listing anew, in both directions. State 3 lists the
            // server, state 1 takes it off, and state 3 with an end flag that is present and true
            // takes it off too.
            found->second.listed = seen.state == kListedState &&
                                   !(seen.has_end_flag && seen.end_flag);
          }
        }
        *out.mutable_heartbeat_gameserver_list() =
            in.heartbeat_gameserver_list();
        return all_allowed ? 0 : kInvalidId;
      });
}

namespace {

// The server a players call names, when the caller may change its players:
// the server itself or the user that logged it on, under the server's game.
State::GameServer* OwnServer(State& state, const DecodedCall& call,
                             const velk::GameServerID& named) {
  // The caller must hold `state.lock_` for as long as it uses the returned pointer, which points
  // into the map. An unknown id, a wrong game and a caller without rights all give null, so the
  // reply does not tell them apart.
  auto found = state.game_servers_.find(named.velkid());
  if (found == state.game_servers_.end() ||
      found->second.game_id != named.gameid() ||
      (call.userid != named.velkid() && call.userid != found->second.owner)) {
    return nullptr;
  }
  return &found->second;
}

// The shared shape of PlayerJoin, PlayerQuit, UpdatePlayerList and
// PlayerClear: `change` runs on the named server's players under the lock.
template <typename Request, typename Response, typename Change>
std::string ChangePlayers(State& state, const DecodedCall& call,
                          Change change) {
  return ServeGameServerCall<Request, Response>(
      state, call, kInvalidData,
      [&](const Request& in, Response& out, const ScriptedAnswer&) -> uint32_t {
        std::lock_guard<std::mutex> hold(state.lock_);
        State::GameServer* server = OwnServer(state, call, in.gameserver());
        if (server == nullptr) return kInvalidId;
        // Runs only after the ownership check, so a refused request leaves the players as they
        // were. The lock is held here, so `change` must not take it.
        change(in, &server->players);
        *out.mutable_gameserver() = in.gameserver();
        // Decided at compile time, so the other response types need not have this field's setter.
        // An interval of 0 leaves the field unset.
        if constexpr (std::is_same_v<Response, velk::PlayerJoinResponse>) {
          const uint32_t interval =
              state.game_server_switches_.update_member_list_interval;
          if (interval != 0) out.set_update_member_list_interval(interval);
        }
        return 0;
      });
}

using Players = std::map<uint64_t, State::GameServerPlayer>;

constexpr char kCurrentPlayersKey[] = "velk_gameserver_current_player_count";

// One listed server as the list's filters and sorters see it.
struct ListedServer {
  uint64_t id = 0;
  std::map<std::string, std::string> pairs;
};

// EnumPropertyValueType and EnumPropertyComparisonType codes.
enum : int32_t { kText = 1, kInt = 2, kDouble = 3 };
enum : int32_t {
  kAtMost = 1,
  kBelow = 2,
  kEqual = 3,
  kAbove = 4,
  kAtLeast = 5,
  kNotEqual = 6,
  kIn = 7,
  kNotIn = 8,
  kFuzzy = 9,
  kContain = 10,
  kNotContain = 11,
};

// Succeeds only if the whole text is one number, apart from spaces around it. "12" and "12 " are
// read; "12a" fails, and so does "12.5" as an integer, because ".5" is left over.
bool ReadNumber(const std::string& text, int64_t* out) {
  std::istringstream in(text);
  return static_cast<bool>(in >> *out) && (in >> std::ws).eof();
}
bool ReadNumber(const std::string& text, double* out) {
  std::istringstream in(text);
  return static_cast<bool>(in >> *out) && (in >> std::ws).eof();
}
// Lets `CompareWith` treat text like the numeric types; reading text as text cannot fail.
bool ReadNumber(const std::string& text, std::string* out) {
  *out = text;
  return true;
}

// A comma-separated property (the tags) holds each operand as one piece;
// a number "contains" an operand it equals.
template <typename T>
bool Contains(const std::string& value, const T& operand) {
  // Pieces must match whole: "pvp,eu" contains "eu" but not "pv". Spaces are not trimmed, an
  // operand that itself has a comma matches no piece, and an empty property contains nothing.
  if constexpr (std::is_same_v<T, std::string>) {
    std::istringstream pieces(value);
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
      if (piece == operand) return true;
    }
    return false;
  } else {
    T number;
    return ReadNumber(value, &number) && number == operand;
  }
}

template <typename T>
bool CompareWith(int32_t comparison, const std::string& text,
                 const std::vector<T>& operands) {
  T value;
  // A property that does not parse as the asked type fails every comparison, the negative ones
  // too. "abc" compared as an integer does not satisfy `kNotEqual`, whereas a server lacking the
  // property does.
  if (!ReadNumber(text, &value)) return false;
  auto any = [&](auto holds) {
    return std::any_of(operands.begin(), operands.end(), holds);
  };
  auto all = [&](auto holds) {
    return std::all_of(operands.begin(), operands.end(), holds);
  };
  // Only the set comparisons have a meaning without operands: `kIn` then fails, while `kNotIn`,
  // `kContain` and `kNotContain` hold. The rest need a first operand and fail.
  if (operands.empty() && comparison != kIn && comparison != kNotIn &&
      comparison != kContain && comparison != kNotContain) {
    return false;
  }
  // The single-operand comparisons use the first operand and ignore any others. Falling back to
  // `value` only gives the reference something to bind to; the comparisons that accept an empty
  // list do not read it.
  const T& first = operands.empty() ? value : operands.front();
  // The value type decides the ordering. As text "10" is below "9", character by character; as an
  // integer 10 is above 9.
  switch (comparison) {
    case kAtMost:
      return value <= first;
    case kBelow:
      return value < first;
    case kEqual:
      return value == first;
    case kAbove:
      return value > first;
    case kAtLeast:
      return value >= first;
    case kNotEqual:
      return value != first;
    case kIn:
      return any([&](const T& o) { return value == o; });
    case kNotIn:
      return !any([&](const T& o) { return value == o; });
    case kFuzzy:
      if constexpr (std::is_same_v<T, std::string>) {
        // A plain substring search, so unlike `kContain` it also matches inside a piece, and an
        // empty operand matches any text.
        return value.find(first) != std::string::npos;
      } else {
        return false;
      }
    case kContain:
      return all([&](const T& o) { return Contains(text, o); });
    case kNotContain:
      return !any([&](const T& o) { return Contains(text, o); });
    default:
      return false;
  }
}

bool Holds(const velk::FilterOfGameServerList& condition,
           const ListedServer& server) {
  const int32_t comparison = condition.property_comparison_type();
  auto found = server.pairs.find(condition.property_key());
  if (found == server.pairs.end()) {
    // Only a negative condition holds for a server without the property.
    return comparison == kNotEqual || comparison == kNotIn ||
           comparison == kNotContain;
  }
  // Operands are read only from the field that belongs to the value type. An integer condition
  // with nothing but string operands counts as having none, so `kEqual` fails and `kNotIn` holds.
  switch (condition.property_value_type()) {
    case kText:
      return CompareWith(
          comparison, found->second,
          std::vector<std::string>(condition.comparison_string().begin(),
                                   condition.comparison_string().end()));
    case kInt:
      return CompareWith(
          comparison, found->second,
          std::vector<int64_t>(condition.comparison_int().begin(),
                               condition.comparison_int().end()));
    case kDouble:
      return CompareWith(
          comparison, found->second,
          std::vector<double>(condition.comparison_double().begin(),
                              condition.comparison_double().end()));
    default:
      return false;
  }
}

// The groups are alternatives, and the conditions inside a group must all hold. With groups (A, B)
// and (C), a server passes on A and B together or on C alone. No groups at all, or a group without
// conditions, lets any server pass.
bool Passes(const velk::OrFilterOfGameServerList& filter,
            const ListedServer& server) {
  if (filter.or_filter_size() == 0) return true;
  for (const velk::AndFilterOfGameServerList& group : filter.or_filter()) {
    bool all = true;
    for (const velk::FilterOfGameServerList& condition : group.and_filter()) {
      all = all && Holds(condition, server);
    }
    if (all) return true;
  }
  return false;
}

// -1, 0 or 1 by one sorter; servers without the key go last either way.
int CompareBy(const velk::SorterOfGameServerList& sorter, const ListedServer& a,
              const ListedServer& b) {
  auto x = a.pairs.find(sorter.property_key());
  auto y = b.pairs.find(sorter.property_key());
  const bool has_x = x != a.pairs.end();
  const bool has_y = y != b.pairs.end();
  // Returns before the direction is applied at the end; reversing this result would put servers
  // without the key first in a descending sort.
  if (!has_x || !has_y) return has_x == has_y ? 0 : (has_x ? -1 : 1);
  int order = 0;
  if (sorter.property_value_type() == kText) {
    order = x->second.compare(y->second);
  } else {
    // The results of the reads are ignored, so these zeros matter: an empty property sorts as 0,
    // as does text with no number in it. "12 x" sorts as 12 although a filter would not accept it
    // as a number.
    double u = 0;
    double v = 0;
    ReadNumber(x->second, &u);
    ReadNumber(y->second, &v);
    order = u < v ? -1 : (u > v ? 1 : 0);
  }
  // `compare` may return any negative or positive value; reducing it to -1, 0 or 1 keeps the
  // promised range and makes the negation below free of overflow.
  order = order < 0 ? -1 : (order > 0 ? 1 : 0);
  // EnumPropertySortTypeDesc; every other sort type ascends.
  return sorter.property_sort_type() == 2 ? -order : order;
}

// The result points into `listed`, which must outlive it and must not grow meanwhile.
std::vector<const ListedServer*> FilterAndSort(
    const velk::GetGameServerListRequest& in,
    const std::vector<ListedServer>& listed) {
  std::vector<const ListedServer*> passed;
  for (const ListedServer& server : listed) {
    if (Passes(in.filter(), server)) passed.push_back(&server);
  }
  // The first sorter that tells two servers apart decides, and later ones only break ties. Servers
  // equal under every sorter keep their order from `listed`, as they do when no sorter is given.
  std::stable_sort(passed.begin(), passed.end(),
                   [&in](const ListedServer* a, const ListedServer* b) {
                     for (const auto& sorter : in.sorter()) {
                       const int order = CompareBy(sorter, *a, *b);
                       if (order != 0) return order < 0;
                     }
                     return false;
                   });
  return passed;
}

template <typename Request>
void TakePlayers(const Request& in, Players* players) {
  // Adds or overwrites by player id and leaves players that are not named alone. If an id appears
  // twice, the later entry's nickname and score win.
  for (const velk::PlayerScore& entry : in.player_list()) {
    (*players)[entry.player_id().velkid()] =
        State::GameServerPlayer{entry.player_nickname(), entry.score()};
  }
}

}  // namespace

// Joining again is not an error: it replaces the player's nickname and score.
std::string GameServerPlayerJoin(State& state, const DecodedCall& call) {
  return ChangePlayers<velk::PlayerJoinRequest, velk::PlayerJoinResponse>(
      state, call, [](const velk::PlayerJoinRequest& in, Players* players) {
        TakePlayers(in, players);
      });
}

std::string GameServerPlayerQuit(State& state, const DecodedCall& call) {
  return ChangePlayers<velk::PlayerQuitRequest, velk::PlayerQuitResponse>(
      state, call, [](const velk::PlayerQuitRequest& in, Players* players) {
        // Only the ids count. Erasing a player who is not on the server does nothing, so a
        // repeated quit still succeeds.
        for (const velk::PlayerScore& entry : in.player_list()) {
          players->erase(entry.player_id().velkid());
        }
      });
}

std::string GameServerUpdatePlayerList(State& state, const DecodedCall& call) {
  return ChangePlayers<velk::UpdatePlayerListRequest,
                       velk::UpdatePlayerListResponse>(
      state, call,
      [](const velk::UpdatePlayerListRequest& in, Players* players) {
        // The request is the complete new list, so players missing from it must go first; without
        // this the call would act like a join. An empty list leaves the server with no players.
        players->clear();
        TakePlayers(in, players);
      });
}

std::string GameServerPlayerClear(State& state, const DecodedCall& call) {
  return ChangePlayers<velk::PlayerClearRequest, velk::PlayerClearResponse>(
      state, call, [](const velk::PlayerClearRequest&, Players* players) {
        // Only the players go: the server's record and its listing stay, and the server list then
        // shows a player count of 0.
        players->clear();
      });
}

std::string GameServerGetPlayerList(State& state, const DecodedCall& call) {
  return ServeGameServerCall<velk::GetPlayerListRequest,
                             velk::GetPlayerListResponse>(
      state, call, kInvalidData,
      [&](const velk::GetPlayerListRequest& in,
          velk::GetPlayerListResponse& out, const ScriptedAnswer&) -> uint32_t {
        std::lock_guard<std::mutex> hold(state.lock_);
        auto found = state.game_servers_.find(in.gameserver().velkid());
        // Checks that the id and game belong together, but neither who is calling nor whether the
        // server is listed.
        if (found == state.game_servers_.end() ||
            found->second.game_id != in.gameserver().gameid()) {
          return kInvalidId;
        }
        *out.mutable_gameserver() = in.gameserver();
        for (const auto& [id, player] : found->second.players) {
          velk::PlayerScore* entry = out.add_player_list();
          entry->mutable_player_id()->set_velkid(id);
          entry->mutable_player_id()->set_gameid(found->second.game_id);
          entry->set_player_nickname(player.nickname);
          entry->set_score(player.score);
        }
        return 0;
      });
}

// Works in three steps: copy the game's listed servers under the lock, filter and sort the copies,
// then answer the asked window of them.
std::string GameServerGetGameServerList(State& state, const DecodedCall& call) {
  using Reply = velk::GetGameServerListResponse;
  const CallShape<Reply> shape{
      .bad_request = kInvalidData,
      // The reply has no stamp to stand in for the omitted result.
      .without_result = [](Reply& out) { out.set_total_gameserver_count(0); },
      .switches = TakeGameServerOneShot};
  return ServeCall<velk::GetGameServerListRequest, Reply>(
      state, call, shape,
      [&](const velk::GetGameServerListRequest& in, Reply& out) {
        // Holds copies, so the filtering, sorting and filling below can run after the lock is
        // released and see one consistent moment.
        std::vector<ListedServer> listed;
        {
          std::lock_guard<std::mutex> hold(state.lock_);
          for (const auto& [id, server] : state.game_servers_) {
            // Servers dropped here count in neither the items nor the total.
            if (!server.listed || server.game_id != in.game_id()) continue;
            ListedServer& entry = listed.emplace_back();
            entry.id = id;
            // `find` adds no empty record for a server that has no stored data; such a server is
            // still listed, with just its player count.
            auto data = state.game_server_data_.find(id);
            if (data != state.game_server_data_.end())
              entry.pairs = data->second;
            // Written after the stored pairs are copied, so the live count replaces a stored pair
            // of the same name. As an ordinary property, "3" for three players, it can be filtered
            // and sorted on like the others.
            entry.pairs[kCurrentPlayersKey] =
                std::to_string(server.players.size());
          }
        }
        std::vector<const ListedServer*> passed = FilterAndSort(in, listed);
        out.set_result(0);
        // Counts every server that passed the filter, not just those in the window, so a client
        // can tell how many there are to page through.
        out.set_total_gameserver_count(static_cast<int32_t>(passed.size()));
        // The window includes the start and excludes the end; negative indexes count as 0 and the
        // end is cut to what passed. With 15 passed servers, 10 to 20 answers the five at 10 to 14
        // and a total of 15. A start at or past the end gives no items.
        const size_t start = static_cast<size_t>(std::max(0, in.start_index()));
        const size_t end = std::min(
            passed.size(), static_cast<size_t>(std::max(0, in.end_index())));
        for (size_t i = start; i < end; ++i) {
          velk::GameServerListItem* item = out.add_gameserver_list();
          item->mutable_gameserver()->set_velkid(passed[i]->id);
          item->mutable_gameserver()->set_gameid(in.game_id());
          for (const auto& [key, value] : passed[i]->pairs) {
            velk::GameServerPropertyValue* property =
                item->add_property_value_list();
            property->set_property_name(key);
            property->set_property_value(value);
          }
        }
      });
}

// Replaces the whole set, so a one-shot still waiting is dropped unless the new switches set it
// again.
void SandboxBackend::SetGameServerSwitches(const GameServerSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->game_server_switches_ = switches;
}

// Draws from the same id counter as the anonymous logons, so seeded and logged-on servers do not
// share ids. The server is listed at once, without a heartbeat, and no credential is issued for
// it.
uint64_t SandboxBackend::SeedGameServer(const SeededGameServer& seed) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  const uint64_t server_id = state_->next_game_server_id_++;
  State::GameServer& server = state_->game_servers_[server_id];
  server.game_id = seed.game_id;
  server.listed = true;
  for (const SeededGameServerPlayer& player : seed.players) {
    server.players[player.velk_id] =
        State::GameServerPlayer{player.nickname, player.score};
  }
  for (const auto& [key, value] : seed.pairs) {
    state_->game_server_data_[server_id][key] = value;
  }
  return server_id;
}

std::vector<uint64_t> SandboxBackend::ListedGameServers(
    uint64_t game_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  std::vector<uint64_t> ids;
  for (const auto& [id, server] : state_->game_servers_) {
    // Uses the same two conditions as the server list call, before any filter.
    if (server.listed && server.game_id == game_id) ids.push_back(id);
  }
  return ids;
}

std::vector<std::pair<uint64_t, std::string>> SandboxBackend::GameServerPlayers(
    uint64_t server_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  std::vector<std::pair<uint64_t, std::string>> players;
  auto found = state_->game_servers_.find(server_id);
  // An unknown server and one without players both give an empty list.
  if (found == state_->game_servers_.end()) return players;
  for (const auto& [id, player] : found->second.players) {
    players.emplace_back(id, player.nickname);
  }
  return players;
}

std::vector<ReceivedServerHeartbeat> SandboxBackend::ServerHeartbeats() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Returns a copy, made while the lock is held, with the entries in the order they arrived.
  return state_->server_heartbeats_;
}

}  // namespace velk::sandbox
