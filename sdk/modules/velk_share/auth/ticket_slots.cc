// Double-buffered ticket slots guarded by one short lock.
#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace velk::share {

// The local static is initialised once even if several threads make the first call together.
TicketSlots& TicketSlots::Instance() {
  static TicketSlots* slots = new TicketSlots();  // never destroyed: calls may
                                                  // run during process exit
  return *slots;
}

void TicketSlots::SetPlatformTicket(const PlatformTicketSlotRecord& record) {
  std::lock_guard<std::mutex> hold(lock_);
  // The index flips between 0 and 1, so the first write goes to slot 1. It moves only after the
  // copy is complete.
  const uint8_t next = platform_index_ ^ 1;
  platform_[next] = record;
  platform_index_ = next;
}

void TicketSlots::SetGameTicket(const GameTicketSlotRecord& record) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint8_t next = game_index_ ^ 1;
  game_[next] = record;
  game_index_ = next;
}

PlatformTicketSlotRecord TicketSlots::GetPlatformTicket() const {
  // The returned copy is made before the lock is released. Each getter locks separately, so a
  // write can fall between reading one kind of ticket and the other.
  std::lock_guard<std::mutex> hold(lock_);
  return platform_[platform_index_];
}

GameTicketSlotRecord TicketSlots::GetGameTicket() const {
  std::lock_guard<std::mutex> hold(lock_);
  return game_[game_index_];
}

// Writes the same instance that PbAuthentication uses when it is given no slots.
void SetPlatformTicketSlot(const PlatformTicketSlotRecord& record) {
  TicketSlots::Instance().SetPlatformTicket(record);
}

void SetGameTicketSlot(const GameTicketSlotRecord& record) {
  TicketSlots::Instance().SetGameTicket(record);
}

PlatformTicketSlotRecord GetPlatformTicketSlot() {
  return TicketSlots::Instance().GetPlatformTicket();
}

GameTicketSlotRecord GetGameTicketSlot() {
  return TicketSlots::Instance().GetGameTicket();
}

}  // namespace velk::share
