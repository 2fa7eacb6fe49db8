/*
 * Opens a voice channel through the voice helper and wraps it in functions that share one holder.
 * The first close empties the holder under its lock, and from then on adding or removing users
 * returns kFailure. The caller has to call close at some point: dropping the functions frees the
 * holder but does not release the channel in it.
 */
#include "sdk/modules/velk_sdk_game/voice/team_voice.h"

#include <memory>
#include <mutex>
#include <utility>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_channel.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"

namespace velk {

std::optional<TeamVoiceChannel> OpenTeamVoice(const VelkString& name,
                                              IVelkVoiceHelper* helper) {
  IVelkVoiceHelper& voice =
      helper != nullptr ? *helper : VelkVoiceHelper::GetInstance();
  voice.ShowOverlayUI(true);
  CreateVoiceChannelOption options;
  options.join_channel_after_created = true;
  VelkResult result = kFailure;
  IVelkVoiceChannel* made =
      voice.AsyncCreateVoiceChannel(options, name, VelkString(), &result);
  if (made == nullptr) return std::nullopt;
  // A channel can come back along with a failing result; its reference is then still held here and
  // must be released before returning nothing.
  if (result != kSuccess) {
    VELK_LOG_ERROR("[Voice][OpenTeamVoice]create failed with {}",
                   static_cast<int32_t>(result));
    made->Release();
    return std::nullopt;
  }
  // One owner of the handle for every copy of the functions; the first close
  // takes it, and a call that runs meanwhile holds the lock.
  struct Holder {
    std::mutex lock;
    VelkVoiceChannel* channel = nullptr;
  };
  auto holder = std::make_shared<Holder>();
  // The cast is unchecked, so a helper passed in must return VelkVoiceChannel objects.
  holder->channel = static_cast<VelkVoiceChannel*>(made);
  TeamVoiceChannel channel;
  channel.close = [holder] {
    VelkVoiceChannel* taken = nullptr;
    {
      // The lock covers the swap alone; Release runs after it, and a second close finds null and
      // does nothing.
      std::lock_guard<std::mutex> hold(holder->lock);
      std::swap(taken, holder->channel);
    }
    if (taken != nullptr) taken->Release();  // leaves the channel
  };
  channel.add_users = [holder](const std::vector<uint64_t>& ids) {
    std::lock_guard<std::mutex> hold(holder->lock);
    return holder->channel != nullptr ? holder->channel->AsyncAddUsers(ids)
                                      : kFailure;
  };
  channel.remove_users = [holder](const std::vector<uint64_t>& ids) {
    VelkArray<VelkID> list;
    for (uint64_t id : ids) list.push_back(VelkID(id));
    std::lock_guard<std::mutex> hold(holder->lock);
    return holder->channel != nullptr
               ? holder->channel->AsyncRemoveUsers(list, VelkString())
               : kFailure;
  };
  return channel;
}

// The returned copy of close keeps the holder alive after the local struct is gone.
std::function<void()> OpenTeamVoiceChannel(const VelkString& name) {
  std::optional<TeamVoiceChannel> channel = OpenTeamVoice(name);
  if (!channel) return std::function<void()>();
  return channel->close;
}

}  // namespace velk
