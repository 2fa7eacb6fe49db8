/// \file
/// Downloadable contents: which DLCs exist for the game, which the player has
/// installed and where, and the requests that ask the platform client to
/// install or remove one (answered by the events 17002 to 17006).
#ifndef VELK_SDK_PUBLIC_VELK_DLC_H_
#define VELK_SDK_PUBLIC_VELK_DLC_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_browser_dlc_types.h"

namespace velk {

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
  uint32_t progress = 0;  ///< percent, 0 to 100
  uint64_t finished_bytes = 0;
  uint64_t total_bytes = 0;
  uint32_t speed = 0;  ///< as the platform client reports it
};

namespace velk_event {

/// With 17002 and 17004 (velk_browser_dlc_types.h): the events that carry
/// their own `result` report the outcome there; the base's `result` keeps -1.
class DlcInstallStart : public VelkEvent<kVelkEventDlcInstallStart> {
 public:
  VelkDlcID dlc_id;
};

class DlcInstallProgress : public VelkEvent<kVelkEventDlcInstallProgress> {
 public:
  VelkDlcID dlc_id;
  VelkDlcInstallProgress progress;
};

class DlcUninstallFinished : public VelkEvent<kVelkEventDlcUninstallFinished> {
 public:
  VelkDlcID dlc_id;
  VelkResult result = static_cast<VelkResult>(16002);
};

class CheckAllDlcsStateReadyResult
    : public VelkEvent<kVelkEventDlcCheckAllDlcsStateReadyResult> {};

}  // namespace velk_event

/// The order of the operations is the binary interface; do not reorder. The
/// factory hands out the one helper of the process; the game never frees it.
class IVelkDlcHelper {
 public:
  /// Event 17006 once the platform client has sent the DLC list (at once
  /// when it has); always 0.
  virtual VelkResult AsyncCheckAllDlcsStateReady(
      const VelkString& user_data) = 0;
  /// The current player's installed flag. `install_folder`, when given,
  /// receives the DLC's folder whenever the player has an entry for it.
  virtual bool IsDlcInstalled(VelkDlcID dlc_id,
                              VelkString* install_folder = nullptr) = 0;
  virtual uint32_t GetDlcCount() = 0;
  virtual bool GetDlcInfo(uint32_t index, VelkDlcInfo* dlc_info) = 0;
  /// True when the request went out (events 17002 to 17004 follow), or when
  /// the DLC is installed already (no event follows).
  virtual bool AsyncInstallDlc(VelkDlcID dlc_id,
                               const VelkString& user_data) = 0;
  /// True when the request went out; event 17005 follows.
  virtual bool AsyncRemoveDlc(VelkDlcID dlc_id,
                              const VelkString& user_data) = 0;

 protected:
  ~IVelkDlcHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_DLC_H_
