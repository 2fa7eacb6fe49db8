// "AchievementServer": a game's achievement definitions, how many players
// unlocked each one, how many players the game has, each player's achievement
// states (which stores change and resets clear), and the game's statistics
// (definitions, each player's values, their store and reset, the game-wide
// values), from the seeds the tests give, in pages of start_id and limit.
#include "sandbox/backend/services/achievement_service.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk::sandbox {
namespace {

// Answers achievement and statistics calls with serialized protobuf replies built from what State
// holds per game and per player. Each public handler parses the call body, and AchievementGetStats
// then picks one of four page builders by the sub-request present. Definition and game-wide
// replies work on a copy of the seed taken under lock_, while stores and resets change State with
// lock_ held, so a later GetStats sees their effect. In the paged replies the failing page is
// tested first, then the retcode, and only then are rows added. The helpers take lock_ themselves,
// and as a std::mutex it must not already be held by their caller.
AchievementServerSeed SeedOf(SandboxBackend::State& state, uint64_t game_id) {
  std::lock_guard<std::mutex> hold(state.lock_);
  auto found = state.achievement_seeds_.find(game_id);
  return found == state.achievement_seeds_.end() ? AchievementServerSeed()
                                                 : found->second;
}

// Decodes as no message: the required retcode is missing at the top.
constexpr char kUndecodable[] = "\x12\x01";

// The index of the page that starts at `start_id`, for a client that moves
// by `limit`.
int PageIndex(uint32_t start_id, uint32_t limit) {
  // Integer division, so with a limit of 10 both start_id 20 and start_id 25 belong to page 2. A
  // limit of 0 counts as the first page, which also avoids dividing by zero.
  return limit == 0 ? 0 : static_cast<int>(start_id / limit);
}

template <typename List>
std::pair<size_t, size_t> PageRange(const List& list, uint32_t start_id,
                                    uint32_t limit) {
  // start_id is a position in the list here, not an achievement or statistic id. Clamping it first
  // keeps begin at or below end: with 25 entries and limit 10, start 20 gives 20 to 25, and start
  // 30 gives the empty range 25 to 25.
  const size_t begin = std::min<size_t>(start_id, list.size());
  const size_t end = std::min<size_t>(begin + limit, list.size());
  return {begin, end};
}

// Returns a copy, so callers can read it after the lock is released while a store changes the
// original. A game without a seed gets default values, and the lookup adds no entry for it.
StatsServerSeed StatsSeedOf(SandboxBackend::State& state, uint64_t game_id) {
  std::lock_guard<std::mutex> hold(state.lock_);
  auto found = state.stats_seeds_.find(game_id);
  return found == state.stats_seeds_.end() ? StatsServerSeed() : found->second;
}

// The pointer leads into seed.meta and holds only while that vector is left unchanged. With
// duplicate ids the first definition wins, and an unknown id gives null.
const SeededStatsMeta* StatsMetaOf(const StatsServerSeed& seed, uint32_t id) {
  for (const SeededStatsMeta& m : seed.meta) {
    if (m.stats_id == id) return &m;
  }
  return nullptr;
}

// Sets just the value field that matches the type; a type outside the three cases sends the id and
// type alone. Average samples are appended, so the target must be a fresh message, as the callers
// here pass.
void FillStatsValue(const SeededStatValue& from, velk::Stats* to) {
  to->set_stats_id(from.stats_id);
  velk::StatsValue* value = to->mutable_value();
  value->set_type(static_cast<velk::StatsMeta_ValueType>(from.type));
  switch (from.type) {
    case velk::StatsMeta::STATS_VALUE_TYPE_INT:
      value->set_int_value(from.int_value);
      break;
    case velk::StatsMeta::STATS_VALUE_TYPE_FLOAT:
      value->set_float_value(from.float_value);
      break;
    case velk::StatsMeta::STATS_VALUE_TYPE_AVG:
      for (double sample : from.avg_values) value->add_avg_value(sample);
      break;
    default:
      break;
  }
}

std::string StatsMetaPage(SandboxBackend::State& state,
                          const velk::StatsMetaRequest& req) {
  velk::GetStatsResponse out;
  const StatsServerSeed seed = StatsSeedOf(state, req.gameid());
  if (seed.fail_meta_page == PageIndex(req.start_id(), req.limit())) {
    // The length is given because the second byte is zero: built from the bare literal, the string
    // would end before it.
    return std::string("\x1A\x00", 2);  // stats_meta_rsp without its retcode
  }
  // The reply still parses, but has no stats_meta_rsp, so a client has to test for the
  // sub-response it asked for.
  if (seed.leave_out_meta_rsp) {
    out.mutable_achievement_meta_rsp()->set_retcode(0);
    return out.SerializeAsString();
  }
  velk::StatsMetaResponse* rsp = out.mutable_stats_meta_rsp();
  rsp->set_retcode(seed.meta_retcode);
  // A failing retcode travels alone, without any definitions.
  if (seed.meta_retcode != 0) return out.SerializeAsString();
  auto [begin, end] = PageRange(seed.meta, req.start_id(), req.limit());
  for (size_t i = begin; i < end; ++i) {
    const SeededStatsMeta& m = seed.meta[i];
    velk::StatsMeta* meta = rsp->add_stats_meta();
    meta->set_stats_id(m.stats_id);
    meta->set_name(m.name);
    meta->set_display_name("Display " + m.name);
    meta->set_type(static_cast<velk::StatsMeta_ValueType>(m.type));
    // A window of 0 leaves the field unset, so the client can tell "not given" from a number.
    // StoreOneStatistic then falls back to 100 samples.
    if (m.window != 0) meta->set_window(m.window);
    meta->set_default_value(m.default_value);
  }
  return out.SerializeAsString();
}

std::string PlayerStatsPage(SandboxBackend::State& state,
                            const velk::StatsRequest& req) {
  velk::GetStatsResponse out;
  const StatsServerSeed seed = StatsSeedOf(state, req.gameid());
  if (seed.fail_values_page == PageIndex(req.start_id(), req.limit())) {
    return std::string("\x22\x00", 2);  // stats_rsp without its retcode
  }
  velk::StatsResponse* rsp = out.mutable_stats_rsp();
  rsp->set_retcode(seed.values_retcode);
  if (seed.values_retcode != 0) return out.SerializeAsString();
  // Filtering comes before paging, so start_id counts within this player's own values. If
  // seed.values belongs to players A, B, A in that order, start 1 with limit 1 returns A's second
  // value, which is at index 2 of the whole list.
  std::vector<SeededStatValue> mine;
  for (const auto& [player, value] : seed.values) {
    if (player == req.velkid()) mine.push_back(value);
  }
  auto [begin, end] = PageRange(mine, req.start_id(), req.limit());
  for (size_t i = begin; i < end; ++i)
    FillStatsValue(mine[i], rsp->add_stats());
  return out.SerializeAsString();
}

// Applies one sent statistic to the player's stored values and answers its
// result. An average keeps the latest `window` samples of the stored and the
// sent ones together.
void StoreOneStatistic(StatsServerSeed& seed, uint64_t velk_id,
                       const velk::Stats& sent,
                       velk::StoreStatsResponse_StatsResult* result) {
  const SeededStatsMeta* meta = StatsMetaOf(seed, sent.stats_id());
  // Both refusals return before anything is stored and share the retcode 4000; the message text
  // tells them apart. The result carries the id but no value.
  if (meta == nullptr || sent.stats_id() == seed.failing_store_id) {
    result->set_retcode(4000);
    result->set_retmsg(meta == nullptr ? "no such statistic" : "store failed");
    result->mutable_stats()->set_stats_id(sent.stats_id());
    return;
  }
  SeededStatValue* stored = nullptr;
  for (auto& [player, value] : seed.values) {
    if (player == velk_id && value.stats_id == sent.stats_id()) stored = &value;
  }
  if (stored == nullptr) {
    // The first store of a statistic creates the player's entry. push_back may move the elements
    // of seed.values, so the pointer is taken from back() afterwards. meta stays valid because it
    // points into another vector.
    seed.values.push_back({velk_id, SeededStatValue{}});
    stored = &seed.values.back().second;
    stored->stats_id = sent.stats_id();
  }
  // The type comes from the definition, so the type the client sent has no influence on which
  // field is stored.
  stored->type = meta->type;
  const velk::StatsValue& value = sent.value();
  if (meta->type == velk::StatsMeta::STATS_VALUE_TYPE_INT) {
    stored->int_value = value.int_value();
  } else if (meta->type == velk::StatsMeta::STATS_VALUE_TYPE_FLOAT) {
    stored->float_value = value.float_value();
  } else if (meta->type == velk::StatsMeta::STATS_VALUE_TYPE_AVG) {
    // New samples go to the end, which keeps the oldest at the front where the trimming below
    // removes them.
    std::vector<double>& samples = stored->avg_values;
    samples.insert(samples.end(), value.avg_value().begin(),
                   value.avg_value().end());
    // With window 3, stored samples 1, 2 and sent samples 3, 4 join to 1, 2, 3, 4, and the erase
    // leaves 2, 3, 4. The size test is needed because with fewer samples than the window, end()
    // minus window would lie before begin().
    const size_t window = meta->window != 0 ? meta->window : 100;
    if (samples.size() > window) {
      samples.erase(samples.begin(),
                    samples.end() - static_cast<std::ptrdiff_t>(window));
    }
  }
  result->set_retcode(0);
  // Answers the value as now stored, so for an average the client gets the merged samples and not
  // just those it sent.
  FillStatsValue(*stored, result->mutable_stats());
}

void StoreStatistics(SandboxBackend::State& state,
                     const velk::StoreStatsRequest& in,
                     velk::StoreStatsResponse* out) {
  // One lock covers the whole batch, so no other holder of lock_ sees it half applied. Repeated
  // ids are applied in request order, and for INT and FLOAT the last one stays.
  std::lock_guard<std::mutex> hold(state.lock_);
  // Creates a default seed for a game that has none. It has no definitions, so a statistic sent to
  // such a game is answered with 4000.
  StatsServerSeed& seed = state.stats_seeds_[in.gameid()];
  for (const velk::Stats& sent : in.stats()) {
    // Skipped before storing, so the value is not kept either. This differs from unanswered_id for
    // achievements, where the state is stored and only the answer is dropped.
    if (sent.stats_id() == seed.unanswered_store_id) continue;
    StoreOneStatistic(seed, in.velkid(), sent, out->add_stats_result());
  }
}

void ResetStatistics(SandboxBackend::State& state,
                     const velk::ResetStatsRequest& in,
                     velk::ResetStatsResponse* out) {
  std::lock_guard<std::mutex> hold(state.lock_);
  StatsServerSeed& seed = state.stats_seeds_[in.gameid()];
  // Returns before the erase: the player's values stay, and the reply lacks the retcode that would
  // confirm a reset.
  if (seed.reset_unconfirmed) return;
  // Removes this player's values in this game only; definitions, game-wide values and other
  // players' entries remain.
  std::erase_if(seed.values,
                [&](const auto& entry) { return entry.first == in.velkid(); });
  out->set_reset_stats_retcode(0);
}

// The player's states of one game, paged as asked.
std::string PlayerAchievementPage(SandboxBackend::State& state,
                                  const velk::AchievementRequest& req) {
  velk::GetStatsResponse out;
  std::vector<SeededAchievementState> list;
  {
    std::lock_guard<std::mutex> hold(state.lock_);
    const PlayerAchievementSwitches& sw = state.player_achievement_switches_;
    if (sw.fail_states_page == PageIndex(req.start_id(), req.limit())) {
      // A states response without its retcode fails the checking parse.
      return std::string("\x12\x00", 2);
    }
    out.mutable_achievement_rsp()->set_retcode(sw.states_retcode);
    if (sw.states_retcode != 0) return out.SerializeAsString();
    // find is used instead of operator[], so reading the states of an unknown player adds no entry
    // and gives an empty page with retcode 0.
    auto found = state.player_achievements_.find({req.gameid(), req.velkid()});
    if (found != state.player_achievements_.end()) {
      // The states are copied out so that paging can run after the lock is released. Page
      // positions follow the iteration order of the container.
      for (const auto& [id, held] : found->second) list.push_back(held);
    }
  }
  auto [begin, end] = PageRange(list, req.start_id(), req.limit());
  for (size_t i = begin; i < end; ++i) {
    velk::Achievement* a = out.mutable_achievement_rsp()->add_achievement();
    a->set_achievement_id(list[i].achievement_id);
    a->set_unlock_time(list[i].unlock_time);
    a->set_current_process(list[i].current_process);
    a->set_max_process(list[i].max_process);
  }
  return out.SerializeAsString();
}

// One result per achievement of a store, in request order.
void StoreAchievementEntries(SandboxBackend::State& state,
                             const velk::StoreStatsRequest& in,
                             velk::StoreStatsResponse* out) {
  std::lock_guard<std::mutex> hold(state.lock_);
  const PlayerAchievementSwitches& sw = state.player_achievement_switches_;
  // Creates the player's entry on first use, even if each achievement in the request is then
  // refused.
  auto& held = state.player_achievements_[{in.gameid(), in.velkid()}];
  for (const velk::Achievement& a : in.achievement()) {
    const uint32_t id = a.achievement_id();
    // Kept below, answered from a reply that is then thrown away.
    velk::StoreStatsResponse lost;
    // Both branches give a real result object, so the code below runs the same way whether or not
    // the client will see the answer.
    auto* result = sw.unanswered_id != 0 && id == sw.unanswered_id
                       ? lost.add_achievement_result()
                       : out->add_achievement_result();
    // Tested before any change to held, so a refused achievement keeps its earlier state. The test
    // for 0 stops the default setting from refusing an achievement with id 0.
    if (sw.refused_id != 0 && id == sw.refused_id) {
      result->set_retcode(sw.refused_retcode);
      *result->mutable_achievement() = a;
      continue;
    }
    result->set_retcode(0);
    velk::Achievement* echo = result->mutable_achievement();
    echo->set_achievement_id(id);
    // All three numbers at zero mean removal, which drops progress as well as the unlock. It also
    // works on an unlocked achievement, and erasing an id that is not held does nothing.
    if (a.unlock_time() == 0 && a.current_process() == 0 &&
        a.max_process() == 0) {
      // A cancel.
      held.erase(id);
      echo->set_unlock_time(0);
      echo->set_current_process(0);
      echo->set_max_process(0);
      continue;
    }
    SeededAchievementState next{id, a.unlock_time(), a.current_process(),
                                a.max_process()};
    auto [entry, inserted] = held.try_emplace(id, next);
    SeededAchievementState& kept = entry->second;
    // Once unlocked, a state ignores later stores until it is cancelled or reset. Before that,
    // progress only rises: if 3 of 10 is kept, sending 2 of 10 with unlock time 700 keeps 3 of 10
    // and unlocks it at 700, while sending 5 of 10 with time 0 raises it to 5 and leaves it
    // locked.
    if (!inserted && kept.unlock_time == 0) {
      if (a.current_process() > kept.current_process) {
        kept.current_process = a.current_process();
        kept.max_process = a.max_process();
      }
      kept.unlock_time = a.unlock_time();
    }
    // Echoes the kept state, which can differ from the sent one when progress was lower or the
    // achievement was already unlocked.
    echo->set_unlock_time(kept.unlock_time);
    echo->set_current_process(kept.current_process);
    echo->set_max_process(kept.max_process);
  }
}

// Forgets the player's achievement states unless told to refuse.
int32_t ResetPlayerAchievements(SandboxBackend::State& state,
                                const velk::ResetStatsRequest& in) {
  std::lock_guard<std::mutex> hold(state.lock_);
  const int32_t retcode = state.player_achievement_switches_.reset_retcode;
  // Any other retcode leaves the states untouched, so a refused reset can be told from a done one
  // by reading them again.
  if (retcode == 0)
    state.player_achievements_.erase({in.gameid(), in.velkid()});
  return retcode;
}

}  // namespace

std::string AchievementStoreStats(SandboxBackend::State& state,
                                  const DecodedCall& call) {
  velk::StoreStatsRequest in;
  velk::StoreStatsResponse out;
  // The partial parse accepts a request that lacks required fields; only malformed bytes fail
  // here.
  if (!in.ParsePartialFromString(call.body)) return kUndecodable;
  {
    // This block ends before the stores because they lock again. Checking fail_store first means a
    // failed call changes neither achievements nor statistics.
    std::lock_guard<std::mutex> hold(state.lock_);
    if (state.player_achievement_switches_.fail_store) return kUndecodable;
  }
  // The two halves lock separately, so another call can run between them.
  if (in.achievement_size() > 0) StoreAchievementEntries(state, in, &out);
  if (in.stats_size() > 0) StoreStatistics(state, in, &out);
  ServedNote() = "achievements " + std::to_string(in.achievement_size());
  return out.SerializeAsString();
}

std::string AchievementResetStats(SandboxBackend::State& state,
                                  const DecodedCall& call) {
  velk::ResetStatsRequest in;
  velk::ResetStatsResponse out;
  // An empty reply would not decrypt: an empty message text stands in.
  out.set_reset_achievement_retmsg("");
  // A malformed body gets a reply with neither retcode set, so it confirms no reset.
  if (!in.ParsePartialFromString(call.body)) return out.SerializeAsString();
  // The two resets are independent: each retcode is set only when its part was asked for, and a
  // refused achievement reset does not stop the statistics one.
  if (in.need_to_reset_achievement()) {
    out.set_reset_achievement_retcode(ResetPlayerAchievements(state, in));
  }
  if (in.need_to_reset_stats()) ResetStatistics(state, in, &out);
  return out.SerializeAsString();
}

std::string AchievementGetStats(SandboxBackend::State& state,
                                const DecodedCall& call) {
  velk::GetStatsRequest in;
  velk::GetStatsResponse out;
  if (!in.ParsePartialFromString(call.body)) {
    return out.SerializePartialAsString();
  }
  // The first sub-request found is the only one answered, in the order statistic definitions,
  // player statistics, player achievements, achievement definitions. With none of them the reply
  // is empty.
  if (in.has_stats_meta_req()) return StatsMetaPage(state, in.stats_meta_req());
  if (in.has_stats_req()) return PlayerStatsPage(state, in.stats_req());
  if (in.has_achievement_req()) {
    return PlayerAchievementPage(state, in.achievement_req());
  }
  if (!in.has_achievement_meta_req()) return out.SerializePartialAsString();
  const velk::AchievementMetaRequest& req = in.achievement_meta_req();
  const AchievementServerSeed seed = SeedOf(state, req.gameid());
  if (seed.fail_meta_page == PageIndex(req.start_id(), req.limit())) {
    // A meta response without its retcode fails the client's checking parse.
    return std::string("\x0A\x00", 2);
  }
  if (seed.leave_out_sub_response) {
    // Another sub-response in its place: an empty reply would not decrypt.
    out.mutable_stats_rsp()->set_retcode(0);
    return out.SerializeAsString();
  }
  velk::AchievementMetaResponse* rsp = out.mutable_achievement_meta_rsp();
  rsp->set_retcode(seed.meta_retcode);
  if (seed.meta_retcode != 0) return out.SerializeAsString();
  auto [begin, end] = PageRange(seed.meta, req.start_id(), req.limit());
  for (size_t i = begin; i < end; ++i) {
    const SeededAchievementMeta& m = seed.meta[i];
    velk::AchievementMeta* meta = rsp->add_achievement_meta();
    meta->set_achievement_id(m.achievement_id);
    meta->set_name(m.name);
    meta->set_display_name(m.display_name);
    meta->set_description(m.description);
    meta->set_hidden(m.hidden);
    meta->set_achieved_icon_url(m.achieved_icon_url);
    meta->set_unachieved_icon_url(m.unachieved_icon_url);
    meta->set_process(m.process);
    // Sent only when seeded, so an unlock value of 0 stays distinct from none at all.
    if (m.has_unlock_value) meta->set_unlock_value(m.unlock_value);
  }
  return out.SerializeAsString();
}

std::string AchievementGetGlobalAchievedNumber(SandboxBackend::State& state,
                                               const DecodedCall& call) {
  velk::GetGlobalAchievedNumberRequest in;
  velk::GetGlobalAchievedNumberResponse out;
  if (!in.ParsePartialFromString(call.body)) return kUndecodable;
  const AchievementServerSeed seed = SeedOf(state, in.gameid());
  // The failing page wins over achieved_retcode, so with both set this page does not decode and
  // the others carry the retcode.
  if (seed.fail_achieved_page == PageIndex(in.start_id(), in.limit())) {
    return kUndecodable;
  }
  out.set_retcode(seed.achieved_retcode);
  if (seed.achieved_retcode != 0) return out.SerializeAsString();
  // Pages run over the seeded counts, not the definitions, so an id without a definition is still
  // sent.
  auto [begin, end] = PageRange(seed.achieved, in.start_id(), in.limit());
  for (size_t i = begin; i < end; ++i) {
    velk::AchievedNumber* item = out.add_achieved_number();
    item->set_achievement_id(seed.achieved[i].first);
    item->set_number(seed.achieved[i].second);
  }
  return out.SerializeAsString();
}

std::string AchievementGetPlayerNumber(SandboxBackend::State& state,
                                       const DecodedCall& call) {
  velk::GetPlayerNumberRequest in;
  velk::GetPlayerNumberResponse out;
  if (!in.ParsePartialFromString(call.body)) return kUndecodable;
  const AchievementServerSeed seed = SeedOf(state, in.gameid());
  // The counts are sent along even when the retcode is not 0, unlike the paged replies, which stop
  // at a failing retcode.
  out.set_retcode(seed.player_count_retcode);
  out.set_online_number(seed.online_players);
  out.set_offline_number(seed.offline_players);
  return out.SerializeAsString();
}

std::string AchievementGetGlobalStats(SandboxBackend::State& state,
                                      const DecodedCall& call) {
  velk::GetGlobalStatsRequest in;
  velk::GetGlobalStatsResponse out;
  if (!in.ParsePartialFromString(call.body)) return kUndecodable;
  const StatsServerSeed seed = StatsSeedOf(state, in.gameid());
  if (seed.fail_global_page == PageIndex(in.start_id(), in.limit())) {
    return kUndecodable;
  }
  out.set_retcode(seed.global_retcode);
  if (seed.global_retcode != 0) return out.SerializeAsString();
  // start_id and limit count statistics, not their timed entries: a statistic on the page carries
  // its full list of values, in seeded order.
  auto [begin, end] = PageRange(seed.global, in.start_id(), in.limit());
  for (size_t i = begin; i < end; ++i) {
    velk::GlobalStats* stat = out.add_stats();
    stat->set_stats_id(seed.global[i].stats_id);
    for (const auto& [timestamp, value] : seed.global[i].values) {
      velk::GlobalStats_Value* entry = stat->add_value();
      entry->set_timestamp(timestamp);
      entry->set_value(value);
    }
  }
  return out.SerializeAsString();
}

}  // namespace velk::sandbox
