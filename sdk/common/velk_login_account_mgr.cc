#include "sdk/common/velk_login_account_mgr.h"

#include "sdk/common/velk_log.h"

namespace velk {
namespace {

// A field of the incoming record replaces the stored one only when it holds
// something; its full length is copied, so keys with NUL bytes stay whole.
void TakeIfSet(const VelkString& from, VelkString* to) {
  if (from.size() == 0 || &from == to) return;
  VelkString copy;
  if (copy.assign(from.c_str(), from.size())) *to = copy;
}

}  // namespace

class VelkLoginAccountMgr::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  uint32_t account_type = 0;
  VelkPingoLoginInfo pingo;
  VelkMurmelLoginInfo murmel;
};

VelkLoginAccountMgr& VelkLoginAccountMgr::Instance() {
  static VelkLoginAccountMgr instance;
  return instance;
}

VelkLoginAccountMgr::VelkLoginAccountMgr()
    : pimpl_(std::make_shared<Pimpl>()) {}

VelkLoginAccountMgr::~VelkLoginAccountMgr() = default;

void VelkLoginAccountMgr::SetLoginAccountType(uint32_t account_type) {
  if (!pimpl_) return;
  VELK_LOGF(kLogTrace,
            "[VelkLoginAccountMgr]SetLoginAccountType, account_type = "
            "[%u]",
            account_type);
  pimpl_->account_type = account_type;
}

uint32_t VelkLoginAccountMgr::ReadLoginAccountType() {
  if (!pimpl_) return 0;
  VELK_LOGF(kLogTrace,
            "[VelkLoginAccountMgr]ReadLoginAccountType, account_type = "
            "[%u]",
            pimpl_->account_type);
  return pimpl_->account_type;
}

void VelkLoginAccountMgr::SetPingoAccountLoginInfo(
    const VelkPingoLoginInfo& info) {
  if (!pimpl_) return;
  VELK_LOGF(kLogTrace, "[VelkLoginAccountMgr]SetPingoAccountLoginInfo");
  VelkPingoLoginInfo& stored = pimpl_->pingo;
  TakeIfSet(info.open_id, &stored.open_id);
  TakeIfSet(info.skey, &stored.skey);
  TakeIfSet(info.client_sign_ticket, &stored.client_sign_ticket);
  TakeIfSet(info.web_sign_ticket, &stored.web_sign_ticket);
}

void VelkLoginAccountMgr::SetMurmelAccountLoginInfo(
    const VelkMurmelLoginInfo& info) {
  if (!pimpl_) return;
  VELK_LOGF(kLogTrace, "[VelkLoginAccountMgr]SetMurmelAccountLoginInfo");
  TakeIfSet(info.open_id, &pimpl_->murmel.open_id);
  TakeIfSet(info.temporary_ticket, &pimpl_->murmel.temporary_ticket);
}

VelkResult VelkLoginAccountMgr::GetPingoAccountLoginInfo(
    VelkPingoLoginInfo* out) {
  if (!pimpl_) return kFailure;
  VELK_LOGF(kLogTrace, "[VelkLoginAccountMgr]GetPingoAccountLoginInfo");
  if (out == nullptr) {
    VELK_LOGF(kLogError,
              "[VelkLoginAccountMgr]GetPingoAccountLoginInfo, input "
              "param is invalid");
    return kErrorInvalidParam;
  }
  *out = pimpl_->pingo;
  return kSuccess;
}

VelkResult VelkLoginAccountMgr::GetMurmelAccountLoginInfo(
    VelkMurmelLoginInfo* out) {
  if (!pimpl_) return kFailure;
  VELK_LOGF(kLogTrace, "[VelkLoginAccountMgr]GetMurmelAccountLoginInfo");
  if (out == nullptr) {
    VELK_LOGF(kLogError,
              "[VelkLoginAccountMgr]GetMurmelAccountLoginInfo, input "
              "param is invalid");
    return kErrorInvalidParam;
  }
  *out = pimpl_->murmel;
  return kSuccess;
}

}  // namespace velk
