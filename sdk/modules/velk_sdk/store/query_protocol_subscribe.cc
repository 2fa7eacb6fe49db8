// The manager's wish-play subscription state: the player's subscribed games,
// downloaded once from the subscription service and kept for the process.
#include <cinttypes>
#include <string>

#include "sdk/common/json_text.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/query_protocol_json.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr_pimpl.h"

namespace velk {

namespace {

// Joined directly to the endpoint, so it needs its leading slash.
constexpr char kSubscribePath[] =
    "/accumulate_count/fcg-bin/query_subitem_list.fcg";

}  // namespace

// Replaces the default address with one from outside. It must already hold a query part, because
// the download adds its timestamp with "&": "...?xkqid=900" is fetched as
// "...?xkqid=900&timestamp=1700000000".
void QueryProtocolMgr::Pimpl::SetQuerySubscribeStateUrl(
    const std::string& url) {
  VELK_LOGF_TRACE("[QueryProtocolMgr]SetQuerySubscribeStateUrl, url = [%s]",
                  url.c_str());
  // An empty address is refused and leaves the stored one in force.
  if (url.empty()) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]SetQuerySubscribeStateUrl, input param is invalid");
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  subscribe_info_url_ = url;
}

// Returns a copy made under the lock, so the caller's string stays valid if the address is
// replaced. Empty until an address is set or the first download builds the default.
std::string QueryProtocolMgr::Pimpl::subscribe_info_url() {
  std::lock_guard<std::mutex> hold(lock_);
  return subscribe_info_url_;
}

// Answers from the games in memory and downloads only while there are none. An empty set looks the
// same as one not yet downloaded, so a player without subscriptions is asked about at every call;
// after one game is stored, no further download is made from here.
VelkResult QueryProtocolMgr::Pimpl::SyncQuerySubscribeWishPlayState(
    uint64_t game_id, bool* is_subscribed) {
  if (game_id == 0 || is_subscribed == nullptr) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]SyncQuerySubscribeWishPlayState, input param is "
        "invalid");
    return kErrorInvalidParam;
  }
  *is_subscribed = false;
  // The lock covers just this look at the set. It must be free before the download, which takes
  // the same non-recursive mutex itself.
  bool empty = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    empty = subscribed_games_.empty();
  }
  if (empty) {
    int32_t code = DoQuerySubscribeWishPlayState();
    if (code != 0) {
      VELK_LOGF_ERROR(
          "[QueryProtocolMgr]SyncQuerySubscribeWishPlayState, query subscribe "
          "state failed[%u]",
          static_cast<uint32_t>(code));
      // `is_subscribed` was set to false above, so a failed download does not leave the caller's
      // old value behind.
      return static_cast<VelkResult>(code);
    }
  }
  // Taken again because the download may just have filled the set. If it is still empty, the
  // answer is false with kSuccess.
  std::lock_guard<std::mutex> hold(lock_);
  if (subscribed_games_.count(game_id) != 0) {
    VELK_LOGF_TRACE(
        "[VelkGame]SyncQuerySubscribeWishPlayState, game_id = [%" PRIu64
        "], is subscribed",
        game_id);
    *is_subscribed = true;
  }
  return kSuccess;
}

// Returns 0 once the list is parsed, kErrorNetworkError without a full answer, kFailure for a body
// that does not parse, and otherwise the HTTP status itself, such as 404.
int32_t QueryProtocolMgr::Pimpl::DoQuerySubscribeWishPlayState() {
  const int64_t now = outside_.wall_clock_s();
  std::string address;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (subscribe_info_url_.empty()) {
      VELK_LOG_ERROR(
          "[QueryProtocolMgr]DoQuerySubscribeWishPlayState, "
          "subscribe_info_url_ is empty");
      // Built on first use and kept, so the account number read now stays in the address until
      // another one is set.
      subscribe_info_url_ =
          outside_.subscribe_endpoint + kSubscribePath +
          "?xkqid=" + std::to_string(outside_.platform_account()) +
          "&item=3&version=1";
    }
    // Copied out so that the slow request below runs without the lock.
    address = subscribe_info_url_;
  }
  HttpRequestInfo request;
  request.request_type = 1;
  // The timestamp goes on the request's own URL, not the stored address; otherwise each download
  // would add one more.
  request.url =
      address + "&timestamp=" + std::to_string(static_cast<int32_t>(now));
  // The list decides what the game is told about the player: it must come
  // from the verified service itself.
  request.https_only = true;
  HttpResponseInfo response;
  // No answer at all, or one cut short, is a network failure, not a player
  // without subscriptions.
  if (!outside_.http(request, &response) || response.response_code <= 0) {
    VELK_LOGF_ERROR(
        "[QueryProtocolMgr]DoQuerySubscribeWishPlayState, error code = [%d]",
        response.response_code);
    return kErrorNetworkError;
  }
  // Only 200 has its body read; another status, even 204, is returned as the error code below.
  if (response.response_code == 200) {
    if (!ParseQuerySubscribeWishPlayStateResult(response.body)) {
      VELK_LOG_ERROR(
          "[QueryProtocolMgr]DoQuerySubscribeWishPlayState, parse response "
          "data failed");
      return kFailure;
    }
    size_t count = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      count = subscribed_games_.size();
    }
    VELK_LOGF_TRACE(
        "[QueryProtocolMgr]DoQuerySubscribeWishPlayState, size = [%u] ",
        static_cast<uint32_t>(count));
    return kSuccess;
  }
  VELK_LOGF_ERROR(
      "[QueryProtocolMgr]DoQuerySubscribeWishPlayState, error code = [%d]",
      response.response_code);
  return static_cast<VelkResult>(response.response_code);
}

// Adds the body's games to the set and removes none. Each return of false comes before the first
// insert, so a bad body leaves the set as it was.
bool QueryProtocolMgr::Pimpl::ParseQuerySubscribeWishPlayStateResult(
    const std::string& body) {
  VELK_LOGF_TRACE(
      "[QueryProtocolMgr]ParseQuerySubscribeWishPlayStateResult, json_param = "
      "[%s] ",
      body.c_str());
  if (body.empty()) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]ParseQuerySubscribeWishPlayStateResult, input param "
        "is invalid");
    return false;
  }
  Json::Value root;
  if (!ParseJsonText(body, &root)) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]ParseQuerySubscribeWishPlayStateResult, json parse "
        "failed");
    return false;
  }
  // An array or a plain value must stop here, as JsonCpp allows `isMember` only on an object or
  // null. A null root passes and is refused below for lacking the list.
  if (!root.isObject() && !root.isNull()) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]ParseQuerySubscribeWishPlayStateResult, json is "
        "invalid");
    return false;
  }
  const Json::Value& doc = root;
  const Json::Value* list =
      doc.isMember("sub_item_list") ? &doc["sub_item_list"] : nullptr;
  // A missing, null or object list is an error, which keeps it apart from a player with no games.
  if (list == nullptr || list->isNull() || list->isObject()) {
    VELK_LOG_ERROR(
        "[QueryProtocolMgr]ParseQuerySubscribeWishPlayStateResult, no "
        "sub_item_list value");
    return false;
  }
  // Any other value that is not an array, such as 5, counts as an empty list and parses.
  if (!list->isArray()) return true;
  for (const Json::Value& item : *list) {
    // A fraction is cut off and ids past 32 bits stay whole: 12.9 becomes 12, and 4294967296 stays
    // 4294967296.
    uint64_t game_id = JsonGameId(item);
    VELK_LOGF_TRACE(
        "[QueryProtocolMgr]ParseQuerySubscribeWishPlayStateResult, game_id = "
        "[%" PRIu64 "]",
        game_id);
    std::lock_guard<std::mutex> hold(lock_);
    // A game listed twice changes nothing, since the look-up asks only whether the count is
    // nonzero.
    subscribed_games_.insert(game_id);
  }
  return true;
}

}  // namespace velk
