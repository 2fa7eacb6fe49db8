// The process-wide download manager: five queues of downloads that its
// `update` starts, run through the outside downloader library (or the HTTP
// download tasks), reported to its listeners on the host thread.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_MGR_H_

#include <memory>

#include "sdk/modules/velk_sdk/download/idownload_mgr.h"

namespace velk::downloader {

class Download_mgr : public IDownload_mgr {
 public:
  class Pimpl;

  // Created on first use; its window belongs to the thread of that call.
  static Download_mgr& Instance();
  explicit Download_mgr(std::shared_ptr<Pimpl> pimpl);
  ~Download_mgr() override;

  void add_listener(std::weak_ptr<IDownload_mgr_event> listener) override;
  int32_t download(const char* url, const char* local_path, uint64_t game_id,
                   uint32_t queue_index, uint32_t download_type) override;
  bool cancel(uint32_t task_id) override;
  bool pause(uint32_t task_id) override;
  bool resume(uint32_t task_id) override;
  bool reserved_check(uint32_t value) override;
  bool SetSpeedLimit(int32_t limit) override;
  bool SetTaskSpeedLimit(uint32_t task_id, int32_t limit) override;
  void set_init_option(uint32_t option) override;
  void add_upload_request() override;
  void remove_upload_request() override;
  uint32_t get_upload_open_time() override;
  void update() override;
  void uninitialize() override;
  void SetFetchwellPath(const std::u16string& path) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_MGR_H_
