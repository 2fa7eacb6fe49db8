/*
 * Checks that the slots hand back the last record written and that a copy taken during writes is
 * one whole record. The second check fills a record with a single repeated value, so parts of two
 * records would show up as unequal fields.
 */
#include "sdk/modules/velk_share/auth/ticket_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velk::share {
namespace {

GameTicketSlotRecord GameTicketFilledWith(uint8_t value) {
  GameTicketSlotRecord record;
  record.user_id = value;
  record.game_id = value;
  record.key_id = value;
  record.session_key.fill(value);
  record.ticket_length = value;
  record.encrypted_game_ticket.fill(value);
  record.ticket_expire_time = value;
  return record;
}

// Compares just the fields GameTicketFilledWith sets; a field added there must be added here too.
bool IsUniform(const GameTicketSlotRecord& r) {
  const uint8_t v = static_cast<uint8_t>(r.user_id);
  if (r.game_id != v || r.key_id != v || r.ticket_length != v ||
      r.ticket_expire_time != v) {
    return false;
  }
  for (uint8_t b : r.session_key) {
    if (b != v) return false;
  }
  for (uint8_t b : r.encrypted_game_ticket) {
    if (b != v) return false;
  }
  return true;
}

TEST(TicketSlotsTest, StartEmptyAndReturnTheLastRecordSet) {
  TicketSlots slots;
  EXPECT_EQ(slots.GetGameTicket().user_id, 0u);
  EXPECT_EQ(slots.GetPlatformTicket().user_id, 0u);

  // Three writes go to slots 1, 0 and 1, so a slot is also reused.
  for (uint8_t v : {1, 2, 3}) {
    slots.SetGameTicket(GameTicketFilledWith(v));
    EXPECT_EQ(slots.GetGameTicket().user_id, v);
  }
  PlatformTicketSlotRecord platform;
  platform.user_id = 77;
  slots.SetPlatformTicket(platform);
  EXPECT_EQ(slots.GetPlatformTicket().user_id, 77u);
  EXPECT_EQ(slots.GetGameTicket().user_id, 3u);
}

// Writers renew the slot back to back while readers copy: every copy must be
// one whole record, never parts of two.
TEST(TicketSlotsTest, ReaderNeverSeesAMixOfTwoTickets) {
  TicketSlots slots;
  slots.SetGameTicket(GameTicketFilledWith(1));
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (!IsUniform(slots.GetGameTicket())) ++mixed;
      }
    });
  }
  for (int round = 0; round < 20000; ++round) {
    // Values run from 1 to 250 and start again, fitting a byte and always differing between
    // neighbouring rounds.
    slots.SetGameTicket(
        GameTicketFilledWith(static_cast<uint8_t>(round % 250 + 1)));
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace velk::share
