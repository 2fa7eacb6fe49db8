// "GiftServer": the gifts a player holds, by kind.
#include "sandbox/backend/services/gift_service.h"

#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/gift_message.pb.h"

namespace velk::sandbox {
namespace {

// Enough gifts of this size to carry a gift list's JSON past 64 KiB.
constexpr int kHugeListGifts = 700;
constexpr size_t kHugeListDescBytes = 100;

// Seeds hold enum values as plain integers, so a number the enum lacks leaves its field unset
// instead of being cast into it.
void Describe(const SeededGift& seed, GiftInfo* gift) {
  gift->set_gift(seed.gift);
  if (EnumGiftType_IsValid(seed.gift_type)) {
    gift->set_gift_type(static_cast<EnumGiftType>(seed.gift_type));
  }
  gift->set_expire_time(seed.expire_time);
  if (seed.limit_game_id != 0) gift->set_limit_game_id(seed.limit_game_id);
  if (seed.limit_product_id != 0) {
    gift->set_limit_product_id(seed.limit_product_id);
  }
  gift->set_max_gift_value(seed.value_cents);
  if (!seed.desc.empty()) gift->set_desc(seed.desc);
  if (GiftUsedState_IsValid(seed.used_state)) {
    gift->set_used_state(static_cast<GiftUsedState>(seed.used_state));
  }
}

}  // namespace

std::string GiftQueryUserGift(SandboxBackend::State& state,
                              const DecodedCall& call) {
  return ServeCall<QueryUserGiftRequest, QueryUserGiftResponse>(
      state, call, PaymentShape<QueryUserGiftResponse>(2210001),
      [&](const QueryUserGiftRequest& in, QueryUserGiftResponse& out) {
        std::lock_guard<std::mutex> hold(state.lock_);
        out.set_result(0);
        out.set_xkqid(in.xkqid());
        // Looking up a player with no seed creates an empty list, so the reply is result 0 with no
        // gifts.
        for (const SeededGift& seed : state.gifts_[in.xkqid()]) {
          if (in.gift_type() != EnumGiftType_All &&
              seed.gift_type != static_cast<int32_t>(in.gift_type())) {
            continue;
          }
          Describe(seed, out.add_gift_info_list());
        }
        // The fillers come after the real gifts and skip the type filter above. Their descriptions
        // alone take 700 × 100 = 70,000 bytes, which is past the 65,536 of 64 KiB.
        if (state.payment_switches_.huge_gift_list) {
          SeededGift filler;
          filler.desc.assign(kHugeListDescBytes, 'd');
          for (int i = 0; i < kHugeListGifts; ++i) {
            filler.gift = "filler-" + std::to_string(i);
            Describe(filler, out.add_gift_info_list());
          }
        }
      });
}

// Replaces the player's whole list, so a second seed drops the gifts of the first and an empty
// vector leaves the player with none.
void SandboxBackend::SeedGifts(uint64_t xkqid, std::vector<SeededGift> gifts) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->gifts_[xkqid] = std::move(gifts);
}

}  // namespace velk::sandbox
