// Reads the player's statistics, changes one and stores it: the statistics
// helper (velk_statistic.h); events 2001 and 2002 answer.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_statistic.h"

namespace {

class StatsEvents : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    ++example::HandledEvents();
    if (id == velk::kVelkEventStatsPlayerStatsReceived) {
      received = true;
    } else {
      std::printf("stats_store: stored, result %d\n", event->result);
      stored = true;
    }
  }
  bool received = false;
  bool stored = false;
};

}  // namespace

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  StatsEvents events;
  // Both events are registered before the first request, and `events` outlives them because they
  // are unregistered before main returns.
  VelkRegisterEvent(velk::kVelkEventStatsPlayerStatsReceived, &events);
  VelkRegisterEvent(velk::kVelkEventStatsPlayerStatsStored, &events);
  velk::IVelkPlayerStats* stats =
      VelkFactory()->VelkStatisticHelper()->CreatePlayerStats(0);
  if (stats->AsyncRequestStats("read") == velk::kSuccess) {
    // The new value is built from the old one, so the read has to be answered before GetStatValue
    // is called.
    example::RunFrames(&watch, [&] { return events.received; });
    int32_t wins = 0;
    stats->GetStatValue("wins", &wins);
    // The order matters: the value is set first, then stored, and && keeps the store from being
    // posted when the set is refused. A read of 4 wins is stored as 5.
    if (stats->SetStatValue("wins", wins + 1) == velk::kSuccess &&
        stats->AsyncStoreStats("store") == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return events.stored; });
    }
  }
  // Released only after the wait for the store, the last step that uses the handle.
  stats->Release();
  VelkUnregisterEvent(velk::kVelkEventStatsPlayerStatsReceived, &events);
  VelkUnregisterEvent(velk::kVelkEventStatsPlayerStatsStored, &events);
  example::Stop(&watch);
  return 0;
}
