/*
 * Publishes a screenshot as a space work: it gathers the picture and a thumbnail in one folder,
 * starts a sync of that folder and reports the outcome as an event. VelkScreenshot is a thin shell
 * that converts its arguments and passes them to a shared Pimpl, which holds the work and guards
 * it with work_lock_. InitPath has to come before AsyncPublishScreenshot, which copies the stored
 * paths into a posted task. The task prepares the files and starts the sync; OnVelkEvent then
 * picks out this work's sync result and fires the publication result.
 */
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/image/velk_image_helper.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_pimpl.h"
#include "sdk/modules/velk_sdk/user_space/user_space_helper.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Ignores case in the path only, so the suffix must be given in lower case: "A.PNG" matches
// ".png", but nothing matches ".PNG".
bool EndsWith(const std::string& path, const char* suffix) {
  std::string lower = path;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const std::string tail(suffix);
  // The length test comes first; without it the subtraction would wrap around for a path shorter
  // than the suffix.
  return lower.size() >= tail.size() &&
         lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

// Judges by the name alone; the content isn't opened here.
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

// Copies by length, so the result doesn't depend on a terminating zero.
std::string Text(const VelkString& s) {
  return std::string(s.c_str(), s.size());
}

VelkString Velk(const std::string& text) {
  VelkString out;
  out.assign(text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

}  // namespace

// Builds a list of quoted decimal ids with a closing newline: 7 and 9 become ["7","9"]. An empty
// list gives empty text and still succeeds. One id of 0 rejects the whole list and leaves *text as
// it was.
bool ScreenshotIdListText(const std::vector<uint64_t>& ids, std::string* text) {
  if (ids.empty()) {
    text->clear();
    return true;
  }
  std::string out = "[";
  for (uint64_t id : ids) {
    if (id == 0) return false;
    // The size is 1 while only the opening bracket is there, so the first id gets no comma before
    // it.
    if (out.size() > 1) out += ",";
    out += "\"" + std::to_string(id) + "\"";
  }
  *text = out + "]\n";
  return true;
}

std::string NextScreenshotVersion(const std::string& published) {
  if (published.empty()) return "1.0.0.0";
  const size_t dot = published.rfind('.');
  const std::string last =
      dot == std::string::npos ? published : published.substr(dot + 1);
  const std::string head =
      dot == std::string::npos ? std::string() : published.substr(0, dot + 1);
  uint64_t number = 0;
  // Eighteen digits always fit in 64 bits, so neither the parsing loop nor the final increment can
  // overflow; longer parts take the ".1" route.
  bool numeric = !last.empty() && last.size() <= 18;
  for (char c : last) {
    if (c < '0' || c > '9') numeric = false;
  }
  if (!numeric) return published + ".1";
  for (char c : last) number = number * 10 + static_cast<uint64_t>(c - '0');
  return head + std::to_string(number + 1);
}

// A null helper selects the process-wide one. If no work can be created the object still exists,
// and its setters answer false and publishing answers kScreenshotNoWork.
VelkScreenshot::Pimpl::Pimpl(IVelkUserSpaceHelper* helper) {
  if (helper == nullptr) helper = &UserSpaceHelper::Instance();
  work_ = helper->CreateSpaceWork(kVelkSpaceWorkTypeScreenshot);
  if (work_ == nullptr) {
    VELK_LOGF_ERROR("[VelkScreenshot]Init failed, can't CreateSpaceWork.");
  }
}

// Drops the callback registration only if AsyncWork made one, and before the work is released,
// since OnVelkEvent uses both this object and the work.
VelkScreenshot::Pimpl::~Pimpl() {
  if (sync_result_registered_) {
    CallbackMgr::Instance().RemoveCallback(kVelkEventUserSpaceSyncResult, this);
  }
  std::lock_guard<std::mutex> hold(work_lock_);
  if (work_ != nullptr) work_->Release();
}

// Only stores the paths; nothing is checked or opened until the posted task runs.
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

// Shared by both id lists; operation is used for logging only, while key names the metadata entry.
// A rejected list returns before the write, so the stored metadata stays as it was.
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
  // The logged ret is 0 for success and 1 for failure, the reverse of the returned bool.
  VELK_LOGF_TRACE("[VelkScreenshot]%s: key=%s, value=%s, ret=%u", operation,
                  key, value.c_str(), written ? 0u : 1u);
  return written;
}

// The caller must hold work_lock_ and have checked that work_ isn't null.
bool VelkScreenshot::Pimpl::WriteMetadata(const char* key,
                                          const std::string& value) {
  return work_->SetMetadata(key, Velk(value)) == kSuccess;
}

// kSuccess means only that the task was posted; the outcome arrives later as an event. Refusals
// made here, for a missing work or offline mode, are returned directly and fire no event.
VelkResult VelkScreenshot::Pimpl::AsyncPublishScreenshot(
    const std::string& work_name, const std::string& user_data) {
  {
    std::lock_guard<std::mutex> hold(work_lock_);
    if (work_ == nullptr) {
      VELK_LOGF_ERROR(
          "[VelkScreenshot]AsyncPublishScreenshot failed, work is null.");
      return static_cast<VelkResult>(kScreenshotNoWork);
    }
  }
  VELK_LOGF_TRACE(
      "[VelkScreenshot]AsyncPublishScreenshot, work_name=%s, user_data=%s",
      work_name.c_str(), user_data.c_str());
  if (VelkSDKGlobal::Instance().IsOfflineMode())
    return static_cast<VelkResult>(kResultOfflineMode);
  // The task holds a shared reference, so the Pimpl outlives a VelkScreenshot released in the
  // meantime. The paths are captured by value, so a later InitPath doesn't affect a task already
  // posted.
  std::shared_ptr<Pimpl> self = shared_from_this();
  AsyncPostTask(
      [self, image = image_path_, thumbnail = thumbnail_path_,
       folder = publish_folder_, work_name, user_data] {
        self->DoAsyncPublishScreenshot(image, thumbnail, folder, work_name,
                                       user_data);
      },
      self);
  return kSuccess;
}

// Runs as the posted task, with no caller left to take a return value, so a failure to prepare the
// files or start the sync is fired as the result event here. After a successful start, OnVelkEvent
// reports instead.
void VelkScreenshot::Pimpl::DoAsyncPublishScreenshot(
    const std::string& image, const std::string& thumbnail,
    const std::string& folder, const std::string& work_name,
    const std::string& user_data) {
  std::string preview;
  VelkResult r = static_cast<VelkResult>(
      PrepareScreenshotForPublish(image, thumbnail, folder, &preview));
  if (r != kSuccess) {
    VELK_LOGF_ERROR(
        "[VelkScreenshot]DoAsyncPublishScreenshot failed, can't prepare "
        "screenshot.");
    FirePublishScreenshotResult(r, user_data);
    return;
  }
  r = AsyncWork(folder, preview, work_name, user_data);
  if (r != kSuccess) FirePublishScreenshotResult(r, user_data);
  VELK_LOGF_TRACE(
      "[VelkScreenshot]DoAsyncPublishScreenshot ret=%d, work_name=%s, "
      "user_data=%s",
      static_cast<int>(r), work_name.c_str(), user_data.c_str());
}

// Fills in the work and starts its sync under a single hold of work_lock_, so the setters can't
// change metadata halfway through.
VelkResult VelkScreenshot::Pimpl::AsyncWork(const std::string& folder,
                                            const std::string& preview,
                                            const std::string& work_name,
                                            const std::string& user_data) {
  VelkResult r = kFailure;
  {
    std::lock_guard<std::mutex> hold(work_lock_);
    if (work_ == nullptr) {
      VELK_LOGF_ERROR("[VelkScreenshot]AsyncWork failed, work is null.");
      return static_cast<VelkResult>(kScreenshotNoWork);
    }
    work_->SetName(Velk(work_name));
    VelkString published;
    if (!work_->GetSpaceWorkID().IsValid() ||
        work_->GetVersion(&published) != kSuccess) {
      published = "";
    }
    work_->SetVersion(Velk(NextScreenshotVersion(Text(published))));
    work_->SetContentFromFolder(Velk(folder));
    work_->SetPreviewImage(Velk(preview));
    r = work_->StartSync(Velk(user_data));
    if (r == kSuccess) {
      // Set before the lock is released, so OnVelkEvent, which takes the same lock, sees all three
      // fields together. keep_alive_ makes the object own itself until the result arrives, even if
      // every outside owner has gone.
      publishing_ = true;
      publishing_user_data_ = user_data;
      keep_alive_ = shared_from_this();
    }
  }
  // The exchange lets only the first successful start register; later publications reuse that
  // registration, which lasts until the destructor.
  if (r == kSuccess && !sync_result_registered_.exchange(true)) {
    CallbackMgr::Instance().AddCallback(kVelkEventUserSpaceSyncResult, this);
  }
  return r;
}

void VelkScreenshot::Pimpl::OnVelkEvent(int32_t event_id, EventBase* event) {
  if (event_id != kVelkEventUserSpaceSyncResult) return;
  if (event == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkScreenshot]OnUserSpaceSyncResult failed, result is null");
    return;
  }
  // Every sync of the process ends in a 4005; only this screenshot's own
  // work's result is its publication result.
  const auto* sync = static_cast<velk_event::SyncSpaceWorkResult*>(event);
  const std::string user_data = Text(sync->user_data);
  {
    std::lock_guard<std::mutex> hold(work_lock_);
    if (work_ == nullptr || !publishing_) return;
    // With an id of its own, say 42, the work accepts only a result for 42, whatever its user data
    // says.
    const uint64_t own = work_->GetSpaceWorkID().id;
    // A new work that never got its id reports id 0: then the sync's user
    // data tells it apart.
    const bool ours =
        own != 0 ? sync->id.id == own
                 : sync->id.id == 0 && user_data == publishing_user_data_;
    if (!ours) return;
    // Cleared under the lock, so a further sync result for the same work isn't reported as a
    // second publication.
    publishing_ = false;
  }
  FirePublishScreenshotResult(sync->result, user_data);
  // Declared outside the locked block so that the lock is released before the last reference can
  // go; otherwise the destructor would lock, and then destroy, a mutex still held here.
  std::shared_ptr<Pimpl> last;
  {
    std::lock_guard<std::mutex> hold(work_lock_);
    last = std::move(keep_alive_);
  }
  // `last` may be the final owner: nothing of this object is touched after.
}

// Takes work_lock_ itself, and std::mutex isn't recursive, so callers must have let go of it
// first. The lock is also free again before FireEvent runs.
void VelkScreenshot::Pimpl::FirePublishScreenshotResult(
    VelkResult result, const std::string& user_data) {
  auto* event = new velk_event::PublishScreenshotResult();
  event->result = result;
  event->game_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  event->velk_id =
      CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  event->user_data = Velk(user_data);
  {
    std::lock_guard<std::mutex> hold(work_lock_);
    if (work_ != nullptr) event->work_id = work_->GetSpaceWorkID();
  }
  CallbackMgr::Instance().FireEvent(
      kVelkEventScreenshotPublishScreenshotFinished, event);
}

// Puts the picture and its thumbnail into the folder, and sets *preview to the thumbnail's path on
// success only. Errors come back either as a screenshot code or as the image helper's own result.
int32_t VelkScreenshot::Pimpl::PrepareScreenshotForPublish(
    const std::string& image, const std::string& thumbnail,
    const std::string& folder, std::string* preview) {
  // The names are appended directly, so folder must end with a separator: "/tmp/a/" gives
  // "/tmp/a/original.png", but "/tmp/a" would give "/tmp/aoriginal.png".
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
  // An unsuitable thumbnail is no error: one is then generated from the copied original, which is
  // why the original has to be in place first.
  if (IsThumbnailValid(thumbnail)) {
    // The name is normalised but the format kept: "Shot.JPEG" is copied to "thumbnail.jpg".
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

// Runs the cheap checks first and decodes the image last. The width must match
// kScreenshotThumbnailWidth exactly, while the height is left open. Failures are logged as trace
// because the caller has a fallback.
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
  // A zero width would make the division below meaningless.
  if (width == 0) return false;
  // Keeps the proportions and drops the fraction: a 1920 by 1080 source gives 0.5625 times the
  // thumbnail width.
  const auto thumb_height = static_cast<uint32_t>(
      static_cast<float>(kScreenshotThumbnailWidth) *
      static_cast<float>(height) / static_cast<float>(width));
  // For a very wide, flat source the height can round down to 0, so it is raised to at least 1.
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

// The Pimpl has to be owned by a shared_ptr, because publishing calls shared_from_this.
std::shared_ptr<VelkScreenshot::Pimpl> VelkScreenshot::MakeImplementation() {
  return std::make_shared<Pimpl>();
}

uint64_t VelkScreenshot::GetComponentVersion() { return 0; }

// Deletes the object, so it must have been created with new and can't be used afterwards. A
// publication under way continues, since the task or keep_alive_ still holds the Pimpl.
int32_t VelkScreenshot::Release() {
  delete this;
  return 0;
}

bool VelkScreenshot::SetLocation(const VelkString& location) {
  return ForwardOr(pimpl_, &Pimpl::SetLocation, Text(location));
}

// Replaces the stored user list as a whole; an empty array writes an empty value, and a single id
// of 0 makes the call fail with nothing written.
bool VelkScreenshot::SetUsers(const VelkArray<VelkID>& users) {
  if (!pimpl_) return NeutralAnswer<bool>();
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < users.size(); ++i) ids.push_back(users.Item(i).id);
  return pimpl_->SetIds("SetUsers", "screenshot_meta_users", ids);
}

// Follows the same rules as SetUsers, but stores the ids of other works under a separate key.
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

// Both texts are converted to std::string here, so the posted task holds its own copies and
// doesn't depend on the caller's strings.
VelkResult VelkScreenshot::AsyncPublishScreenshot(const VelkString& work_name,
                                                  const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncPublishScreenshot, Text(work_name),
                   Text(user_data));
}

void VelkScreenshot::InitPath(const std::string& image_path,
                              const std::string& thumbnail_path,
                              const std::string& folder_path) {
  ForwardOr(pimpl_, &Pimpl::InitPath, image_path, thumbnail_path, folder_path);
}

}  // namespace velk
