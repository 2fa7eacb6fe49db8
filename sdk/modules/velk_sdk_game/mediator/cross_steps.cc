// The mediator's part in the overlay channel: the binding comes up with the
// components and goes down after the voice helper, which stops sending first.
#include "sdk/common/frame_work.h"
#include "sdk/modules/velk_sdk/cross/velk_cross.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"

namespace velk {

void VelkGameMediator::Pimpl::InitializeCrossChannel() {
  cross_available_ = VelkCross::GetInstance().Initialize();
}

void VelkGameMediator::Pimpl::FinalizeVoiceHelper() {
  VelkVoiceHelper::GetInstance().Finalize();
}

// A voice request whose reply never came ends as a failure, with its event.
void VelkGameMediator::Pimpl::ExpireVoiceReplies() {
  if (frame_work::Take(frame_work::kVoiceReplies)) {
    VelkVoiceHelper::GetInstance().ExpireOverdueReplies();
  }
}

void VelkGameMediator::Pimpl::FinalizeCrossChannel() {
  VelkCross::GetInstance().Finalize();
}

}  // namespace velk
