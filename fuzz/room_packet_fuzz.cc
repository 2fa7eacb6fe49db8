// A packet another player sent over the peer-to-peer layer, as the direct
// path hands it to the run-mode switch, which keeps it until the room
// chat-data manager accepts the session and then hands it over. The first byte
// picks the flag, the second the sender, the third the receiving id; the rest
// is the data. The events it makes are delivered and their data read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk_game/room/room_chat_peer_rig.h"

namespace {

constexpr uint64_t kSelf = 0x0100000000000a01ull;
constexpr uint64_t kMember = 0x0100000000000b02ull;

volatile size_t sink;

class Reader : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    const auto* got = static_cast<velk::velk_event::RoomDataReceived*>(event);
    size_t total = got->data_len + got->message_type;
    const velk::VelkArray<char>& stored = got->data_buf;
    for (uint32_t i = 0; i < stored.size(); ++i) total += stored.Item(i);
    sink = total;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Reader reader;
  static velk::RoomChatPeerRig rig(kSelf, kMember, &reader);
  if (size < 3) return 0;
  const uint8_t flag = data[0] & 1 ? velk::kVelkRoomChatMessageFlag : data[0];
  const uint64_t from = data[1] & 1 ? kMember : data[1];
  const uint64_t to = data[2] & 1 ? kSelf : data[2];
  velk::service::RelayRunMode::GetInstance()
      .direct_adapter()
      ->OnUserPackageReceived(from, to, size > 3 ? data + 3 : nullptr,
                              static_cast<uint32_t>(size - 3), data[0], flag);
  for (int i = 0; i < 4; ++i) velk::CallbackMgr::Instance().PeekEvents();
  return 0;
}
