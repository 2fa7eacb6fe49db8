// How a process that started the service exits. A binary of its own: nothing
// else in it may start the TLS library first.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/common/curl_library_test_support.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {
namespace {

// In a process of its own: starts the service, registers an exit handler
// that fails the exit when the TLS library was already cleaned up, runs one
// TLS transfer (when asked) and exits.
[[noreturn]] void ExitAfterStart(bool transfer) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    _exit(4);
  }
  InitService("127.0.0.1", ntohs(address.sin_port), "https");
  // OPENSSL_init_crypto answers 0 once the library's clean-up ran.
  std::atexit([] {
    if (OPENSSL_init_crypto(0, nullptr) != 1) _exit(3);
  });
  if (transfer) {
    // A handshake the listener never answers; the handle and its TLS state
    // are left for the exit to find.
    CURL* curl = curl_easy_init();
    if (curl == nullptr) _exit(5);
    std::string url =
        "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 300L);
    if (curl_easy_perform(curl) == CURLE_FAILED_INIT) _exit(6);
  }
  std::exit(0);
}

// libcurl's start-up may run off the caller's thread, but the TLS library's
// exit clean-up is registered before InitService returns: whatever a game
// makes afterwards is cleaned up first, whether or not a transfer ran, and
// the exit meets no start-up half done.
TEST(ServiceExitTest, TlsLibraryIsCleanedUpAfterWhatCameLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool transfer;
  } cases[] = {{"no transfer", false}, {"after a transfer", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(ExitAfterStart(c.transfer), ::testing::ExitedWithCode(0), "");
  }
}

// In a process of its own: InitService under a hold loads nothing until the
// hold ends, and then starts libcurl; the exit answers which step failed.
[[noreturn]] void StartAfterHold() {
  if (testing::LibcurlIsLoaded()) _exit(2);
  {
    HttpLibraryStartHold hold;
    InitService("127.0.0.1", 9, "http");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (testing::LibcurlIsLoaded()) _exit(3);
  }
  for (int i = 0; i < 1000 && !testing::LibcurlIsLoaded(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!testing::LibcurlIsLoaded()) _exit(4);
  std::exit(0);
}

TEST(ServiceExitTest, HeldStartBeginsWhenTheHoldEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartAfterHold(), ::testing::ExitedWithCode(0), "");
}

// A process that ends while the start is still held waits for nothing: the
// exit's wait for the start-up finds none begun.
TEST(ServiceExitTest, ExitDuringTheHoldEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Never ended: std::exit leaves without unwinding to its end.
        HttpLibraryStartHold hold;
        InitService("127.0.0.1", 9, "http");
        std::exit(testing::LibcurlIsLoaded() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velk::service
