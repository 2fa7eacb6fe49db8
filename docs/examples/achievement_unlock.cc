// Unlocks an achievement and stores it: the achievement helper
// (velk_achievement.h); one event 2102 answers per achievement stored.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_achievement.h"

namespace {

class StoredWatch : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    // FireFrameEvents calls VelkFireEvents again only while this count moves, so a handler that
    // skipped it could end the frame's drain early.
    ++example::HandledEvents();
    auto* stored =
        static_cast<velk::velk_event::PlayerAchievementStored*>(event);
    std::printf("achievement_unlock: %s stored, result %d\n",
                stored->achievement_name.c_str(), event->result);
    // Set whatever the result is, so a failed store ends the wait too.
    done = true;
  }
  bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  StoredWatch stored;
  VelkRegisterEvent(velk::kVelkEventAchievementPlayerAchievementStored,
                    &stored);
  velk::IVelkPlayerAchievement* mine =
      VelkFactory()->VelkAchievementHelper()->CreatePlayerAchievement(0);
  // The store is asked for only once the unlock succeeded. If either call fails no wait starts,
  // since nothing would set done and RunFrames would run its full 2000 frames of 16 ms, about 32
  // seconds.
  if (mine->MakeAchievement("FIRST_WIN") == velk::kSuccess &&
      mine->AsyncStoreAchievement("store") == velk::kSuccess) {
    example::RunFrames(&watch, [&] { return stored.done; });
  }
  mine->Release();
  VelkUnregisterEvent(velk::kVelkEventAchievementPlayerAchievementStored,
                      &stored);
  example::Stop(&watch);
  return 0;
}
