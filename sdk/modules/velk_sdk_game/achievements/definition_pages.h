// The paged download of definitions through "AchievementServer.GetStats",
// shared by the achievement and the statistics definitions: pages of
// `page_size` from id 0 until a short page, each under a new session GUID.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_DEFINITION_PAGES_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_DEFINITION_PAGES_H_

#include <cstdint>
#include <string>

#include "sdk/common/velk_log.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {

// How one download went, as its QoS record carries it.
struct DefinitionDownload {
  VelkResult result = kSuccess;
  int call_code = 0;    // the last page's failure code
  int32_t retcode = 0;  // 1 when no reply arrived, else the last page's
  uint32_t total = 0;   // definitions read
};

// What a download names itself in its log lines, and the result of a page
// the backend refused.
struct DefinitionKind {
  const char* request_tag;  // "[Stats]RequestStatsMeta"
  const char* item_tag;     // "[Stats]StatsMeta"
  VelkResult refused;
};

// `ask(GetStatsRequest*)` answers the page request to fill (game, start,
// limit are set here); `page_of(const GetStatsResponse&)` answers the page
// of the reply, null when the reply has none; `items_of(page)` its
// definitions; `take(definition)` keeps one. A reply without its page
// is a refused page: taking it as an empty, complete download would wipe
// every definition.
template <typename Ask, typename PageOf, typename ItemsOf, typename Take>
DefinitionDownload DownloadDefinitionPages(const AchievementOutside& outside,
                                           const DefinitionKind& kind,
                                           uint64_t game_id, uint32_t page_size,
                                           Ask ask, PageOf page_of,
                                           ItemsOf items_of, Take take) {
  DefinitionDownload download;
  for (uint32_t start_id = 0;; start_id += page_size) {
    service::ServiceCall call(outside);
    GetStatsRequest request;
    call.Stamp(request.mutable_stamp());
    auto* meta_req = ask(&request);
    meta_req->set_gameid(game_id);
    meta_req->set_start_id(start_id);
    meta_req->set_limit(page_size);
    const std::string& guid = call.guid();
    VELK_LOGF_TRACE("%s stamp[%s]", kind.request_tag, guid.c_str());

    GetStatsResponse response;
    const bool ok = call.Call("AchievementServer.GetStats", request, &response);
    download.call_code = call.failure_code();
    if (!ok) {
      VELK_LOGF_ERROR("%s, invoke failed[%d], stamp[%s]", kind.request_tag,
                      download.call_code, guid.c_str());
      download.retcode = 1;
      download.result = kErrorNetworkError;
      break;
    }
    const auto* page = page_of(response);
    download.retcode =
        page != nullptr ? page->retcode() : static_cast<int32_t>(kind.refused);
    if (download.retcode != 0) {
      VELK_LOGF_ERROR("%s, result failed[%d], stamp[%s]", kind.request_tag,
                      download.retcode, guid.c_str());
      download.result = kind.refused;
      break;
    }
    VELK_LOGF_TRACE("%s stamp=%s, req=%s, rsp=%s", kind.request_tag,
                    guid.c_str(), request.ShortDebugString().c_str(),
                    response.ShortDebugString().c_str());
    const auto& items = items_of(*page);
    download.total += static_cast<uint32_t>(items.size());
    for (const auto& meta : items) {
      VELK_LOGF_TRACE("%s response, stamp[%s], meta[%s]", kind.item_tag,
                      guid.c_str(), meta.ShortDebugString().c_str());
      take(meta);
    }
    if (items.size() < static_cast<int>(page_size)) break;
  }
  return download;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_DEFINITION_PAGES_H_
