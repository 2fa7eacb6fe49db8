#include "sandbox/backend/sandbox_backend.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/json_text.h"

namespace velk::sandbox {
namespace {

// A client that believes the test backend's certificate and checks it.
void TrustTestCa(httplib::SSLClient& client) {
  client.set_ca_cert_path(SharedTestPki().ca.ca_path().c_str());
  client.enable_server_certificate_verification(true);
}

TEST(SandboxBackendTest, IssuesCredentialsToOtherProgramsOverTls) {
  std::string error;
  auto backend = StartTestBackend(TestCert::kServer, &error);
  ASSERT_TRUE(backend) << error;
  httplib::SSLClient client("localhost", backend->port());
  TrustTestCa(client);

  auto res = client.Get("/sandbox/credentials?xkqid=9&velkid=5&game_id=1001");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"game_id\":1001"), std::string::npos);
  size_t key = res->body.find("\"game_session_key\":\"");
  ASSERT_NE(key, std::string::npos);
  std::string hex = res->body.substr(key + 20, 33);
  EXPECT_EQ(hex.find('"'), 32u);  // 16 bytes in hex

  auto refused = client.Get("/sandbox/credentials?xkqid=9");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

// A client that keeps its connection is served over it call after call, not
// made to handshake again after a few.
TEST(SandboxBackendTest, KeptAliveConnectionServesManyRequests) {
  std::string error;
  auto backend = StartTestBackend(TestCert::kServer, &error);
  ASSERT_TRUE(backend) << error;
  httplib::SSLClient client("localhost", backend->port());
  TrustTestCa(client);
  client.set_keep_alive(true);
  constexpr size_t kCalls = 20;
  for (size_t i = 0; i < kCalls; ++i) {
    auto res = client.Get("/echo");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200) << i;
  }
  std::vector<std::string> ports = backend->RequestPeerPorts();
  ASSERT_EQ(ports.size(), kCalls);
  for (size_t i = 1; i < kCalls; ++i) EXPECT_EQ(ports[i], ports[0]) << i;
}

// The answer names the player as its seeded profile does, else as an
// unseeded player; the name is a JSON string whatever it holds.
TEST(SandboxBackendTest, CredentialsNameThePlayersNickName) {
  std::string error;
  auto backend = StartTestBackend(TestCert::kServer, &error);
  ASSERT_TRUE(backend) << error;
  SeededProfile seeded;
  seeded.velk_id = 5;
  seeded.nick_name = "Ann \"A\\B\" \xc3\xa9";
  backend->SeedProfile(seeded);
  SeededProfile unnamed;
  unnamed.velk_id = 6;
  backend->SeedProfile(unnamed);
  httplib::SSLClient client("localhost", backend->port());
  TrustTestCa(client);
  struct Case {
    uint64_t velk_id;
    std::string nick_name;
  } kCases[] = {
      {5, seeded.nick_name},
      {6, "sandbox player"},
      {7, "sandbox player"},
  };
  for (const Case& c : kCases) {
    auto res = client.Get("/sandbox/credentials?xkqid=9&velkid=" +
                          std::to_string(c.velk_id) + "&game_id=1001");
    ASSERT_TRUE(res);
    Json::Value answer;
    ASSERT_TRUE(ParseJsonText(res->body, &answer)) << res->body;
    EXPECT_EQ(answer["nick_name"].asString(), c.nick_name) << c.velk_id;
    EXPECT_EQ(answer["velkid"].asUInt64(), c.velk_id);
  }
}

TEST(SandboxBackendTest, UnknownCallerIsRefused) {
  std::string error;
  auto backend = StartTestBackend(TestCert::kServer, &error);
  ASSERT_TRUE(backend) << error;
  httplib::SSLClient client("localhost", backend->port());
  client.set_ca_cert_path(SharedTestPki().ca.ca_path().c_str());
  // The call carries no credentials, so it must end in 401 whatever its body holds.
  auto res = client.Post("/rpc/velk.OnlineServer.Heartbeat", "x",
                         "text/x-proto-pbstring");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST(SandboxBackendTest, PortInUseIsRefused) {
  BackendOptions options;
  SandboxBackend first(options);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  // The port is known only once the first backend has started, so the second one's options are
  // filled in here.
  options.port = first.port();
  SandboxBackend second(options);
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find(":" + std::to_string(first.port())), std::string::npos)
      << error;
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  first.Stop();
}

TEST(SandboxBackendTest, RequestLogNamesEachRequestAndNothingItCarried) {
  TestPki& pki = SharedTestPki();
  ASSERT_TRUE(pki.error.empty()) << pki.error;
  // Declared before the backend, so that both outlive it: its log callback holds references to
  // them.
  std::mutex lock;
  std::vector<std::string> lines;
  BackendOptions options;
  options.cert_path = pki.server.cert_path;
  options.key_path = pki.server.key_path;
  options.request_log = [&](const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(line);
  };
  SandboxBackend backend(options);
  std::string error;
  ASSERT_TRUE(backend.Start(&error)) << error;
  httplib::SSLClient client("localhost", backend.port());
  client.set_ca_cert_path(pki.ca.ca_path().c_str());
  // These assertions only require that an answer arrived; the statuses are checked through the
  // log, 401 included.
  ASSERT_TRUE(client.Get("/sandbox/credentials?xkqid=9&velkid=5&game_id=1001"));
  ASSERT_TRUE(client.Post("/rpc/velk.OnlineServer.Heartbeat", "x",
                          "text/x-proto-pbstring"));
  backend.Stop();  // every line is written once the server has stopped
  // Neither the query nor the issued keys nor the body reach the log.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GET /sandbox/credentials 200",
                       "POST /rpc/velk.OnlineServer.Heartbeat 401",
                   }));
}

}  // namespace
}  // namespace velk::sandbox
