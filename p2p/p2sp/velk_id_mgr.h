// The local ids registered on one relay-server login: the local user, whom
// the login itself registers, and the further ids the game activates for
// P2P. It asks the server to append or remove ids, repeats the request on a
// timer until the server confirms or the attempts run out, and reports each
// change's outcome through the server link.
#ifndef VELK_P2P_P2SP_VELK_ID_MGR_H_
#define VELK_P2P_P2SP_VELK_ID_MGR_H_

#include <cstdint>
#include <functional>
#include <map>

namespace velk::service {

class INatRelayServerMgr;

// How often a change is asked for, read at each use.
struct VelkIdTiming {
  uint32_t interval_ms = 50;  // "velk_id_activate_interval"
  uint32_t count = 10;        // "velk_id_activate_count"
};

// Relay worker thread only; no lock. Virtual only so that test doubles of
// the server link can record the calls of the operation items.
class VelkIdMgr {
 public:
  enum State : int32_t {
    kActivating = 1,
    kActivated = 2,
    kDeactivating = 3,
  };
  struct VelkIdEntry {
    int32_t state = 0;
    uint32_t attempts = 0;  // requests sent for the current change
    uint64_t elapsed = 0;   // ms since the last request or the change
    uint64_t id = 0;
  };

  // Defaults of the timing when none is given.
  explicit VelkIdMgr(std::function<VelkIdTiming()> timing = nullptr);
  virtual ~VelkIdMgr() = default;
  VelkIdMgr(const VelkIdMgr&) = delete;
  VelkIdMgr& operator=(const VelkIdMgr&) = delete;

  // Keeps `link` (not owned; its user-list requests and notifications are
  // used from now on) and starts activating `local_id`, the id the login
  // registers: it is never requested nor reported.
  void Init(INatRelayServerMgr* link, uint64_t local_id);

  // Starts activating the id: an append request for every pending id leaves
  // at once. A repeat for an id that is activated or changing is logged and
  // ignored.
  virtual void AddVelkId(uint64_t id);
  // An activated id is removed with a request at its next due time; an id
  // still changing is dropped silently (nothing sent, nothing reported).
  virtual void DeleteVelkId(uint64_t id);

  // The server confirmed an append: the id (when it was changing) becomes
  // activated and OnVelkIdActivated(id, 0) is reported unless it is the local
  // id. False for an id that was not changing (a late or unknown answer).
  bool SetActivated(uint64_t id);
  // The server confirmed a removal: the id is forgotten and
  // OnVelkIdDeactivated(id, 0) reported unless it is the local id. False for
  // an id that was not changing.
  bool SetDeactivated(uint64_t id);

  // The retry timer. Every changing id but the local one gains `elapsed_ms`;
  // one that is due (interval reached, or `force`) is requested once more,
  // or, with its attempts used up, forgotten and reported with result 1 (a
  // failed activation as OnVelkIdDeactivated, a failed removal as
  // OnVelkIdActivated). One append and one remove request carry all due ids.
  // Nothing before Init.
  void OnUpdate(uint64_t elapsed_ms, bool force);
  // The ms of ticks still needed before OnUpdate requests or gives up an id
  // (0: at the next); UINT64_MAX while no id but the local one changes, or
  // before Init.
  uint64_t MsUntilDue() const;

  // True for an activated id; otherwise `*pending` (when given) tells
  // whether the id is changing.
  bool IsActivated(uint64_t id, bool* pending) const;
  uint64_t local_id() const { return local_id_; }
  const std::map<uint64_t, VelkIdEntry>& activated() const {
    return activated_;
  }
  const std::map<uint64_t, VelkIdEntry>& transition() const {
    return transition_;
  }

 private:
  std::map<uint64_t, VelkIdEntry> activated_;
  std::map<uint64_t, VelkIdEntry> transition_;
  INatRelayServerMgr* link_ = nullptr;
  uint64_t local_id_ = 0;
  std::function<VelkIdTiming()> timing_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_VELK_ID_MGR_H_
