/*
 * Keeps a local copy of one player's inventory in one game and carries out changes to it through
 * the AssetsServer backend. The public Async calls check the platform state and the ids at once,
 * then post a task that checks the request against the cache, sends it, repeats the accepted
 * change on the cache and hands over an event with the result. The cache is the vector cache_ plus
 * index_, which maps an id to its first position; lock_ guards both and is not held while a
 * request is out. When the backend answers that the data was too old, or the cache no longer holds
 * the records a change needs, the whole listing is read again and replaces the cache. The last
 * part turns cached assets into an encrypted Base64 text and reads such a text back without
 * touching the cache.
 */
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "sdk/common/base64.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/string_cipher.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_serialized_assets_message.pb.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/invoke_buffer.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk {

namespace {

// A platform state, compared with outside_.platform_state(); it shares the number 2 with
// kStateInConsume below but has nothing to do with an asset's state.
constexpr int32_t kOfflineState = 2;
// Asset states as held in VelkAssetInfo::state. FromAssetInfo casts the backend's enum straight
// into that field, so these numbers have to agree with the backend's.
constexpr int32_t kStateNormal = 1;
constexpr int32_t kStateInConsume = 2;
// Both ends belong to the range: its eight codes map in order onto VelkResult values in
// ConvertAssetsServerResult.
constexpr uint32_t kServerFirst = 2230001;
constexpr uint32_t kServerLast = 2230008;
// Counts the first attempt too, so WithRetries sends a change at most three times.
constexpr int kMaxTries = 3;

// The operation number Task::Finish puts into the QoS record, right after the four id halves. Both
// kinds of merge report kQosMerge, while exchange and split have a second number for their -to
// form.
enum QosOperation : int32_t {
  kQosQuery = 1,
  kQosDirectConsume = 2,
  kQosStartConsume = 3,
  kQosConsumeProgress = 4,
  kQosCompleteConsume = 5,
  kQosExchange = 7,
  kQosExchangeTo = 8,
  kQosSplit = 9,
  kQosSplitTo = 10,
  kQosMerge = 11,
  kQosPropertyUpdate = 14,
};

// Quantities are unsigned 32-bit counts in the public records; sums are
// taken in 64 bits and cut back to the field.
uint32_t Count(uint32_t quantity) { return quantity; }
// The cast keeps the low 32 bits, so 4294967296 would become 0. Code for which that matters
// compares with the limit first, as the merges do.
uint32_t AsField(uint64_t count) { return static_cast<uint32_t>(count); }

// Goes through the C string, so the copy ends at the first NUL.
std::string Text(const VelkString& text) { return std::string(text.c_str()); }

// One QoS piece, cut to its buffer as the record keeps short texts anyway.
template <size_t N, typename... Args>
std::string Piece(const char* format, Args... args) {
  // snprintf always terminates within the buffer, so a Piece<100> holds at most 99 characters and
  // longer output is cut without an error.
  char buffer[N];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

// The format must take a 64-bit id and then an unsigned quantity, in that order. The cut to 99
// characters applies to one item at a time, so a long list still appears in full.
std::string ItemsText(const VelkArray<VelkAssetItem>& items,
                      const char* format) {
  std::string text;
  for (uint32_t i = 0; i < items.size(); ++i) {
    text += Piece<100>(format, items.Item(i).asset_id,
                       Count(items.Item(i).quantity));
  }
  return text;
}

// Enum values are cast without a check, so a state that has no constant here passes through as its
// number. The backend's asset_num is cut to 32 bits.
VelkAssetInfo FromAssetInfo(const AssetInfo& info) {
  VelkAssetInfo record;
  record.asset_id = info.asset_id();
  record.product_id = info.product_id();
  record.position = info.position();
  record.quantity = AsField(info.asset_num());
  record.state = static_cast<int32_t>(info.state());
  record.origin = static_cast<int32_t>(info.origin());
  record.expire_time = info.expire_time();
  record.progress = info.progess().c_str();  // up to its first NUL
  return record;
}

// The new event has no owning pointer: it is handed to Task::Finish, so an Impl method has to
// reach its Finish on every path. The kSuccess set here is a placeholder that Finish overwrites.
template <typename Event>
Event* NewEvent(uint64_t velk_id, uint64_t game_id,
                const VelkString& user_data) {
  Event* event = new Event();
  event->velk_id = velk_id;
  event->game_id = game_id;
  event->user_data = user_data;
  event->result = kSuccess;
  return event;
}

// Used for an exchange, where the reply supplies the new id and the request supplies product and
// quantity. The other fields keep the defaults of VelkAssetInfo until a full listing replaces the
// record.
VelkAssetInfo NewRecord(uint64_t asset_id, uint32_t product_id,
                        uint64_t quantity) {
  VelkAssetInfo record;
  record.asset_id = asset_id;
  record.product_id = product_id;
  record.quantity = AsField(quantity);
  return record;
}

// The first record of `id`, or null.
VelkAssetInfo* FirstOf(std::vector<VelkAssetInfo>& cache, uint64_t id) {
  // Scans the vector instead of using index_, because the change callbacks run between an edit of
  // the vector and the rebuild of the index. The pointer returned goes stale as soon as the vector
  // grows or loses a record.
  for (VelkAssetInfo& record : cache) {
    if (record.asset_id == id) return &record;
  }
  return nullptr;
}

void RemoveAll(std::vector<VelkAssetInfo>& cache, uint64_t id) {
  // Erasing moves later records forward, so positions in index_ are wrong until ReindexLocked has
  // run.
  std::erase_if(cache,
                [id](const VelkAssetInfo& r) { return r.asset_id == id; });
}

// Takes `quantity` from the first record of `id`, removing the asset when
// nothing is left; the record must be cached.
void TakeFrom(std::vector<VelkAssetInfo>& cache, uint64_t id,
              uint32_t quantity) {
  VelkAssetInfo* record = FirstOf(cache, id);
  const uint32_t held = Count(record->quantity);
  // ApplyAfterSuccess checks that a record is present, not how much it holds, so the count may
  // have dropped since the request was built. With 5 held and 8 taken this gives 0, where a plain
  // subtraction would wrap to 4294967293.
  const uint32_t left = held > quantity ? held - quantity : 0;
  if (left == 0) {
    RemoveAll(cache, id);
  } else {
    record->quantity = AsField(left);
  }
}

void TakeAll(std::vector<VelkAssetInfo>& cache,
             const VelkArray<VelkAssetItem>& items) {
  for (uint32_t i = 0; i < items.size(); ++i) {
    TakeFrom(cache, items.Item(i).asset_id, Count(items.Item(i).quantity));
  }
}

// Adds to the target of a -to change, which may have been a source used up.
void AddTo(std::vector<VelkAssetInfo>& cache, uint64_t id, uint64_t quantity) {
  if (VelkAssetInfo* target = FirstOf(cache, id)) {
    // The added quantity is 64 bits wide, so the sum is formed in 64 bits before it is cut back to
    // the field.
    target->quantity = AsField(Count(target->quantity) + quantity);
  }
}

// A new asset split or merged off `like`: its product and expiry, fresh
// otherwise.
void AddFresh(std::vector<VelkAssetInfo>& cache, VelkAssetInfo like,
              uint64_t id, uint64_t quantity) {
  // `like` was passed by value, so these edits leave the source's own record alone, and the call
  // works even after that record was removed.
  like.asset_id = id;
  like.quantity = AsField(quantity);
  like.position = -1;
  like.progress = "";
  like.state = kStateNormal;
  // Growing the vector may move its records, so a pointer from FirstOf must not be used after
  // this.
  cache.push_back(like);
}

// Keeps the order of the items. The result serves as the `needed` list of ApplyAfterSuccess.
std::vector<uint64_t> IdsOf(const VelkArray<VelkAssetItem>& items) {
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < items.size(); ++i) {
    ids.push_back(items.Item(i).asset_id);
  }
  return ids;
}

// The ids a -to change needs cached: its sources', then its target's.
std::vector<uint64_t> IdsAndTarget(const VelkArray<VelkAssetItem>& items,
                                   uint64_t target) {
  std::vector<uint64_t> ids = IdsOf(items);
  ids.push_back(target);
  return ids;
}

// The total is kept in 64 bits so that callers can compare it with the 32-bit limit: two items of
// 4000000000 give 8000000000, not the wrapped 3705032704.
uint64_t Sum(const VelkArray<VelkAssetItem>& items) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < items.size(); ++i) {
    sum += Count(items.Item(i).quantity);
  }
  return sum;
}

}  // namespace

// Joins items that name the same asset, so that the later checks compare the whole amount asked of
// an asset with what is held. The items (7, 3), (9, 1), (7, 2) become (7, 5), (9, 1). Overflow is
// judged for one id at a time; the total over different ids is left to the caller.
VelkArray<VelkAssetItem> MergeAssetItems(const VelkArray<VelkAssetItem>& items,
                                         bool* overflow) {
  // The map has no order of its own, so this vector remembers the order in which ids first
  // appeared.
  std::vector<VelkAssetID> order;
  std::unordered_map<VelkAssetID, uint64_t> sums;
  for (uint32_t i = 0; i < items.size(); ++i) {
    const VelkAssetItem& item = items.Item(i);
    // emplace leaves an existing sum alone and reports whether the id is new, so one lookup serves
    // both cases.
    auto [it, added] = sums.emplace(item.asset_id, 0);
    if (added) order.push_back(item.asset_id);
    it->second += Count(item.quantity);
  }
  bool too_big = false;
  VelkArray<VelkAssetItem> merged;
  for (VelkAssetID id : order) {
    uint64_t sum = sums[id];
    if (sum > std::numeric_limits<uint32_t>::max()) {
      too_big = true;
      // The sum is capped rather than wrapped, so the event of a refused request shows 4294967295
      // instead of a small misleading number.
      sum = std::numeric_limits<uint32_t>::max();
    }
    merged.push_back(VelkAssetItem{id, AsField(sum)});
  }
  // The flag is written in both cases, so a caller need not clear it first; a null pointer means
  // the caller does not want it.
  if (overflow != nullptr) *overflow = too_big;
  return merged;
}

// Adds to whatever `records` already holds, which lets RequestAllAssets collect page after page
// into one vector.
void AppendAssetRecords(const QueryAllAssetsResponse& reply,
                        std::vector<VelkAssetInfo>* records) {
  records->reserve(records->size() + reply.asset_infos_size());
  for (const AssetInfo& info : reply.asset_infos()) {
    records->push_back(FromAssetInfo(info));
  }
}

// Maps a backend code by its distance from the start of the range: 2230001 gives
// kErrorAssetInvalidRequest and 2230003 the value two above it. This relies on the matching
// VelkResult values being consecutive and in the backend's order. A nonzero code outside the range
// becomes kFailure, so no unknown number is cast into the enum.
VelkResult ConvertAssetsServerResult(uint32_t result) {
  if (result == 0) return kSuccess;
  if (result < kServerFirst || result > kServerLast) return kFailure;
  return static_cast<VelkResult>(kErrorAssetInvalidRequest +
                                 (result - kServerFirst));
}

// Used for log text. The strings are literals, so the caller must not free them.
const char* GetAssetsResultName(VelkResult result) {
  switch (result) {
// The # operator makes the string from the enumerator itself, so a renamed result cannot keep an
// old text. The macro is undefined again right after the list.
#define VELK_ASSETS_RESULT_NAME(name) \
  case name:                          \
    return #name;
    VELK_ASSETS_RESULT_NAME(kSuccess)
    VELK_ASSETS_RESULT_NAME(kFailure)
    VELK_ASSETS_RESULT_NAME(kErrorAssets)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsPending)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsOK)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsExpired)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsInvalidParam)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsServiceUnavailable)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsLimitExceeded)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsFailed)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsVelkIdInvalid)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsGameIdInvalid)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsRequestInvokeFailed)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsUpdateConsumeProgressNull)
    VELK_ASSETS_RESULT_NAME(kErrorAssetsCanNotFindAssetId)
    VELK_ASSETS_RESULT_NAME(kErrorAssetInvalidRequest)
    VELK_ASSETS_RESULT_NAME(kErrorAssetDBFail)
    VELK_ASSETS_RESULT_NAME(kErrorAssetDataTooOld)
    VELK_ASSETS_RESULT_NAME(kErrorAssetInConsume)
    VELK_ASSETS_RESULT_NAME(kErrorAssetNotExist)
    VELK_ASSETS_RESULT_NAME(kErrorAssetExchangNotMatch)
    VELK_ASSETS_RESULT_NAME(kErrorAssetSystemError)
    VELK_ASSETS_RESULT_NAME(kErrorAssetBadJasonData)
    VELK_ASSETS_RESULT_NAME(kErrorAssetStateNotConsuing)
    VELK_ASSETS_RESULT_NAME(kErrorAssetStateConsuing)
    VELK_ASSETS_RESULT_NAME(kErrorAssetDifferentProductId)
    VELK_ASSETS_RESULT_NAME(kErrorAssetConsumeQuantityTooBig)
#undef VELK_ASSETS_RESULT_NAME
    default:
      // Reached by a result with no case above, so a new VelkResult needs its own line there to be
      // logged by name.
      return "Error Code not found";
  }
}

// One task's backend work: its start, its stamp and its calls.
struct VelkSDKAssets::Pimpl::Task {
  // Build the Task first in a method, since the time reported by Finish counts from the start of
  // its call member.
  Task(Pimpl& owner, const char* tag)
      : pimpl(owner), tag(tag), call(owner.outside_) {}

  // Each request of a task (each page of a listing) has a session of its
  // own.
  void Stamp(SessionStamp* stamp) const {
    // The credential carries the player's id, the same one Call writes into the request's velk_id.
    stamp->mutable_credential()->set_userid(pimpl.velk_id_);
    service::StampNewSession(stamp);
  }

  // True when the reply arrived and carries its `result`. Required parts
  // the client never reads (the new assets of an exchange, the per-asset
  // results of a property update) do not undo a change the backend made.
  template <typename Request, typename Reply>
  bool Call(const std::string& method, Request& request, Reply* reply) {
    // Game, player and stamp are filled in here for all requests, so callers set only the fields
    // of their own method. It has to happen before IsInitialized is asked below.
    request.set_game_id(pimpl.game_id_);
    request.set_velk_id(pimpl.velk_id_);
    Stamp(request.mutable_stamp());
    VELK_LOGF_TRACE("[VelkSDKAssets][%s]request:\n%s", tag,
                    request.ShortDebugString().c_str());
    std::string bytes;
    bool ok = call.Run([&](int* http_status, int* channel_code) {
      std::string body;
      // The && chain means a request with a missing required field, or one that does not
      // serialize, is not sent and counts as a failed call.
      return request.IsInitialized() && request.SerializeToString(&body) &&
             service::InvokeBuffer("AssetsServer." + method, std::move(body),
                                   &bytes, http_status, channel_code,
                                   service::kInvokeTimeoutSeconds, nullptr,
                                   service::kInvokeRetries);
    });
    // Drops anything left in the reply object, so that after a failed call the caller and the
    // trace below see an empty reply rather than old content.
    reply->Clear();
    ok = ok && reply->ParsePartialFromString(bytes) && reply->has_result();
    VELK_LOGF_TRACE("[%s]retMsg:%s", tag, reply->ShortDebugString().c_str());
    // A nonzero result inside a reply is not a failure at this level; Call returns true for it and
    // the caller judges the result.
    if (!ok) {
      VELK_LOGF_ERROR("[VelkSDKAssets][%s], invoke failed, result = [%u]", tag,
                      static_cast<unsigned>(call.failure_code()));
    }
    return ok;
  }

  // A change sent and its reply read: 0 when the backend made it, 7012 when
  // no reply came, else the backend's result converted.
  template <typename Request, typename Reply>
  VelkResult Change(const std::string& method, Request& request, Reply* reply) {
    // The reply belongs to the caller, who can read further fields such as new_asset_id after a
    // kSuccess.
    if (!Call(method, request, reply)) return kErrorAssetsRequestInvokeFailed;
    VELK_LOGF_TRACE("[VelkSDKAssets][%s] ret msg %s", tag,
                    reply->error_msg().c_str());
    if (reply->result() != 0) {
      return ConvertAssetsServerResult(reply->result());
    }
    return kSuccess;
  }

  // Fires the event with `result`, then reports the record.
  void Finish(EventBase* event, VelkResult result, int32_t operation,
              std::vector<std::string> texts) {
    // Meant as the last step of a task and called once, because it passes the event on.
    VELK_LOGF_TRACE("[VelkSDKAssets][%s] Result :%d=%s", tag,
                    static_cast<int>(result), GetAssetsResultName(result));
    event->result = result;
    qos::QosRecord record;
    record.qos_id = kAssetsQosId;
    const uint64_t game = pimpl.game_id_;
    const uint64_t user = pimpl.velk_id_;
    // The record has 32-bit slots, so the 64-bit ids go in as a low and then a high half: an id of
    // 4294967298 is stored as 2, 1. Readers of the record depend on the order of these seven
    // values.
    record.int_values = {
        static_cast<int32_t>(static_cast<uint32_t>(game)),
        static_cast<int32_t>(static_cast<uint32_t>(game >> 32)),
        static_cast<int32_t>(static_cast<uint32_t>(user)),
        static_cast<int32_t>(static_cast<uint32_t>(user >> 32)),
        operation,
        call.elapsed_ms(),
        static_cast<int32_t>(result)};
    record.str_values = std::move(texts);
    call.Finish(event, record);
  }

  // A plain reference is enough because the closure made in Post holds a shared_ptr to the
  // implementation for as long as the work runs.
  Pimpl& pimpl;
  // The pointer is kept, not the text, so the tag must outlive the task; the methods here pass
  // string literals.
  const char* tag;
  // One start tick for the whole task, however many requests it sends.
  service::ServiceCall call;
};

// The object has to be owned by a std::shared_ptr before the first Async call, because Post uses
// shared_from_this, which throws std::bad_weak_ptr without such an owner.
VelkSDKAssets::Pimpl::Pimpl(uint64_t velk_id, uint64_t game_id,
                            AssetsOutside outside)
    : game_id_(game_id), velk_id_(velk_id), outside_(std::move(outside)) {}

// The platform state comes before the ids, so an offline call with a zero id answers
// kAssetsOfflineAnswer. The two names differ for one call, AsynStartConsumeAsset, whose offline
// log line spells it AsyncStartConsumeAsset.
VelkResult VelkSDKAssets::Pimpl::EntryCheck(const char* name,
                                            const char* offline_name) {
  VELK_LOGF_TRACE("[VelkSDKAssets][%s]called", name);
  if (outside_.platform_state() == kOfflineState) {
    VELK_LOGF_ERROR("[VelkSDKAssets][%s]Failed, Offlinemode", offline_name);
    return kAssetsOfflineAnswer;
  }
  return IdCheck(name);
}

// The player is checked before the game, so if both ids are 0 the answer is
// kErrorAssetsVelkIdInvalid.
VelkResult VelkSDKAssets::Pimpl::IdCheck(const char* name) const {
  if (velk_id_ == 0) {
    VELK_LOGF_ERROR("[VelkSDKAssets][%s]velk_id is invalid", name);
    return kErrorAssetsVelkIdInvalid;
  }
  if (game_id_ == 0) {
    VELK_LOGF_ERROR("[VelkSDKAssets][%s]game_id is invalid", name);
    return kErrorAssetsGameIdInvalid;
  }
  return kSuccess;
}

void VelkSDKAssets::Pimpl::Post(std::function<void(Pimpl&)> work) {
  // The task holds the implementation, so it outlives a released object.
  std::shared_ptr<Pimpl> self = shared_from_this();
  // The work gets a plain reference, valid while the closure lives, so it must not store that
  // reference for later use.
  outside_.post([self, work = std::move(work)] { work(*self); });
}

// The kSuccess returned here means only that the work was posted; the real outcome arrives in the
// event. A refusal is returned directly and creates no event.
VelkResult VelkSDKAssets::Pimpl::Start(const char* name,
                                       const char* offline_name,
                                       std::function<void(Pimpl&)> work) {
  if (VelkResult r = EntryCheck(name, offline_name); r != kSuccess) return r;
  Post(std::move(work));
  return kSuccess;
}

// ---- the cache

void VelkSDKAssets::Pimpl::ReindexLocked() {
  // The caller must hold lock_. This has to follow every edit of cache_ that removes or reorders
  // records or changes an id, or lookups would land on the wrong record.
  index_.clear();
  index_.reserve(cache_.size());
  for (size_t i = 0; i < cache_.size(); ++i) {
    // emplace ignores an id it already has, so the index points at the first record of a
    // duplicate, just as FirstOf does: ids 5, 8, 5 give 5 at 0 and 8 at 1.
    index_.emplace(cache_[i].asset_id, i);
  }
}

// Hands out a copy, so the caller can work without the lock, but the cache may have changed by the
// time the copy is used. That is why ApplyAfterSuccess looks the ids up again. When the id is
// unknown, `out` is left as it was.
bool VelkSDKAssets::Pimpl::GetAssetInfoById(uint64_t asset_id,
                                            VelkAssetInfo* out) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = index_.find(asset_id);
    if (it != index_.end()) {
      *out = cache_[it->second];
      return true;
    }
  }
  VELK_LOGF_TRACE(
      "[VelkSDKAssets][GetAssetInfoById] can not get AssetInfo "
      "id:%" PRIu64,
      asset_id);
  return false;
}

// Replaces the whole record found under asset_id. An unknown id is logged and nothing is added;
// AppendAssetInfo is the way to add one.
void VelkSDKAssets::Pimpl::SetAssetInfoById(uint64_t asset_id,
                                            const VelkAssetInfo& info) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = index_.find(asset_id);
    if (it != index_.end()) {
      cache_[it->second] = info;
      ReindexLocked();  // the record may carry another id now
      return;
    }
  }
  VELK_LOGF_TRACE(
      "[VelkSDKAssets][SetAssetInfoById] can not get AssetInfo "
      "id:%" PRIu64,
      asset_id);
}

// An id that is not cached is no error and leaves the cache as it is.
void VelkSDKAssets::Pimpl::RemoveAssetInfoById(uint64_t asset_id) {
  std::lock_guard<std::mutex> hold(lock_);
  RemoveAll(cache_, asset_id);
  ReindexLocked();
}

void VelkSDKAssets::Pimpl::AppendAssetInfo(const VelkAssetInfo& info) {
  std::lock_guard<std::mutex> hold(lock_);
  cache_.push_back(info);
  // Appending moves no existing position, so one new entry is enough here. If the id is already
  // cached, the index keeps pointing at the earlier record.
  index_.emplace(info.asset_id, cache_.size() - 1);
}

// Returns a copy made under the lock, so the caller can walk through it while other threads change
// the cache.
std::vector<VelkAssetInfo> VelkSDKAssets::Pimpl::CacheSnapshot() {
  std::lock_guard<std::mutex> hold(lock_);
  return cache_;
}

// The same lookup as GetAssetInfoById, but it answers with a VelkResult, accepts a null `out` by
// failing, and logs nothing on a miss.
VelkResult VelkSDKAssets::Pimpl::QueryAssetInfo(uint64_t asset_id,
                                                VelkAssetInfo* out) {
  if (out == nullptr) return kFailure;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = index_.find(asset_id);
  if (it == index_.end()) return kFailure;
  *out = cache_[it->second];
  return kSuccess;
}

// Runs after the backend has accepted a change. `needed` must name every id the callback looks up
// with FirstOf, since the callback uses the pointer it gets without a null check.
VelkResult VelkSDKAssets::Pimpl::ApplyAfterSuccess(
    const char* tag, const std::vector<uint64_t>& needed,
    const CacheChange& change) {
  {
    // The presence check and the change share one hold of the lock, so no other thread can remove
    // a needed record between them.
    std::lock_guard<std::mutex> hold(lock_);
    bool all_cached = true;
    for (uint64_t id : needed) {
      if (index_.find(id) == index_.end()) {
        VELK_LOGF_TRACE(
            "[VelkSDKAssets][%s]ret ok but can not get asset info id "
            ":%" PRIu64,
            tag, id);
        all_cached = false;
        break;
      }
    }
    if (all_cached) {
      // The callback runs with lock_ held and edits the vector directly. It must not call the
      // cache methods, as they take the same lock and std::mutex is not recursive.
      change(cache_);
      ReindexLocked();
      return kSuccess;
    }
  }
  // Another task or a reload changed the cache meanwhile; the backend's
  // inventory is the truth.
  if (RequestAllAssets() != kSuccess) {
    // After a failed reload the cache stays as it was, without the change, until a later listing
    // succeeds.
    VELK_LOGF_TRACE("[VelkSDKAssets][%s] UpdateAssets failed", tag);
  }
  // The change is already made at the backend, so a failed reload must not turn the answer into an
  // error; the caller might then ask for the same change again.
  return kSuccess;
}

// Requests carry the quantities the cache held, so the backend can answer that they are too old.
// Only that answer is tried again, after a reload; any other result ends the loop at once.
// `try_once` has to read the cache and build its request anew each time, or the retry would send
// the same old numbers.
VelkResult VelkSDKAssets::Pimpl::WithRetries(
    const char* tag, const std::function<VelkResult()>& try_once) {
  for (int tries = 0; tries < kMaxTries; ++tries) {
    VelkResult result = try_once();
    if (result != kErrorAssetDataTooOld) return result;
    if (RequestAllAssets() != kSuccess) {
      VELK_LOGF_TRACE("[VelkSDKAssets][%s] UpdateAssets failed", tag);
      // Without a fresh listing another try would repeat the stale numbers, so the loop gives up
      // here.
      return kFailure;
    }
  }
  // Reached when all three tries were answered with kErrorAssetDataTooOld and all three reloads
  // worked, so the cache is fresh even though the change failed.
  VELK_LOGF_ERROR("[VelkSDKAssets][%s]try time out", tag);
  return kFailure;
}

// ---- the full-inventory query

VelkResult VelkSDKAssets::Pimpl::AsyncRequestAllAssets(
    const VelkString& user_data) {
  // Does not go through Start, because the cache is emptied between the two checks: an offline
  // call keeps the cache, while an online call empties it even if an id then turns out to be 0.
  VELK_LOG_TRACE("[VelkSDKAssets][AsyncRequestAllAssets]called");
  if (outside_.platform_state() == kOfflineState) {
    VELK_LOG_ERROR("[VelkSDKAssets][AsyncRequestAllAssets]Failed, Offlinemode");
    return kAssetsOfflineAnswer;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // From here until the listing has been read, lookups find nothing, so the game does not go on
    // seeing the old inventory.
    cache_.clear();
    index_.clear();
  }
  if (VelkResult r = IdCheck("AsyncRequestAllAssets"); r != kSuccess) {
    return r;
  }
  Post([user_data](Pimpl& self) {
    // This task measures the time and reports the event. RequestAllAssets builds a second Task for
    // its requests and does not finish it, so a query produces one event and one record.
    Task task(self, "RequestAllAssets");
    auto* event = NewEvent<velk_event::RequestAllAssetsFinished>(
        self.velk_id_, self.game_id_, user_data);
    const VelkResult result = self.RequestAllAssets();
    // Taken whether or not the listing worked. On a failure the event carries what the cache holds
    // at that moment, because RequestAllAssets replaces the cache only on success.
    std::vector<VelkAssetInfo> cache = self.CacheSnapshot();
    for (const VelkAssetInfo& record : cache) {
      event->assetinfo_list.push_back(record);
    }
    VELK_LOGF_TRACE(
        "[VelkSDKAssets][RequestAllAssets]Request AssetInfoList "
        "Size:%zu",
        cache.size());
    task.Finish(event, result, kQosQuery, {});
  });
  return kSuccess;
}

// Reads the listing page by page on the calling thread. Pages go into a local vector and reach the
// cache in one step at the end, so readers do not see half a listing and a failure on a later page
// keeps the old cache. Call it without lock_ held, since it takes the lock itself.
VelkResult VelkSDKAssets::Pimpl::RequestAllAssets() {
  Task task(*this, "RequestAllAssets");
  std::vector<VelkAssetInfo> gathered;
  std::vector<std::string> cursors;
  bool has_cursor = false;
  std::string cursor;
  for (uint32_t page = 0;; ++page) {
    // Bounds the loop even if the backend hands out new cursors without end. With max_pages at 3,
    // pages 0 to 2 are requested; a cursor for a fourth page makes the whole listing fail and not
    // just stop short.
    if (page >= outside_.max_pages) {
      VELK_LOGF_ERROR(
          "[VelkSDKAssets][RequestAllAssets]listing longer than "
          "%u pages",
          outside_.max_pages);
      return kFailure;
    }
    QueryAllAssetsRequest request;
    // The first request leaves the field unset; later ones send back the cursor from the page
    // before.
    if (has_cursor) request.set_from_row_index(cursor);
    QueryAllAssetsResponse reply;
    if (!task.Call("QueryAllAssets", request, &reply)) {
      return kFailure;
    }
    if (reply.result() != 0) {
      VELK_LOGF_ERROR("[VelkSDKAssets][RequestAllAssets]result = [%u], %s",
                      reply.result(), reply.error_msg().c_str());
      return ConvertAssetsServerResult(reply.result());
    }
    // The page is added before the cursor is looked at, so the last page, which has none, is
    // counted as well.
    AppendAssetRecords(reply, &gathered);
    if (!reply.has_from_row_index()) break;
    // A cursor that is empty or was seen before would list the same pages
    // for ever.
    cursor = reply.from_row_index();
    // Besides the empty cursor, all earlier cursors are compared and not only the latest, so a
    // cycle such as A, B, A is caught too.
    bool seen = cursor.empty();
    for (const std::string& c : cursors) seen = seen || c == cursor;
    if (seen) {
      VELK_LOGF_ERROR(
          "[VelkSDKAssets][RequestAllAssets]cursor [%s] does not "
          "move on",
          cursor.c_str());
      return kFailure;
    }
    // Remembered only after it passed the check, otherwise the cursor would match itself.
    cursors.push_back(cursor);
    has_cursor = true;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // The listing replaces the cache as a whole and is not merged into it, so assets gone from the
  // backend disappear here too.
  cache_ = std::move(gathered);
  ReindexLocked();
  return kSuccess;
}

// ---- property update and consumption

VelkResult VelkSDKAssets::Pimpl::AsyncUpdateAssetsProperty(
    const VelkArray<VelkAssetProperty>& list, const VelkString& user_data) {
  // The list and the user data are captured by value, because the caller's objects may be gone
  // when the task runs.
  return Start("AsyncUpdateAssetsProperty", "AsyncUpdateAssetsProperty",
               [list, user_data](Pimpl& self) {
                 self.UpdateAssetsPropertyImpl(list, user_data);
               });
}

// Moves assets to new positions, all in one request: a single id that is not cached stops it
// before anything is sent. It does not go through WithRetries, so a too-old answer goes straight
// into the event.
void VelkSDKAssets::Pimpl::UpdateAssetsPropertyImpl(
    VelkArray<VelkAssetProperty> list, VelkString user_data) {
  Task task(*this, "UpdateAssetsPropertyImpl");
  auto* event = NewEvent<velk_event::UpdateAssetsPropertyFinished>(
      velk_id_, game_id_, user_data);
  event->asset_property_list = list;
  // Built before the checks so that the QoS record describes the request even when it is refused.
  std::string text;
  for (uint32_t i = 0; i < list.size(); ++i) {
    text += Piece<100>("a_id:%" PRIu64 ",pos:%d;", list.Item(i).asset_id,
                       list.Item(i).position);
  }
  // The lambda is called on the spot. Its early returns leave only the lambda, so every outcome
  // still reaches Finish below.
  auto result = [&]() -> VelkResult {
    UpdateAssetsPropertyRequest request;
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < list.size(); ++i) {
      const VelkAssetProperty& entry = list.Item(i);
      VelkAssetInfo cached;
      if (!GetAssetInfoById(entry.asset_id, &cached)) {
        VELK_LOGF_TRACE(
            "[VelkSDKAssets][UpdateAssetsPropertyImpl] can not "
            "get asset info id :%" PRIu64,
            entry.asset_id);
        return kErrorAssetsCanNotFindAssetId;
      }
      AssetProperty* property = request.add_asset_properties();
      property->mutable_asset_item()->set_asset_id(entry.asset_id);
      // Sends the quantity as the cache has it, although this request changes nothing but the
      // position.
      property->mutable_asset_item()->set_origin_asset_num(
          Count(cached.quantity));
      property->set_position(entry.position);
      ids.push_back(entry.asset_id);
    }
    UpdateAssetsPropertyResponse reply;
    if (!task.Call("UpdateAssetsProperty", request, &reply)) {
      return kErrorAssetsRequestInvokeFailed;
    }
    if (reply.result() != 0) return ConvertAssetsServerResult(reply.result());
    return ApplyAfterSuccess(
        task.tag, ids, [&list](std::vector<VelkAssetInfo>& cache) {
          for (uint32_t i = 0; i < list.size(); ++i) {
            // Every id of the list is in `ids` and this callback removes nothing, so FirstOf finds
            // a record each time.
            FirstOf(cache, list.Item(i).asset_id)->position =
                list.Item(i).position;
          }
        });
  }();
  task.Finish(event, result, kQosPropertyUpdate, {text});
}

VelkResult VelkSDKAssets::Pimpl::AsyncDirectConsumeAssets(
    const VelkArray<VelkAssetItem>& assets, const VelkString& user_data) {
  // Repeated ids are joined before the work is posted. An overflow is passed along instead of
  // being returned here, so the caller learns of it through the event like other refusals.
  bool overflow = false;
  VelkArray<VelkAssetItem> merged = MergeAssetItems(assets, &overflow);
  return Start("AsyncDirectConsumeAssets", "AsyncDirectConsumeAssets",
               [merged, overflow, user_data](Pimpl& self) {
                 self.DirectConsumeAssetsImpl(merged, overflow, user_data);
               });
}

// Uses up quantities in one step, without the start and complete calls of a timed consumption. All
// items are checked against the cache before anything is sent, so one bad item refuses the whole
// request.
void VelkSDKAssets::Pimpl::DirectConsumeAssetsImpl(
    VelkArray<VelkAssetItem> assets, bool overflow, VelkString user_data) {
  Task task(*this, "DirectConsumeAssetsImpl");
  VELK_LOG_TRACE("[VelkSDKAssets][DirectConsumeAssetsImpl]called");
  auto* event = NewEvent<velk_event::DirectConsumeAssetsFinished>(
      velk_id_, game_id_, user_data);
  // The event shows the joined list, which may be shorter than the one the caller passed.
  event->assets = assets;
  const std::string text = ItemsText(assets, "a_id:%" PRIu64 ", num:%u;");
  VelkResult result = kSuccess;
  if (overflow) {
    VELK_LOG_TRACE(
        "[VelkSDKAssets][DirectConsumeAssetsImpl]quantity sum "
        "above 4294967295");
    result = kErrorAssetConsumeQuantityTooBig;
  } else if (assets.size() != 0 && Sum(assets) != 0) {
    // An empty list, or one whose quantities are all 0, does not get here: it finishes as kSuccess
    // with no request and no look at the cache.
    result = WithRetries(task.tag, [&]() -> VelkResult {
      DirectConsumeAssetsRequest request;
      for (uint32_t i = 0; i < assets.size(); ++i) {
        const VelkAssetItem& item = assets.Item(i);
        VelkAssetInfo cached;
        if (!GetAssetInfoById(item.asset_id, &cached)) {
          VELK_LOGF_TRACE(
              "[VelkSDKAssets][DirectConsumeAssetsImpl]can not "
              "get asset info id :%" PRIu64,
              item.asset_id);
          return kErrorAssetsCanNotFindAssetId;
        }
        // Asking for 5 of an asset with 3 cached is refused here without a request. After a reload
        // the comparison is made again with the new count.
        if (Count(cached.quantity) < Count(item.quantity)) {
          VELK_LOGF_TRACE(
              "[VelkSDKAssets][DirectConsumeAssetsImpl]asset info id "
              ":%" PRIu64
              ",Consumequantity too big,original quantity:%u, consume "
              "quantity:%u",
              item.asset_id, Count(cached.quantity), Count(item.quantity));
          return kErrorAssetConsumeQuantityTooBig;
        }
        // An asset under timed consumption has to go through AsynCompleteConsumeAsset, which
        // returns it to the normal state.
        if (cached.state == kStateInConsume) {
          VELK_LOGF_ERROR(
              "[VelkSDKAssets][DirectConsumeAssetsImpl] state is "
              "in consuming, asset info id:%" PRIu64,
              item.asset_id);
          return kErrorAssetStateConsuing;
        }
        AssetItem* sent = request.add_asset_items();
        sent->set_asset_id(item.asset_id);
        // The request carries both the cached count and the amount to take, for example 10 and 4,
        // not the remaining 6.
        sent->set_origin_asset_num(Count(cached.quantity));
        sent->set_change_asset_num(Count(item.quantity));
      }
      DirectConsumeAssetsResponse reply;
      if (VelkResult r = task.Change("DirectConsumeAssets", request, &reply);
          r != kSuccess) {
        return r;
      }
      // The callback is run before ApplyAfterSuccess returns, so capturing `assets` by reference
      // is fine.
      return ApplyAfterSuccess(
          task.tag, IdsOf(assets),
          [&assets](std::vector<VelkAssetInfo>& c) { TakeAll(c, assets); });
    });
  }
  task.Finish(event, result, kQosDirectConsume, {text});
}

VelkResult VelkSDKAssets::Pimpl::AsynStartConsumeAsset(
    uint64_t asset_id, const VelkString& user_data) {
  return Start("AsynStartConsumeAsset", "AsyncStartConsumeAsset",
               [asset_id, user_data](Pimpl& self) {
                 self.StartConsumeAssetImpl(asset_id, user_data);
               });
}

// First step of a timed consumption: it marks the asset as in consumption, which the progress and
// complete calls require. The asset only has to be cached; its current state is not examined here
// but left to the backend. There is no retry on a too-old answer.
void VelkSDKAssets::Pimpl::StartConsumeAssetImpl(uint64_t asset_id,
                                                 VelkString user_data) {
  Task task(*this, "StartConsumeAssetImpl");
  VELK_LOGF_TRACE(
      "[VelkSDKAssets][StartConsumeAssetImpl]called, "
      "asset_id:%" PRIu64,
      asset_id);
  auto* event = NewEvent<velk_event::StartConsumeAssetsFinished>(
      velk_id_, game_id_, user_data);
  event->asset_id = asset_id;
  auto result = [&]() -> VelkResult {
    VelkAssetInfo cached;
    if (!GetAssetInfoById(asset_id, &cached)) {
      VELK_LOGF_ERROR(
          "[VelkSDKAssets][StartConsumeAssetImpl] can not get "
          "asset info id:%" PRIu64,
          asset_id);
      return kErrorAssetsCanNotFindAssetId;
    }
    StartConsumeAssetRequest request;
    request.set_asset_id(asset_id);
    StartConsumeAssetResponse reply;
    if (VelkResult r = task.Change("StartConsumeAsset", request, &reply);
        r != kSuccess) {
      return r;
    }
    return ApplyAfterSuccess(task.tag, {asset_id},
                             [asset_id](std::vector<VelkAssetInfo>& c) {
                               // Without this mark the next UpdateConsumeProgressImpl would refuse
                               // the asset, since it reads the state from the cache.
                               FirstOf(c, asset_id)->state = kStateInConsume;
                             });
  }();
  task.Finish(event, result, kQosStartConsume,
              {Piece<260>("asset_id:%" PRIu64, asset_id)});
}

VelkResult VelkSDKAssets::Pimpl::AsynUpdateConsumeProgress(
    uint64_t asset_id, const VelkString& progress,
    const VelkString& user_data) {
  return Start("AsynUpdateConsumeProgress", "AsynUpdateConsumeProgress",
               [asset_id, progress, user_data](Pimpl& self) {
                 self.UpdateConsumeProgressImpl(asset_id, progress, user_data);
               });
}

// Stores a progress text for an asset whose consumption has started. The text is sent in full and
// kept in the cache after the backend has accepted it.
void VelkSDKAssets::Pimpl::UpdateConsumeProgressImpl(uint64_t asset_id,
                                                     VelkString progress,
                                                     VelkString user_data) {
  Task task(*this, "UpdateConsumeProgressImpl");
  auto* event = NewEvent<velk_event::UpdateConsumeAssetsFinished>(
      velk_id_, game_id_, user_data);
  event->asset_id = asset_id;
  const std::string text = Text(progress);
  auto result = [&]() -> VelkResult {
    // A missing text and an empty one are different: null is refused with its own error, while an
    // empty text is sent and stored like any other.
    if (progress.buf() == nullptr) {
      VELK_LOGF_TRACE(
          "[VelkSDKAssets][UpdateConsumeProgressImpl]called, "
          "asset_id:%" PRIu64 ",progress string is NULL",
          asset_id);
      return kErrorAssetsUpdateConsumeProgressNull;
    }
    VELK_LOGF_TRACE(
        "[VelkSDKAssets][UpdateConsumeProgressImpl]called, "
        "asset_id:%" PRIu64 ", progress string %s",
        asset_id, text.c_str());
    VelkAssetInfo cached;
    if (!GetAssetInfoById(asset_id, &cached)) {
      VELK_LOGF_ERROR(
          "[VelkSDKAssets][UpdateConsumeProgressImpl] can not "
          "get asset info id:%" PRIu64,
          asset_id);
      return kErrorAssetsCanNotFindAssetId;
    }
    // The state comes from the cache, so StartConsumeAssetImpl must have succeeded before, or a
    // listing must have reported the asset as in consumption.
    if (cached.state != kStateInConsume) {
      VELK_LOGF_ERROR(
          "[VelkSDKAssets][UpdateConsumeProgressImpl] state is "
          "not in consuming, asset info id:%" PRIu64,
          asset_id);
      return kErrorAssetStateNotConsuing;
    }
    UpdateConsumeProgressRequest request;
    request.set_asset_id(asset_id);
    request.set_progress(text);
    UpdateConsumeProgressResponse reply;
    // Uses Call and not Change because this method does not pass on the backend's own code: any
    // nonzero result becomes kFailure below.
    if (!task.Call("UpdateConsumeProgress", request, &reply)) {
      return kErrorAssetsRequestInvokeFailed;
    }
    VELK_LOGF_TRACE("[VelkSDKAssets][UpdateConsumeProgressImpl] ret msg %s",
                    reply.error_msg().c_str());
    if (reply.result() != 0) return kFailure;
    return ApplyAfterSuccess(task.tag, {asset_id},
                             [asset_id, &text](std::vector<VelkAssetInfo>& c) {
                               FirstOf(c, asset_id)->progress = text.c_str();
                             });
  }();
  // The record's text is cut to 259 characters, so a long progress text may be shortened there;
  // the copies in the request and the cache are not affected by this cut.
  task.Finish(
      event, result, kQosConsumeProgress,
      {text.empty() ? Piece<260>("asset_id:%" PRIu64 ";no progress", asset_id)
                    : Piece<260>("asset_id:%" PRIu64 ";progress:%s", asset_id,
                                 text.c_str())});
}

VelkResult VelkSDKAssets::Pimpl::AsynCompleteConsumeAsset(
    uint64_t asset_id, uint32_t quantity, const VelkString& user_data) {
  return Start("AsynCompleteConsumeAsset", "AsynCompleteConsumeAsset",
               [asset_id, quantity, user_data](Pimpl& self) {
                 self.CompleteConsumeAssetImpl(asset_id, quantity, user_data);
               });
}

// Last step of a timed consumption: takes the quantity and puts what is left back into the normal
// state. Cached quantity and state are read again on each try, after the reload.
void VelkSDKAssets::Pimpl::CompleteConsumeAssetImpl(uint64_t asset_id,
                                                    uint32_t quantity,
                                                    VelkString user_data) {
  Task task(*this, "CompleteConsumeAssetImpl");
  VELK_LOGF_TRACE(
      "[VelkSDKAssets][CompleteConsumeAssetImpl]called, "
      "asset_id:%" PRIu64 ", quantity:%u",
      asset_id, quantity);
  auto* event = NewEvent<velk_event::CompleteConsumeAssetsFinished>(
      velk_id_, game_id_, user_data);
  event->asset_item = VelkAssetItem{asset_id, AsField(quantity)};
  const VelkResult result = WithRetries(task.tag, [&]() -> VelkResult {
    VelkAssetInfo cached;
    if (!GetAssetInfoById(asset_id, &cached)) {
      VELK_LOGF_ERROR(
          "[VelkSDKAssets][CompleteConsumeAssetImpl] can not get "
          "asset info id:%" PRIu64,
          asset_id);
      return kErrorAssetsCanNotFindAssetId;
    }
    // The quantity is checked before the state, so a request that fails both answers
    // kErrorAssetConsumeQuantityTooBig.
    if (Count(cached.quantity) < quantity) {
      VELK_LOGF_TRACE(
          "[VelkSDKAssets][CompleteConsumeAssetImpl]asset info id "
          ":%" PRIu64
          ", Consume quantity too big,original quantity:%u, "
          "consume quantity:%u",
          asset_id, Count(cached.quantity), quantity);
      return kErrorAssetConsumeQuantityTooBig;
    }
    if (cached.state != kStateInConsume) {
      VELK_LOGF_ERROR(
          "[VelkSDKAssets][CompleteConsumeAssetImpl] state is not "
          "in consuming, asset info id:%" PRIu64,
          asset_id);
      return kErrorAssetStateNotConsuing;
    }
    CompleteConsumeAssetRequest request;
    request.mutable_asset_item()->set_asset_id(asset_id);
    request.mutable_asset_item()->set_origin_asset_num(Count(cached.quantity));
    request.mutable_asset_item()->set_change_asset_num(quantity);
    CompleteConsumeAssetResponse reply;
    if (VelkResult r = task.Change("CompleteConsumeAsset", request, &reply);
        r != kSuccess) {
      return r;
    }
    return ApplyAfterSuccess(
        task.tag, {asset_id},
        [asset_id, quantity](std::vector<VelkAssetInfo>& c) {
          VelkAssetInfo* record = FirstOf(c, asset_id);
          // Taking 2 of 2 removes the asset; taking 2 of 5 leaves 3 in the normal state. A
          // quantity of 0 on a nonempty asset keeps the count and just ends the consumption. The
          // <= also covers a count that dropped since the check above.
          if (Count(record->quantity) <= quantity) {
            RemoveAll(c, asset_id);
            return;
          }
          record->quantity = AsField(Count(record->quantity) - quantity);
          record->state = kStateNormal;
        });
  });
  task.Finish(
      event, result, kQosCompleteConsume,
      {Piece<260>("asset_id:%" PRIu64 ";quantity:%u", asset_id, quantity)});
}

// ---- exchange, split and merge

namespace {

// The checks of the assets a change takes from: cached, holding the
// quantity, and (unless `allow_in_consume`) not in consumption. Each that
// passes joins `out`.
template <typename AddItem>
VelkResult CheckSources(VelkSDKAssets::Pimpl& pimpl, const char* tag,
                        const char* verb, const VelkArray<VelkAssetItem>& items,
                        bool allow_in_consume, bool same_product,
                        const AddItem& add) {
  // 0 means that no source has set the product yet; the first source then sets it for those after
  // it.
  uint32_t product = 0;
  for (uint32_t i = 0; i < items.size(); ++i) {
    const VelkAssetItem& item = items.Item(i);
    VelkAssetInfo cached;
    if (!pimpl.GetAssetInfoById(item.asset_id, &cached)) {
      VELK_LOGF_TRACE(
          "[VelkSDKAssets][%s] can not get asset info id "
          ":%" PRIu64,
          tag, item.asset_id);
      return kErrorAssetsCanNotFindAssetId;
    }
    if (Count(cached.quantity) < Count(item.quantity)) {
      VELK_LOGF_TRACE("[VelkSDKAssets][%s]asset info id :%" PRIu64
                      ", %s quantity too big,original quantity:%u, %s "
                      "quantity:%u",
                      tag, item.asset_id, verb, Count(cached.quantity), verb,
                      Count(item.quantity));
      return kErrorAssetConsumeQuantityTooBig;
    }
    if (!allow_in_consume && cached.state == kStateInConsume) {
      VELK_LOGF_TRACE(
          "[VelkSDKAssets][%s]state is in consuming, asset info "
          "id :%" PRIu64,
          tag, item.asset_id);
      return kErrorAssetStateConsuing;
    }
    if (same_product) {
      // With products 11, 11 and 12 the third source is refused, and the log shows 11 as the last
      // product and 12 as the current one.
      if (product == 0) {
        product = cached.product_id;
      } else if (cached.product_id != product) {
        VELK_LOGF_TRACE(
            "[VelkSDKAssets][%s] different product id. "
            "last_product_id:%u,current_product_id:%u, get asset "
            "info id :%" PRIu64,
            tag, product, cached.product_id, item.asset_id);
        return kErrorAssetDifferentProductId;
      }
    }
    // Passes on the id, the cached count and the amount to take. Items added before a later source
    // fails stay in the caller's request, which the callers then drop unsent.
    add(item.asset_id, Count(cached.quantity), Count(item.quantity));
  }
  return kSuccess;
}

// The cached target of a -to change, or 7012.
VelkResult CheckTarget(VelkSDKAssets::Pimpl& pimpl, const char* tag,
                       const char* what, uint64_t target,
                       VelkAssetInfo* cached) {
  // The copy matters as much as the answer: callers send the target's cached quantity as its
  // origin count.
  if (pimpl.GetAssetInfoById(target, cached)) return kSuccess;
  VELK_LOGF_TRACE(
      "[VelkSDKAssets][%s] can not get %s asset info id "
      ":%" PRIu64,
      tag, what, target);
  return kErrorAssetsCanNotFindAssetId;
}

// `origin` is the count held before the change and `change` is the amount moved, whether it leaves
// a source or joins a target.
void Fill(AssetItem* item, uint64_t id, uint32_t origin, uint32_t change) {
  item->set_asset_id(id);
  item->set_origin_asset_num(origin);
  item->set_change_asset_num(change);
}

// Wraps a single asset as a list so that a split can share the checks in CheckSources.
VelkArray<VelkAssetItem> One(uint64_t asset_id, uint32_t quantity) {
  VelkArray<VelkAssetItem> items;
  items.push_back(VelkAssetItem{asset_id, AsField(quantity)});
  return items;
}

VelkResult CheckExchangeSources(VelkSDKAssets::Pimpl& pimpl, const char* tag,
                                const VelkArray<VelkAssetItem>& old_assets,
                                ExchangeAssetsRequest* request) {
  // The two false arguments mean that a source in consumption is refused and that the sources may
  // be of different products.
  return CheckSources(pimpl, tag, "exchange", old_assets, false, false,
                      [request](uint64_t id, uint32_t origin, uint32_t change) {
                        Fill(request->add_old_asset_items(), id, origin,
                             change);
                      });
}

// Merged assets may be in consumption but must be of one product.
VelkResult CheckMergeSources(VelkSDKAssets::Pimpl& pimpl, const char* tag,
                             const VelkArray<VelkAssetItem>& sources,
                             MergeAssetRequest* request) {
  return CheckSources(pimpl, tag, "merge", sources, true, true,
                      [request](uint64_t id, uint32_t origin, uint32_t change) {
                        Fill(request->add_src_asset_items(), id, origin,
                             change);
                      });
}

// The checks of a split's source, filling its item of the request: no value
// to send the request, else the answer at once (a split of nothing answers
// 0 unsent, though its source must be cached).
std::optional<VelkResult> CheckSplitSource(VelkSDKAssets::Pimpl& pimpl,
                                           const char* tag, uint64_t source,
                                           uint32_t to_quantity,
                                           SplitAssetRequest* request) {
  VelkAssetInfo cached;
  if (!pimpl.GetAssetInfoById(source, &cached)) {
    VELK_LOGF_TRACE(
        "[VelkSDKAssets][%s] can not get asset info "
        "id :%" PRIu64,
        tag, source);
    return kErrorAssetsCanNotFindAssetId;
  }
  // Comes after the lookup and before the state check, so a split of nothing succeeds even while
  // the source is in consumption.
  if (to_quantity == 0) return kSuccess;
  VelkResult checked = CheckSources(
      pimpl, tag, "split", One(source, to_quantity), false, false,
      [request](uint64_t id, uint32_t origin, uint32_t change) {
        Fill(request->mutable_src_asset_item(), id, origin, change);
      });
  if (checked != kSuccess) return checked;
  // No value means the request has been filled in and can be sent.
  return std::nullopt;
}

}  // namespace

VelkResult VelkSDKAssets::Pimpl::AsyncExchangeAssets(
    const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
    const VelkString& user_data) {
  return Start("AsyncExchangeAssets", "AsyncExchangeAssets",
               [old_assets, to, user_data](Pimpl& self) {
                 self.ExchangeAssetsImpl(old_assets, to, user_data);
               });
}

// Gives up the old assets for a new one of product `to`. The backend chooses the new id, so the
// cache can add the record only after the reply.
void VelkSDKAssets::Pimpl::ExchangeAssetsImpl(
    VelkArray<VelkAssetItem> old_assets, VelkProductItem to,
    VelkString user_data) {
  Task task(*this, "ExchangeAssetsImpl");
  auto* event = NewEvent<velk_event::ExchangeAssetsFinished>(velk_id_, game_id_,
                                                             user_data);
  event->old_assets = old_assets;
  event->to_product_info = to;
  const VelkResult result = WithRetries(task.tag, [&]() -> VelkResult {
    // Built inside the lambda so that each try starts empty; a request kept across tries would
    // gather the source items twice.
    ExchangeAssetsRequest request;
    VelkResult checked =
        CheckExchangeSources(*this, task.tag, old_assets, &request);
    if (checked != kSuccess) return checked;
    request.mutable_to_product_item()->set_product_id(to.product_id);
    request.mutable_to_product_item()->set_product_num(Count(to.quantity));
    ExchangeAssetsResponse reply;
    if (VelkResult r = task.Change("ExchangeAssets", request, &reply);
        r != kSuccess) {
      return r;
    }
    const uint64_t new_id = reply.new_asset_id();
    // Set as soon as the backend has accepted the change, so the event carries the new id even if
    // the cache has to be reloaded instead of edited.
    event->new_asset_id = new_id;
    return ApplyAfterSuccess(
        task.tag, IdsOf(old_assets),
        [&old_assets, &to, new_id](std::vector<VelkAssetInfo>& c) {
          TakeAll(c, old_assets);
          // Added after the sources were taken, under the same hold of the lock, so readers see
          // either the old assets or the finished exchange.
          c.push_back(NewRecord(new_id, to.product_id, Count(to.quantity)));
        });
  });
  // The event's new id is read while the arguments are built, hence before Finish passes the event
  // on.
  task.Finish(event, result, kQosExchange,
              {ItemsText(old_assets, "a_id:%" PRIu64 ",num:%u;"),
               Piece<260>("p_id:%u,num:%u;new_aid:%" PRIu64, to.product_id,
                          Count(to.quantity),
                          static_cast<uint64_t>(event->new_asset_id))});
}

VelkResult VelkSDKAssets::Pimpl::AsyncExchangeAssetsTo(
    const VelkArray<VelkAssetItem>& old_assets, const VelkProductItem& to,
    const uint64_t& add_to, const VelkString& user_data) {
  // The id arrives by reference; its value is copied now because the caller's variable may be gone
  // when the task runs.
  const uint64_t target = add_to;
  return Start("AsyncExchangeAssetsTo", "AsyncExchangeAssetsTo",
               [old_assets, to, target, user_data](Pimpl& self) {
                 self.ExchangeAssetsToImpl(old_assets, to, target, user_data);
               });
}

// Calls the same backend method as ExchangeAssetsImpl, but the result goes to an existing asset,
// so no new id is read from the reply.
void VelkSDKAssets::Pimpl::ExchangeAssetsToImpl(
    VelkArray<VelkAssetItem> old_assets, VelkProductItem to, uint64_t add_to,
    VelkString user_data) {
  Task task(*this, "ExchangeAssetsToImpl");
  auto* event = NewEvent<velk_event::ExchangeAssetsToFinished>(
      velk_id_, game_id_, user_data);
  event->old_assets = old_assets;
  event->to_product_info = to;
  event->exchange_to_asset_id = add_to;
  const VelkResult result = WithRetries(task.tag, [&]() -> VelkResult {
    ExchangeAssetsRequest request;
    VelkResult checked =
        CheckExchangeSources(*this, task.tag, old_assets, &request);
    VelkAssetInfo target;
    if (checked == kSuccess) {
      // The target is looked up only once the sources have passed, so an error in a source is the
      // one reported.
      checked = CheckTarget(*this, task.tag, "to", add_to, &target);
    }
    if (checked != kSuccess) return checked;
    // This field takes the place of to_product_item: the request names the target asset and the
    // amount to add, while the product id appears just in the event and the QoS text.
    Fill(request.mutable_add_to_exist_asset_item(), add_to,
         Count(target.quantity), Count(to.quantity));
    ExchangeAssetsResponse reply;
    if (VelkResult r = task.Change("ExchangeAssets", request, &reply);
        r != kSuccess) {
      return r;
    }
    // The target is among the needed ids, so a target that left the cache meanwhile leads to a
    // reload and not to a lost addition.
    return ApplyAfterSuccess(
        task.tag, IdsAndTarget(old_assets, add_to),
        [&old_assets, &to, add_to](std::vector<VelkAssetInfo>& c) {
          TakeAll(c, old_assets);
          AddTo(c, add_to, Count(to.quantity));
        });
  });
  task.Finish(event, result, kQosExchangeTo,
              {ItemsText(old_assets, "a_id:%" PRIu64 ",num:%u;"),
               Piece<260>("p_id:%u,num:%u;to_aid:%" PRIu64, to.product_id,
                          Count(to.quantity), add_to)});
}

VelkResult VelkSDKAssets::Pimpl::AsynSplitAsset(uint64_t source,
                                                uint32_t to_quantity,
                                                const VelkString& user_data) {
  return Start("AsynSplitAsset", "AsynSplitAsset",
               [source, to_quantity, user_data](Pimpl& self) {
                 self.SplitAssetImpl(source, to_quantity, user_data);
               });
}

VelkResult VelkSDKAssets::Pimpl::AsynSplitAssetTo(uint64_t source,
                                                  uint32_t to_quantity,
                                                  uint64_t add_to,
                                                  const VelkString& user_data) {
  return Start("AsynSplitAssetTo", "AsynSplitAssetTo",
               [source, to_quantity, add_to, user_data](Pimpl& self) {
                 self.SplitAssetToImpl(source, to_quantity, add_to, user_data);
               });
}

// Moves part of an asset into a new one. Splitting 4 off an asset of 10 leaves 6 and adds a fresh
// record of 4 with the same product and expiry.
void VelkSDKAssets::Pimpl::SplitAssetImpl(uint64_t source, uint32_t to_quantity,
                                          VelkString user_data) {
  Task task(*this, "SplitAssetImpl");
  VELK_LOGF_TRACE("[VelkSDKAssets][SplitAssetImpl]called, asset_id:%" PRIu64
                  ", to_quantity:%u",
                  source, to_quantity);
  auto* event =
      NewEvent<velk_event::SplitAssetsFinished>(velk_id_, game_id_, user_data);
  event->source_asset = source;
  event->to_quantity = AsField(to_quantity);
  const VelkResult result = WithRetries(task.tag, [&]() -> VelkResult {
    SplitAssetRequest request;
    // Tests whether an answer is present, not which one it is: a stored kSuccess, as for a split
    // of nothing, also ends the try without a request.
    if (std::optional<VelkResult> answer =
            CheckSplitSource(*this, task.tag, source, to_quantity, &request)) {
      return *answer;
    }
    SplitAssetResponse reply;
    if (VelkResult r = task.Change("SplitAsset", request, &reply);
        r != kSuccess) {
      return r;
    }
    const uint64_t new_id = reply.new_asset_id();
    event->new_asset_id = new_id;
    return ApplyAfterSuccess(
        task.tag, {source},
        [source, to_quantity, new_id](std::vector<VelkAssetInfo>& c) {
          // Copied before TakeFrom, because splitting off the full quantity removes the source's
          // record and a pointer to it would no longer be valid.
          const VelkAssetInfo like = *FirstOf(c, source);
          TakeFrom(c, source, to_quantity);
          AddFresh(c, like, new_id, to_quantity);
        });
  });
  task.Finish(
      event, result, kQosSplit,
      {Piece<260>("asset_id:%" PRIu64 ";quantity:%u;new_asset_id:%" PRIu64,
                  source, to_quantity,
                  static_cast<uint64_t>(event->new_asset_id))});
}

// Like SplitAssetImpl, but the amount joins an existing asset and no record is created.
void VelkSDKAssets::Pimpl::SplitAssetToImpl(uint64_t source,
                                            uint32_t to_quantity,
                                            uint64_t add_to,
                                            VelkString user_data) {
  Task task(*this, "SplitAssetToImpl");
  VELK_LOGF_TRACE("[VelkSDKAssets][SplitAssetToImpl]called, asset_id:%" PRIu64
                  ", to_quantity:%u, add_to_asset:%" PRIu64,
                  source, to_quantity, add_to);
  auto* event = NewEvent<velk_event::SplitAssetsToFinished>(velk_id_, game_id_,
                                                            user_data);
  event->source_asset = source;
  event->to_quantity = AsField(to_quantity);
  event->split_to_asset_id = add_to;
  const VelkResult result = WithRetries(task.tag, [&]() -> VelkResult {
    SplitAssetRequest request;
    // This runs before the target is looked up, so a split of nothing succeeds even if the target
    // is not cached.
    if (std::optional<VelkResult> answer =
            CheckSplitSource(*this, task.tag, source, to_quantity, &request)) {
      return *answer;
    }
    VelkAssetInfo target;
    if (VelkResult checked =
            CheckTarget(*this, task.tag, "exist", add_to, &target);
        checked != kSuccess) {
      return checked;
    }
    // The target's cached count and the amount to add go out together, for example 3 and 4 for a
    // target that will hold 7.
    Fill(request.mutable_add_to_exist_asset_item(), add_to,
         Count(target.quantity), to_quantity);
    SplitAssetResponse reply;
    if (VelkResult r = task.Change("SplitAsset", request, &reply);
        r != kSuccess) {
      return r;
    }
    return ApplyAfterSuccess(
        task.tag, {source, add_to},
        [source, to_quantity, add_to](std::vector<VelkAssetInfo>& c) {
          // Both steps run under one hold of the lock, so no reader sees the amount missing from
          // the source and not yet in the target.
          TakeFrom(c, source, to_quantity);
          AddTo(c, add_to, to_quantity);
        });
  });
  task.Finish(
      event, result, kQosSplitTo,
      {Piece<260>("asset_id:%" PRIu64 ";quantity:%u;to_asset_id:%" PRIu64,
                  source, to_quantity, add_to)});
}

VelkResult VelkSDKAssets::Pimpl::AsynMergeAsset(
    const VelkArray<VelkAssetItem>& sources, const VelkString& user_data) {
  bool overflow = false;
  // With repeated ids joined, the callback in MergeAssetImpl meets each source once and can read
  // its record before taking from it.
  VelkArray<VelkAssetItem> merged = MergeAssetItems(sources, &overflow);
  return Start("AsynMergeAsset", "AsynMergeAsset",
               [merged, overflow, user_data](Pimpl& self) {
                 self.MergeAssetImpl(merged, overflow, user_data);
               });
}

VelkResult VelkSDKAssets::Pimpl::AsyncMergeAssetTo(
    const VelkArray<VelkAssetItem>& sources, uint64_t add_to,
    const VelkString& user_data) {
  bool overflow = false;
  VelkArray<VelkAssetItem> merged = MergeAssetItems(sources, &overflow);
  return Start("AsyncMergeAssetTo", "AsyncMergeAssetTo",
               [merged, overflow, add_to, user_data](Pimpl& self) {
                 self.MergeAssetToImpl(merged, overflow, add_to, user_data);
               });
}

// Joins sources of one product into a new asset that holds their sum. Sources need not be used up:
// an amount not asked for stays in its own record.
void VelkSDKAssets::Pimpl::MergeAssetImpl(VelkArray<VelkAssetItem> sources,
                                          bool overflow, VelkString user_data) {
  Task task(*this, "MergeAssetImpl");
  VELK_LOG_TRACE("[VelkSDKAssets][MergeAssetImpl]called");
  auto* event =
      NewEvent<velk_event::MergeAssetsFinished>(velk_id_, game_id_, user_data);
  event->source_assets = sources;
  const uint64_t sum = Sum(sources);
  // Preset to the answer for a total that is too large, which stands if the branch below is
  // skipped.
  VelkResult result = kErrorAssetConsumeQuantityTooBig;
  // Both tests are needed. Two assets of 3000000000 each set no overflow flag, but their sum of
  // 6000000000 is too large. A single id whose amounts ran over was capped at 4294967295, which
  // passes the sum test, so only the flag reveals it.
  if (!overflow && sum <= std::numeric_limits<uint32_t>::max()) {
    result = WithRetries(task.tag, [&]() -> VelkResult {
      MergeAssetRequest request;
      VelkResult checked =
          CheckMergeSources(*this, task.tag, sources, &request);
      if (checked != kSuccess) return checked;
      MergeAssetResponse reply;
      if (VelkResult r = task.Change("MergeAsset", request, &reply);
          r != kSuccess) {
        return r;
      }
      const uint64_t new_id = reply.new_asset_id();
      event->new_asset_id = new_id;
      return ApplyAfterSuccess(
          task.tag, IdsOf(sources),
          [&sources, sum, new_id](std::vector<VelkAssetInfo>& c) {
            VelkAssetInfo last;
            for (uint32_t i = 0; i < sources.size(); ++i) {
              // Copied before the take, which may remove the record. After the loop `last` is the
              // final source in the list, so the new record gets its expiry; the product was the
              // same for all sources when they were checked.
              last = *FirstOf(c, sources.Item(i).asset_id);
              TakeFrom(c, sources.Item(i).asset_id,
                       Count(sources.Item(i).quantity));
            }
            AddFresh(c, last, new_id, sum);
          });
    });
  }
  task.Finish(event, result, kQosMerge,
              {ItemsText(sources, "a_id:%" PRIu64 ",num:%u;"),
               Piece<260>("new_aid:%" PRIu64 ";",
                          static_cast<uint64_t>(event->new_asset_id))});
}

// Like MergeAssetImpl, but the sum joins an existing asset, so the target's own quantity counts
// toward the limit as well.
void VelkSDKAssets::Pimpl::MergeAssetToImpl(VelkArray<VelkAssetItem> sources,
                                            bool overflow, uint64_t add_to,
                                            VelkString user_data) {
  Task task(*this, "MergeAssetToImpl");
  VELK_LOG_TRACE("[VelkSDKAssets][MergeAssetToImpl]called");
  auto* event = NewEvent<velk_event::MergeAssetsToFinished>(velk_id_, game_id_,
                                                            user_data);
  event->source_assets = sources;
  event->merge_to_asset_id = add_to;
  const uint64_t sum = Sum(sources);
  VelkResult result = kErrorAssetConsumeQuantityTooBig;
  if (!overflow && sum <= std::numeric_limits<uint32_t>::max()) {
    result = WithRetries(task.tag, [&]() -> VelkResult {
      MergeAssetRequest request;
      VelkResult checked =
          CheckMergeSources(*this, task.tag, sources, &request);
      VelkAssetInfo target;
      if (checked == kSuccess) {
        checked = CheckTarget(*this, task.tag, "to", add_to, &target);
      }
      if (checked != kSuccess) return checked;
      // `sum` is 64 bits wide, so this addition cannot wrap: a target of 4294967290 and a sum of
      // 10 is refused. It is repeated on each try because a reload may change the target's count.
      if (Count(target.quantity) + sum > std::numeric_limits<uint32_t>::max()) {
        VELK_LOGF_TRACE("[VelkSDKAssets][%s]merged quantity above 4294967295",
                        task.tag);
        return kErrorAssetConsumeQuantityTooBig;
      }
      // The cast loses nothing, since the sum was checked against the 32-bit limit before the
      // tries began.
      Fill(request.mutable_add_to_exist_asset_item(), add_to,
           Count(target.quantity), static_cast<uint32_t>(sum));
      MergeAssetResponse reply;
      if (VelkResult r = task.Change("MergeAsset", request, &reply);
          r != kSuccess) {
        return r;
      }
      return ApplyAfterSuccess(
          task.tag, IdsAndTarget(sources, add_to),
          [&sources, sum, add_to](std::vector<VelkAssetInfo>& c) {
            TakeAll(c, sources);
            AddTo(c, add_to, sum);
          });
    });
  }
  // Reports the same operation number as a merge into a new asset; the second text tells them
  // apart, with to_aid here and new_aid there.
  task.Finish(event, result, kQosMerge,
              {ItemsText(sources, "a_id:%" PRIu64 ",num:%u;"),
               Piece<260>("to_aid:%" PRIu64, add_to)});
}

// ---- the portable text

VelkResult VelkSDKAssets::Pimpl::SerializeAssetsToBuffer(VelkString* buffer) {
  if (buffer == nullptr) return kErrorInvalidParam;
  // The ids are copied in a scope of their own because the overload called below takes lock_
  // again, and holding it across that call would block forever. An asset removed between the two
  // steps is simply left out of the text.
  VelkArray<VelkAssetID> ids;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const VelkAssetInfo& record : cache_) ids.push_back(record.asset_id);
  }
  return SerializeAssetsToBuffer(ids, buffer);
}

VelkResult VelkSDKAssets::Pimpl::SerializeAssetsToBuffer(
    const VelkArray<VelkAssetID>& ids, VelkString* buffer) {
  if (buffer == nullptr) return kErrorInvalidParam;
  // The text names its player, so it is written only while the signed-in user is the one this
  // object was made for.
  const uint64_t user = outside_.signed_in_user();
  if (user != velk_id_) return kErrorAssetsVelkIdInvalid;
  velk_serialized_assets::VelkUserAssetsInfoMessage message;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (uint32_t i = 0; i < ids.size(); ++i) {
      for (const VelkAssetInfo& record : cache_) {
        // The entries follow the order of `ids`. An id that is not cached adds nothing and is not
        // reported as an error.
        if (record.asset_id != ids.Item(i)) continue;
        auto* entry = message.add_assets_list();
        // Product, id, quantity, state and expiry are written; position, progress and origin are
        // not, so they are absent after reading the text back.
        entry->set_product_class_id(record.product_id);
        entry->set_asset_id(record.asset_id);
        // The text keeps the field's 32 bits in its signed slot.
        entry->set_quantity(static_cast<int32_t>(record.quantity));
        entry->set_state(record.state);
        entry->set_expire_time(record.expire_time);
      }
    }
  }
  // Version, game and player are compared when the text is read back, so raising this number also
  // calls for a change in DeserializeAssetsFromBuffer.
  message.set_version(1);
  message.set_serializ_time(static_cast<uint32_t>(std::time(nullptr)));
  message.set_game_id(game_id_);
  message.set_velk_id(user);
  // The message is serialized, then encrypted, then written as Base64; reading undoes these steps
  // in the opposite order. The output buffer is assigned only after all of them have worked.
  std::string bytes;
  if (!message.SerializeToString(&bytes)) {
    VELK_LOG_TRACE("[Assets]serialize fail");
    return kFailure;
  }
  // An inventory of no assets still encodes its header fields, so the
  // cipher always gets bytes.
  if (!EncryptString(&bytes)) {
    VELK_LOG_TRACE("[Assets]encode fail");
    return kFailure;
  }
  *buffer = Base64Encode(bytes.data(), bytes.size()).c_str();
  return kSuccess;
}

// Reads a text made by SerializeAssetsToBuffer into the caller's array. It uses neither the cache
// nor lock_ and sends nothing to the backend, so the records show the state at the time of
// writing.
VelkResult VelkSDKAssets::Pimpl::DeserializeAssetsFromBuffer(
    VelkID owner, const VelkString& buffer, VelkArray<VelkAssetInfo>* assets) {
  if (assets == nullptr) return kErrorInvalidParam;
  const std::string text = Text(buffer);
  // Checked before decoding, so an oversized text is refused without the work of decoding and
  // decrypting it.
  if (text.size() > outside_.max_text_bytes) {
    VELK_LOGF_TRACE("[Assets]decode fail, text of %zu bytes", text.size());
    return kErrorInvalidParam;
  }
  std::string bytes = Base64Decode(text);
  if (!DecryptString(&bytes)) {
    VELK_LOG_TRACE("[Assets]decode fail");
    return kErrorInvalidParam;
  }
  // The text proves nothing about who owns the assets; it only has to be
  // one this library wrote for this player and game.
  velk_serialized_assets::VelkUserAssetsInfoMessage message;
  // Bytes that do not parse and a text made for another player, game or version get the same
  // answer, so the result does not tell which test failed.
  if (!message.ParseFromString(bytes) || message.velk_id() != owner.get_id() ||
      message.version() != 1 || message.game_id() != game_id_) {
    return kErrorAssetsTextNotOwned;
  }
  for (const auto& entry : message.assets_list()) {
    VelkAssetInfo record;
    record.asset_id = entry.asset_id();
    record.product_id = static_cast<uint32_t>(entry.product_class_id());
    // Undoes the signed storage used when writing: 4294967295 was stored as -1 and the cast brings
    // back 4294967295.
    record.quantity = static_cast<uint32_t>(entry.quantity());
    record.state = entry.state();
    record.expire_time = entry.expire_time();
    // Records are added after whatever the array already holds. If an append fails, those added
    // before it stay, so the array should not be used as a full list unless the answer is
    // kSuccess.
    if (!assets->push_back(record)) return kFailure;
  }
  return kSuccess;
}

}  // namespace velk
