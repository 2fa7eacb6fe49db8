// The one test of whether a voice invitation may join the channel by itself:
// the components that know whom the game plays with (rooms, game servers)
// each add a source; the inviter is trusted when any source says so, and
// not when none can tell.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_INVITE_TRUST_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_INVITE_TRUST_H_

#include <cstdint>
#include <functional>

namespace velk {

// Any thread. `source` answers for one inviter and takes its own locks.
void AddVoiceInviterSource(std::function<bool(uint64_t inviter)> source);
bool IsTrustedVoiceInviter(uint64_t inviter);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_INVITE_TRUST_H_
