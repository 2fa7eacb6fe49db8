// A voice-channel invitation as another player's push message brings it:
// the platform's envelope of command 154, then the invitation text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"
#include "sdk/modules/velk_sdk_game/voice/velk_zp_voice_protocol.h"

namespace {

// Volatile, so the compiler must keep the sums and the field reads that feed them.
volatile uint64_t g_touched = 0;

// Parses the text, writes the result out and parses that again, so the output of ToJson is
// exercised as input too.
void ReadInvitation(const std::string& text) {
  velk::VoiceChannelInvitation invitation;
  if (!invitation.FromJson(text)) return;
  std::string again;
  invitation.ToJson(&again);
  velk::VoiceChannelInvitation back;
  back.FromJson(again);
  // Sums the second copy, so the fields that came through the round trip are the ones read.
  g_touched = g_touched + back.channel_id + back.inviter_id +
              static_cast<uint32_t>(back.type) + back.inviter_name.size() +
              back.channel_name.size();
}

class Listener : public velk::IVelkPushMsgListener {
 public:
  void OnPlayerPushMsg(const std::string& msg, uint32_t type) override {
    g_touched = g_touched + type;
    ReadInvitation(msg);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The explicit size keeps zero bytes inside the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadInvitation(text);
  velk::VelkPushMsgMgr manager{velk::PushMsgOutside{}};
  manager.AddListener(std::make_shared<Listener>());
  // The envelope is built here, so every input byte goes into the text and none is needed to form
  // a valid package.
  velk::velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk::velk_game_protocol::VELK_XG_PUSH_MSG);
  message.mutable_push_msg_to_game()->set_msg(text);
  manager.DispatchPushMsg(&message);
  return 0;
}
