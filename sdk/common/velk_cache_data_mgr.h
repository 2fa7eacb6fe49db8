// The personal-information cache: one enciphered file per signed-in user
// under the local application data, read once at start-up and rewritten after
// every personal-information fetch of the friends service.
#ifndef VELK_SDK_COMMON_VELK_CACHE_DATA_MGR_H_
#define VELK_SDK_COMMON_VELK_CACHE_DATA_MGR_H_

#include <memory>

#include "velk_cache_data_message.pb.h"

namespace velk {

// Initialize runs on the game's thread; WritePersonalInfoCacheData on pool
// threads, possibly several at once. The implementation serialises them.
class VelkCacheDataMgr {
 public:
  static VelkCacheDataMgr& Instance();

  VelkCacheDataMgr();
  virtual ~VelkCacheDataMgr();
  VelkCacheDataMgr(const VelkCacheDataMgr&) = delete;
  VelkCacheDataMgr& operator=(const VelkCacheDataMgr&) = delete;

  // Takes the current user's id from the common information and reads that
  // user's file. False when there is no file yet or it cannot be read.
  bool Initialize();

  // Replaces the stored personal-information list by `list` and rewrites the
  // file; the friends list read from the file is kept as it was.
  bool WritePersonalInfoCacheData(
      const velk_cache_data::VelkPersonalInfoList& list);

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_CACHE_DATA_MGR_H_
