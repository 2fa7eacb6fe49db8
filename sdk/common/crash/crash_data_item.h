// A named data item of the crash report: bytes that the owner fills and the
// crash handler copies into the crash description at a crash.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_DATA_ITEM_H_
#define VELK_SDK_COMMON_CRASH_CRASH_DATA_ITEM_H_

#include <cstdint>

namespace velk::crash {

// What crAddData hands its caller: the owner writes at most `capacity` bytes
// at `data` and sets `valid_length`. The record is the handler's and stays
// at its address until the handler is destroyed.
struct CrashDataItem {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t valid_length = 0;
};

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_DATA_ITEM_H_
