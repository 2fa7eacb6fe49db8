#include "sdk/modules/velk_sdk/download/download_mgr.h"

#include <cstdlib>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"

namespace velk::downloader {

Download_mgr& Download_mgr::Instance() {
  static Download_mgr* manager = [] {
    auto pimpl = std::make_shared<Pimpl>(Pimpl::LibraryOutside());
    pimpl->init();
    // Never destroyed, so a pool task or SDK thread that reaches it while
    // the process exits finds it; the library's threads still end at exit,
    // where its destruction ended them.
    auto* made = new Download_mgr(pimpl);
    std::atexit([] { Instance().uninitialize(); });
    return made;
  }();
  return *manager;
}

Download_mgr::Download_mgr(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

Download_mgr::~Download_mgr() = default;

void Download_mgr::add_listener(std::weak_ptr<IDownload_mgr_event> listener) {
  ForwardOr(pimpl_, &Pimpl::add_listener, std::move(listener));
}

int32_t Download_mgr::download(const char* url, const char* local_path,
                               uint64_t game_id, uint32_t queue_index,
                               uint32_t download_type) {
  return pimpl_ ? pimpl_->download(url, local_path, game_id, queue_index,
                                   download_type)
                : -1;
}

bool Download_mgr::cancel(uint32_t task_id) {
  return pimpl_ && pimpl_->cancel(task_id);
}

bool Download_mgr::pause(uint32_t task_id) {
  return pimpl_ && pimpl_->pause(task_id);
}

bool Download_mgr::resume(uint32_t task_id) {
  return pimpl_ && pimpl_->resume(task_id);
}

bool Download_mgr::reserved_check(uint32_t) { return false; }

bool Download_mgr::SetSpeedLimit(int32_t limit) {
  return pimpl_ && pimpl_->SetSpeedLimit(limit);
}

bool Download_mgr::SetTaskSpeedLimit(uint32_t task_id, int32_t limit) {
  return pimpl_ && pimpl_->SetTaskSpeedLimit(task_id, limit);
}

void Download_mgr::set_init_option(uint32_t option) {
  ForwardOr(pimpl_, &Pimpl::set_init_option, option);
}

void Download_mgr::add_upload_request() {
  ForwardOr(pimpl_, &Pimpl::add_upload_request);
}

void Download_mgr::remove_upload_request() {
  ForwardOr(pimpl_, &Pimpl::remove_upload_request);
}

// Peer upload is never switched on, so it was on for no time at all.
uint32_t Download_mgr::get_upload_open_time() { return 0; }

void Download_mgr::update() { ForwardOr(pimpl_, &Pimpl::update); }

void Download_mgr::uninitialize() { ForwardOr(pimpl_, &Pimpl::uninitialize); }

void Download_mgr::SetFetchwellPath(const std::u16string& path) {
  ForwardOr(pimpl_, &Pimpl::SetFetchwellPath, path);
}

}  // namespace velk::downloader
