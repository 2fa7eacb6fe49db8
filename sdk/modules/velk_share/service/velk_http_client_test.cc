#include "sdk/modules/velk_share/service/velk_http_client.h"

#include <gtest/gtest.h>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/test_log_capture.h"

namespace velk {
namespace {

using sandbox::SandboxBackend;
using sandbox::StartTestBackend;
using sandbox::TestCert;

class VelkHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service::InitService("localhost", 80, "https");
    auto settings = service::GetServiceSettings();
    // Must be set before the first request, or the backend's certificate would have no known
    // authority. The copy is changed and written back so the other settings keep their values.
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    service::SetServiceSettings(settings);
    std::string error;
    backend_ = StartTestBackend(TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    base_ = "https://localhost:" + std::to_string(backend_->port());
  }

  std::unique_ptr<SandboxBackend> backend_;
  std::string base_;
};

TEST_F(VelkHttpClientTest, InvalidRequestsAreRefusedBeforeAnyTransfer) {
  struct {
    int type;
    // Types 0 and 3 lie just outside the valid 1 and 2; the last case has a valid type but no URL.
    const char* url;
  } kCases[] = {
      {0, "https://localhost/echo"}, {3, "https://localhost/echo"}, {1, ""}};
  for (const auto& c : kCases) {
    service::LogCapture log;
    HttpRequestInfo request;
    request.request_type = c.type;
    request.url = c.url;
    HttpResponseInfo response;
    EXPECT_FALSE(
        VelkHttpClient::Instance().PerformHttpRequest(request, &response));
    // Still -1, the value of a fresh response. A transfer that was tried and got no answer would
    // leave 0.
    EXPECT_EQ(response.response_code, -1);
    EXPECT_EQ(
        log.Count("[VelkHttpClient]PerformHttpRequest, request is invalid"), 1);
  }
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(VelkHttpClientTest, GetAndPostReachTheServerWithTheirHeaders) {
  HttpRequestInfo get;
  get.request_type = 1;
  get.url = base_ + "/echo";
  HttpResponseInfo got;
  ASSERT_TRUE(VelkHttpClient::Instance().PerformHttpRequest(get, &got));
  EXPECT_EQ(got.response_code, 200);
  ASSERT_FALSE(got.headers.empty());
  // rfind with position 0 is a prefix test: the first collected line is the status line.
  EXPECT_EQ(got.headers.front().rfind("HTTP/1.1 200", 0), 0u);

  HttpRequestInfo post;
  post.request_type = 2;
  post.url = base_ + "/echo";
  // The length of 7 keeps the NUL in the middle (3 + 1 + 3); without it the string would stop at
  // "bin".
  post.post_body = std::string("bin\0ary", 7);
  post.headers = {"X-Test: one"};
  post.cookie = "k=v";
  HttpResponseInfo posted;
  ASSERT_TRUE(VelkHttpClient::Instance().PerformHttpRequest(post, &posted));
  EXPECT_EQ(posted.body, post.post_body);

  auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].Header("X-Test"), "one");
  EXPECT_EQ(requests[1].Header("Cookie"), "k=v");
  // The client's bare "Expect:" line removes the header; it is not sent empty.
  EXPECT_EQ(requests[1].HeaderCount("Expect"), 0);
}

// A body up to the caller's bound arrives whole; one byte more fails the
// request with the body freed.
TEST_F(VelkHttpClientTest, BodyOverTheCallersBoundFailsTheRequest) {
  HttpRequestInfo request;
  request.request_type = 1;
  request.url = base_ + "/images/sample.png";
  HttpResponseInfo whole;
  ASSERT_TRUE(VelkHttpClient::Instance().PerformHttpRequest(request, &whole));
  // The first request runs with the default bound and measures the image, so the cases below can
  // sit exactly at its size and one byte under.
  const size_t size = whole.body.size();
  ASSERT_GT(size, 1u);
  struct Case {
    size_t max_body_size;
    // A bound of 0 is a real bound, not "no limit": it fails for this non-empty body.
    bool ok;
  } kCases[] = {{size, true}, {size - 1, false}, {1, false}, {0, false}};
  for (const Case& c : kCases) {
    service::LogCapture log;
    request.max_body_size = c.max_body_size;
    HttpResponseInfo response;
    EXPECT_EQ(VelkHttpClient::Instance().PerformHttpRequest(request, &response),
              c.ok)
        << c.max_body_size;
    EXPECT_EQ(response.body_too_large, !c.ok) << c.max_body_size;
    // A body over the bound is not handed back cut short; the response holds an empty one.
    EXPECT_EQ(response.body, c.ok ? whole.body : std::string())
        << c.max_body_size;
    EXPECT_EQ(log.Count("bytes, request failed"), c.ok ? 0 : 1)
        << c.max_body_size;
  }
}

TEST_F(VelkHttpClientTest, ErrorStatusIsACompletedTransfer) {
  HttpRequestInfo request;
  request.request_type = 1;
  request.url = base_ + "/status/404";
  HttpResponseInfo response;
  EXPECT_TRUE(
      VelkHttpClient::Instance().PerformHttpRequest(request, &response));
  EXPECT_EQ(response.response_code, 404);
  EXPECT_EQ(response.body, "status 404");
  EXPECT_FALSE(response.headers.empty());
}

TEST_F(VelkHttpClientTest, RedirectIsFollowedAndBothHeaderBlocksKept) {
  HttpRequestInfo request;
  request.request_type = 1;
  // The first answer is a 301 whose target is the same backend's echo page, so a single call makes
  // two exchanges.
  request.url = base_ + "/redirect?code=301&to=" + base_ + "/echo";
  HttpResponseInfo response;
  ASSERT_TRUE(
      VelkHttpClient::Instance().PerformHttpRequest(request, &response));
  EXPECT_EQ(response.response_code, 200);
  int status_lines = 0;
  for (const std::string& line : response.headers) {
    status_lines += line.rfind("HTTP/1.1 ", 0) == 0 ? 1 : 0;
  }
  // One status line is from the 301 and one from the final 200; response_code reports only the
  // last.
  EXPECT_EQ(status_lines, 2);
}

TEST_F(VelkHttpClientTest, ProxyServesGetsOnly) {
  std::string error;
  auto proxy = StartTestBackend(TestCert::kPlainHttp, &error);
  ASSERT_TRUE(proxy) << error;
  HttpRequestInfo request;
  request.request_type = 1;
  // A .invalid name never resolves, so the GET can succeed only if the proxy receives it.
  request.url = "http://far-away.velk.invalid/page";
  request.proxy = "http://127.0.0.1:" + std::to_string(proxy->port());
  request.connect_timeout = 5;
  HttpResponseInfo response;
  ASSERT_TRUE(
      VelkHttpClient::Instance().PerformHttpRequest(request, &response));
  EXPECT_EQ(response.body, "proxied");

  request.request_type = 2;
  HttpResponseInfo posted;
  // The same proxy text is ignored for a POST. The client goes direct, the host can't be reached,
  // and the code stays 0.
  EXPECT_FALSE(VelkHttpClient::Instance().PerformHttpRequest(request, &posted));
  EXPECT_EQ(posted.response_code, 0);
  // The one request is the earlier GET; the POST never got to the proxy.
  EXPECT_EQ(proxy->Requests().size(), 1u);
}

// Calls to one server share one connection (and its TLS session), and a
// later call carries none of an earlier one's headers, cookie or body. A
// failed transfer's connection is not used again.
TEST_F(VelkHttpClientTest, CallsShareOneConnectionAndNothingElse) {
  HttpRequestInfo first;
  first.request_type = 2;
  first.url = base_ + "/echo";
  first.headers = {"X-Secret: first"};
  first.cookie = "session=first";
  first.post_body = "first body";
  HttpRequestInfo plain_get;
  plain_get.request_type = 1;
  plain_get.url = base_ + "/echo";
  HttpRequestInfo plain_post = plain_get;
  plain_post.request_type = 2;
  HttpRequestInfo too_large = plain_get;
  too_large.url = base_ + "/images/sample.png";
  too_large.max_body_size = 1;

  struct Step {
    const HttpRequestInfo* request;
    bool ok;
  } kSteps[] = {{&first, true},     {&plain_get, true},  {&too_large, false},
                {&plain_get, true}, {&plain_post, true}, {&plain_get, true}};
  for (const Step& step : kSteps) {
    HttpResponseInfo response;
    EXPECT_EQ(
        VelkHttpClient::Instance().PerformHttpRequest(*step.request, &response),
        step.ok);
  }
  auto requests = backend_->Requests();
  auto ports = backend_->RequestPeerPorts();
  ASSERT_EQ(requests.size(), std::size(kSteps));
  ASSERT_EQ(ports.size(), std::size(kSteps));
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].HeaderCount("X-Secret"), 0) << i;
    EXPECT_EQ(requests[i].HeaderCount("Cookie"), 0) << i;
    EXPECT_EQ(requests[i].body, "") << i;
  }
  // One connection up to the failed transfer, which ends it; one after it.
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
  EXPECT_NE(ports[3], ports[2]);
  EXPECT_EQ(ports[4], ports[3]);
  EXPECT_EQ(ports[5], ports[3]);
}

TEST_F(VelkHttpClientTest, UntrustedOrMismatchedCertificateFails) {
  for (TestCert cert : {TestCert::kSelfSigned, TestCert::kWrongHost}) {
    std::string error;
    auto other = StartTestBackend(cert, &error);
    ASSERT_TRUE(other) << error;
    HttpRequestInfo request;
    request.request_type = 1;
    request.url =
        "https://localhost:" + std::to_string(other->port()) + "/echo";
    HttpResponseInfo response;
    EXPECT_FALSE(
        VelkHttpClient::Instance().PerformHttpRequest(request, &response));
    // The TLS handshake fails before any HTTP is exchanged, so there is no status: 0, not the 200
    // of the echo page.
    EXPECT_EQ(response.response_code, 0);
  }
}

}  // namespace
}  // namespace velk
