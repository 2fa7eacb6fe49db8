// The sandbox client's download service against the sandbox object store
// over HTTPS: what a game sees on its pipe (123, 125, 126, 124) and what
// lands on disk, with the switches that bend it.
#include "sandbox/platform_client/sandbox_downloads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/log_test_support.h"

namespace velk::sandbox {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using velk_game_protocol::VelkGameMessage;

// Objects are stored and the read signature is issued under this work id; the game id below goes
// into each request built here, and the start answers must echo it.
constexpr uint64_t kWork = 42;
constexpr uint64_t kGame = 4201;

// What the game's side of the pipe received.
class Received {
 public:
  // Runs on the test's thread for answers given inside OnMessage and on transfer threads for later
  // reports, hence the lock. The constant true tells the service that its send succeeded.
  bool Add(const VelkGameMessage& m) {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(m);
    changed_.notify_all();
    return true;
  }
  // Returns a copy in order of arrival, so a test can index and walk it while transfer threads may
  // still be adding messages.
  std::vector<VelkGameMessage> Of(int cmd) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<VelkGameMessage> out;
    for (const auto& m : messages_) {
      if (m.cmd() == cmd) out.push_back(m);
    }
    return out;
  }
  // Needed between cases that share one fixture: WaitFor counts whatever is stored, so an old
  // result would satisfy the next case's wait.
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.clear();
  }
  // Waits until `count` messages of `cmd` arrived; false after 10 s.
  bool WaitFor(int cmd, size_t count) {
    // The predicate recounts the whole list each time, so messages that came before the call count
    // too and no wake-up can be missed. More than `count` also passes; a test that needs an exact
    // number has to check the size itself.
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const auto& m : messages_) n += m.cmd() == cmd ? 1 : 0;
      return n >= count;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<VelkGameMessage> messages_;
};

// The URL and path go in unchecked, so that tests can also send malformed ones.
VelkGameMessage Start(const std::string& uuid, const std::string& url,
                      const std::string& path) {
  VelkGameMessage m;
  m.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST);
  auto* r = m.mutable_download_start_request();
  r->set_game_id(kGame);
  r->set_uuid(uuid);
  r->set_remote_url(url);
  r->set_local_path(path);
  r->set_download_type(1);
  return m;
}

// The fixed uuid differs from those used in starts, which lets a test see that a cancel's answer
// echoes the cancel's own uuid and not that of the task's start.
VelkGameMessage Cancel(uint32_t task_id) {
  VelkGameMessage m;
  m.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST);
  auto* r = m.mutable_download_cancel_request();
  r->set_game_id(kGame);
  r->set_uuid("cancel");
  r->set_task_id(task_id);
  return m;
}

class SandboxDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestPki& pki = SharedTestPki();
    ASSERT_TRUE(pki.error.empty()) << pki.error;
    StartStore(pki.server);
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/velk-downloads-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The order matters: resetting the client waits for its transfer threads, which use the store,
  // `got_` and the folder. Only then can the store stop and the folder go without a thread still
  // at work on them. The error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    downloads_.reset();
    store_->Stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Can be called again to swap the certificate. The new store replaces the old one, so objects
  // have to be put again, and a URL must be built after the call to carry the new signature.
  void StartStore(const ServerCertFiles& cert) {
    SandboxObjectStore::Options options;
    options.cert_path = cert.cert_path;
    options.key_path = cert.key_path;
    store_ = std::make_unique<SandboxObjectStore>(options);
    std::string error;
    ASSERT_TRUE(store_->Start(&error)) << error;
    sign_ = store_->IssueWorkReadSign(kWork);
  }

  // Each call makes a client with fresh counters, so a switch set to 1 again means the first start
  // or transfer. The client it replaces is destroyed by the assignment, which waits for that
  // client's transfers. Journal notes are dropped.
  void Serve(DownloadSwitches switches = {},
             std::string ca = SharedTestPki().ca.ca_path()) {
    downloads_ = std::make_unique<SandboxDownloads>(
        ca, switches, [this](const VelkGameMessage& m) { return got_.Add(m); },
        [](const std::string&, uint32_t, const std::string&) {});
  }

  // `path` comes without a leading slash and already percent-encoded, while PutObject takes the
  // slash and the plain name: the object "/content_3/dir/b c" is fetched as "content_3/dir/b%20c".
  // A signature "a+b/c=" ends up as "a%2Bb%2Fc%3D".
  std::string Url(const std::string& path) {
    // Signatures are base64: "+", "/" and "=" go encoded, as the SDK sends
    // them.
    std::string sign;
    for (char c : sign_) {
      if (c == '+') {
        sign += "%2B";
      } else if (c == '/') {
        sign += "%2F";
      } else if (c == '=') {
        sign += "%3D";
      } else {
        sign += c;
      }
    }
    return store_->WorkUrl(kWork) + path + "?sign=" + sign;
  }
  // The files in the download folder, temp files included.
  std::vector<std::string> Files() {
    // Only bare file names are kept, so "sub/b c" is listed as "b c". They are sorted because
    // directory iteration has no defined order and the tests compare whole lists.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<SandboxObjectStore> store_;
  // Kept as the store issued it; Url() does the encoding.
  std::string sign_;
  fs::path dir_;
  Received got_;
  // Declared last so that it is destroyed first: its threads call back into `got_`, which has to
  // outlive them.
  std::unique_ptr<SandboxDownloads> downloads_;
};

TEST(ReadDownloadCommandTest, ChecksWhatTheGameSent) {
  using Kind = DownloadCommand::Kind;
  struct Case {
    const char* name;
    std::string url;
    // A std::string with an explicit length, since one case holds a NUL: its six bytes would stop
    // after "/t/a" if read as a C string.
    std::string path;
    Kind kind;
    const char* origin;
    const char* target;
  } const kCases[] = {
      {"https", "https://localhost:8443/work/1/a%20b?sign=x", "/t/a b",
       Kind::kStart, "https://localhost:8443", "/work/1/a%20b?sign=x"},
      {"http, no path", "HTTP://127.0.0.1", "/t/a", Kind::kStart,
       "http://127.0.0.1", "/"},
      {"query only", "http://h?x=1", "/t/a", Kind::kStart, "http://h", "/?x=1"},
      {"other scheme", "file:///etc/passwd", "/t/a", Kind::kBadStart, "", ""},
      {"no scheme", "localhost/a", "/t/a", Kind::kBadStart, "", ""},
      {"no host", "https:///a", "/t/a", Kind::kBadStart, "", ""},
      {"user info", "https://u@h/a", "/t/a", Kind::kBadStart, "", ""},
      {"bad port", "https://h:99999/a", "/t/a", Kind::kBadStart, "", ""},
      {"line break", "https://h/a\r\nX-Evil: 1", "/t/a", Kind::kBadStart, "",
       ""},
      {"blank", "https://h/a b", "/t/a", Kind::kBadStart, "", ""},
      {"relative path", "https://h/a", "t/a", Kind::kBadStart, "", ""},
      {"climbing path", "https://h/a", "/t/../../etc/x", Kind::kBadStart, "",
       ""},
      {"climbing with backslash", "https://h/a", "/t\\..\\x", Kind::kBadStart,
       "", ""},
      {"a folder", "https://h/a", "/t/", Kind::kBadStart, "", ""},
      {"NUL in path", "https://h/a", std::string("/t/a\0b", 6), Kind::kBadStart,
       "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const DownloadCommand command =
        ReadDownloadCommand(Start("u", c.url, c.path));
    EXPECT_EQ(command.kind, c.kind) << command.why;
    if (c.kind == Kind::kStart) {
      EXPECT_EQ(command.origin, c.origin);
      EXPECT_EQ(command.target, c.target);
    }
    // The table holds only good and bad starts, so this says that a bad one always gives its
    // reason and a good one never does.
    EXPECT_EQ(command.why.empty(), c.kind == Kind::kStart);
  }
  // An empty uuid makes a start bad even when URL and path are fine.
  EXPECT_EQ(ReadDownloadCommand(Start("", "https://h/a", "/t/a")).kind,
            Kind::kBadStart);
  // Backslashes in the local path become slashes, which is why the table's "/t\..\x" counts as
  // climbing.
  EXPECT_EQ(ReadDownloadCommand(Start("u", "https://h/a", "/t\\a")).local_path,
            "/t/a");
  EXPECT_EQ(ReadDownloadCommand(Cancel(7)).kind, Kind::kCancel);
  EXPECT_EQ(ReadDownloadCommand(Cancel(7)).task_id, 7u);
  VelkGameMessage other;
  other.set_cmd(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
  EXPECT_EQ(ReadDownloadCommand(other).kind, Kind::kNotDownload);
}

TEST(TextWithoutSignaturesTest, EverySignatureIsCut) {
  // The cut stops at the closing quote, so the text between and after the URLs survives. The next
  // check has no closing quote, and there the cut runs to the end of the text.
  EXPECT_EQ(
      TextWithoutSignatures(
          R"(a: "https://h/x?sign=s1%2B" b: "https://h/y?sign=s2" c: 1)"),
      R"(a: "https://h/x?sign=<redacted>" b: "https://h/y?sign=<redacted>" c: 1)");
  EXPECT_EQ(TextWithoutSignatures("u: ?sign=tail"), "u: ?sign=<redacted>");
  EXPECT_EQ(TextWithoutSignatures("no secret"), "no secret");
}

TEST_F(SandboxDownloadsTest, SeveralFilesAtOnceLandWhereTheGameSaid) {
  const std::string big(300000, 'b');
  store_->PutObject(kWork, "/content_3/a", "alpha");
  store_->PutObject(kWork, "/content_3/dir/b c", big);
  // An empty object must still end with result 0 and leave a file of zero bytes.
  store_->PutObject(kWork, "/content_3/z", "");
  Serve();
  downloads_->OnMessage(Start("ua", Url("content_3/a"), (dir_ / "a").string()));
  // Nothing in the test creates "sub", so the file can land only if the service makes the missing
  // folder.
  downloads_->OnMessage(
      Start("ub", Url("content_3/dir/b%20c"), (dir_ / "sub/b c").string()));
  downloads_->OnMessage(Start("uz", Url("content_3/z"), (dir_ / "z").string()));
  ASSERT_TRUE(got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT, 3));
  const auto starts =
      got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  ASSERT_EQ(starts.size(), 3u);
  std::set<uint32_t> tasks;
  const char* uuids[] = {"ua", "ub", "uz"};
  // Start answers are compared by position and so must come in request order. The results further
  // down are matched by task id alone, because transfers on separate threads may end in any order.
  for (size_t i = 0; i < starts.size(); ++i) {
    const auto& r = starts[i].download_start_response();
    EXPECT_EQ(r.uuid(), uuids[i]);
    EXPECT_EQ(r.result(), 0u);
    EXPECT_EQ(r.game_id(), kGame);
    tasks.insert(r.task_id());
  }
  EXPECT_EQ(tasks.size(), 3u);
  for (const auto& m : got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT)) {
    const auto& r = m.download_result();
    EXPECT_EQ(r.result(), 0u) << r.remote_url();
    EXPECT_TRUE(tasks.count(r.task_id()));
    EXPECT_EQ(r.downloaded_bytes(), r.total_bytes());
  }
  // Progress may also be reported midway, so the loop looks for one report of 300000 out of 300000
  // bytes; no other object has that size. Since the test waited only for the results, this report
  // has to be sent before its task's 126.
  bool big_progress = false;
  for (const auto& m : got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS)) {
    big_progress |= m.download_progress().total_bytes() == big.size() &&
                    m.download_progress().downloaded_bytes() == big.size();
  }
  EXPECT_TRUE(big_progress);
  EXPECT_EQ(ReadFile((dir_ / "a").string()), "alpha");
  EXPECT_EQ(ReadFile((dir_ / "sub/b c").string()), big);
  EXPECT_TRUE(fs::exists(dir_ / "z"));
  EXPECT_EQ(fs::file_size(dir_ / "z"), 0u);
  // No temp file is left behind.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a", "b c", "z"}));
}

TEST_F(SandboxDownloadsTest, FailuresEndWithTheirCodeAndKeepTheOldFile) {
  store_->PutObject(kWork, "/a", "new");
  struct Case {
    const char* name;
    // The fields are refuse_start, fail_transfer and stall in that order, so {0, 1, 0} fails the
    // first accepted transfer.
    DownloadSwitches switches;
    std::string url;
    // An HTTP status other than 200 is passed on as the result, hence 404 and 403; failures
    // without a status use the service's own code.
    uint32_t result;
  } const kCases[] = {
      {"missing object", {}, Url("nothing"), 404},
      {"wrong signature", {}, store_->WorkUrl(kWork) + "a?sign=forged", 403},
      {"failed by switch", {0, 1, 0}, Url("a"), kDownloadTransferFailed},
      {"nobody listening",
       {},
       "https://127.0.0.1:1/a",
       kDownloadTransferFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path local = dir_ / "a";
    // The temporary stream closes at the end of this statement, so "old" is on disk before the
    // transfer starts.
    std::ofstream(local) << "old";
    got_.Clear();
    Serve(c.switches);
    downloads_->OnMessage(Start("u", c.url, local.string()));
    ASSERT_TRUE(got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT, 1));
    const auto results = got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT);
    EXPECT_EQ(results[0].download_result().result(), c.result);
    EXPECT_EQ(ReadFile(local.string()), "old");
    // Checked right after the result arrived, so a temp file has to be gone before 126 is sent.
    EXPECT_EQ(Files(), std::vector<std::string>{"a"});
  }
}

TEST_F(SandboxDownloadsTest, OnlyTheTestCaIsTrusted) {
  store_->Stop();
  // The store now shows a certificate that the test CA did not sign. The object is put after the
  // restart because the new store does not have it.
  StartStore(SharedTestPki().self_signed);
  store_->PutObject(kWork, "/a", "bytes");
  for (const std::string& ca : {SharedTestPki().ca.ca_path(), std::string()}) {
    SCOPED_TRACE(ca);
    got_.Clear();
    Serve({}, ca);
    downloads_->OnMessage(Start("u", Url("a"), (dir_ / "a").string()));
    ASSERT_TRUE(got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT, 1));
    // A refused certificate ends with the same code as a failed connection, as no HTTP status was
    // ever received.
    EXPECT_EQ(got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT)[0]
                  .download_result()
                  .result(),
              kDownloadTransferFailed);
    EXPECT_FALSE(fs::exists(dir_ / "a"));
  }
}

TEST_F(SandboxDownloadsTest, RefusedStartsAreAnsweredAtOnce) {
  store_->PutObject(kWork, "/a", "bytes");
  // The switch counts start requests, so it hits "second", whose URL and path are good; "bad" is
  // refused for its ftp scheme.
  Serve({/*refuse_start=*/2, 0, 0});
  downloads_->OnMessage(Start("first", Url("a"), (dir_ / "1").string()));
  downloads_->OnMessage(Start("second", Url("a"), (dir_ / "2").string()));
  downloads_->OnMessage(Start("bad", "ftp://h/a", (dir_ / "3").string()));
  ASSERT_TRUE(got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT, 1));
  const auto starts =
      got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  // There is no wait for these answers beyond the one result, so each must have been sent by the
  // time OnMessage returned.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].download_start_response().result(), 0u);
  for (size_t i : {1, 2}) {
    const auto& r = starts[i].download_start_response();
    EXPECT_EQ(r.result(), 1u);
    // A refused start never becomes a task, so the id must be absent and not merely 0.
    EXPECT_FALSE(r.has_task_id());
    EXPECT_EQ(r.game_id(), kGame);
  }
  EXPECT_EQ(starts[1].download_start_response().uuid(), "second");
  // Destroying the client waits for its threads; a wrongly started second transfer would have
  // reported by the time the results are counted.
  downloads_.reset();
  EXPECT_EQ(got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT).size(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{"1"});
}

TEST_F(SandboxDownloadsTest, CancelledTaskWritesAndSendsNothingMore) {
  store_->PutObject(kWork, "/a", "bytes");
  // The first accepted transfer never reports, so the cancel cannot lose a race against its normal
  // end.
  Serve({0, 0, /*stall=*/1});
  downloads_->OnMessage(Start("u", Url("a"), (dir_ / "a").string()));
  ASSERT_TRUE(
      got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE, 1));
  const uint32_t task =
      got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE)[0]
          .download_start_response()
          .task_id();
  // Only the first cancel finds a task to stop and gets 0. The repeated one and the one for an id
  // never handed out get 1, but each is still answered.
  downloads_->OnMessage(Cancel(task));
  downloads_->OnMessage(Cancel(task));  // already stopped
  downloads_->OnMessage(Cancel(task + 100));
  ASSERT_TRUE(
      got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE, 3));
  const auto cancels =
      got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE);
  EXPECT_EQ(cancels[0].download_cancel_response().result(), 0u);
  EXPECT_EQ(cancels[0].download_cancel_response().task_id(), task);
  EXPECT_EQ(cancels[0].download_cancel_response().uuid(), "cancel");
  EXPECT_EQ(cancels[1].download_cancel_response().result(), 1u);
  EXPECT_EQ(cancels[2].download_cancel_response().result(), 1u);
  // The next transfer is not stalled; once it is done, the stopped one has
  // had every chance to report.
  downloads_->OnMessage(Start("v", Url("a"), (dir_ / "b").string()));
  ASSERT_TRUE(got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT, 1));
  // Waits for the remaining threads, so the counts below are final.
  downloads_.reset();
  const auto results = got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].download_result().task_id(), task);
  // Only the next transfer reports progress: at its end, and on a slow
  // machine once more on the way.
  const auto progress = got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS);
  ASSERT_FALSE(progress.empty());
  for (const auto& m : progress) {
    EXPECT_EQ(m.download_progress().task_id(),
              results[0].download_result().task_id());
  }
  // "bytes" is five bytes long, so the last report must show the whole object.
  EXPECT_EQ(progress.back().download_progress().downloaded_bytes(), 5u);
  EXPECT_EQ(Files(), std::vector<std::string>{"b"});
}

TEST_F(SandboxDownloadsTest, CancelDuringATransferStopsIt) {
  ObjectStoreFailures failures;
  failures.stall = 1;  // the store holds the reply back
  // Has to be set before the transfer starts, so that its request is the one held back.
  store_->SetFailures(failures);
  store_->PutObject(kWork, "/a", "bytes");
  Serve();
  downloads_->OnMessage(Start("u", Url("a"), (dir_ / "a").string()));
  ASSERT_TRUE(
      got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE, 1));
  // Give the request time to reach the store.
  for (int i = 0; i < 200 && store_->Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Task ids start at 1 in a new client, so this names the transfer just begun.
  downloads_->OnMessage(Cancel(1));
  ASSERT_TRUE(
      got_.WaitFor(velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE, 1));
  EXPECT_EQ(got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE)[0]
                .download_cancel_response()
                .result(),
            0u);
  // The store still holds its reply back: the cancel alone ends the
  // transfer, long before the client's 30 s read timeout would.
  auto joined = std::async(std::launch::async, [this] { downloads_.reset(); });
  const bool ended_by_cancel =
      joined.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Releases the store before the unbounded wait, so that a transfer the cancel did not end can
  // still finish and the test fails at the check below instead of blocking. TearDown must not
  // touch `downloads_` until that wait is over.
  store_->ReleaseStalls();
  joined.wait();
  EXPECT_TRUE(ended_by_cancel) << "the transfer waited for the store's reply";
  EXPECT_TRUE(got_.Of(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT).empty());
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace velk::sandbox
