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

/// One DLC of the game (IVelkDlcHelper::GetDlcInfo).
struct VelkDlcInfo {
  VelkDlcID dlc_id;           ///< the DLC's id
  VelkGameID game_id;         ///< the game it belongs to
  VelkString version;         ///< its version text
  VelkString name;            ///< its name
  VelkString description;     ///< its description
  double original_price = 0;  ///< the price without discount
  double discount_price = 0;  ///< the price now
};

/// How far a DLC install is (event 17003).
struct VelkDlcInstallProgress {
  uint32_t progress = 0;        ///< percent, 0 to 100
  uint64_t finished_bytes = 0;  ///< bytes done
  uint64_t total_bytes = 0;     ///< bytes to do
  uint32_t speed = 0;           ///< as the platform client reports it
};

namespace velk_event {

/// Event 17001, raised by the platform client after
/// IVelkDlcHelper::AsyncInstallDlc: the install began. With 17002 and 17004
/// (velk_browser_dlc_types.h): the events that carry their own `result`
/// report the outcome there; the base's `result` keeps -1. The library owns it;
/// it lives until the handler returns.
class DlcInstallStart : public VelkEvent<kVelkEventDlcInstallStart> {
 public:
  VelkDlcID dlc_id;  ///< the DLC
};

/// Event 17003, raised by the platform client during an install. The library
/// owns it; it lives until the handler returns.
class DlcInstallProgress : public VelkEvent<kVelkEventDlcInstallProgress> {
 public:
  VelkDlcID dlc_id;                 ///< the DLC
  VelkDlcInstallProgress progress;  ///< how far it is
};

/// Event 17005, the end of IVelkDlcHelper::AsyncRemoveDlc; the outcome is in
/// this class's own `result`. An install without word for 15 s (60 s once it
/// has started), or a removal without its result for the uninstall program's
/// limit (`VELK_DLC_UNINSTALL_TIMEOUT_MS`, 60 s) plus 15 s, fails (17003,
/// 17005). The library owns it; it lives until the handler returns.
class DlcUninstallFinished : public VelkEvent<kVelkEventDlcUninstallFinished> {
 public:
  VelkDlcID dlc_id;                                    ///< the DLC
  VelkResult result = static_cast<VelkResult>(16002);  ///< 0 when removed
};

/// Event 17006, the answer of IVelkDlcHelper::AsyncCheckAllDlcsStateReady:
/// the DLC list has arrived. The library owns it; it lives until the handler
/// returns.
class CheckAllDlcsStateReadyResult
    : public VelkEvent<kVelkEventDlcCheckAllDlcsStateReadyResult> {};

}  // namespace velk_event

/// The DLC helper: IVelkFactory::VelkDlcHelper (slot 19) answers it. It lists
/// the game's DLCs and asks the platform client to install or remove one.
/// The factory hands out the one helper of the process; the game never frees
/// it. Game thread. The order of the operations is the binary interface; do
/// not reorder.
class IVelkDlcHelper {
 public:
  /// Asks whether the DLC list is there.
  /// Answered by event 17006 kVelkEventDlcCheckAllDlcsStateReadyResult
  /// (velk_event::CheckAllDlcsStateReadyResult) once the platform client has
  /// sent the DLC list (at once when it has). Results: always 0.
  virtual VelkResult AsyncCheckAllDlcsStateReady(
      const VelkString& user_data) = 0;
  /// The current player's installed flag. `install_folder`, when given,
  /// receives the DLC's folder whenever the player has an entry for it.
  virtual bool IsDlcInstalled(VelkDlcID dlc_id,
                              VelkString* install_folder = nullptr) = 0;
  /// The number of the game's DLCs. First: event 17006.
  virtual uint32_t GetDlcCount() = 0;
  /// Copies DLC `index` (below GetDlcCount); false outside or for a null
  /// output.
  virtual bool GetDlcInfo(uint32_t index, VelkDlcInfo* dlc_info) = 0;
  /// Asks the platform client to install the DLC. True when the request went
  /// out: events 17001 kVelkEventDlcInstallStart
  /// (velk_event::DlcInstallStart), 17002 kVelkEventDlcInstallStartResult
  /// (velk_event::DlcInstallStartResult), 17003 kVelkEventDlcInstallProgress
  /// (velk_event::DlcInstallProgress) and 17004 kVelkEventDlcInstallFinished
  /// (velk_event::DlcInstallFinished) follow; also true when the DLC is
  /// installed already (no event follows). False offline or when the
  /// request could not be sent.
  virtual bool AsyncInstallDlc(VelkDlcID dlc_id,
                               const VelkString& user_data) = 0;
  /// Asks the platform client to remove the DLC. True when the request went
  /// out; event 17005 kVelkEventDlcUninstallFinished
  /// (velk_event::DlcUninstallFinished) follows. False otherwise.
  virtual bool AsyncRemoveDlc(VelkDlcID dlc_id,
                              const VelkString& user_data) = 0;

 protected:
  /// The game never deletes the helper.
  ~IVelkDlcHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_DLC_H_
