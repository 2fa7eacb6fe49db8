// The DLC helper's records and the interface the platform client drives it
// through. The same helper serves a game (IVelkDlcHelper) and, inside the
// platform client, keeps each game's install state (IVelkSDKDlcHelper).
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_VELK_SDK_DLC_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_VELK_SDK_DLC_HELPER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_dlc.h"

namespace velk {

// One player's install state of one DLC.
struct DlcInstallInfo {
  uint64_t user_id = 0;
  bool is_installed = false;
  VelkString install_time;  // as the install-state file holds it
};

// A record of the DLC list; at most one per `dlc_id`.
struct VelkDlcStateInfo {
  // "Not known": never overwrites a known product id in a merge.
  static constexpr uint32_t kUnknownProductId = 0xFFFFFFFF;

  uint64_t dlc_id = 0;
  uint64_t game_id = 0;
  uint64_t version_num = 0;
  uint32_t product_id = 0;
  VelkString version;
  VelkString name;
  VelkString description;
  VelkString install_path;  // UTF-8; empty when not installed
  double original_price = 0;
  double discount_price = 0;
  std::vector<DlcInstallInfo> install_infos;  // one per player of the machine
  VelkString sub_path;
};

#pragma pack(push, 1)

// What the platform client hands to Init.
struct DlcHelperInitParam {
  static constexpr size_t kPathChars = 512;

  uint8_t reparse = 0;      // read the install-state file again
  uint8_t is_platform = 0;  // the platform role
  uint64_t velk_id = 0;
  uint64_t game_id = 0;
  char16_t path[kPathChars] = {};  // NUL-terminated
};

#pragma pack(pop)

// A record with one player's install state, as the platform client reads it.
// Not packed: it holds text objects, whose members a packed layout would
// leave misaligned; it is handed over in memory, never written as bytes.
struct XkqDlcInfo {
  VelkDlcID dlc_id;
  VelkGameID game_id;
  VelkString version;
  VelkString name;
  VelkString description;
  double original_price = 0;
  double discount_price = 0;
  uint32_t product_id = 0;
  uint8_t is_installed = 0;
  uint64_t version_num = 0;
  VelkString install_path;
  VelkString install_time;
  VelkString sub_path;
};

// The packed layout is what the platform client was built against.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(DlcHelperInitParam, velk_id) == 2);
static_assert(offsetof(DlcHelperInitParam, game_id) == 10);
static_assert(offsetof(DlcHelperInitParam, path) == 18);
static_assert(sizeof(DlcHelperInitParam) == 18 + 2 * 512);
#pragma GCC diagnostic pop

// The order of the operations is the binary interface with the platform
// client; do not reorder.
class IVelkSDKDlcHelper : public IVelkDlcHelper {
 public:
  using IVelkDlcHelper::GetDlcCount;

  virtual bool Init(const DlcHelperInitParam& param) = 0;
  virtual uint32_t GetDlcCount(VelkID velk_id) = 0;
  virtual bool GetXkqDlcInfo(VelkID velk_id, uint32_t index,
                             XkqDlcInfo* dlc_info) = 0;
  virtual bool RemoveDlc(VelkDlcID dlc_id, VelkID velk_id) = 0;
  virtual bool RemoveDlcInfo(VelkDlcID dlc_id) = 0;
  virtual void SetDlcInfoJson(VelkGameID game_id, const char* json_text) = 0;
  virtual ~IVelkSDKDlcHelper() = default;
  virtual bool SyncDlcInfoToGame(VelkGameID game_id) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_VELK_SDK_DLC_HELPER_H_
