// The download path of a game without the platform pipe: this process's
// download manager on the sandbox downloader library, with the pipe proxy in
// front of it, for tests that take a work's files from the sandbox store.
#ifndef SDK_MODULES_VELK_SDK_SPACE_WORK_IN_PROCESS_DOWNLOAD_PROXY_TEST_SUPPORT_H_
#define SDK_MODULES_VELK_SDK_SPACE_WORK_IN_PROCESS_DOWNLOAD_PROXY_TEST_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy_pimpl.h"

namespace velk::space_work_test {

class InProcessDownloadProxy {
 public:
  // `tick` is the manager's millisecond clock. The sandbox downloader library
  // must be loaded before.
  explicit InProcessDownloadProxy(std::function<uint32_t()> tick) {
    downloader::Download_mgr::Pimpl::Outside manager_outside;
    manager_outside.tick = std::move(tick);
    manager_outside.module = downloader::Fetchwell_module::LibraryOutside();
    std::string folder = sandbox::FetchwellSandbox::InstallFolder();
    manager_outside.module.platform_install_path = [folder] {
      return Utf8ToWide(folder);
    };
    manager_outside.next_task_id = &ids_;
    manager_pimpl_ =
        std::make_shared<downloader::Download_mgr::Pimpl>(manager_outside);
    manager_pimpl_->init();
    manager_ = std::make_unique<downloader::Download_mgr>(manager_pimpl_);
    DownloadPipeProxy::Pimpl::Outside proxy_outside;
    proxy_outside.manager = manager_.get();
    proxy_outside.send = [](uint32_t,
                            const velk_game_protocol::VelkGameMessage&) {
      return true;
    };
    proxy_outside.platform_pipe_id = [] { return 0u; };
    proxy_pimpl_ = std::make_shared<DownloadPipeProxy::Pimpl>(proxy_outside);
    manager_->add_listener(proxy_pimpl_);
    proxy_ = std::make_unique<DownloadPipeProxy>(proxy_pimpl_);
  }

  // The proxy goes before the manager it listens to.
  ~InProcessDownloadProxy() {
    proxy_.reset();
    manager_.reset();
    manager_pimpl_.reset();
  }

  DownloadPipeProxy& proxy() { return *proxy_; }
  downloader::Download_mgr& manager() { return *manager_; }

 private:
  std::atomic<uint32_t> ids_{0};
  std::shared_ptr<downloader::Download_mgr::Pimpl> manager_pimpl_;
  std::unique_ptr<downloader::Download_mgr> manager_;
  std::shared_ptr<DownloadPipeProxy::Pimpl> proxy_pimpl_;
  std::unique_ptr<DownloadPipeProxy> proxy_;
};

}  // namespace velk::space_work_test

#endif  // SDK_MODULES_VELK_SDK_SPACE_WORK_IN_PROCESS_DOWNLOAD_PROXY_TEST_SUPPORT_H_
