// A deciphered cache file of the crash QoS reporter, as a later run reads it:
// every element it re-reports must be a body within the report's limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/common/crash/crash_qos_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int bad = 0;
  velk::crash::ResendCachedText(
      text, [&bad](const velk::qos::QOSRep& body, bool) {
        const velk::qos::QosComm& comm = body.QosList[0].Comm;
        if (comm.IntNum < 0 || comm.IntNum > velk::qos::kQosIntListSize ||
            comm.StrNum < 0 || comm.StrNum > velk::qos::kQosStrListSize) {
          ++bad;
        }
        for (int i = 0; i < velk::qos::kQosStrListSize; ++i) {
          if (comm.StrList[i][velk::qos::kQosStrSize - 1] != '\0') ++bad;
        }
      });
  return bad == 0 ? 0 : 1;
}
