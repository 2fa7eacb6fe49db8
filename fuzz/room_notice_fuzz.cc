// Room notices arrive from the platform client as the bytes of command 114;
// the IM channel parses them into one event per part.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::VelkIMMsg::Instance().RecvIMMsg(
      std::string(reinterpret_cast<const char*>(data), size));
  // Hands the queued events out (to nobody) and frees them.
  for (int i = 0; i < 8; ++i) velk::CallbackMgr::Instance().PeekEvents();
  return 0;
}
