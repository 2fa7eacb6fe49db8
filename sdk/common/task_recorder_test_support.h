// Test support for components whose outside posts tasks, reports QoS records
// and fires events: it keeps all three for the test, and runs the posted
// tasks on the test's thread when the test says.
#ifndef VELK_SDK_COMMON_TASK_RECORDER_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_TASK_RECORDER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"

namespace velk::testing {

// Any thread; `lock` guards the three lists.
struct TaskRecorder {
  std::mutex lock;
  std::vector<std::function<void()>> posted;
  std::vector<qos::QosRecord> qos;
  std::vector<std::unique_ptr<EventBase>> events;

  // Points `o`'s post, report_qos and fire_event here; an event must come
  // with its own id.
  template <typename Outside>
  void Wire(Outside& o) {
    o.post = [this](std::function<void()> task) {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back(std::move(task));
    };
    o.report_qos = [this](const qos::QosRecord& r) {
      std::lock_guard<std::mutex> hold(lock);
      qos.push_back(r);
    };
    o.fire_event = [this](int32_t id, EventBase* e) {
      EXPECT_EQ(id, e->get_event_id());
      std::lock_guard<std::mutex> hold(lock);
      events.emplace_back(e);
    };
  }

  // Runs what was posted so far, on this thread; how many tasks ran.
  size_t RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock);
      tasks.swap(posted);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  size_t PostedCount() {
    std::lock_guard<std::mutex> hold(lock);
    return posted.size();
  }
  size_t EventCount() {
    std::lock_guard<std::mutex> hold(lock);
    return events.size();
  }
  // The last event fired, as `Event` (null when there is none or it is of
  // another kind).
  template <typename Event>
  Event* Last() {
    std::lock_guard<std::mutex> hold(lock);
    if (events.empty()) return nullptr;
    return dynamic_cast<Event*>(events.back().get());
  }
  qos::QosRecord LastQos() {
    std::lock_guard<std::mutex> hold(lock);
    return qos.empty() ? qos::QosRecord() : qos.back();
  }
};

}  // namespace velk::testing

#endif  // VELK_SDK_COMMON_TASK_RECORDER_TEST_SUPPORT_H_
