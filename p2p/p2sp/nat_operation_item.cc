// The relay clock and the switch's items as long as no relay engine runs
// them: with no relay-server connection there is nothing to act on.
#include "p2p/p2sp/nat_operation_item.h"

#include <chrono>

namespace velk::service {

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool NatOperActivateUser::ProcessIt(NatRelayServerMgr*) { return true; }
bool NatOperDeactivateUser::ProcessIt(NatRelayServerMgr*) { return true; }
bool NatOperBlockMessageType::ProcessIt(NatRelayServerMgr*) { return true; }
bool NatOperCloseSession::ProcessIt(NatRelayServerMgr*) { return true; }

}  // namespace velk::service
