// The game thread's cost of merging the platform client's DLC list: one
// list of N ids into a helper that already knows them, as each later push
// does; and the platform role's merge of the store's list of N ids.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"

namespace velk {
namespace {

constexpr uint64_t kGame = 2100;

velk_game_protocol::VelkGameMessage InfoList(int count, int first = 1) {
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_DLC_INFO_LIST);
  auto* list = message.mutable_dlc_info_list();
  list->set_game_id(kGame);
  for (int id = first; id < first + count; ++id) {
    auto* info = list->add_dlc_info();
    info->set_dlc_id(static_cast<uint64_t>(id));
    info->set_version("2.0.0.0");
    info->set_is_installed(id % 2);
    info->set_install_path("/games/g/dlc/" + std::to_string(id));
    info->set_name("Pack");
  }
  return message;
}

void BM_MergeDlcList(benchmark::State& state) {
  VelkDlcHelper helper;
  helper.SetPipeHook({[](uint32_t) { return true; },
                      [](uint32_t, const velk_game_protocol::VelkGameMessage&) {
                        return true;
                      }});
  DlcHelperInitParam param;
  param.velk_id = 7;
  param.game_id = kGame;
  helper.Init(param);
  const auto message = InfoList(static_cast<int>(state.range(0)));
  helper.ReceivePackageFromPlatform(&message);
  for (auto _ : state) helper.ReceivePackageFromPlatform(&message);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeDlcList)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

// Forty pushes of 2,000 ids the helper has not seen, one a frame: the
// figure is the whole run of forty, the worst frame its last.
void BM_MergeFortyNewLists(benchmark::State& state) {
  std::vector<velk_game_protocol::VelkGameMessage> lists;
  for (int n = 0; n < 40; ++n) lists.push_back(InfoList(2000, 1 + n * 2000));
  for (auto _ : state) {
    state.PauseTiming();
    auto helper = std::make_unique<VelkDlcHelper>();
    helper->SetPipeHook(
        {[](uint32_t) { return true; },
         [](uint32_t, const velk_game_protocol::VelkGameMessage&) {
           return true;
         }});
    DlcHelperInitParam param;
    param.velk_id = 7;
    param.game_id = kGame;
    helper->Init(param);
    state.ResumeTiming();
    for (const auto& message : lists)
      helper->ReceivePackageFromPlatform(&message);
    state.PauseTiming();
    helper.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MergeFortyNewLists)->Unit(benchmark::kMillisecond);

std::string StoreList(int count) {
  std::string text = "{\"data\":{\"dlc_list\":[";
  for (int id = 1; id <= count; ++id) {
    if (id > 1) text += ',';
    text += "{\"id\":\"" + std::to_string(id) +
            "\",\"branch_id\":3,\"name\":\"Pack\",\"price\":5}";
  }
  return text + "]}}";
}

void BM_MergeStoreList(benchmark::State& state) {
  VelkDlcHelper helper;
  const std::string text = StoreList(static_cast<int>(state.range(0)));
  helper.SetDlcInfoJson(kGame, text.c_str());
  for (auto _ : state) helper.SetDlcInfoJson(kGame, text.c_str());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeStoreList)
    ->Arg(100)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
