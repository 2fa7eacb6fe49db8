// "OnlineServer.Heartbeat" through Invoke against the sandbox backend, next to
// a bare libcurl POST of the same encrypted body to the same server, so the
// cost of the service layer (credential, cipher, tunnel, QoS) shows on its own;
// and the two interleaved, with the bare POST keeping its handle (and so its
// connection) from call to call.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstring>

#include "bench/interleaved_ratio.h"
#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/curl_easy.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "velk/share/proto/cs/online_message.pb.h"

namespace {

struct Sandbox {
  std::unique_ptr<velk::sandbox::SandboxBackend> backend;
  std::string url;
  std::string credential_header;
  std::string body;

  Sandbox() {
    auto settings = velk::service::GetServiceSettings();
    settings.ca_bundle = velk::sandbox::SharedTestPki().ca.ca_path();
    velk::service::SetServiceSettings(settings);
    std::string error;
    backend = velk::sandbox::StartTestBackend(velk::sandbox::TestCert::kServer,
                                              &error);
    if (!backend) return;
    velk::service::InitService("localhost",
                               static_cast<uint16_t>(backend->port()), "https");
    auto c = backend->IssueGameCredential(5005, 1001);
    velk::share::GameTicketSlotRecord r;
    r.game_id = c.game_id;
    r.user_id = c.velkid;
    r.key_id = c.key_id;
    std::memcpy(r.session_key.data(), c.session_key.data(), 16);
    r.ticket_length = static_cast<uint16_t>(c.encrypted_ticket.size());
    std::memcpy(r.encrypted_game_ticket.data(), c.encrypted_ticket.data(),
                c.encrypted_ticket.size());
    velk::share::SetGameTicketSlot(r);
    url = "https://localhost:" + std::to_string(backend->port()) +
          "/rpc/velk.OnlineServer.Heartbeat";
    // One real call leaves the header and the encrypted body the bare POST
    // repeats.
    velk::HeartbeatResponse response;
    bool ok = velk::service::Invoke("OnlineServer.Heartbeat", Request(),
                                    &response, nullptr, nullptr);
    if (!ok) return;
    auto requests = backend->Requests();
    if (!requests.empty()) {
      credential_header =
          "X-Velk-Credential:" + requests[0].Header("X-Velk-Credential");
      body = requests[0].body;
    }
  }

  static velk::HeartbeatRequest Request() {
    velk::HeartbeatRequest request;
    request.set_gameid(1001);
    request.set_velkid(5005);
    request.set_heartbeat_type(velk::EnumHeartbeatTypeRegular);
    request.set_start_time(1700000000);
    return request;
  }
};

Sandbox& Shared() {
  static Sandbox sandbox;
  return sandbox;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_HeartbeatThroughInvoke(benchmark::State& state) {
  Sandbox& s = Shared();
  if (!s.backend) {
    state.SkipWithError("sandbox backend did not start");
    return;
  }
  velk::HeartbeatRequest request = Sandbox::Request();
  for (auto _ : state) {
    velk::HeartbeatResponse response;
    if (!velk::service::Invoke("OnlineServer.Heartbeat", request, &response,
                               nullptr, nullptr)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A handle set up for the bare POST; `headers` must outlive it.
CURL* MakeBarePost(const Sandbox& s, const std::string& ca,
                   curl_slist** headers) {
  CURL* h = curl_easy_init();
  *headers = curl_slist_append(nullptr, "Expect:");
  *headers = curl_slist_append(*headers, s.credential_header.c_str());
  *headers = curl_slist_append(*headers, "Content-Type: text/x-proto-pbstring");
  curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, *headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(s.body.size()));
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  return h;
}

void BM_BareCurlPost(benchmark::State& state) {
  Sandbox& s = Shared();
  if (!s.backend || s.body.empty()) {
    state.SkipWithError("sandbox backend did not start");
    return;
  }
  std::string ca = velk::sandbox::SharedTestPki().ca.ca_path();
  for (auto _ : state) {
    curl_slist* headers = nullptr;
    CURL* h = MakeBarePost(s, ca, &headers);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_InvokeRatioToKeptCurlHandle(benchmark::State& state) {
  Sandbox& s = Shared();
  if (!s.backend || s.body.empty()) {
    state.SkipWithError("sandbox backend did not start");
    return;
  }
  std::string ca = velk::sandbox::SharedTestPki().ca.ca_path();
  velk::HeartbeatRequest request = Sandbox::Request();
  curl_slist* headers = nullptr;
  CURL* h = MakeBarePost(s, ca, &headers);
  velk::bench::MeasureAgainstAnchor(
      state, 5,
      [&] {
        velk::HeartbeatResponse response;
        return velk::service::Invoke("OnlineServer.Heartbeat", request,
                                     &response, nullptr, nullptr);
      },
      [&] { return curl_easy_perform(h) == CURLE_OK; });
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
BENCHMARK(BM_InvokeRatioToKeptCurlHandle)->Iterations(40)->UseRealTime();

// The tunnel runs each call on a multi handle kept beside its easy handle, so
// that the task pool's stop ends a call its backend stalls: what that costs
// next to curl_easy_perform, both on kept handles (and so kept connections).
void BM_KeptMultiRatioToEasyPerform(benchmark::State& state) {
  Sandbox& s = Shared();
  if (!s.backend || s.body.empty()) {
    state.SkipWithError("sandbox backend did not start");
    return;
  }
  std::string ca = velk::sandbox::SharedTestPki().ca.ca_path();
  curl_slist* multi_headers = nullptr;
  CURL* on_multi = MakeBarePost(s, ca, &multi_headers);
  velk::service::CurlMulti multi(curl_multi_init());
  curl_slist* easy_headers = nullptr;
  CURL* on_easy = MakeBarePost(s, ca, &easy_headers);
  velk::bench::MeasureAgainstAnchor(
      state, 5,
      [&] {
        return velk::service::PerformUntilStopped(
                   on_multi, multi.get(), [] { return false; }) == CURLE_OK;
      },
      [&] { return curl_easy_perform(on_easy) == CURLE_OK; });
  curl_easy_cleanup(on_multi);
  curl_slist_free_all(multi_headers);
  curl_easy_cleanup(on_easy);
  curl_slist_free_all(easy_headers);
}
BENCHMARK(BM_KeptMultiRatioToEasyPerform)->Iterations(40)->UseRealTime();

// Real time: the work is on the server threads and the network stack.
BENCHMARK(BM_HeartbeatThroughInvoke)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareCurlPost)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
