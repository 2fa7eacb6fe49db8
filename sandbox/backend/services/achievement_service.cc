// "AchievementServer": a game's achievement definitions, how many players
// unlocked each one and how many players the game has, from the seeds the
// tests give, in pages of the request's start_id and limit.
#include <algorithm>

#include "achievement_message.pb.h"
#include "sandbox/backend/services/rpc_services.h"

namespace velk::sandbox {
namespace {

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
  return limit == 0 ? 0 : static_cast<int>(start_id / limit);
}

template <typename List>
std::pair<size_t, size_t> PageRange(const List& list, uint32_t start_id,
                                    uint32_t limit) {
  const size_t begin = std::min<size_t>(start_id, list.size());
  const size_t end = std::min<size_t>(begin + limit, list.size());
  return {begin, end};
}

}  // namespace

std::string AchievementGetStats(SandboxBackend::State& state,
                                const DecodedCall& call) {
  velk::GetStatsRequest in;
  velk::GetStatsResponse out;
  if (!in.ParsePartialFromString(call.body) || !in.has_achievement_meta_req()) {
    return out.SerializePartialAsString();
  }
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
  if (seed.fail_achieved_page == PageIndex(in.start_id(), in.limit())) {
    return kUndecodable;
  }
  out.set_retcode(seed.achieved_retcode);
  if (seed.achieved_retcode != 0) return out.SerializeAsString();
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
  out.set_retcode(seed.player_count_retcode);
  out.set_online_number(seed.online_players);
  out.set_offline_number(seed.offline_players);
  return out.SerializeAsString();
}

}  // namespace velk::sandbox
