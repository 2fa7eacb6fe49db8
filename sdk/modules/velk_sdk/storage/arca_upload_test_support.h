// Test support for the object-store uploader: the sandbox store on loopback
// with the shared test CA, a listener that records what the uploader tells
// it, and files of a known pattern in a private folder.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_UPLOAD_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_UPLOAD_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::testing_upload {

// Byte i of every test file: the pattern the committed vectors were made of.
inline std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>((i * 131 + 7) % 251);
  }
  return out;
}

class RecordingListener : public ArcaListener {
 public:
  void OnProgress(uint64_t total, uint64_t done, ArcaUploader*) override {
    std::lock_guard<std::mutex> hold(lock);
    progress.emplace_back(total, done);
    if (on_progress) on_progress(done);
  }
  void OnFinished(bool ok, int32_t operation, ArcaUploader*) override {
    std::lock_guard<std::mutex> hold(lock);
    finished.emplace_back(ok, operation);
  }
  bool GetNewTicket(std::string* ticket, ArcaUploader*) override {
    ++ticket_requests;
    if (fresh_ticket.empty()) return false;
    *ticket = fresh_ticket;
    return true;
  }

  std::mutex lock;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  std::vector<std::pair<bool, int32_t>> finished;
  std::function<void(uint64_t)> on_progress;
  std::string fresh_ticket;
  int ticket_requests = 0;
};

// One store for the test program; each test takes a storage id of its own.
// The object lives as long as the program, but its server is stopped after
// the last test: a request thread left serving a kept-alive connection into
// the program's exit still takes the TLS library's locks while that
// library's exit handler frees them.
class UploadStore {
 public:
  static UploadStore& Get() {
    std::lock_guard<std::mutex> hold(InstanceLock());
    if (Instance() == nullptr) Instance() = new UploadStore();
    return *Instance();
  }
  // Stops the store's server and joins its request threads, if a test
  // started it.
  static void StopIfStarted() {
    std::lock_guard<std::mutex> hold(InstanceLock());
    if (Instance() != nullptr) Instance()->store_->Stop();
  }

  sandbox::SandboxObjectStore& store() { return *store_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  uint64_t NextSpace() { return ++next_space_; }
  std::string Url(uint64_t sw_id, const std::string& path) const {
    return store_->BaseUrl() + "/" + std::to_string(sw_id) + path;
  }
  // The requests to `sw_id` whose form names `op` (or "stat", "update").
  std::vector<sandbox::StoreRequest> Requests(uint64_t sw_id,
                                              const std::string& op) const {
    std::vector<sandbox::StoreRequest> out;
    const std::string prefix = "/" + std::to_string(sw_id) + "/";
    for (const auto& r : store_->Requests()) {
      if (r.target.rfind(prefix, 0) != 0) continue;
      const bool stat = r.target.find("?op=stat") != std::string::npos;
      const bool update = r.body.find("\"op\":\"update\"") != std::string::npos;
      const auto form_op = r.form.find("op");
      if ((op == "stat" && stat) || (op == "update" && update) ||
          (form_op != r.form.end() && form_op->second == op)) {
        out.push_back(r);
      }
    }
    return out;
  }

  // A file in the program's own folder.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  static UploadStore*& Instance() {
    static UploadStore* store = nullptr;
    return store;
  }
  static std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
  }

  UploadStore() {
    const auto& pki = sandbox::SharedTestPki();
    auto settings = service::GetServiceSettings();
    settings.ca_bundle = pki.ca.ca_path();
    service::SetServiceSettings(settings);
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    if (!store_->Start(&error_) && error_.empty()) error_ = "store failed";
    std::string folder =
        std::filesystem::temp_directory_path().string() + "/velk_upload_XXXXXX";
    if (mkdtemp(folder.data()) != nullptr) {
      folder_ = folder;
      // The folder lives as long as the program, and goes with it.
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(Instance()->folder_, ignored);
      });
    }
  }

  std::unique_ptr<sandbox::SandboxObjectStore> store_;
  std::string error_;
  std::string folder_;
  std::atomic<uint64_t> next_space_{9100};
};

}  // namespace velk::testing_upload

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_UPLOAD_TEST_SUPPORT_H_
