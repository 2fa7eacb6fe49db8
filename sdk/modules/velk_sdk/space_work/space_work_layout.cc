// The work's folder tree under the player's user-data folder and the store
// address of its description.
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {

// Works out where a work lives on disk and the address of its description, from the user-data
// path, the work id and the item. GenerateLocalPath rebuilds both path sets, formal and temp, from
// nothing; GeneratePreviewLocalPath fills in the preview file and the description address when an
// item arrives. Both write under data_lock_, and the getters read under the same lock. Until
// GenerateLocalPath has run with a non-empty user-data path, the folders stay empty.
void SpaceWork::Pimpl::GenerateLocalPath() {
  std::lock_guard<std::mutex> hold(data_lock_);
  formal_paths_ = SpaceWorkLocalPaths();
  temp_paths_ = SpaceWorkLocalPaths();
  if (user_data_path_.empty()) {
    Log(5, "[SpaceWork][GenerateLocalPath]user data path is empty");
    return;
  }
  // A path of one character keeps its separator. With id 42, "D:\velk\" becomes "D:/velk" and the
  // formal folder "D:/velk/user_space/42/formal/".
  if (user_data_path_.size() > 1 &&
      (user_data_path_.back() == '/' || user_data_path_.back() == '\\')) {
    user_data_path_.pop_back();
  }
  ReplaceAll(user_data_path_, "\\", "/");
  const std::string root =
      user_data_path_ + "/user_space/" + std::to_string(id_.id) + "/";
  formal_paths_.folder = root + "formal/";
  temp_paths_.folder = root + "temp/";
  formal_paths_.description_file = formal_paths_.folder + "description.json";
  temp_paths_.description_file = temp_paths_.folder + "description.json";
  // A fixed content folder replaces the formal one only and is used exactly as given. The checks
  // append file paths to content_folder by plain concatenation, so it has to end in a separator.
  formal_paths_.content_folder = fixed_content_folder_.empty()
                                     ? formal_paths_.folder + "content/"
                                     : fixed_content_folder_;
  temp_paths_.content_folder = temp_paths_.folder + "content/";
  formal_paths_.preview_folder = formal_paths_.folder + "preview/";
  temp_paths_.preview_folder = temp_paths_.folder + "preview/";
  // The preview names come with the item; keep what an item gave already.
  if (!item_.preview_url().empty()) {
    const std::string& url = item_.preview_url();
    size_t cut = url.find_last_of("/\\");
    if (cut != std::string::npos) {
      const std::string name = url.substr(cut + 1);
      if (IsContainedRelativePath(name)) {
        formal_paths_.preview_file = formal_paths_.preview_folder + name;
        temp_paths_.preview_file = temp_paths_.preview_folder + name;
      }
    }
  }
}

void SpaceWork::Pimpl::GeneratePreviewLocalPath(const SpaceWorkItem& item) {
  std::lock_guard<std::mutex> hold(data_lock_);
  if (item.has_preview_url()) {
    const std::string& url = item.preview_url();
    size_t cut = url.find_last_of("/\\");
    if (cut == std::string::npos) {
      Log(5, "[SpaceWork][GenerateLocalPath]preview url is invalid");
    } else {
      // The name becomes a file below the preview folder: nothing that
      // could name another place ("..", an empty name).
      const std::string name = url.substr(cut + 1);
      if (!IsContainedRelativePath(name) ||
          name.find('/') != std::string::npos) {
        Log(5, "[SpaceWork][GenerateLocalPath]preview url is invalid");
        formal_paths_.preview_file.clear();
        temp_paths_.preview_file.clear();
      } else if (!formal_paths_.folder.empty()) {
        // While the folders are still unknown the preview file is left alone; GenerateLocalPath
        // derives it from item_ once there is a user-data path.
        formal_paths_.preview_file = formal_paths_.folder + "preview/" + name;
        temp_paths_.preview_file = temp_paths_.folder + "preview/" + name;
      }
    }
  }
  // Set on each call, so an item without a download url empties the address of an earlier one.
  description_url_ = GetDescDownloadUrl(item, DescLog());
}

std::string SpaceWork::Pimpl::GetDescDownloadUrl(const SpaceWorkItem& item,
                                                 const DescriptionLog& log) {
  if (!item.has_download_url()) {
    if (log) log(5, "[SpaceWork][GetDescDownloadUrl]download url is invalid");
    return std::string();
  }
  std::string base = item.download_url();
  if (!base.empty() && base.back() != '\\' && base.back() != '/') {
    base.push_back('/');
  }
  // A base of "work/42" and version 7 give "work/42/description_7.json".
  return base + "description_" + std::to_string(item.version_id()) + ".json";
}

VelkResult SpaceWork::Pimpl::GetWorkLocalFolder(VelkString* folder) {
  Log(2, "[SpaceWork][GetWorkLocalFolder]called");
  if (folder == nullptr) {
    Log(5, "[SpaceWork][GetWorkLocalFolder]input is NULL");
    return kErrorInvalidParam;
  }
  // The lock covers the assignment because c_str() points into a string that GenerateLocalPath may
  // replace.
  std::lock_guard<std::mutex> hold(data_lock_);
  *folder = formal_paths_.content_folder.c_str();
  return kSuccess;
}

SpaceWorkLocalPaths SpaceWork::Pimpl::FormalPaths() {
  // Returned by value, so a caller gets paths of one moment and can do slow file work without
  // holding the lock.
  std::lock_guard<std::mutex> hold(data_lock_);
  return formal_paths_;
}

SpaceWorkLocalPaths SpaceWork::Pimpl::TempPaths() {
  std::lock_guard<std::mutex> hold(data_lock_);
  return temp_paths_;
}

}  // namespace velk
