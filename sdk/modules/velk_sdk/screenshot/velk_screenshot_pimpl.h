// The screenshot object's implementation: its picture, the folder it is
// published from, and the space work that carries it. Private to the
// screenshot folder.
#ifndef VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_PIMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot.h"
#include "sdk/public/velk_space_work.h"
#include "sdk/public/velk_user_space.h"

namespace velk {

// The result codes of a publication that Prepare may answer.
inline constexpr int32_t kScreenshotNoWork = 19001;
inline constexpr int32_t kScreenshotCopyFailed = 19003;
inline constexpr int32_t kScreenshotNoThumbnail = 19004;
inline constexpr uint32_t kScreenshotThumbnailWidth = 200;

// The metadata value of a list of ids: a compact JSON array of their decimal
// texts and a line feed, or the empty text for no ids. False for an id 0.
bool ScreenshotIdListText(const std::vector<uint64_t>& ids, std::string* text);
// The version a publication sets: "1.0.0.0" for a work never published,
// else the published one with its last number one higher, so that a
// screenshot published again makes a new version of its work.
std::string NextScreenshotVersion(const std::string& published);

// Game thread, but for Prepare, which runs on a pool worker; `work_lock_`
// guards every use of `work_`.
class VelkScreenshot::Pimpl final
    : public IVelkEvent,
      public std::enable_shared_from_this<VelkScreenshot::Pimpl> {
 public:
  // The work comes from `helper` (the library's user-space helper when
  // null); a null work leaves every setter and the publication refused.
  explicit Pimpl(IVelkUserSpaceHelper* helper = nullptr);
  ~Pimpl();

  // Event 4005: the result of this screenshot's own sync.
  void OnVelkEvent(int32_t event_id, EventBase* event) override;

  void InitPath(const std::string& image, const std::string& thumbnail,
                const std::string& folder);
  bool SetLocation(const std::string& location);
  bool SetIds(const char* operation, const char* key,
              const std::vector<uint64_t>& ids);
  VelkResult AsyncPublishScreenshot(const std::string& work_name,
                                    const std::string& user_data);

  // Fills `folder` with "original.png" and a thumbnail; `*preview` names the
  // thumbnail. 0, or the result the publication reports.
  static int32_t PrepareScreenshotForPublish(const std::string& image,
                                             const std::string& thumbnail,
                                             const std::string& folder,
                                             std::string* preview);
  static bool IsThumbnailValid(const std::string& path);
  static bool CreateThumbnailFile(const std::string& source,
                                  const std::string& destination);

 private:
  // Under `work_lock_`, with a work.
  bool WriteMetadata(const char* key, const std::string& value);
  void DoAsyncPublishScreenshot(const std::string& image,
                                const std::string& thumbnail,
                                const std::string& folder,
                                const std::string& work_name,
                                const std::string& user_data);
  VelkResult AsyncWork(const std::string& folder, const std::string& preview,
                       const std::string& work_name,
                       const std::string& user_data);
  void FirePublishScreenshotResult(VelkResult result,
                                   const std::string& user_data);

  std::mutex work_lock_;
  IVelkSpaceWork* work_ = nullptr;  // not owned
  std::string image_path_;
  std::string thumbnail_path_;
  std::string publish_folder_;
  bool publishing_ = false;           // work_lock_: a sync of ours is running
  std::string publishing_user_data_;  // work_lock_
  // Held while a publication runs, so that a screenshot the game released
  // meanwhile still ends it with 18003 and only then lets its work go.
  std::shared_ptr<Pimpl> keep_alive_;  // work_lock_
  std::atomic<bool> sync_result_registered_{false};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SCREENSHOT_VELK_SCREENSHOT_PIMPL_H_
