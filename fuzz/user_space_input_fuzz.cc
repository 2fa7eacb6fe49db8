// What reaches the user-space helper from outside: the service's replies
// (items, vote tallies), an item cache file, the platform's settings lists,
// its subscription notices and its page templates. The first byte picks the
// kind of input.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"

namespace {

// Volatile, so the compiler must keep each store and the work that yields its value.
volatile size_t sink;

// Built at the first subscription notice and kept for the process, so later notices meet the same
// helper.
velk::UserSpaceBaseHelper::Pimpl& Helper() {
  static auto pimpl = [] {
    velk::UserSpaceOutside outside;
    outside.tick_ms = [] { return 1u; };
    // Drops the task: work the helper posts does not run here, only what it does within the call
    // itself.
    outside.post = [](std::function<void()>) {};
    outside.report_qos = [](const velk::qos::QosRecord&) {};
    // Owns the event, so the id has to be read before the delete.
    outside.fire_event = [](int32_t, velk::EventBase* event) {
      sink = sink + static_cast<size_t>(event->get_event_id());
      delete event;
    };
    outside.offline = [] { return false; };
    outside.sdk_type = [] { return 1; };
    outside.log = [](int, const std::string& line) { sink = line.size(); };
    return std::make_shared<velk::UserSpaceBaseHelper::Pimpl>(outside);
  }();
  return *pimpl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {  // an item cache file, merged over a published item
      velk::SpaceWorkItem item;
      if (!item.ParseFromString(body)) return 0;
      velk::ClearDefaultOnlyRepeatedFields(&item);
      velk::SpaceWorkItem published;
      published.set_sw_id(item.sw_id());
      // Gives the published item a tag of its own, so an input that carries tags is merged over a
      // field that is already filled.
      published.add_tags("old");
      velk::MergeSpaceWorkItemFields(item, &published);
      sink = published.ByteSizeLong() + velk::DumpWithoutSecrets(item).size();
      break;
    }
    case 1: {
      velk::QueryItemsResponse reply;
      if (!reply.ParseFromString(body)) return 0;
      sink = velk::DumpWithoutSecrets(reply).size();
      break;
    }
    case 2: {
      velk::GetScoreStatsResponse reply;
      if (!reply.ParseFromString(body)) return 0;
      size_t total = 0;
      for (const auto& work : reply.stats()) {
        for (const auto& stat : work.stats()) {
          // Summed as size_t, where large scores wrap around instead of overflowing a signed type.
          total += static_cast<size_t>(stat.score()) + stat.player_number();
        }
      }
      sink = total;
      break;
    }
    case 3: {  // "sw_subscriptions" or "spacework_incheck_query_list"
      Json::Value value;
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      std::string errors;
      if (!reader->parse(body.data(), body.data() + body.size(), &value,
                         &errors)) {
        return 0;
      }
      std::vector<uint64_t> ids;
      // Json::Value::get may be called only on an object or null, so arrays and plain values skip
      // this step. An object without "ids" passes a null value on.
      if (value.isObject()) {
        velk::ParseSpaceWorkIdTexts(value.get("ids", Json::Value()), false,
                                    &ids);
      }
      // The whole document goes in as well, whatever its type, into the same vector. For
      // {"ids":["5"]} the first call gets the array and this one the object around it.
      velk::ParseSpaceWorkIdTexts(value, true, &ids);
      sink = ids.size();
      break;
    }
    case 4: {
      velk::velk_game_protocol::VelkSWSubscriptionNotify notice;
      if (!notice.ParseFromString(body)) return 0;
      Helper().FireSubscriptionCallBack(notice);
      break;
    }
    // Only remainder 5 lands here, for instance a first byte of 11. The body needs no parsing, as
    // any text may be a template.
    default:
      sink = velk::FormatI64uTemplate(body, {1, 2, 3}).size();
      break;
  }
  return 0;
}
