#include "sdk/common/qos/qos_http_handler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_count_test_support.h"
#include "sandbox/backend/test_backend.h"
#include "sdk/common/qos/qos_test_support.h"

namespace velk::qos {
namespace {

using sandbox::QosAnswer;

// Gives each test its own backend and a handler aimed at it. Members are destroyed in reverse
// order, so the handler goes first, while the backend it posts to still exists.
class QosHttpHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = StartQosBackend();
    ASSERT_NE(backend_, nullptr);
    QosHttpOptions options;
    options.endpoint_url = QosUrl(*backend_);
    // The callback runs on the handler's worker while the test's thread reads the same list, so
    // both sides must take lock_.
    handler_ = QosHttpHandler::Create(options, [this](const QosRecord& r) {
      std::lock_guard<std::mutex> hold(lock_);
      failures_.push_back(r);
      return true;
    });
  }

  // Returns a copy made under the lock, so a test can index the result while the worker may still
  // be adding records.
  std::vector<QosRecord> Failures() {
    std::lock_guard<std::mutex> hold(lock_);
    return failures_;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
  // Above the handler, so its worker, which records failures until it is
  // joined, never outlives them.
  std::mutex lock_;
  std::vector<QosRecord> failures_;
  std::shared_ptr<QosHttpHandler> handler_;
};

TEST_F(QosHttpHandlerTest, EachTextArrivesAsOneFormPost) {
  ASSERT_TRUE(handler_->PostText(1, "{\"a\":1}\n"));
  ASSERT_TRUE(handler_->PostText(2, "second"));
  EXPECT_TRUE(handler_->WaitForStop(5000));
  // Posts run side by side and may arrive in either order.
  std::vector<std::string> reports = backend_->QosReports();
  // Sorting makes the comparison independent of arrival: 's' is below '{' in ASCII, so "second"
  // comes first in the expected list.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"second", "{\"a\":1}\n"}));
  std::vector<sandbox::RecordedRequest> requests = backend_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/");
  EXPECT_NE(requests[0].Header("Content-Type").find("multipart/form-data"),
            std::string::npos);
  EXPECT_TRUE(Failures().empty());
}

TEST_F(QosHttpHandlerTest, RefusedPostMakesOneFailureRecord) {
  // Two refusals are queued: the first meets the post of 3812, the second the post made under the
  // failure id further down.
  backend_->AnswerNextQos(QosAnswer::kStatus500, 2);
  ASSERT_TRUE(handler_->PostText(3812, "x"));
  ASSERT_TRUE(WaitUntil([&] { return !Failures().empty(); }));
  QosRecord failure = Failures()[0];
  EXPECT_EQ(failure.qos_id, kQosHttpFailureId);
  // Asserted rather than expected, because the lines below index all four numbers.
  ASSERT_EQ(failure.int_values.size(), 4u);
  EXPECT_EQ(failure.int_values[0], 3812);
  EXPECT_EQ(failure.int_values[1], 500);
  EXPECT_GE(failure.int_values[2], failure.int_values[3]);
  EXPECT_EQ(failure.str_values, std::vector<std::string>{"qos down"});

  // A failure record that fails in turn makes nothing further.
  ASSERT_TRUE(handler_->PostText(kQosHttpFailureId, "y"));
  // The backend lists a text when it arrives, whatever it answers, so two refused posts still
  // count as two.
  ASSERT_TRUE(WaitUntil([&] { return backend_->QosReports().size() == 2; }));
  // Stopping before the count gives a wrongly made second record the time to show up.
  EXPECT_TRUE(handler_->WaitForStop(5000));
  EXPECT_EQ(Failures().size(), 1u);
}

// A loopback endpoint that answers one post with a 500 and an 8 MiB body.
class HugeReplyEndpoint {
 public:
  // Binds to port 0, left by the zeroed address, so the kernel picks a free port, which
  // getsockname then reads back for Url(). If a step fails, no thread starts and port_ stays 0, so
  // the test's post does not reach this endpoint.
  HugeReplyEndpoint() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown comes before the join because it wakes a Serve() still blocked in accept; without
  // it a test that never connects would hang here. The thread is joinable only when the
  // constructor got through all its steps.
  ~HugeReplyEndpoint() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  // Runs on thread_ and serves a single connection: read the request, send the large reply, close.
  void Serve() {
    int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    // The request's head and body: enough to have read it all before the
    // answer goes out.
    std::string request;
    char block[4096];
    // npos stands for a length not known yet; as the largest size_t it keeps the loop reading
    // until the head has arrived and the real total replaces it.
    size_t want = std::string::npos;
    while (request.size() < want) {
      ssize_t n = recv(peer, block, sizeof block, 0);
      if (n <= 0) break;
      request.append(block, static_cast<size_t>(n));
      size_t head_end = request.find("\r\n\r\n");
      size_t length_at = request.find("Content-Length: ");
      if (want == std::string::npos && head_end != std::string::npos &&
          length_at != std::string::npos) {
        // The total is the head, its 4-byte blank line and the body. With the blank line found at
        // 150 and a Content-Length of 200, want becomes 354. The 16 skips "Content-Length: ", and
        // stoul stops at the line's end.
        want = head_end + 4 + std::stoul(request.substr(length_at + 16));
      }
    }
    const size_t body = 8u << 20;
    std::string reply =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body) + "\r\n\r\n" + std::string(body, 'h');
    size_t sent = 0;
    while (sent < reply.size()) {
      ssize_t n =
          send(peer, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the client stopped reading
      sent += static_cast<size_t>(n);
    }
    close(peer);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// However long the endpoint's reply, the handler keeps a short prefix of it:
// the failure record carries no more, and the post ends at once.
TEST(QosHttpHandlerReplyTest, LongReplyIsKeptOnlyAsAPrefix) {
  // Declared before the handler, so it is destroyed after it and the port stays served while the
  // handler lives.
  HugeReplyEndpoint endpoint;
  QosHttpOptions options;
  options.endpoint_url = endpoint.Url();
  std::mutex lock;
  std::vector<QosRecord> failures;
  auto handler = QosHttpHandler::Create(options, [&](const QosRecord& r) {
    std::lock_guard<std::mutex> hold(lock);
    failures.push_back(r);
    return true;
  });
  ASSERT_TRUE(handler->PostText(3812, "x"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !failures.empty();
  }));
  EXPECT_TRUE(handler->WaitForStop(5000));
  // Taken only after the stop: a worker still inside the callback needs this lock to finish. Being
  // declared last, it is also released before the handler is destroyed.
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(failures[0].int_values.size(), 4u);
  EXPECT_EQ(failures[0].int_values[1], 500);
  ASSERT_EQ(failures[0].str_values.size(), 1u);
  // Of the 8388608 bytes offered, the first 1024 are kept.
  EXPECT_EQ(failures[0].str_values[0], std::string(1024, 'h'));
}

TEST_F(QosHttpHandlerTest, UnreachableEndpointCountsAsFailure) {
  QosHttpOptions options;
  // Relies on nothing listening on port 1 of the loopback address, so the connection itself fails
  // and no HTTP answer exists.
  options.endpoint_url = "http://127.0.0.1:1/";
  std::vector<QosRecord> failures;
  std::mutex lock;
  auto handler = QosHttpHandler::Create(options, [&](const QosRecord& r) {
    std::lock_guard<std::mutex> hold(lock);
    failures.push_back(r);
    return true;
  });
  ASSERT_TRUE(handler->PostText(7, "x"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !failures.empty();
  }));
  // The result does not matter here; the stop is made so that the worker is done before the list
  // is read without the lock.
  handler->WaitForStop(5000);
  // This slot held 500 for a refused post; with no answer at all there is no status, and it is 0.
  EXPECT_EQ(failures[0].int_values[1], 0);
}

// An https endpoint is trusted only through the configured authorities: the
// sandbox's own CA reaches it, the system's store alone must not.
TEST(QosHttpHandlerHttpsTest, TrustsOnlyTheConfiguredAuthorities) {
  std::string error;
  auto backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
  ASSERT_NE(backend, nullptr) << error;
  struct Case {
    std::string ca_bundle;
    bool delivered;
  };
  for (const Case& c :
       {Case{sandbox::SharedTestPki().ca.ca_path(), true}, Case{"", false}}) {
    SCOPED_TRACE(c.ca_bundle);
    QosHttpOptions options;
    options.endpoint_url =
        "https://127.0.0.1:" + std::to_string(backend->port()) + "/";
    options.ca_bundle = c.ca_bundle;
    std::mutex lock;
    std::vector<QosRecord> failures;
    auto handler = QosHttpHandler::Create(options, [&](const QosRecord& r) {
      std::lock_guard<std::mutex> hold(lock);
      failures.push_back(r);
      return true;
    });
    // Both cases share one backend, so delivery is judged by growth. The first case goes from 0 to
    // 1; the second starts at 1 and must stay there.
    size_t before = backend->QosReports().size();
    ASSERT_TRUE(handler->PostText(7, "over tls"));
    // Ends on either outcome, so a wrong one is reported by the checks below and does not run into
    // the wait's own limit.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> hold(lock);
      return !failures.empty() || backend->QosReports().size() > before;
    }));
    handler->WaitForStop(5000);
    EXPECT_EQ(backend->QosReports().size() > before, c.delivered);
    std::lock_guard<std::mutex> hold(lock);
    // Together with the check above: a delivered text leaves no failure record, and an undelivered
    // one must leave at least one.
    EXPECT_EQ(failures.empty(), c.delivered);
  }
}

// Posts one after another go over one kept TLS connection, not a handshake
// each.
TEST(QosHttpHandlerHttpsTest, PostsInTurnShareOneConnection) {
  std::string error;
  auto backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
  ASSERT_NE(backend, nullptr) << error;
  QosHttpOptions options;
  options.endpoint_url =
      "https://127.0.0.1:" + std::to_string(backend->port()) + "/";
  options.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
  auto handler = QosHttpHandler::Create(options, nullptr);
  constexpr size_t kPosts = 4;
  for (size_t i = 0; i < kPosts; ++i) {
    ASSERT_TRUE(handler->PostText(7, "in turn " + std::to_string(i)));
    ASSERT_TRUE(WaitUntil([&] { return backend->QosReports().size() > i; }));
    // The reply's end, after which the connection is free for the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  handler->WaitForStop(5000);
  std::vector<std::string> ports = backend->RequestPeerPorts();
  ASSERT_EQ(ports.size(), kPosts);
  for (size_t i = 1; i < kPosts; ++i) EXPECT_EQ(ports[i], ports[0]) << i;
}

// Once quitting is announced, a plain post is still accepted but goes to the held list, while a
// post with the third argument set bypasses that list. The stop then sends what is still held,
// which makes two arrivals.
TEST_F(QosHttpHandlerTest, AboutToQuitHoldsTextsBack) {
  handler_->SetAboutToQuit();
  EXPECT_TRUE(handler_->PostText(5, "held"));
  EXPECT_TRUE(handler_->PostText(6, "insisted", true));
  std::vector<QosKeptReport> held;
  handler_->CopyHeld(&held);
  ASSERT_EQ(held, (std::vector<QosKeptReport>{{5, "held"}}));
  // The copy leaves the handler's own list as it was.
  handler_->CopyHeld(&held);
  // The vector already had one entry, so a size of 1 also shows that CopyHeld replaces its
  // target's content and does not append to it.
  EXPECT_EQ(held.size(), 1u);
  EXPECT_TRUE(handler_->WaitForStop(5000));
  EXPECT_EQ(backend_->QosReports().size(), 2u);
}

TEST_F(QosHttpHandlerTest, ConfirmedHeldTextsAreNotPostedAtStop) {
  handler_->SetAboutToQuit();
  handler_->PostText(5, "taken by the client");
  handler_->PostText(6, "never written");
  // Confirming takes the matching entry, id and text, off the held list, so the stop posts only
  // the other one.
  handler_->ConfirmHeldDelivered({{5, "taken by the client"}});
  EXPECT_TRUE(handler_->WaitForStop(5000));
  EXPECT_EQ(backend_->QosReports(), std::vector<std::string>{"never written"});
}

TEST_F(QosHttpHandlerTest, StopRefusesLaterReportsAndDoesNotReenter) {
  ASSERT_TRUE(handler_->PostText(1, "x"));
  EXPECT_TRUE(handler_->WaitForStop(5000));
  // After a stop both ways of posting refuse, and a second stop answers false at once, so the
  // backend's count stays at 1.
  EXPECT_FALSE(handler_->PostText(2, "late"));
  EXPECT_FALSE(handler_->PostReport(QOSRep()));
  EXPECT_FALSE(handler_->WaitForStop(5000));
  EXPECT_EQ(backend_->QosReports().size(), 1u);
}

// A handler that never posted has no worker to wait for, hence the false; the call still closes
// the handler to later texts.
TEST_F(QosHttpHandlerTest, StopWithoutWorkerAnswersFalse) {
  EXPECT_FALSE(handler_->WaitForStop(0));
  EXPECT_FALSE(handler_->PostText(1, "late"));
}

TEST_F(QosHttpHandlerTest, IdleWorkerEndsAndTheNextTextStartsAnother) {
  // The backend's server threads start with its first request.
  ASSERT_TRUE(handler_->PostText(1, "warm"));
  ASSERT_TRUE(WaitUntil([&] { return backend_->QosReports().size() == 1; }));
  // Counted after the warm-up post, so the server's own threads are part of the baseline and are
  // not mistaken for a worker that stays.
  const int before = platform::ProcessThreadCount();
  QosHttpOptions options;
  options.endpoint_url = QosUrl(*backend_);
  options.idle_end_ms = 50;
  auto handler = QosHttpHandler::Create(options, nullptr);
  for (const char* text : {"first", "second"}) {
    ASSERT_TRUE(handler->PostText(1, text));
    // Both halves are needed: the text's arrival proves that a worker ran, the thread count that
    // it ended. Only then does the next round show that a new worker is started.
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<std::string> reports = backend_->QosReports();
      return platform::ProcessThreadCount() <= before && !reports.empty() &&
             reports.back() == text;
    })) << text
        << ": the worker stays or the text never arrived";
  }
  EXPECT_TRUE(handler->WaitForStop(5000));
  EXPECT_EQ(backend_->QosReports(),
            (std::vector<std::string>{"warm", "first", "second"}));
}

TEST_F(QosHttpHandlerTest, HangingPostIsCancelledAtTheStopLimit) {
  backend_->AnswerNextQos(QosAnswer::kHang);
  ASSERT_TRUE(handler_->PostText(1, "x"));
  // Waits until the request has reached the backend, so the stop below meets a post under way and
  // not one still queued.
  ASSERT_TRUE(WaitUntil([&] { return backend_->QosReports().size() == 1; }));
  // A limit of 0 gives the hanging post no time, so the stop gives up on it and answers false.
  EXPECT_FALSE(handler_->WaitForStop(0));
  // Cancelled, not failed over: the stop came first.
  EXPECT_TRUE(Failures().empty());
  EXPECT_FALSE(handler_->PostText(2, "late"));
}

// The worker holds the handler while it posts, so a game that drops its own
// reference leaves the last one with the worker, and the handler ends on that
// thread; a handler with texts held back for the client ends its stop by
// posting them, with no reference left to hand a new worker.
TEST_F(QosHttpHandlerTest, LastReferenceDroppedMidPostEndsCleanly) {
  struct Case {
    const char* name;
    bool hold_back;
  };
  for (const Case& c : {Case{"worker ends the handler", false},
                        Case{"held texts posted from the destructor", true}}) {
    SCOPED_TRACE(c.name);
    const size_t before = backend_->QosReports().size();
    const int threads_before = platform::ProcessThreadCount();
    QosHttpOptions options;
    options.endpoint_url = QosUrl(*backend_);
    options.idle_end_ms = 50;
    auto handler = QosHttpHandler::Create(options, nullptr);
    // In the second case the text is only held back, so nothing is sent until the destructor's
    // stop posts it.
    if (c.hold_back) handler->SetAboutToQuit();
    ASSERT_TRUE(handler->PostText(1, c.name));
    handler.reset();
    ASSERT_TRUE(
        WaitUntil([&] { return backend_->QosReports().size() == before + 1; }));
    // The case's name doubles as the posted text, so a text left over from the other case cannot
    // pass for this one.
    EXPECT_EQ(backend_->QosReports().back(), c.name);
    // Until the worker that ended the handler is gone, its last steps run.
    EXPECT_TRUE(WaitUntil(
        [&] { return platform::ProcessThreadCount() <= threads_before; }));
  }
}

}  // namespace
}  // namespace velk::qos
