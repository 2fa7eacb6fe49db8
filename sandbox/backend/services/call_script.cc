#include "sandbox/backend/services/call_script.h"

namespace velk::sandbox {

void CallScript::Add(const std::string& method, const ScriptedRun& run) {
  answers_[method].push_back(run);
}

void CallScript::Set(const std::string& method, const ScriptedRun& run) {
  answers_[method] = {run};
}

void CallScript::SetFailure(const std::string& method, BackendFailure failure,
                            int count, int after) {
  ScriptedRun run;
  run.answer.failure = failure;
  run.count = count;
  run.after = after;
  failures_[method] = {run};
}

BackendFailure CallScript::TakeFailure(const std::string& method) {
  return TakeFrom(failures_, method).failure;
}

ScriptedAnswer CallScript::Take(const std::string& method) {
  return TakeFrom(answers_, method);
}

ScriptedAnswer CallScript::TakeFrom(Lane& lane, const std::string& method) {
  auto found = lane.find(method);
  if (found == lane.end()) return {};
  std::deque<ScriptedRun>& runs = found->second;
  // A spent run gives way to the next one; an endless one never is spent.
  while (!runs.empty() && runs.front().count == 0) runs.pop_front();
  if (runs.empty()) return {};
  ScriptedRun& run = runs.front();
  if (run.after > 0) {
    --run.after;
    return {};
  }
  if (run.count > 0) --run.count;
  return run.answer;
}

}  // namespace velk::sandbox
