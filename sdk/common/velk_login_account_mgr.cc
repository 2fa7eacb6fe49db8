#include "sdk/common/velk_login_account_mgr.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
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

// Only the operation's name reaches the log, never a value.
template <typename Info>
VelkResult CopyOut(const char* method, const Info& stored, Info* out) {
  VELK_LOGF(kLogTrace, "[VelkLoginAccountMgr]%s", method);
  if (out == nullptr) {
    VELK_LOGF(kLogError, "[VelkLoginAccountMgr]%s, input param is invalid",
              method);
    return kErrorInvalidParam;
  }
  *out = stored;
  return kSuccess;
}

}  // namespace

class VelkLoginAccountMgr::Pimpl {
 public:
  void SetLoginAccountType(uint32_t type) {
    VELK_LOGF(kLogTrace,
              "[VelkLoginAccountMgr]SetLoginAccountType, account_type = "
              "[%u]",
              type);
    account_type_ = type;
  }

  uint32_t GetLoginAccountType() const {
    VELK_LOGF(kLogTrace,
              "[VelkLoginAccountMgr]ReadLoginAccountType, account_type = "
              "[%u]",
              account_type_);
    return account_type_;
  }

  void SetPingoAccountLoginInfo(const VelkPingoLoginInfo& info) {
    VELK_LOGF(kLogTrace, "[VelkLoginAccountMgr]SetPingoAccountLoginInfo");
    TakeIfSet(info.open_id, &pingo_.open_id);
    TakeIfSet(info.skey, &pingo_.skey);
    TakeIfSet(info.client_sign_ticket, &pingo_.client_sign_ticket);
    TakeIfSet(info.web_sign_ticket, &pingo_.web_sign_ticket);
  }

  void SetMurmelAccountLoginInfo(const VelkMurmelLoginInfo& info) {
    VELK_LOGF(kLogTrace, "[VelkLoginAccountMgr]SetMurmelAccountLoginInfo");
    TakeIfSet(info.open_id, &murmel_.open_id);
    TakeIfSet(info.temporary_ticket, &murmel_.temporary_ticket);
  }

  VelkResult GetPingoAccountLoginInfo(VelkPingoLoginInfo* out) const {
    return CopyOut("GetPingoAccountLoginInfo", pingo_, out);
  }

  VelkResult GetMurmelAccountLoginInfo(VelkMurmelLoginInfo* out) const {
    return CopyOut("GetMurmelAccountLoginInfo", murmel_, out);
  }

 private:
  uint32_t account_type_ = 0;
  VelkPingoLoginInfo pingo_;
  VelkMurmelLoginInfo murmel_;
};

VelkLoginAccountMgr& VelkLoginAccountMgr::GetInstance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkLoginAccountMgr* const instance = new VelkLoginAccountMgr;
  return *instance;
}

VelkLoginAccountMgr::VelkLoginAccountMgr()
    : pimpl_(std::make_shared<Pimpl>()) {}

VelkLoginAccountMgr::VelkLoginAccountMgr(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkLoginAccountMgr::~VelkLoginAccountMgr() = default;

void VelkLoginAccountMgr::SetLoginAccountType(uint32_t account_type) {
  ForwardOr(pimpl_, &Pimpl::SetLoginAccountType, account_type);
}

void VelkLoginAccountMgr::SetPingoAccountLoginInfo(
    const VelkPingoLoginInfo& info) {
  ForwardOr(pimpl_, &Pimpl::SetPingoAccountLoginInfo, info);
}

void VelkLoginAccountMgr::SetMurmelAccountLoginInfo(
    const VelkMurmelLoginInfo& info) {
  ForwardOr(pimpl_, &Pimpl::SetMurmelAccountLoginInfo, info);
}

uint32_t VelkLoginAccountMgr::GetLoginAccountType() {
  return ForwardOr(pimpl_, &Pimpl::GetLoginAccountType);
}

VelkResult VelkLoginAccountMgr::GetPingoAccountLoginInfo(
    VelkPingoLoginInfo* out) {
  return ForwardOr(pimpl_, &Pimpl::GetPingoAccountLoginInfo, out);
}

VelkResult VelkLoginAccountMgr::GetMurmelAccountLoginInfo(
    VelkMurmelLoginInfo* out) {
  return ForwardOr(pimpl_, &Pimpl::GetMurmelAccountLoginInfo, out);
}

}  // namespace velk
