// The game's named play-time counters. The game starts and ends them on its
// thread; the heartbeat takes their time out on a pool worker and gives it
// back when the backend did not take it.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_GAME_TIME_COUNTING_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_GAME_TIME_COUNTING_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/velk_result.h"

namespace velk {

// All times are milliseconds of the 32-bit system tick widened to 64 bits.
struct GameTimeCountingRecord {
  std::string counting_key;
  uint64_t start_time = 0;
  uint64_t end_time = 0;  // 0 while running
  uint64_t last_left_time = 0;
};

// What one heartbeat took out of one counter.
struct GameTimeCountingSlice {
  std::string counting_key;
  uint64_t taken_ms = 0;  // whole seconds' worth; the rest stays behind
  uint64_t end_time = 0;  // the counter's end when it was taken, 0 running
};

// Any thread. The lock guards the records and is never held while calling
// out.
class GameTimeCounting {
 public:
  // 0, or kResultCountingKeyRunning when `key` runs already.
  int32_t Start(const std::string& key, uint64_t now);
  // 0, or kResultCountingKeyUnknown.
  int32_t End(const std::string& key, uint64_t now);

  std::vector<GameTimeCountingRecord> Records() const;
  void UpdateCountingKeyTime(const std::string& key, uint64_t update_time,
                             uint64_t last_left_time);
  void Remove(const std::string& key);

  // In one step under the lock: for every counter, the whole seconds it
  // holds are taken out and the milliseconds below a second stay in it, so
  // neither a beat's remainder nor time the game adds meanwhile is lost.
  std::vector<GameTimeCountingSlice> Take(uint64_t now);
  // The report was not accepted: each slice goes back into its counter.
  void GiveBack(const std::vector<GameTimeCountingSlice>& slices);
  // The report was accepted: a counter that was ended when it was taken and
  // has not been started or ended since is gone for good.
  void Settle(const std::vector<GameTimeCountingSlice>& slices);

 private:
  GameTimeCountingRecord* Find(const std::string& key);

  mutable std::mutex lock_;
  std::vector<GameTimeCountingRecord> records_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_GAME_TIME_COUNTING_H_
