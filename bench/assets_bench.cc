// The asset cache a game reads inside a frame and the inventory load behind
// it: QueryAssetInfo on a large cache against a plain hash-map lookup of the
// same ids, and a 10,000-asset listing from the sandbox (trace logging on and
// off) against parsing the same page bytes alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/logger.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk {
namespace {

// Lookups are timed on an in-process cache of 100,000 records, and loading on a sandbox backend
// that serves 10,000 records in pages. The lookup pair visits the same ids in the same order, and
// both sides copy the record out. The loading pair shares one Sandbox, whose seed list feeds both
// the backend and Pages(), so the parse-only side handles the same records without requests or
// transport. That object is built on first use, and its ok() must be checked first, because the
// backend may fail to start.
constexpr uint64_t kGame = 4301;
constexpr uint64_t kPlayer = 0x0100000000004301ull;
constexpr int kCacheSize = 100000;
constexpr uint32_t kListed = 10000;
constexpr uint32_t kPage = 1000;

// Posted tasks are dropped, so deferred work never runs and adds no time. Events arrive as raw
// pointers and are deleted here to avoid a leak. The user and game ids match those passed to the
// Pimpl constructor.
AssetsOutside Quiet() {
  AssetsOutside outside;
  outside.tick_ms = [] { return 0u; };
  outside.post = [](std::function<void()>) {};
  outside.report_qos = [](const qos::QosRecord&) {};
  outside.fire_event = [](int32_t, EventBase* event) { delete event; };
  outside.platform_state = [] { return 1; };
  outside.signed_in_user = [] { return kPlayer; };
  outside.running_game = [] { return kGame; };
  return outside;
}

VelkAssetInfo Record(uint64_t id) {
  VelkAssetInfo record;
  record.asset_id = id;
  record.product_id = static_cast<uint32_t>(id % 97);
  record.quantity = 3;
  record.progress = "half way";
  return record;
}

// Ids spread over the whole 64 bits, visited in a scattered order.
uint64_t IdAt(int i) { return 0x9E3779B97F4A7C15ull * (i + 1); }

void BM_QueryAssetInfo(benchmark::State& state) {
  auto assets = std::make_shared<VelkSDKAssets::Pimpl>(kPlayer, kGame, Quiet());
  for (int i = 0; i < kCacheSize; ++i) assets->AppendAssetInfo(Record(IdAt(i)));
  VelkAssetInfo out;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(assets->QueryAssetInfo(IdAt(i), &out));
    // 7919 has no factor in common with 100000, so all cached ids are visited before one repeats,
    // and each lookup is a hit.
    i = (i + 7919) % kCacheSize;
  }
}
BENCHMARK(BM_QueryAssetInfo);

void BM_HashMapLookup(benchmark::State& state) {
  std::unordered_map<uint64_t, VelkAssetInfo> map;
  for (int i = 0; i < kCacheSize; ++i) map.emplace(IdAt(i), Record(IdAt(i)));
  VelkAssetInfo out;
  int i = 0;
  for (auto _ : state) {
    auto it = map.find(IdAt(i));
    if (it != map.end()) out = it->second;
    benchmark::DoNotOptimize(out);
    i = (i + 7919) % kCacheSize;
  }
}
BENCHMARK(BM_HashMapLookup);

class Sandbox {
 public:
  Sandbox() : folder_(std::filesystem::temp_directory_path() /
                      ("velk_assets_bench_" + std::to_string(::getpid()))) {
    std::string error;
    backend_ = testing::StartServiceBackend(&error);
    if (!backend_) return;
    // The slot is process-wide and has to hold this player's credential before RequestAllAssets is
    // called.
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kPlayer, kGame)));
    for (uint32_t i = 0; i < kListed; ++i) {
      sandbox::SeededAsset a;
      a.asset_id = IdAt(static_cast<int>(i));
      a.product_id = i % 97;
      a.quantity = 1 + i % 5;
      a.progress = "level " + std::to_string(i % 40);
      seed_.push_back(a);
    }
    backend_->SeedAssets(kGame, kPlayer, seed_);
    sandbox::AssetsSwitches switches;
    // The page size equals the step in Pages(), so both the backend and the parse-only side deal
    // in ten pages of 1000.
    switches.page_size = kPage;
    backend_->SetAssetsSwitches(switches);
    std::filesystem::create_directories(folder_);
    g3log::logger::Instance()->InitInFolder(folder_.string(), "bench");
  }
  ~Sandbox() {
    // The logger is released before the folder goes, so it is no longer writing to files inside
    // it.
    g3log::logger::Instance()->Release();
    std::filesystem::remove_all(folder_);
  }
  bool ok() const { return backend_ != nullptr; }

  // Reply bytes of the same pages, as the backend fills them.
  std::vector<std::string> Pages() const {
    std::vector<std::string> pages;
    for (uint32_t from = 0; from < kListed; from += kPage) {
      QueryAllAssetsResponse reply;
      reply.set_result(0);
      // Stays inside seed_ only because kListed is a multiple of kPage; a listing of 10,500 would
      // make the last page read past the end.
      for (uint32_t i = from; i < from + kPage; ++i) {
        const sandbox::SeededAsset& a = seed_[i];
        AssetInfo* info = reply.add_asset_infos();
        info->set_owner_velk_id(kPlayer);
        info->set_asset_id(a.asset_id);
        info->set_game_id(kGame);
        info->set_product_id(a.product_id);
        info->set_asset_num(a.quantity);
        info->set_state(a.state);
        info->set_origin(a.origin);
        info->set_progess(a.progress);
        info->set_position(a.position);
        info->set_expire_time(a.expire_time);
      }
      // The row index points at the next page: the page from 8000 carries "9000", and the one from
      // 9000 carries none, which marks the end.
      if (from + kPage < kListed) {
        reply.set_from_row_index(std::to_string(from + kPage));
      }
      pages.push_back(reply.SerializeAsString());
    }
    return pages;
  }

 private:
  std::vector<sandbox::SeededAsset> seed_;
  std::filesystem::path folder_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

void BM_LoadFromSandbox(benchmark::State& state) {
  Sandbox& sandbox = TheSandbox();
  if (!sandbox.ok()) {
    state.SkipWithError("sandbox backend did not start");
    return;
  }
  // Argument 0 logs warnings and up, 1 logs everything from trace. The level belongs to the logger
  // singleton and is set again at the start of each run.
  g3log::logger::Instance()->SetLevel(state.range(0) ? kLogTrace
                                                     : kLogWarning);
  auto assets = std::make_shared<VelkSDKAssets::Pimpl>(kPlayer, kGame, Quiet());
  for (auto _ : state) {
    if (assets->RequestAllAssets() != kSuccess) {
      state.SkipWithError("listing failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kListed);
}
BENCHMARK(BM_LoadFromSandbox)->Arg(0)->Arg(1)->ArgName("trace")->Unit(
    benchmark::kMillisecond);

void BM_ParsePages(benchmark::State& state) {
  Sandbox& sandbox = TheSandbox();
  if (!sandbox.ok()) {
    state.SkipWithError("sandbox backend did not start");
    return;
  }
  const std::vector<std::string> pages = sandbox.Pages();
  for (auto _ : state) {
    // A fresh vector on each pass keeps its growth in the measured time and stops records from
    // piling up.
    std::vector<VelkAssetInfo> records;
    for (const std::string& bytes : pages) {
      QueryAllAssetsResponse reply;
      // A partial parse does not reject a message for missing required fields.
      reply.ParsePartialFromString(bytes);
      AppendAssetRecords(reply, &records);
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kListed);
}
BENCHMARK(BM_ParsePages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk
BENCHMARK_MAIN();
