// The voice client's messages: a parameter text read by every result and
// notification record, and handed to the protocol helper as a reply and as
// each notification.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/json_text.h"
#include "sdk/modules/velk_sdk_game/voice/velk_zp_voice_protocol.h"
#include "sdk/modules/velk_sdk_game/voice/zp_voice_protocol_helper.h"

namespace {

// The total is unsigned and may wrap; being volatile, it keeps the field reads from being dropped
// as unused.
volatile uint64_t g_touched = 0;

void Touch(const velk::ZPVoiceResponseBase& record) {
  // The cast to 32 bits stops sign extension: a return value of -1 adds 4294967295.
  g_touched = g_touched + record.id + static_cast<uint64_t>(record.ok) +
              static_cast<uint32_t>(record.return_value);
}

// Reads the notification fields that Touch, which sees just the base record, cannot reach.
class Listener : public velk::ZPVoiceNotifyListener {
 public:
  void OnUserStatusChanged(
      const velk::ZPVoiceUserStatusChangedNotify& n) override {
    g_touched = g_touched + n.mem_id + n.user_info + n.speaking;
  }
  void OnRoomUserChanged(const velk::ZPVoiceRoomUserChangedNotify& n) override {
    for (const auto& m : n.members) g_touched = g_touched + m.mem_id + m.admin;
  }
  void OnUserRemoved(const velk::ZPVoiceUserRemovedNotify& n) override {
    g_touched =
        g_touched + n.who_was_kicked_user_info + static_cast<uint32_t>(n.type);
  }
};

// Record must derive from ZPVoiceResponseBase to be passed to Touch. A new record for each call
// keeps one read from leaving values behind for the next.
template <typename Record>
void Read(const Json::Value& document) {
  Record record;
  record.FromJson(document);
  Touch(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string param(reinterpret_cast<const char*>(data), size);
  Json::Value document;
  // The records are read only when the text parses as JSON; the helper below gets the text either
  // way.
  if (velk::ParseJsonText(param, &document)) {
    Read<velk::ZPVoiceInitResult>(document);
    Read<velk::ZPVoiceNewIDResult>(document);
    Read<velk::ZPVoiceEnterRoomResult>(document);
    Read<velk::ZPVoiceGetSpeakerStateResult>(document);
    Read<velk::ZPVoiceRemoveUserResult>(document);
    Read<velk::ZPVoiceUserRemovedNotify>(document);
    Read<velk::ZPVoiceRoomUserChangedNotify>(document);
    Read<velk::ZPVoiceGetHotKeyResult>(document);
    Read<velk::ZPVoiceUserStatusChangedNotify>(document);
  }

  // A reply to a pending request under a fixed user data, and each
  // notification, through the helper.
  velk::ZPVoiceTransport transport;
  // Reports the whole text as sent, with result 0, and sends nothing out of the process.
  transport.send = [](uint32_t, const char*, const char* text, int32_t* len) {
    *len = static_cast<int32_t>(std::string(text).size());
    return 0u;
  };
  transport.make_guid = [](std::string* guid) {
    *guid = "GUID";
    return true;
  };
  // A clock that stands still, like the fixed GUID, helps the same input take the same path on
  // each run.
  transport.now_ms = [] { return uint64_t{0}; };
  velk::ZPVoiceProtocolHelper helper(transport);
  auto listener = std::make_shared<Listener>();
  helper.AddListener(listener);
  velk::ZPVoiceEnterRoomRequest enter;
  enter.id = 5;
  enter.user_info = 6;
  // Must come before the loop: the enter-room result sent there is the reply to this request,
  // which has to be pending by then.
  helper.Send(enter, [](velk::ZPVoiceEnterRoomResult& r) { Touch(r); });
  const char* commands[] = {"ZPVOICE_QR_CMD_ENTER_ROOM_RESULT",
                            "ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED",
                            "ZPVOICE_QR_CMD_REPORT_TEAM_PLAYER_SPEAK_STATE",
                            "ZPVOICE_QR_CMD_NOTIFY_KICK_ROOM"};
  for (const char* command : commands) {
    // A C string ends at its first zero byte, so the helper may see less of the input than
    // ParseJsonText did.
    helper.OnReceived(command, param.c_str());
  }
  return 0;
}
