#include "sdk/common/velk_id_mapping.h"

namespace velk {

VelkIdMapping::VelkIdMapping(uint64_t current_user_id, bool translation_on)
    : current_user_id_(current_user_id), translation_on_(translation_on) {}

uint32_t VelkIdMapping::ClassifyId(uint64_t id) const {
  if (id == 0) return kIdUnknown;
  if (id == current_user_id_) return kIdCurrentUser;
  switch ((id >> 52) & 0xF) {
    case 1:
      return kIdVelkUser;
    case 15:
      return kIdPlatformAccount;
    default:
      return kIdUnknown;
  }
}

uint64_t VelkIdMapping::ToPlatformId(uint64_t id) {
  if (!translation_on_) return id;
  switch (ClassifyId(id)) {
    case kIdPlatformAccount:
    case kIdCurrentUser:
      return id;
    case kIdVelkUser:
      return Lookup(id);
    default:
      return 0;
  }
}

uint64_t VelkIdMapping::ToVelkId(uint64_t id) {
  if (!translation_on_) return id;
  switch (ClassifyId(id)) {
    case kIdVelkUser:
    case kIdCurrentUser:
      return id;
    case kIdPlatformAccount:
      return Lookup(id);
    default:
      return 0;
  }
}

void VelkIdMapping::AddTranslation(uint64_t velk_id, uint64_t display_id) {
  ScopedLock guard(&lock_);
  table_[velk_id] = display_id;
  table_[display_id] = velk_id;
}

uint64_t VelkIdMapping::Lookup(uint64_t id) {
  ScopedLock guard(&lock_);
  auto it = table_.find(id);
  return it == table_.end() ? 0 : it->second;
}

}  // namespace velk
