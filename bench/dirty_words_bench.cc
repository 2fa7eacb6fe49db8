// What the word filter costs the game beyond the module's own judgement: a
// 1 KB text through DirtyWordsFilter (copy into the request, the verdict
// copied out) beside the same text handed straight to the module's judge
// entry. Both run against the stand-in module libqsift_sdk.so beside this
// program.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/utils/dirty_check_utility.h"

namespace velk {
namespace {

// The bytes handed over are 26, not the array's 27: both users pass sizeof - 1 to leave out the
// terminating zero. The word "darn" listed here also stands in the benchmark's text.
constexpr char kDatabase[] = "qsift-words 1\ndarn\n!curse\n";

std::string KilobyteText() {
  std::string text;
  while (text.size() < 1000) text += "a perfectly clean sentence, darn it. ";
  text.resize(1023);
  return text;
}

std::unique_ptr<DirtyCheckUtility> ReadyFilter() {
  DirtyCheckUtility::Outside outside;
  outside.find_module_folder = [](std::u16string* folder) {
    *folder = Utf8ToWide(platform::ExecutableDir());
    return true;
  };
  outside.pipe_available = [](uint32_t) { return true; };
  outside.send = [](uint32_t, const velk_game_protocol::VelkGameMessage&) {
    return true;
  };
  outside.report = [](const qos::QosRecord&) {};
  outside.tick_ms = [] { return 0u; };
  outside.process_id = [] { return 4242u; };
  auto filter = std::make_unique<DirtyCheckUtility>(outside);
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
  auto* chunk = message.mutable_dirty_check_sent_buffer();
  chunk->set_game_id(1);
  chunk->set_data_buffer(kDatabase);
  // One message carries the whole database: it starts at offset 0, its stated size equals the
  // chunk's length, and it is marked final, so no second chunk has to follow.
  chunk->set_start_addr(0);
  chunk->set_database_size(sizeof(kDatabase) - 1);
  chunk->set_is_final_chunk(true);
  filter->ReceiveDirtyCheckDatabaseFromPlatform(message);
  return filter;
}

void BM_DirtyWordsFilter(benchmark::State& state) {
  // Built before the loop, so handing over the database is not part of the measured time.
  auto filter = ReadyFilter();
  VelkString text(KilobyteText().c_str());
  for (auto _ : state) {
    // A new result for each pass, so its construction and destruction are timed along with the
    // call.
    VelkDirtyWordsCheckResult out;
    VelkResult result = filter->DirtyWordsFilter(text, true, &out);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.replace_string.c_str());
  }
  filter->UnloadDirtyCheckUtility();
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_DirtyWordsFilter);

void BM_DirectJudge(benchmark::State& state) {
  std::string folder = platform::ExecutableDir();
  platform::ModuleHandle module = platform::LoadModule(
      folder + "/" + platform::ModuleFileName("qsift_sdk"));
  if (module == nullptr) {
    state.SkipWithError("libqsift_sdk.so is not beside the program");
    return;
  }
  auto get_comm = reinterpret_cast<QsiftGetCommInterf>(
      platform::GetModuleExport(module, kQsiftGetCommInterf));
  auto get_uic = reinterpret_cast<QsiftGetUicInterfV4>(
      platform::GetModuleExport(module, kQsiftGetUicInterfV4));
  std::string conf = folder + "/qsift_sdk_conf.xml";
  QsiftCommInitRecord comm{4242, conf.c_str()};
  // The record below takes a bare pointer and a size, so this writable copy is kept in a local
  // that outlives the loop.
  std::vector<uint8_t> database(kDatabase, kDatabase + sizeof(kDatabase) - 1);
  QsiftUicInitRecord uic{[](void*, int, const char*) { return 0; },
                         database.data(),
                         static_cast<uint32_t>(database.size())};
  QsiftUicInterface* judge = nullptr;
  // The order matters: the && chain calls get_comm first and asks for the judge only once that has
  // returned non-null. Any failure leaves judge null.
  if (get_comm != nullptr && get_comm(&comm) != nullptr && get_uic != nullptr) {
    judge = get_uic(&uic);
  }
  if (judge == nullptr) {
    state.SkipWithError("the module did not set up");
    platform::FreeModule(module);
    return;
  }
  std::string text = KilobyteText();
  std::vector<char> buffer(text.size() + 1);
  for (auto _ : state) {
    // The request points at this writable buffer with replace set, so the text is copied in again
    // to give every pass the same input.
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    QsiftJudgeRequest request{};
    request.buffer_size = static_cast<uint32_t>(buffer.size());
    request.buffer = buffer.data();
    request.always_one = 1;
    request.replace = 1;
    benchmark::DoNotOptimize(judge->judge_user_input_name(&request));
  }
  // Freed only after the last call, since judge comes from the module.
  platform::FreeModule(module);
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_DirectJudge);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
