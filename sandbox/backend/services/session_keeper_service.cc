// "SessionKeeperServer": session tickets that prove a player (or a game
// server) to a peer. A ticket is bound to its owner, the game, the start
// time, the scene and the url it was asked for; checks, ends and cancels are
// kept so a test can see what each did.
#include "sandbox/backend/services/session_keeper_service.h"

#include <algorithm>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/session_keeper_message.pb.h"
#include "velk/share/proto/velk_server_error_code.pb.h"

namespace velk::sandbox {
namespace {

using State = SandboxBackend::State;

// Answers a request that does not parse, and also one the call's script refuses, since ServeCall
// treats both alike.
constexpr uint32_t kInvalidData =
    velk::VELK_ERROR_SERVER_SESSION_KEEPER_REQUEST_INVALID_DATA;

// NewTicket writes up to index 11, so a ticket size must be at least 12. At 48, five bytes are
// fixed and 43 stay as RandomBytes made them, which keeps tickets apart.
constexpr size_t kTicketBytes = 48;
// Used in place of the usual size while `ticket_too_long` is set.
constexpr size_t kLongTicketBytes = 1025;

// Opaque bytes with what a careless client would lose: a 0 byte, bytes above
// 0x7F, and characters that mean something in a URL.
std::string NewTicket(size_t size) {
  std::string ticket = RandomBytes(size);
  // A std::string keeps its length apart from its content, so the ticket stays whole here. Code
  // that treats it as a C string would see at most three bytes.
  ticket[3] = '\0';
  ticket[5] = static_cast<char>(0xE9);
  ticket[7] = static_cast<char>(0x80);
  ticket[9] = '&';
  ticket[11] = '?';
  return ticket;
}

// A held reply waits here until the test releases it or the backend stops.
void WaitIfHeld(State& state) {
  // A unique_lock is needed because the wait gives the mutex up while it sleeps; otherwise neither
  // ReleaseHeldReply nor another call could get in.
  std::unique_lock<std::mutex> hold(state.lock_);
  if (!state.hold_next_session_reply_) return;
  // The request to hold is used up before waiting, so it stops one call and later ones pass.
  state.hold_next_session_reply_ = false;
  state.session_reply_held_ = true;
  // The condition is tested again on each wake-up, as this variable also wakes other waiters.
  // `stopping_` ends the wait so that a held call cannot block shutdown.
  state.stop_cv_.wait(
      hold, [&state] { return !state.session_reply_held_ || state.stopping_; });
}

// Writes the two ids singly, so SessionKeeperBeginAuthSession can alter them on the way out; the
// other handlers copy the whole message.
void SetPlayer(velk::PlayerID* id, uint64_t velkid, uint64_t gameid) {
  id->set_velkid(velkid);
  id->set_gameid(gameid);
}

// The reply's wait comes before the request is read, as a slow service's.
template <typename Request, typename Reply, typename Serve>
std::string ServeSessionCall(State& state, const DecodedCall& call,
                             Serve serve) {
  // Returns with the lock released, which ServeCall needs in order to take it. The script is read
  // after the wait, so one set while the call is held still applies to it.
  WaitIfHeld(state);
  return ServeCall<Request, Reply>(state, call, {.bad_request = kInvalidData},
                                   serve);
}

}  // namespace

std::string SessionKeeperGetAuthSessionTicket(State& state,
                                              const DecodedCall& call) {
  using Reply = velk::GetAuthSessionTicketResponse;
  return ServeSessionCall<velk::GetAuthSessionTicketRequest, Reply>(
      state, call,
      [&](const velk::GetAuthSessionTicketRequest& in, Reply& out) {
        *out.mutable_player() = in.player();
        // Player and start time are echoed before any check, so a refusal from the checks below
        // carries them too.
        out.set_start_time(in.start_time());
        // Only the caller's own ticket: the credential names who asks.
        if (in.player().velkid() != call.userid) {
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_WRONG_ID);
          return;
        }
        // Held to the end of the lambda, so the url check, the ticket's record and its place in
        // the order are one step to other threads.
        std::lock_guard<std::mutex> hold(state.lock_);
        // Only the auth url scene needs a registered url, and the match is exact. With none
        // registered, each such request is refused; other scenes just store their url.
        if (in.scene() == velk::kEnumSessionTicketSceneAuthURL &&
            std::find(state.auth_urls_.begin(), state.auth_urls_.end(),
                      in.url()) == state.auth_urls_.end()) {
          out.set_result(
              velk::VELK_ERROR_SERVER_SESSION_KEEPER_AUTH_URL_NO_FOUND);
          return;
        }
        std::string ticket = NewTicket(
            state.session_keeper_answer_.ticket_too_long ? kLongTicketBytes
                                                         : kTicketBytes);
        // `cancelled` and `expired` are not written here: SessionKeeperCancelAuthTicket and
        // ExpireSessionTicket set them later.
        State::SessionTicket record;
        record.velkid = in.player().velkid();
        record.gameid = in.player().gameid();
        record.start_time = in.start_time();
        record.scene = in.scene();
        record.url = in.url();
        state.session_tickets_[ticket] = record;
        // The map serves lookup by ticket; this list keeps the order of issue for
        // IssuedSessionTickets.
        state.session_ticket_order_.push_back(ticket);
        out.set_result(0);
        out.set_ticket(ticket);
        // Only reported to the client. The begin handler compares no times, and a ticket counts as
        // expired once its flag is set.
        out.set_expire(600);
        // Zero means that no time was set, and the real clock is used; any other value is sent as
        // it is.
        out.set_server_time(state.server_unix_time_ != 0
                                ? state.server_unix_time_
                                : static_cast<uint32_t>(time(nullptr)));
      });
}

std::string SessionKeeperBeginAuthSession(State& state,
                                          const DecodedCall& call) {
  using Reply = velk::BeginAuthSessionResponse;
  return ServeSessionCall<velk::BeginAuthSessionRequest, Reply>(
      state, call, [&](const velk::BeginAuthSessionRequest& in, Reply& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        // A reference into the shared state, so it may only be used while the lock above is held.
        const SessionKeeperAnswer& bend = state.session_keeper_answer_;
        SetPlayer(out.mutable_tracker(), in.tracker().velkid(),
                  in.tracker().gameid());
        // A bent reply names the wrong player: with `other_velkid` set, 100 is echoed as 101. The
        // checks below still use the ids from the request, so the result can be 0 beside a wrong
        // id.
        SetPlayer(out.mutable_tracked_player(),
                  in.tracked_player().velkid() + (bend.other_velkid ? 1 : 0),
                  in.tracked_player().gameid() + (bend.other_gameid ? 1 : 0));
        auto found = state.session_tickets_.find(in.ticket());
        if (in.tracker().velkid() != call.userid) {
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_WRONG_ID);
        } else if (found == state.session_tickets_.end() ||
                   found->second.scene !=
                       velk::kEnumSessionTicketSceneDefault) {
          // A ticket issued for another scene, such as an auth url, counts as fake here, just like
          // an unknown one. Later branches may read `found` because this one has ruled out the end
          // iterator.
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_FAKE_TICKET);
        } else if (found->second.velkid != in.tracked_player().velkid() ||
                   found->second.gameid != in.tracked_player().gameid()) {
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_WRONG_ID);
        } else if (found->second.cancelled) {
          // Tested before expiry, so a ticket that is both cancelled and expired reports the
          // cancellation.
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_CANCEL_BEFORE);
        } else if (found->second.expired) {
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_TICKET_EXPIRE);
        } else {
          state.tracked_sessions_.emplace(in.tracker().velkid(),
                                          in.tracked_player().velkid());
          out.set_result(0);
        }
      });
}

std::string SessionKeeperEndAuthSession(State& state, const DecodedCall& call) {
  using Reply = velk::EndAuthSessionResponse;
  return ServeSessionCall<velk::EndAuthSessionRequest, Reply>(
      state, call, [&](const velk::EndAuthSessionRequest& in, Reply& out) {
        *out.mutable_tracker() = in.tracker();
        *out.mutable_tracked_player() = in.tracked_player();
        std::lock_guard<std::mutex> hold(state.lock_);
        // Narrows the search to the tracker's own sessions. With none, the range is empty and the
        // search below returns its end.
        auto range = state.tracked_sessions_.equal_range(in.tracker().velkid());
        auto session =
            std::find_if(range.first, range.second, [&in](const auto& s) {
              return s.second == in.tracked_player().velkid();
            });
        if (in.tracker().velkid() != call.userid || session == range.second) {
          out.set_result(
              velk::VELK_ERROR_SERVER_SESSION_KEEPER_REQUEST_INVALID_ID);
        } else {
          // Erasing by iterator removes this one pair. If tracker 1 follows 2 and 3, ending 2
          // leaves the session with 3.
          state.tracked_sessions_.erase(session);
          out.set_result(0);
        }
      });
}

std::string SessionKeeperCancelAuthTicket(State& state,
                                          const DecodedCall& call) {
  using Reply = velk::CancelAuthTicketResponse;
  return ServeSessionCall<velk::CancelAuthTicketRequest, Reply>(
      state, call, [&](const velk::CancelAuthTicketRequest& in, Reply& out) {
        *out.mutable_player() = in.player();
        out.set_start_time(in.start_time());
        std::lock_guard<std::mutex> hold(state.lock_);
        auto found = state.session_tickets_.find(in.ticket());
        if (found == state.session_tickets_.end()) {
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_FAKE_TICKET);
        } else if (in.player().velkid() != call.userid ||
                   found->second.velkid != call.userid ||
                   found->second.start_time != in.start_time()) {
          // Only its owner, in the session it was issued for, withdraws a
          // ticket.
          out.set_result(velk::VELK_ERROR_SERVER_SESSION_KEEPER_WRONG_ID);
        } else {
          // The record is kept and only marked, which lets a later begin answer "cancelled" and
          // not "fake". Cancelling twice succeeds both times.
          found->second.cancelled = true;
          out.set_result(0);
        }
      });
}

// Replaces all the switches at once, so a caller passes each one it wants on. The handlers read
// them without clearing them.
void SandboxBackend::SetSessionKeeperAnswer(const SessionKeeperAnswer& answer) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->session_keeper_answer_ = answer;
}

void SandboxBackend::RegisterAuthUrl(const std::string& url) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->auth_urls_.push_back(url);
}

// An unknown ticket is ignored. Nothing is sent to anyone; the next begin with this ticket sees
// the mark.
void SandboxBackend::ExpireSessionTicket(const std::string& ticket) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  auto found = state_->session_tickets_.find(ticket);
  if (found != state_->session_tickets_.end()) found->second.expired = true;
}

// Replaces the earlier list and does not add to it, so an empty vector lifts the bans.
void SandboxBackend::SetBannedPlayers(const std::vector<uint64_t>& velk_ids) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->banned_velkids_ = velk_ids;
}

// Returns a copy taken under the lock, oldest first. Cancelled and expired tickets stay in it.
std::vector<std::string> SandboxBackend::IssuedSessionTickets() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->session_ticket_order_;
}

// Must be called before the request arrives; whichever session call comes next, of the four, uses
// it up.
void SandboxBackend::HoldNextSessionKeeperReply() {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->hold_next_session_reply_ = true;
}

// Holds one name only, so a second call before the first is used replaces it.
void SandboxBackend::HoldNextReplyOf(const std::string& method) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->hold_next_method_ = method;
}

// Reads the flag of holds by method name. A session call waiting in WaitIfHeld sets a different
// flag and does not show here.
bool SandboxBackend::HeldReplyWaiting() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->method_reply_held_;
}

// Clears the three kinds of hold together: session, relay and by method name.
void SandboxBackend::ReleaseHeldReply() {
  {
    std::lock_guard<std::mutex> hold(state_->lock_);
    // Also a hold whose call has not arrived yet.
    state_->hold_next_session_reply_ = false;
    // WaitIfHeld waits for this to turn false. Changing it under the lock means a call about to
    // sleep cannot miss the change.
    state_->session_reply_held_ = false;
    state_->hold_next_relay_reply_ = false;
    state_->relay_reply_held_ = false;
    state_->hold_next_method_.clear();
    state_->method_reply_held_ = false;
  }
  // Sent after the lock is released, so woken threads can take it at once. All are woken because
  // waiters with different conditions share this variable, and waking one might pick the wrong
  // one.
  state_->stop_cv_.notify_all();
}

}  // namespace velk::sandbox
