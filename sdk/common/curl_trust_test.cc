/*
 * Runs real HTTPS transfers against a local test server to check two effects of SetPeerTrust:
 * which authorities count, and how often their file is read. The fixture starts the server and
 * makes a scratch folder, Transfer builds an unstarted handle whose trust is set last, and
 * FolderWithTheTestCa prepares an authority folder. The first test performs its handles one by one
 * and compares result codes; the second drives four through one multi handle and counts opens of
 * the file with inotify.
 */
#include "sdk/common/curl_trust.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

class CurlTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_NE(backend_, nullptr) << error;
    char pattern[] = "/tmp/velk_curl_trust_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Runs after a failed SetUp too, when dir_ may still be empty; the error_code overload reports a
  // failed removal instead of throwing.
  void TearDown() override {
    std::error_code error;
    if (!dir_.empty()) fs::remove_all(dir_, error);
  }

  // `folder`: an authority folder the handle named before its trust
  // settings.
  Easy Transfer(const std::string& bundle,
                const std::string& folder = "") const {
    Easy easy(curl_easy_init());
    const std::string url =
        "https://127.0.0.1:" + std::to_string(backend_->port()) + "/";
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 20000L);
    // Discards the body; returning less than size * count would end the transfer with a write
    // error.
    curl_easy_setopt(
        easy.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (!folder.empty()) {
      curl_easy_setopt(easy.get(), CURLOPT_CAPATH, folder.c_str());
    }
    // Set last, so that a folder named above is already in place for SetPeerTrust to clear.
    SetPeerTrust(easy.get(), bundle);
    return easy;
  }

  // The test CA's certificate as an authority folder names it: by the hash
  // of its subject.
  std::string FolderWithTheTestCa() const {
    const std::string folder = dir_ + "/folder";
    fs::create_directory(folder);
    const std::string ca = sandbox::SharedTestPki().ca.ca_path();
    FILE* in = fopen(ca.c_str(), "r");
    if (in == nullptr) return folder;
    X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
    fclose(in);
    if (cert == nullptr) return folder;
    char name[16];
    // OpenSSL finds a folder's certificates by this name: eight hex digits, then a counter from 0.
    // A hash of 0x1a2b gives 00001a2b.0, ten characters plus the terminator, within the 16 bytes.
    snprintf(name, sizeof(name), "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    fs::copy_file(ca, folder + "/" + name);
    return folder;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::string dir_;
};

// The named file is the whole trust: an authority that only an authority
// folder holds vouches for nobody.
TEST_F(CurlTrustTest, OnlyTheNamedFileVouchesForThePeer) {
  sandbox::TestCa other;
  std::string error;
  fs::create_directory(dir_ + "/other");
  ASSERT_TRUE(other.Create(dir_ + "/other", &error)) << error;
  const std::string folder = FolderWithTheTestCa();
  struct Case {
    const char* name;
    std::string bundle;
    std::string folder;
    CURLcode result;
  } const kCases[] = {
      {"the peer's authority", sandbox::SharedTestPki().ca.ca_path(), "",
       CURLE_OK},
      {"another authority", other.ca_path(), "",
       CURLE_PEER_FAILED_VERIFICATION},
      {"the peer's only in a folder", other.ca_path(), folder,
       CURLE_PEER_FAILED_VERIFICATION},
  };
  // The third case differs from the second only by the folder, and would end in CURLE_OK if the
  // folder still counted.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Easy easy = Transfer(c.bundle, c.folder);
    EXPECT_EQ(curl_easy_perform(easy.get()), c.result);
  }
}

// Connections of one multi handle share the authorities read for the first:
// the file is opened once, not once per connection.
TEST_F(CurlTrustTest, OneMultiHandleReadsTheFileOnce) {
  const std::string bundle = dir_ + "/authorities.pem";
  fs::copy_file(sandbox::SharedTestPki().ca.ca_path(), bundle);
  // Non-blocking, so the read loop below ends once the queue is empty. The watch starts after the
  // copy, whose own opens would otherwise count.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // Closes watched too: identical events in a row are merged into one.
  ASSERT_GE(
      inotify_add_watch(watch, bundle.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  CURLM* multi = curl_multi_init();
  constexpr int kTransfers = 4;
  std::vector<Easy> transfers;
  for (int i = 0; i < kTransfers; ++i) {
    transfers.push_back(Transfer(bundle));
    // Each its own connection, as concurrent posts to a stalled peer are.
    curl_easy_setopt(transfers.back().get(), CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(transfers.back().get(), CURLOPT_FORBID_REUSE, 1L);
    curl_multi_add_handle(multi, transfers.back().get());
  }
  int running = 0;
  int done = 0;
  do {
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      EXPECT_EQ(message->data.result, CURLE_OK);
      ++done;
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (running > 0);
  // The easy handles leave the multi handle before its cleanup; transfers still owns them and
  // frees them when the test ends.
  for (const Easy& easy : transfers) {
    curl_multi_remove_handle(multi, easy.get());
  }
  curl_multi_cleanup(multi);
  EXPECT_EQ(done, kTransfers);
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof(events))) > 0;) {
    for (char* at = events; at < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->mask & IN_OPEN) ++opens;
      // An event is a fixed header followed by len bytes of name, so the step adds both.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  // A store parsed anew for each connection would give 4 here.
  EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace velk
