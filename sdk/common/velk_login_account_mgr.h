// Which kind of account the player signed in to the platform with, and the
// login credentials of the two account kinds. Every field is a secret and
// never reaches a log line. Used on the game's thread only.
//
// VelkLoginAccountMgr is a facade: each slot of IVelkLoginAccountMgr forwards
// to the implementation, which holds the values and their rules.
#ifndef VELK_SDK_COMMON_VELK_LOGIN_ACCOUNT_MGR_H_
#define VELK_SDK_COMMON_VELK_LOGIN_ACCOUNT_MGR_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

struct VelkPingoLoginInfo {
  VelkString open_id;
  VelkString skey;  // session key: bytes, NULs included
  VelkString client_sign_ticket;
  VelkString web_sign_ticket;
};

struct VelkMurmelLoginInfo {
  VelkString open_id;
  VelkString temporary_ticket;  // bytes, NULs included
};

// The slot order is part of the interface: the platform side calls through
// it, so new operations go at the end.
class IVelkLoginAccountMgr {
 public:
  virtual ~IVelkLoginAccountMgr() = default;
  virtual void SetLoginAccountType(uint32_t account_type) = 0;
  virtual void SetPingoAccountLoginInfo(const VelkPingoLoginInfo& info) = 0;
  virtual void SetMurmelAccountLoginInfo(const VelkMurmelLoginInfo& info) = 0;
  virtual uint32_t GetLoginAccountType() = 0;
  virtual VelkResult GetPingoAccountLoginInfo(VelkPingoLoginInfo* out) = 0;
  virtual VelkResult GetMurmelAccountLoginInfo(VelkMurmelLoginInfo* out) = 0;
};

class VelkLoginAccountMgr : public IVelkLoginAccountMgr {
 public:
  // The values and their rules.
  class Pimpl;

  static VelkLoginAccountMgr& GetInstance();

  // With a fresh implementation.
  VelkLoginAccountMgr();
  // Over `pimpl`; without one the setters do nothing, the type is 0 and both
  // getters answer 1.
  explicit VelkLoginAccountMgr(std::shared_ptr<Pimpl> pimpl);
  ~VelkLoginAccountMgr() override;
  VelkLoginAccountMgr(const VelkLoginAccountMgr&) = delete;
  VelkLoginAccountMgr& operator=(const VelkLoginAccountMgr&) = delete;

  void SetLoginAccountType(uint32_t account_type) override;
  // Each non-empty field replaces the stored one; empty fields keep it.
  void SetPingoAccountLoginInfo(const VelkPingoLoginInfo& info) override;
  void SetMurmelAccountLoginInfo(const VelkMurmelLoginInfo& info) override;
  uint32_t GetLoginAccountType() override;  // 0 until set
  // Copies every stored field, empty ones too; 2 for a null target.
  VelkResult GetPingoAccountLoginInfo(VelkPingoLoginInfo* out) override;
  VelkResult GetMurmelAccountLoginInfo(VelkMurmelLoginInfo* out) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_LOGIN_ACCOUNT_MGR_H_
