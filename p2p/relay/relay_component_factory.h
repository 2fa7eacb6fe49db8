// The factories of the relay components: the real ones the library runs with,
// and those of a build without them.
#ifndef VELK_P2P_RELAY_RELAY_COMPONENT_FACTORY_H_
#define VELK_P2P_RELAY_RELAY_COMPONENT_FACTORY_H_

#include <memory>

#include "p2p/p2sp/run_mode_callbacks.h"
#include "p2p/relay/relay_components.h"

namespace velk::service {

// The factory of a build without the relay components: the cluster knows no
// server address (its Start answers 4 and reports the failure) and the
// others cannot be created.
std::shared_ptr<RelayComponentFactory> UnavailableRelayComponents();

// The components the library's relay manager runs with; they call back the
// run-mode switch through `run_mode`, as does the process's QoS context.
std::shared_ptr<RelayComponentFactory> ProcessRelayComponents(
    const RunModeCallbacks& run_mode);

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_COMPONENT_FACTORY_H_
