// What the two paths call back in the run-mode switch. The library hands
// them to both engines where it wires them, so that neither engine reaches
// the switch itself.
#ifndef VELK_P2P_P2SP_RUN_MODE_CALLBACKS_H_
#define VELK_P2P_P2SP_RUN_MODE_CALLBACKS_H_

#include <cstdint>
#include <functional>
#include <string>

namespace velk::service {

struct RunModeCallbacks {
  // The direct path's: a client configuration's modes (base, target, match
  // ratio), a relay session it ended, and its pass that offers the held
  // packages again.
  std::function<void(int32_t base, int32_t target, int32_t ratio)>
      update_relay_mode;
  std::function<void(uint64_t local_id, uint64_t peer_id)> delete_relay_session;
  std::function<void()> offer_held_saved;
  // The relay path's besides the session's end: the pair's statistics are
  // dropped, and their text for the QoS report.
  std::function<void(uint64_t local_id, uint64_t peer_id)> delete_relay_stat;
  std::function<std::string(uint64_t local_id, uint64_t peer_id)> run_stat_qos;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RUN_MODE_CALLBACKS_H_
