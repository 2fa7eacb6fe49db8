// The relay QoS reports as the telemetry facade receives them, field by
// field, from a context of the test's with a stepped clock.
#include "p2p/relay/relay_qos_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/relay/scripted_relay_components_test_support.h"

namespace velk::service {
namespace {

// The rig ties a context to a settable clock and a recorder. The clock function holds this rig's
// address, which stays valid because the context can't be copied and so neither can the rig.
struct Rig {
  Rig()
      : qos([this] { return now; },
            [](uint64_t l, uint64_t p) {
              return "stat " + std::to_string(l) + ">" + std::to_string(p);
            }) {}
  // Expects exactly one report of the id. The check is non-fatal, since gtest's fatal ones need a
  // void function, so the empty case must return a blank item instead of calling back() on an
  // empty vector.
  QosItem Only(int32_t id) {
    const std::vector<QosItem> items = recorder.Of(id);
    EXPECT_EQ(items.size(), 1u) << id;
    return items.empty() ? QosItem() : items.back();
  }
  // Members are built in declaration order, so the clock's value and the recorder must stay above
  // the context: a clock read while the context is being made then finds 5000.
  uint64_t now = 5000;
  ScopedQosRecorder recorder;
  RelayQosContext qos;
};

TEST(RelayQosContextTest, AClusterFailureCarriesThePingResult) {
  Rig rig;
  rig.qos.isp_detected = 5;
  rig.qos.ping_svr_return_count = 3;
  rig.qos.client_flag = 6;
  rig.qos.client_area_type = 1;
  rig.qos.cluster_client_addr = {0x01020304, 4000, 4, 12};
  rig.qos.QosRelayClusterFailure(0x7F000002, 14002, 8, 4, 2);
  const QosItem item = rig.Only(kQosRelayClusterFailureId);
  // The three arguments after the address come first, then the context's own fields, with the
  // client flag (6) ahead of the area type (1).
  EXPECT_EQ(item.int_values, (std::vector<int32_t>{8, 4, 2, 5, 3, 6, 1}));
  EXPECT_EQ(item.str_values,
            (std::vector<std::string>{rig.qos.guid() + ";1.0.5.2",
                                      "127.0.0.2-14002", "1.2.3.4-4000-4-12"}));
  EXPECT_EQ(rig.qos.guid().size(), 36u);
}

// Three logins count 1, 2, 3, and the logout after them says 3; the server
// text ends with its top-three figures, or 0-0-0 outside them.
TEST(RelayQosContextTest, LoginsAreCountedAndMeasuredServersNamed) {
  Rig rig;
  // Four characters over the limit, so the reports must carry 36 of them.
  rig.qos.StoreLoginGuid(std::string(40, 'A'));
  // Only two of the three slots are filled; the third keeps its defaults and is still printed, as
  // all zeros.
  rig.qos.relay_svr_top3[0] = {7, 0x0A000001, 9000, 11, 2, 0};
  rig.qos.relay_svr_top3[1] = {8, 0x0A000002, 9001, 20, 3, 4};
  struct Case {
    uint32_t node_id;
    const char* ends;
  } kCases[] = {{8, "-20-3-4"}, {30, "-0-0-0"}, {7, "-11-2-0"}};
  // The current server's address matches no measured entry, so the figures can only be found by
  // node id; id 30 is in no slot.
  for (const Case& c : kCases) {
    rig.qos.current_relay_server.node_id = c.node_id;
    rig.qos.current_relay_server.ip = 0x0A000009;
    rig.qos.current_relay_server.port = 9100;
    rig.now += 100;
    rig.qos.QosRelaySvrLogin(0, 0, 1, 1);
  }
  const std::vector<QosItem> logins = rig.recorder.Of(kQosRelaySvrLoginId);
  ASSERT_EQ(logins.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(logins[i].int_values.size(), 8u);
    EXPECT_EQ(logins[i].int_values[2], static_cast<int32_t>(i + 1));
    // Time since the context was made at 5000: the logins at 5100, 5200 and 5300 give 100, 200 and
    // 300.
    EXPECT_EQ(logins[i].int_values[5], static_cast<int32_t>(100 * (i + 1)));
    const std::string& server = logins[i].str_values[1];
    const std::string ends = kCases[i].ends;
    EXPECT_EQ(server.substr(server.size() - ends.size()), ends) << server;
  }
  EXPECT_EQ(logins[0].str_values[0],
            rig.qos.guid() + ";" + std::string(36, 'A') + ";1.0.5.2");
  EXPECT_EQ(logins[0].str_values[1], "8-0-10.0.0.9-9100-0-0-20-3-4");
  EXPECT_EQ(logins[0].str_values[2],
            "7-10.0.0.1-9000-11-2-0;8-10.0.0.2-9001-20-3-4;0-0.0.0.0-0-0-0-0");
  rig.qos.QosRelaySvrLogout(2);
  const QosItem logout = rig.Only(kQosRelaySvrLogoutId);
  EXPECT_EQ(logout.int_values, (std::vector<int32_t>{2, 3, 0}));
  // From the context's making to the logout; the clock has not moved since the third login.
  EXPECT_EQ(logout.str_values[1], "5000-5300");
}

// Two sessions of one local user with one peer master: two connections of
// type 2, one master id; each report removes its record and lowers the
// current count once.
TEST(RelayQosContextTest, ConnectionsOfOneMasterCountOnce) {
  Rig rig;
  rig.qos.user_id = 100;
  rig.qos.StoreLoginGuid("LOGIN");
  // The local id is the user's own and the peer (201) is not its master (200), which makes type 2,
  // counted at index 1.
  rig.qos.AddP2spConnection(100, 201, 200, "KEY-1");
  rig.qos.AddP2spConnection(100, 202, 200, "KEY-2");
  rig.qos.AddP2spConnection(100, 202, 200, "KEY-again");  // kept as it was
  EXPECT_EQ(rig.qos.peer_master_id_count(), 1u);
  EXPECT_EQ(rig.qos.connections()[1], 2u);
  EXPECT_EQ(rig.qos.max_connections()[1], 2u);
  rig.qos.SetP2PResult(100, 202, 1, 2);
  rig.qos.SetPeerAddrs(100, 202, 0x0A000005, 7000, 0x05060708, 7100);
  rig.qos.QosP2spConnection(100, 202, 3, 4);
  const QosItem item = rig.Only(kQosP2spConnectionId);
  EXPECT_EQ(item.int_values, (std::vector<int32_t>{3, 4, 0, 0, 0, 0}));
  ASSERT_EQ(item.str_values.size(), 6u);
  // KEY-2 rather than KEY-again shows that the second add left the first record alone.
  EXPECT_EQ(item.str_values[0], rig.qos.guid() + ";LOGIN;KEY-2;1.0.5.2");
  // Type 2, both NAT types at their default 99, then the local, peer, own and master ids.
  EXPECT_EQ(item.str_values[1], "2-99-99-100-202-100-200-0");
  EXPECT_EQ(item.str_values[3].substr(0, 4), "1;2;");
  EXPECT_NE(item.str_values[3].find("10.0.0.5-7000;5.6.7.8-7100"),
            std::string::npos);
  EXPECT_EQ(item.str_values[5], "stat 100>202");
  EXPECT_FALSE(rig.qos.HasConnection(100, 202));
  // The report took one of the two live connections away; 100 to 201 remains.
  EXPECT_EQ(rig.qos.current_connections()[1], 1u);
  rig.qos.QosRelaySvrLogout(1);
  EXPECT_EQ(rig.Only(kQosRelaySvrLogoutId).int_values[2], 1);
}

// A report for a pair that was never added must neither borrow from nor disturb the live record of
// another pair. Here the peer is its own master, so the live one is type 1, at index 0.
TEST(RelayQosContextTest, AnUnconnectedSessionReportsAnEmptyIdentity) {
  Rig rig;
  rig.qos.user_id = 100;
  rig.qos.AddP2spConnection(100, 201, 201, "KEY");
  rig.qos.SetP2PResult(100, 999, 1, 1);  // no record: nothing happens
  rig.qos.QosP2spConnection(100, 999, 5, 0);
  const QosItem item = rig.Only(kQosP2spConnectionId);
  ASSERT_EQ(item.str_values.size(), 6u);
  // Even the context's own guid is absent; only the version is filled in.
  EXPECT_EQ(item.str_values[0], ";;;1.0.5.2");
  EXPECT_EQ(item.str_values[1], "0-99-99-0-0-0-0-0");
  EXPECT_EQ(item.str_values[3].substr(0, 4), "0;0;");
  // With no record to remove, the report lowers no count.
  EXPECT_EQ(rig.qos.current_connections()[0], 1u);
  EXPECT_TRUE(rig.qos.HasConnection(100, 201));
}

}  // namespace
}  // namespace velk::service
