// A stand-in for the platform's voice client behind the cross channel
// (application id 104013): it keeps channels (ids past 2^32), members and the
// local player's channel, answers every request with its "UserData" and a
// "ReturnValue" from that state (-6 naming the joined channel, -4 outside
// one), and sends the notices 21 (members), 33 (speaking) and 18 (removal).
// Scripts bend it; every request is journaled. No real voice runs.
#ifndef VELK_SANDBOX_CROSS_API_VOICE_CLIENT_STANDIN_H_
#define VELK_SANDBOX_CROSS_API_VOICE_CLIENT_STANDIN_H_

#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::sandbox {

inline constexpr uint32_t kVoiceClientAppId = 104013;

// Request from any thread; messages are delivered in order on the
// stand-in's own thread. `lock_` guards everything but the thread.
//
// Several players may share it (the sandbox's voice client of a run): each
// is a session of its own with its own delivery, and the channels, members
// and notices are common to all. Session 0 is the one the constructor names;
// the scripts below act for it.
class VoiceClientStandin {
 public:
  using Deliver = std::function<void(
      uint32_t app_id, const std::string& command, const std::string& param)>;

  explicit VoiceClientStandin(Deliver deliver);
  ~VoiceClientStandin();
  VoiceClientStandin(const VoiceClientStandin&) = delete;
  VoiceClientStandin& operator=(const VoiceClientStandin&) = delete;

  // One message the SDK sent; answered later on the delivery thread.
  void Request(const std::string& command, const std::string& param) {
    Request(0, command, param);
  }
  // Another player: its session id, for its requests.
  int Connect(Deliver deliver);
  // The player is gone: it leaves the channel it was in (the others hear
  // of it) and nothing more goes to it.
  void Disconnect(int session);
  void Request(int session, const std::string& command,
               const std::string& param);

  // Scripts.
  // Puts another player into a channel (notice 21 when the local player is
  // in it).
  void AddMember(uint64_t channel, uint64_t mem_id, uint64_t velk_id,
                 bool admin);
  void RemoveMember(uint64_t channel, uint64_t mem_id);
  // The next answer to `command` (a request name) carries this ReturnValue
  // text (and, for -6, the joined channel as the state has it).
  void ForceReturnValue(const std::string& command, const std::string& value);
  // The next request of `command` gets no answer / two identical answers /
  // a parameter that is not JSON.
  void Withhold(const std::string& command);
  void Double(const std::string& command);
  void AnswerWithoutJson(const std::string& command);
  // The next RemoveUser keeps the member `mem_id` and lists it as failed.
  void KeepOnRemoval(uint64_t mem_id);
  // Notices 22 and 23.
  void ReportNetwork(bool broken);
  // Notice 18: the local player removed from `channel` by `kicker`.
  void RemoveLocalPlayer(uint64_t channel, int32_t type, uint64_t kicker);
  // Notice 33 for a member.
  void ReportSpeaking(uint64_t channel, uint64_t mem_id, const char* status);
  // Any message, as the voice client would send it.
  void Send(const std::string& command, const std::string& param);

  // Every request so far: {"command", "param"} (param parsed when JSON).
  std::vector<Json::Value> Journal();
  size_t CountOf(const std::string& command);
  // Waits until every queued message has been delivered.
  void WaitIdle();
  uint64_t JoinedChannel();
  uint64_t MemberIdOf(uint64_t channel, uint64_t velk_id);

 private:
  struct Member {
    uint64_t mem_id = 0;
    uint64_t velk_id = 0;
    bool admin = false;
  };
  struct Channel {
    std::vector<Member> members;
    bool created_here = false;
  };

  struct Session {
    Deliver deliver;
    uint64_t joined = 0;
    uint64_t velk_id = 0;
    uint64_t mem_id = 0;
  };
  struct Outgoing {
    int session;
    std::string command;
    std::string param;
  };

  void Answer(Session& me, int session, const std::string& command,
              const Json::Value& request);
  void Queue(int session, const std::string& command, const std::string& param);
  // To every session in `channel`.
  void QueueToChannel(uint64_t channel, const std::string& command,
                      const std::string& param);
  void QueueMembers(uint64_t channel);
  // Notice 18 to the session of member `mem_id` of `channel`, if any.
  void KickSession(uint64_t channel, uint64_t mem_id, const std::string& type,
                   uint64_t kicker_mem_id, uint64_t kicker_velk_id);
  uint64_t MemberIdOfLocked(uint64_t channel, uint64_t velk_id);
  Json::Value Reply(const Json::Value& request, int return_value);
  void Run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<int, Session> sessions_;
  int next_session_ = 1;
  std::deque<Outgoing> outbox_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::vector<Json::Value> journal_;
  std::map<uint64_t, Channel> channels_;
  uint64_t next_channel_ = (1ull << 32) + 1;
  uint64_t next_mem_id_ = 7001;
  std::string speak_key_ = "84";
  std::string speaker_enable_ = "1";
  std::map<std::string, std::string> forced_;
  std::map<std::string, int> withheld_;
  std::map<std::string, int> doubled_;
  std::map<std::string, int> not_json_;
  std::vector<uint64_t> kept_on_removal_;
  std::thread thread_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_CROSS_API_VOICE_CLIENT_STANDIN_H_
