// The two tickets a backend call can authenticate with, as the credential
// store publishes them to the service channel: the platform ticket and the
// per-game credential, each in a pair of slots so a renewal never disturbs a
// call that has already taken its copy.
#ifndef VELK_SHARE_AUTH_TICKET_SLOTS_H_
#define VELK_SHARE_AUTH_TICKET_SLOTS_H_

#include <array>
#include <cstdint>
#include <mutex>

namespace velk::share {

inline constexpr size_t kSessionKeyFieldSize = 17;  // 16 key bytes + 1 spare
inline constexpr size_t kSessionKeySize = 16;
inline constexpr size_t kPlatformTicketSize = 256;
inline constexpr size_t kGameTicketSize = 1024;
inline constexpr size_t kHomeRegionSize = 24;

// The platform ticket. A user id of 0 means there is none.
struct PlatformTicketSlotRecord {
  uint32_t leading_word = 0;
  uint64_t user_id = 0;
  std::array<uint8_t, kSessionKeyFieldSize> session_key{};
  // Valid bytes of `ticket`; a larger value is read as the field size.
  uint16_t ticket_length = 0;
  std::array<uint8_t, kPlatformTicketSize>
      ticket{};  // encrypted by the platform
  uint32_t client_random = 0;
  uint32_t server_random = 0;
  int32_t agent_client_type = 0;
  int32_t client_type = 0;
  int32_t login_account_type = 0;
  std::array<char, kHomeRegionSize> personal_home_region{};  // NUL-terminated
};

// The game credential. A user id of 0 means there is none.
struct GameTicketSlotRecord {
  uint64_t game_id = 0;
  uint64_t user_id = 0;
  uint64_t credential_user_id = 0;
  uint64_t credential_game_id = 0;
  uint64_t key_id = 0;  // the backend key that encrypted the ticket
  std::array<uint8_t, kSessionKeyFieldSize> session_key{};
  // Valid bytes of `encrypted_game_ticket`; a larger value is read as the
  // field size.
  uint16_t ticket_length = 0;
  std::array<uint8_t, kGameTicketSize> encrypted_game_ticket{};
  uint32_t client_random = 0;
  uint32_t server_random = 0;
  uint32_t ticket_expire_time = 0;
};

// Both kinds of slot. Writers are the credential store (any thread, one at a
// time); readers are backend calls on pool workers, which copy the current
// record at once. `lock_` guards the slots and indexes, so a copy is never a
// mix of two records even while writes follow each other.
class TicketSlots {
 public:
  TicketSlots() = default;
  TicketSlots(const TicketSlots&) = delete;
  TicketSlots& operator=(const TicketSlots&) = delete;

  // The slots the library's backend calls use; all zero when it loads.
  static TicketSlots& Instance();

  // Fill the slot that is not current, then make it current.
  void SetPlatformTicket(const PlatformTicketSlotRecord& record);
  void SetGameTicket(const GameTicketSlotRecord& record);

  PlatformTicketSlotRecord GetPlatformTicket() const;
  GameTicketSlotRecord GetGameTicket() const;

 private:
  mutable std::mutex lock_;
  std::array<PlatformTicketSlotRecord, 2> platform_{};
  std::array<GameTicketSlotRecord, 2> game_{};
  uint8_t platform_index_ = 0;
  uint8_t game_index_ = 0;
};

// The library-wide slots, under the names the credential store uses.
void SetPlatformTicketSlot(const PlatformTicketSlotRecord& record);
void SetGameTicketSlot(const GameTicketSlotRecord& record);
PlatformTicketSlotRecord GetPlatformTicketSlot();
GameTicketSlotRecord GetGameTicketSlot();

}  // namespace velk::share

#endif  // VELK_SHARE_AUTH_TICKET_SLOTS_H_
