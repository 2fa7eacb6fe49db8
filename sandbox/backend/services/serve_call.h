// The one shape of a backend handler: the request parsed, the scripted
// answer taken, the service's own function run, the reply serialised. A
// service says how its replies carry a code, and which of its switches bend
// a call, in a CallShape; its functions then hold only the service's work.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_SERVE_CALL_H_
#define VELK_SANDBOX_BACKEND_SERVICES_SERVE_CALL_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "sandbox/backend/backend_state.h"
#include "sandbox/backend/services/call_script.h"

namespace velk::sandbox {

template <typename Reply>
void SetResult(Reply& reply, int64_t code) {
  reply.set_result(code);
}

template <typename Reply>
void SetRetcode(Reply& reply, int64_t code) {
  reply.set_retcode(static_cast<int32_t>(code));
}

// How one service answers before its own work runs.
template <typename Reply>
struct CallShape {
  // The code a request that does not parse is answered with.
  int64_t bad_request = 0;
  // Puts a code into a reply that carries nothing else.
  void (*answer_code)(Reply& reply, int64_t code) = SetResult<Reply>;
  // Fills what a reply without its result still carries: an empty plain
  // text never decrypts, so such a reply needs some field. Null: none.
  void (*without_result)(Reply& reply) = nullptr;
  // The service's own switches that bend this call, read under the state's
  // lock after the call's script; null when it has none.
  ScriptedAnswer (*switches)(SandboxBackend::State& state) = nullptr;
  // The service's function gets a scripted code and answers it itself (a
  // reply that still carries its data, a code per entry).
  bool serve_answers_code = false;
};

// The scripted answer of this call of `method`: the script first, then the
// service's switches. Takes the state's lock.
inline ScriptedAnswer TakeScriptedAnswer(
    SandboxBackend::State& state, const std::string& method,
    ScriptedAnswer (*switches)(SandboxBackend::State&)) {
  std::lock_guard<std::mutex> hold(state.lock_);
  ScriptedAnswer answer = state.script_.Take(method);
  if (answer.code == 0 && !answer.refuse && !answer.without_result &&
      switches != nullptr) {
    const ScriptedAnswer bent = switches(state);
    answer.code = bent.code;
    answer.refuse = bent.refuse;
    answer.without_result = bent.without_result;
    answer.bend = bent.bend;
  }
  return answer;
}

// Serves one call of a service. `serve(in, out)` or `serve(in, out, answer)`
// does the service's work on a parsed request and fills `out`; it takes the
// state's lock itself around what it reads or writes, and is not run for a
// request that does not parse, for a scripted code (unless the shape hands
// codes on) or for a reply scripted to leave its result out.
template <typename Request, typename Reply, typename Serve>
std::string ServeCall(SandboxBackend::State& state, const DecodedCall& call,
                      const CallShape<Reply>& shape, Serve serve) {
  Request in;
  Reply out;
  const ScriptedAnswer answer =
      TakeScriptedAnswer(state, call.method, shape.switches);
  if (answer.without_result) {
    if (shape.without_result != nullptr) shape.without_result(out);
    return out.SerializePartialAsString();
  }
  if (!in.ParseFromString(call.body) || answer.refuse) {
    shape.answer_code(out, shape.bad_request);
    return out.SerializePartialAsString();
  }
  if (answer.code != 0 && !shape.serve_answers_code) {
    shape.answer_code(out, answer.code);
    return out.SerializePartialAsString();
  }
  if constexpr (std::is_invocable_v<Serve&, Request&, Reply&,
                                    const ScriptedAnswer&>) {
    serve(in, out, answer);
  } else {
    serve(in, out);
  }
  return out.SerializePartialAsString();
}

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_SERVE_CALL_H_
