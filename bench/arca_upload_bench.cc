// What the object-store uploader costs: a 64 MiB sliced upload to the
// sandbox store beside a plain libcurl loop that sends the same requests one
// after another, and the slice checksums of 64 MiB beside sha1sum over the
// same bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench/interleaved_ratio.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk {
namespace {

// Two pairs of measurements share one 64 MiB buffer. In the first, ArcaUploader and a hand-written
// libcurl sequence send it to one sandbox store, each upload under a new name. In the second, the
// slice hashing and an external sha1sum process read it from a temporary file. The buffer, store
// and file are each built on first use and kept, so a benchmark that must not time that work
// touches them before its loop. Each upload ends by clearing the store's request log, so the log
// does not pile up from pass to pass.
constexpr size_t kSize = 64u << 20;
constexpr size_t kSlice = 1u << 20;

// The pattern begins 7, 138, 18 and repeats every 251 bytes. A slice of 1048576 bytes is 149 more
// than a multiple of 251, so each of the 64 slices starts at a different point of the pattern and
// no two have the same content or digest.
const std::string& Bytes() {
  static const std::string* bytes = [] {
    auto* out = new std::string(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) {
      (*out)[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    return out;
  }();
  return *bytes;
}

struct Store {
  Store() {
    const auto& pki = sandbox::SharedTestPki();
    // The current settings are read, changed in one field and put back, so the rest stay as they
    // were. The uploader needs this CA in place before it connects to a store that presents the
    // test server certificate.
    auto settings = service::GetServiceSettings();
    settings.ca_bundle = pki.ca.ca_path();
    service::SetServiceSettings(settings);
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store = std::make_unique<sandbox::SandboxObjectStore>(options);
    store->Start(&error);
    ticket = store->IssueWriteTicket(1, "/");
  }
  std::string Url(int n) const {
    return store->BaseUrl() + "/1/bench_" + std::to_string(n);
  }
  std::unique_ptr<sandbox::SandboxObjectStore> store;
  std::string error;
  std::string ticket;
};

// The store is never deleted, so references to it stay valid for the whole process and its
// teardown does not depend on the order of static destructors.
Store& TheStore() {
  static Store* store = new Store();
  return *store;
}

// One upload of the 64 MiB held in `param` to a fresh name; the store forgets
// what it logged.
bool UploadOnce(Store& s, ArcaUploadParam* param) {
  // Counts up from 1, while CurlLoop::RunOnce counts up from 1000001, so the two sides do not
  // write to the same object names.
  static int n = 0;
  param->destination_url = s.Url(++n);
  ArcaUploader uploader;
  const bool ok = uploader.UploadFile(*param, nullptr, {}) == kSize;
  s.store->ClearRequests();
  return ok;
}

// Copies the 64 MiB into the parameter; callers do this once, ahead of the timed loop, and
// UploadOnce changes just the destination.
ArcaUploadParam UploadParam(const Store& s) {
  ArcaUploadParam param;
  param.content = Bytes();
  param.ticket = s.ticket;
  return param;
}

void BM_ArcaUploader64MiB(benchmark::State& state) {
  Store& s = TheStore();
  ArcaUploadParam param = UploadParam(s);
  for (auto _ : state) {
    if (!UploadOnce(s, &param)) {
      state.SkipWithError("upload failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

// libcurl may call this several times for one response, so it appends. It must return the full
// byte count, as a different number makes libcurl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One multipart POST; the answer's "data" member.
Json::Value Post(CURL* curl, const std::string& url, const std::string& ticket,
                 const std::map<std::string, std::string>& fields,
                 const char* content, size_t content_size) {
  // A reset drops the options of the previous request but keeps open connections, so later posts
  // on the handle can skip the TCP and TLS setup.
  curl_easy_reset(curl);
  std::string response;
  curl_mime* form = curl_mime_init(curl);
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name.c_str());
    // The length is passed explicitly and libcurl copies the bytes, so the source does not have to
    // outlive this call.
    curl_mime_data(part, value.data(), value.size());
  }
  if (content != nullptr) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "filecontent");
    curl_mime_filename(part, "data");
    curl_mime_data(part, content, content_size);
  }
  curl_slist* headers = nullptr;
  if (!ticket.empty()) {
    headers = curl_slist_append(headers, ("Authorization: " + ticket).c_str());
  }
  // A header name with nothing after the colon tells libcurl to leave that header out, so a large
  // body is sent without first waiting for a 100 Continue answer.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO,
                   sandbox::SharedTestPki().ca.ca_path().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_perform(curl);
  // Form and headers must live until the transfer is over, since the handle holds plain pointers
  // to them. Those pointers stay in the handle until the reset at the start of the next call.
  curl_mime_free(form);
  curl_slist_free_all(headers);
  Json::Value root;
  std::istringstream in(response);
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::parseFromStream(builder, in, &root, &errors);
  // An empty answer leaves root null and gives a null value here; RunOnce then reads its session
  // as an empty string.
  return root.isObject() ? root["data"] : Json::Value();
}

// The uploader's requests for the 64 MiB, sent one after another on one
// kept handle, with the slice checksums already in hand.
class CurlLoop {
 public:
  explicit CurlLoop(Store& s) : s_(s), curl_(curl_easy_init()) {
    std::map<uint64_t, SliceSha1> slices;
    std::istringstream in(Bytes());
    sha_ = ComputeSliceSha1List(in, kSlice, &slices);
    // Builds a JSON array in offset order, as the map is sorted by offset. The second element
    // starts {"datalen":1048576 and ends "offset":1048576.0}. A length above 1 means an element
    // follows the bracket, so a comma is due.
    parts_ = "[";
    for (const auto& [offset, slice] : slices) {
      if (parts_.size() > 1) parts_ += ",";
      parts_ += "{\"datalen\":" + std::to_string(slice.length) +
                ",\"datasha\":\"" + slice.digest +
                "\",\"offset\":" + std::to_string(offset) + ".0}";
    }
    parts_ += "]\n";
  }
  ~CurlLoop() { curl_easy_cleanup(curl_); }

  // The order is fixed by the session: init yields it, the 64 data posts and the finish carry it.
  // The list request in between needs just the ticket.
  bool RunOnce() {
    static int n = 1000000;
    const std::string url = s_.Url(++n);
    const std::string size = std::to_string(kSize);
    Json::Value init = Post(curl_, url, s_.ticket,
                            {{"filesize", size},
                             {"op", "upload_slice_init"},
                             {"sha", sha_},
                             {"slice_size", std::to_string(kSlice)},
                             {"uploadparts", parts_}},
                            nullptr, 0);
    const std::string session = init.get("session", "").asString();
    Post(curl_, url, s_.ticket, {{"op", "upload_slice_list"}}, nullptr, 0);
    for (size_t offset = 0; offset < kSize; offset += kSlice) {
      // Slice posts carry no ticket; the session field ties them to the upload that init opened.
      Post(curl_, url, "",
           {{"offset", std::to_string(offset)},
            {"op", "upload_slice_data"},
            {"session", session},
            {"sha", sha_}},
           Bytes().data() + offset, kSlice);
    }
    Post(curl_, url, s_.ticket,
         {{"filesize", size},
          {"op", "upload_slice_finish"},
          {"session", session},
          {"sha", sha_}},
         nullptr, 0);
    s_.store->ClearRequests();
    return !session.empty();
  }

 private:
  Store& s_;
  CURL* curl_;
  std::string sha_;
  std::string parts_;
};

void BM_CurlLoop64MiB(benchmark::State& state) {
  CurlLoop loop(TheStore());
  for (auto _ : state) {
    if (!loop.RunOnce()) {
      state.SkipWithError("the store opened no session");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The uploader (its own checksum pass included) against the curl loop,
// interleaved, the store and the bytes made beforehand; "ratio" is the
// uploader's time over the loop's.
void BM_SlicedUploadRatioToCurlLoop(benchmark::State& state) {
  Store& s = TheStore();
  ArcaUploadParam param = UploadParam(s);
  CurlLoop loop(s);
  velk::bench::MeasureAgainstAnchor(
      state, 1, [&] { return UploadOnce(s, &param); },
      [&] { return loop.RunOnce(); });
}

// The 64 MiB in a temporary file, written once; removed at exit.
const std::string& BytesFile() {
  // The path string is never freed, because the exit handler calls this function again to learn
  // which file to remove. The handler is registered while the static is being built but runs long
  // after it is ready.
  static const std::string* path = [] {
    auto* out = new std::string("/tmp/velk_sha1sum_bench_XXXXXX");
    const int fd = mkstemp(out->data());
    if (fd < 0) return out;
    close(fd);
    std::ofstream(*out, std::ios::binary) << Bytes();
    std::atexit([] { std::remove(BytesFile().c_str()); });
    return out;
  }();
  return *path;
}

bool SliceListOfFile() {
  std::ifstream in(BytesFile(), std::ios::binary);
  std::map<uint64_t, SliceSha1> slices;
  // 64 MiB in 1 MiB slices must give exactly 64 entries, so a short read of the file counts as a
  // failure.
  return !ComputeSliceSha1List(in, kSlice, &slices).empty() &&
         slices.size() == kSize / kSlice;
}

// Each call starts a shell and sha1sum. The single output line is read before pclose, which waits
// for the child and returns its status, so success means both a line and exit code 0.
bool Sha1sumOfFile() {
  FILE* pipe = popen(("sha1sum " + BytesFile()).c_str(), "r");
  if (pipe == nullptr) return false;
  char line[128] = {};
  const bool read = fgets(line, sizeof(line), pipe) != nullptr;
  return pclose(pipe) == 0 && read;
}

// From a stream in memory, as an upload of content in hand hashes it.
void BM_ComputeSliceSha1List64MiB(benchmark::State& state) {
  std::istringstream in(Bytes());
  for (auto _ : state) {
    // Hashing to the end leaves the stream's end and fail flags set, and seekg does nothing while
    // the fail flag is set. Without the clear, later passes would hash no bytes.
    in.clear();
    in.seekg(0);
    std::map<uint64_t, SliceSha1> slices;
    benchmark::DoNotOptimize(ComputeSliceSha1List(in, kSlice, &slices));
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Sha1sum64MiB(benchmark::State& state) {
  if (BytesFile().find('X') != std::string::npos) {
    state.SkipWithError("no temp file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Sha1sumOfFile());
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The slice list of the file against sha1sum of the same file (its start-up
// included), interleaved; "ratio" is our time over sha1sum's.
void BM_SliceSha1ListRatioToSha1sum(benchmark::State& state) {
  if (BytesFile().find('X') != std::string::npos) {
    state.SkipWithError("no temp file");
    return;
  }
  velk::bench::MeasureAgainstAnchor(state, 1, SliceListOfFile, Sha1sumOfFile);
}

BENCHMARK(BM_ArcaUploader64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlLoop64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlicedUploadRatioToCurlLoop)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ComputeSliceSha1List64MiB)->Unit(benchmark::kMillisecond);
// The hashing happens in a child process, whose work this process's CPU time does not include, so
// wall time is needed.
BENCHMARK(BM_Sha1sum64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SliceSha1ListRatioToSha1sum)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
