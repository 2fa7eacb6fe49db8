#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the in-game purchase feature, which also
// brings the cut of each text at its first NUL. Until it does, pimpl_ stays
// null and every operation answers its neutral value.

namespace velk {

VelkInGamePurchase& VelkInGamePurchase::Instance() {
  static VelkInGamePurchase purchase;
  return purchase;
}

VelkInGamePurchase::VelkInGamePurchase() = default;
VelkInGamePurchase::~VelkInGamePurchase() = default;

VelkResult VelkInGamePurchase::AsyncRequestAllPurchasableProducts(
    const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkInGamePurchase::AsyncRequestAllProducts(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkInGamePurchase::GetProductInfo(uint32_t,
                                              VelkPurchaseProductInfo*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkInGamePurchase::AsyncPurchaseProducts(
    const VelkArray<VelkProductItem>&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkInGamePurchase::AsyncFinishOrder(const VelkString&,
                                                const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkInGamePurchase::AsyncPurchaseProductsToAssets(
    const VelkArray<VelkProductItem>&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

bool VelkInGamePurchase::Initialize() { return NeutralAnswer<bool>(); }

void VelkInGamePurchase::Update(uint64_t) {}

void VelkInGamePurchase::SetProductsUrl(const std::string&) {}

void VelkInGamePurchase::ReceiveInGamePurchaseWindowCreate(
    uint32_t, const velk_game_protocol::VelkGameMessage*) {}

void VelkInGamePurchase::ReceiveInGamePurchaseWindowClose(
    uint32_t, const velk_game_protocol::VelkGameMessage*) {}

void VelkInGamePurchase::ReceiveInGamePurchaseResult(
    uint32_t, const velk_game_protocol::VelkGameMessage*, bool) {}

}  // namespace velk
