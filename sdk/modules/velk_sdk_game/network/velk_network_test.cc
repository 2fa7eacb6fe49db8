/*
 * Checks how VelkNetwork answers when it has nothing to work with: first on an object built from a
 * null implementation, then on the shared instance when a required output pointer is null. Both
 * tests walk a table whose rows pair a label with a lambda and the Answer it must give. For each
 * row the loop builds new Outputs, runs the lambda, compares the Answer and passes the Outputs to
 * ExpectUntouched, so a right answer with a stray write still fails. Two short tests before them
 * pin the object's size and the zero defaults of the session state.
 */
#include "sdk/modules/velk_sdk_game/network/velk_network.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

namespace velk {
namespace {

TEST(VelkNetworkTest, HoldsOnlyItsImplementation) {
  // A shared_ptr has the same size whatever it points to in the common standard libraries, so int
  // serves here without naming the implementation type. With 8-byte pointers and a two-pointer
  // shared_ptr the sum is 24, and a new data member in VelkNetwork would break the equality.
  EXPECT_EQ(sizeof(VelkNetwork), sizeof(void*) + sizeof(std::shared_ptr<int>));
}

TEST(VelkNetworkTest, SessionStateStartsAllZero) {
  VelkNetworkSessionState state;
  EXPECT_FALSE(state.is_connection_active);
  EXPECT_FALSE(state.is_connecting);
  EXPECT_FALSE(state.is_using_relay);
  EXPECT_EQ(state.session_error, 0);
  EXPECT_EQ(state.bytes_in_send_buffer, 0u);
  EXPECT_EQ(state.packets_in_send_buffer, 0u);
  EXPECT_EQ(state.remote_ip, 0u);
  EXPECT_EQ(state.remote_port, 0u);
}

using Answer = std::variant<std::monostate, VelkResult, bool>;

// What the caller handed in; no operation here may change any of it.
struct Outputs {
  // The starting values are deliberately not the defaults, so an operation that clears or zeroes
  // an output is caught just like one that fills it.
  Outputs() {
    ip_list.push_back(VelkString("10.0.0.1"));
    session_state.is_connecting = true;
    session_state.remote_port = 4242;
  }
  VelkID local_peer{77};
  VelkID remote_peer{88};
  uint32_t data_len = 0xABCD;
  uint32_t message_type = 0x55;
  char buffer[8] = "packet";
  VelkArray<VelkString> ip_list;
  VelkNetworkSessionState session_state;
};

void ExpectUntouched(const Outputs& o, const char* operation) {
  EXPECT_EQ(o.local_peer.id, 77u) << operation;
  EXPECT_EQ(o.remote_peer.id, 88u) << operation;
  EXPECT_EQ(o.data_len, 0xABCDu) << operation;
  EXPECT_EQ(o.message_type, 0x55u) << operation;
  EXPECT_STREQ(o.buffer, "packet") << operation;
  // The assertion ends this helper at once when the size is wrong, which keeps Item(0) below from
  // reading an empty list. The caller's loop still goes on to its next row.
  ASSERT_EQ(o.ip_list.size(), 1u) << operation;
  EXPECT_STREQ(o.ip_list.Item(0).c_str(), "10.0.0.1") << operation;
  EXPECT_TRUE(o.session_state.is_connecting) << operation;
  EXPECT_EQ(o.session_state.remote_port, 4242u) << operation;
}

TEST(VelkNetworkTest, WithoutImplementationEveryOperationAnswersNeutrally) {
  const VelkID local(1);
  const VelkID remote(2);
  const char data[] = "hello";
  struct Case {
    const char* operation;
    std::function<Answer(VelkNetwork&, Outputs&)> call;
    // Variants compare equal only when they hold the same alternative, so a row expecting false
    // also fails if the operation starts returning a VelkResult.
    Answer expected;
  } cases[] = {
      {"AcceptSessionRequest",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.AcceptSessionRequest(local, remote));
       },
       kFailure},
      {"SendData",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.SendData(local, remote, data, sizeof(data)));
       },
       kFailure},
      {"SendReliableData",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(
             n.SendReliableData(local, remote, data, sizeof(data), 3));
       },
       kFailure},
      {"IsDataReady",
       [](VelkNetwork& n, Outputs& o) {
         return Answer(
             n.IsDataReady(&o.local_peer, &o.data_len, &o.message_type));
       },
       false},
      {"IsDataReady without message type",
       [](VelkNetwork& n, Outputs& o) {
         // Leaves out the third argument, so the shorter call form is covered as well as the full
         // one.
         return Answer(n.IsDataReady(&o.local_peer, &o.data_len));
       },
       false},
      {"ReadData",
       [&](VelkNetwork& n, Outputs& o) {
         return Answer(
             n.ReadData(local, &o.remote_peer, o.buffer, sizeof(o.buffer)));
       },
       kFailure},
      {"BlockMessageType",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.BlockMessageType(local, 3));
       },
       kFailure},
      {"UnblockMessageType",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.UnblockMessageType(local, 3));
       },
       kFailure},
      {"CloseSession",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.CloseSession(local, remote));
       },
       kFailure},
      {"ResolveHostname",
       [](VelkNetwork& n, Outputs& o) {
         return Answer(
             n.ResolveHostname(VelkString("example.test"), &o.ip_list));
       },
       kFailure},
      {"GetSessionState",
       [&](VelkNetwork& n, Outputs& o) {
         return Answer(n.GetSessionState(remote, &o.session_state));
       },
       kFailure},
      {"Initialize",
       [](VelkNetwork& n, Outputs&) { return Answer(n.Initialize()); }, false},
      {"SetMasterVelkID",
       [&](VelkNetwork& n, Outputs&) {
         n.SetMasterVelkID(local);
         // The call returns nothing, so the empty Answer matches std::monostate by design. What
         // this row really checks is that the call returns and leaves the outputs alone.
         return Answer();
       },
       std::monostate()},
      {"ActivateVelkID",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.ActivateVelkID(local));
       },
       false},
      {"InactivateVelkID",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.InactivateVelkID(local));
       },
       false},
      {"IsVelkIDActivate",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.IsVelkIDActivate(local));
       },
       false},
      {"Uninitialize",
       [](VelkNetwork& n, Outputs&) { return Answer(n.Uninitialize()); },
       false},
  };
  VelkNetwork neutral(nullptr);
  for (const Case& c : cases) {
    // Built anew for each row, so a write made by one operation cannot show up under the label of
    // the next.
    Outputs outputs;
    EXPECT_EQ(c.call(neutral, outputs), c.expected) << c.operation;
    ExpectUntouched(outputs, c.operation);
  }
}

// The outputs the component writes through after every call: a null one is
// refused before the component is asked, and nothing else is written.
TEST(VelkNetworkTest, NullOutputsAreRefused) {
  const VelkID local(1);
  struct Case {
    const char* operation;
    std::function<Answer(VelkNetwork&, Outputs&)> call;
    Answer expected;
  } cases[] = {
      {"IsDataReady, null local peer",
       [](VelkNetwork& n, Outputs& o) {
         // One pointer is null while the others stay valid, so the refusal can only come from that
         // one, and ExpectUntouched can tell whether the valid ones were written before it.
         return Answer(n.IsDataReady(nullptr, &o.data_len, &o.message_type));
       },
       false},
      {"IsDataReady, null length",
       [](VelkNetwork& n, Outputs& o) {
         return Answer(n.IsDataReady(&o.local_peer, nullptr, &o.message_type));
       },
       false},
      {"ReadData, null remote peer",
       [&](VelkNetwork& n, Outputs& o) {
         return Answer(
             n.ReadData(local, nullptr, o.buffer, sizeof(o.buffer), 3));
       },
       kErrorInvalidParam},
      {"GetSessionState, null state",
       [&](VelkNetwork& n, Outputs&) {
         return Answer(n.GetSessionState(local, nullptr));
       },
       kFailure},
  };
  for (const Case& c : cases) {
    Outputs outputs;
    // The shared instance is used because an object without an implementation answers false or
    // kFailure anyway, which would hide whether the pointer was checked. ReadData shows the
    // difference: kFailure in the test above, kErrorInvalidParam here.
    EXPECT_EQ(c.call(VelkNetwork::Instance(), outputs), c.expected)
        << c.operation;
    ExpectUntouched(outputs, c.operation);
  }
}

}  // namespace
}  // namespace velk
