// A QoS offline cache file of an earlier run, as the next run reads it once
// deciphered: any document gives reports within the record's limits or none,
// never a throw.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/qos/qos_offline_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  if (!reader->parse(text, text + size, &document, &errors)) return 0;
  if (!document.isArray() && !document.isNull()) return 0;
  int bad = 0;
  velk::qos::QosOfflineCache::ParseOfflineQosData(
      document, [&bad](const velk::qos::QOSRep& body) {
        const velk::qos::QosComm& comm = body.QosList[0].Comm;
        if (comm.IntNum < 0 || comm.IntNum > velk::qos::kQosIntListSize ||
            comm.StrNum < 0 || comm.StrNum > velk::qos::kQosStrListSize) {
          ++bad;
        }
        for (int i = 0; i < velk::qos::kQosStrListSize; ++i) {
          if (comm.StrList[i][velk::qos::kQosStrSize - 1] != '\0') ++bad;
        }
        return true;
      });
  return bad == 0 ? 0 : 1;
}
