/*
 * Keeps a list of named stopwatches behind one mutex. Start and End move a record between running
 * and ended, and time from earlier runs gathers in last_left_time. A heartbeat calls Take, reports
 * the slices, then calls GiveBack or Settle with the same slices, and the lock is free in between,
 * so both must cope with counters that changed meanwhile.
 */
#include "sdk/modules/velk_sdk_game/game/game_time_counting.h"

#include "sdk/public/velk_game.h"

namespace velk {

// Takes no lock itself: callers already hold lock_, and std::mutex cannot be locked twice by one
// thread. The pointer is good only until records_ next grows or shrinks.
GameTimeCountingRecord* GameTimeCounting::Find(const std::string& key) {
  for (GameTimeCountingRecord& record : records_) {
    if (record.counting_key == key) return &record;
  }
  return nullptr;
}

int32_t GameTimeCounting::Start(const std::string& key, uint64_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  GameTimeCountingRecord* record = Find(key);
  if (record == nullptr) {
    records_.push_back({key, now, 0, 0});
    return kSuccess;
  }
  // Has to come before the sum below: with end_time still 0 the unsigned subtraction would wrap to
  // a huge time.
  if (record->end_time == 0) return kResultCountingKeyRunning;
  // Banks the finished run, so 1000 to 5000 adds 4000. After a Take start_time equals end_time,
  // and this adds 0 instead of counting the run twice.
  record->last_left_time += record->end_time - record->start_time;
  record->start_time = now;
  record->end_time = 0;
  return kSuccess;
}

int32_t GameTimeCounting::End(const std::string& key, uint64_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  GameTimeCountingRecord* record = Find(key);
  if (record == nullptr) return kResultCountingKeyUnknown;
  // Ending an ended counter again moves its end, so the stretch between the two ends counts as
  // well.
  record->end_time = now;
  return kSuccess;
}

std::vector<GameTimeCountingRecord> GameTimeCounting::Records() const {
  std::lock_guard<std::mutex> lock(lock_);
  return records_;
}

void GameTimeCounting::UpdateCountingKeyTime(const std::string& key,
                                             uint64_t update_time,
                                             uint64_t last_left_time) {
  std::lock_guard<std::mutex> lock(lock_);
  for (GameTimeCountingRecord& record : records_) {
    if (record.counting_key != key) continue;
    record.start_time = update_time;
    record.last_left_time = last_left_time;
  }
}

void GameTimeCounting::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(lock_);
  std::erase_if(records_, [&](const GameTimeCountingRecord& record) {
    return record.counting_key == key;
  });
}

// With start_time 1000, last_left_time 400 and `now` 3500, run is 2500 and held 2900, so 2000 is
// taken and 900 stays.
std::vector<GameTimeCountingSlice> GameTimeCounting::Take(uint64_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<GameTimeCountingSlice> slices;
  slices.reserve(records_.size());
  for (GameTimeCountingRecord& record : records_) {
    uint64_t until = record.end_time != 0 ? record.end_time : now;
    // A tick that went backwards counts as no time rather than as ages.
    uint64_t run = until >= record.start_time ? until - record.start_time : 0;
    uint64_t held = run + record.last_left_time;
    uint64_t taken = held - held % 1000;
    // The counter keeps only its remainder: it restarts at `until`.
    record.start_time = until;
    record.last_left_time = held - taken;
    slices.push_back({record.counting_key, taken, record.end_time});
  }
  return slices;
}

void GameTimeCounting::GiveBack(
    const std::vector<GameTimeCountingSlice>& slices) {
  std::lock_guard<std::mutex> lock(lock_);
  for (const GameTimeCountingSlice& slice : slices) {
    // Looked up again by key, since the counter may have been removed during the report; its slice
    // is then dropped.
    if (GameTimeCountingRecord* record = Find(slice.counting_key)) {
      record->last_left_time += slice.taken_ms;
    }
  }
}

void GameTimeCounting::Settle(
    const std::vector<GameTimeCountingSlice>& slices) {
  std::lock_guard<std::mutex> lock(lock_);
  for (const GameTimeCountingSlice& slice : slices) {
    // A counter that was running when taken stays, even if it has ended since.
    if (slice.end_time == 0) continue;
    GameTimeCountingRecord* record = Find(slice.counting_key);
    // Started again, or ended later, since it was taken: it holds new time.
    if (record == nullptr || record->end_time != slice.end_time ||
        record->start_time != slice.end_time) {
      continue;
    }
    std::erase_if(records_, [&](const GameTimeCountingRecord& r) {
      return r.counting_key == slice.counting_key;
    });
  }
}

}  // namespace velk
