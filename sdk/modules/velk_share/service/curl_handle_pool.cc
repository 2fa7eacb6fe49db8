#include "sdk/modules/velk_share/service/curl_handle_pool.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace velk::service {
namespace {

// Calls in flight at once to one address seldom pass this.
constexpr size_t kMaxIdlePerKey = 4;

}  // namespace

class CurlHandlePool::Impl {
 public:
  std::mutex mutex;  // guards idle
  std::map<std::string, std::vector<CurlEasy>> idle;
};

CurlHandlePool& CurlHandlePool::Instance() {
  static CurlHandlePool& pool = *new CurlHandlePool;
  return pool;
}

CurlHandlePool::CurlHandlePool() : impl_(new Impl) {}

CurlEasy CurlHandlePool::Take(const std::string& key) {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    auto it = impl_->idle.find(key);
    if (it != impl_->idle.end() && !it->second.empty()) {
      CurlEasy handle = std::move(it->second.back());
      it->second.pop_back();
      return handle;
    }
  }
  return CurlEasy(curl_easy_init());
}

void CurlHandlePool::Give(const std::string& key, CurlEasy handle) {
  if (!handle) return;
  // The caller's header lists and buffers die with its call; a kept handle
  // must not point at them. The reset keeps the connections.
  curl_easy_reset(handle.get());
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    std::vector<CurlEasy>& kept = impl_->idle[key];
    if (kept.size() < kMaxIdlePerKey) {
      kept.push_back(std::move(handle));
      return;
    }
  }
  // Closed outside the lock: the close may talk to the peer.
  handle.reset();
}

void CurlHandlePool::Clear() {
  std::map<std::string, std::vector<CurlEasy>> closing;
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    closing.swap(impl_->idle);
  }
}

}  // namespace velk::service
