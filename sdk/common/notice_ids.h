// The ids of notices: events that no call asks for (a peer's or the
// platform's notices, a window's or a stream's changes, the library's own
// notices between its modules), which the callback manager holds to its
// bound. Each module marks its own beside the code that fires them, as the
// library loads, so this layer knows no module's ids.
#ifndef VELK_SDK_COMMON_NOTICE_IDS_H_
#define VELK_SDK_COMMON_NOTICE_IDS_H_

#include <cstdint>
#include <initializer_list>

namespace velk {

// Made at namespace scope of a module's file: its construction marks `ids`
// as notices for the process, for good. An id marked after the callback
// manager first saw it stays what it was for that manager, so marks are made
// before any event fires: as the library loads. Any thread.
class NoticeIds {
 public:
  explicit NoticeIds(std::initializer_list<int32_t> ids);
  NoticeIds(const NoticeIds&) = delete;
  NoticeIds& operator=(const NoticeIds&) = delete;

  // True for an id some module marked.
  static bool Contains(int32_t event_id);
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_NOTICE_IDS_H_
