// "LeaderboardService": a game's boards with their players' scores, texts
// and attached space works; uploads rank players by the board's sort type.
#include "sandbox/backend/services/leaderboard_service.h"

#include <algorithm>
#include <set>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace velk::sandbox {
namespace {

// Keeps the boards of all games in one shared collection and finds them by game plus id or name.
// Creating and finding can add a board, uploading and attaching change its entries, and
// downloading only reads. No rank is stored: Ranked sorts the entries anew each time, so ranks
// follow the current scores. The helpers that look up, add or rank do not lock, so each handler
// takes the state's lock first and holds it until its reply is filled.
constexpr uint32_t kInvalidRequest = 2130001;
constexpr uint32_t kUserNotOnBoard = 2130007;
constexpr uint32_t kNameTaken = 2130008;

using Board = SandboxBackend::State::Leaderboard;

// Both the game and the id have to match, so a board id used with another game's id finds nothing.
Board* FindById(SandboxBackend::State& state, uint64_t game_id, uint64_t id) {
  for (Board& b : state.leaderboards_) {
    if (b.game_id == game_id && b.leaderboard_id == id) return &b;
  }
  return nullptr;
}

Board* FindByName(SandboxBackend::State& state, uint64_t game_id,
                  const std::string& name) {
  for (Board& b : state.leaderboards_) {
    if (b.game_id == game_id && b.board.name == name) return &b;
  }
  return nullptr;
}

void Describe(const Board& b, LeaderboardMeta* meta) {
  meta->set_leaderboard_id(b.leaderboard_id);
  meta->set_leaderboard_name(b.board.name);
  meta->set_game_id(b.game_id);
  meta->set_sort_type(b.board.sort_type);
  meta->set_display_type(b.board.display_type);
  meta->set_entry_count(b.board.entries.size());
  meta->set_json_param(b.board.json_param);
}

// Every game has a board of its players' unlocked achievement counts,
// highest first, under this reserved name.
std::string CountBoardName(uint64_t game_id) {
  return "__XKQ_VELK_ACHIEVEMENT_COUNT_" + std::to_string(game_id) + "__";
}

// Does not check whether the name is taken, so callers look it up first under the same lock. Ids
// come from one counter for all games.
Board& AddBoard(SandboxBackend::State& state, uint64_t game_id,
                const std::string& name, int32_t sort_type,
                int32_t display_type) {
  Board b;
  b.game_id = game_id;
  b.leaderboard_id = state.next_leaderboard_id_++;
  b.board.name = name;
  b.board.sort_type = sort_type;
  b.board.display_type = display_type;
  state.leaderboards_.push_back(b);
  return state.leaderboards_.back();
}

// The comparison is strict, so an equal score is not better. With sort type 1, 90 beats 100; with
// any other, 100 beats 90.
bool Better(const Board& b, double score, double than) {
  return b.board.sort_type == 1 ? score < than : score > than;
}

// The board's entries, best first.
std::vector<const SeededLeaderboardEntry*> Ranked(const Board& b) {
  // The pointers lead into the board's own entries and go stale once an entry is added.
  std::vector<const SeededLeaderboardEntry*> ranked;
  for (const auto& e : b.board.entries) ranked.push_back(&e);
  std::sort(ranked.begin(), ranked.end(), [&b](auto* x, auto* y) {
    if (x->score != y->score) return Better(b, x->score, y->score);
    // The tie rule makes the order the same on every call, which std::sort alone does not promise
    // for equal scores. With sort type 2, player 9 at 50, player 3 at 50 and player 5 at 70 rank
    // as 5, 3, 9, so tied players still get ranks of their own.
    return x->velk_id < y->velk_id;
  });
  return ranked;
}

// 1 the best, 0 when the player has no entry.
int32_t RankOf(const Board& b, uint64_t velk_id) {
  auto ranked = Ranked(b);
  for (size_t i = 0; i < ranked.size(); ++i) {
    if (ranked[i]->velk_id == velk_id) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// Null when the player has no entry. Adding an entry to the board can move the others, so do not
// keep the pointer across that.
SeededLeaderboardEntry* EntryOf(Board& b, uint64_t velk_id) {
  for (auto& e : b.board.entries) {
    if (e.velk_id == velk_id) return &e;
  }
  return nullptr;
}

// Every leaderboard call answers the switched result, until switched back.
ScriptedAnswer Switched(SandboxBackend::State& state) {
  ScriptedAnswer answer;
  answer.code = state.leaderboard_switches_.result;
  return answer;
}

template <typename Reply>
CallShape<Reply> Shape() {
  return {.bad_request = 2000002, .switches = Switched};
}

}  // namespace

std::string LeaderboardCreate(SandboxBackend::State& state,
                              const DecodedCall& call) {
  using Reply = CreateLeaderboardResponse;
  return ServeCall<CreateLeaderboardRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const CreateLeaderboardRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        if (in.leaderboard_name().empty()) {
          // set_result returns nothing, so this form sets the result and leaves the handler in one
          // step, with no description in the reply.
          return out.set_result(kInvalidRequest);
        }
        // The check and the insertion share one lock, so two calls with the same name cannot both
        // pass.
        if (FindByName(state, in.game_id(), in.leaderboard_name()) != nullptr) {
          return out.set_result(kNameTaken);
        }
        const Board& b =
            AddBoard(state, in.game_id(), in.leaderboard_name(),
                     in.meta().sort_type(), in.meta().display_type());
        out.set_result(0);
        Describe(b, out.mutable_meta());
      });
}

std::string LeaderboardFind(SandboxBackend::State& state,
                            const DecodedCall& call) {
  using Reply = FindLeaderboardResponse;
  return ServeCall<FindLeaderboardRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const FindLeaderboardRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        const Board* b = FindByName(state, in.game_id(), in.leaderboard_name());
        // The achievement count board comes into being when it is first looked for, with no
        // entries. Any other unknown name is refused.
        if (b == nullptr &&
            in.leaderboard_name() == CountBoardName(in.game_id())) {
          b = &AddBoard(state, in.game_id(), in.leaderboard_name(), 2, 1);
        }
        if (b == nullptr) return out.set_result(kInvalidRequest);
        out.set_result(0);
        if (!state.leaderboard_switches_.find_without_meta) {
          Describe(*b, out.mutable_meta());
        }
      });
}

std::string LeaderboardUpload(SandboxBackend::State& state,
                              const DecodedCall& call) {
  using Reply = UploadLeaderboardResponse;
  return ServeCall<UploadLeaderboardRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const UploadLeaderboardRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        Board* b = FindById(state, in.game_id(), in.leaderboard_id());
        const int32_t type = in.upload_type();
        if (b == nullptr || in.src_velk_id() == 0 || (type != 1 && type != 2)) {
          return out.set_result(kInvalidRequest);
        }
        out.set_result(0);
        // Has to be read before the entry changes, as new_rank is read after. On a highest-first
        // board with scores 100 and 80, a new player's 90 gives old rank 0 and new rank 2.
        out.set_old_rank(RankOf(*b, in.src_velk_id()));
        SeededLeaderboardEntry* entry = EntryOf(*b, in.src_velk_id());
        // A first score counts as better. With type 1 a worse score is still stored, though the
        // reply says it is not better.
        const bool better =
            entry == nullptr || Better(*b, in.score(), entry->score);
        out.set_is_better_score(better);
        // Type 1 replaces the score; type 2 keeps the better of the two.
        if (entry == nullptr) {
          // The last value is the attached work, none at first. The update branch below leaves
          // that field alone, so a new score keeps the attachment.
          b->board.entries.push_back(
              {in.src_velk_id(), in.score(), in.additional_info(), 0});
        } else if (type == 1 || better) {
          entry->score = in.score();
          entry->additional_info = in.additional_info();
        }
        out.set_new_rank(RankOf(*b, in.src_velk_id()));
      });
}

std::string LeaderboardDownload(SandboxBackend::State& state,
                                const DecodedCall& call) {
  using Reply = DownloadLeaderboardResponse;
  return ServeCall<DownloadLeaderboardRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const DownloadLeaderboardRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        const Board* b = FindById(state, in.game_id(), in.leaderboard_id());
        if (b == nullptr) return out.set_result(kInvalidRequest);
        const auto ranked = Ranked(*b);
        // Which ranks (from 1) or which players the reply lists.
        int64_t first = 0;
        // 0 to -1 is an empty window. A type 3 request that lists no players leaves the set empty
        // and falls back to this window, so it lists nobody instead of the whole board.
        int64_t last = -1;
        std::set<uint64_t> players;
        switch (in.download_type()) {
          case 1:  // a window of ranks
            first = in.range_start();
            last = in.range_end();
            break;
          case 2: {  // a window around the player
            const int32_t rank = RankOf(*b, in.src_velk_id());
            if (rank == 0) return out.set_result(kUserNotOnBoard);
            // Both ends are inclusive and relative to the player: rank 5 with -2 and 2 lists ranks
            // 3 to 7. Ranks that do not exist are simply not met in the loop below. The rank is
            // widened first so that the sum does not overflow 32 bits.
            first = int64_t{rank} + in.range_start();
            last = int64_t{rank} + in.range_end();
            break;
          }
          case 3:  // the listed players
            players.insert(in.user_velk_id().begin(), in.user_velk_id().end());
            break;
          case 4: {  // the player and the player's friends
            // The player goes in even without friends, so the set is not empty and the window is
            // not used.
            players.insert(in.src_velk_id());
            auto found = state.friends_of_.find(in.src_velk_id());
            if (found != state.friends_of_.end()) {
              players.insert(found->second.begin(), found->second.end());
            }
            break;
          }
          default:
            return out.set_result(kInvalidRequest);
        }
        out.set_result(0);
        for (size_t i = 0; i < ranked.size(); ++i) {
          // Ranks are counted over the full board before filtering, so chosen players at 2 and 9
          // keep those ranks and come out best first, not in the order asked.
          const int64_t rank = static_cast<int64_t>(i + 1);
          const bool listed = players.empty()
                                  ? rank >= first && rank <= last
                                  : players.count(ranked[i]->velk_id) != 0;
          if (!listed) continue;
          auto* e = out.add_leaderboard_entry();
          e->set_velk_id(ranked[i]->velk_id);
          e->set_global_rank(static_cast<int32_t>(rank));
          e->set_score(ranked[i]->score);
          e->set_additional_info(ranked[i]->additional_info);
          if (ranked[i]->ugc_id != 0) e->set_ugc_id(ranked[i]->ugc_id);
        }
      });
}

std::string LeaderboardAttachUgc(SandboxBackend::State& state,
                                 const DecodedCall& call) {
  using Reply = AttachLeaderboardUGCResponse;
  return ServeCall<AttachLeaderboardUGCRequest, Reply>(
      state, call, Shape<Reply>(),
      [&](const AttachLeaderboardUGCRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        Board* b = FindById(state, in.game_id(), in.leaderboard_id());
        if (b == nullptr) return out.set_result(kInvalidRequest);
        // A work can be attached only after the player has a score here. A later call replaces it,
        // and id 0 removes it, since downloads leave out a zero.
        SeededLeaderboardEntry* entry = EntryOf(*b, in.src_velk_id());
        if (entry == nullptr) return out.set_result(kUserNotOnBoard);
        entry->ugc_id = in.ugc_id();
        out.set_result(0);
      });
}

}  // namespace velk::sandbox
