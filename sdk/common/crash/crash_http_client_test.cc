// The crash HTTP client against the sandbox crash endpoint, served on some
// loopback addresses of one port while others stay dead.
#include "sdk/common/crash/crash_http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_test_support.h"

namespace velk::crash {
namespace {

// Checks the client from two sides: the captured debug output tells how many tries it made, and
// the request log of an endpoint tells which of them arrived and at which address. Two endpoint
// processes are shared by the fixture's tests. UrlOf points a request at one of them and empties
// that endpoint's log, so it has to run before the request whose hits are counted. Clients are
// made afresh per test or case, because a client remembers the host that answered last. The tests
// of the candidate list and of the form fields make no transfer and do without the endpoints.
constexpr char kDomain[] = "localhost";  // the endpoint's certificate name

// Moves on by one character after a match, not by the length of the match, so overlapping matches
// would count too; the markers searched for here cannot overlap themselves.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The domain is both the key and the entry's own name. The addresses land in a set, so their order
// in the argument has no influence on the order of the tries.
CrashDomainTable TableOf(const std::vector<std::string>& addresses) {
  CrashDomainTable table;
  table[kDomain].domain = kDomain;
  table[kDomain].addresses.insert(addresses.begin(), addresses.end());
  return table;
}

class CrashHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CrashLogInit(0);
    dir_ = new testing::ScopedTempDir();
    // `with_domain_` also serves 127.0.0.1, which "localhost" names; on
    // `without_domain_` the domain itself is dead.
    with_domain_ = new CrashEndpointProcess();
    without_domain_ = new CrashEndpointProcess();
    ASSERT_TRUE(
        with_domain_->Start(dir_->path() + "/with", "ok",
                            {"--listen", "127.0.0.1,127.0.0.2,127.0.0.3"}));
    ASSERT_TRUE(without_domain_->Start(dir_->path() + "/without", "ok",
                                       {"--listen", "127.0.0.2,127.0.0.3"}));
  }
  static void TearDownTestSuite() {
    // The endpoints go before the folder, since the paths they were started with lie inside it.
    delete with_domain_;
    delete without_domain_;
    delete dir_;
  }

  // The configuration URL of `endpoint` under the domain name.
  std::string UrlOf(CrashEndpointProcess* endpoint, const std::string& path) {
    // Each endpoint brings its own CA file, so the variable is overwritten on every call; a
    // request to the other endpoint needs its own UrlOf call first.
    setenv("VELK_CA_BUNDLE", endpoint->ca().c_str(), 1);
    // The colon stays in the piece: a URL ending in ":8443" gives ":8443", ready to be put behind
    // the domain name.
    std::string port = endpoint->url().substr(endpoint->url().rfind(':'));
    // Emptied here so that Hits sees no request of an earlier case or test.
    testing::WriteFile(endpoint->store() + "/requests.log", "");
    return std::string("https://") + kDomain + port + path;
  }

  // How many requests reached each local address of `endpoint`.
  std::map<std::string, int> Hits(CrashEndpointProcess* endpoint) {
    // The log is read as pairs of words, address then path. An address that got no request has no
    // entry at all, so an empty map means that nothing arrived.
    std::map<std::string, int> hits;
    std::istringstream log(
        testing::ReadFile(endpoint->store() + "/requests.log"));
    std::string address, path;
    while (log >> address >> path) ++hits[address];
    return hits;
  }

  // Static because gtest builds a new fixture object for each test, while the endpoints are
  // started once for the suite.
  static testing::ScopedTempDir* dir_;
  static CrashEndpointProcess* with_domain_;
  static CrashEndpointProcess* without_domain_;
};

testing::ScopedTempDir* CrashHttpClientTest::dir_ = nullptr;
CrashEndpointProcess* CrashHttpClientTest::with_domain_ = nullptr;
CrashEndpointProcess* CrashHttpClientTest::without_domain_ = nullptr;

TEST_F(CrashHttpClientTest, CandidatesRotateOverLiveAndDeadAddresses) {
  struct Case {
    const char* name;
    bool domain_alive;
    // False leaves the table empty, so the request goes to the URL's own host.
    bool has_entry;
    std::vector<std::string> addresses;
    bool ok;
    // The bounds differ where the shuffle decides: with a dead domain, one dead and one live
    // address, the live one is reached on try 2 or 3. When nothing answers, the count is fixed:
    // one or two hosts are still tried three times in all, and seven hosts (the domain and six
    // addresses) stop after five tries.
    size_t max_tries;
    size_t min_tries;
    // Holds just the tries that arrived; those at dead addresses show up in the debug output
    // alone.
    std::map<std::string, int> hits;
  } kCases[] = {
      {"no entry", true, false, {}, true, 1, 1, {{"127.0.0.1", 1}}},
      {"no entry, domain dead", false, false, {}, false, 3, 3, {}},
      {"one address",
       false,
       true,
       {"127.0.0.2"},
       true,
       2,
       2,
       {{"127.0.0.2", 1}}},
      {"one dead address", false, true, {"127.0.0.4"}, false, 3, 3, {}},
      {"two addresses",
       false,
       true,
       {"127.0.0.4", "127.0.0.3"},
       true,
       3,
       2,
       {{"127.0.0.3", 1}}},
      {"six dead addresses",
       false,
       true,
       {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8",
        "127.0.0.9"},
       false,
       5,
       5,
       {}},
      {"success on the domain",
       true,
       true,
       {"127.0.0.4", "127.0.0.5"},
       true,
       1,
       1,
       {{"127.0.0.1", 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CrashEndpointProcess* endpoint =
        c.domain_alive ? with_domain_ : without_domain_;
    // A new client per case, as a host remembered from the case before would be tried first and
    // change the counts.
    CrashHttpClient client;
    CrashDomainTable table =
        c.has_entry ? TableOf(c.addresses) : CrashDomainTable();
    // Needs a named table, not a temporary: the call swaps, and leaves the client's previous table
    // in it.
    client.SetDomainTable(table);
    CrashHttpRequest request;
    request.type = 2;
    request.url = UrlOf(endpoint, "/query_crash_config.php");
    request.AddFormField("appver", "1.0");
    CrashHttpResponse response;
    bool ok = false;
    std::string log = CaptureDebugOutput(
        [&] { ok = client.PerformHttpRequest(request, &response); });
    EXPECT_EQ(ok, c.ok);
    size_t tries = CountOf(log, "] Try ");
    EXPECT_LE(tries, c.max_tries);
    EXPECT_GE(tries, c.min_tries);
    EXPECT_EQ(Hits(endpoint), c.hits);
    // The response is that of the last try, so after a run of dead hosts it holds 0, not the
    // initial -1.
    EXPECT_EQ(response.code, c.ok ? 200 : 0);
    if (c.ok) {
      EXPECT_EQ(response.body, R"({"result":0,"config":{}})");
    }
  }
}

TEST_F(CrashHttpClientTest, HostThatAnsweredIsTriedFirstNextTime) {
  CrashHttpClient client;
  CrashDomainTable table = TableOf({"127.0.0.4", "127.0.0.5", "127.0.0.3"});
  client.SetDomainTable(table);
  CrashHttpRequest request;
  request.type = 1;
  request.url = UrlOf(without_domain_, "/query_crash_config.php");
  CrashHttpResponse response;
  ASSERT_TRUE(client.PerformHttpRequest(request, &response));

  std::string domain;
  std::vector<std::string> candidates =
      client.BuildCandidates(request.url, &domain);
  // Four, not five: the remembered address moves to the front and is not listed again among the
  // rest.
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], "127.0.0.3");
  EXPECT_EQ(domain, kDomain);
  // It stays first when a new table no longer holds it.
  CrashDomainTable other = TableOf({"127.0.0.6"});
  client.SetDomainTable(other);
  candidates = client.BuildCandidates(request.url, &domain);
  // Compares the whole order, so the domain has to follow directly behind the remembered host,
  // ahead of the table's address.
  EXPECT_EQ(candidates,
            (std::vector<std::string>{"127.0.0.3", kDomain, "127.0.0.6"}));

  // Called for its side effect alone: it empties the request log, so that the hits below are those
  // of the second request. The URL in `request` stays valid.
  UrlOf(without_domain_, "");
  std::string log = CaptureDebugOutput(
      [&] { ASSERT_TRUE(client.PerformHttpRequest(request, &response)); });
  EXPECT_EQ(CountOf(log, "] Try "), 1u);
  EXPECT_EQ(Hits(without_domain_),
            (std::map<std::string, int>{{"127.0.0.3", 1}}));
}

TEST_F(CrashHttpClientTest, SuccessOnTheDomainIsNotRepeated) {
  CrashHttpClient client;
  CrashDomainTable table = TableOf({"127.0.0.4", "127.0.0.5"});
  client.SetDomainTable(table);
  CrashHttpRequest request;
  request.type = 1;
  request.url = UrlOf(with_domain_, "/query_crash_config.php");
  CrashHttpResponse response;
  ASSERT_TRUE(client.PerformHttpRequest(request, &response));
  std::string domain;
  std::vector<std::string> candidates =
      client.BuildCandidates(request.url, &domain);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], kDomain);
  // The domain leads as the host that answered last and must not come a second time as the domain
  // itself.
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), kDomain), 1);
}

TEST(CrashHttpCandidates, ShapeOfTheList) {
  struct Case {
    const char* url;
    std::vector<std::string> addresses;
    // Left empty together with an empty `domain` for the cases that expect no candidates. The
    // first case shows that an entry without addresses counts as no match, even though its domain
    // is the URL's host.
    std::vector<std::string> sorted;  // the candidates after the first
    const char* domain;
  } kCases[] = {
      {"https://a.example/x", {}, {}, ""},
      {"https://b.example/x", {"10.0.0.1"}, {}, ""},
      {"https://a.example/x", {"10.0.0.1"}, {"10.0.0.1"}, "a.example"},
      {"https://a.example:8443/x",
       {"10.0.0.2", "10.0.0.1"},
       {"10.0.0.1", "10.0.0.2"},
       "a.example"},
      // The host decides, not a plain substring of the URL.
      {"https://cdn.a.example/x", {"10.0.0.1"}, {}, ""},
      {"https://other.test/a.example/x", {"10.0.0.1"}, {}, ""},
      {"https://user@a.example/x", {"10.0.0.1"}, {"10.0.0.1"}, "a.example"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    CrashHttpClient client;
    CrashDomainTable table;
    table["a.example"].domain = "a.example";
    table["a.example"].addresses.insert(c.addresses.begin(), c.addresses.end());
    client.SetDomainTable(table);
    // A leftover value, to show that the call clears `domain` when nothing matches.
    std::string domain = "stale";
    std::vector<std::string> got = client.BuildCandidates(c.url, &domain);
    EXPECT_EQ(domain, c.domain);
    if (c.sorted.empty() && std::string(c.domain).empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "a.example");
    std::vector<std::string> rest(got.begin() + 1, got.end());
    // The order behind the first candidate is random, so the rest is sorted before it is compared.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, c.sorted);
  }
}

TEST(CrashHttpCandidates, ShuffleReachesEveryOrder) {
  CrashHttpClient client;
  CrashDomainTable table;
  // No transfer is made, so the addresses need not be real ones.
  table["a.example"] = {"a.example", {"1", "2", "3"}};
  client.SetDomainTable(table);
  std::map<std::vector<std::string>, int> seen;
  std::string domain;
  for (int i = 0; i < 600; ++i) {
    ++seen[client.BuildCandidates("https://a.example/", &domain)];
  }
  EXPECT_EQ(seen.size(), 6u);  // 3! orders after the domain
  // 600 draws over 6 orders give about 100 each, with a standard deviation near 9; a bound of 50
  // lies more than five deviations below, so a fair shuffle practically never fails here.
  for (const auto& [order, count] : seen) EXPECT_GT(count, 50);
}

TEST_F(CrashHttpClientTest, OnlyAFinishedTransferWith200Counts) {
  struct Case {
    const char* path;
    int code;
    const char* body;
  } kCases[] = {
      {"/status/204", 204, ""},
      {"/redirect_404", 404, "not here"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    CrashHttpClient client;
    CrashHttpRequest request;
    request.type = 1;
    request.url = UrlOf(with_domain_, c.path);
    CrashHttpResponse response;
    std::string log = CaptureDebugOutput(
        [&] { EXPECT_FALSE(client.PerformHttpRequest(request, &response)); });
    EXPECT_EQ(response.code, c.code);
    EXPECT_EQ(response.body, c.body);
    // An answer other than 200 is tried again like a dead host: with no table the one host gets
    // three tries.
    EXPECT_EQ(CountOf(log, "] Try "), 3u);
  }
}

TEST_F(CrashHttpClientTest, InvalidRequestMakesNoTransfer) {
  struct Case {
    int type;
    bool with_url;
    const char* line;
  } kCases[] = {
      {3, true, "request type is invalid"},
      {0, true, "request type is invalid"},
      {1, false, "url is invalid"},
  };
  for (const Case& c : kCases) {
    CrashHttpClient client;
    CrashHttpRequest request;
    request.type = c.type;
    if (c.with_url)
      request.url = UrlOf(with_domain_, "/query_crash_config.php");
    CrashHttpResponse response;
    // A value no transfer would give, so finding it unchanged proves that the response was not
    // touched.
    response.code = 77;
    std::string log = CaptureDebugOutput(
        [&] { EXPECT_FALSE(client.PerformHttpRequest(request, &response)); });
    EXPECT_EQ(response.code, 77);
    EXPECT_NE(log.find(c.line), std::string::npos);
    EXPECT_NE(log.find("PerformHttpRequest, request is invalid"),
              std::string::npos);
    EXPECT_EQ(CountOf(log, "[4]"), 2u) << log;
    // Without a URL, UrlOf was not called and the request log not emptied, so it may still hold
    // requests of earlier tests.
    if (c.with_url) {
      EXPECT_TRUE(Hits(with_domain_).empty());
    }
  }
}

TEST_F(CrashHttpClientTest, FormValuesStayOutOfTheLog) {
  CrashHttpClient client;
  CrashHttpRequest request;
  request.type = 2;
  request.url = UrlOf(with_domain_, "/query_crash_config.php");
  // Added before the capture starts, so the line with the key found below comes from sending the
  // request, not from this call.
  request.AddFormField("machine_id", "aa-bb-cc-secret");
  CrashHttpResponse response;
  std::string log = CaptureDebugOutput(
      [&] { EXPECT_TRUE(client.PerformHttpRequest(request, &response)); });
  EXPECT_NE(log.find("Add K-V \"machine_id\""), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(CrashHttpRequestTest, EmptyFormValueFallsBack) {
  struct Case {
    const char* value;
    const char* fallback;
    const char* sent;
  } kCases[] = {
      {"7", "9", "7"},
      {"", "9", "9"},
      {"", "", "0"},
  };
  for (const Case& c : kCases) {
    CrashHttpRequest request;
    // Set first so that the second call has to replace it: the field ends up with the new value
    // and the map with one entry.
    request.AddFormField("k", "earlier");
    request.AddFormField("k", c.value, c.fallback);
    EXPECT_EQ(request.form_fields.at("k"), c.sent);
    EXPECT_EQ(request.form_fields.size(), 1u);
  }
}

}  // namespace
}  // namespace velk::crash
