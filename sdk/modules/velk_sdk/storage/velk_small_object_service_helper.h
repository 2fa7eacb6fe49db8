// The small-object service helper the factory hands out: downloads the
// operator's short texts by index and answers them from the local copy.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_SMALL_OBJECT_SERVICE_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_SMALL_OBJECT_SERVICE_HELPER_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_small_object.h"

namespace velk {

// Game thread; Finalize from VelkFinalize. No lock of its own.
class VelkSmallObjectServiceHelper : public IVelkSmallObjectServiceHelper {
 public:
  class Pimpl;

  static VelkSmallObjectServiceHelper& Instance();

  VelkSmallObjectServiceHelper();
  ~VelkSmallObjectServiceHelper() override;
  VelkSmallObjectServiceHelper(const VelkSmallObjectServiceHelper&) = delete;
  VelkSmallObjectServiceHelper& operator=(const VelkSmallObjectServiceHelper&) =
      delete;

  VelkResult AsyncDownloadObjects(const VelkArray<uint32_t>& indexes,
                                  const VelkString& user_data) override;
  VelkResult GetObjectContent(uint32_t index, VelkString* content) override;
  VelkResult AsyncQueryObjectState(const VelkString& user_data) override;

  // Stops the implementation's file tasks, so their worker threads end
  // before the library unloads.
  void Finalize();

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_SMALL_OBJECT_SERVICE_HELPER_H_
