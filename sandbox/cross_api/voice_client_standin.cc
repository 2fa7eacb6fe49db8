/*
 * Plays a voice client in memory for several sessions that share channels, members and speaker
 * settings. A request is parsed and journaled, may be swallowed or spoiled as a test arranged, and
 * otherwise changes the shared state and puts its reply and notices into one outbox. A single
 * thread takes the outbox in order and calls each session's callback with the lock released, so a
 * request can return before its answer is delivered; WaitIdle closes that gap. One mutex guards
 * all of the state, and the private helpers expect their caller to hold it.
 */
#include "sandbox/cross_api/voice_client_standin.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace velk::sandbox {
namespace {

std::string Line(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// Ids travel as two decimal strings of 32 bits each: IDLow "5" with IDHigh "1" is 5 + 4294967296 =
// 4294967301. A missing or unreadable half counts as 0, and id 0 stands for no channel.
uint64_t IdOf(const Json::Value& request) {
  if (!request.isObject()) return 0;
  const uint64_t low =
      std::strtoull(request.get("IDLow", "0").asString().c_str(), nullptr, 10);
  const uint64_t high =
      std::strtoull(request.get("IDHigh", "0").asString().c_str(), nullptr, 10);
  return low + (high << 32);
}

// The reverse of IdOf: 4294967301 is written as "5" and "1". The cast to 32 bits drops the upper
// half.
void PutId(Json::Value* value, const char* low, const char* high, uint64_t id) {
  (*value)[low] = std::to_string(static_cast<uint32_t>(id));
  (*value)[high] = std::to_string(static_cast<uint32_t>(id >> 32));
}

// The result name of a request: its number plus one, as the table has it.
std::string ResultName(const std::string& request) {
  static const std::map<std::string, std::string> kResults = {
      {"ZPVOICE_RQ_CMD_SET_GAMEINFO", "ZPVOICE_QR_CMD_SET_GAMEINFO_RESULT"},
      {"ZPVOICE_RQ_CMD_GET_GROUP_ID", "ZPVOICE_QR_CMD_GET_GROUP_ID"},
      {"ZPVOICE_RQ_CMD_ENTER_ROOM", "ZPVOICE_QR_CMD_ENTER_ROOM_RESULT"},
      {"ZPVOICE_RQ_CMD_EXIT_ROOM", "ZPVOICE_QR_CMD_EXIT_ROOM_RESULT"},
      {"ZPVOICE_RQ_CMD_GET_SPEAKER_STATE", "ZPVOICE_QR_CMD_GET_SPEAKER_STATE"},
      {"ZPVOICE_RQ_CMD_SET_SPEAKER_STATE", "ZPVOICE_QR_CMD_SET_SPEAKER_STATE"},
      {"ZPVOICE_RQ_CMD_REMOVE_USER", "ZPVOICE_QR_CMD_REMOVE_USER"},
      {"ZPVOICE_RQ_CMD_SET_DEFAULT_KEY",
       "ZPVOICE_QR_CMD_SET_DEFAULT_KEY_RESULT"},
      {"ZPVOICE_RQ_CMD_GET_DEFAULT_KEY",
       "ZPVOICE_QR_CMD_GET_DEFAULT_KEY_RESULT"},
      {"ZPVOICE_RQ_CMD_SET_DISABLED_MEMBER_LIST",
       "ZPVOICE_QR_CMD_SET_DISABLED_MEMBER_LIST_RESULT"},
      {"ZPVOICE_RQ_CMD_SHOWUI", "ZPVOICE_QR_CMD_SHOWUI_RESULT"},
      {"ZPVOICE_RQ_CMD_START_SPEAKING", "ZPVOICE_RQ_CMD_START_SPEAKING_RESULT"},
  };
  // A command without an entry is answered under its own name, so it still gets a reply.
  auto found = kResults.find(request);
  return found == kResults.end() ? request : found->second;
}

}  // namespace

VoiceClientStandin::VoiceClientStandin(Deliver deliver) {
  // Session 0 must exist before the thread starts, since the thread reads sessions_ and this line
  // takes no lock.
  sessions_[0].deliver = std::move(deliver);
  thread_ = std::thread([this] { Run(); });
}

int VoiceClientStandin::Connect(Deliver deliver) {
  std::lock_guard<std::mutex> hold(lock_);
  // Numbers only count up, so a late request with the number of a closed session cannot land in a
  // newer one.
  const int session = next_session_++;
  sessions_[session].deliver = std::move(deliver);
  return session;
}

void VoiceClientStandin::Disconnect(int session) {
  std::unique_lock<std::mutex> hold(lock_);
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  // A copy, because the erase below destroys the session while its channel and member id are still
  // needed.
  const Session gone = found->second;
  sessions_.erase(found);
  // Drops what was queued for the session, so nothing new is delivered to it after this.
  std::erase_if(outbox_,
                [session](const Outgoing& o) { return o.session == session; });
  if (gone.joined != 0) {
    std::erase_if(channels_[gone.joined].members,
                  [&](const Member& m) { return m.mem_id == gone.mem_id; });
    QueueMembers(gone.joined);
  }
  // A delivery to it may be under way: it ends before this call does.
  idle_.wait(hold, [this] { return !delivering_; });
}

VoiceClientStandin::~VoiceClientStandin() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock, so the thread cannot miss it between testing its condition and going to
    // sleep. Entries still in the outbox are dropped, as Run looks at this flag first.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void VoiceClientStandin::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !outbox_.empty(); });
    if (stopping_) return;
    Outgoing out = std::move(outbox_.front());
    outbox_.pop_front();
    auto to = sessions_.find(out.session);
    if (to == sessions_.end()) {
      // The dropped entry may have been the last one, and WaitIdle would sleep on without this
      // call.
      idle_.notify_all();
      continue;
    }
    // Copied, because Disconnect may erase the session while the lock is released.
    Deliver deliver = to->second.deliver;
    // Set before the lock is released, so that Disconnect and WaitIdle see the delivery although
    // its entry has left the outbox.
    delivering_ = true;
    // The callback runs without the lock, so it may call Request or another locking method without
    // a deadlock.
    hold.unlock();
    if (deliver) deliver(kVoiceClientAppId, out.command, out.param);
    hold.lock();
    delivering_ = false;
    idle_.notify_all();
  }
}

void VoiceClientStandin::WaitIdle() {
  std::unique_lock<std::mutex> hold(lock_);
  // An empty outbox alone is not enough, since the last entry is taken out before its callback
  // runs.
  idle_.wait(hold, [this] { return outbox_.empty() && !delivering_; });
}

void VoiceClientStandin::Queue(int session, const std::string& command,
                               const std::string& param) {
  outbox_.push_back({session, command, param});
  wake_.notify_all();
}

void VoiceClientStandin::QueueToChannel(uint64_t channel,
                                        const std::string& command,
                                        const std::string& param) {
  for (const auto& [id, session] : sessions_) {
    // Sessions outside a channel have joined 0, so without the test for 0 a notice for channel 0
    // would go to all of them.
    if (channel != 0 && session.joined == channel) Queue(id, command, param);
  }
}

// Reaches session 0 alone; sessions made by Connect do not see it.
void VoiceClientStandin::Send(const std::string& command,
                              const std::string& param) {
  std::lock_guard<std::mutex> hold(lock_);
  Queue(0, command, param);
}

Json::Value VoiceClientStandin::Reply(const Json::Value& request,
                                      int return_value) {
  Json::Value reply(Json::objectValue);
  reply["UserData"] = request.get("UserData", "");
  reply["ReturnValue"] = std::to_string(return_value);
  // The ids are copied as the request wrote them. GET_GROUP_ID replaces them with the new
  // channel's afterwards.
  if (request.isMember("IDLow")) {
    reply["IDLow"] = request["IDLow"];
    reply["IDHigh"] = request.get("IDHigh", "0");
  }
  return reply;
}

// Sends the full list, not the change, to the sessions that are in the channel now. Callers
// therefore update members and joined first: one who has left gets no list, and one who has
// entered finds itself in it.
void VoiceClientStandin::QueueMembers(uint64_t channel) {
  Json::Value notice(Json::objectValue);
  PutId(&notice, "IDLow", "IDHigh", channel);
  Json::Value list(Json::arrayValue);
  for (const Member& member : channels_[channel].members) {
    Json::Value entry(Json::objectValue);
    entry["MemID"] = std::to_string(member.mem_id);
    entry["UserInfo"] = std::to_string(member.velk_id);
    entry["Admin"] = member.admin ? "1" : "0";
    list.append(entry);
  }
  notice["MemberList"] = list;
  QueueToChannel(channel, "ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED",
                 Line(notice));
}

void VoiceClientStandin::Request(int session, const std::string& command,
                                 const std::string& param) {
  Json::Value request;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(param);
  // Parsing needs no shared state and is done before the lock is taken.
  const bool parsed = Json::parseFromStream(builder, in, &request, &errors) &&
                      request.isObject();
  std::lock_guard<std::mutex> hold(lock_);
  auto me = sessions_.find(session);
  if (me == sessions_.end()) return;
  Json::Value line;
  line["command"] = command;
  // A parameter that is not a JSON object is journaled as plain text and then gets no answer.
  line["param"] = parsed ? request : Json::Value(param);
  journal_.push_back(line);
  if (!parsed) return;
  // Each Withhold call swallows one request: after two calls the first two go unanswered and the
  // third is handled. A swallowed request is in the journal but changes no channel.
  if (auto it = withheld_.find(command); it != withheld_.end()) {
    if (--it->second == 0) withheld_.erase(it);
    return;
  }
  // Looked at after withheld_, so a swallowed request does not use up this count. The request
  // itself is not carried out either.
  if (auto it = not_json_.find(command); it != not_json_.end()) {
    if (--it->second == 0) not_json_.erase(it);
    Queue(session, ResultName(command), "{not json");
    return;
  }
  Answer(me->second, session, command, request);
}

void VoiceClientStandin::Answer(Session& me, int session,
                                const std::string& command,
                                const Json::Value& request) {
  const uint64_t id = IdOf(request);
  Json::Value reply;
  std::vector<std::string> after;  // notices queued behind the reply
  if (command == "ZPVOICE_RQ_CMD_GET_GROUP_ID") {
    const uint64_t made = next_channel_++;
    // Marks the channel so that the first session to enter becomes its admin.
    channels_[made].created_here = true;
    reply = Reply(request, 0);
    PutId(&reply, "IDLow", "IDHigh", made);
  } else if (command == "ZPVOICE_RQ_CMD_ENTER_ROOM") {
    // A session is in one channel at a time. The refusal names the channel it is in, even when it
    // asked for that same one.
    if (me.joined != 0) {
      reply = Reply(request, -6);
      PutId(&reply, "JoinedIDLow", "JoinedIDHigh", me.joined);
    } else {
      me.velk_id = std::strtoull(
          request.get("UserInfo", "0").asString().c_str(), nullptr, 10);
      Channel& channel = channels_[id];
      // In a channel made by GET_GROUP_ID the admin place goes to whoever enters while it is
      // vacant. Members already inside are not promoted when the admin leaves.
      const bool has_admin =
          std::any_of(channel.members.begin(), channel.members.end(),
                      [](const Member& m) { return m.admin; });
      me.mem_id = next_mem_id_++;
      channel.members.push_back(
          {me.mem_id, me.velk_id, channel.created_here && !has_admin});
      me.joined = id;
      reply = Reply(request, 0);
      after.push_back("members");
    }
  } else if (command == "ZPVOICE_RQ_CMD_EXIT_ROOM") {
    // The test for 0 is needed because a session outside any channel has joined 0 and would match
    // a request without an id.
    if (me.joined != id || id == 0) {
      reply = Reply(request, -4);
    } else {
      std::erase_if(channels_[id].members,
                    [&me](const Member& m) { return m.mem_id == me.mem_id; });
      me.joined = 0;
      reply = Reply(request, 0);
      after.push_back("members");  // to those who stay
    }
  } else if (command == "ZPVOICE_RQ_CMD_REMOVE_USER") {
    if (me.joined != id || id == 0) {
      reply = Reply(request, -4);
    } else {
      // Removal can succeed in part: for members 5 and 6 with 6 marked by KeepOnRemoval, 5 is
      // erased, 6 is listed in FailedMemList and ReturnValue is still 0. Unknown ids are listed
      // the same way.
      Json::Value failed(Json::arrayValue);
      auto& members = channels_[id].members;
      for (const Json::Value& entry : request["MemberList"]) {
        const uint64_t mem_id = std::strtoull(
            entry.get("MemID", "0").asString().c_str(), nullptr, 10);
        auto found =
            std::find_if(members.begin(), members.end(),
                         [&](const Member& m) { return m.mem_id == mem_id; });
        if (found == members.end() ||
            std::find(kept_on_removal_.begin(), kept_on_removal_.end(),
                      mem_id) != kept_on_removal_.end()) {
          Json::Value miss(Json::objectValue);
          miss["MemID"] = std::to_string(mem_id);
          failed.append(miss);
        } else {
          members.erase(found);
          // Queues the kick notice at once, so it goes out ahead of the reply and the new member
          // list.
          KickSession(id, mem_id, request.get("Type", "2").asString(),
                      me.mem_id, me.velk_id);
        }
      }
      // The marks last for one removal request, whether or not it named those members.
      kept_on_removal_.clear();
      reply = Reply(request, 0);
      reply["Type"] = request.get("Type", "");
      reply["FailedMemList"] = failed;
      after.push_back("members");
    }
  } else if (command == "ZPVOICE_RQ_CMD_GET_SPEAKER_STATE") {
    reply = Reply(request, 0);
    reply["Enable"] = speaker_enable_;
  } else if (command == "ZPVOICE_RQ_CMD_SET_SPEAKER_STATE") {
    // One value for all sessions: what one sets, another reads. The speak key works the same way.
    speaker_enable_ = request.get("Enable", "1").asString();
    reply = Reply(request, 0);
  } else if (command == "ZPVOICE_RQ_CMD_SET_DEFAULT_KEY") {
    speak_key_ = request.get("SpeakKey", speak_key_).asString();
    reply = Reply(request, 0);
  } else if (command == "ZPVOICE_RQ_CMD_GET_DEFAULT_KEY") {
    reply = Reply(request, 0);
    reply["SpeakKey"] = speak_key_;
  } else if (command == "ZPVOICE_RQ_CMD_START_SPEAKING") {
    if (me.joined != id || id == 0) {
      reply = Reply(request, -4);
    } else {
      reply = Reply(request, 0);
      after.push_back(request.get("Start", "0").asString() == "1" ? "speak1"
                                                                  : "speak0");
    }
  } else {
    reply = Reply(request, 0);  // game info, limits, overlay
  }
  // A forced value is used once. It changes only the reply, since the branch above has already run
  // and its changes to channels and sessions stay. The notices in after are dropped; a kick notice
  // is already queued and still goes out.
  if (auto it = forced_.find(command); it != forced_.end()) {
    reply["ReturnValue"] = it->second;
    if (it->second == "-6" && me.joined != 0) {
      PutId(&reply, "JoinedIDLow", "JoinedIDHigh", me.joined);
    }
    forced_.erase(it);
    after.clear();
  }
  const std::string text = Line(reply);
  // The reply is queued before the notices below, so the asking session learns its result before
  // it sees the member list or speaking state that follows from it.
  Queue(session, ResultName(command), text);
  // The second copy follows directly with the same text, once for each Double call.
  if (auto it = doubled_.find(command); it != doubled_.end()) {
    if (--it->second == 0) doubled_.erase(it);
    Queue(session, ResultName(command), text);
  }
  for (const std::string& notice : after) {
    if (notice == "members") {
      QueueMembers(id);
    } else {
      Json::Value speaking(Json::objectValue);
      PutId(&speaking, "IDLow", "IDHigh", id);
      speaking["MemID"] = std::to_string(me.mem_id);
      speaking["UserInfo"] = std::to_string(me.velk_id);
      speaking["SpeakingStaus"] = notice == "speak1" ? "1" : "0";
      QueueToChannel(id, "ZPVOICE_QR_CMD_REPORT_TEAM_PLAYER_SPEAK_STATE",
                     Line(speaking));
    }
  }
}

// Members put in by AddMember have no session, so nothing matches and no notice is sent for them.
void VoiceClientStandin::KickSession(uint64_t channel, uint64_t mem_id,
                                     const std::string& type,
                                     uint64_t kicker_mem_id,
                                     uint64_t kicker_velk_id) {
  for (auto& [id, session] : sessions_) {
    if (session.joined != channel || session.mem_id != mem_id) continue;
    Json::Value notice(Json::objectValue);
    PutId(&notice, "IDLow", "IDHigh", channel);
    notice["Type"] = type;
    notice["KickerID"] = std::to_string(kicker_mem_id);
    notice["UserInfo"] = std::to_string(kicker_velk_id);
    notice["WhoWasKickedID"] = std::to_string(session.mem_id);
    notice["WhoWasKickedUserInfo"] = std::to_string(session.velk_id);
    // Clearing joined keeps the removed session out of the member notice that follows and lets it
    // enter a channel again.
    session.joined = 0;
    Queue(id, "ZPVOICE_QR_CMD_NOTIFY_KICK_ROOM", Line(notice));
  }
}

// Adds a member without a session: it shows in the lists sent to others but receives nothing
// itself. Ids are not checked for duplicates.
void VoiceClientStandin::AddMember(uint64_t channel, uint64_t mem_id,
                                   uint64_t velk_id, bool admin) {
  std::lock_guard<std::mutex> hold(lock_);
  channels_[channel].members.push_back({mem_id, velk_id, admin});
  QueueMembers(channel);
}

// Only the member list changes. Unlike a kick, no session leaves the channel and no kick notice is
// sent. The list goes out even if the id was not found.
void VoiceClientStandin::RemoveMember(uint64_t channel, uint64_t mem_id) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(channels_[channel].members,
                [mem_id](const Member& m) { return m.mem_id == mem_id; });
  QueueMembers(channel);
}

void VoiceClientStandin::ForceReturnValue(const std::string& command,
                                          const std::string& value) {
  std::lock_guard<std::mutex> hold(lock_);
  // A second call before the request comes replaces the first value; the counted methods below add
  // up instead.
  forced_[command] = value;
}

void VoiceClientStandin::Withhold(const std::string& command) {
  std::lock_guard<std::mutex> hold(lock_);
  ++withheld_[command];
}

void VoiceClientStandin::Double(const std::string& command) {
  std::lock_guard<std::mutex> hold(lock_);
  ++doubled_[command];
}

void VoiceClientStandin::AnswerWithoutJson(const std::string& command) {
  std::lock_guard<std::mutex> hold(lock_);
  ++not_json_[command];
}

void VoiceClientStandin::KeepOnRemoval(uint64_t mem_id) {
  std::lock_guard<std::mutex> hold(lock_);
  kept_on_removal_.push_back(mem_id);
}

void VoiceClientStandin::ReportNetwork(bool broken) {
  Send(broken ? "ZPVOICE_QR_CMD_NOTIFY_NETWORK_BROKEN"
              : "ZPVOICE_QR_CMD_NOTIFY_NETWORK_RECONNECTED",
       "{}");
}

// Removes the player of session 0 as if `kicker`, given by its velk_id, had done it. Only session
// 0 is told; the others get no new member list.
void VoiceClientStandin::RemoveLocalPlayer(uint64_t channel, int32_t type,
                                           uint64_t kicker) {
  std::lock_guard<std::mutex> hold(lock_);
  Json::Value notice(Json::objectValue);
  PutId(&notice, "IDLow", "IDHigh", channel);
  notice["Type"] = std::to_string(type);
  // Looked up before the erase below, so the id is still found when the kicker is the local
  // player. A kicker who is not in the channel is reported as 0.
  notice["KickerID"] = std::to_string(MemberIdOfLocked(channel, kicker));
  notice["UserInfo"] = std::to_string(kicker);
  Session& local = sessions_[0];
  notice["WhoWasKickedID"] = std::to_string(local.mem_id);
  notice["WhoWasKickedUserInfo"] = std::to_string(local.velk_id);
  std::erase_if(channels_[channel].members,
                [&](const Member& m) { return m.mem_id == local.mem_id; });
  // Joined is cleared only if it is this channel, so a kick from another one leaves the current
  // membership alone.
  if (local.joined == channel) local.joined = 0;
  Queue(0, "ZPVOICE_QR_CMD_NOTIFY_KICK_ROOM", Line(notice));
}

void VoiceClientStandin::ReportSpeaking(uint64_t channel, uint64_t mem_id,
                                        const char* status) {
  std::lock_guard<std::mutex> hold(lock_);
  Json::Value notice(Json::objectValue);
  PutId(&notice, "IDLow", "IDHigh", channel);
  notice["MemID"] = std::to_string(mem_id);
  // Stays 0 when the channel has no such member; the notice is sent all the same.
  uint64_t velk_id = 0;
  for (const Member& m : channels_[channel].members) {
    if (m.mem_id == mem_id) velk_id = m.velk_id;
  }
  notice["UserInfo"] = std::to_string(velk_id);
  notice["SpeakingStaus"] = status;
  Queue(0, "ZPVOICE_QR_CMD_REPORT_TEAM_PLAYER_SPEAK_STATE", Line(notice));
}

std::vector<Json::Value> VoiceClientStandin::Journal() {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns a copy made under the lock, so the caller can read it while requests go on arriving.
  return journal_;
}

// Counts requests as they arrived, including withheld ones and those whose parameter could not be
// parsed.
size_t VoiceClientStandin::CountOf(const std::string& command) {
  std::lock_guard<std::mutex> hold(lock_);
  return std::count_if(journal_.begin(), journal_.end(),
                       [&](const Json::Value& line) {
                         return line["command"].asString() == command;
                       });
}

uint64_t VoiceClientStandin::JoinedChannel() {
  std::lock_guard<std::mutex> hold(lock_);
  return sessions_[0].joined;
}

// For callers that already hold the lock, which std::mutex does not allow them to take again. The
// first match wins, and 0 means the player is not in the channel.
uint64_t VoiceClientStandin::MemberIdOfLocked(uint64_t channel,
                                              uint64_t velk_id) {
  for (const Member& m : channels_[channel].members) {
    if (m.velk_id == velk_id) return m.mem_id;
  }
  return 0;
}

uint64_t VoiceClientStandin::MemberIdOf(uint64_t channel, uint64_t velk_id) {
  std::lock_guard<std::mutex> hold(lock_);
  return MemberIdOfLocked(channel, velk_id);
}

}  // namespace velk::sandbox
