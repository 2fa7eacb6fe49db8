// The team-voice channel of a room or a game server: the voice overlay shown
// first, a channel created and joined under the team's name, and what closes
// it, invites joining players (to join by themselves) and removes players.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_TEAM_VOICE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_TEAM_VOICE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

class IVelkVoiceHelper;

// Each function may be called from any thread, close more than once (the
// first call closes).
struct TeamVoiceChannel {
  // Leaves (and, as owner, closes) the channel and frees it.
  std::function<void()> close;
  // Invitations that join by themselves; the event answers nothing here.
  std::function<VelkResult(const std::vector<uint64_t>& ids)> add_users;
  std::function<VelkResult(const std::vector<uint64_t>& ids)> remove_users;
};

// Nothing when the voice helper could not create the channel. `helper` null
// is the process-wide one.
std::optional<TeamVoiceChannel> OpenTeamVoice(
    const VelkString& name, IVelkVoiceHelper* helper = nullptr);

// A room's form: what closes and frees the channel, or an empty function.
std::function<void()> OpenTeamVoiceChannel(const VelkString& name);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_TEAM_VOICE_H_
