#include "sdk/modules/velk_sdk/screenshot/velk_screenshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/image/velk_image_helper.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_pimpl.h"
#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& path, const char* suffix) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const std::string tail(suffix);
  return lower.size() >= tail.size() &&
         lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsPictureFile(const std::string& path) {
  return EndsWith(path, ".png") || EndsWith(path, ".jpg") ||
         EndsWith(path, ".jpeg");
}

// Copies over an existing file; the system error code on failure, else 0.
int CopyOver(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return error.value();
}

std::string Text(const VelkString& s) {
  return std::string(s.c_str(), s.size());
}

}  // namespace

bool ScreenshotIdListText(const std::vector<uint64_t>& ids, std::string* text) {
  if (ids.empty()) {
    text->clear();
    return true;
  }
  std::string out = "[";
  for (uint64_t id : ids) {
    if (id == 0) return false;
    if (out.size() > 1) out += ",";
    out += "\"" + std::to_string(id) + "\"";
  }
  *text = out + "]\n";
  return true;
}

VelkScreenshot::Pimpl::Pimpl() {
  // The space work that will carry the picture is made by the user-space
  // helper; until that helper makes works, there is none and the setters and
  // the publication refuse.
  if (work_ == nullptr) {
    VELK_LOGF_ERROR("[VelkScreenshot]Init failed, can't CreateSpaceWork.");
  }
}

void VelkScreenshot::Pimpl::InitPath(const std::string& image,
                                     const std::string& thumbnail,
                                     const std::string& folder) {
  VELK_LOGF_TRACE(
      "[VelkScreenshot]InitPath, image=%s, thumb=%s, publish_dir=%s",
      image.c_str(), thumbnail.c_str(), folder.c_str());
  image_path_ = image;
  thumbnail_path_ = thumbnail;
  publish_folder_ = folder;
}

bool VelkScreenshot::Pimpl::SetLocation(const std::string& location) {
  VELK_LOGF_TRACE("[VelkScreenshot]SetLocation: %s", location.c_str());
  std::lock_guard<std::mutex> hold(work_lock_);
  if (work_ == nullptr) {
    VELK_LOGF_ERROR("[VelkScreenshot]SetLocation failed, work is null.");
    return false;
  }
  return WriteMetadata("screenshot_meta_location", location);
}

bool VelkScreenshot::Pimpl::SetIds(const char* operation, const char* key,
                                   const std::vector<uint64_t>& ids) {
  VELK_LOGF_TRACE("[VelkScreenshot]%s: size=%zu", operation, ids.size());
  std::lock_guard<std::mutex> hold(work_lock_);
  if (work_ == nullptr) {
    VELK_LOGF_ERROR("[VelkScreenshot]%s failed, work is null.", operation);
    return false;
  }
  std::string value;
  if (!ScreenshotIdListText(ids, &value)) return false;
  const bool written = WriteMetadata(key, value);
  VELK_LOGF_TRACE("[VelkScreenshot]%s: key=%s, value=%s, ret=%u", operation,
                  key, value.c_str(), written ? 0u : 1u);
  return written;
}

bool VelkScreenshot::Pimpl::WriteMetadata(const char*, const std::string&) {
  // The space work's own metadata store joins with the space-work object;
  // no work exists before it, so no caller gets here yet.
  return false;
}

VelkResult VelkScreenshot::Pimpl::AsyncPublishScreenshot(
    const std::string& work_name, const std::string& user_data) {
  std::lock_guard<std::mutex> hold(work_lock_);
  if (work_ == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkScreenshot]AsyncPublishScreenshot failed, work is null.");
    return static_cast<VelkResult>(kScreenshotNoWork);
  }
  VELK_LOGF_TRACE(
      "[VelkScreenshot]AsyncPublishScreenshot, work_name=%s, user_data=%s",
      work_name.c_str(), user_data.c_str());
  return static_cast<VelkResult>(kScreenshotNoWork);
}

int32_t VelkScreenshot::Pimpl::PrepareScreenshotForPublish(
    const std::string& image, const std::string& thumbnail,
    const std::string& folder, std::string* preview) {
  const std::string original = folder + "original.png";
  if (IsPictureFile(image)) {
    // A PNG or JPEG keeps its own format under this name.
    if (int error = CopyOver(image, original)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshot]PrepareScreenshotForPublish failed. can't copy (%s) "
          "to (%s), err=%d.",
          image.c_str(), original.c_str(), error);
      return kScreenshotCopyFailed;
    }
  } else if (VelkResult r =
                 VelkImageProcessHelper::Instance().SaveImageToPNGFile(
                     image, original, 0, 0)) {
    VELK_LOGF_ERROR("[VelkScreenshot]ConverToPNG failed, src=%s, dst=%s",
                    image.c_str(), original.c_str());
    return r;
  }
  std::string destination;
  if (IsThumbnailValid(thumbnail)) {
    destination =
        folder + ((EndsWith(thumbnail, "jpg") || EndsWith(thumbnail, "jpeg"))
                      ? "thumbnail.jpg"
                      : "thumbnail.png");
    if (int error = CopyOver(thumbnail, destination)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshot]PrepareScreenshotForPublish failed. can't copy (%s) "
          "to (%s), err=%d.",
          thumbnail.c_str(), destination.c_str(), error);
      return kScreenshotCopyFailed;
    }
  } else {
    destination = folder + "thumbnail.png";
    if (!CreateThumbnailFile(original, destination)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshot]PrepareScreenshotForPublish failed. can't create "
          "thumbnail image, src=%s, dst=%s",
          original.c_str(), destination.c_str());
      return kScreenshotNoThumbnail;
    }
  }
  *preview = destination;
  return kSuccess;
}

bool VelkScreenshot::Pimpl::IsThumbnailValid(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]IsThumbnailValid: false. file not exist:%s",
        path.c_str());
    return false;
  }
  if (!IsPictureFile(path)) {
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]IsThumbnailValid: false. (%s) not jpg or png "
        "format",
        path.c_str());
    return false;
  }
  ImageProcessData data;
  if (VelkResult r =
          VelkImageProcessHelper::Instance().ReadImageByPath(path, &data)) {
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]IsThumbnailValid: false. can't read file:%s, "
        "err=%d",
        path.c_str(), r);
    return false;
  }
  const uint32_t width = data.image_data_descriptor.image_width;
  if (width != kScreenshotThumbnailWidth) {
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]IsThumbnailValid: false. image_with=%d, should "
        "be =%d",
        static_cast<int>(width), static_cast<int>(kScreenshotThumbnailWidth));
    return false;
  }
  return true;
}

bool VelkScreenshot::Pimpl::CreateThumbnailFile(
    const std::string& source, const std::string& destination) {
  ImageProcessData data;
  VelkImageProcessHelper& images = VelkImageProcessHelper::Instance();
  if (VelkResult r = images.ReadImageByPath(source, &data)) {
    VELK_LOGF_ERROR(
        "[VelkScreenshotHelper]CreateThumbnailFile failed. can't read image, "
        "err=%d",
        r);
    return false;
  }
  const uint32_t width = data.image_data_descriptor.image_width;
  const uint32_t height = data.image_data_descriptor.image_height;
  if (width == 0) return false;
  const auto thumb_height = static_cast<uint32_t>(
      static_cast<float>(kScreenshotThumbnailWidth) *
      static_cast<float>(height) / static_cast<float>(width));
  if (VelkResult r = images.SaveImageToPNGFile(
          source, destination, kScreenshotThumbnailWidth,
          std::max<uint32_t>(thumb_height, 1))) {
    VELK_LOGF_ERROR(
        "[VelkScreenshotHelper]WriteBufferToFile failed. can't save png, "
        "err=%d",
        r);
    return false;
  }
  return true;
}

VelkScreenshot::VelkScreenshot() = default;
VelkScreenshot::VelkScreenshot(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}
VelkScreenshot::~VelkScreenshot() = default;

std::shared_ptr<VelkScreenshot::Pimpl> VelkScreenshot::MakeImplementation() {
  return std::make_shared<Pimpl>();
}

uint64_t VelkScreenshot::GetComponentVersion() { return 0; }

int32_t VelkScreenshot::Release() {
  delete this;
  return 0;
}

bool VelkScreenshot::SetLocation(const VelkString& location) {
  if (!pimpl_) return NeutralAnswer<bool>();
  return pimpl_->SetLocation(Text(location));
}

bool VelkScreenshot::SetUsers(const VelkArray<VelkID>& users) {
  if (!pimpl_) return NeutralAnswer<bool>();
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < users.size(); ++i) ids.push_back(users.Item(i).id);
  return pimpl_->SetIds("SetUsers", "screenshot_meta_users", ids);
}

bool VelkScreenshot::AssociatePublishedFiles(
    const VelkArray<SpaceWorkID>& work_files) {
  if (!pimpl_) return NeutralAnswer<bool>();
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < work_files.size(); ++i) {
    ids.push_back(work_files.Item(i).id);
  }
  return pimpl_->SetIds("AssociatePublishedFiles",
                        "screenshot_meta_publishedfiles", ids);
}

VelkResult VelkScreenshot::AsyncPublishScreenshot(const VelkString& work_name,
                                                  const VelkString& user_data) {
  if (!pimpl_) return NeutralAnswer<VelkResult>();
  return pimpl_->AsyncPublishScreenshot(Text(work_name), Text(user_data));
}

void VelkScreenshot::InitPath(const std::string& image_path,
                              const std::string& thumbnail_path,
                              const std::string& folder_path) {
  if (pimpl_) pimpl_->InitPath(image_path, thumbnail_path, folder_path);
}

}  // namespace velk
