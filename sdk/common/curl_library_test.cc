// libcurl reached through the functions that load it: a transfer to the
// sandbox backend with an option of each argument kind, and the answers of a
// process whose libcurl lacks what the SDK calls.
#include "sdk/common/curl_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/process.h"
#include "sandbox/backend/sandbox_backend.h"

namespace velk {
namespace {

size_t Append(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

class CurlLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ =
        std::make_unique<sandbox::SandboxBackend>(sandbox::BackendOptions());
    std::string error;
    ASSERT_TRUE(backend_->Start(&error)) << error;
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(backend_->port()) + path;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

// Each kind of option argument (a number, a pointer, a function, a 64-bit
// size) must reach libcurl as libcurl reads it, or the echo comes back
// other than sent.
TEST_F(CurlLibraryTest, OptionsOfEveryKindReachLibcurl) {
  std::string error;
  ASSERT_TRUE(LoadCurlLibrary(&error)) << error;
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  const std::string url = Url("/echo");
  const std::string sent = "first half|second half";
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sent.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{10});
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
  long code = 0;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 200);
  EXPECT_EQ(answer, "first half");
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

TEST_F(CurlLibraryTest, MultiTransfersAndListsGoThrough) {
  ASSERT_TRUE(LoadCurlLibrary());
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  ASSERT_NE(multi, nullptr);
  ASSERT_NE(easy, nullptr);
  const std::string url = Url("/status/418");
  curl_slist* headers = curl_slist_append(nullptr, "X-Test: 1");
  ASSERT_NE(headers, nullptr);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  ASSERT_EQ(curl_multi_add_handle(multi, easy), CURLM_OK);
  int running = 1;
  for (int turn = 0; running > 0 && turn < 1000; ++turn) {
    ASSERT_EQ(curl_multi_perform(multi, &running), CURLM_OK);
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int left = 0;
  CURLMsg* message = curl_multi_info_read(multi, &left);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->data.result, CURLE_OK);
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  EXPECT_EQ(code, 418);
  EXPECT_EQ(answer, "status 418");
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
}

// The child of the test below: a libcurl without the SDK's functions is
// found first, so every call answers as libcurl does when it cannot start.
TEST(CurlLibraryChild, AnswersWithoutAUsableLibcurl) {
  const char* ran = std::getenv("VELK_OLD_CURL_CHILD");
  if (ran == nullptr)
    GTEST_SKIP() << "runs only when started by the test below";
  std::ofstream(ran) << "ran";
  std::string error;
  EXPECT_FALSE(LoadCurlLibrary(&error));
  EXPECT_NE(error.find("libcurl.so.4 has no "), std::string::npos) << error;
  // The old library's own start-up is not used either: none of it is.
  EXPECT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_FAILED_INIT);
  EXPECT_EQ(curl_version_info(CURLVERSION_NOW), nullptr);
  EXPECT_EQ(curl_easy_init(), nullptr);
  EXPECT_EQ(curl_multi_init(), nullptr);
  EXPECT_EQ(curl_slist_append(nullptr, "X-Test: 1"), nullptr);
  EXPECT_EQ(curl_easy_setopt(nullptr, CURLOPT_URL, "http://127.0.0.1/"),
            CURLE_FAILED_INIT);
  long code = 0;
  EXPECT_EQ(curl_easy_getinfo(nullptr, CURLINFO_RESPONSE_CODE, &code),
            CURLE_FAILED_INIT);
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "libcurl could not be loaded");
  curl_global_cleanup();  // nothing to release, and no crash
}

TEST(OldCurlLibraryTest, ALibcurlWithoutTheSdksFunctionsIsNotUsed) {
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string ran = ::testing::TempDir() + "velk_old_curl_ran_" +
                          std::to_string(platform::CurrentProcessId());
  std::filesystem::remove(ran);
  setenv("VELK_OLD_CURL_CHILD", ran.c_str(), 1);
  setenv("LD_LIBRARY_PATH", (std::string(bin) + "/old_curl").c_str(), 1);
  platform::ChildProcess child;
  std::string error;
  bool started = child.Start(
      std::string(bin) + "/velk_curl_test",
      {"--gtest_filter=CurlLibraryChild.AnswersWithoutAUsableLibcurl"}, &error);
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("VELK_OLD_CURL_CHILD");
  ASSERT_TRUE(started) << error;
  int code = -1;
  ASSERT_TRUE(child.Wait(30000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::remove(ran)) << "the child did not run";
}

}  // namespace
}  // namespace velk
