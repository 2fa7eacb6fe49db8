/*
 * Keeps a process-wide list of callbacks and asks them in the order added until one accepts the
 * inviter; an inviter of 0 is refused without asking.
 */
#include "sdk/modules/velk_sdk_game/voice/voice_invite_trust.h"

#include <mutex>
#include <vector>

namespace velk {
namespace {

struct Sources {
  std::mutex lock;
  std::vector<std::function<bool(uint64_t)>> list;
};

Sources& TheSources() {
  static Sources* sources = new Sources();  // asked until the very end
  return *sources;
}

}  // namespace

void AddVoiceInviterSource(std::function<bool(uint64_t inviter)> source) {
  Sources& s = TheSources();
  std::lock_guard<std::mutex> hold(s.lock);
  s.list.push_back(std::move(source));
}

bool IsTrustedVoiceInviter(uint64_t inviter) {
  if (inviter == 0) return false;
  std::vector<std::function<bool(uint64_t)>> copy;
  {
    Sources& s = TheSources();
    std::lock_guard<std::mutex> hold(s.lock);
    // Calling the sources from a copy, after the lock is released, lets one add another source
    // without deadlock.
    copy = s.list;
  }
  for (const auto& source : copy) {
    if (source && source(inviter)) return true;
  }
  return false;
}

}  // namespace velk
