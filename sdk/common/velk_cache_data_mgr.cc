#include "sdk/common/velk_cache_data_mgr.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "sdk/common/common_info.h"
#include "sdk/common/file_util.h"
#include "sdk/common/md5.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/string_cipher.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

namespace velk {

// `lock_` guards the user id, the record and the file: pool threads that
// finish fetches together must not interleave their rewrites.
class VelkCacheDataMgr::Pimpl {
 public:
  bool Initialize() {
    std::lock_guard<std::mutex> hold(lock_);
    user_id_ = CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
    const std::u16string path = GetCfgDataPath();
    // The folder holds only the cache files: the fresh copies of any of them
    // that a kill cut short before the rename go.
    if (!path.empty()) {
      platform::RemoveLeftOverReplacements(
          platform::DirName(platform::WidePathToNative(path)));
    }
    const bool ok = ReadDataFromCfg(path, &record_);
    // A player's first run has no cache file yet; the first write makes it.
    if (!ok && !path.empty() &&
        platform::KindOf(platform::WidePathToNative(path)) !=
            platform::PathKind::kMissing) {
      VELK_LOG_ERROR("[VelkCacheDataMgr]Initialize, read cache data failed");
    }
    return ok;
  }

  bool WritePersonalInfoCacheData(
      const velk_cache_data::VelkPersonalInfoList& list) {
    VELK_LOG_TRACE("[VelkCacheDataMgr]WritePersonalInfoCacheData");
    std::lock_guard<std::mutex> hold(lock_);
    *record_.mutable_personal_info_list() = list;
    const bool ok = WriteDataToCfg(GetCfgDataPath(), record_);
    if (!ok) {
      VELK_LOG_ERROR(
          "[VelkCacheDataMgr]WritePersonalInfoCacheData, write cache data to "
          "config file failed");
    }
    return ok;
  }

 private:
  std::u16string GetCfgDataPath() const {
    const std::string folder = platform::LocalAppDataDir();
    if (folder.empty()) {
      VELK_LOG_ERROR(
          "[VelkCacheDataMgr]GetCfgDataPath, local app data folder unknown");
      return {};
    }
    uint8_t id_bytes[8];
    for (int i = 0; i < 8; ++i) {
      id_bytes[i] = static_cast<uint8_t>(user_id_ >> (8 * i));
    }
    Md5Context md5;
    Md5Init(&md5);
    Md5Update(&md5, id_bytes, sizeof(id_bytes));
    Md5Final(&md5);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string name;
    for (uint8_t b : md5.digest) {
      name += kDigits[b >> 4];
      name += kDigits[b & 15];
    }
    const std::string path = folder + "/velk/cache_data/" + name + ".dat";
    VELK_LOGF_TRACE("[VelkCacheDataMgr]GetCfgDataPath, file_path = [%s]",
                    path.c_str());
    return Utf8ToWide(path);
  }

  static bool ReadDataFromCfg(const std::u16string& path,
                              velk_cache_data::VelkCacheData* record) {
    if (record == nullptr) {
      VELK_LOG_ERROR(
          "[VelkCacheDataMgr]ReadDataFromCfg, input param is invalid");
      return false;
    }
    if (path.empty()) {
      VELK_LOG_ERROR("[VelkCacheDataMgr]ReadDataFromCfg, file_path is invalid");
      return false;
    }
    const std::string native = platform::WidePathToNative(path);
    if (platform::KindOf(native) == platform::PathKind::kMissing) {
      VELK_LOG_INFO(
          "[VelkCacheDataMgr]ReadDataFromCfg, file_path is not exist");
      return false;
    }
    int error = 0;
    if (!platform::CanRead(native, &error)) {
      VELK_LOG_ERROR("[VelkCacheDataMgr]ReadDataFromCfg, ifs is NULL");
      return false;
    }
    std::string bytes = ReadFileToString(path);
    if (!DecryptString(&bytes)) {
      VELK_LOG_ERROR("[VelkCacheDataMgr]ReadDataFromCfg, decode string failed");
      return false;
    }
    record->Clear();
    if (!record->ParseFromString(bytes)) {
      // Half a record would be written back by the next write as if whole.
      record->Clear();
      VELK_LOG_ERROR("[VelkCacheDataMgr]ReadDataFromCfg, parse pb data failed");
      return false;
    }
    return true;
  }

  static bool WriteDataToCfg(const std::u16string& path,
                             const velk_cache_data::VelkCacheData& record) {
    if (path.empty()) {
      VELK_LOG_ERROR("[VelkCacheDataMgr]WriteDataToCfg, file_path is invalid");
      return false;
    }
    if (!CreateParentFolder(path)) {
      VELK_LOG_ERROR(
          "[VelkCacheDataMgr]WriteDataToCfg, create directory failed");
      return false;
    }
    std::string bytes;
    if (!record.SerializePartialToString(&bytes)) bytes.clear();
    if (!EncryptString(&bytes)) {
      VELK_LOG_ERROR("[VelkCacheDataMgr]WriteDataToCfg, encode string failed");
      return false;
    }
    // A fresh file renamed into place: a crash mid-write keeps the old one.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!platform::ReplaceFileContents(platform::WidePathToNative(path),
                                       std::span(data, bytes.size()))) {
      VELK_LOG_ERROR("[VelkCacheDataMgr]WriteDataToCfg, ofs is NULL");
      return false;
    }
    VELK_LOG_TRACE(
        "[VelkCacheDataMgr]WriteDataToCfg, write json to cfg success");
    return true;
  }

  std::mutex lock_;
  uint64_t user_id_ = 0;
  velk_cache_data::VelkCacheData record_;
};

VelkCacheDataMgr& VelkCacheDataMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkCacheDataMgr* const manager = new VelkCacheDataMgr;
  return *manager;
}

VelkCacheDataMgr::VelkCacheDataMgr() : pimpl_(std::make_shared<Pimpl>()) {}

VelkCacheDataMgr::~VelkCacheDataMgr() = default;

bool VelkCacheDataMgr::Initialize() {
  return ForwardOr(pimpl_, &Pimpl::Initialize);
}

bool VelkCacheDataMgr::WritePersonalInfoCacheData(
    const velk_cache_data::VelkPersonalInfoList& list) {
  return ForwardOr(pimpl_, &Pimpl::WritePersonalInfoCacheData, list);
}

}  // namespace velk
