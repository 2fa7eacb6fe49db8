// A decrypted leaderboard reply, as the service channel decodes it with the
// required-field check, then taken the way the board and entries objects
// take it. The first byte picks the kind of reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries_impl.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_impl.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace {

volatile size_t sink;

void Touch(const velk::LeaderboardState& state) {
  sink = state.name.size() + state.parameters.size() +
         static_cast<size_t>(state.total_entries) + state.leaderboard_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      velk::FindLeaderboardResponse reply;
      if (!reply.ParseFromString(body)) return 0;
      if (velk::DescribesABoard(reply.has_meta(), reply.meta())) {
        Touch(velk::StateOfMeta(reply.meta()));
      }
      break;
    }
    case 1: {
      velk::CreateLeaderboardResponse reply;
      if (!reply.ParseFromString(body)) return 0;
      Touch(velk::StateOfMeta(reply.meta()));
      break;
    }
    default: {
      velk::DownloadLeaderboardResponse reply;
      if (!reply.ParseFromString(body)) return 0;
      size_t total = 0;
      for (const velk::LeaderboardEntry& entry : velk::EntriesOfReply(reply)) {
        total += entry.data.additional_infomation.size() + entry.player_id.id +
                 entry.data.spacework_id.id;
      }
      sink = total;
      break;
    }
  }
  return 0;
}
