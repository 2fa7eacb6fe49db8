/*
 * Translates between velk ids and platform account ids with blocking calls to the backend's
 * "VelkIDServer". The lookup from account to velk id is written once and used twice: the blocking
 * form turns its outcome into a code, the asynchronous form runs it in a posted task and fires the
 * outcome under a tag drawn beforehand. The batch form cuts its input into requests of 50 and
 * pauses between them. The only state held here is the replaceable pause, under its own lock; ids,
 * requests and replies belong to the call that made them.
 */
#include "sdk/modules/velk_sdk/store/query_protocol_ids.h"

#include <chrono>
#include <cinttypes>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk::query_protocol {
namespace {

constexpr uint32_t kBatchSize = 50;
// Multiplied by a draw from 1 to 5, so a draw of 3 pauses for 600 ms.
constexpr uint32_t kPauseStepMs = 200;

std::mutex g_pause_lock;
std::function<void(uint32_t)> g_pause;

}  // namespace

// The generator is made and seeded in each call, so threads share no generator state and need no
// lock for the draw.
void PauseBetweenBatches() {
  std::random_device seed;
  std::mt19937 draw(seed());
  const uint32_t ms =
      kPauseStepMs * std::uniform_int_distribution<uint32_t>(1, 5)(draw);
  // Copied under the lock but run outside it: a long pause then does not block other threads, and
  // a hook that calls SetBatchPauseForTesting does not deadlock.
  std::function<void(uint32_t)> pause;
  {
    std::lock_guard<std::mutex> hold(g_pause_lock);
    pause = g_pause;
  }
  if (pause) {
    pause(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

namespace {

// The velk id of an account, or false (logged under `operation`) when the
// call failed or the backend refused; the reply's result is the mapping's.
bool QueryVelkid(const char* operation, uint64_t xkq_id, uint64_t game_id,
                 uint64_t* velk_id) {
  QueryVelkidRequest request;
  request.set_game_id(game_id);
  request.set_xkq_id(xkq_id);
  QueryVelkidResponse reply;
  service::ServiceCall call;
  if (!call.Call("VelkIDServer.QueryVelkid", request, &reply)) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]%s, invoke failed, result = [%d]",
                    operation, call.failure_code());
    return false;
  }
  // A call that went through can still carry a refusal in its reply. The output is written only
  // after both checks, so a failure leaves it as it was.
  if (reply.result() != 0) {
    VELK_LOGF_ERROR("[QueryProtocolMgr]%s, invoke failed, rsp.result = [%u]",
                    operation, reply.result());
    return false;
  }
  *velk_id = reply.velkid();
  return true;
}

// Runs as the posted task. It fires on success and on failure alike, so whoever waits for the tag
// gets an answer either way.
void DoQueryVelkID(uint64_t xkq_id, uint64_t game_id, uint32_t tag) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]DoQueryVelkID, xkq_id = [%" PRIu64
                  "], game_id = [%" PRIu64 "]",
                  xkq_id, game_id);
  // The constructor already sets the result to success; only the failure branch changes it.
  auto record = std::make_shared<VelkQueryVelkIDResult>();
  record->tag = tag;
  record->game_id = game_id;
  record->xkq_id = xkq_id;
  uint64_t velk_id = 0;
  if (QueryVelkid("DoQueryVelkID", xkq_id, game_id, &velk_id)) {
    record->velk_id = velk_id;
  } else {
    record->result = kQueryIdFailed;
  }
  CallbackMgr::Instance().FireEventWithTag(kCallResultQueryVelkIDResult,
                                           std::move(record), tag);
}

}  // namespace

// The game id comes first here, while SyncQueryVelkID takes it second; both are plain 64-bit
// numbers, so swapped arguments would compile.
VelkResult SyncQueryXKQID(uint64_t game_id, uint64_t velk_id,
                          uint64_t* xkq_id) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]SyncQueryXKQID, game_id = [%" PRIu64
                  "], velk_id = [%" PRIu64 "]",
                  game_id, velk_id);
  if (xkq_id == nullptr) return kErrorInvalidParam;
  GetXkqidRequest request;
  request.set_openid(velk_id);
  request.set_game_id(game_id);
  GetXkqidResponse reply;
  service::ServiceCall call;
  if (!call.Call("VelkIDServer.GetXkqid", request, &reply)) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncQueryXKQID, invoke failed, "
        "result = [%d]",
        call.failure_code());
    return kQueryIdFailed;
  }
  if (reply.result() != 0) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]SyncQueryXKQID, invoke failed, rsp.result = [%u]",
        reply.result());
    return kQueryIdFailed;
  }
  *xkq_id = reply.xkq_id();
  return kSuccess;
}

VelkResult SyncQueryVelkID(uint64_t xkq_id, uint64_t game_id,
                           uint64_t* velk_id) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]SyncQueryVelkID, xkq_id = [%" PRIu64
                  "], game_id = [%" PRIu64 "]",
                  xkq_id, game_id);
  if (velk_id == nullptr) return kErrorInvalidParam;
  return QueryVelkid("SyncQueryVelkID", xkq_id, game_id, velk_id)
             ? kSuccess
             : kQueryIdFailed;
}

VelkResult SyncBatchQueryXKQID(uint64_t game_id,
                               const VelkArray<VelkID>& velk_ids,
                               VelkArray<uint64_t>* xkq_ids) {
  const uint32_t count = velk_ids.size();
  VELK_LOGF_TRACE("[QueryProtocolMgr]SyncBatchQueryXKQID, game_id = [%" PRIu64
                  "], velk_id size= [%zu]",
                  game_id, static_cast<size_t>(count));
  if (xkq_ids == nullptr) return kFailure;
  // Rounds up: 120 ids give 169 / 50 = 3 batches. No ids give 49 / 50 = 0, so nothing is asked and
  // the answer is kFailure.
  const uint32_t batches = (count + kBatchSize - 1) / kBatchSize;
  bool resolved = false;
  GetBatchXkqidRequest request;
  for (uint32_t k = 0; k < batches; ++k) {
    // The request is reused; without Clear the ids of the previous batch would be sent again.
    request.Clear();
    request.set_game_id(game_id);
    service::ServiceCall call;
    call.Stamp(request.mutable_stamp());
    // For 120 ids the last batch, k = 2, runs from 100 to 119, stopped by count.
    for (uint32_t i = k * kBatchSize; i < count && i < (k + 1) * kBatchSize;
         ++i) {
      request.add_openid(velk_ids.Item(i).id);
    }
    GetBatchXkqidResponse reply;
    // A failed or refused batch adds nothing; the next one is still asked.
    if (call.Call("VelkIDServer.GetBatchXkqid", request, &reply) &&
        call.succeeded()) {
      for (const IdInfo& info : reply.success_ids()) {
        // An entry without an account id is skipped and leaves no gap, so a position in the output
        // does not match one in the input.
        if (!info.has_xkq_id()) continue;
        xkq_ids->push_back(info.xkq_id());
        resolved = true;
      }
    }
    if (k + 1 < batches) PauseBetweenBatches();
  }
  // One resolved id is enough for success, even if other batches failed.
  if (!resolved) {
    VELK_LOG_TRACE("[QueryProtocolMgr]SyncBatchQueryXKQID, query failed");
    return kFailure;
  }
  return kSuccess;
}

uint32_t AsyncQueryVelkID(uint64_t xkq_id, uint64_t game_id) {
  // The tag is drawn before posting because the task needs it to fire; the task may finish before
  // the caller has the tag in hand.
  const uint32_t tag = CallbackMgr::Instance().NextHandlerId();
  AsyncPostTask([xkq_id, game_id, tag] { DoQueryVelkID(xkq_id, game_id, tag); },
                nullptr);
  return tag;
}

// A pause already under way works on its own copy and is not affected.
void SetBatchPauseForTesting(std::function<void(uint32_t ms)> pause) {
  std::lock_guard<std::mutex> hold(g_pause_lock);
  g_pause = std::move(pause);
}

}  // namespace velk::query_protocol
