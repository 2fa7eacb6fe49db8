// The session manager's due time: a worker that ticks it only when it says
// it is due sees every timer fire on the same millisecond as one ticking it
// at every millisecond, and sleeps between.
#include "p2p/relay/nat_relay_sess_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/relay_session_pair_test_support.h"
#include "p2p/relay/relay_session_test_support.h"
#include "p2p/relay/velk_config.h"
#include "relay_service_comm.pb.h"
#include "sdk/common/log_hook.h"

namespace velk::service {
namespace {

// One session manager without a relay link on a clock of its own.
struct Rig {
  explicit Rig(const std::function<void(VelkConfig*)>& tune)
      : config(""),
        connections([this] { return static_cast<uint32_t>(now); }),
        mgr(nullptr, TestRelaySessionEnv([this] { return now; }, &config, &qos,
                                         &connections)) {
    if (tune) tune(&config);
  }
  void Step(uint64_t ms) {
    now += ms;
    mgr.OnUpdate(ms);
  }
  // What the timers have done so far, nothing that merely grows with time:
  // sessions, connect requests, waiting packages, revive heartbeats, link
  // comparisons, the statistics cycles' starts.
  std::string State() {
    std::ostringstream out;
    for (const auto& [key, s] : mgr.sessions()) {
      uint64_t& last = compare_at[key];
      if (s.since_compare_ms < last) ++compares[key];
      last = s.since_compare_ms;
      out << key.second << ":" << s.conn_state << " req " << s.connect_req_count
          << " pend " << s.pending.size() << " rev " << s.revive_count << " hf "
          << s.in_high_freq_test << " cmp " << compares[key] << " loss "
          << s.loss_stats.cycle(s.loss_stats.cur()).start_time << " rec "
          << s.p2s_record.loss_stats()
                 .cycle(s.p2s_record.loss_stats().cur())
                 .start_time
          << ";";
    }
    return out.str();
  }

  uint64_t now = 100000;
  VelkConfig config;
  RelayQosContext qos{[this] { return now; }};
  rtrans::ConnectionMgr connections;
  NatRelaySessMgr mgr;
  std::map<NatRelaySessMgr::Key, uint64_t> compare_at;
  std::map<NatRelaySessMgr::Key, int> compares;
};

// (ms since the start, state) at every change.
using Trace = std::vector<std::pair<uint64_t, std::string>>;

void Note(Rig* rig, uint64_t start, Trace* trace) {
  std::string state = rig->State();
  if (trace->empty() || trace->back().second != state) {
    trace->emplace_back(rig->now - start, std::move(state));
  }
}

struct Scenario {
  const char* name;
  uint64_t horizon_ms;
  std::function<void(VelkConfig*)> tune;
  std::function<void(NatRelaySessMgr*)> open;
};

const Scenario kScenarios[] = {
    {"a master repeats its connect request and gives up", 25000, nullptr,
     [](NatRelaySessMgr* mgr) {
       SessData* s = mgr->CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED,
                                        VELK_ROLE_MASTER);
       s->pending.push_back({0, "unreliable", false, 1, 1});
       s->pending.push_back({0, "reliable", true, 1, 1});
     }},
    {"a slave without its game's answer gives up", 25000,
     [](VelkConfig* c) { c->unreliable_data_pkg_retain_time = 7005; },
     [](NatRelaySessMgr* mgr) {
       SessData* s = mgr->CreateSession(7, 9, 1, SESS_SUBSTATE_ACQUIRE_PERM,
                                        VELK_ROLE_SLAVE);
       s->pending.push_back({0, "unreliable", false, 1, 1});
     }},
    {"connected sessions revive, compare, run statistics and end idle", 25000,
     [](VelkConfig* c) {
       c->p2sp_link_switch_interval = 3000;
       c->p2sp_link_obsolete_time = 20000;
     },
     [](NatRelaySessMgr* mgr) {
       mgr->CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
       mgr->CreateSession(7, 9, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_SLAVE);
       ASSERT_TRUE(mgr->OnSessionConnected(7, 8));
       ASSERT_TRUE(mgr->OnSessionConnected(7, 9));
       mgr->OnRelayLogin();
       mgr->GetSessData(7, 9)->OnSend(10);  // idle one way only at first
     }},
};

TEST(RelaySessMgrDueTest, TickingWhenDueMatchesTickingEveryMillisecond) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    Rig every(scenario.tune);
    Rig when_due(scenario.tune);
    scenario.open(&every.mgr);
    scenario.open(&when_due.mgr);
    const uint64_t start = every.now;
    Trace every_trace;
    Trace due_trace;
    Note(&every, start, &every_trace);
    Note(&when_due, start, &due_trace);
    while (every.now - start < scenario.horizon_ms) {
      every.Step(1);
      Note(&every, start, &every_trace);
    }
    while (when_due.now - start < scenario.horizon_ms) {
      const uint64_t due = when_due.mgr.MsUntilDue();
      const uint64_t left = scenario.horizon_ms - (when_due.now - start);
      when_due.Step(std::clamp<uint64_t>(due, 1, left));
      Note(&when_due, start, &due_trace);
    }
    EXPECT_EQ(due_trace, every_trace);
    EXPECT_GT(every_trace.size(), 2u);  // the timers did fire
  }
}

class RelaySessDuePairTest : public pair_test::RelayPairTest {};

// Where the tick's work depends on how many ticks ran, the manager keeps
// the pace of the passes.
TEST(RelaySessMgrDueTest, WorkAtEveryPassKeepsThePaceOfThePasses) {
  {
    SCOPED_TRACE("a high-frequency test whose time is up");
    Rig rig(
        [](VelkConfig* c) { c->p2sp_link_switch_high_freq_test_time = 2000; });
    rig.mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
    ASSERT_TRUE(rig.mgr.OnSessionConnected(7, 8));
    SessData* s = rig.mgr.GetSessData(7, 8);
    s->SetHighFreqTest(true);
    RelayQosItem item;
    while (!s->in_high_freq_test || s->high_freq_test_ms < 2000) {
      rig.Step(kRelayPassMs);
    }
    for (int pass = 0; pass < 3; ++pass) {
      s->p2s_record.FillNewData(&item, 0);  // its heartbeat just went
      EXPECT_EQ(rig.mgr.MsUntilDue(), kRelayPassMs);
      rig.Step(kRelayPassMs);
    }
  }
  {
    SCOPED_TRACE("four masters take turns in rounds of three");
    Rig rig(nullptr);
    for (uint64_t peer = 10; peer < 14; ++peer) {
      rig.mgr.CreateSession(7, peer, 1, SESS_SUBSTATE_APPROVED,
                            VELK_ROLE_MASTER);
      ASSERT_TRUE(rig.mgr.OnSessionConnected(7, peer));
      rig.mgr.GetSessData(7, peer)->revive_count = -1;
    }
    rig.Step(kRelayPassMs);
    EXPECT_EQ(rig.mgr.MsUntilDue(), kRelayPassMs);
    // Three wait for a timer of their own.
    rig.mgr.DestroySession(7, 13, kSessEndClosedByGame, 0, true);
    EXPECT_GT(rig.mgr.MsUntilDue(), kRelayPassMs);
  }
}

TEST_F(RelaySessDuePairTest, AConnectedIdlePairWakesOnlyForItsTimers) {
  Start();
  Connect();
  SessData* master = a.Session(b.id)->role == VELK_ROLE_MASTER
                         ? a.Session(b.id)
                         : b.Session(a.id);
  const uint64_t master_id = master->local_id;
  const uint64_t slave_id = master->peer_id;
  const size_t heartbeats_before =
      Count(master_id, slave_id, VELK_CLIENT_MSG_HEARTBEAT_REQ);
  size_t wakes = 0;
  const uint64_t start = now;
  while (now - start < 10000) {
    const uint64_t due = std::min(a.link->MsUntilDue(), b.link->MsUntilDue());
    ASSERT_NE(due, kRelayNothingDue);
    Step(std::clamp<uint64_t>(due, 1, 10000 - (now - start)));
    ++wakes;
  }
  // The relay heartbeats, the statistics cycles and the sessions'
  // heartbeats, not 2000 ticks of 5 ms.
  EXPECT_LT(wakes, 200u);
  // The session heartbeats go as they do at a tick every 5 ms: 20 in these
  // 10 s.
  const size_t heartbeats =
      Count(master_id, slave_id, VELK_CLIENT_MSG_HEARTBEAT_REQ) -
      heartbeats_before;
  EXPECT_EQ(heartbeats, 20u);
  EXPECT_TRUE(a.Session(b.id)->connected());
  EXPECT_TRUE(b.Session(a.id)->connected());
  EXPECT_TRUE(EndCodes().empty());
}

TEST(RelaySessMgrDueTest, AConnectingSessionIsDueAtItsRequestInterval) {
  Rig rig(nullptr);
  SessData* s =
      rig.mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
  // The session's statistics cycles are due first (a second); the request
  // interval (2 s) counts from the session's start.
  rig.Step(1000);
  rig.Step(rig.mgr.MsUntilDue());
  EXPECT_EQ(s->connect_req_count, 0u);
  while (s->connect_req_count == 0 && rig.now < 100000 + 2000) {
    rig.Step(std::max<uint64_t>(rig.mgr.MsUntilDue(), 1));
  }
  EXPECT_EQ(rig.now, 100000u + 2000u);
  EXPECT_EQ(s->connect_req_count, 1u);
}

// A timer that starts between two ticks (a handler's, while the tick's 5 ms
// gather, the current pass's wait among them) counts from its start: each
// fires on the first tick at or after its span, never on one before.
TEST(RelaySessMgrDueTest, ATimerStartedBetweenTicksFiresNoEarlier) {
  struct Case {
    const char* name;
    uint64_t span_ms;
    std::function<void(Rig*)> before;  // at the start, on a tick
    std::function<void(Rig*)> start;   // between ticks
    std::function<bool(Rig*)> fired;
  };
  const auto pair_gone = [](Rig* rig) {
    return rig->mgr.GetSessData(7, 8) == nullptr;
  };
  const Case kCases[] = {
      {"a queued package's retain time", 1000,
       [](Rig* rig) {
         rig->mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED,
                                VELK_ROLE_MASTER);
       },
       [](Rig* rig) {
         rig->mgr.RequestToSendPackage(7, 8, {0, "late", false, 1, 1});
       },
       [](Rig* rig) { return rig->mgr.GetSessData(7, 8)->pending.empty(); }},
      {"a new session's connect request interval", 2000, nullptr,
       [](Rig* rig) {
         rig->mgr.RequestToSendPackage(7, 8, {0, "first", true, 1, 1});
       },
       [](Rig* rig) {
         return rig->mgr.GetSessData(7, 8)->connect_req_count != 0;
       }},
      {"an unapproved slave's give-up", 20000, nullptr,
       [](Rig* rig) {
         rig->mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_ACQUIRE_PERM,
                                VELK_ROLE_SLAVE);
       },
       pair_gone},
      {"a connected session's silence before it is obsolete", 1000,
       [](Rig* rig) {
         rig->mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED,
                                VELK_ROLE_SLAVE);
         ASSERT_TRUE(rig->mgr.OnSessionConnected(7, 8));
       },
       [](Rig* rig) {
         SessData* s = rig->mgr.GetSessData(7, 8);
         s->OnSend(10);
         s->OnReceive(10, true);
       },
       pair_gone},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig([](VelkConfig* config) {
      config->unreliable_data_pkg_retain_time = 1000;
      config->p2sp_link_obsolete_time = 1000;
    });
    if (c.before) {
      ASSERT_NO_FATAL_FAILURE(c.before(&rig));
    }
    rig.Step(NatRelaySessMgr::kSessionTickMs);  // a tick: nothing gathered
    rig.Step(1);
    rig.Step(1);
    // 2 ms into the next pass's wait, which ends 2 ms later: 4 ms of the
    // next tick's time pass before the timer starts.
    rig.now += 2;
    c.start(&rig);
    const uint64_t started = rig.now;
    rig.mgr.OnUpdate(2);
    ASSERT_FALSE(c.fired(&rig));
    while (!c.fired(&rig) && rig.now - started < c.span_ms + 100) rig.Step(1);
    EXPECT_GE(rig.now - started, c.span_ms);
    EXPECT_LT(rig.now - started, c.span_ms + NatRelaySessMgr::kSessionTickMs);
  }
}

// The master session of (7, 8), connected.
void ConnectedPair(Rig* rig) {
  rig->mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
  ASSERT_TRUE(rig->mgr.OnSessionConnected(7, 8));
}

// Whether the sessions' traffic lets the worker leave their socket to the
// game's reads: only connected sessions with nothing waiting and no timed
// traffic within the span.
TEST(RelaySessMgrQuietTest, OnlyConnectedSessionsWithNothingTimedAreQuiet) {
  constexpr uint64_t kSpan = 1000;
  struct Case {
    const char* name;
    std::function<void(Rig*)> set_up;
    bool quiet_now;
    bool quiet_after_span;
  };
  const auto connected = ConnectedPair;
  const Case cases[] = {
      {"no session", [](Rig*) {}, true, true},
      {"a connected session", connected, true, true},
      {"a connecting session",
       [](Rig* rig) {
         rig->mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED,
                                VELK_ROLE_MASTER);
       },
       false, false},
      {"a package waiting for the transport",
       [&](Rig* rig) {
         connected(rig);
         rig->mgr.GetSessData(7, 8)->pending.push_back(
             {0, "reliable", true, 1, 1});
       },
       false, false},
      {"a reliable package unacknowledged",
       [&](Rig* rig) {
         connected(rig);
         rig->mgr.RequestToSendPackage(7, 8, {0, "reliable", true, 1, 1});
       },
       false, false},
      {"an unreliable package sent",
       [&](Rig* rig) {
         connected(rig);
         rig->mgr.RequestToSendPackage(7, 8, {0, "state", false, 1, 1});
       },
       true, true},
      {"timed traffic a moment ago",
       [&](Rig* rig) {
         connected(rig);
         rig->mgr.NoteTimedTraffic();
       },
       false, true},
      // Its answer counts from its arrival stamp, whenever it is read.
      {"a relay-link heartbeat just sent",
       [&](Rig* rig) {
         connected(rig);
         rig->mgr.GetSessData(7, 8)->last_revive_hb_time = rig->now;
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(nullptr);
    c.set_up(&rig);
    EXPECT_EQ(rig.mgr.UnreliableOnlyFor(kSpan), c.quiet_now);
    // The clock alone moves on: what waits in a transport still waits.
    rig.now += kSpan;
    EXPECT_EQ(rig.mgr.UnreliableOnlyFor(kSpan), c.quiet_after_span);
  }
}

// Only an unreliable package of a connected session leaves at once: it
// changes neither what the sessions hold nor brings any timer nearer, which
// is what lets its sender skip the publication and the due check. Every
// other send says it did not.
TEST(RelaySessMgrSendTest, OnlyAConnectedSessionsUnreliablePackageLeaves) {
  struct Case {
    const char* name;
    std::function<void(Rig*)> set_up;
    bool reliable;
    bool left;
  };
  const auto connecting = [](Rig* rig) {
    rig->mgr.CreateSession(7, 8, 1, SESS_SUBSTATE_APPROVED, VELK_ROLE_MASTER);
  };
  const Case cases[] = {
      {"no session yet", [](Rig*) {}, false, false},
      {"a connecting session", connecting, false, false},
      {"a connected session, reliable", ConnectedPair, true, false},
      {"a connected session, unreliable", ConnectedPair, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(nullptr);
    c.set_up(&rig);
    HeldSendTable before;
    rig.mgr.CollectHeldSendBytes(&before);
    const uint64_t due_before = rig.mgr.MsUntilDue();
    const bool left =
        rig.mgr.RequestToSendPackage(7, 8, {0, "state", c.reliable, 1, 1});
    EXPECT_EQ(left, c.left);
    HeldSendTable after;
    rig.mgr.CollectHeldSendBytes(&after);
    if (left) {
      EXPECT_EQ(after, before);
      EXPECT_GE(rig.mgr.MsUntilDue(), due_before);
    } else {
      EXPECT_NE(after, before);
    }
  }
}

std::vector<std::string> g_lines;

void CaptureLine(int, const char*, int, const char* text) {
  g_lines.emplace_back(text);
}

// The line of the game's every package on a connected session keeps its
// text, written off the sending thread.
TEST(RelaySessMgrSendTest, TheUserPackageLineKeepsItsText) {
  Rig rig(nullptr);
  ConnectedPair(&rig);
  g_lines.clear();
  SetLogHook(&CaptureLine);
  rig.mgr.RequestToSendPackage(7, 8, {0, "state", false, 1, 1});
  SetLogHook(nullptr);
  EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                      "RequestToSendPackage, user package: data_size=5, "
                      "local_velk_id=7, peer_velk_id=8"),
            g_lines.end());
}

}  // namespace
}  // namespace velk::service
