// A 10 MiB save through the storage-service calls against the sandbox: the
// sliced upload (CreateFile, then 21 UploadFile slices with their MD5s and
// the file's SHA-1) and the ranged download (21 DownLoadFile blocks written
// to disk), each next to bare libcurl POSTs of the same request bodies with
// the same credential headers on one kept handle, so the cost of the
// storage calls and the service channel shows on its own. And a 50 MiB
// upload against the bare POSTs of its own slices, interleaved, with the
// process logger running at its default level as in a game.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "sandbox/backend/test_backend.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_transfer.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace {

namespace fs = std::filesystem;
namespace rs = velk::remote_storage;

constexpr uint64_t kPlayer = 7;
constexpr uint64_t kGame = 2000001;
constexpr size_t kSize = 10 << 20;

struct Recorded {
  std::string url;
  std::string credential_header;
  std::string body;
};

struct Sandbox {
  std::unique_ptr<velk::sandbox::SandboxBackend> backend;
  fs::path dir;
  std::u16string local;
  uint64_t next_version = 1;

  Sandbox() {
    auto settings = velk::service::GetServiceSettings();
    settings.ca_bundle = velk::sandbox::SharedTestPki().ca.ca_path();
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
    dir = fs::temp_directory_path() /
          ("velk_remote_storage_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The sandbox is never destroyed (its threads may outlive main): the
    // 50 MiB save goes at exit.
    velk::testing::RemoveFolderAtExit(dir.string());
    local = velk::Utf8ToWide((dir / "save.bin").string());
    backend->SeedStorageServerFile(kGame, kPlayer, "f/0_f",
                                   std::string(kSize, 's'));
  }

  // A fresh content (the service takes content it holds at once) and its
  // registration: the upload job.
  bool Registered(rs::SliceUpload* job, size_t size = kSize) {
    std::string bytes(size, 'u');
    const uint64_t version = next_version++;
    std::memcpy(bytes.data(), &version, sizeof(version));
    std::ofstream(velk::WideToUtf8(local), std::ios::binary) << bytes;
    velk::FileCreateRequest create;
    rs::StampFor(kPlayer, kGame, create.mutable_stamp());
    create.set_path("/f/" + std::to_string(version) + "_f");
    std::string sha;
    if (!rs::LocalFileSha1(local, &sha)) return false;
    create.set_sha(sha);
    create.set_file_size(size);
    velk::FileCreateResponse created;
    if (!rs::ServiceCall()("StorageServer.CreateFile", create, &created,
                           nullptr, nullptr) ||
        created.retcode() != 0) {
      return false;
    }
    job->local_path = local;
    job->user_id = kPlayer;
    job->game_id = kGame;
    job->check_key = created.check_key();
    job->server_name = created.server_name();
    job->server_port = created.server_port();
    return true;
  }

  // The requests of `method` the backend received so far, for replaying.
  std::vector<Recorded> RecordedOf(const std::string& method) const {
    std::vector<Recorded> out;
    for (const auto& r : backend->Requests()) {
      if (r.path != "/rpc/velk." + method) continue;
      out.push_back(
          {"https://localhost:" + std::to_string(backend->port()) + r.path,
           "X-Velk-Credential:" + r.Header("X-Velk-Credential"), r.body});
    }
    return out;
  }
};

Sandbox& Shared() {
  static Sandbox* sandbox = new Sandbox();
  return *sandbox;
}

void Prepare() {
  static bool folders = false;
  if (folders) return;
  folders = true;
  for (const char* path : {"/", "/f/"}) {
    velk::DirCreateRequest dir;
    rs::StampFor(kPlayer, kGame, dir.mutable_stamp());
    dir.set_path(path);
    velk::DirCreateResponse made;
    rs::ServiceCall()("StorageServer.CreateDir", dir, &made, nullptr, nullptr);
  }
}

void BM_Upload10MiBThroughStorageCalls(benchmark::State& state) {
  Sandbox& s = Shared();
  if (!s.backend) return state.SkipWithError("no sandbox");
  Prepare();
  for (auto _ : state) {
    state.PauseTiming();
    rs::SliceUpload job;
    if (!s.Registered(&job)) return state.SkipWithError("no registration");
    state.ResumeTiming();
    velk::UploadFileResponse reply;
    uint64_t size = 0;
    if (rs::UploadInSlices(job, rs::ServiceTransferCall(), &reply, &size) !=
        0) {
      return state.SkipWithError("upload failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Download10MiBThroughStorageCalls(benchmark::State& state) {
  Sandbox& s = Shared();
  if (!s.backend) return state.SkipWithError("no sandbox");
  rs::RangedDownload job{velk::Utf8ToWide((s.dir / "down.bin").string()),
                         "/f/0_f", kSize, kPlayer, kGame};
  for (auto _ : state) {
    velk::DownLoadFileResponse reply;
    if (rs::DownloadInRanges(job, rs::ServiceTransferCall(), &reply) != 0) {
      return state.SkipWithError("download failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// POSTs recorded requests again on one kept handle, as a bare client would.
class BareClient {
 public:
  BareClient() : ca_(velk::sandbox::SharedTestPki().ca.ca_path()) {
    handle_ = curl_easy_init();
    curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, Discard);
  }
  ~BareClient() { curl_easy_cleanup(handle_); }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  bool Post(const std::vector<Recorded>& requests) {
    for (const Recorded& r : requests) {
      curl_slist* headers = curl_slist_append(nullptr, "Expect:");
      headers = curl_slist_append(headers, r.credential_header.c_str());
      headers =
          curl_slist_append(headers, "Content-Type: text/x-proto-pbstring");
      curl_easy_setopt(handle_, CURLOPT_URL, r.url.c_str());
      curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE,
                       static_cast<long>(r.body.size()));
      const CURLcode rc = curl_easy_perform(handle_);
      curl_slist_free_all(headers);
      if (rc != CURLE_OK) return false;
    }
    return true;
  }

 private:
  std::string ca_;
  CURL* handle_;
};

// The recorded requests of `method` POSTed again on one handle.
void BarePosts(benchmark::State& state, const std::string& method) {
  Sandbox& s = Shared();
  if (!s.backend) return state.SkipWithError("no sandbox");
  const std::vector<Recorded> recorded = s.RecordedOf(method);
  if (recorded.size() < 21) return state.SkipWithError("nothing recorded");
  const std::vector<Recorded> one_file(recorded.end() - 21, recorded.end());
  BareClient client;
  for (auto _ : state) {
    if (!client.Post(one_file)) return state.SkipWithError("bare post failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Upload10MiBBareCurlPosts(benchmark::State& state) {
  BarePosts(state, "StorageServer.UploadFile");
}
void BM_Download10MiBBareCurlPosts(benchmark::State& state) {
  BarePosts(state, "StorageServer.DownLoadFile");
}

// The slice requests an upload of `job` sends, made by the storage code
// itself against a stand-in that takes every slice, addressed as `like`.
std::vector<Recorded> SliceRequestsOf(const rs::SliceUpload& job,
                                      const Recorded& like) {
  std::vector<Recorded> out;
  rs::StorageCall take_all = [&](const std::string&,
                                 const google::protobuf::MessageLite& request,
                                 google::protobuf::MessageLite* response, int*,
                                 int*) {
    const auto& slice = static_cast<const velk::UploadFileRequest&>(request);
    out.push_back(
        {like.url, like.credential_header, request.SerializeAsString()});
    auto* reply = static_cast<velk::UploadFileResponse*>(response);
    reply->set_retcode(0);
    reply->set_next_offset(slice.offset() + slice.data_len());
    reply->set_flag(reply->next_offset() >= slice.file_size() ? 1 : 0);
    return true;
  };
  velk::UploadFileResponse reply;
  uint64_t size = 0;
  if (rs::UploadInSlices(job, take_all, &reply, &size) != 0) out.clear();
  return out;
}

// A 50 MiB upload through the storage calls against bare POSTs of the same
// slice requests, interleaved. Each side uploads fresh content under a
// registration of its own, made untimed (the service takes content it holds
// at once), so the service does the same work for both.
void BM_Upload50MiBRatio(benchmark::State& state) {
  constexpr size_t kLarge = 50 << 20;
  velk::bench::StartGameLogger();
  Sandbox& s = Shared();
  if (!s.backend) return state.SkipWithError("no sandbox");
  Prepare();
  rs::SliceUpload job;
  auto upload = [&] {
    velk::UploadFileResponse reply;
    uint64_t size = 0;
    return rs::UploadInSlices(job, rs::ServiceTransferCall(), &reply, &size) ==
           0;
  };
  if (!s.Registered(&job) || !upload()) {
    return state.SkipWithError("the first upload failed");
  }
  const Recorded like = s.RecordedOf("StorageServer.UploadFile").back();
  std::vector<Recorded> slices;
  BareClient client;
  velk::bench::MeasureAgainstAnchorPrepared(
      state, 1, [&] { return s.Registered(&job, kLarge); }, upload,
      [&] {
        if (!s.Registered(&job, kLarge)) return false;
        slices = SliceRequestsOf(job, like);
        return !slices.empty();
      },
      [&] { return client.Post(slices); });
}
BENCHMARK(BM_Upload50MiBRatio)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// Real time: the work is on the server threads and the network stack. The
// bare posts replay what the storage calls sent, so they run after them.
BENCHMARK(BM_Upload10MiBThroughStorageCalls)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Upload10MiBBareCurlPosts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Download10MiBThroughStorageCalls)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Download10MiBBareCurlPosts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
