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
  std::map<std::string, std::vector<KeptCurl>> idle;
};

CurlHandlePool& CurlHandlePool::Instance() {
  static CurlHandlePool& pool = *new CurlHandlePool;
  return pool;
}

CurlHandlePool::CurlHandlePool() : impl_(new Impl) {}

KeptCurl CurlHandlePool::Take(const std::string& key) {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    auto it = impl_->idle.find(key);
    if (it != impl_->idle.end() && !it->second.empty()) {
      KeptCurl handle = std::move(it->second.back());
      it->second.pop_back();
      return handle;
    }
  }
  KeptCurl made{CurlEasy(curl_easy_init()), CurlMulti(curl_multi_init())};
  if (!made) return {};
  return made;
}

void CurlHandlePool::Give(const std::string& key, KeptCurl handle) {
  if (!handle) return;
  // The caller's header lists and buffers die with its call; a kept handle
  // must not point at them. The reset keeps the connections.
  curl_easy_reset(handle.easy.get());
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    std::vector<KeptCurl>& kept = impl_->idle[key];
    if (kept.size() < kMaxIdlePerKey) {
      kept.push_back(std::move(handle));
      return;
    }
  }
  // Closed outside the lock: the close may talk to the peer.
  handle = {};
}

void CurlHandlePool::Clear() {
  std::map<std::string, std::vector<KeptCurl>> closing;
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    closing.swap(impl_->idle);
  }
}

}  // namespace velk::service
