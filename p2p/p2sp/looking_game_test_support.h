// A game thread for tests that looks for packages without a pause between
// its looks, beside a path's running worker, and counts the looks that read
// something while the test says the path is stopped.
#ifndef VELK_P2P_P2SP_LOOKING_GAME_TEST_SUPPORT_H_
#define VELK_P2P_P2SP_LOOKING_GAME_TEST_SUPPORT_H_

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace velk::service {

class LookingGame {
 public:
  // `look`: one look of the game's; true when it read something.
  explicit LookingGame(std::function<bool()> look) : look_(std::move(look)) {
    thread_ = std::thread([this] {
      while (looking_) {
        const bool was_stopped = stopped_;
        if (look_() && was_stopped) ++reads_after_stop_;
      }
    });
  }
  ~LookingGame() { Join(); }
  LookingGame(const LookingGame&) = delete;
  LookingGame& operator=(const LookingGame&) = delete;

  // Looks from now on count as after a stop (true) or not.
  void SetStopped(bool stopped) { stopped_ = stopped; }
  void Join() {
    looking_ = false;
    if (thread_.joinable()) thread_.join();
  }
  int reads_after_stop() const { return reads_after_stop_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::function<bool()> look_;
  std::atomic<bool> looking_{true};
  std::atomic<bool> stopped_{false};
  std::atomic<int> reads_after_stop_{0};
  std::thread thread_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_LOOKING_GAME_TEST_SUPPORT_H_
