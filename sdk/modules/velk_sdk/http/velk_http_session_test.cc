// Sessions as a game uses them: the helper from the factory, requests to the
// sandbox backend on loopback, the outcome as event 23001 during the frames
// the mediator pumps.
#include "sdk/modules/velk_sdk/http/velk_http_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/http/trusted_test_backend_test_support.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/modules/velk_share/service/test_log_capture.h"
#include "sdk/public/velk_services_types.h"

namespace velk {
namespace {

using sandbox::SandboxBackend;
using sandbox::StartTestBackend;
using sandbox::TestCert;

// Holds copies made inside the callback, so the tests do not depend on how long the event object
// lives.
struct Received {
  VelkResult result;
  std::string user_data;
  std::string text;  // every byte of http_response_data
};

class ResponseRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    // The id tells the event's type, so it must be checked before the cast.
    if (event_id != kVelkEventHttpSessionResponseResult) return;
    auto* response = static_cast<velk_event::VelkHttpSessionResponse*>(event);
    // The response text is copied by size because it may hold zero bytes; the user data in these
    // tests is plain text.
    received.push_back({response->result, response->user_data.c_str(),
                        std::string(response->http_response_data.c_str(),
                                    response->http_response_data.size())});
  }
  // Filled while the test itself pumps frames, so the list needs no lock.
  std::vector<Received> received;
};

VelkString Bytes(const std::string& bytes) {
  VelkString out;
  out.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return out;
}

// Keeps the given order, so a test can pass keys unsorted and see that the session sorts them.
VelkArray<VelkKeyValue> Pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  VelkArray<VelkKeyValue> out;
  for (const auto& [key, value] : pairs) {
    VelkKeyValue kv;
    kv.key = Bytes(key);
    kv.value = Bytes(value);
    out.push_back(kv);
  }
  return out;
}

VelkArray<VelkString> Lines(const std::vector<std::string>& lines) {
  VelkArray<VelkString> out;
  for (const std::string& line : lines) out.push_back(VelkString(line.c_str()));
  return out;
}

class VelkHttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    TrustedTestBackend started = StartTrustedTestBackend(&error);
    // An ASSERT in SetUp keeps the test body from running without a server, and the message
    // carries the backend's own error.
    ASSERT_TRUE(started.backend) << error;
    backend_ = std::move(started.backend);
    base_ = started.base;
    helper_ = mediator().VelkFactory()->VelkHttpSessionHelper();
    ASSERT_NE(helper_, nullptr);
    mediator().VelkRegisterEvent(kVelkEventHttpSessionResponseResult,
                                 &recorder_);
  }
  void TearDown() override {
    // The recorder is a member of the fixture and dies with it, so it must be unregistered before
    // the next test pumps events.
    mediator().VelkUnregisterEvent(kVelkEventHttpSessionResponseResult,
                                   &recorder_);
    // Undoes the offline state set by one of the tests, even if that test failed, so that the next
    // tests can send.
    VelkSDKGlobal::Instance().SetPlatformSystemState(1);
  }

  static VelkGameMediator& mediator() { return VelkGameMediator::Instance(); }

  // Frames until `count` events have arrived, for at most 10 s.
  bool PumpUntil(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder_.received.size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Events reach the recorder only during this call, so merely sleeping would never end the
      // wait.
      mediator().VelkFireEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Sends on `session` and waits for its event.
  Received Send(IVelkHttpSession* session, const std::string& url) {
    // Waiting for one event more than before lets a test send several times. The last entry is the
    // right one only while no other send is under way, so a test must not mix this with sends of
    // its own that are still open.
    size_t before = recorder_.received.size();
    EXPECT_EQ(session->AsyncSendRequest(url.c_str(), "tag"), kSuccess);
    if (!PumpUntil(before + 1)) {
      // Recorded as a failure of its own, because a test that expects kFailure would otherwise
      // take the substitute result below for the real outcome.
      ADD_FAILURE() << "no event for " << url;
      return {kFailure, "", ""};
    }
    return recorder_.received.back();
  }

  // A server of its own for each test, so the requests it recorded come from that test alone.
  std::unique_ptr<SandboxBackend> backend_;
  std::string base_;
  IVelkHttpSessionHelper* helper_ = nullptr;
  ResponseRecorder recorder_;
};

// Covers the three ways a URL can end: without a query, with pairs, and with a bare "?". The keys
// are passed as b, a and must arrive as a, b; the blank in "2 3" arrives as %20.
TEST_F(VelkHttpSessionTest, GetParametersJoinTheQueryInKeyOrderEncoded) {
  struct Case {
    const char* path;
    const char* expected;
  } kCases[] = {
      {"/echo", "/echo?a=1&b=2%203"},
      {"/echo?x=9", "/echo?x=9&a=1&b=2%203"},
      {"/echo?", "/echo?a=1&b=2%203"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Forgets the previous row's request, so that exactly one is expected per row.
    backend_->ClearRequests();
    IVelkHttpSession* session = helper_->CreateHttpSession();
    EXPECT_EQ(session->SetParameters(Pairs({{"b", "2 3"}, {"a", "1"}})),
              kSuccess);
    Received got = Send(session, base_ + c.path);
    session->Release();
    EXPECT_EQ(got.result, kSuccess);
    EXPECT_EQ(got.user_data, "tag");
    auto requests = backend_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, c.expected);
  }
}

// Unencoded, the value "2 3&c=4" would reach the server as a third pair; encoded it stays one
// value, 2%203%26c%3D4. The first body is accepted because no parameters exist yet, and is then
// passed over in favour of them. The second is refused with 23001.
TEST_F(VelkHttpSessionTest,
       PostParametersBecomeAnEncodedFormAndWinOverTheBody) {
  IVelkHttpSession* session = helper_->CreateHttpSession();
  ASSERT_EQ(session->SetRequestMethod(kVelkHttpSessionMethodPOST), kSuccess);
  ASSERT_EQ(session->SetPostBodyContent("ignored"), kSuccess);
  ASSERT_EQ(session->SetParameters(Pairs({{"b", "2 3&c=4"}, {"a", "1"}})),
            kSuccess);
  EXPECT_EQ(session->SetPostBodyContent("refused"),
            static_cast<VelkResult>(23001));
  Received got = Send(session, base_ + "/echo");
  session->Release();
  ASSERT_EQ(got.result, kSuccess);
  auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/echo");
  EXPECT_EQ(requests[0].body, "a=1&b=2%203%26c%3D4");
}

TEST_F(VelkHttpSessionTest, PostBodyKeepsEveryByteBothWays) {
  // The explicit length counts "bin", a zero, "ary" and a zero: 3 + 1 + 3 + 1 = 8. Without it the
  // string would end after "bin".
  const std::string body("bin\0ary\0", 8);
  IVelkHttpSession* session = helper_->CreateHttpSession();
  ASSERT_EQ(session->SetRequestMethod(kVelkHttpSessionMethodPOST), kSuccess);
  ASSERT_EQ(session->SetPostBodyContent(Bytes(body)), kSuccess);
  Received got = Send(session, base_ + "/echo");
  session->Release();
  ASSERT_EQ(got.result, kSuccess);
  EXPECT_EQ(backend_->Requests().at(0).body, body);
  // Guards the subtraction below, which would wrap around if the text were shorter than the body.
  ASSERT_GE(got.text.size(), body.size());
  // The backend's /echo sends the request's body back, so the tail of the text must equal it.
  EXPECT_EQ(got.text.substr(got.text.size() - body.size()), body);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u);

  // Feeds the event's text to the response object as a game would, which checks that session and
  // parser agree on where the body starts.
  IVelkHttpResponse* response = helper_->CreateHttpResponse(Bytes(got.text));
  EXPECT_EQ(response->GetHttpResponseCode(), 200);
  const VelkString& parsed = response->GetResponseBodyData();
  EXPECT_EQ(std::string(parsed.c_str(), parsed.size()), body);
  EXPECT_EQ(response->GetContentLength(), 8);
  response->Release();
}

// A refused call must not disturb what was set before, so the request at the end still goes out as
// POST with both header lines.
TEST_F(VelkHttpSessionTest, SettersRefuseWhatTheSessionCannotSend) {
  IVelkHttpSession* session = helper_->CreateHttpSession();
  // A new session starts as GET, which takes no body.
  EXPECT_EQ(session->SetPostBodyContent("x"), static_cast<VelkResult>(23002));
  ASSERT_EQ(session->SetRequestMethod(kVelkHttpSessionMethodPOST), kSuccess);
  EXPECT_EQ(session->SetRequestMethod(static_cast<VelkHttpSessionMethod>(2)),
            kFailure);
  ASSERT_EQ(session->SetRequestHeaders(Lines({"X-Game: one", "X-Two: 2"})),
            kSuccess);
  EXPECT_EQ(session->SetRequestHeaders(Lines({})), kFailure);
  // Unlike an empty header list, an empty parameter list is accepted: it means no parameters.
  EXPECT_EQ(session->SetParameters(Pairs({})), kSuccess);
  Received got = Send(session, base_ + "/echo");
  session->Release();
  EXPECT_EQ(got.result, kSuccess);
  auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");  // the refused method left POST
  EXPECT_EQ(requests[0].Header("X-Game"), "one");
  EXPECT_EQ(requests[0].Header("X-Two"), "2");
}

TEST_F(VelkHttpSessionTest, OfflineModeSendsNothingAndFiresNothing) {
  // State 2 makes the SDK report offline mode; TearDown puts state 1 back.
  VelkSDKGlobal::Instance().SetPlatformSystemState(2);
  IVelkHttpSession* session = helper_->CreateHttpSession();
  EXPECT_EQ(session->AsyncSendRequest((base_ + "/echo").c_str(), "t"),
            static_cast<VelkResult>(8));
  session->Release();
  // That nothing arrives can only be shown by waiting: 20 frames of 5 ms give a wrongly posted
  // task at least 100 ms to show itself.
  for (int frame = 0; frame < 20; ++frame) {
    mediator().VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(recorder_.received.empty());
  EXPECT_TRUE(backend_->Requests().empty());
}

// Separates a transfer that got no response, which is a failure without text, from an error
// status, which is a success whose text holds the code and the body. The same session serves all
// three sends, so a failed one must not spoil those after it.
TEST_F(VelkHttpSessionTest, FailedTransferIsResultOneAndErrorStatusIsText) {
  IVelkHttpSession* session = helper_->CreateHttpSession();
  Received failed = Send(session, "https://localhost:1/echo");
  EXPECT_EQ(failed.result, kFailure);
  EXPECT_TRUE(failed.text.empty());

  for (int status : {404, 500}) {
    std::string path = "/status/" + std::to_string(status);
    Received got = Send(session, base_ + path);
    EXPECT_EQ(got.result, kSuccess);
    IVelkHttpResponse* response = helper_->CreateHttpResponse(Bytes(got.text));
    EXPECT_EQ(response->GetHttpResponseCode(), status);
    EXPECT_STREQ(response->GetResponseBodyData().c_str(),
                 ("status " + std::to_string(status)).c_str());
    response->Release();
  }
  session->Release();
}

// The session is deleted right after the send, perhaps before the worker has started, so the event
// depends on the reference the task holds.
TEST_F(VelkHttpSessionTest, ReleaseDuringTheSendStillDeliversTheEvent) {
  IVelkHttpSession* session = helper_->CreateHttpSession();
  ASSERT_EQ(session->AsyncSendRequest((base_ + "/echo").c_str(), "gone"),
            kSuccess);
  session->Release();
  // The recorder is new for each test, so the first event is this send's.
  ASSERT_TRUE(PumpUntil(1));
  EXPECT_EQ(recorder_.received[0].result, kSuccess);
  EXPECT_EQ(recorder_.received[0].user_data, "gone");
}

// The limit of 1 s must act within the 10 s the pump waits. A transfer that was cut off delivers
// no text, even if part of the response had come in.
TEST_F(VelkHttpSessionTest, TimeoutSettingEndsAStalledTransfer) {
  IVelkHttpSession* session = helper_->CreateHttpSession();
  ASSERT_EQ(session->SetRequestTimeOut(1), kSuccess);
  // Well before the default 30 s, or the pump gives up.
  Received got = Send(session, base_ + "/stall?bytes=10");
  session->Release();
  EXPECT_EQ(got.result, kFailure);
  EXPECT_TRUE(got.text.empty());
}

TEST_F(VelkHttpSessionTest, RedirectTextHoldsBothBlocksAndTheObjectTheLast) {
  IVelkHttpSession* session = helper_->CreateHttpSession();
  // These become the query of the GET and tell the backend where to redirect and with which
  // status.
  ASSERT_EQ(session->SetParameters(Pairs({{"to", "/fields"}, {"code", "301"}})),
            kSuccess);
  Received got = Send(session, base_ + "/redirect");
  session->Release();
  ASSERT_EQ(got.result, kSuccess);
  EXPECT_EQ(got.text.rfind("HTTP/1.1 301", 0), 0u);
  // The second status line follows the first block's blank line directly, so the first response
  // adds no body to the text.
  EXPECT_NE(got.text.find("\r\n\r\nHTTP/1.1 200"), std::string::npos);

  IVelkHttpResponse* response = helper_->CreateHttpResponse(Bytes(got.text));
  EXPECT_EQ(response->GetHttpResponseCode(), 200);
  EXPECT_STREQ(response->GetResponseBodyData().c_str(), "fields");
  // The redirect's own fields are dropped with its block, so its target is not found in the final
  // one.
  EXPECT_EQ(response->GetResponseHeaderValue("location").size(), 0u);
  // The lookup ignores case, and of several lines with the same name the last one counts, here and
  // for the cookie below.
  EXPECT_STREQ(response->GetResponseHeaderValue("X-Mixed-Case").c_str(),
               " second");
  EXPECT_STREQ(response->GetResponseHeaderValue("set-cookie").c_str(),
               " velk_b=2; Path=/");
  response->Release();
}

TEST_F(VelkHttpSessionTest, PlainHttpServerIsReached) {
  std::string error;
  // The fixture's server is reached through its own base URL, so this test starts a second one
  // that speaks plain HTTP and addresses it by port.
  auto plain = StartTestBackend(TestCert::kPlainHttp, &error);
  ASSERT_TRUE(plain) << error;
  IVelkHttpSession* session = helper_->CreateHttpSession();
  Received got =
      Send(session,
           "http://127.0.0.1:" + std::to_string(plain->port()) + "/bytes/64");
  session->Release();
  ASSERT_EQ(got.result, kSuccess);
  std::string expected;
  for (uint64_t i = 0; i < 64; ++i) {
    // The same function defines the bytes the server sends, so the expected body is computed and
    // not copied from a response.
    expected += static_cast<char>(SandboxBackend::PatternByte(i));
  }
  // Keeps the subtraction below from wrapping when the response is too short.
  ASSERT_GE(got.text.size(), 64u);
  EXPECT_EQ(got.text.substr(got.text.size() - 64), expected);
}

// Puts one marker into a parameter, a header line and a body, so a single search covers all three
// places.
TEST_F(VelkHttpSessionTest, QueriesBodiesAndHeaderLinesStayOutOfTheLog) {
  // Must exist before the first session call, or early log lines would be missed.
  service::LogCapture log;
  IVelkHttpSession* get = helper_->CreateHttpSession();
  ASSERT_EQ(get->SetParameters(Pairs({{"token", "SECRET-Q"}})), kSuccess);
  ASSERT_EQ(get->SetRequestHeaders(Lines({"Authorization: SECRET-H"})),
            kSuccess);
  EXPECT_EQ(Send(get, base_ + "/fields").result, kSuccess);
  get->Release();
  IVelkHttpSession* post = helper_->CreateHttpSession();
  ASSERT_EQ(post->SetRequestMethod(kVelkHttpSessionMethodPOST), kSuccess);
  ASSERT_EQ(post->SetPostBodyContent("SECRET-B"), kSuccess);
  // The echo brings the marker back in the response, so the receiving side is covered as well.
  Received echoed = Send(post, base_ + "/echo");
  post->Release();
  IVelkHttpResponse* response = helper_->CreateHttpResponse(Bytes(echoed.text));
  // Called for the line it logs, not for its result.
  response->GetContentType();
  response->Release();
  // Shows that the capture works; with an empty log, the two checks below would pass without
  // proving anything.
  EXPECT_GT(log.Count("[VelkHttpSession]"), 0);
  EXPECT_EQ(log.All().find("SECRET"), std::string::npos) << log.All();
  // This text belongs to a cookie from the /fields response, so received header values must stay
  // out of the log too.
  EXPECT_EQ(log.All().find("velk_b=2"), std::string::npos);
}

}  // namespace
}  // namespace velk
