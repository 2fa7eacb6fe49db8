// "PersonalGamedataServer": each game server's key/value pairs within the
// service's limits, and each player's per game. Writes and clears come from
// the server or player itself; anyone may read.
#include <algorithm>
#include <map>
#include <string>

#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"
#include "velk/share/proto/velk_server_error_code.pb.h"

namespace velk::sandbox {
namespace {

using State = SandboxBackend::State;

// Serves three stores of the shared state: pairs by game server, pairs by game and player, and
// persistent values by game and player. Handlers hand a lambda to a serving template; it checks
// the caller where ownership matters, takes the state's lock, works on the store and returns 0 or
// a refusing code. Because the lambdas lock for themselves and std::mutex is not recursive, they
// must be entered without the lock. The backend's own seeding and reading methods reach the same
// stores directly, without those checks.
constexpr int kMaxPairsPerWrite = 50;
constexpr size_t kMaxKeyBytes = 256;
constexpr size_t kMaxValueBytes = 1024;
constexpr char kLibraryKeyPrefix[] = "velk_gameserver_";

constexpr uint32_t kInvalidData =
    velk::VELK_ERROR_SERVER_PERSONAL_GAMEDATA_REQUEST_INVALID_DATA;
// Answers a call that names a server or player other than the caller, while kInvalidData stands
// for contents that break a limit.
constexpr uint32_t kInvalidId =
    velk::VELK_ERROR_SERVER_PERSONAL_GAMEDATA_REQUEST_INVALID_ID;

// Game first, player second. The seeding and reading methods build their keys in the same order,
// and swapping it in one place would make lookups miss.
std::pair<uint64_t, uint64_t> PlayerOf(const velk::PlayerID& id) {
  return {id.gameid(), id.velkid()};
}

// Sizes are bytes, not characters, and the limits themselves are allowed: a key of 256 bytes
// passes, one of 257 fails the whole list. An empty list passes.
bool PairsWithinBytes(
    const google::protobuf::RepeatedPtrField<velk::CommonKeyValueNode>& list) {
  for (const velk::CommonKeyValueNode& node : list) {
    if (node.common_key().size() > kMaxKeyBytes ||
        node.common_value().size() > kMaxValueBytes) {
      return false;
    }
  }
  return true;
}

// The asked keys that `pairs` holds, in the order asked; the others are left
// out.
void AddAskedPairs(
    const std::map<std::string, std::string>& pairs,
    const google::protobuf::RepeatedPtrField<velk::CommonKeyValueNode>& keys,
    google::protobuf::RepeatedPtrField<velk::CommonKeyValueNode>* out) {
  // A key asked twice is answered twice, since the list is walked as it came.
  for (const velk::CommonKeyValueNode& key : keys) {
    auto pair = pairs.find(key.common_key());
    if (pair == pairs.end()) continue;
    velk::CommonKeyValueNode* node = out->Add();
    node->set_common_key(pair->first);
    node->set_common_value(pair->second);
  }
}

// Entries are counted as sent, so 51 pairs are refused even if they repeat one key. An empty write
// is refused too.
bool WithinLimits(const velk::SetGameServerDatasRequest& in) {
  return in.key_value_list_size() >= 1 &&
         in.key_value_list_size() <= kMaxPairsPerWrite &&
         PairsWithinBytes(in.key_value_list());
}

}  // namespace

std::string PersonalGamedataSetGameServerDatas(State& state,
                                               const DecodedCall& call) {
  return ServeGameServerCall<velk::SetGameServerDatasRequest,
                             velk::SetGameServerDatasResponse>(
      state, call, kInvalidData,
      [&](const auto& in, auto&, const ScriptedAnswer&) -> uint32_t {
        // Limits come before ownership, so an oversized write aimed at another server is answered
        // with kInvalidData. Both checks precede the first store, which means a refused write
        // changes nothing.
        if (!WithinLimits(in)) return kInvalidData;
        if (in.game_server_id().velkid() != call.userid) return kInvalidId;
        std::lock_guard<std::mutex> hold(state.lock_);
        // Creates the server's entry on its first write; from then on the read handler lists it as
        // existing.
        auto& pairs = state.game_server_data_[call.userid];
        for (const velk::CommonKeyValueNode& node : in.key_value_list()) {
          // Merges into what is stored: keys not named stay as they were, and the last of several
          // equal keys wins.
          pairs[node.common_key()] = node.common_value();
        }
        return 0;
      });
}

std::string PersonalGamedataGetGameServerDatas(State& state,
                                               const DecodedCall& call) {
  return ServeGameServerCall<velk::GetGameServerDatasRequest,
                             velk::GetGameServerDatasResponse>(
      state, call, kInvalidData,
      [&](const auto& in, auto& out, const ScriptedAnswer& shot) -> uint32_t {
        std::lock_guard<std::mutex> hold(state.lock_);
        for (const velk::GameServerID& server : in.game_server_list()) {
          auto found = state.game_server_data_.find(server.velkid());
          // Only a server without an entry lands in the not-exist list. One that has an entry but
          // none of the asked keys gets a list with no pairs.
          if (found == state.game_server_data_.end()) {
            *out.add_not_exist_game_server_list() = server;
            continue;
          }
          velk::GameServerKeyValueList* list =
              out.add_game_server_key_value_list();
          *list->mutable_game_server_id() = server;
          // The bent answer carries the data of the server asked for under the next id: a request
          // for server 7 comes back labelled 8.
          if (shot.bend) {
            list->mutable_game_server_id()->set_velkid(server.velkid() + 1);
          }
          AddAskedPairs(found->second, in.key_list(),
                        list->mutable_key_value_list());
        }
        return 0;
      });
}

std::string PersonalGamedataGetGameServerAllDatas(State& state,
                                                  const DecodedCall& call) {
  return ServeGameServerCall<velk::GetGameServerAllDatasRequest,
                             velk::GetGameServerAllDatasResponse>(
      state, call, kInvalidData,
      [&](const auto& in, auto& out, const ScriptedAnswer&) -> uint32_t {
        *out.mutable_game_server_id() = in.game_server_id();
        std::lock_guard<std::mutex> hold(state.lock_);
        auto found = state.game_server_data_.find(in.game_server_id().velkid());
        // An unknown server is no error here: the reply has result 0, the echoed id and no pairs.
        if (found != state.game_server_data_.end()) {
          for (const auto& [key, value] : found->second) {
            velk::CommonKeyValueNode* node = out.add_success_key_value_list();
            node->set_common_key(key);
            node->set_common_value(value);
          }
        }
        return 0;
      });
}

std::string PersonalGamedataClearGameServerDatas(State& state,
                                                 const DecodedCall& call) {
  return ServeGameServerCall<velk::ClearGameServerDatasRequest,
                             velk::ClearGameServerDatasResponse>(
      state, call, kInvalidData,
      [&](const auto& in, auto&, const ScriptedAnswer&) -> uint32_t {
        if (in.game_server_id().velkid() != call.userid) return kInvalidId;
        std::lock_guard<std::mutex> hold(state.lock_);
        // The entry survives the clearing, or is created by it, so a later read finds the server
        // with no pairs instead of listing it as not existing.
        auto& pairs = state.game_server_data_[call.userid];
        if (in.only_custom() != 0) {
          // The game's own keys go; the library's server properties stay.
          for (auto it = pairs.begin(); it != pairs.end();) {
            // Searching backwards from position 0 tests for the prefix alone.
            // "velk_gameserver_map" is stepped over and "score" erased; erase returns the
            // following iterator, which is why the loop header has no increment.
            it = it->first.rfind(kLibraryKeyPrefix, 0) == 0 ? std::next(it)
                                                            : pairs.erase(it);
          }
        } else {
          pairs.clear();
        }
        return 0;
      });
}

// Copies the pairs under the lock, so the caller can use the result without holding it. An unknown
// server gives an empty vector and no entry is created.
std::vector<std::pair<std::string, std::string>> SandboxBackend::GameServerData(
    uint64_t server_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  std::vector<std::pair<std::string, std::string>> pairs;
  auto found = state_->game_server_data_.find(server_id);
  if (found == state_->game_server_data_.end()) return pairs;
  for (const auto& pair : found->second) pairs.push_back(pair);
  return pairs;
}

// Bypasses the size limits and the ownership check of the write handler, and overwrites a key that
// is already there.
void SandboxBackend::SeedGameServerData(uint64_t server_id,
                                        const std::string& key,
                                        const std::string& value) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->game_server_data_[server_id][key] = value;
}

// The players' calls. Every one of them answers the switched result alone
// when it is set.
namespace {

constexpr uint32_t kEntryFailed = 1;
// Shorter than the game servers' prefix and without an underscore, so a player's key such as
// "velkro" also counts as the library's.
constexpr char kLibraryPlayerKeyPrefix[] = "velk";

// The players' switches as the call's scripted answer: a reply without
// `result`, or the switched result alone. Caller holds the state's lock.
ScriptedAnswer PlayerDataSwitched(State& state) {
  ScriptedAnswer answer;
  answer.without_result = state.player_data_omits_result_;
  answer.code = state.player_data_result_;
  return answer;
}

// The shape of the players' calls: the switches first, then
// `serve(in, out)` answers 0 with `out` filled, or the code that refuses the
// call.
template <typename Request, typename Response, typename Serve>
std::string ServePlayerCall(State& state, const DecodedCall& call,
                            Serve serve) {
  const CallShape<Response> shape{
      .bad_request = kInvalidData,
      // Not empty: an empty plain text never decrypts.
      .without_result = [](Response& out) { out.mutable_stamp(); },
      .switches = PlayerDataSwitched};
  return ServeCall<Request, Response>(state, call, shape,
                                      [&](const Request& in, Response& out) {
                                        // The code is stored after `serve` has returned and let go
                                        // of its lock. Whatever it wrote into `out` stays even
                                        // when it refuses, so handlers must check before they fill
                                        // anything.
                                        out.set_result(serve(in, out));
                                      });
}

// An entry seeded as failed carries an error code in place of its value; the two are not sent
// together.
void SetEntry(velk::CommonKeyValueNode* node, const std::string& key,
              const State::PlayerDataEntry& entry) {
  node->set_common_key(key);
  if (entry.failed) {
    node->set_error_code(kEntryFailed);
  } else {
    node->set_common_value(entry.value);
  }
}

}  // namespace

std::string PersonalGamedataGetPlayerDatas(State& state,
                                           const DecodedCall& call) {
  return ServePlayerCall<velk::GetPlayerDatasRequest,
                         velk::GetPlayerDatasResponse>(
      state, call, [&](const auto& in, auto& out) -> uint32_t {
        *out.mutable_player_id() = in.player_id();
        std::lock_guard<std::mutex> hold(state.lock_);
        auto found = state.player_data_.find(PlayerOf(in.player_id()));
        // A player without data gets result 0 and an empty list. Asked keys that are missing are
        // likewise left out without an error.
        if (found == state.player_data_.end()) return 0;
        for (const velk::CommonKeyValueNode& key : in.key_list()) {
          auto entry = found->second.find(key.common_key());
          if (entry == found->second.end()) continue;
          velk::CommonKeyValueNode* node = out.add_key_value_list();
          SetEntry(node, entry->first, entry->second);
          // The copy follows its original directly. `node` stays valid while the list grows,
          // because a RepeatedPtrField keeps pointers to its elements.
          if (state.player_data_repeats_entries_) {
            *out.add_key_value_list() = *node;
          }
        }
        return 0;
      });
}

std::string PersonalGamedataSetPlayerDatas(State& state,
                                           const DecodedCall& call) {
  return ServePlayerCall<velk::SetPlayerDatasRequest,
                         velk::SetPlayerDatasResponse>(
      state, call, [&](const auto& in, auto& out) -> uint32_t {
        // Compares the player alone; the game is taken from the request and picks the store to
        // write to.
        if (in.player_id().velkid() != call.userid) return kInvalidId;
        *out.mutable_player_id() = in.player_id();
        std::lock_guard<std::mutex> hold(state.lock_);
        auto& pairs = state.player_data_[PlayerOf(in.player_id())];
        for (const velk::CommonKeyValueNode& node : in.key_value_list()) {
          // The false also lifts a seeded failure: once the player writes the key, reads return
          // its value again.
          pairs[node.common_key()] = {node.common_value(), false};
          // The reply confirms each written key without its value, in the order sent and with
          // repeats.
          out.add_key_value_list()->set_common_key(node.common_key());
        }
        return 0;
      });
}

std::string PersonalGamedataClearPlayerDatas(State& state,
                                             const DecodedCall& call) {
  return ServePlayerCall<velk::ClearPlayerDatasRequest,
                         velk::ClearPlayerDatasResponse>(
      state, call, [&](const auto& in, auto& out) -> uint32_t {
        if (in.player_id().velkid() != call.userid) return kInvalidId;
        *out.mutable_player_id() = in.player_id();
        // Echoes the flag as received; further down any value other than 0 means custom keys only.
        out.set_only_custom(in.only_custom());
        std::lock_guard<std::mutex> hold(state.lock_);
        auto& pairs = state.player_data_[PlayerOf(in.player_id())];
        for (auto it = pairs.begin(); it != pairs.end();) {
          // The game's own keys only: the library's ("velk...") stay.
          const bool keep = in.only_custom() != 0 &&
                            it->first.rfind(kLibraryPlayerKeyPrefix, 0) == 0;
          // With the flag at 0 everything goes, library keys included. Entries seeded as failed
          // are treated like the others.
          it = keep ? std::next(it) : pairs.erase(it);
        }
        return 0;
      });
}

// With `failed` set, reads by the client get an error code for this key, but the value is still
// stored and PlayerData returns it.
void SandboxBackend::SeedPlayerData(uint64_t game_id, uint64_t velk_id,
                                    const std::string& key,
                                    const std::string& value, bool failed) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->player_data_[{game_id, velk_id}][key] = {value, failed};
}

// Flattens the entries to plain values, so a failed entry can't be told from a good one here. An
// unknown player gives an empty map.
std::map<std::string, std::string> SandboxBackend::PlayerData(
    uint64_t game_id, uint64_t velk_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  std::map<std::string, std::string> pairs;
  auto found = state_->player_data_.find({game_id, velk_id});
  if (found == state_->player_data_.end()) return pairs;
  for (const auto& [key, entry] : found->second) pairs[key] = entry.value;
  return pairs;
}

void SandboxBackend::SetPlayerDataResult(uint32_t result) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->player_data_result_ = result;
}

// Read by the handler for asked keys only; the paged read of all pairs does not repeat entries.
void SandboxBackend::SetPlayerDataRepeatsEntries(bool repeat) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->player_data_repeats_entries_ = repeat;
}

// Pages through a player's pairs by position. With 5 pairs and a page size of 2, index 0 gives
// pairs 0 and 1 and next index 2, index 2 gives pairs 2 and 3 and next index 4, and index 4 gives
// the last pair with no next index, which ends the walk.
std::string PersonalGamedataGetPlayerAllDatas(State& state,
                                              const DecodedCall& call) {
  return ServePlayerCall<velk::GetPlayerAllDatasRequest,
                         velk::GetPlayerAllDatasResponse>(
      state, call, [&](const auto& in, auto& out) -> uint32_t {
        *out.mutable_player_id() = in.player_id();
        std::lock_guard<std::mutex> hold(state.lock_);
        // A page size of 0 counts as 1, as an empty page would not advance. The 64-bit type keeps
        // a 32-bit index plus a page from wrapping around.
        const uint64_t page =
            std::max<uint32_t>(state.player_data_page_size_, 1);
        const uint64_t first = in.next_index();
        uint64_t count = 0;
        auto found = state.player_data_.find(PlayerOf(in.player_id()));
        if (found != state.player_data_.end()) {
          count = found->second.size();
          uint64_t index = 0;
          // Positions are counted afresh in each call, so pairs added or removed between two pages
          // shift what an index refers to.
          for (const auto& [key, entry] : found->second) {
            if (index >= first && index < first + page) {
              SetEntry(out.add_success_key_value_list(), key, entry);
            }
            ++index;
          }
        }
        // Overrides the normal end of paging, even for a player without pairs: a client that
        // follows the index is sent back to 1 each time.
        if (state.player_data_repeats_next_index_) {
          out.set_next_index(1);
        } else if (first + page < count) {
          out.set_next_index(static_cast<uint32_t>(first + page));
        }
        return 0;
      });
}

void SandboxBackend::SetPlayerDataPaging(uint32_t page_size,
                                         bool repeat_next_index) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->player_data_page_size_ = page_size;
  state_->player_data_repeats_next_index_ = repeat_next_index;
}

// Affects the calls served through ServePlayerCall; the persistent calls below use the game server
// template and do not consult it through this file's shape.
void SandboxBackend::SetPlayerDataOmitsResult(bool omit) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->player_data_omits_result_ = omit;
}

// Players' persistent values: each player reads and writes only its own,
// per game (the call's credential names both).
namespace {

// Both halves must match the credential, so a player signed in for one game can't reach its own
// values in another.
bool OwnPlayer(const DecodedCall& call, const velk::PlayerID& player) {
  return player.velkid() == call.userid && player.gameid() == call.gameid;
}

}  // namespace

std::string PersonalGamedataGetPlayerPersistentDatas(State& state,
                                                     const DecodedCall& call) {
  return ServeGameServerCall<velk::GetPlayerPersistentDatasRequest,
                             velk::GetPlayerPersistentDatasResponse>(
      state, call, kInvalidData,
      [&](const auto& in, auto& out, const ScriptedAnswer&) -> uint32_t {
        // Reading is limited to the owner as well, unlike the plain player data above.
        if (!OwnPlayer(call, in.player_id())) return kInvalidId;
        *out.mutable_player_id() = in.player_id();
        std::lock_guard<std::mutex> hold(state.lock_);
        auto found =
            state.player_persistent_data_.find(PlayerOf(in.player_id()));
        if (found != state.player_persistent_data_.end()) {
          AddAskedPairs(found->second, in.key_list(),
                        out.mutable_key_value_list());
        }
        return 0;
      });
}

std::string PersonalGamedataSetPlayerPersistentDatas(State& state,
                                                     const DecodedCall& call) {
  return ServeGameServerCall<velk::SetPlayerPersistentDatasRequest,
                             velk::SetPlayerPersistentDatasResponse>(
      state, call, kInvalidData,
      [&](const auto& in, auto& out, const ScriptedAnswer&) -> uint32_t {
        if (!OwnPlayer(call, in.player_id())) return kInvalidId;
        // Only sizes are checked, not the number of pairs, and an empty list is accepted. Running
        // before the store is touched, the check makes a write all or nothing.
        if (!PairsWithinBytes(in.key_value_list())) return kInvalidData;
        *out.mutable_player_id() = in.player_id();
        std::lock_guard<std::mutex> hold(state.lock_);
        auto& values = state.player_persistent_data_[PlayerOf(in.player_id())];
        for (const velk::CommonKeyValueNode& node : in.key_value_list()) {
          values[node.common_key()] = node.common_value();
        }
        return 0;
      });
}

void SandboxBackend::SeedPlayerPersistentData(uint64_t game_id,
                                              uint64_t velk_id,
                                              const std::string& key,
                                              const std::string& value) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->player_persistent_data_[{game_id, velk_id}][key] = value;
}

// `found` must point to a bool. It separates a stored empty value from a missing one, since both
// return an empty string.
std::string SandboxBackend::PlayerPersistentData(uint64_t game_id,
                                                 uint64_t velk_id,
                                                 const std::string& key,
                                                 bool* found) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  *found = false;
  auto player = state_->player_persistent_data_.find({game_id, velk_id});
  if (player == state_->player_persistent_data_.end()) return "";
  auto pair = player->second.find(key);
  if (pair == player->second.end()) return "";
  *found = true;
  return pair->second;
}

}  // namespace velk::sandbox
