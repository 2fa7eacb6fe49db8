// A two-player game of its own, outside the tree, on the installed package
// and its public headers only, run by the installed
// `velk_sandbox_run --players 2 --network=...`. Both players send first.
// Each checks what a multiplayer game relies on and prints one line a check:
//   "two_players: check NAME ok" or "two_players: check NAME FAILED: why"
// and at the end "two_players: all checks passed" or "... checks failed".
//
//   two_players [--reliable=N] [--reliable-bytes=BYTES] [--big=BYTES]
//               [--no-room] [--no-quit] [--deadline-ms=N] [--one-first]
//               [--pause-ms=N] [--may-fail] [--game-id=N]
//   two_players --stream-ms=N [--cut-file=FILE] [--after-ms=N] [--recover-ms=N]
//               [--game-id=N]
//   two_players --megabyte-file=FILE [--big=BYTES] [--deadline-ms=N]
//               [--game-id=N]
//
// --megabyte-file: timed rounds of one big reliable package (BYTES, 1 MB by
// default) from player 1 to player 2, for the test to set against another
// library over the same network. Reliable packages each way, every 500 ms
// until the peer's first came, open the session ("two_players: megabyte
// ready"); then FILE
// holds the number of the round the test asks for, and player 1 sends that
// round's package once ("two_players: megabyte K sent at US"), player 2
// prints its arrival ("two_players: megabyte K arrived at US"), both on the
// monotonic clock in microseconds, which every process of the machine
// shares. FILE saying "end" ends the game.
//
// --stream-ms: a game that runs N ms instead (what a session of an hour
// meets, shortened): state as unreliable packages of type 30 at 30 Hz and a
// reliable package of type 22 every 100 ms, both players from the start,
// until 8 s before the end (the last ones arrive). A send that is not
// answered 0 goes again at the next tick with the same sequence number.
// FILE says "cut" while the test has cut the network and "over" after it;
// --after-ms ends the game N ms after the player saw "over", however soon
// the players met and the cut came (--stream-ms still bounds it). The
// checks there:
//   connect  the peer's first package arrives within 30 s
//   reliable the peer's reliable packages arrive never twice and never
//            behind a later one; the sequence numbers that never came are
//            printed ("gaps A-B,...") beside each 16002 ("at send N, at
//            T ms"), for the test to hold them against the peer's 16002s
//   state    at least 60 % of the peer's state arrives before any cut
//   recovery after the cut is over, the peer's state and reliable packages
//            arrive again within --recover-ms (15000)
//
// --game-id: the run's game id (2100 by default, the sample seed's game).
// --reliable-bytes: every reliable package of the run is BYTES long (by
// default 64 to 963, by sequence number). --one-first: player 2 sends
// nothing before player 1's first package came (the other order of first
// sends). --pause-ms: the reader pauses: player 2 sends nothing before the
// 16001 of player 1's first package, accepts it and then reads nothing for N
// ms, while player 1's run piles up at its side; a send answered 1 (the
// pair's held sends fill their bound) goes again a frame later, on either
// side. --may-fail: a session that fails with 16002 passes the checks it cut
// short (the loss table: delivered once and in order, or told).
//
// The player's number comes from VELK_SANDBOX_PLAYER (1 or 2); the peer is
// velk id 1000 plus the other number. The checks:
//   hello    unreliable packages of types 7 and 9 arrive with their types
//   request  with --one-first or --pause-ms: player 1's first package
//            raises 16001 at player 2 (each player's count is printed in
//            every run)
//   reliable N reliable packages of type 22 arrive once each and in order,
//            or a 16002 says the session failed; the sequence numbers that
//            never came are named
//   big      one reliable package of BYTES (1 MB by default) arrives whole
//   room     room data to the peer arrives there as event 11006
//   quit     player 1 hears player 2's VelkFinalize as 16002
//   finish   the exchange ended before --deadline-ms, or a 16002 cut it
//            short
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/public/velk_network.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_room.h"
#include "sdk/public/velk_sdk.h"
#include "sdk/public/velk_zone.h"

namespace {

constexpr uint64_t kZone = 1;
// The game's message types.
constexpr uint32_t kHelloA = 7;
constexpr uint32_t kHelloB = 9;
constexpr uint32_t kReliable = 22;
constexpr uint32_t kBig = 21;
constexpr uint32_t kRoomSeen = 40;
constexpr uint32_t kDone = 50;
constexpr uint32_t kBye = 51;
constexpr uint32_t kRoomType = 5;
constexpr uint32_t kState = 30;
constexpr uint32_t kMagic = 0x54574f50;

// Every package starts with this head: what it is, so a type lost on the way
// shows.
struct Head {
  uint32_t magic = kMagic;
  uint32_t sent_type = 0;
  uint32_t seq = 0;
  uint32_t length = 0;  // the whole package
};

uint8_t PatternByte(uint32_t seq, size_t i) {
  return static_cast<uint8_t>((i * 131 + seq * 7 + (i >> 9)) & 0xFF);
}

std::vector<uint8_t> Package(uint32_t type, uint32_t seq, size_t size) {
  if (size < sizeof(Head)) size = sizeof(Head);
  std::vector<uint8_t> bytes(size);
  for (size_t i = sizeof(Head); i < size; ++i) bytes[i] = PatternByte(seq, i);
  Head head;
  head.sent_type = type;
  head.seq = seq;
  head.length = static_cast<uint32_t>(size);
  std::memcpy(bytes.data(), &head, sizeof head);
  return bytes;
}

bool PatternHolds(const uint8_t* bytes, size_t size, uint32_t seq) {
  for (size_t i = sizeof(Head); i < size; ++i) {
    if (bytes[i] != PatternByte(seq, i)) return false;
  }
  return true;
}

uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The first word of a file the test writes; empty while it is not there.
std::string FirstWord(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "";
  char word[16] = {};
  const size_t got = std::fread(word, 1, sizeof word - 1, file);
  std::fclose(file);
  std::string text(word, got);
  const size_t end = text.find_first_of(" \n");
  return end == std::string::npos ? text : text.substr(0, end);
}

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct Options {
  uint32_t reliable = 200;
  uint32_t reliable_bytes = 0;
  uint32_t big = 1048576;
  bool room = true;
  bool quit = true;
  uint64_t deadline_ms = 60000;
  bool one_first = false;
  uint64_t pause_ms = 0;
  bool may_fail = false;
  uint64_t game_id = 2100;
  uint64_t stream_ms = 0;
  std::string cut_file;
  uint64_t recover_ms = 15000;
  uint64_t after_ms = 0;
  std::string megabyte_file;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](const char* name, uint64_t* out) {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) != 0) return false;
      *out = std::strtoull(arg.c_str() + prefix.size(), nullptr, 10);
      return true;
    };
    uint64_t value = 0;
    if (number("--reliable", &value)) {
      options->reliable = static_cast<uint32_t>(value);
    } else if (number("--reliable-bytes", &value)) {
      options->reliable_bytes = static_cast<uint32_t>(value);
    } else if (number("--big", &value)) {
      options->big = static_cast<uint32_t>(value);
    } else if (number("--game-id", &value)) {
      options->game_id = value;
    } else if (number("--deadline-ms", &value)) {
      options->deadline_ms = value;
    } else if (number("--pause-ms", &value)) {
      options->pause_ms = value;
    } else if (number("--stream-ms", &value)) {
      options->stream_ms = value;
    } else if (number("--recover-ms", &value)) {
      options->recover_ms = value;
    } else if (number("--after-ms", &value)) {
      options->after_ms = value;
    } else if (arg.rfind("--cut-file=", 0) == 0) {
      options->cut_file = arg.substr(11);
    } else if (arg.rfind("--megabyte-file=", 0) == 0) {
      options->megabyte_file = arg.substr(16);
    } else if (arg == "--no-room") {
      options->room = false;
    } else if (arg == "--no-quit") {
      options->quit = false;
    } else if (arg == "--one-first") {
      options->one_first = true;
    } else if (arg == "--may-fail") {
      options->may_fail = true;
    } else if (arg.rfind("--velk", 0) == 0) {
      // The platform's own switches, for VelkPrepareEnvironment.
    } else {
      std::fprintf(stderr, "two_players: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

class Game : public velk::IVelkEvent {
 public:
  explicit Game(const Options& options) : options_(options) {}

  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    ++handled_;
    switch (id) {
      case velk::kVelkEventSystemStateChanged:
        if (static_cast<velk::velk_event::VelkSystemStateChanged*>(event)
                ->state == 3) {
          exiting_ = true;
        }
        break;
      case velk::kVelkEventNetworkCreateSessionRequest: {
        auto* request =
            static_cast<velk::velk_event::CreateSessionRequest*>(event);
        ++requests_;
        if (accepted_at_ == 0) accepted_at_ = NowMs();
        std::printf("two_players: event 16001 from %llu\n",
                    static_cast<unsigned long long>(request->remote_peer.id));
        network_->AcceptSessionRequest(request->local_peer,
                                       request->remote_peer);
        break;
      }
      case velk::kVelkEventNetworkCreateSessionFailed: {
        auto* failed =
            static_cast<velk::velk_event::CreateSessionFailed*>(event);
        ++failures_;
        last_failure_ = event->result;
        if (options_.stream_ms > 0) {
          std::printf("two_players: 16002 at send %u, at %llu ms\n", next_send_,
                      static_cast<unsigned long long>(NowMs() - start_));
        }
        if (failure_at_ == 0) failure_at_ = NowMs();
        std::printf("two_players: event 16002 with %llu, result %d\n",
                    static_cast<unsigned long long>(failed->remote_peer.id),
                    event->result);
        break;
      }
      case velk::kVelkEventRoomListResult: {
        const auto& rooms =
            static_cast<velk::velk_event::RoomInfoList*>(event)->room_info;
        if (room_ != nullptr || rooms.size() == 0) break;
        velk::VelkResult opened = velk::kSuccess;
        room_ = VelkFactory()->VelkRoomHelper()->OpenRoom(
            velk::VelkID(rooms.Item(0).zone_id),
            velk::VelkID(rooms.Item(0).room_id), &opened);
        if (room_ != nullptr) room_->AsyncJoinRoom("", "two_players");
        break;
      }
      case velk::kVelkEventRoomJoinRoomResult:
        joined_ = event->result == velk::kSuccess;
        std::printf("two_players: event 10005 result %d\n", event->result);
        break;
      case velk::kVelkEventRoomNotifyRoomDataReceived: {
        auto* data = static_cast<velk::velk_event::RoomDataReceived*>(event);
        std::printf(
            "two_players: event 11006 from %llu, type %u, %u bytes \"%s\"\n",
            static_cast<unsigned long long>(data->remote_peer.id),
            data->message_type, data->data_len, data->data_buf.c_str());
        if (data->remote_peer.id == peer_.id &&
            data->message_type == kRoomType &&
            std::string(data->data_buf.c_str()) == "room hello") {
          room_heard_ = true;
        }
        break;
      }
      default:
        break;
    }
  }

  int Run() {
    network_ = VelkFactory()->VelkNetworkHelper();
    self_ = VelkFactory()->VelkPlayer()->GetVelkID();
    const char* number = std::getenv("VELK_SANDBOX_PLAYER");
    player_ = number != nullptr ? std::atoi(number) : 0;
    if (player_ != 1 && player_ != 2) {
      std::printf("two_players: VELK_SANDBOX_PLAYER is not 1 or 2\n");
      return 1;
    }
    peer_.id = 1000 + static_cast<uint64_t>(3 - player_);
    std::printf("two_players: player %d (%llu) plays with %llu\n", player_,
                static_cast<unsigned long long>(self_.id),
                static_cast<unsigned long long>(peer_.id));
    for (int32_t id :
         {velk::kVelkEventNetworkCreateSessionRequest,
          velk::kVelkEventNetworkCreateSessionFailed,
          velk::kVelkEventRoomListResult, velk::kVelkEventRoomJoinRoomResult,
          velk::kVelkEventRoomNotifyRoomDataReceived}) {
      VelkRegisterEvent(id, this);
    }
    if (options_.room) {
      VelkFactory()->VelkZoneHelper()->AsyncGetRoomListInZone(
          velk::VelkID(kZone), 0, 10,
          velk::VelkArray<velk::RoomInfoListSorter>(),
          velk::VelkArray<velk::RoomInfoListFilter>(), "two_players");
    }
    if (options_.stream_ms > 0) return Stream();
    if (!options_.megabyte_file.empty()) return Megabytes();
    start_ = NowMs();
    // Both send first (unless --one-first or --pause-ms holds player 2
    // back): the hellos, the reliable run and the big package go out before
    // anything of the peer's arrived, as far as the pair's bound lets them.
    bool sent_first = false;
    uint64_t next_hello = 0;
    uint64_t next_room = 0;
    uint64_t both_done_at = 0;
    while (!exiting_ && NowMs() - start_ < options_.deadline_ms) {
      FireFrameEvents();
      if (!Pausing()) Receive();
      if (!sent_first && MaySendFirst()) {
        SendHellos();
        sent_first = true;
        next_hello = NowMs() + 200;
      }
      const bool sent_all = sent_first && SendRun();
      const uint64_t now = NowMs();
      // Unreliable hellos may be lost: again until the peer's came.
      // Until the peer is done, which it is only once it has ours.
      if (sent_first && !peer_done_ && now >= next_hello) {
        SendHellos();
        next_hello = now + 200;
      }
      // Room data once the network's own exchange is through, so that a
      // fault of one shows as that one's.
      if (options_.room && joined_ && hello_a_ && hello_b_ &&
          ReliableFinished() && !room_acked_ && now >= next_room) {
        const char text[] = "room hello";
        room_->SendDataToMember(peer_, text, sizeof(text) - 1, kRoomType);
        next_room = now + 300;
      }
      if (room_heard_ && !room_seen_sent_) {
        room_seen_sent_ = SendHeld(kRoomSeen, 0, sizeof(Head));
      }
      // The done follows the whole run, in the pair's order.
      if (sent_all && !done_sent_ && Finished()) {
        done_sent_ = SendHeld(kDone, 0, sizeof(Head));
      }
      // Player 1 ends the exchange: its bye tells player 2 that its done
      // arrived, so player 2 never leaves with it unacknowledged.
      if (done_sent_ && peer_done_ && player_ == 1 &&
          SendHeld(kBye, 0, sizeof(Head))) {
        break;
      }
      if (done_sent_ && peer_done_ && player_ == 2) {
        if (both_done_at == 0) both_done_at = NowMs();
        // A bye lost for good must not hold player 2 to the deadline.
        if (bye_ || NowMs() - both_done_at > 5000) break;
      }
      // A failed session ends a loss run: nothing more is coming.
      if (options_.may_fail && failures_ > 0 && !ReliableFinished()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool both_done = done_sent_ && peer_done_;
    // Without the quit check player 1 still lets its bye be acknowledged.
    if (!options_.quit && both_done && player_ == 1) {
      const uint64_t lingering = NowMs();
      while (NowMs() - lingering < 3000 && !exiting_) {
        FireFrameEvents();
        Receive();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Player 2 leaves first; player 1 must hear it.
    uint64_t quit_ms = 0;
    if (options_.quit && both_done && player_ == 1) {
      const int failures_before = failures_;
      const uint64_t waiting = NowMs();
      uint32_t keepalive = 0;
      while (failures_ == failures_before && NowMs() - waiting < 20000 &&
             !exiting_) {
        Send(false, kHelloA, 1000 + keepalive++, 32);
        FireFrameEvents();
        Receive();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (failures_ > failures_before) quit_ms = failure_at_ - waiting;
      quit_heard_ = failures_ > failures_before;
    }
    return Report(both_done, quit_ms);
  }

  // One frame's events. VelkFireEvents hands out at most one event of an id
  // a call, so the frame calls again while the call before handed one out:
  // the notices of one outage, which come together, reach the game before
  // its next send. Within 4 ms, so a flood of them cannot hold the frame.
  void FireFrameEvents() {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
    uint64_t before = 0;
    do {
      before = handled_;
      VelkFireEvents();
    } while (handled_ != before && std::chrono::steady_clock::now() < until);
  }

  // The long game of --stream-ms; see the top of the file.
  int Stream() {
    start_ = NowMs();
    uint64_t end = start_ + options_.stream_ms;
    uint64_t next_state = start_, next_reliable = start_, next_look = start_;
    uint64_t next_line = start_ + 5000;
    uint32_t state_seq = 0;
    while (!exiting_ && NowMs() < end) {
      FireFrameEvents();
      Receive();
      const uint64_t now = NowMs();
      if (now >= next_look) {
        LookAtCut(now);
        next_look = now + 100;
        if (options_.after_ms > 0 && over_at_ != 0) {
          end = std::min(end, over_at_ + options_.after_ms);
        }
      }
      const uint64_t reliable_until = end > 8000 ? end - 8000 : start_;
      if (now >= next_state) {
        if (Send(false, kState, state_seq, 64) == velk::kSuccess) ++state_seq;
        next_state = now - next_state > 100 ? now + 33 : next_state + 33;
      }
      if (now < reliable_until && now >= next_reliable) {
        const velk::VelkResult sent =
            Send(true, kReliable, next_send_, 64 + (next_send_ * 37) % 900);
        if (sent == velk::kSuccess) {
          ++next_send_;
        } else {
          ++refused_sends_;
          if (cut_at_ != 0 && over_at_ == 0) ++refused_in_cut_;
        }
        next_reliable = now + 100;
      }
      if (now >= next_line) {
        std::printf(
            "two_players: at %llu s: sent reliable %u, refused %d, got "
            "reliable %u (next %u) state %u, 16002 %d\n",
            static_cast<unsigned long long>((now - start_) / 1000), next_send_,
            refused_sends_, reliable_count_, next_reliable_, state_count_,
            failures_);
        next_line += 5000;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return StreamReport();
  }

  // The rounds of --megabyte-file; see the top of the file. Frames of 1 ms:
  // the frame's wait must not count for much in a round's time.
  int Megabytes() {
    start_ = NowMs();
    uint64_t next_hello = 0;
    bool ready = false;
    uint32_t round = 0;  // the last round player 1 sent
    uint64_t asked_at = 0;
    std::vector<uint8_t> big;
    while (!exiting_ && NowMs() - start_ < options_.deadline_ms) {
      FireFrameEvents();
      Receive();
      // Again every 500 ms until the peer's came: a session that failed
      // on the way (16002) took the last one with it.
      if (!ready && NowMs() >= next_hello &&
          SendHeld(kReliable, next_send_, sizeof(Head))) {
        ++next_send_;
        next_hello = NowMs() + 500;
      }
      if (!ready && next_send_ > 0 && reliable_count_ > 0) {
        ready = true;
        std::printf("two_players: megabyte ready\n");
      }
      const std::string word = FirstWord(options_.megabyte_file);
      if (word == "end") break;
      const auto asked =
          static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10));
      if (player_ == 1 && ready && asked > round) {
        // The package is made before the clock starts; a send held back
        // by the pair's bound goes again a frame later, timed from the
        // first try.
        if (big.empty()) {
          big = Package(kBig, asked, options_.big);
          asked_at = NowUs();
        }
        const velk::VelkResult sent = network_->SendReliableData(
            self_, peer_, big.data(), static_cast<uint32_t>(big.size()), kBig);
        if (sent == velk::kSuccess) {
          std::printf("two_players: megabyte %u sent at %llu\n", asked,
                      static_cast<unsigned long long>(asked_at));
          round = asked;
          big.clear();
        } else if (sent != velk::kFailure) {
          Fail("big", "SendReliableData of round " + std::to_string(asked) +
                          " answered " + std::to_string(sent));
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Check("ready", ready, "the peer's reliable package never came");
    if (faults_ == 0) {
      std::printf("two_players: all checks passed\n");
      return 0;
    }
    std::printf("two_players: %d checks failed\n", faults_);
    return 1;
  }

  // The test's word on the cut, from its file.
  void LookAtCut(uint64_t now) {
    if (options_.cut_file.empty() || over_at_ != 0) return;
    std::FILE* file = std::fopen(options_.cut_file.c_str(), "r");
    if (file == nullptr) return;
    char word[8] = {};
    const size_t got = std::fread(word, 1, sizeof word - 1, file);
    std::fclose(file);
    const std::string text(word, got);
    if (text.rfind("cut", 0) == 0 && cut_at_ == 0) {
      cut_at_ = now;
      std::printf("two_players: cut at %llu ms\n",
                  static_cast<unsigned long long>(now - start_));
    } else if (text.rfind("over", 0) == 0) {
      if (cut_at_ == 0) cut_at_ = now;
      over_at_ = now;
      std::printf("two_players: cut over at %llu ms, after %llu ms\n",
                  static_cast<unsigned long long>(now - start_),
                  static_cast<unsigned long long>(now - cut_at_));
    }
  }

  int StreamReport() {
    std::printf(
        "two_players: stream of %llu ms: sent reliable %u (%d sends "
        "refused, %d in the cut), got reliable %u up to %u, state %u, 16001 "
        "%d, 16002 %d\n",
        static_cast<unsigned long long>(NowMs() - start_), next_send_,
        refused_sends_, refused_in_cut_, reliable_count_, next_reliable_,
        state_count_, requests_, failures_);
    std::string gaps;
    for (const auto& [first, last] : missing_) {
      gaps += (gaps.empty() ? "" : ",") + std::to_string(first) + "-" +
              std::to_string(last);
    }
    std::printf("two_players: sent up to %u, got up to %u, gaps %s\n",
                next_send_, next_reliable_,
                gaps.empty() ? "none" : gaps.c_str());
    Check("connect", heard_at_ != 0 && heard_at_ - start_ <= 30000,
          heard_at_ == 0 ? "nothing of the peer arrived"
                         : "the peer's first package came after " +
                               std::to_string(heard_at_ - start_) + " ms");
    Check("types", type_losses_ == 0,
          std::to_string(type_losses_) + " packages lost their type");
    Check("reliable", order_faults_ == 0 && reliable_count_ > 0,
          std::to_string(order_faults_) + " came twice or out of order, " +
              std::to_string(reliable_count_) + " arrived");
    const uint64_t clean_end = cut_at_ != 0 ? cut_at_ : NowMs();
    const uint64_t clean_ms = heard_at_ != 0 && clean_end > heard_at_ + 2000
                                  ? clean_end - heard_at_ - 2000
                                  : 0;
    const uint64_t due = clean_ms * 30 / 1000;
    std::printf("two_players: state before the cut %u of %llu due\n",
                state_before_cut_, static_cast<unsigned long long>(due));
    Check("state", due > 0 && state_before_cut_ * 10 >= due * 6,
          std::to_string(state_before_cut_) + " of " + std::to_string(due) +
              " state packages arrived before the cut");
    if (!options_.cut_file.empty()) {
      std::printf(
          "two_players: back after the cut: state %llu ms, reliable "
          "%llu ms\n",
          static_cast<unsigned long long>(state_back_),
          static_cast<unsigned long long>(reliable_back_));
      const bool back = over_at_ != 0 && state_back_ != 0 &&
                        reliable_back_ != 0 &&
                        state_back_ <= options_.recover_ms &&
                        reliable_back_ <= options_.recover_ms;
      Check("recovery", back,
            over_at_ == 0 ? "the cut never ended"
                          : "the peer's state and reliable packages did not "
                            "both come back within " +
                                std::to_string(options_.recover_ms) + " ms");
    }
    if (faults_ == 0) {
      std::printf("two_players: all checks passed\n");
      return 0;
    }
    std::printf("two_players: %d checks failed\n", faults_);
    return 1;
  }

  void Stop() {
    if (room_ != nullptr) room_->Release();
    for (int32_t id :
         {velk::kVelkEventNetworkCreateSessionRequest,
          velk::kVelkEventNetworkCreateSessionFailed,
          velk::kVelkEventRoomListResult, velk::kVelkEventRoomJoinRoomResult,
          velk::kVelkEventRoomNotifyRoomDataReceived}) {
      VelkUnregisterEvent(id, this);
    }
  }

 private:
  void SendHellos() {
    Send(false, kHelloA, 0, 40);
    Send(false, kHelloB, 0, 300);
  }

  // Player 2 waits with its first sends under --one-first for player 1's
  // first package, under --pause-ms for its 16001, as it cannot read yet.
  bool MaySendFirst() const {
    if (player_ == 1) return true;
    if (options_.pause_ms > 0) return accepted_at_ != 0;
    return !options_.one_first || received_;
  }

  // Under --pause-ms player 2 reads nothing before the accept and for
  // pause_ms after it.
  bool Pausing() {
    if (player_ != 2 || options_.pause_ms == 0 || reading_) return false;
    if (accepted_at_ == 0 || NowMs() - accepted_at_ < options_.pause_ms) {
      return true;
    }
    reading_ = true;
    std::printf("two_players: reading after a pause of %llu ms\n",
                static_cast<unsigned long long>(NowMs() - accepted_at_));
    return false;
  }

  // The reliable run, then the big package, as far as the pair's held sends
  // let them go this frame; true once all went.
  bool SendRun() {
    for (; next_send_ < options_.reliable; ++next_send_) {
      const uint32_t size = options_.reliable_bytes > 0
                                ? options_.reliable_bytes
                                : 64 + (next_send_ * 37) % 900;
      if (!SendHeld(kReliable, next_send_, size)) return false;
    }
    if (options_.big > 0 && !big_sent_) {
      big_sent_ = SendHeld(kBig, 0, options_.big);
    }
    return options_.big == 0 || big_sent_;
  }

  // A reliable send; false when it answered 1, the back-pressure of a pair
  // whose held sends fill their bound: the game sends it again a frame
  // later. Any other answer is reported and the package given up.
  bool SendHeld(uint32_t type, uint32_t seq, size_t size) {
    if (Send(true, type, seq, size) != velk::kFailure) return true;
    ++held_back_;
    return false;
  }

  velk::VelkResult Send(bool reliable, uint32_t type, uint32_t seq,
                        size_t size) {
    const std::vector<uint8_t> bytes = Package(type, seq, size);
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    const velk::VelkResult result =
        reliable ? network_->SendReliableData(self_, peer_, bytes.data(),
                                              length, type)
                 : network_->SendData(self_, peer_, bytes.data(), length, type);
    const bool retried = reliable && result == velk::kFailure;
    if (result != velk::kSuccess && !retried && send_errors_++ < 5) {
      std::printf("two_players: %s of type %u answered %d\n",
                  reliable ? "SendReliableData" : "SendData", type, result);
    }
    return result;
  }

  void Receive() {
    velk::VelkID local;
    uint32_t length = 0;
    uint32_t type = 0;
    // Bounded a frame, as a game reads: a flood must not hold the frame.
    for (int n = 0; n < 1024 && network_->IsDataReady(&local, &length, &type);
         ++n) {
      buffer_.resize(length > 0 ? length : 1);
      velk::VelkID from;
      const velk::VelkResult read =
          network_->ReadData(local, &from, buffer_.data(),
                             static_cast<uint32_t>(buffer_.size()), type);
      if (read != velk::kSuccess) {
        Fail("read", "ReadData of a ready package of type " +
                         std::to_string(type) + " answered " +
                         std::to_string(read));
        return;
      }
      Take(from, type, length);
    }
  }

  void Take(const velk::VelkID& from, uint32_t type, uint32_t length) {
    const uint64_t arrived_us = NowUs();
    Head head;
    if (length < sizeof head) {
      Fail("packages", "a package of " + std::to_string(length) + " bytes");
      return;
    }
    std::memcpy(&head, buffer_.data(), sizeof head);
    received_ = true;
    const uint64_t now = NowMs();
    if (heard_at_ == 0) heard_at_ = now;
    if (head.magic != kMagic || head.length != length ||
        !PatternHolds(buffer_.data(), length, head.seq)) {
      Fail("packages", "a package of type " + std::to_string(type) + " and " +
                           std::to_string(length) +
                           " bytes is not what was sent");
      return;
    }
    if (from.id != peer_.id) {
      Fail("packages", "a package from " + std::to_string(from.id));
    }
    if (type != head.sent_type) {
      if (type_losses_++ == 0) {
        Fail("types", "sent as " + std::to_string(head.sent_type) +
                          ", read as " + std::to_string(type));
      }
    }
    switch (head.sent_type) {
      case kHelloA:
        hello_a_ = hello_a_ || head.seq == 0;
        break;
      case kHelloB:
        hello_b_ = true;
        break;
      case kState:
        ++state_count_;
        if (cut_at_ == 0 && heard_at_ != 0 && now - heard_at_ > 2000) {
          ++state_before_cut_;
        }
        if (over_at_ != 0 && state_back_ == 0) state_back_ = now - over_at_;
        break;
      case kReliable:
        if (over_at_ != 0 && reliable_back_ == 0) {
          reliable_back_ = now - over_at_;
        }
        if (options_.stream_ms > 0 || !options_.megabyte_file.empty()) {
          // Across a failed session a package may be missing, never twice
          // or behind a later one.
          if (head.seq < next_reliable_ && order_faults_++ == 0) {
            Fail("reliable", "package " + std::to_string(head.seq) +
                                 " came after " +
                                 std::to_string(next_reliable_ - 1));
          }
          if (head.seq > next_reliable_) {
            missing_.push_back({next_reliable_, head.seq - 1});
          }
          if (head.seq >= next_reliable_) next_reliable_ = head.seq + 1;
          ++reliable_count_;
          break;
        }
        if (head.seq > next_reliable_) {
          missing_.push_back({next_reliable_, head.seq - 1});
        }
        if (head.seq != next_reliable_) {
          if (order_faults_++ == 0) {
            Fail("reliable", "package " + std::to_string(head.seq) +
                                 " came where " +
                                 std::to_string(next_reliable_) + " was due");
          }
        }
        next_reliable_ = head.seq + 1;
        ++reliable_count_;
        break;
      case kBig:
        big_ok_ = length == options_.big;
        if (!options_.megabyte_file.empty()) {
          std::printf("two_players: megabyte %u arrived at %llu\n", head.seq,
                      static_cast<unsigned long long>(arrived_us));
        }
        break;
      case kRoomSeen:
        room_acked_ = true;
        break;
      case kDone:
        peer_done_ = true;
        break;
      case kBye:
        bye_ = true;
        break;
      default:
        break;
    }
  }

  bool ReliableFinished() const {
    return reliable_count_ >= options_.reliable &&
           (options_.big == 0 || big_ok_);
  }
  bool Finished() const {
    return hello_a_ && hello_b_ && ReliableFinished() &&
           (!options_.room || (room_heard_ && room_acked_));
  }

  // The sequence numbers of the run that never came, as ranges: those
  // skipped on the way and those after the last one that came.
  std::string MissingText() const {
    std::vector<std::pair<uint32_t, uint32_t>> ranges = missing_;
    if (next_reliable_ < options_.reliable) {
      ranges.push_back({next_reliable_, options_.reliable - 1});
    }
    std::string text;
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (i == 5) {
        text += " and " + std::to_string(ranges.size() - i) + " more";
        break;
      }
      text += i == 0 ? "; missing " : ", ";
      text += std::to_string(ranges[i].first);
      if (ranges[i].second != ranges[i].first) {
        text += "-" + std::to_string(ranges[i].second);
      }
    }
    return text;
  }

  void Fail(const std::string& check, const std::string& why) {
    // The first few of a kind say enough.
    if (failed_lines_[check]++ < 3) {
      std::printf("two_players: check %s FAILED: %s\n", check.c_str(),
                  why.c_str());
    }
    ++faults_;
  }
  void Check(const std::string& check, bool ok, const std::string& why) {
    if (ok) {
      std::printf("two_players: check %s ok\n", check.c_str());
    } else {
      Fail(check, why);
    }
  }

  int Report(bool both_done, uint64_t quit_ms) {
    const uint64_t ms = NowMs() - start_;
    std::printf(
        "two_players: after %llu ms: hello %d/%d, reliable %u/%u, "
        "big %d, room heard %d acked %d, 16001 %d, 16002 %d, "
        "sends answered 1 %d\n",
        static_cast<unsigned long long>(ms), hello_a_, hello_b_,
        reliable_count_, options_.reliable, big_ok_, room_heard_, room_acked_,
        requests_, failures_, held_back_);
    const bool failed_session =
        options_.may_fail && failures_ > 0 && !both_done;
    Check("hello", (hello_a_ && hello_b_) || failed_session,
          "the peer's unreliable packages never came");
    Check("types", type_losses_ == 0,
          std::to_string(type_losses_) + " packages lost their type");
    // A player who sent first opened the session itself; the peer's first
    // package asks for nothing then. The one who waited must be asked.
    if ((options_.one_first || options_.pause_ms > 0) && player_ == 2) {
      Check("request", requests_ > 0 || failed_session,
            "no 16001 for the peer's first package");
    }
    // Once and in order: the count matches the last sequence number.
    const bool reliable_ok = reliable_count_ == options_.reliable &&
                             next_reliable_ == options_.reliable &&
                             order_faults_ == 0;
    Check("reliable", reliable_ok || (failed_session && order_faults_ == 0),
          std::to_string(reliable_count_) + " of " +
              std::to_string(options_.reliable) + " arrived, " +
              std::to_string(order_faults_) + " out of order" +
              (failures_ > 0 ? "" : ", no 16002") + MissingText());
    if (options_.big > 0) {
      Check("big", big_ok_ || failed_session,
            "the " + std::to_string(options_.big) +
                "-byte package did not arrive whole");
    }
    if (options_.room) {
      Check("room", room_heard_, "no 11006 with the peer's room data");
    }
    if (options_.quit && player_ == 1) {
      Check("quit", quit_heard_,
            both_done ? "no 16002 within 20 s of the peer's VelkFinalize"
                      : "the exchange did not finish");
      if (quit_heard_) {
        std::printf("two_players: quit heard after %llu ms\n",
                    static_cast<unsigned long long>(quit_ms));
      }
    }
    // The deadline ends a run that would otherwise wait for ever.
    Check("finish", both_done || failed_session,
          exiting_ ? "the platform said exit before the exchange finished"
                   : "the exchange did not finish within " +
                         std::to_string(options_.deadline_ms) + " ms");
    if (faults_ == 0) {
      std::printf("two_players: all checks passed\n");
      return 0;
    }
    std::printf("two_players: %d checks failed\n", faults_);
    return 1;
  }

  Options options_;
  velk::IVelkNetwork* network_ = nullptr;
  velk::IVelkRoom* room_ = nullptr;
  velk::VelkID self_;
  velk::VelkID peer_;
  int player_ = 0;
  uint64_t start_ = 0;
  std::vector<uint8_t> buffer_;
  bool exiting_ = false;
  uint64_t handled_ = 0;  // events the handler took
  bool received_ = false;
  bool hello_a_ = false;
  bool hello_b_ = false;
  bool big_ok_ = false;
  bool joined_ = false;
  bool room_heard_ = false;
  bool room_acked_ = false;
  bool room_seen_sent_ = false;
  bool done_sent_ = false;
  bool peer_done_ = false;
  bool bye_ = false;
  bool quit_heard_ = false;
  bool big_sent_ = false;
  bool reading_ = false;
  uint64_t accepted_at_ = 0;
  uint32_t next_send_ = 0;
  int held_back_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> missing_;
  uint32_t next_reliable_ = 0;
  uint32_t reliable_count_ = 0;
  int requests_ = 0;
  int failures_ = 0;
  int last_failure_ = 0;
  uint64_t failure_at_ = 0;
  int order_faults_ = 0;
  int type_losses_ = 0;
  int send_errors_ = 0;
  int faults_ = 0;
  std::map<std::string, int> failed_lines_;
  // --stream-ms
  uint64_t heard_at_ = 0;  // the peer's first package
  uint64_t cut_at_ = 0;
  uint64_t over_at_ = 0;
  uint64_t state_back_ = 0;     // ms after the cut's end
  uint64_t reliable_back_ = 0;  // ms after the cut's end
  uint32_t state_count_ = 0;
  uint32_t state_before_cut_ = 0;
  int refused_sends_ = 0;
  int refused_in_cut_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  if (!VelkPrepareEnvironment(options.game_id, argc, argv)) return 1;
  Game game(options);
  VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &game);
  if (!VelkInitialize()) {
    std::printf("two_players: VelkInitialize failed\n");
    return 1;
  }
  const int status = game.Run();
  game.Stop();
  VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &game);
  VelkFinalize();
  std::printf("two_players: exited\n");
  return status;
}
