// The wish-play subscription service of the sandbox backend: the games an
// account has subscribed to, as the JSON list the platform's page reads.
#include <cstdlib>
#include <string>

#include "sandbox/backend/backend_state.h"

namespace velk::sandbox {

// Serves an account's seeded subscription list as JSON, or a deliberately broken reply picked by a
// switch. The two setters store the list text and the switch under the state's lock; the query
// copies both under that lock and builds the response after releasing it.
void AnswerSubscribeListQuery(SandboxBackend::State& state,
                              const httplib::Request& req,
                              httplib::Response& res) {
  // A missing or non-numeric parameter parses to 0, so it looks up account 0 instead of being
  // rejected.
  const uint64_t xkq_id =
      std::strtoull(req.get_param_value("xkqid").c_str(), nullptr, 10);
  SubscribeListAnswer answer;
  std::string items;
  {
    std::lock_guard<std::mutex> hold(state.lock_);
    answer = state.subscribe_answer_;
    auto found = state.subscriptions_.find(xkq_id);
    if (found != state.subscriptions_.end()) items = found->second;
  }
  switch (answer) {
    case SubscribeListAnswer::kStatus404:
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    case SubscribeListAnswer::kDrop:
      // Headers announce a body that never comes.
      res.set_content_provider(
          64, "application/json",
          [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    case SubscribeListAnswer::kNotJson:
      res.set_content("<html>busy</html>", "text/html");
      return;
    case SubscribeListAnswer::kNotArray:
      res.set_content("{\"sub_item_list\": 5}", "application/json");
      return;
    case SubscribeListAnswer::kList:
      // The seeded text goes in verbatim, so it must be comma-separated JSON items without the
      // outer brackets. An account with nothing seeded gets an empty list.
      res.set_content("{\"retcode\": 0, \"sub_item_list\": [" + items + "]}",
                      "application/json");
      return;
  }
}

void SandboxBackend::SeedSubscriptions(uint64_t xkq_id,
                                       const std::string& items_json) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Replaces any earlier text for this account; items do not accumulate across calls.
  state_->subscriptions_[xkq_id] = items_json;
}

void SandboxBackend::SetSubscribeListAnswer(SubscribeListAnswer answer) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->subscribe_answer_ = answer;
}

}  // namespace velk::sandbox
