// The process-wide store of the start-up facts (game, player and platform
// ids, folders, addresses, tickets), filed by number in four tables, one per
// value type. Any thread may read or write; values are copied in and out.
#ifndef VELK_SDK_COMMON_COMMON_INFO_H_
#define VELK_SDK_COMMON_COMMON_INFO_H_

#include <cstdint>
#include <memory>
#include <string>

namespace velk {

class ICommonInfo {
 public:
  virtual ~ICommonInfo() = default;
  virtual bool SetWStringValue(uint32_t key, const std::u16string& value) = 0;
  virtual bool SetStringValue(uint32_t key, const std::string& value) = 0;
  virtual bool SetLongValue(uint32_t key, uint64_t value) = 0;
  virtual bool SetIntValue(uint32_t key, int32_t value) = 0;
  virtual int32_t GetIntValue(uint32_t key) = 0;
  virtual uint64_t GetLongValue(uint32_t key) = 0;
  virtual std::string GetStringValue(uint32_t key) = 0;
  virtual std::u16string GetWStringValue(uint32_t key) = 0;
};

// Keys of the four tables. One number means different things in different
// tables (64-bit key 11 is the game id, 32-bit key 11 the platform's port).
namespace common_info_key {
// 32-bit integers.
inline constexpr uint32_t kSdkType = 10;
inline constexpr uint32_t kPlatformPort = 11;
inline constexpr uint32_t kAuthInterval = 102;
inline constexpr uint32_t kNeedCross = 1000;
inline constexpr uint32_t kGameServerTicketAuth = 1001;
inline constexpr uint32_t kLaunchTime = 1002;
inline constexpr uint32_t kHideRelationshipChain = 1005;
// 64-bit integers.
inline constexpr uint32_t kPlatformAccountId = 10;
inline constexpr uint32_t kGameId = 11;
inline constexpr uint32_t kPlatformClientVersion = 12;
inline constexpr uint32_t kVelkId = 1000;
inline constexpr uint32_t kCloudQuota = 1001;
inline constexpr uint32_t kSelfBranchId = 1002;
// Byte strings.
inline constexpr uint32_t kPlatformIp = 10;
inline constexpr uint32_t kNickName = 11;
inline constexpr uint32_t kFaceUrl = 12;
inline constexpr uint32_t kSystemName = 14;
inline constexpr uint32_t kClientSignTicket = 15;  // secret
inline constexpr uint32_t kPlatformTicket = 18;    // secret
// Wide strings.
inline constexpr uint32_t kAppPath = 10;
inline constexpr uint32_t kPlatformInstallPath = 1000;
inline constexpr uint32_t kGameInstallPath = 1001;
inline constexpr uint32_t kUserDataPath = 1002;
inline constexpr uint32_t kGameInstallPathCopy = 1003;
}  // namespace common_info_key

class CommonInfo : public ICommonInfo {
 public:
  // The process-wide store, made on first use.
  static CommonInfo& Instance();

  CommonInfo();
  ~CommonInfo() override;
  CommonInfo(const CommonInfo&) = delete;
  CommonInfo& operator=(const CommonInfo&) = delete;

  // Setters store or replace. An empty text is refused (false) and leaves
  // the stored value, so a key never set and one set to "" read the same.
  bool SetWStringValue(uint32_t key, const std::u16string& value) override;
  bool SetStringValue(uint32_t key, const std::string& value) override;
  bool SetLongValue(uint32_t key, uint64_t value) override;
  bool SetIntValue(uint32_t key, int32_t value) override;
  // A key without a value reads as 0 or as the empty text.
  int32_t GetIntValue(uint32_t key) override;
  uint64_t GetLongValue(uint32_t key) override;
  std::string GetStringValue(uint32_t key) override;
  std::u16string GetWStringValue(uint32_t key) override;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_COMMON_INFO_H_
