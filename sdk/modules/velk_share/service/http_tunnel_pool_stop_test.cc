// A backend call on the process-wide task pool that is still running when the
// pool's Finalize has nearly used up its wait ends, so the pool joins its
// worker instead of detaching it inside libcurl while the process's exit
// tears the TLS library down; one answered within the wait completes. Each
// case finalizes the process-wide pool and needs a process of its own.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net.h"
#include "platform/socket_io.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/pool_stop_test_support.h"
#include "sdk/modules/velk_share/service/http_tunnel.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_policy.h"

namespace velk::service {
namespace {

TEST(HttpTunnelPoolStopTest, StalledCallEndsWithinFinalizeAndTriesNoMore) {
  if (testing_pool::PoolAlreadyStopped()) {
    GTEST_SKIP() << "needs a process of its own";
  }
  // Takes connections into its backlog and never answers.
  int error = 0;
  uint16_t port = 0;
  platform::SocketHandle stalled =
      platform::ListenTcp(htonl(INADDR_LOOPBACK), 0, &port, &error);
  ASSERT_NE(stalled, platform::kInvalidSocket) << error;
  port = ntohs(port);

  char pattern[] = "/tmp/velk-tunnel-stop-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ServicePolicy policy(dir + "/velk_service.dat");
  // Further addresses that a failed try would go on to.
  policy.SetPolicy(R"({"tunnel_policy":[{"domain":"127.0.0.1","isp":"any",)"
                   R"("ip_list":"127.0.0.2,127.0.0.3"}]})");

  std::mutex lock;
  std::vector<int32_t> tries;  // the tunnel record's count of tries
  SetQosReportHook([&](const QosItem& item) {
    if (item.qos_id != kTunnelQosId) return true;
    std::lock_guard<std::mutex> hold(lock);
    tries.push_back(item.int_values[6]);
    return true;
  });

  std::condition_variable changed;
  bool answered = false;
  bool ok = true;
  int curl_result = 0;
  AsyncPostTask(
      [&] {
        auto tunnel = CreateServiceTunnel(&policy);
        tunnel->SetScheme("http");
        tunnel->SetHost("127.0.0.1");
        tunnel->SetPort(port);
        tunnel->SetPath("/rpc/velk.OnlineServer.Heartbeat");
        tunnel->SetMethod("POST");
        std::string reply;
        int status = 0, result = 0;
        bool done = tunnel->Request("body", &reply, 60, &status, &result);
        std::lock_guard<std::mutex> hold(lock);
        ok = done;
        curl_result = result;
        answered = true;
        changed.notify_all();
      },
      nullptr);
  // Long enough for the request to be sent and waiting for its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_FALSE(testing_pool::FinalizeDetached())
      << "the backend call outlived Finalize";
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::seconds(30), [&] { return answered; });
    ASSERT_TRUE(answered);
    EXPECT_FALSE(ok);
    EXPECT_EQ(curl_result, CURLE_ABORTED_BY_CALLBACK);
    ASSERT_EQ(tries.size(), 1u);
    EXPECT_EQ(tries[0], 1) << "a try cut short by the stop was followed";
  }
  SetQosReportHook(nullptr);
  platform::CloseSocket(stalled);
  std::remove((dir + "/velk_service.dat").c_str());
  std::remove(dir.c_str());
}

// The shut-down's last calls (the friends' metadata, the End heartbeat) reach
// a backend that answers in a moment: Finalize's wait lets them complete.
TEST(HttpTunnelPoolStopTest, CallAnsweredWithinTheWaitCompletes) {
  if (testing_pool::PoolAlreadyStopped()) {
    GTEST_SKIP() << "needs a process of its own";
  }
  int error = 0;
  uint16_t port = 0;
  platform::SocketHandle listener =
      platform::ListenTcp(htonl(INADDR_LOOPBACK), 0, &port, &error);
  ASSERT_NE(listener, platform::kInvalidSocket) << error;
  port = ntohs(port);
  // Answers one request 300 ms after it arrived.
  std::thread server([listener] {
    int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    char buffer[4096];
    (void)!read(peer, buffer, sizeof(buffer));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    (void)!write(peer, reply, sizeof(reply) - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(peer);
  });

  char pattern[] = "/tmp/velk-tunnel-stop-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ServicePolicy policy(dir + "/velk_service.dat");
  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;
  bool ok = false;
  std::string body;
  AsyncPostTask(
      [&] {
        auto tunnel = CreateServiceTunnel(&policy);
        tunnel->SetScheme("http");
        tunnel->SetHost("127.0.0.1");
        tunnel->SetPort(port);
        tunnel->SetPath("/rpc/velk.PersonalGamedataServer.SetPlayerDatas");
        tunnel->SetMethod("POST");
        std::string reply;
        int status = 0, result = 0;
        bool done = tunnel->Request("body", &reply, 60, &status, &result);
        std::lock_guard<std::mutex> hold(lock);
        ok = done;
        body = reply;
        answered = true;
        changed.notify_all();
      },
      nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  EXPECT_FALSE(testing_pool::FinalizeDetached());
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::seconds(30), [&] { return answered; });
    ASSERT_TRUE(answered);
    EXPECT_TRUE(ok) << "a call answered within Finalize's wait was cut short";
    EXPECT_EQ(body, "ok");
  }
  server.join();
  platform::CloseSocket(listener);
  std::remove((dir + "/velk_service.dat").c_str());
  std::remove(dir.c_str());
}

}  // namespace
}  // namespace velk::service
