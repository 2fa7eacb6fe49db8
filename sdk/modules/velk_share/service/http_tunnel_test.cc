/*
 * Runs tunnel calls against an in-process TLS backend on loopback and checks which addresses are
 * tried, what reaches the backend and what the QoS record says. The host name used is one that
 * does not resolve, so an exchange succeeds only through an address that the policy supplies or
 * has marked good. A test therefore first fills the policy, often marks an address as good, then
 * makes a tunnel and calls Request. The outcome is read from three sides: the returned values, the
 * backend's request list and the captured record. Service settings and the QoS hook are
 * process-wide state.
 */
#include "sdk/modules/velk_share/service/http_tunnel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "platform/paths.h"
#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_policy.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/test_log_capture.h"

namespace velk::service {
namespace {

using sandbox::SandboxBackend;
using sandbox::StartTestBackend;
using sandbox::TestCert;

// A host name no resolver knows; only an address try reaches it.
constexpr char kHost[] = "backend.velk.test";

// Keeps a copy of every QoS item reported while it lives. The hook is process-wide, so a second
// capture alive at the same time would take over the first one's items.
class QosCapture {
 public:
  QosCapture() {
    SetQosReportHook([this](const QosItem& item) {
      std::lock_guard<std::mutex> hold(lock_);
      items_.push_back(item);
      return true;
    });
  }
  // The hook holds `this`, so it has to be gone before the vector and the mutex are.
  ~QosCapture() { SetQosReportHook(nullptr); }
  // Returns a copy taken under the lock. A reference into the result has to be bound to a named
  // copy, as the temporary ends with its statement.
  std::vector<QosItem> Items() {
    std::lock_guard<std::mutex> hold(lock_);
    return items_;
  }

 private:
  std::mutex lock_;
  std::vector<QosItem> items_;
};

// Gives each test its own backend, port and policy file, so addresses marked good and requests
// counted in one test do not show up in another.
class HttpTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitService("localhost", 80, "https");
    auto settings = GetServiceSettings();
    // The tunnel checks the backend's certificate against this CA; without it the https exchanges
    // expected to succeed would fail. The settings are read back after InitService so that only
    // this field changes.
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    SetServiceSettings(settings);
    std::string error;
    backend_ = StartTestBackend(TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    // mkdtemp writes the chosen name into the array, so it cannot be a string literal.
    char pattern[] = "/tmp/velk-tunnel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    policy_ = std::make_unique<ServicePolicy>(dir_ + "/velk_service.dat");
  }
  void TearDown() override {
    // The file goes first, since a directory is removed only when empty.
    std::remove((dir_ + "/velk_service.dat").c_str());
    std::remove(dir_.c_str());
  }

  // Replaces the policy for the test host with a comma-separated address list. The client details
  // (ISP 4, "net", "north") are there to be found again in the QoS record.
  void SetPolicyIps(const std::string& ips) {
    policy_->SetPolicy(R"({"tunnel_policy":[{"domain":")" + std::string(kHost) +
                       R"(","isp":"any","ip_list":")" + ips + R"("}],
        "client_ip_info":{"isp":4,"client_isp":"net","location":"north"}})");
    policy_->HasLastSuccessIp(kHost);  // the file is read once, now
  }

  // A POST tunnel to the test host on the backend's port. It holds the fixture's policy by plain
  // pointer, so addresses marked after this call still count in Request.
  std::shared_ptr<IServiceTunnel> NewTunnel(const std::string& path) {
    auto tunnel = CreateServiceTunnel(policy_.get());
    tunnel->SetScheme("https");
    tunnel->SetHost(kHost);
    tunnel->SetPort(static_cast<uint16_t>(backend_->port()));
    tunnel->SetPath(path);
    tunnel->SetMethod("POST");
    tunnel->SetHeaders(
        {"X-Velk-Credential:c3VjcmV0", "Content-Type: text/x-proto-pbstring"});
    return tunnel;
  }

  // The URL start the tunnel is expected to build for a port other than 80; the length and
  // effective URL checks depend on the two agreeing.
  std::string Base(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(backend_->port());
  }

  std::unique_ptr<SandboxBackend> backend_;
  std::string dir_;
  std::unique_ptr<ServicePolicy> policy_;
};

TEST_F(HttpTunnelTest, KnownGoodAddressAnswersInOneTryWithCertificateChecked) {
  SetPolicyIps("127.0.0.1");
  // Marking the address puts it ahead of the host name, which is why a single try is expected
  // below.
  policy_->MarkDomainIpAvailable(kHost, "127.0.0.1");
  QosCapture qos;
  auto tunnel = NewTunnel("/echo");
  std::string reply;
  int status = 0, result = -1;
  ASSERT_TRUE(tunnel->Request("body", &reply, 5, &status, &result));
  EXPECT_EQ(reply, "body");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(result, 0);
  auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The connection goes to an address, yet the backend must see the host name with its port, once.
  EXPECT_EQ(requests[0].HeaderCount("Host"), 1);
  EXPECT_EQ(requests[0].Header("Host"),
            std::string(kHost) + ":" + std::to_string(backend_->port()));
  EXPECT_EQ(requests[0].HeaderCount("Expect"), 0);
  EXPECT_EQ(requests[0].Header("X-Velk-Credential"), "c3VjcmV0");
  ASSERT_EQ(qos.Items().size(), 1u);
  EXPECT_EQ(qos.Items()[0].int_values[6], 1);
}

TEST_F(HttpTunnelTest, FailedGoodAddressIsForgottenAndOnePolicyAddressTried) {
  SetPolicyIps("127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7");
  policy_->MarkDomainIpAvailable(kHost, "127.0.0.3");
  QosCapture qos;
  auto tunnel = NewTunnel("/echo");
  std::string reply;
  int status = -1, result = 0;
  EXPECT_FALSE(tunnel->Request("body", &reply, 5, &status, &result));
  EXPECT_EQ(status, 0);
  EXPECT_NE(result, 0);
  EXPECT_FALSE(policy_->HasLastSuccessIp(kHost));
  ASSERT_EQ(qos.Items().size(), 1u);
  // The copy keeps `item` and `tries` valid; both refer into it.
  const std::vector<QosItem> items = qos.Items();
  const QosItem& item = items[0];
  EXPECT_EQ(item.int_values[6], 3);
  // The host name and the failed address each once, one policy address.
  const std::string& tries = item.str_values[2];
  EXPECT_NE(tries.find("127.0.0.3,0,7;"), std::string::npos) << tries;
  EXPECT_NE(tries.find(std::string(kHost) + ",0,6;"), std::string::npos)
      << tries;
  EXPECT_EQ(std::count(tries.begin(), tries.end(), ';'), 3) << tries;
}

TEST_F(HttpTunnelTest, FirstAnsweringPolicyAddressBecomesTheGoodOne) {
  SetPolicyIps("127.0.0.9,127.0.0.1");
  auto tunnel = NewTunnel("/echo");
  std::string reply;
  ASSERT_TRUE(tunnel->Request("x", &reply, 5, nullptr, nullptr));
  EXPECT_EQ(policy_->GetLastSuccessIp(kHost), "127.0.0.1");
  // Every try carried exactly one Host line of its own.
  for (const auto& request : backend_->Requests()) {
    EXPECT_EQ(request.HeaderCount("Host"), 1);
  }
}

// Port 80 is left out for https as well, so that URL names no port at all. The policy has no
// addresses here, which leaves the host name as the only try and makes the log line appear once,
// with curl result 6.
TEST_F(HttpTunnelTest, UrlCarriesThePortUnlessItIs80) {
  struct {
    const char* scheme;
    uint16_t port;
    const char* url;
  } kCases[] = {
      {"https", 80, "[https://unreachable.velk.invalid/p]"},
      {"http", 8080, "[http://unreachable.velk.invalid:8080/p]"},
      {"https", 8080, "[https://unreachable.velk.invalid:8080/p]"},
  };
  for (const auto& c : kCases) {
    LogCapture log;
    auto tunnel = CreateServiceTunnel(policy_.get());
    tunnel->SetScheme(c.scheme);
    tunnel->SetHost("unreachable.velk.invalid");
    tunnel->SetPort(c.port);
    tunnel->SetPath("/p");
    EXPECT_FALSE(tunnel->Request("", nullptr, 5, nullptr, nullptr));
    EXPECT_EQ(log.Count(std::string("[HttpTunnel]RequestHttp, Request ") +
                        c.url + " failed, curl_result = [6]"),
              1)
        << log.All();
  }
}

// A URL that does not fit its 511 characters would, cut, name another
// resource: it is never sent, and the failure says why.
TEST_F(HttpTunnelTest, UrlTooLongIsRefusedNotCut) {
  for (size_t extra : {0u, 1u}) {
    LogCapture log;
    const std::string prefix = Base(kHost);
    // With a five-digit port the prefix is 31 characters, so the path is a slash and 479 letters,
    // 511 in all; `extra` = 1 makes it 512.
    auto tunnel =
        NewTunnel("/" + std::string(511 - prefix.size() - 1 + extra, 'p'));
    SetPolicyIps("127.0.0.1");
    int status = -1;
    int result = -1;
    // The first round's requests stay in the backend's list, so the second is judged by growth,
    // not by an empty list.
    const size_t before = backend_->Requests().size();
    const bool ok = tunnel->Request("x", nullptr, 5, &status, &result);
    SCOPED_TRACE(log.All());
    const auto requests = backend_->Requests();
    if (extra == 0) {
      ASSERT_GT(requests.size(), before);
      EXPECT_EQ(requests.back().path.size(), 511 - prefix.size());
    } else {
      EXPECT_EQ(requests.size(), before);
      EXPECT_FALSE(ok);
      EXPECT_EQ(result, 3);  // a malformed URL, not a cut one sent
      // Each of the tries says so.
      EXPECT_GE(log.Count("URL longer than 511 characters, not sent"), 1);
    }
  }
}

// The limits are 399, still a success, and 400, a failure. "/drop" shows that a status of 200 does
// not help when the body is cut short (curl result 18, partial file).
TEST_F(HttpTunnelTest, StatusDecidesSuccessOfACompletedTransfer) {
  SetPolicyIps("127.0.0.1");
  struct {
    const char* path;
    bool ok;
    int status;
    int result;
  } kCases[] = {
      {"/status/200", true, 200, 0},  {"/status/399", true, 399, 0},
      {"/status/400", false, 400, 0}, {"/status/404", false, 404, 0},
      {"/status/502", false, 502, 0}, {"/drop", false, 200, 18},
  };
  for (const auto& c : kCases) {
    // Marked again in each round, because a failed case makes the policy forget the address.
    policy_->MarkDomainIpAvailable(kHost, "127.0.0.1");
    QosCapture qos;
    auto tunnel = NewTunnel(c.path);
    tunnel->SetMethod("GET");
    EXPECT_EQ(tunnel->Request("", nullptr, 5, nullptr, nullptr), c.ok)
        << c.path;
    // The address try's own outcome; a failure goes on to the host name.
    std::string expected = "127.0.0.1," + std::to_string(c.status) + "," +
                           std::to_string(c.result) + ";";
    EXPECT_EQ(qos.Items().at(0).str_values[2].rfind(expected, 0), 0u)
        << c.path << " " << qos.Items().at(0).str_values[2];
  }
}

TEST_F(HttpTunnelTest, ReplyHeaderIsFoundInAnyCaseWithoutItsBlank) {
  SetPolicyIps("127.0.0.1");
  policy_->MarkDomainIpAvailable(kHost, "127.0.0.1");
  // The %20 puts a blank inside the value. It must survive, while the one after the colon is
  // dropped.
  auto tunnel = NewTunnel("/header?name=x-velk-credential&value=abc%20d");
  tunnel->SetMethod("GET");
  ASSERT_TRUE(tunnel->Request("", nullptr, 5, nullptr, nullptr));
  std::string value;
  ASSERT_TRUE(tunnel->GetResponseHeader("X-Velk-Credential", &value));
  EXPECT_EQ(value, "abc d");
  EXPECT_TRUE(tunnel->GetResponseHeader("content-type", nullptr));
  EXPECT_FALSE(tunnel->GetResponseHeader("X-Missing", &value));
}

// The first target has the same host and gets the credential again; "localhost" is the same
// backend under another name and must not receive it.
TEST_F(HttpTunnelTest, CredentialStaysWithItsHostAcrossRedirects) {
  SetPolicyIps("127.0.0.1");
  struct {
    std::string target_host;
    int credential_headers;
  } kCases[] = {{kHost, 1}, {"localhost", 0}};
  for (const auto& c : kCases) {
    policy_->MarkDomainIpAvailable(kHost, "127.0.0.1");
    // Cleared so that the count of two means this case's first request and its redirected one.
    backend_->ClearRequests();
    QosCapture qos;
    std::string final_url = Base(c.target_host) + "/echo";
    auto tunnel = NewTunnel("/redirect?code=307&to=" + final_url);
    std::string reply;
    ASSERT_TRUE(tunnel->Request("payload", &reply, 5, nullptr, nullptr))
        << c.target_host;
    EXPECT_EQ(reply, "payload");  // 307 keeps the POST and its body
    auto requests = backend_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].HeaderCount("X-Velk-Credential"), 1);
    EXPECT_EQ(requests[1].HeaderCount("X-Velk-Credential"),
              c.credential_headers)
        << c.target_host;
    // The effective URL closes the last text value of the QoS record.
    const std::string last = qos.Items().at(0).str_values[5];
    // Only the tail is compared, as ids of running security programs may stand before the URL.
    EXPECT_EQ(last.substr(last.size() - final_url.size()), final_url);
  }
}

TEST_F(HttpTunnelTest, HttpsNeverContinuesOverHttp) {
  SetPolicyIps("127.0.0.1");
  policy_->MarkDomainIpAvailable(kHost, "127.0.0.1");
  std::string error;
  auto plain = StartTestBackend(TestCert::kPlainHttp, &error);
  ASSERT_TRUE(plain) << error;
  auto tunnel = NewTunnel("/redirect?to=http://127.0.0.1:" +
                          std::to_string(plain->port()) + "/echo");
  tunnel->SetMethod("GET");
  QosCapture qos;
  EXPECT_FALSE(tunnel->Request("", nullptr, 5, nullptr, nullptr));
  // The address try stops at the redirect: unsupported protocol.
  EXPECT_EQ(qos.Items().at(0).str_values[2].rfind("127.0.0.1,0,1;", 0), 0u)
      << qos.Items().at(0).str_values[2];
  // The plain backend is really listening, so an empty list shows that the redirect was refused
  // and not that the connection failed.
  EXPECT_TRUE(plain->Requests().empty());
}

// The status and curl result among the integers belong to the last try, the host name (0 and 6).
// The 404 of the address try survives only in the text list of tries.
TEST_F(HttpTunnelTest, QosRecordDescribesTheExchange) {
  SetPolicyIps("127.0.0.1");
  policy_->MarkDomainIpAvailable(kHost, "127.0.0.1");
  QosCapture qos;
  auto tunnel = NewTunnel("/status/404");
  tunnel->SetScheme("https");
  EXPECT_FALSE(tunnel->Request("x", nullptr, 5, nullptr, nullptr));
  ASSERT_GE(qos.Items().size(), 1u);
  const std::vector<QosItem> items = qos.Items();
  const QosItem& item = items[0];
  EXPECT_EQ(item.qos_id, 1487);
  // ok, client ISP, status, curl result, 0, 0, tries, plain http.
  // A failed known address is followed by the host name and the policy
  // address (the good one just forgotten is skipped): two tries.
  EXPECT_EQ(item.int_values, (std::vector<int32_t>{0, 4, 0, 6, 0, 0, 2, 0}));
  ASSERT_EQ(item.str_values.size(), 6u);
  EXPECT_EQ(item.str_values[0], kHost);
  EXPECT_EQ(item.str_values[1], "/status/404");
  EXPECT_EQ(item.str_values[2],
            "127.0.0.1,404,0;" + std::string(kHost) + ",0,6;");
  EXPECT_EQ(item.str_values[3], "net");
  EXPECT_EQ(item.str_values[4], "north");
  EXPECT_EQ(item.str_values[5],
            GetSecuritySoftIds() + Base(kHost) + "/status/404");
}

// Each call makes a new tunnel; the connection (and its TLS session) of the
// call before is taken up again.
TEST_F(HttpTunnelTest, LaterExchangesReuseTheConnection) {
  SetPolicyIps("127.0.0.1");
  policy_->MarkDomainIpAvailable(kHost, "127.0.0.1");
  for (int i = 0; i < 3; ++i) {
    std::string reply;
    EXPECT_TRUE(NewTunnel("/echo")->Request("x", &reply, 5, nullptr, nullptr));
    EXPECT_EQ(reply, "x");
  }
  // The backend sees the client's port, which stays the same only while the same connection is
  // used.
  std::vector<std::string> ports = backend_->RequestPeerPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
}

TEST(TunnelAttemptsTest, FormattedSortedByAddress) {
  EXPECT_EQ(FormatTunnelAttempts(
                {{"b.test", 0, 6}, {"10.0.0.1", 502, 0}, {"1.0.0.1", 200, 0}}),
            "1.0.0.1,200,0;10.0.0.1,502,0;b.test,0,6;");
  EXPECT_EQ(FormatTunnelAttempts({}), "");
}

// The ids are kept between requests; a renamed program still shows at once.
TEST(SecuritySoftIdsTest, FollowTheConfiguredNames) {
  ServiceSettings original = GetServiceSettings();
  EXPECT_EQ(GetSecuritySoftIds().find("2;"), std::string::npos);
  ServiceSettings renamed = original;
  // The test's own program is certain to be running, so giving its name to the tray setting must
  // make id 2 appear, and restoring the settings must remove it.
  renamed.security_suite_tray_name =
      platform::BaseName(platform::ExecutablePath());
  SetServiceSettings(renamed);
  EXPECT_NE(GetSecuritySoftIds().find("2;"), std::string::npos);
  SetServiceSettings(original);
  EXPECT_EQ(GetSecuritySoftIds().find("2;"), std::string::npos);
}

}  // namespace
}  // namespace velk::service
