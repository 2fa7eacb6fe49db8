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

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/paths.h"
#include "platform/socket_io.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/pool_stop_test_support.h"
#include "sdk/common/shutdown_deadline.h"
#include "sdk/modules/velk_share/service/http_tunnel.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_policy.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::service {
namespace {

// A plain-http backend on loopback, a policy file of its own, and one tunnel
// call posted to the pool; the test reads what the call answered.
class PooledCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_pool::PoolAlreadyStopped()) {
      GTEST_SKIP() << "needs a process of its own";
    }
    int error = 0;
    listener_ = platform::ListenTcp(htonl(INADDR_LOOPBACK), 0, &port_, &error);
    ASSERT_NE(listener_, platform::kInvalidSocket) << error;
    port_ = ntohs(port_);
    char pattern[] = "/tmp/velk-tunnel-stop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    policy_ = std::make_unique<ServicePolicy>(dir_ + "/velk_service.dat");
  }
  void TearDown() override {
    SetQosReportHook(nullptr);
    if (listener_ != platform::kInvalidSocket) platform::CloseSocket(listener_);
    policy_.reset();
    if (!dir_.empty()) {
      std::remove((dir_ + "/velk_service.dat").c_str());
      std::remove(dir_.c_str());
    }
  }

  void PostCall(const std::string& path) {
    AsyncPostTask(
        [this, path] {
          auto tunnel = CreateServiceTunnel(policy_.get());
          tunnel->SetScheme("http");
          tunnel->SetHost("127.0.0.1");
          tunnel->SetPort(port_);
          tunnel->SetPath(path);
          tunnel->SetMethod("POST");
          std::string reply;
          int status = 0, result = 0;
          bool done = tunnel->Request("body", &reply, 60, &status, &result);
          std::lock_guard<std::mutex> hold(lock_);
          ok_ = done;
          curl_result_ = result;
          reply_ = reply;
          answered_ = true;
          changed_.notify_all();
        },
        nullptr);
  }

  // True once the call has connected to the backend, so it is inside its
  // transfer: a worker that had not yet taken the task when Finalize came
  // would never run it. A fixed sleep was too short for a loaded sanitizer
  // build to start the worker and connect.
  bool Connected() {
    return platform::WaitSocket(listener_, platform::SocketWaitFor::kRead,
                                30000) == platform::SocketWaitResult::kReady;
  }

  // Waits for the call's answer after the pool was finalized.
  bool Answered() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30),
                             [&] { return answered_; });
  }

  platform::SocketHandle listener_ = platform::kInvalidSocket;
  uint16_t port_ = 0;
  std::string dir_;
  std::unique_ptr<ServicePolicy> policy_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool ok_ = false;
  int curl_result_ = 0;
  std::string reply_;
};

TEST_F(PooledCallTest, StalledCallEndsWithinFinalizeAndTriesNoMore) {
  // The listener takes connections into its backlog and never answers;
  // further addresses are those a failed try would go on to.
  policy_->SetPolicy(R"({"tunnel_policy":[{"domain":"127.0.0.1","isp":"any",)"
                     R"("ip_list":"127.0.0.2,127.0.0.3"}]})");
  std::vector<int32_t> tries;  // the tunnel record's count of tries
  SetQosReportHook([&](const QosItem& item) {
    if (item.qos_id != kTunnelQosId) return true;
    std::lock_guard<std::mutex> hold(lock_);
    tries.push_back(item.int_values[6]);
    return true;
  });
  PostCall("/rpc/velk.OnlineServer.Heartbeat");
  ASSERT_TRUE(Connected());
  // Long enough for the request to be sent and waiting for its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_FALSE(testing_pool::FinalizeDetached())
      << "the backend call outlived Finalize";
  ASSERT_TRUE(Answered());
  SetQosReportHook(nullptr);  // before `tries` goes
  std::lock_guard<std::mutex> hold(lock_);
  EXPECT_FALSE(ok_);
  EXPECT_EQ(curl_result_, CURLE_ABORTED_BY_CALLBACK);
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_EQ(tries[0], 1) << "a try cut short by the stop was followed";
}

// Against a stalled backend the End heartbeat's wait uses the shut-down's
// bound up; the pool still joins a call that watches its cancel flag.
TEST_F(PooledCallTest, StalledCallIsJoinedOnceTheShutDownBoundIsUsedUp) {
  PostCall("/rpc/velk.OnlineServer.Heartbeat");
  ASSERT_TRUE(Connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ShutdownDeadline::Start(0);
  const bool detached = testing_pool::FinalizeDetached();
  ShutdownDeadline::End();
  EXPECT_FALSE(detached) << "the backend call outlived Finalize";
  ASSERT_TRUE(Answered());
  std::lock_guard<std::mutex> hold(lock_);
  EXPECT_FALSE(ok_);
  EXPECT_EQ(curl_result_, CURLE_ABORTED_BY_CALLBACK);
}

// The shut-down's last calls (the friends' metadata, the End heartbeat) reach
// a backend that answers in a moment: Finalize's wait lets them complete.
TEST_F(PooledCallTest, CallAnsweredWithinTheWaitCompletes) {
  PostCall("/rpc/velk.PersonalGamedataServer.SetPlayerDatas");
  ASSERT_TRUE(Connected());
  // Answers the request 300 ms after it arrived.
  std::thread server([listener = listener_] {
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

  EXPECT_FALSE(testing_pool::FinalizeDetached());
  server.join();
  ASSERT_TRUE(Answered());
  std::lock_guard<std::mutex> hold(lock_);
  EXPECT_TRUE(ok_) << "a call answered within Finalize's wait was cut short";
  EXPECT_EQ(reply_, "ok");
}

// A call the stop cut short reports the security programs found before the
// stop: a look at every process within the stop's wait left its worker
// detached on a loaded machine.
TEST(SecuritySoftIdsAtStopTest, IdsFoundBeforeTheStopAnswer) {
  if (testing_pool::PoolAlreadyStopped()) {
    GTEST_SKIP() << "needs a process of its own";
  }
  const ServiceSettings original = GetServiceSettings();
  const std::string before = GetSecuritySoftIds();
  EXPECT_FALSE(testing_pool::FinalizeDetached());
  // A look now would find this program under the renamed tray name ("2;").
  ServiceSettings renamed = original;
  renamed.security_suite_tray_name =
      platform::BaseName(platform::ExecutablePath());
  SetServiceSettings(renamed);
  EXPECT_EQ(GetSecuritySoftIds(), before);
  SetServiceSettings(original);
}

}  // namespace
}  // namespace velk::service
