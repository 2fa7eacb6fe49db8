// The online-time service's reply comes off the network.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seconds = 0;
  std::string error;
  velk::ParseTodayDuration(
      std::string(reinterpret_cast<const char*>(data), size), &seconds, &error);
  return 0;
}
