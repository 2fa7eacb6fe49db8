// The switch's items as long as no relay engine runs them: with no
// relay-server connection there is nothing to act on.
#include "p2p/p2sp/nat_operation_item.h"

namespace velk::service {

bool NatOperActivateUser::ProcessIt(NatRelayServerMgr*) { return true; }
bool NatOperDeactivateUser::ProcessIt(NatRelayServerMgr*) { return true; }
bool NatOperBlockMessageType::ProcessIt(NatRelayServerMgr*) { return true; }
bool NatOperCloseSession::ProcessIt(NatRelayServerMgr*) { return true; }

}  // namespace velk::service
