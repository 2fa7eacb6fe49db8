// The cloud object store against the sandbox: a 1 MiB stream read (HEAD, then
// a ranged GET, signed from the cache) next to one bare ranged curl GET of
// the same object with the same signature; and a 100-slot state query of the
// small objects next to md5sum over the same files.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sandbox/backend/test_backend.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/arca_obj_request.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_object.h"
#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/curl_easy.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/public/velk_services_types.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPlayer = 0x0100000000000042ull;
constexpr uint64_t kGame = 4401;
constexpr uint64_t kStorage = 99;
constexpr uint64_t kBranch = 5;
constexpr size_t kMiB = 1 << 20;
constexpr int kSlots = 100;

// Fixture shared by the benchmarks here. The constructor runs strictly in order: the test CA goes
// into the service settings, the backend starts, and only then is its port known for the service
// endpoint; the object store follows and is attached to the backend before objects are placed in
// it. A failed start returns early and leaves ready() to report it, so a benchmark has to ask
// ready() before it touches anything else.
struct Sandbox {
  std::unique_ptr<velk::sandbox::SandboxBackend> backend;
  std::unique_ptr<velk::sandbox::SandboxObjectStore> store;
  fs::path user_data;

  Sandbox() {
    // The current settings are read, changed and written back, so the fields other than the CA
    // bundle keep their values.
    auto settings = velk::service::GetServiceSettings();
    const auto& pki = velk::sandbox::SharedTestPki();
    settings.ca_bundle = pki.ca.ca_path();
    velk::service::SetServiceSettings(settings);
    std::string error;
    backend = velk::sandbox::StartTestBackend(velk::sandbox::TestCert::kServer,
                                              &error);
    if (!backend) return;
    velk::service::ServiceEndpointInit();
    velk::service::InitService("localhost",
                               static_cast<uint16_t>(backend->port()), "https");
    velk::share::SetGameTicketSlot(velk::sandbox::GameTicketSlotOf(
        backend->IssueGameCredential(kPlayer, kGame)));
    velk::sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store = std::make_unique<velk::sandbox::SandboxObjectStore>(options);
    if (!store->Start(&error)) return;
    backend->UseObjectStore(store.get());
    // The benchmarks reach this object under two names that must stay in step: "big" through
    // VelkArcaObject and the full path "/StreamFile/big" through FindSignature.
    store->PutObject(kStorage, "/StreamFile/big", std::string(kMiB, 'b'));
    user_data = fs::temp_directory_path() /
                ("velk_store_bench_" + std::to_string(getpid()));
    fs::create_directories(user_data / "small_obj");
    // The sandbox is never destroyed: its folder goes at exit.
    velk::testing::RemoveFolderAtExit(user_data.string());
    // Slots count from 1 to 100, and each gets 16 KiB of one repeated letter: slot 1 is all 'b',
    // slot 26 wraps to 'a', slot 100 gives 100 % 26 = 22, a 'w'. The store and the local file
    // receive the same bytes.
    for (int slot = 1; slot <= kSlots; ++slot) {
      std::string bytes(16 * 1024, static_cast<char>('a' + slot % 26));
      store->SeedSmallObject(kGame, kBranch, slot, bytes);
      std::ofstream(user_data / "small_obj" / std::to_string(slot),
                    std::ios::binary)
          << bytes;
    }
    auto& info = velk::CommonInfo::Instance();
    info.SetLongValue(velk::common_info_key::kVelkId, kPlayer);
    info.SetLongValue(velk::common_info_key::kGameId, kGame);
    info.SetLongValue(velk::common_info_key::kSelfBranchId, kBranch);
    info.SetWStringValue(velk::common_info_key::kUserDataPath,
                         velk::Utf8ToWide(user_data.string()));
  }
  // The store pointer is already set when Start fails, so the pointer alone does not prove a
  // running store; the port is checked as well.
  bool ready() const { return backend && store && store->port() > 0; }
};

Sandbox& Shared() {
  // Built on the first call and kept for the whole process, so setup is paid once, and a failed
  // setup is not tried again.
  static Sandbox* sandbox = new Sandbox();
  return *sandbox;
}

velk::UserSpaceRequiredDatas Record() {
  velk::UserSpaceRequiredDatas record;
  record.velk_id = kPlayer;
  record.game_id = kGame;
  return record;
}

void BM_StreamRead1MiB(benchmark::State& state) {
  if (!Shared().ready()) return state.SkipWithError("no sandbox");
  velk::VelkArcaObject object(Record(), "big", kStorage);
  std::string buffer(kMiB, '\0');
  for (auto _ : state) {
    uint64_t read = 0;
    // A short read counts as a failure too, since the byte rate below assumes a full MiB per
    // iteration.
    if (object.Read(0, kMiB, buffer.data(), &read) != 0 || read != kMiB) {
      return state.SkipWithError("read failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_StreamRead1MiB)->Unit(benchmark::kMillisecond);

// curl takes any return value other than the size it offered as a write error and aborts the
// transfer, so the full size is returned although the body is dropped. The last argument must
// point to a size_t.
size_t Sink(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  return size * count;
}

void BM_BareRangedGet1MiB(benchmark::State& state) {
  if (!Shared().ready()) return state.SkipWithError("no sandbox");
  {
    // Signs the path once, as the stream read does.
    velk::VelkArcaObject object(Record(), "big", kStorage);
    uint64_t size = 0;
    object.Stat(&size);
  }
  std::string sign, url;
  if (!velk::FindSignature(kStorage, "/StreamFile/big", velk::kArcaSignGet,
                           &sign, &url)) {
    return state.SkipWithError("no signature");
  }
  for (auto _ : state) {
    // A new handle starts with an empty connection cache, so each iteration also pays for opening
    // its connection.
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: " + sign).c_str());
    // Both ends of the range are inclusive: 0 to 1048575 is 1048576 bytes, exactly kMiB. Change
    // the two together.
    headers = curl_slist_append(headers, "Range: bytes=0-1048575");
    size_t total = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &total);
    velk::service::SetTrustOptions(h);
    const CURLcode code = curl_easy_perform(h);
    // curl keeps only a pointer to the header list, so it is freed after the transfer. Both
    // releases come before the result check, so the error return leaks nothing.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    // An HTTP error status still yields CURLE_OK here, as CURLOPT_FAILONERROR is not set in this
    // function; the byte count catches an error body of another length.
    if (code != CURLE_OK || total != kMiB) {
      return state.SkipWithError("bare get failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_BareRangedGet1MiB)->Unit(benchmark::kMillisecond);

class StateCounter : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    // The cast is unchecked and relies on this object being registered for the small object state
    // query result alone.
    auto* e =
        static_cast<velk::velk_event::VelkSmallObjectStateQueryResult*>(event);
    states = e->objects_state.size();
    ++seen;
  }
  int seen = 0;
  uint32_t states = 0;
};

void BM_SmallObjectStateQuery100(benchmark::State& state) {
  if (!Shared().ready()) return state.SkipWithError("no sandbox");
  velk::VelkSmallObjectServiceHelper helper;
  StateCounter counter;
  const int32_t id = velk::kVelkEventSmallObjectServiceQueryObjectStateResult;
  velk::CallbackMgr::Instance().AddCallback(id, &counter);
  for (auto _ : state) {
    // Taken before the request, so an answer delivered during the call itself still ends the wait.
    const int before = counter.seen;
    helper.AsyncQueryObjectState("bench");
    while (counter.seen == before) {
      velk::CallbackMgr::Instance().PeekEvents();
      // The pause is part of the measured time, so the result is only as fine as this polling
      // step.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (counter.states != kSlots) {
      state.SkipWithError("not every slot answered");
      // Leaves the loop instead of returning, so the callback is still removed below; counter
      // lives on this stack frame and must not stay registered after it.
      break;
    }
  }
  velk::CallbackMgr::Instance().RemoveCallback(id, &counter);
}
BENCHMARK(BM_SmallObjectStateQuery100)->Unit(benchmark::kMillisecond);

void BM_Md5sumOf100Files(benchmark::State& state) {
  if (!Shared().ready()) return state.SkipWithError("no sandbox");
  // The shell expands the wildcard, so each iteration's time includes starting a shell and md5sum
  // as well as hashing the 100 files.
  const std::string command = "md5sum " +
                              (Shared().user_data / "small_obj").string() +
                              "/* > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      return state.SkipWithError("md5sum failed");
    }
  }
}
BENCHMARK(BM_Md5sumOf100Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
