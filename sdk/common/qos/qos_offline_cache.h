// Keeps the QoS reports of an offline run in one enciphered file beside the
// game, and lets the next online run post them and remove the file.
// Save runs under the facade's report lock; Report on the game's thread during
// start-up; the two never run in one process at once, and the cache keeps no
// lock of its own.
#ifndef VELK_SDK_COMMON_QOS_QOS_OFFLINE_CACHE_H_
#define VELK_SDK_COMMON_QOS_QOS_OFFLINE_CACHE_H_

#include <json/json.h>

#include <functional>
#include <string>

#include "sdk/common/qos/qos_record.h"

namespace velk::qos {

struct QosCacheOptions {
  // Holds the cache files; empty means "CacheData/QoS/" beside the executable.
  std::string folder;
};

// Posts one re-read report; false when the reporter refused it.
using QosPostSink = std::function<bool(const QOSRep& body)>;

// "_<year>-<month>-<day>-<seconds since 1970>" of now, the date part of a
// cache file's name; empty when the local date cannot be had.
std::string CacheFileDatePart();

// The lower-case extension of a file name, its dot included; empty without.
std::string LowerExtension(const std::string& name);

// An integer of a cached element: a real number cut toward zero (0 when out
// of range), true 1, anything else 0.
int32_t CachedInt(const Json::Value& value);

class QosOfflineCache {
 public:
  explicit QosOfflineCache(QosCacheOptions options);

  // Appends the body to this run's document and rewrites this run's file
  // (written beside it and renamed over it, so a crash mid-write leaves the
  // previous content).
  void SaveOfflineQosData(const QOSRep& body);

  // Posts every report of the cache files of earlier runs, then removes each
  // file. A file that cannot be read is renamed aside with ".corrupt" so it is
  // neither trusted nor read again; a file some of whose reports the reporter
  // refused stays for the next run.
  void ReportOfflineQosData(const QosPostSink& post);

  // The path of this run's file; builds it on first use.
  bool GetOfflineQosDataPath(std::string* out);

  // Deciphered with the library's string cipher, as every local record.
  static bool ReadDataFromCfg(const std::string& path, Json::Value* document);
  // Posts each valid element; false when a post was refused.
  static bool ParseOfflineQosData(const Json::Value& document,
                                  const QosPostSink& post);

 private:
  std::string Folder() const;

  QosCacheOptions options_;
  std::string file_path_;
  Json::Value document_{Json::arrayValue};
};

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_OFFLINE_CACHE_H_
