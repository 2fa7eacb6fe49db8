/*
 * Turns a game's calls on a voice channel into requests to the voice client, and turns the replies
 * and notices into events for the game. An asynchronous call checks its conditions and sends a
 * request; the reply handler, which keeps the channel alive through a shared pointer, then updates
 * the state and usually fires an event. Join state, members and the own speaking flag each have a
 * lock, while the channel id and the owner are atomics. The member list comes only from notices,
 * so calls that need it are refused until one has arrived. Events are fired with no lock held. The
 * public handle at the end adds only the answers for a handle without an implementation.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_voice_channel_pimpl.h"

#include <algorithm>
#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/public/velk_voice_types.h"

namespace velk {
namespace {

// Notices: a channel's members and its speakers, as they change.
const NoticeIds kNotices{kVelkEventVoiceChannelMemberChangedEvent,
                         kVelkEventVoiceChannelSpeakingUsersChangedEvent};

// Wraps plain player ids as VelkID, keeping order and duplicates.
VelkArray<VelkID> ToArray(const std::vector<uint64_t>& ids) {
  VelkArray<VelkID> array;
  for (uint64_t id : ids) array.push_back(VelkID(id));
  return array;
}

bool Contains(const std::vector<uint64_t>& ids, uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Sends nothing itself. The object must be owned by a shared_ptr before a request is made, because
// the methods that send call shared_from_this.
VelkVoiceChannel::Pimpl::Pimpl(std::shared_ptr<ZPVoiceProtocolHelper> protocol,
                               std::shared_ptr<VoiceChannelInnerHelper> inner,
                               std::shared_ptr<const VoiceOutside> outside,
                               uint64_t game_id, uint64_t velk_id,
                               uint64_t channel_id, const VelkString& name)
    : protocol_(std::move(protocol)),
      inner_(std::move(inner)),
      outside_(std::move(outside)),
      game_id_(game_id),
      velk_id_(velk_id),
      channel_id_(channel_id),
      name_(name) {}

// Runs only when the last handle is gone and no pending reply handler holds the channel any
// longer, so a reply does not meet a destroyed object.
VelkVoiceChannel::Pimpl::~Pimpl() {
  if (inner_) inner_->OnChannelReleased(channel_id_.load());
}

// Sets the outcome of a reply or a notice, whatever the state was before. A step that may have to
// be taken back uses EnterState and UndoState instead.
void VelkVoiceChannel::Pimpl::SetJoinState(VelkVoiceChannelJoinState state) {
  std::lock_guard<std::mutex> hold(state_lock_);
  join_state_ = state;
}

// Swaps under one lock, so the returned state is exactly the one replaced. The caller keeps it for
// UndoState in case the send fails.
VelkVoiceChannelJoinState VelkVoiceChannel::Pimpl::EnterState(
    VelkVoiceChannelJoinState state) {
  std::lock_guard<std::mutex> hold(state_lock_);
  return std::exchange(join_state_, state);
}

// Restores the old state only if nothing has moved it since. A join that fails to send goes from
// Joining back to Created, for instance, but if a removal notice has set Left in the meantime,
// Left stays.
void VelkVoiceChannel::Pimpl::UndoState(VelkVoiceChannelJoinState entered,
                                        VelkVoiceChannelJoinState before) {
  std::lock_guard<std::mutex> hold(state_lock_);
  if (join_state_ == entered) join_state_ = before;
}

// A broken connection hides the stored state without overwriting it, so that state shows again as
// soon as IsBroken answers false.
VelkVoiceChannelJoinState VelkVoiceChannel::Pimpl::GetJoinState() {
  if (IsBroken()) return kVelkVoiceChannelJoinStateNetworkBroken;
  std::lock_guard<std::mutex> hold(state_lock_);
  return join_state_;
}

// Leaving still counts as being in the channel, because the leave is not confirmed until the reply
// comes. A failed leave does not count.
bool VelkVoiceChannel::Pimpl::IsInChannel() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return join_state_ == kVelkVoiceChannelJoinStateJoined ||
         join_state_ == kVelkVoiceChannelJoinStateLeaving;
}

// An empty list is taken to mean that no member notice has come yet. The method takes member_lock_
// itself and std::mutex is not recursive, so callers must not hold that lock.
bool VelkVoiceChannel::Pimpl::HasReceivedMember() {
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(member_lock_);
    known = !members_.empty();
  }
  if (!known) {
    VELK_LOG_INFO("[Voice][HasReceivedMember]haven't received the member list");
  }
  return known;
}

// Forgets what belonged to one stay in the channel, so that after a new join the member list
// counts as not received again. The join state is left to the caller. The two locks are taken one
// after the other and never together.
void VelkVoiceChannel::Pimpl::ResetMembers() {
  {
    std::lock_guard<std::mutex> hold(member_lock_);
    members_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(speaking_lock_);
    self_speaking_ = false;
  }
  // 0 stands for no known owner, and IsOwner then answers false.
  owner_id_ = 0;
}

// Takes over the event: it is either handed on or deleted here, so the caller must not touch it
// afterwards. Fields special to one event are filled in before the call, and those common to all
// are set here.
void VelkVoiceChannel::Pimpl::Fire(EventBase* event, int32_t result,
                                   const VelkString& user_data) {
  // With events suppressed, only the member change still goes out; any other event is deleted
  // unseen.
  if (events_suppressed_.load() &&
      event->get_event_id() != kVelkEventVoiceChannelMemberChangedEvent) {
    delete event;
    return;
  }
  event->velk_id = VelkID(velk_id_);
  event->game_id = VelkGameID(game_id_);
  event->user_data = user_data;
  event->result = static_cast<VelkResult>(result);
  if (outside_->fire) {
    outside_->fire(event->get_event_id(), event);
  } else {
    delete event;
  }
}

VelkResult VelkVoiceChannel::Pimpl::Create(
    const CreateVoiceChannelOption& options, const VelkString& user_data) {
  VELK_LOG_TRACE("[Voice][Create]called");
  // Stored before the send, because the reply handler reads it and may run before Send returns.
  join_after_create_ = options.join_channel_after_created;
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  ZPVoiceNewIDRequest request;
  auto self = shared_from_this();
  // The state moves before the send: the reply may come before Send returns.
  const VelkVoiceChannelJoinState before =
      EnterState(kVelkVoiceChannelJoinStateCreating);
  const VelkResult sent =
      protocol_->Send(request, [self, user_data](ZPVoiceNewIDResult& reply) {
        const int32_t r = ZPVoiceReplyResult(reply);
        if (r != 0) {
          VELK_LOG_ERROR("[Voice][Create]failed with {}", r);
          self->SetJoinState(kVelkVoiceChannelJoinStateCreateFailed);
        } else {
          self->SetJoinState(kVelkVoiceChannelJoinStateCreated);
        }
        // The id has to be stored before the steps below: the join that may follow reads
        // channel_id_ for its request.
        self->channel_id_ = reply.id;
        // The helper is told of the channel before the game gets the event. The destructor reports
        // the release to the same helper.
        self->inner_->OnChannelCreated(self);
        auto* event = new velk_event::CreateVoiceChannelResult();
        event->voice_channel_id = VelkVoiceChannelID(reply.id);
        self->Fire(event, r, user_data);
        // The automatic join follows only a successful creation, and only after the creation
        // event, so the game hears of the two in that order.
        if (r != 0 || !self->join_after_create_.load()) return;
        const VelkResult joined = self->AsyncJoinVoiceChannel(user_data);
        // A join that is refused at once gets no reply, so its failure is reported here. If it was
        // sent, its own reply handler fires the join event instead.
        if (joined != kSuccess) {
          auto* failed = new velk_event::JoinVoiceChannelResult();
          failed->voice_channel_id = VelkVoiceChannelID(reply.id);
          self->Fire(failed, joined, user_data);
        }
      });
  // Without this a failed send would leave the channel in Creating, with no reply to move it on.
  if (sent != kSuccess) UndoState(kVelkVoiceChannelJoinStateCreating, before);
  return sent;
}

VelkResult VelkVoiceChannel::Pimpl::AsyncJoinVoiceChannel(
    const VelkString& user_data) {
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  ZPVoiceEnterRoomRequest request;
  request.id = channel_id_.load();
  // The own player id travels as user_info. The member list returns it in the field of the same
  // name, which is how members are matched to players, while mem_id is the voice client's own
  // number for a member.
  request.user_info = velk_id_;
  auto self = shared_from_this();
  // The state moves before the send here as well, so that a very quick reply is not overwritten by
  // Joining.
  const VelkVoiceChannelJoinState before =
      EnterState(kVelkVoiceChannelJoinStateJoining);
  const VelkResult sent = protocol_->Send(
      request, [self, user_data](ZPVoiceEnterRoomResult& reply) {
        const int32_t a = ZPVoiceReplyResult(reply);
        if (a != 0) {
          VELK_LOG_ERROR("[Voice][AsyncJoinVoiceChannel]failed with {}", a);
          self->SetJoinState(kVelkVoiceChannelJoinStateJoinFailed);
        } else {
          self->SetJoinState(kVelkVoiceChannelJoinStateJoined);
        }
        auto* event = new velk_event::JoinVoiceChannelResult();
        event->voice_channel_id = VelkVoiceChannelID(self->channel_id_.load());
        event->already_joined_channel_id = VelkVoiceChannelID(reply.joined_id);
        self->Fire(event, a, user_data);
      });
  if (sent != kSuccess) UndoState(kVelkVoiceChannelJoinStateJoining, before);
  return sent;
}

// release_mode is true when the handle is being released and false when the game asks to leave. It
// decides only whether the answer that the channel was not joined causes an event.
VelkResult VelkVoiceChannel::Pimpl::AsyncLeaveVoiceChannel(
    const VelkString& user_data, bool release_mode) {
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  ZPVoiceExitRoomRequest request;
  request.id = channel_id_.load();
  auto self = shared_from_this();
  const VelkVoiceChannelJoinState before =
      EnterState(kVelkVoiceChannelJoinStateLeaving);
  const VelkResult sent = protocol_->Send(
      request, [self, user_data, release_mode](ZPVoiceExitRoomResult& reply) {
        const int32_t a = ZPVoiceReplyResult(reply);
        // Being told that the channel was not joined serves as well as a leave: the state becomes
        // Left and the members are dropped.
        if (a != 0 && a != kErrorVoiceChannelNotJoined) {
          VELK_LOG_ERROR("[Voice][AsyncLeaveVoiceChannel]failed with {}", a);
          self->SetJoinState(kVelkVoiceChannelJoinStateLeaveFailed);
        } else {
          self->SetJoinState(kVelkVoiceChannelJoinStateLeft);
          self->ResetMembers();
        }
        // A released handle stays silent in this one case. A successful leave or another failure
        // still fires the event, and a game that asked to leave gets this code as the result.
        if (a == kErrorVoiceChannelNotJoined && release_mode) return;
        auto* event = new velk_event::LeaveVoiceChannelResult();
        event->voice_channel_id = VelkVoiceChannelID(self->channel_id_.load());
        event->reason = kVelkVoiceChannelLeaveReasonLeft;
        self->Fire(event, a, user_data);
      });
  if (sent != kSuccess) UndoState(kVelkVoiceChannelJoinStateLeaving, before);
  return sent;
}

VelkResult VelkVoiceChannel::Pimpl::GetUsers(VelkArray<VelkID>* user_list) {
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  if (user_list == nullptr) return kErrorInvalidParam;
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  if (!HasReceivedMember()) return kErrorVoiceMemberListNotReceived;
  // The caller's list is cleared only after all checks, so a refused call leaves it as it was.
  user_list->clear();
  std::lock_guard<std::mutex> hold(member_lock_);
  for (const ZPVoiceMember& member : members_) {
    user_list->push_back(VelkID(member.user_info));
  }
  return kSuccess;
}

// kind tells whether the invited players are asked or join by themselves. Success means only that
// the work was posted; what became of the invitations comes with the event from InviteUsers.
VelkResult VelkVoiceChannel::Pimpl::AsyncAddUsers(
    const std::vector<uint64_t>& user_list, int32_t kind,
    const VelkString& user_data) {
  VELK_LOG_TRACE("[Voice][AsyncAddUsers]called user_list size = {}",
                 user_list.size());
  if (user_list.empty()) return kErrorInvalidParam;
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  auto self = shared_from_this();
  // The ids and the user data are copied into the task, since the caller's may be gone when it
  // runs, and self keeps the channel alive until then.
  outside_->post([self, ids = user_list, user_data,
                  kind] { self->InviteUsers(ids, user_data, kind); },
                 self);
  return kSuccess;
}

// Builds one invitation text for all players, pushes it, and reports who was reached and who was
// not.
void VelkVoiceChannel::Pimpl::InviteUsers(const std::vector<uint64_t>& ids,
                                          const VelkString& user_data,
                                          int32_t kind) {
  VoiceChannelInvitation invitation;
  invitation.type = kind;
  invitation.channel_id = channel_id_.load();
  invitation.inviter_id = velk_id_;
  invitation.inviter_name = inner_->GetNickname();
  invitation.channel_name = name_.c_str();
  std::string text;
  invitation.ToJson(&text);
  std::vector<uint64_t> reached;
  std::vector<uint64_t> failed;
  // Without a push function the event still comes, with kFailure and both lists empty.
  int32_t r = outside_->push_to_players
                  ? outside_->push_to_players(ids, text, &reached, &failed)
                  : kFailure;
  // A mixed outcome replaces the code of the push: with three players, two reached and one not,
  // the game gets kErrorVoicePartialFailure even if the push answered 0. If all were reached or
  // all failed, the code stays as it was.
  if (!reached.empty() && !failed.empty()) r = kErrorVoicePartialFailure;
  auto* event = new velk_event::VoiceChannelAddUsersResult();
  event->voice_channel_id = VelkVoiceChannelID(channel_id_.load());
  event->success_ids = ToArray(reached);
  event->failed_ids = ToArray(failed);
  Fire(event, r, user_data);
}

// The common end of a removal, whether it was refused, answered by the voice client or finished by
// the own leave.
void VelkVoiceChannel::Pimpl::FireRemoveResult(
    int32_t result, const VelkString& user_data,
    const std::vector<uint64_t>& success, const std::vector<uint64_t>& failed) {
  auto* event = new velk_event::VoiceChannelRemoveUsersResult();
  event->voice_channel_id = VelkVoiceChannelID(channel_id_.load());
  event->success_ids = ToArray(success);
  event->failed_ids = ToArray(failed);
  Fire(event, result, user_data);
}

// The last step of a removal that also lists the own player. It takes the outcomes for the others,
// leaves the channel, adds the own id to the list that fits and reports everything in one event.
VelkResult VelkVoiceChannel::Pimpl::LeaveAndReport(
    std::vector<uint64_t> success, std::vector<uint64_t> failed,
    const VelkString& user_data, int32_t reason) {
  ZPVoiceExitRoomRequest request;
  request.id = channel_id_.load();
  auto self = shared_from_this();
  // The handler has its own copies of both lists and adds to them, which is why it is mutable. The
  // lists of this call stay unchanged for the case of a failed send below.
  const VelkResult sent =
      protocol_->Send(request, [self, success, failed, user_data,
                                reason](ZPVoiceExitRoomResult& reply) mutable {
        const int32_t a = ZPVoiceReplyResult(reply);
        if (a != 0 && a != kErrorVoiceChannelNotJoined) {
          VELK_LOG_ERROR("[Voice][AsyncRemoveUsers]leave failed with {}", a);
          self->SetJoinState(kVelkVoiceChannelJoinStateLeaveFailed);
          failed.push_back(self->velk_id_);
        } else {
          self->SetJoinState(kVelkVoiceChannelJoinStateLeft);
          success.push_back(self->velk_id_);
          self->ResetMembers();
        }
        // Nobody removed is a failure, nobody failed is a success, and anything in between is
        // partial. Success {5, own id} with failed {8} therefore gives kErrorVoicePartialFailure.
        const int32_t outcome = success.empty()  ? kFailure
                                : failed.empty() ? kSuccess
                                                 : kErrorVoicePartialFailure;
        // The removal is reported first and the own leave second. The game's user data goes with
        // the removal it asked for, and the leave event carries none.
        self->FireRemoveResult(outcome, user_data, success, failed);
        auto* event = new velk_event::LeaveVoiceChannelResult();
        event->voice_channel_id = VelkVoiceChannelID(self->channel_id_.load());
        event->reason = reason;
        self->Fire(event, a, VelkString());
      });
  if (sent != kSuccess) {
    // The leave was not sent, so the own player counts as failed. Removals of others that have
    // already happened are still reported as successes.
    failed.push_back(velk_id_);
    FireRemoveResult(sent, user_data, success, failed);
  }
  return sent;
}

// Only the owner may remove players. The checks at the start refuse by return value alone; once
// the list has been looked at, a refusal is also reported by an event.
VelkResult VelkVoiceChannel::Pimpl::AsyncRemoveUsers(
    const std::vector<uint64_t>& user_list, int32_t reason,
    const VelkString& user_data) {
  VELK_LOG_TRACE("[Voice][AsyncRemoveUsers]called, user_list size = {}",
                 user_list.size());
  if (user_list.empty()) return kErrorInvalidParam;
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  if (!HasReceivedMember()) return kErrorVoiceMemberListNotReceived;
  if (!IsOwner()) return kErrorVoiceNotChannelOwner;
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  std::vector<uint64_t> others = user_list;
  // Has to be noted before the next line, which takes every occurrence of the own id out of the
  // list.
  const bool self_listed = Contains(others, velk_id_);
  std::erase(others, velk_id_);
  // Only the own player was listed, so nobody else needs removing and this is simply a leave with
  // the given reason.
  if (others.empty()) return LeaveAndReport({}, {}, user_data, reason);

  std::vector<ZPVoiceMember> members;
  {
    // Works on a copy, so that the lock is free during the sends and the events below.
    std::lock_guard<std::mutex> hold(member_lock_);
    members = members_;
  }
  std::vector<uint64_t> all;
  // Pairs: listed_members[i] is the player whose member id is to_remove[i].
  std::vector<uint64_t> listed_members;
  std::vector<uint64_t> to_remove;
  std::vector<uint64_t> not_members;
  for (uint64_t id : others) {
    all.push_back(id);
    auto member =
        std::find_if(members.begin(), members.end(),
                     [id](const auto& m) { return m.user_info == id; });
    if (member != members.end()) {
      listed_members.push_back(member->user_info);
      to_remove.push_back(member->mem_id);
    } else {
      not_members.push_back(id);
    }
  }
  // None of the others is a member, so there is no removal to send. If the own player is listed,
  // the leave still happens and the others are reported as failed; otherwise the call is refused
  // with every player in the failed list.
  if (to_remove.empty()) {
    if (self_listed) return LeaveAndReport({}, not_members, user_data, reason);
    FireRemoveResult(kErrorInvalidParam, user_data, {}, all);
    return kErrorInvalidParam;
  }
  ZPVoiceRemoveUserRequest request;
  request.id = channel_id_.load();
  request.member_ids = to_remove;
  request.reason = reason;
  auto self = shared_from_this();
  const VelkResult sent = protocol_->Send(
      request, [self, listed_members, to_remove, not_members, self_listed,
                user_data, reason](ZPVoiceRemoveUserResult& reply) {
        const int32_t a = ZPVoiceReplyResult(reply);
        if (a != 0) {
          VELK_LOG_ERROR("[Voice][RemoveUsers]callback failed with {}", a);
        }
        // The voice client names the members it kept by their member ids;
        // the game knows only players, so each is told by the player it
        // asked to remove. Players that were no members failed as well.
        std::vector<uint64_t> failed = not_members;
        std::vector<uint64_t> success;
        // Suppose players 5 and 6 are members 71 and 72 and the game lists 5, 6 and 8. Then {71,
        // 72} is sent and 8 is already in failed. If the reply names 72 as kept, success becomes
        // {5} and failed becomes {8, 6}.
        for (size_t i = 0; i < listed_members.size(); ++i) {
          if (Contains(reply.failed_member_ids, to_remove[i])) {
            failed.push_back(listed_members[i]);
          } else {
            success.push_back(listed_members[i]);
          }
        }
        // A member id that was not asked for has no player in the request to report, so it only
        // goes to the log.
        for (uint64_t mem_id : reply.failed_member_ids) {
          if (!Contains(to_remove, mem_id)) {
            VELK_LOG_WARNING(
                "[Voice][RemoveUsers]failed member {} was not asked for",
                mem_id);
          }
        }
        // The own leave is sent only after the reply for the others, so their removal is requested
        // while this player is still in the channel. LeaveAndReport then fires the one result
        // event for both steps.
        if (self_listed) {
          self->LeaveAndReport(success, failed, user_data, reason);
        } else {
          self->FireRemoveResult(a, user_data, success, failed);
        }
      });
  if (sent != kSuccess) {
    // The refusal reaches the game twice: as this event, with all the others failed, and as the
    // return value.
    FireRemoveResult(sent, user_data, {}, all);
  }
  return sent;
}

// Closing is a removal of all members with the reason ChannelClosed. The own player is normally
// among them, so it ends in the own leave. AsyncRemoveUsers checks the ownership.
VelkResult VelkVoiceChannel::Pimpl::CloseChannel() {
  VELK_LOG_TRACE("[Voice][CloseChannel]called");
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  if (!HasReceivedMember()) return kErrorVoiceMemberListNotReceived;
  std::vector<uint64_t> everyone;
  {
    // The lock ends with this block because AsyncRemoveUsers takes it again.
    std::lock_guard<std::mutex> hold(member_lock_);
    for (const ZPVoiceMember& member : members_) {
      everyone.push_back(member.user_info);
    }
  }
  return AsyncRemoveUsers(everyone, kVelkVoiceChannelLeaveReasonChannelClosed,
                          VelkString());
}

// The flag follows the reply and not the call: until the voice client agrees, IsSelfSpeaking gives
// the old value. A failure after the send is only logged, and no event is fired in either case.
VelkResult VelkVoiceChannel::Pimpl::SetSelfSpeaking(bool speaking) {
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  ZPVoiceStartSpeakingRequest request;
  request.id = channel_id_.load();
  request.start = speaking;
  auto self = shared_from_this();
  return protocol_->Send(
      request, [self, speaking](ZPVoiceStartSpeakingResult& reply) {
        if (reply.parsed && reply.ok) {
          std::lock_guard<std::mutex> hold(self->speaking_lock_);
          self->self_speaking_ = speaking;
        } else {
          VELK_LOG_ERROR("[Voice][SetSelfSpeaking]Failed with {}",
                         ZPVoiceReplyResult(reply));
        }
      });
}

bool VelkVoiceChannel::Pimpl::IsSelfSpeaking() {
  std::lock_guard<std::mutex> hold(speaking_lock_);
  return self_speaking_;
}

// Sets a speaking limit for each listed player and tells the game only if a limit really changed.
VelkResult VelkVoiceChannel::Pimpl::AsyncSetUsersSpeakingState(
    const VelkArray<VelkVoiceChannelUserSpeakingState>& states,
    const VelkString& user_data) {
  if (IsBroken()) return kErrorVoiceNetworkBroken;
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  if (states.size() == 0) return kErrorInvalidParam;
  if (!HasReceivedMember()) return kErrorVoiceMemberListNotReceived;
  ZPVoiceSetUsersSpeakStateRequest request;
  request.id = channel_id_.load();
  {
    // The lock covers only the translation from players to member ids. It must be free before
    // Send, because the reply handler takes it and may run before Send returns.
    std::lock_guard<std::mutex> hold(member_lock_);
    for (uint32_t i = 0; i < states.size(); ++i) {
      const VelkVoiceChannelUserSpeakingState& state = states.Item(i);
      auto member = std::find_if(
          members_.begin(), members_.end(),
          [&](const auto& m) { return m.user_info == state.user_id.id; });
      // A player who is not a member is logged and left out; the others are still sent.
      if (member == members_.end()) {
        VELK_LOG_WARNING(
            "[Voice][AsyncSetUsersSpeakingState]cannot find id = {}",
            state.user_id.id);
        continue;
      }
      request.members.emplace_back(member->mem_id, state.speaking_limit);
    }
  }
  auto self = shared_from_this();
  // The handler needs the pairs to update the members once the voice client has agreed, as the
  // stored limits are not touched before that.
  const auto sent_pairs = request.members;
  return protocol_->Send(request, [self, sent_pairs, user_data](
                                      ZPVoiceSetUsersSpeakStateResult& reply) {
    // A refusal after the send is only logged; the game gets no event for it.
    if (!reply.parsed || !reply.ok) {
      VELK_LOG_ERROR("[Voice][AsyncSetUsersSpeakingState]Failed with {}",
                     ZPVoiceReplyResult(reply));
      return;
    }
    auto* event = new velk_event::VoiceChannelUsersSpeakingStateChangedEvent();
    bool changed = false;
    {
      std::lock_guard<std::mutex> hold(self->member_lock_);
      for (const auto& [mem_id, limit] : sent_pairs) {
        auto member = std::find_if(
            self->members_.begin(), self->members_.end(),
            [mem_id = mem_id](const auto& m) { return m.mem_id == mem_id; });
        // The member may have left between the request and the reply.
        if (member == self->members_.end()) continue;
        // Compared before the next line overwrites the old limit. Setting a limit to the value it
        // already has therefore changes nothing.
        if (member->speaking_limit != limit) changed = true;
        member->speaking_limit = limit;
      }
      // The event lists every member with the current limit and not just those that were asked
      // for.
      for (const ZPVoiceMember& member : self->members_) {
        VelkVoiceChannelUserSpeakingState state;
        state.user_id = VelkID(member.user_info);
        state.speaking_limit = member.speaking_limit;
        event->users_speaking_state.push_back(state);
      }
    }
    if (!changed) {
      // The event was filled in while the lock was held. It has not been passed to Fire, so it
      // still has to be deleted here.
      delete event;
      return;
    }
    event->voice_channel_id = VelkVoiceChannelID(self->channel_id_.load());
    self->Fire(event, kSuccess, user_data);
  });
}

VelkResult VelkVoiceChannel::Pimpl::GetUsersSpeakingState(
    VelkArray<VelkVoiceChannelUserSpeakingState>* states) {
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  if (states == nullptr) return kErrorInvalidParam;
  if (!HasReceivedMember()) return kErrorVoiceMemberListNotReceived;
  states->clear();
  std::lock_guard<std::mutex> hold(member_lock_);
  for (const ZPVoiceMember& member : members_) {
    VelkVoiceChannelUserSpeakingState state;
    state.user_id = VelkID(member.user_info);
    state.speaking_limit = member.speaking_limit;
    states->push_back(state);
  }
  return kSuccess;
}

// Either array may be null if the caller does not want that half, but not both. Ids are added to
// what the arrays already hold; unlike in GetUsers, they are not cleared first.
VelkResult VelkVoiceChannel::Pimpl::GetSpeakingUsers(
    VelkArray<VelkID>* speaking, VelkArray<VelkID>* not_speaking) {
  if (speaking == nullptr && not_speaking == nullptr) return kErrorInvalidParam;
  if (!IsInChannel()) return kErrorVoiceChannelNotJoined;
  if (!HasReceivedMember()) return kErrorVoiceMemberListNotReceived;
  std::lock_guard<std::mutex> hold(member_lock_);
  for (const ZPVoiceMember& member : members_) {
    VelkArray<VelkID>* into = member.speaking ? speaking : not_speaking;
    if (into != nullptr) into->push_back(VelkID(member.user_info));
  }
  return kSuccess;
}

bool VelkVoiceChannel::Pimpl::IsOwner() {
  const uint64_t owner = owner_id_.load();
  VELK_LOG_TRACE("[Voice][IsOwner]owner_velk_id = {}, velk_id = {}", owner,
                 velk_id_);
  // An unknown owner, stored as 0, matches nobody.
  return owner != 0 && owner == velk_id_;
}

// The notice brings the full member list, which replaces the old one. Limits and speaking flags
// known for members who stay are carried over by member id, and new members keep what the notice
// says.
void VelkVoiceChannel::Pimpl::OnMembersChanged(
    const ZPVoiceRoomUserChangedNotify& notify) {
  auto* event = new velk_event::VoiceChannelMemeberChangedEvent();
  {
    std::lock_guard<std::mutex> hold(member_lock_);
    std::vector<ZPVoiceMember> old = std::move(members_);
    // Marks old entries already matched, so that each is carried over at most once even if a
    // member id appears twice.
    std::vector<bool> used(old.size(), false);
    members_ = notify.members;
    for (ZPVoiceMember& member : members_) {
      for (size_t i = 0; i < old.size(); ++i) {
        if (used[i] || old[i].mem_id != member.mem_id) continue;
        member.speaking_limit = old[i].speaking_limit;
        member.speaking = old[i].speaking;
        used[i] = true;
        break;
      }
      // The owner changes only when the notice marks a member as admin. Without such a member the
      // last known owner stays.
      if (member.admin) owner_id_ = member.user_info;
      event->member_ids.push_back(VelkID(member.user_info));
    }
  }
  VELK_LOG_TRACE(
      "[Voice][ZPVoiceRoomUserChangedNotify]owner_velk_id = {}, velk_id = {}",
      owner_id_.load(), velk_id_);
  event->voice_channel_id = VelkVoiceChannelID(channel_id_.load());
  // The lock has been released, so a game that calls GetUsers from its handler does not block
  // itself.
  Fire(event, kSuccess, VelkString());
}

void VelkVoiceChannel::Pimpl::OnMemberSpeakingChanged(
    const ZPVoiceUserStatusChangedNotify& notify) {
  auto* event = new velk_event::VoiceChannelSpeakingUsersChangedEvent();
  {
    std::lock_guard<std::mutex> hold(member_lock_);
    for (ZPVoiceMember& member : members_) {
      // A member id that is not in the list changes nothing, but the event is still fired with the
      // lists as they are.
      if (member.mem_id == notify.mem_id) {
        member.speaking = notify.speaking;
        break;
      }
    }
    // The event carries all members, split into speakers and others, so the game need not keep
    // count of single changes.
    for (const ZPVoiceMember& member : members_) {
      (member.speaking ? event->speaking_users : event->not_speaking_users)
          .push_back(VelkID(member.user_info));
    }
  }
  event->voice_channel_id = VelkVoiceChannelID(channel_id_.load());
  Fire(event, kSuccess, VelkString());
}

// The voice client has already taken the player out, so nothing is sent. Members and state are
// brought up to date before the event, so a game that asks from its handler sees the channel as
// left.
void VelkVoiceChannel::Pimpl::OnRemovedFromChannel(
    const ZPVoiceUserRemovedNotify& notify) {
  ResetMembers();
  SetJoinState(kVelkVoiceChannelJoinStateLeft);
  auto* event = new velk_event::LeaveVoiceChannelResult();
  event->voice_channel_id = VelkVoiceChannelID(channel_id_.load());
  // The notice's type is passed on as the reason, so the game can tell this from its own leave,
  // which gives the reason Left.
  event->reason = notify.type;
  Fire(event, kSuccess, VelkString());
}

// The handle.

VelkVoiceChannel::VelkVoiceChannel(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkVoiceChannel::~VelkVoiceChannel() = default;

int32_t VelkVoiceChannel::Release() {
  // The result is not needed. If a leave was sent, its handler holds the implementation, which
  // therefore outlives this handle until the reply comes.
  if (pimpl_) pimpl_->AsyncLeaveVoiceChannel(VelkString(), true);
  // The handle must have been made with new, and nothing of it may be used after this line.
  delete this;
  return 0;
}

VelkVoiceChannelID VelkVoiceChannel::GetVoiceChannelID() {
  return pimpl_ ? VelkVoiceChannelID(pimpl_->ChannelId())
                : VelkVoiceChannelID();
}

const VelkString& VelkVoiceChannel::GetVoiceChannelName() {
  // The method returns a reference, so the empty answer has to be a member that lives as long as
  // the handle and not a temporary.
  return pimpl_ ? pimpl_->Name() : empty_name_;
}

VelkVoiceChannelJoinState VelkVoiceChannel::GetJoinState() {
  // Without an implementation the state is None, as for a channel nobody has tried to join.
  return pimpl_ ? pimpl_->GetJoinState() : kVelkVoiceChannelJoinStateNone;
}

VelkResult VelkVoiceChannel::AsyncJoinVoiceChannel(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncJoinVoiceChannel, user_data);
}

VelkResult VelkVoiceChannel::AsyncLeaveVoiceChannel(
    const VelkString& user_data) {
  // false marks a leave the game asked for, so the answer that the channel was not joined is
  // reported by an event too.
  return ForwardOr(pimpl_, &Pimpl::AsyncLeaveVoiceChannel, user_data, false);
}

VelkResult VelkVoiceChannel::GetUsers(VelkArray<VelkID>* user_list) {
  return ForwardOr(pimpl_, &Pimpl::GetUsers, user_list);
}

namespace {
// Turns the public list into the plain ids that the implementation works with, in the same order.
std::vector<uint64_t> IdsOf(const VelkArray<VelkID>& list) {
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < list.size(); ++i) ids.push_back(list.Item(i).id);
  return ids;
}
}  // namespace

VelkResult VelkVoiceChannel::AsyncAddUsers(const VelkArray<VelkID>& user_list,
                                           const VelkString& user_data) {
  // Players invited by the game are asked whether they want to join.
  return ForwardOr(pimpl_, &Pimpl::AsyncAddUsers, IdsOf(user_list),
                   kZPVoiceInviteKindAsk, user_data);
}

// Told apart from the public overload by the list type alone. The implementation is the same, but
// with the kind that joins without asking.
VelkResult VelkVoiceChannel::AsyncAddUsers(
    const std::vector<uint64_t>& user_list) {
  return ForwardOr(pimpl_, &Pimpl::AsyncAddUsers, user_list,
                   kZPVoiceInviteKindAutoJoin, VelkString());
}

VelkResult VelkVoiceChannel::AsyncRemoveUsers(
    const VelkArray<VelkID>& user_list, const VelkString& user_data) {
  // The fixed reason tells a removal by the owner from the closing of the channel, which goes
  // through the same method.
  return ForwardOr(pimpl_, &Pimpl::AsyncRemoveUsers, IdsOf(user_list),
                   kVelkVoiceChannelLeaveReasonRemoved, user_data);
}

VelkResult VelkVoiceChannel::CloseChannel() {
  return ForwardOr(pimpl_, &Pimpl::CloseChannel);
}

VelkResult VelkVoiceChannel::SetSelfSpeaking(bool speaking) {
  return ForwardOr(pimpl_, &Pimpl::SetSelfSpeaking, speaking);
}

bool VelkVoiceChannel::IsSelfSpeaking() {
  return ForwardOr(pimpl_, &Pimpl::IsSelfSpeaking);
}

VelkResult VelkVoiceChannel::AsyncSetUsersSpeakingState(
    const VelkArray<VelkVoiceChannelUserSpeakingState>& states,
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSetUsersSpeakingState, states,
                   user_data);
}

VelkResult VelkVoiceChannel::GetUsersSpeakingState(
    VelkArray<VelkVoiceChannelUserSpeakingState>* states) {
  return ForwardOr(pimpl_, &Pimpl::GetUsersSpeakingState, states);
}

VelkResult VelkVoiceChannel::GetSpeakingUsers(
    VelkArray<VelkID>* speaking_users, VelkArray<VelkID>* not_speaking_users) {
  return ForwardOr(pimpl_, &Pimpl::GetSpeakingUsers, speaking_users,
                   not_speaking_users);
}

// Without an implementation nobody is the owner.
bool VelkVoiceChannel::IsOwner() { return pimpl_ ? pimpl_->IsOwner() : false; }

void VelkVoiceChannel::SuppressEvents() {
  // Affects the shared implementation, so it holds for every handle on the same channel.
  ForwardOr(pimpl_, &Pimpl::SuppressEvents);
}

}  // namespace velk
