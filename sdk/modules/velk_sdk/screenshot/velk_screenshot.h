// One screenshot the game made through the screenshot helper, to be tagged
// and published as a space work.
#ifndef VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_H_
#define VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/public/velk_screenshot.h"

namespace velk {

// Game thread. Owned by the game from its creation until Release.
class VelkScreenshot : public IVelkScreenshot {
 public:
  class Pimpl;

  // Without an implementation every operation answers its neutral value.
  VelkScreenshot();
  explicit VelkScreenshot(std::shared_ptr<Pimpl> pimpl);
  ~VelkScreenshot() override;
  // A fresh implementation with the space work that will carry the picture.
  static std::shared_ptr<Pimpl> MakeImplementation();
  VelkScreenshot(const VelkScreenshot&) = delete;
  VelkScreenshot& operator=(const VelkScreenshot&) = delete;

  uint64_t GetComponentVersion() override;
  int32_t Release() override;
  bool SetLocation(const VelkString& location) override;
  bool SetUsers(const VelkArray<VelkID>& users) override;
  bool AssociatePublishedFiles(
      const VelkArray<SpaceWorkID>& work_files) override;
  VelkResult AsyncPublishScreenshot(const VelkString& work_name,
                                    const VelkString& user_data) override;

  // The picture, its thumbnail and the folder they are kept in (UTF-8), as
  // the helper made them.
  void InitPath(const std::string& image_path,
                const std::string& thumbnail_path,
                const std::string& folder_path);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_H_
