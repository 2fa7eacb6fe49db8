/*
 * Holds one group record and serves it through the public class: SetGroupID stores it,
 * GetGroupInfo copies it out, and OpenGroupWindow puts its id in a message to the platform. The
 * calls that use the record pass through ForwardOr to a Pimpl that may be null. Before SetGroupID
 * has run, the other two work on a default-constructed record.
 */
#include "sdk/modules/velk_sdk_game/room/velk_group_impl.h"

#include <new>

#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/platform_request.h"

namespace velk {

class VelkGroupImpl::Pimpl {
 public:
  VelkResult GetGroupInfo(VelkGroupInfo* out) const {
    if (out == nullptr) {
      VELK_LOG_ERROR("[VelkGroupImpl]GetGroupInfo, input param is invalid");
      return kErrorInvalidParam;
    }
    VELK_LOGF_TRACE("[VelkGroupImpl]GetGroupInfo, group_id = [%s]",
                    info_.group_id.c_str());
    out->group_id = info_.group_id;
    out->group_name = info_.group_name;
    out->group_icon_url = info_.group_icon_url;
    return kSuccess;
  }

  VelkResult OpenGroupWindow() const {
    VELK_LOGF_TRACE("[VelkGroupImpl]OpenGroupWindow, group_id = [%s]",
                    info_.group_id.c_str());
    velk_game_protocol::VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_GX_OPEN_GROUP_WINDOW);
    auto* open = message.mutable_open_group_window();
    open->set_game_id(
        CommonInfo::Instance().GetLongValue(common_info_key::kGameId));
    open->set_group_id(info_.group_id.c_str());
    // The platform answers nothing; no event follows.
    return SendToPlatform(message, "[VelkGroupImpl]OpenGroupWindow");
  }

  // Replaces the whole record, so nothing of an earlier group stays behind after a second call.
  void SetGroupID(const VelkGroupInfo& info) {
    VELK_LOGF_TRACE("[VelkGroupImpl]SetGroupID, group_id = [%s]",
                    info.group_id.c_str());
    info_ = info;
  }

 private:
  VelkGroupInfo info_;
};

// When memory runs out, the nothrow new yields a null Pimpl instead of throwing, and ForwardOr
// then answers in its place.
VelkGroupImpl::VelkGroupImpl()
    : pimpl_(std::shared_ptr<Pimpl>(new (std::nothrow) Pimpl())) {}
VelkGroupImpl::~VelkGroupImpl() = default;

uint64_t VelkGroupImpl::GetComponentVersion() {
  VELK_LOG_TRACE("[VelkGroupImpl]GetComponentVersion");
  return 0;
}

int32_t VelkGroupImpl::Release() {
  // The object must come from plain new, and the caller must not touch it after this call.
  delete this;
  return 0;
}

VelkResult VelkGroupImpl::GetGroupInfo(VelkGroupInfo* group_info) {
  return ForwardOr(pimpl_, &Pimpl::GetGroupInfo, group_info);
}

VelkResult VelkGroupImpl::OpenGroupWindow() {
  return ForwardOr(pimpl_, &Pimpl::OpenGroupWindow);
}

void VelkGroupImpl::SetGroupID(const VelkGroupInfo& group_info) {
  ForwardOr(pimpl_, &Pimpl::SetGroupID, group_info);
}

}  // namespace velk
