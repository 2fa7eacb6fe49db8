// The hand-built form as the sandbox backend's report route takes it: the
// server library there parses the body, and the "vitalz" field it keeps must
// arrive byte for byte whatever the fields hold.
#include "sdk/common/curl_form_post.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"

namespace velk {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class CurlFormPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ =
        std::make_unique<sandbox::SandboxBackend>(sandbox::BackendOptions());
    std::string error;
    ASSERT_TRUE(backend_->Start(&error)) << error;
  }

  // Posts `fields` as one form; the HTTP status, 0 when none came.
  long Post(const Fields& fields, CurlFormPost* form) {
    for (const auto& [name, value] : fields) form->AddField(name, value);
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    long code = 0;
    if (easy != nullptr && form->Attach(easy, &headers)) {
      std::string url =
          "http://127.0.0.1:" + std::to_string(backend_->port()) + "/";
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
      curl_easy_setopt(
          easy, CURLOPT_WRITEFUNCTION,
          +[](char*, size_t size, size_t count, void*) {
            return size * count;
          });
      if (curl_easy_perform(easy) == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      }
    }
    curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
    return code;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

TEST_F(CurlFormPostTest, ServerReadsTheFieldUnchanged) {
  const std::string nul_bytes("a\0b\0\r\n\0", 7);
  struct Case {
    const char* what;
    Fields fields;
    std::string kept;  // what the route keeps of "vitalz"
  } kCases[] = {
      {"plain",
       {{"vitalz", "vitalz={\"Head\":{\"Cmd\":5}}"}},
       "{\"Head\":{\"Cmd\":5}}"},
      {"empty", {{"vitalz", ""}}, ""},
      {"line breaks and a delimiter's shape",
       {{"vitalz", "vitalz=x\r\n--------------------------0123\r\n\r\ny--"}},
       "x\r\n--------------------------0123\r\n\r\ny--"},
      {"bytes of every kind",
       {{"vitalz", "vitalz=" + nul_bytes + "\xc3\xa9\xff"}},
       nul_bytes + "\xc3\xa9\xff"},
      {"among other fields",
       {{"appver", "1.0"}, {"vitalz", "vitalz=middle"}, {"a\"b", "\r\n"}},
       "middle"},
      // Past the size at which the client first asks the server to go on.
      {"two megabytes",
       {{"vitalz", "vitalz=" + std::string(2 << 20, 'z')}},
       std::string(2 << 20, 'z')},
  };
  size_t received = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CurlFormPost form;
    ASSERT_EQ(Post(c.fields, &form), 200);
    std::vector<std::string> reports = backend_->QosReports();
    ASSERT_EQ(reports.size(), ++received);
    EXPECT_TRUE(reports.back() == c.kept)
        << reports.back().size() << " bytes kept of " << c.kept.size();
    EXPECT_EQ(form.content_type().rfind("multipart/form-data; boundary=", 0),
              0u);
  }
}

}  // namespace
}  // namespace velk
