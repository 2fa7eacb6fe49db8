// A query of 100 space works from the call to its event, with the item cache
// warm and cold, next to the bare "UserSpaceServer.QuerySpaceWork" calls the
// query pages through, all against the sandbox backend on loopback; and the
// item cache's heap at 10,000 items.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk {
namespace {

// Measures a space-work query end to end through Pimpl, the same paging done by bare service
// calls, and the heap the item cache takes. The query benchmarks share one lazily started sandbox,
// seeded with as many works as a query asks for. InlineOutside runs posted tasks on the calling
// thread and keeps the fired event, so RunQuery can check the result as soon as the call returns.
// The memory benchmark fills the cache directly and needs no backend.
constexpr uint64_t kGame = 4202;
constexpr uint64_t kPlayer = 0x0100000000004202ull;
constexpr uint32_t kWorks = 100;

// Serves both as the backend's seed and as the cache entry, so the memory figures describe the
// same kind of item the queries return. Texts vary with the id: 7 gives the name "work 7" and a
// preview ending in "7.png".
SpaceWorkItem Work(uint64_t id) {
  SpaceWorkItem item;
  item.set_sw_id(id);
  item.set_type(SPACE_WORK_TYPE_MOD);
  item.set_name("work " + std::to_string(id));
  item.set_game_id(kGame);
  item.add_creator_velk_ids(kPlayer);
  item.add_tags("map");
  item.add_tags("coop");
  item.set_preview_url("https://cdn.test/" + std::to_string(id) + ".png");
  item.mutable_detail()->set_description(std::string(120, 'd'));
  return item;
}

struct Sandbox {
  std::unique_ptr<sandbox::SandboxBackend> backend;

  Sandbox() {
    auto settings = service::GetServiceSettings();
    // Changes one field of the current settings and keeps the rest. The HTTPS calls need the test
    // CA to accept the backend's certificate.
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    service::SetServiceSettings(settings);
    std::string error;
    backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    // Leaves backend null on failure; the benchmarks that need it test for that and skip.
    if (!backend) return;
    service::ServiceEndpointInit();
    service::InitService("localhost", static_cast<uint16_t>(backend->port()),
                         "https");
    // The ticket comes from the backend that will check it, for the same player and game that
    // Datas() puts in the requests.
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend->IssueGameCredential(kPlayer, kGame)));
    // Ids run from 1 to 100, which is exactly the count RunQuery demands back.
    for (uint64_t id = 1; id <= kWorks; ++id) {
      backend->SeedSpaceWork(Work(id).SerializeAsString());
    }
  }
};

Sandbox& TheSandbox() {
  // Built by the first benchmark that asks and kept until exit, so start-up and seeding happen
  // once and a failed start is not retried.
  static Sandbox sandbox;
  return sandbox;
}

UserSpaceRequiredDatas Datas() {
  UserSpaceRequiredDatas datas;
  datas.velk_id = kPlayer;
  datas.game_id = kGame;
  return datas;
}

// Tasks run at once on the caller's thread; the event is kept for a look.
struct InlineOutside {
  std::unique_ptr<EventBase> last;

  UserSpaceOutside Make() {
    UserSpaceOutside o;
    // The clock stands still: the difference between two readings is 0.
    o.tick_ms = [] { return 1000u; };
    o.post = [](std::function<void()> task) { task(); };
    o.report_qos = [](const qos::QosRecord&) {};
    // Takes ownership of the event and frees the previous one. The lambda holds this, so the
    // object must stay in place and outlive the Pimpl; the benchmarks declare it first for that
    // reason.
    o.fire_event = [this](int32_t, EventBase* e) { last.reset(e); };
    o.offline = [] { return false; };
    o.sdk_type = [] { return 1; };
    o.log = [](int, const std::string&) {};
    return o;
  }
};

void RunQuery(benchmark::State& state, UserSpaceBaseHelper::Pimpl& pimpl,
              InlineOutside& outside) {
  VelkQueryWorkFileOptions options;
  options.with_description = true;
  options.with_preview_url = true;
  if (pimpl.AsyncQuerySpaceWorks(Datas(), {}, 0, kWorks, {}, options, {}) !=
      kSuccess) {
    state.SkipWithError("query refused");
    return;
  }
  // The posted work has already run inside the call above, so there is nothing to wait for. The
  // cast gives null for an event of another type or for none.
  auto* event =
      dynamic_cast<velk_event::AsyncQuerySpaceWorksResult*>(outside.last.get());
  if (event == nullptr || event->result != kSuccess ||
      event->spacework_descriptors.size() != kWorks) {
    state.SkipWithError("query failed");
  }
}

void BM_QuerySpaceWorksWarmCache(benchmark::State& state) {
  if (!TheSandbox().backend) return state.SkipWithError("no backend");
  InlineOutside outside;
  auto pimpl = std::make_shared<UserSpaceBaseHelper::Pimpl>(outside.Make());
  // Runs before the timed loop, so the cost of the first fetch stays out of the warm figure.
  RunQuery(state, *pimpl, outside);  // fills the cache
  for (auto _ : state) RunQuery(state, *pimpl, outside);
}
BENCHMARK(BM_QuerySpaceWorksWarmCache)->Unit(benchmark::kMillisecond);

void BM_QuerySpaceWorksColdCache(benchmark::State& state) {
  if (!TheSandbox().backend) return state.SkipWithError("no backend");
  InlineOutside outside;
  for (auto _ : state) {
    // A new Pimpl starts with an empty cache. Building and destroying it falls inside the timed
    // pass.
    auto pimpl = std::make_shared<UserSpaceBaseHelper::Pimpl>(outside.Make());
    RunQuery(state, *pimpl, outside);
  }
}
BENCHMARK(BM_QuerySpaceWorksColdCache)->Unit(benchmark::kMillisecond);

// The four page calls alone, as the query sends them.
void BM_BareQuerySpaceWorkInvokes(benchmark::State& state) {
  if (!TheSandbox().backend) return state.SkipWithError("no backend");
  for (auto _ : state) {
    for (uint32_t start = 0; start < kWorks; start += kQueryPageSize) {
      QuerySpaceWorkRequest request;
      UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(), Datas());
      request.set_game_id(kGame);
      request.set_order(SPACE_WORK_ORDER_BY_LAST_UPDATE_TIME);
      request.set_start_index(start);
      // Caps the last page at what is left: with 10 works remaining and a larger page size, the
      // request asks for 10.
      request.set_limit(std::min(kWorks - start, kQueryPageSize));
      QuerySpaceWorkResponse response;
      if (!service::Invoke("UserSpaceServer.QuerySpaceWork", request, &response,
                           nullptr, nullptr)) {
        state.SkipWithError("call failed");
        return;
      }
    }
  }
}
BENCHMARK(BM_BareQuerySpaceWorkInvokes)->Unit(benchmark::kMillisecond);

// Heap held by the item cache with 10,000 entries of the query's kind.
void BM_MetaCacheMemoryAt10000Items(benchmark::State& state) {
  constexpr uint64_t kItems = 10000;
  for (auto _ : state) {
    // Bytes in use by malloc, read before the Pimpl exists, so its own fixed cost is counted along
    // with the entries.
    const size_t before = mallinfo2().uordblks;
    InlineOutside outside;
    auto pimpl = std::make_shared<UserSpaceBaseHelper::Pimpl>(outside.Make());
    for (uint64_t id = 1; id <= kItems; ++id) {
      auto meta = std::make_shared<UserSpaceBaseHelper::SpaceWorkMeta>();
      meta->item = Work(id);
      pimpl->SetMetadataCache(kPlayer, id, std::move(meta));
    }
    // Must be read while pimpl is still in scope, since leaving the loop body releases the cache.
    // A growth of 5,000,000 bytes would show as 500 per item.
    const size_t after = mallinfo2().uordblks;
    state.counters["cache_bytes"] = static_cast<double>(after - before);
    state.counters["bytes_per_item"] =
        static_cast<double>(after - before) / kItems;
  }
}
// A fixed count of passes, because the result is the heap size and not the time. The counters are
// overwritten on each pass, so the last one is reported.
BENCHMARK(BM_MetaCacheMemoryAt10000Items)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
