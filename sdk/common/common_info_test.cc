/*
 * Checks the store through its public setters and getters: separate tables, defaults, refused
 * empty texts, full value ranges, use from several threads and what reaches the log. Tests build
 * their own CommonInfo, so nothing carries over between them; the last one uses the process-wide
 * instance instead. The ticket test also reads the process log back and compares its text.
 */
#include "sdk/common/common_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sdk/common/process_log_reader.h"

namespace velk {
namespace {

namespace key = common_info_key;

// The key lists overlap on purpose, and each table gets its own form of value. Key 10, for
// example, holds -10, 10 + 2^40, "s10" and "/w/k" in the four tables.
TEST(CommonInfoTest, EveryKeyKeepsItsValueInItsOwnTable) {
  CommonInfo info;
  const uint32_t int_keys[] = {key::kSdkType,
                               key::kPlatformPort,
                               key::kAuthInterval,
                               key::kNeedCross,
                               key::kGameServerTicketAuth,
                               key::kLaunchTime,
                               key::kHideRelationshipChain};
  const uint32_t long_keys[] = {key::kPlatformAccountId,
                                key::kGameId,
                                key::kPlatformClientVersion,
                                key::kVelkId,
                                key::kCloudQuota,
                                key::kSelfBranchId};
  const uint32_t string_keys[] = {key::kPlatformIp,       key::kNickName,
                                  key::kFaceUrl,          key::kSystemName,
                                  key::kClientSignTicket, key::kPlatformTicket};
  const uint32_t wide_keys[] = {key::kAppPath, key::kPlatformInstallPath,
                                key::kGameInstallPath, key::kUserDataPath,
                                key::kGameInstallPathCopy};
  for (uint32_t k : int_keys) {
    // Negative values show that the sign survives the round trip.
    EXPECT_TRUE(info.SetIntValue(k, -static_cast<int32_t>(k)));
  }
  // Adding 2^40 sets a bit above the low 32, so a value cut to 32 bits would fail the read below.
  for (uint32_t k : long_keys)
    EXPECT_TRUE(info.SetLongValue(k, k + (1ull << 40)));
  for (uint32_t k : string_keys) {
    EXPECT_TRUE(info.SetStringValue(k, "s" + std::to_string(k)));
  }
  for (uint32_t k : wide_keys) {
    // The remainder picks a letter per key: 10 gives k, and 1000 to 1003 give m to p, so no two
    // wide keys share a text.
    EXPECT_TRUE(
        info.SetWStringValue(k, u"/w/" + std::u16string(1, u'a' + k % 26)));
  }
  // Read back after all writes: a table that shared keys with another would
  // show the other's value here.
  for (uint32_t k : int_keys)
    EXPECT_EQ(info.GetIntValue(k), -static_cast<int32_t>(k));
  for (uint32_t k : long_keys)
    EXPECT_EQ(info.GetLongValue(k), k + (1ull << 40));
  for (uint32_t k : string_keys) {
    EXPECT_EQ(info.GetStringValue(k), "s" + std::to_string(k));
  }
  for (uint32_t k : wide_keys) {
    EXPECT_EQ(info.GetWStringValue(k),
              u"/w/" + std::u16string(1, u'a' + k % 26));
  }
}

TEST(CommonInfoTest, SameNumberInTwoTablesIsTwoValues) {
  CommonInfo info;
  info.SetLongValue(key::kGameId, 2001);
  // Both constants are 11, yet the 32-bit table has nothing under it so far.
  EXPECT_EQ(info.GetIntValue(key::kPlatformPort), 0);
  info.SetIntValue(key::kPlatformPort, 8080);
  EXPECT_EQ(info.GetLongValue(key::kGameId), 2001u);
  EXPECT_EQ(info.GetIntValue(key::kPlatformPort), 8080);

  info.SetStringValue(key::kNickName, "nick");
  EXPECT_EQ(info.GetWStringValue(key::kNickName), u"");
  EXPECT_EQ(info.GetLongValue(key::kNickName),
            2001u);  // 64-bit 11 is the game id
}

TEST(CommonInfoTest, UnsetKeysReadAsZeroAndEmpty) {
  CommonInfo info;
  // No named key is 77, and this store is fresh, so each read takes the default path.
  EXPECT_EQ(info.GetIntValue(77), 0);
  EXPECT_EQ(info.GetLongValue(77), 0u);
  EXPECT_EQ(info.GetStringValue(77), "");
  EXPECT_EQ(info.GetWStringValue(77), u"");
}

TEST(CommonInfoTest, EmptyTextsAreRefusedAndKeepTheEarlierValue) {
  CommonInfo info;
  ASSERT_TRUE(info.SetStringValue(key::kNickName, "first"));
  EXPECT_FALSE(info.SetStringValue(key::kNickName, ""));
  EXPECT_EQ(info.GetStringValue(key::kNickName), "first");
  ASSERT_TRUE(info.SetWStringValue(key::kAppPath, u"/opt/app"));
  EXPECT_FALSE(info.SetWStringValue(key::kAppPath, u""));
  EXPECT_EQ(info.GetWStringValue(key::kAppPath), u"/opt/app");
  // The getter gives "" for a missing key too, so only the false result shows that the call was
  // refused.
  EXPECT_FALSE(info.SetStringValue(99, ""));
  EXPECT_EQ(info.GetStringValue(99), "");
}

TEST(CommonInfoTest, ValuesReplaceAndKeepTheirWholeRange) {
  CommonInfo info;
  info.SetLongValue(key::kVelkId, 1);
  // Bits 56 and 32 are both set, so losing the upper half would show, as would keeping the earlier
  // 1.
  info.SetLongValue(key::kVelkId, (1ull << 56) | 0x123456789ull);
  EXPECT_EQ(info.GetLongValue(key::kVelkId), (1ull << 56) | 0x123456789ull);
  info.SetIntValue(key::kLaunchTime, -5);
  EXPECT_EQ(info.GetIntValue(key::kLaunchTime), -5);
  // The length 7 is passed because a bare literal would end at the NUL and leave just "t".
  std::string ticket("t\0icket", 7);  // tickets are bytes, NULs included
  info.SetStringValue(key::kPlatformTicket, ticket);
  EXPECT_EQ(info.GetStringValue(key::kPlatformTicket), ticket);
}

// Eight threads share 16 keys, and each thread writes every key 125 times. The values are built so
// that a mixture of two writes can be recognised without knowing which thread wrote last.
TEST(CommonInfoTest, ManyThreadsReadAndWriteWholeValues) {
  CommonInfo info;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&info, t] {
      for (int i = 0; i < 2000; ++i) {
        uint32_t k = static_cast<uint32_t>(i % 16);
        // Both halves carry the thread's number: thread 3 writes 0x0000000300000003. Halves that
        // differ would mean parts of two writes were read together.
        info.SetLongValue(k, static_cast<uint64_t>(t) << 32 | t);
        uint64_t v = info.GetLongValue(k);
        // A value is either unset or one that some thread wrote whole.
        EXPECT_EQ(v >> 32, v & 0xFFFFFFFF);
        // One repeated letter per thread, so a text holding two different letters would be a
        // mixture.
        info.SetStringValue(k, std::string(64, static_cast<char>('a' + t)));
        std::string s = info.GetStringValue(k);
        EXPECT_EQ(s.find_first_not_of(s[0]), std::string::npos);
      }
    });
  }
  // The threads use info by reference and must end before it goes out of scope.
  for (std::thread& thread : threads) thread.join();
}

TEST(CommonInfoTest, TicketsNeverReachALogLine) {
  testing::ProcessLogReader log;
  // Stops the test if the log reader did not start, since the search for the secret proves nothing
  // without captured text.
  ASSERT_TRUE(log.started());
  CommonInfo info;
  // Both tickets contain SECRET, so one search of the log covers them.
  const std::string kSecret = "SECRET-TICKET-7f3a";
  EXPECT_TRUE(info.SetStringValue(key::kClientSignTicket, kSecret));
  EXPECT_TRUE(info.SetStringValue(key::kPlatformTicket, kSecret + "-2"));
  EXPECT_TRUE(info.SetStringValue(key::kNickName, "Ann"));
  // A refused ticket does leave an error line, but that line carries just the key, 18.
  EXPECT_FALSE(info.SetStringValue(key::kPlatformTicket, ""));
  EXPECT_EQ(info.GetStringValue(key::kPlatformTicket), kSecret + "-2");
  info.SetIntValue(key::kPlatformPort, 8080);
  info.SetLongValue(key::kGameId, 1ull << 40);
  info.SetWStringValue(key::kAppPath, u"/opt/\u00E9");

  std::string text = log.ReadThrough("[CommonInfoTest]tickets done");
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  // Finding these lines shows that logging was working, so the missing secret is not due to an
  // empty log. The prefix and the message are separate entries because the text between them is
  // not checked. The number 1099511627776 is 2^40, and the bytes C3 A9 are U+00E9 in UTF-8.
  const char* kLines[] = {
      "[TRACE][common_info.cc(",
      "\t[CommonInfo]SetStringValue, key = [11], value = [Ann]",
      "[ERROR][common_info.cc(",
      "\t[CommonInfo]SetStringValue, input param is invalid[18]",
      "\t[CommonInfo]SetIntValue, key = [11], value = [8080]",
      "\t[CommonInfo]SetLongValue, key = [11], value = [1099511627776]",
      "\t[CommonInfo]SetWStringValue, key = [10], value = [/opt/\xC3\xA9]",
  };
  for (const char* line : kLines) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(CommonInfoTest, InstanceIsOneStore) {
  // 4242 matches no named key, so the value left behind in the shared store does not overwrite a
  // named one.
  CommonInfo::Instance().SetLongValue(4242, 7);
  EXPECT_EQ(CommonInfo::Instance().GetLongValue(4242), 7u);
  EXPECT_EQ(&CommonInfo::Instance(), &CommonInfo::Instance());
}

}  // namespace
}  // namespace velk
