/*
 * Passes the library's operations on to one implementation object and holds no life-cycle logic
 * itself. The first Instance call builds the mediator, whose constructor creates the
 * implementation; the entry points then go through ForwardOr, which covers the case where that
 * creation failed. Order and repeat calls are checked in the implementation, not here.
 */
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"

#include <new>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace velk {

VelkGameMediator& VelkGameMediator::Instance() {
  static VelkGameMediator mediator;
  return mediator;
}

VelkGameMediator::VelkGameMediator() {
  // A mediator without an implementation answers neutral values; it never
  // throws out of an entry point.
  try {
    // A shared_ptr has to own the implementation, because InitBase registers it as a pipe listener
    // through shared_from_this.
    pimpl_ = std::make_shared<Pimpl>();
  } catch (const std::bad_alloc&) {
    pimpl_.reset();
  }
}

VelkGameMediator::~VelkGameMediator() = default;

bool VelkGameMediator::VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                                              char** argv) {
  return ForwardOr(pimpl_, &Pimpl::PrepareEnvironment, game_id, argc, argv);
}

bool VelkGameMediator::VelkInitialize() {
  return ForwardOr(pimpl_, &Pimpl::VelkInitialize);
}

void VelkGameMediator::VelkFinalize() {
  ForwardOr(pimpl_, &Pimpl::VelkFinalize);
}

void VelkGameMediator::VelkRegisterEvent(int32_t event_id,
                                         IVelkEvent* handler) {
  ForwardOr(pimpl_, &Pimpl::VelkRegisterEvent, event_id, handler);
}

void VelkGameMediator::VelkUnregisterEvent(int32_t event_id,
                                           IVelkEvent* handler) {
  ForwardOr(pimpl_, &Pimpl::VelkUnregisterEvent, event_id, handler);
}

void VelkGameMediator::VelkFireEvents() {
  ForwardOr(pimpl_, &Pimpl::VelkFireEvents);
}

IVelkFactory* VelkGameMediator::VelkFactory() {
  return ForwardOr(pimpl_, &Pimpl::VelkFactory);
}

void VelkGameMediator::VelkGetSdkVersion(VelkString* version) {
  ForwardOr(pimpl_, &Pimpl::VelkGetSdkVersion, version);
}

// VelkPrepareEnvironment runs the same set-up itself; whichever comes second finds it done and
// changes nothing.
bool VelkGameMediator::InitBase() {
  return ForwardOr(pimpl_, &Pimpl::InitBase);
}

}  // namespace velk
