#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"

#include <new>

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
    pimpl_ = std::make_shared<Pimpl>();
  } catch (const std::bad_alloc&) {
    pimpl_.reset();
  }
}

VelkGameMediator::~VelkGameMediator() = default;

bool VelkGameMediator::VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                                              char** argv) {
  return pimpl_ ? pimpl_->PrepareEnvironment(game_id, argc, argv) : false;
}

bool VelkGameMediator::VelkInitialize() {
  return pimpl_ ? pimpl_->VelkInitialize() : false;
}

void VelkGameMediator::VelkFinalize() {
  if (pimpl_) pimpl_->VelkFinalize();
}

void VelkGameMediator::VelkRegisterEvent(int32_t event_id,
                                         IVelkEvent* handler) {
  if (pimpl_) pimpl_->VelkRegisterEvent(event_id, handler);
}

void VelkGameMediator::VelkUnregisterEvent(int32_t event_id,
                                           IVelkEvent* handler) {
  if (pimpl_) pimpl_->VelkUnregisterEvent(event_id, handler);
}

void VelkGameMediator::VelkFireEvents() {
  if (pimpl_) pimpl_->VelkFireEvents();
}

IVelkFactory* VelkGameMediator::VelkFactory() {
  return pimpl_ ? pimpl_->VelkFactory() : nullptr;
}

void VelkGameMediator::VelkGetSdkVersion(VelkString* version) {
  if (pimpl_) pimpl_->VelkGetSdkVersion(version);
}

bool VelkGameMediator::InitBase() {
  return pimpl_ ? pimpl_->InitBase() : false;
}

}  // namespace velk
