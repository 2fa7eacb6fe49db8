// Downloadable contents: which DLCs exist for the game, which the player has
// installed and where, and the requests that ask the platform client to
// install or remove one (answered by the events 17002 to 17006).
#ifndef VELK_SDK_PUBLIC_VELK_DLC_H_
#define VELK_SDK_PUBLIC_VELK_DLC_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

// 0 means that there is no DLC.
struct VelkDlcID {
  VelkDlcID() = default;
  VelkDlcID(uint64_t value) : id(value) {}  // NOLINT: ids convert freely.

  uint64_t get_id() const { return id; }
  void set_id(uint64_t value) { id = value; }
  bool IsValid() const { return id != 0; }

  uint64_t id = 0;
};

static_assert(sizeof(VelkDlcID) == 8);

struct VelkDlcInfo {
  VelkDlcID dlc_id;
  VelkGameID game_id;
  VelkString version;
  VelkString name;
  VelkString description;
  double original_price = 0;
  double discount_price = 0;
};

struct VelkDlcInstallProgress {
  uint32_t progress = 0;  // percent, 0 to 100
  uint64_t finished_bytes = 0;
  uint64_t total_bytes = 0;
  uint32_t speed = 0;  // as the platform client reports it
};

namespace velk_event {

// The events that carry their own `result` report the outcome there; the
// base's `result` keeps -1.
class DlcInstallStart : public VelkEvent<kVelkEventDlcInstallStart> {
 public:
  VelkDlcID dlc_id;
};

class DlcInstallStartResult
    : public VelkEvent<kVelkEventDlcInstallStartResult> {
 public:
  VelkDlcID dlc_id;
  VelkResult result = kSuccess;
};

class DlcInstallProgress : public VelkEvent<kVelkEventDlcInstallProgress> {
 public:
  VelkDlcID dlc_id;
  VelkDlcInstallProgress progress;
};

class DlcInstallFinished : public VelkEvent<kVelkEventDlcInstallFinished> {
 public:
  VelkDlcID dlc_id;
  VelkResult result = kErrorDlcInstallFailed;
};

class DlcUninstallFinished : public VelkEvent<kVelkEventDlcUninstallFinished> {
 public:
  VelkDlcID dlc_id;
  VelkResult result = static_cast<VelkResult>(16002);
};

class CheckAllDlcsStateReadyResult
    : public VelkEvent<kVelkEventDlcCheckAllDlcsStateReadyResult> {};

}  // namespace velk_event

// The order of the operations is the binary interface; do not reorder. The
// factory hands out the one helper of the process; the game never frees it.
class IVelkDlcHelper {
 public:
  // Event 17006 once the platform client has sent the DLC list (at once
  // when it has); always 0.
  virtual VelkResult AsyncCheckAllDlcsStateReady(
      const VelkString& user_data) = 0;
  // The current player's installed flag. `install_folder`, when given,
  // receives the DLC's folder whenever the player has an entry for it.
  virtual bool IsDlcInstalled(VelkDlcID dlc_id,
                              VelkString* install_folder = nullptr) = 0;
  virtual uint32_t GetDlcCount() = 0;
  virtual bool GetDlcInfo(uint32_t index, VelkDlcInfo* dlc_info) = 0;
  // True when the request went out (events 17002 to 17004 follow), or when
  // the DLC is installed already (no event follows).
  virtual bool AsyncInstallDlc(VelkDlcID dlc_id,
                               const VelkString& user_data) = 0;
  // True when the request went out; event 17005 follows.
  virtual bool AsyncRemoveDlc(VelkDlcID dlc_id,
                              const VelkString& user_data) = 0;

 protected:
  ~IVelkDlcHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_DLC_H_
