// The small-object service helper the factory hands out: downloads the
// operator's short texts by index and answers them from the local copy.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_SMALL_OBJECT_SERVICE_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_SMALL_OBJECT_SERVICE_HELPER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "sdk/public/velk_small_object.h"

namespace velk {

// What the service takes from its surroundings; tests set their own.
struct SmallObjectServiceOptions {
  // Seconds since 1970.
  std::function<uint32_t()> now_seconds;
  // Copies a file onto another, replacing it.
  std::function<bool(const std::filesystem::path& from,
                     const std::filesystem::path& to, std::error_code* error)>
      copy_file;
  std::chrono::milliseconds idle_quit = std::chrono::seconds(60);
};

// Game thread; Finalize from VelkFinalize. No lock of its own: the
// implementation's work runs on pool workers and the transfer worker.
class VelkSmallObjectServiceHelper : public IVelkSmallObjectServiceHelper {
 public:
  class Pimpl;

  static VelkSmallObjectServiceHelper& Instance();

  VelkSmallObjectServiceHelper();
  explicit VelkSmallObjectServiceHelper(SmallObjectServiceOptions options);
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
