// What tests scripted for the coming backend calls, method by method: the
// one store behind every "fail the next calls" and "answer this code" setter
// of the sandbox backend, read once per call as the call starts.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_CALL_SCRIPT_H_
#define VELK_SANDBOX_BACKEND_SERVICES_CALL_SCRIPT_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "sandbox/backend/sandbox_backend.h"

namespace velk::sandbox {

// How one call answers in place of the service's usual work. All defaults:
// the call is served as usual.
struct ScriptedAnswer {
  // The connection fails this way before any handler runs (a run of
  // SetFailure only).
  BackendFailure failure = BackendFailure::kNone;
  // Not 0: the reply carries this code (in the field the service keeps its
  // result in) and the call changes nothing.
  int64_t code = 0;
  // The call is refused as a request the service cannot read.
  bool refuse = false;
  // The reply leaves its required result out.
  bool without_result = false;
  // The service bends one reply of its own way (a game-server read naming
  // another server).
  bool bend = false;
};

// A run of scripted calls: `after` calls are served as usual first, then
// `count` calls answer `answer` (-1: every later one).
struct ScriptedRun {
  ScriptedAnswer answer;
  int after = 0;
  int count = 1;
};

// Not thread-safe: the backend's state holds it under its lock.
class CallScript {
 public:
  // Appends a run of answers for "Service.Method"; runs apply one after the
  // other.
  void Add(const std::string& method, const ScriptedRun& run);
  // Replaces every run of answers of "Service.Method" with this one.
  void Set(const std::string& method, const ScriptedRun& run);
  // Forgets every run of answers of "Service.Method".
  void Clear(const std::string& method) { answers_.erase(method); }
  // Replaces the connection failures of "Service.Method": after `after`
  // calls, the next `count` fail as `failure`.
  void SetFailure(const std::string& method, BackendFailure failure, int count,
                  int after);
  // The connection failure of this call of `method`, counting it against
  // its run: the server asks before it decodes the call.
  BackendFailure TakeFailure(const std::string& method);
  // The answer this call of `method` gets, counting it against its run:
  // the handler asks once the call is decoded.
  ScriptedAnswer Take(const std::string& method);

 private:
  using Lane = std::map<std::string, std::deque<ScriptedRun>>;  // by method
  static ScriptedAnswer TakeFrom(Lane& lane, const std::string& method);

  // Two lanes, so that a call's connection failure and its answer are each
  // counted once although both are asked for every call.
  Lane failures_;
  Lane answers_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_CALL_SCRIPT_H_
