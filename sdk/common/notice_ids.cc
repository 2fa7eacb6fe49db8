#include "sdk/common/notice_ids.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace velk {
namespace {

struct Marked {
  std::mutex lock;
  // Ascending, each id once.
  std::vector<int32_t> ids;
};

Marked& MarkedIds() {
  // Never destroyed: a pool thread firing an event while the process exits
  // still finds the marks.
  static Marked* const marked = new Marked;
  return *marked;
}

}  // namespace

NoticeIds::NoticeIds(std::initializer_list<int32_t> ids) {
  Marked& marked = MarkedIds();
  std::lock_guard<std::mutex> hold(marked.lock);
  for (int32_t id : ids) {
    auto at = std::lower_bound(marked.ids.begin(), marked.ids.end(), id);
    if (at == marked.ids.end() || *at != id) marked.ids.insert(at, id);
  }
}

bool NoticeIds::Contains(int32_t event_id) {
  Marked& marked = MarkedIds();
  std::lock_guard<std::mutex> hold(marked.lock);
  return std::binary_search(marked.ids.begin(), marked.ids.end(), event_id);
}

}  // namespace velk
