/*
 * Runs the handler with lambdas in place of the QoS facade, so that the records it builds can be
 * looked at directly. The cases cover the layout of the record for the known types, requests that
 * must not reach the reporter, and the reporter's own answer coming back to the caller.
 */
#include "sdk/common/qos/velk_sdk_qos_friends.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk {
namespace {

TEST(VelkSDKQOSFriendsTest, EachTypeReportsItsValues) {
  struct Case {
    uint32_t type;
    int32_t qos_id;
    std::vector<int32_t> ints;
  } kCases[] = {
      {1, kQosFriendsId, {1, 11, 12, 14, 15}},
      {2, kQosFriendsId, {2, 11, 13, 14}},  // values 2, 5 and 6 ignored
      {3, kQosFriendsId, {3, 11, 13, 14, 15, 16}},
      {4, kQosFriendsId, {4, 11, 13, 14, 15, 16}},
      {5, kQosFriendsId, {5, 11, 13, 14, 15, 16}},
      {6, kQosFriendsId, {6, 11, 12, 13}},
      {1000, kQosWindowsId, {1000, 11, 12}},
      {1001, kQosWindowsId, {1001, 11, 12, 13, 14}},
  };
  for (const Case& c : kCases) {
    std::vector<qos::QosRecord> seen;
    VelkSDKQOSFriends handler([&](const qos::QosRecord& r) {
      seen.push_back(r);
      return true;
    });
    QosFriendsRequest request;
    request.type = c.type;
    // Value N holds 10 + N, so the expected lists can be read as value numbers: 13 is value 3.
    for (int i = 0; i < 6; ++i) request.values[i] = 11 + i;
    EXPECT_TRUE(handler.HandleRequest(&request)) << c.type;
    // Must stop the test on failure, since the lines below read seen[0].
    ASSERT_EQ(seen.size(), 1u) << c.type;
    EXPECT_EQ(seen[0].qos_id, c.qos_id) << c.type;
    EXPECT_EQ(seen[0].int_values, c.ints) << c.type;
    EXPECT_TRUE(seen[0].str_values.empty());
  }
}

TEST(VelkSDKQOSFriendsTest, UnknownTypeReportsNothing) {
  int reports = 0;
  VelkSDKQOSFriends handler([&](const qos::QosRecord&) {
    ++reports;
    return true;
  });
  QosFriendsRequest request;
  // The first number after the types 1 to 6, well before 1000.
  request.type = 7;
  EXPECT_FALSE(handler.HandleRequest(&request));
  EXPECT_FALSE(handler.HandleRequest(nullptr));
  // This reporter would answer true, so the count confirms that both refusals came before it.
  EXPECT_EQ(reports, 0);
}

TEST(VelkSDKQOSFriendsTest, ReporterRefusalIsPassedOn) {
  VelkSDKQOSFriends handler([](const qos::QosRecord&) { return false; });
  QosFriendsRequest request;
  // A known type, so the false below is the reporter's and not that of a failed lookup.
  request.type = 1001;
  EXPECT_FALSE(handler.HandleRequest(&request));
}

}  // namespace
}  // namespace velk
