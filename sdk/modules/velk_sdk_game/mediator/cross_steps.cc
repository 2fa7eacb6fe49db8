// The mediator's part in the overlay channel: the binding comes up with the
// components and goes down after the voice helper, which stops sending first.
#include "sdk/modules/velk_sdk/cross/velk_cross.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace velk {

void VelkGameMediator::Pimpl::InitializeCrossChannel() {
  cross_available_ = VelkCross::GetInstance().Initialize();
}

void VelkGameMediator::Pimpl::FinalizeCrossChannel() {
  VelkCross::GetInstance().Finalize();
}

}  // namespace velk
