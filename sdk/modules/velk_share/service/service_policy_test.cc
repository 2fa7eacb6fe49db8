/*
 * Runs `ServicePolicy` against a file in a temporary directory made for each test. The cases cover
 * ISP codes, the choice and order of addresses, bad documents, and saving and reloading the
 * last-success addresses. A second `ServicePolicy` on the same path plays the next run of the
 * program, and `LogCapture` objects count the error lines.
 */
#include "sdk/modules/velk_share/service/service_policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "sdk/modules/velk_share/service/test_log_capture.h"

namespace velk::service {
namespace {

class ServicePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velk-policy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/velk_service.dat";
  }
  void TearDown() override {
    // The file goes first because `remove` takes only an empty directory. A test that puts
    // anything else in `dir_` has to delete it itself.
    std::remove(file_.c_str());
    std::remove(dir_.c_str());
  }
  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)),
                       std::istreambuf_iterator<char>());
  }
  void WriteFile(const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // policy reads it.
    std::ofstream(file_, std::ios::binary) << text;
  }

  std::string dir_;
  std::string file_;
};

TEST_F(ServicePolicyTest, IspTextsReadAsNumbersOrShortNames) {
  // Names are case-sensitive, so "DX" and "Any" are unknown. "0" is unknown as well, although
  // "any" yields 0.
  struct {
    const char* text;
    uint32_t code;
  } kCases[] = {
      {"0x10", 16},        {"16", 16},
      {"010", 8},          {"dx", 1},
      {"lt", 4},           {"yd", 256},
      {"any", 0},          {"DX", 0xFFFFFFFF},
      {"Any", 0xFFFFFFFF}, {"cable", 0xFFFFFFFF},
      {"0", 0xFFFFFFFF},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseIspCode(c.text), c.code) << c.text;
  }
}

TEST_F(ServicePolicyTest, IpListDropsEmptyPiecesAndSorts) {
  ServicePolicy policy(file_);
  policy.SetPolicy(R"({"tunnel_policy":[{"domain":"a.test","isp":"any",
      "ip_list":",10.0.0.2,,10.0.0.1,"}]})");
  std::vector<std::string> ips;
  ASSERT_TRUE(policy.GetDomainIps("a.test", &ips));
  // Compared as a set because the starting address depends on the tick; the size check below
  // catches a duplicate that the set would hide.
  std::set<std::string> got(ips.begin(), ips.end());
  EXPECT_EQ(got, (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(ips.size(), 2u);
}

TEST_F(ServicePolicyTest, ClientIspSelectsItsEntriesAndTheUniversalOnes) {
  const char* kPolicy = R"({"tunnel_policy":[
      {"domain":"a.test","isp":"dx","ip_list":"1.1.1.1"},
      {"domain":"a.test","isp":"lt","ip_list":"4.4.4.4"},
      {"domain":"a.test","isp":"any","ip_list":"9.9.9.9"},
      {"domain":"a.test","isp":"other","ip_list":"7.7.7.7"},
      {"domain":"a.test","isp":"","ip_list":"6.6.6.6"},
      {"domain":"a.test","ip_list":"5.5.5.5"}],
    "client_ip_info":{"client_ip":"8.8.1.1","isp":%d,"client_isp":"net",
      "location":"north"}})";
  struct {
    int client_isp;
    std::set<std::string> expected;
  } kCases[] = {
      {1, {"1.1.1.1", "9.9.9.9"}},
      {4, {"4.4.4.4", "9.9.9.9"}},
      // A code no entry uses: only the unknown-ISP and universal entries.
      {77, {"7.7.7.7", "9.9.9.9"}},
      {0, {"1.1.1.1", "4.4.4.4", "7.7.7.7", "9.9.9.9"}},
  };
  for (const auto& c : kCases) {
    // A new object for each case, because documents add up within one policy and the addresses
    // would repeat.
    ServicePolicy policy(file_);
    char text[1024];
    std::snprintf(text, sizeof(text), kPolicy, c.client_isp);
    policy.SetPolicy(text);
    std::vector<std::string> ips;
    ASSERT_TRUE(policy.GetDomainIps("a.test", &ips));
    EXPECT_EQ(std::set<std::string>(ips.begin(), ips.end()), c.expected)
        << c.client_isp;
    EXPECT_EQ(ips.size(), c.expected.size());
    EXPECT_EQ(policy.GetClientIspCode(), static_cast<uint32_t>(c.client_isp));
    EXPECT_EQ(policy.GetClientIsp(), "net");
    EXPECT_EQ(policy.GetLocation(), "north");
  }
}

TEST_F(ServicePolicyTest, AddressesComeAsARotationOfTheSortedList) {
  ServicePolicy policy(file_);
  policy.SetPolicy(R"({"tunnel_policy":[{"domain":"a.test","isp":"any",
      "ip_list":"3.3.3.3,1.1.1.1,2.2.2.2"}]})");
  // The tick picks the start, so each of the three is a valid answer, while an order such as 3, 2,
  // 1 fails.
  const std::vector<std::vector<std::string>> kRotations = {
      {"1.1.1.1", "2.2.2.2", "3.3.3.3"},
      {"2.2.2.2", "3.3.3.3", "1.1.1.1"},
      {"3.3.3.3", "1.1.1.1", "2.2.2.2"},
  };
  std::vector<std::string> ips;
  ASSERT_TRUE(policy.GetDomainIps("a.test", &ips));
  EXPECT_NE(std::find(kRotations.begin(), kRotations.end(), ips),
            kRotations.end());
  // `ips` still holds the addresses of the call before; the unknown host has to give false
  // regardless.
  EXPECT_FALSE(policy.GetDomainIps("unknown.test", &ips));
}

TEST_F(ServicePolicyTest, SecondDocumentAddsToTheFirst) {
  ServicePolicy policy(file_);
  policy.SetPolicy(
      R"({"tunnel_policy":[{"domain":"a.test","isp":"any","ip_list":"1.1.1.1"}]})");
  // The same document again adds a second entry for the host, and the two entries are not merged.
  policy.SetPolicy(
      R"({"tunnel_policy":[{"domain":"a.test","isp":"any","ip_list":"1.1.1.1"}]})");
  std::vector<std::string> ips;
  ASSERT_TRUE(policy.GetDomainIps("a.test", &ips));
  // The same address in two entries is offered twice.
  EXPECT_EQ(ips.size(), 2u);
}

TEST_F(ServicePolicyTest, BadDocumentsAreRefusedAndLogged) {
  struct {
    // The array and the string are well-formed JSON with the wrong kind of root, and the middle
    // text does not parse; all of them have to end in the same error line.
    const char* text;
  } kCases[] = {{"[1,2]"}, {"{not json"}, {"\"text\""}};
  for (const auto& c : kCases) {
    LogCapture log;
    ServicePolicy policy(file_);
    policy.SetPolicy(c.text);
    EXPECT_EQ(log.Count("5 [ServicePolicy]SetPolicy, failed: "), 1) << c.text;
  }
  // Values of the wrong type are skipped, not thrown.
  ServicePolicy policy(file_);
  policy.SetPolicy(
      R"({"tunnel_policy":[{"domain":5,"isp":"any","ip_list":"1.1.1.1"}],
      "client_ip_info":{"isp":"x"}})");
  std::vector<std::string> ips;
  // The number 5 reads as an empty domain and its entry is skipped; it is not converted to the
  // text "5".
  EXPECT_FALSE(policy.GetDomainIps("5", &ips));
}

TEST_F(ServicePolicyTest, LastSuccessFileRoundTripsAndDropsUnlistedAddresses) {
  const char* kPolicy = R"({"tunnel_policy":[
      {"domain":"a.test","isp":"any","ip_list":"1.1.1.1,2.2.2.2"},
      {"domain":"b.test","isp":"any","ip_list":"3.3.3.3"}]})";
  {
    ServicePolicy policy(file_);
    policy.SetPolicy(kPolicy);
    // This also uses up the one-time load while there is no file yet, so the marks below build on
    // an empty map.
    EXPECT_FALSE(policy.HasLastSuccessIp("a.test"));
    policy.MarkDomainIpAvailable("a.test", "2.2.2.2");
    policy.MarkDomainIpAvailable("b.test", "3.3.3.3");
  }
  // The exact text holds because the writer uses no indentation and the map keeps hosts sorted.
  EXPECT_EQ(ReadFile(),
            R"({"last_success_ip":[{"domain":"a.test","ip":"2.2.2.2"},)"
            R"({"domain":"b.test","ip":"3.3.3.3"}]})");
  {
    // The next run's policy no longer lists 3.3.3.3.
    ServicePolicy policy(file_);
    policy.SetPolicy(R"({"tunnel_policy":[
        {"domain":"a.test","isp":"any","ip_list":"1.1.1.1,2.2.2.2"},
        {"domain":"b.test","isp":"any","ip_list":"4.4.4.4"}]})");
    EXPECT_TRUE(policy.HasLastSuccessIp("a.test"));
    EXPECT_EQ(policy.GetLastSuccessIp("a.test"), "2.2.2.2");
    EXPECT_FALSE(policy.HasLastSuccessIp("b.test"));
    // Whatever address is named, the host's entry goes.
    policy.MarkDomainIpUnavailable("a.test", "9.9.9.9");
    EXPECT_FALSE(policy.HasLastSuccessIp("a.test"));
  }
  // b.test was already dropped by the load, so removing a.test empties the map, and the save
  // writes that empty list over both old entries.
  EXPECT_EQ(ReadFile(), R"({"last_success_ip":[]})");
}

TEST_F(ServicePolicyTest, CorruptOrMissingFileLeavesNothingKnown) {
  // Each text fails at a different point of the load: no content, a parse error, a list that is
  // not an array, and an entry without an address.
  for (const char* text : {"", "{broken", R"({"last_success_ip":5})",
                           R"({"last_success_ip":[{"domain":"a.test"}]})"}) {
    WriteFile(text);
    ServicePolicy policy(file_);
    policy.SetPolicy(
        R"({"tunnel_policy":[{"domain":"a.test","isp":"any","ip_list":"1.1.1.1"}]})");
    EXPECT_FALSE(policy.HasLastSuccessIp("a.test")) << text;
  }
  // The parent directory does not exist, so the save fails, yet the address remains available in
  // memory.
  ServicePolicy unwritable(dir_ + "/missing/velk_service.dat");
  unwritable.MarkDomainIpAvailable("a.test", "1.1.1.1");  // unsaved
  EXPECT_EQ(unwritable.GetLastSuccessIp("a.test"), "1.1.1.1");
}

// A file that cannot be replaced is said so, and nothing of the attempt is
// left beside it for every later run to trip over.
TEST_F(ServicePolicyTest, AFailedSaveIsLoggedAndLeavesNothingBehind) {
  // A directory stands where the file should go, and a rename cannot put a file over it. Unlike
  // permission bits, this also stops a test run as root.
  const std::string blocked = dir_ + "/blocked";
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  ASSERT_TRUE(std::ofstream(blocked + "/inside").good());
  {
    LogCapture log;
    ServicePolicy policy(blocked);
    policy.MarkDomainIpAvailable("a.test", "1.1.1.1");
    EXPECT_EQ(log.Count("[ServicePolicy]SaveLastSuccessIps, write failed"), 1)
        << log.All();
  }
  // Listing the whole directory finds a leftover temporary file whatever its name is.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{"blocked"});
  // `TearDown` cannot remove `dir_` while this directory is still in it.
  std::filesystem::remove_all(blocked);
}

}  // namespace
}  // namespace velk::service
