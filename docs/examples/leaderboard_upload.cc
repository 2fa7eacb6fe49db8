// Finds a board, then uploads a score keeping the best one: the upload needs
// the board found first (event 2201), or it answers 6002.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_leaderboard.h"

namespace {

// One handler serves both steps of the exchange, and the id decides which event type the pointer
// is cast to.
class BoardEvents : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    ++example::HandledEvents();
    if (id == velk::kVelkEventLeaderboardReceived) {
      auto* found = static_cast<velk::velk_event::LeaderboardReceived*>(event);
      // Success alone is not enough: the request can succeed and still report that the board does
      // not exist.
      found_ = event->result == velk::kSuccess && found->does_exist;
      // Kept apart from found_ so that a negative answer ends the wait at once instead of running
      // out the frame limit.
      answered_find = true;
    } else if (id == velk::kVelkEventLeaderboardUploaded) {
      auto* up = static_cast<velk::velk_event::LeaderboardUploaded*>(event);
      std::printf("leaderboard_upload: result %d, rank %d -> %d\n",
                  event->result, up->old_rank, up->new_rank);
      uploaded = true;
    }
  }
  bool found() const { return found_; }
  bool answered_find = false;
  bool uploaded = false;

 private:
  bool found_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  BoardEvents events;
  VelkRegisterEvent(velk::kVelkEventLeaderboardReceived, &events);
  VelkRegisterEvent(velk::kVelkEventLeaderboardUploaded, &events);

  velk::IVelkLeaderboard* board =
      VelkFactory()->VelkLeaderboardHelper()->OpenLeaderboard("high_scores");
  if (board != nullptr &&
      board->AsyncGetLeaderboard("find") == velk::kSuccess) {
    example::RunFrames(&watch, [&] { return events.answered_find; });
  }
  // The wait above can also end by the frame limit or the platform's exit. found_ is then still
  // false unless the answer came, and the upload is skipped.
  if (board != nullptr && events.found()) {
    velk::UploadLeaderboardParam upload;
    upload.type = velk::kLeaderboardUploadKeepBest;
    upload.data.score = 42.5;
    if (board->AsyncUploadLeaderboard(upload, "upload") == velk::kSuccess) {
      // This ends on any upload answer, failed ones included; the handler prints the result and
      // the ranks.
      example::RunFrames(&watch, [&] { return events.uploaded; });
    }
  }
  if (board != nullptr) board->Release();
  // Both ids were registered with the same stack object, so both are removed before it goes out of
  // scope and before Stop finalizes the SDK.
  VelkUnregisterEvent(velk::kVelkEventLeaderboardReceived, &events);
  VelkUnregisterEvent(velk::kVelkEventLeaderboardUploaded, &events);
  example::Stop(&watch);
  return 0;
}
