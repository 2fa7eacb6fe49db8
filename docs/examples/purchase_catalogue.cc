// Lists the game's products (event 9001) with their prices: the in-game
// purchase service (velk_in_game_purchase.h). A purchase goes on from here
// with AsyncPurchaseProducts and, once paid, AsyncFinishOrder.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_in_game_purchase.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkInGamePurchase* store = VelkFactory()->VelkInGamePurchase();
  {
    // Constructed before the request is posted, so the handler is in place when the answer comes.
    // The surrounding block ends its life before example::Stop runs.
    example::Listener listed(
        velk::kVelkEventInGamePurchaseAllProductsInfoReceived,
        [](velk::EventBase* event) {
          // The downcast is unchecked; it holds because this listener is bound to the one event id
          // whose payload has this type.
          auto* catalogue = static_cast<
              velk::velk_event::VelkInGamePurchaseRequestAllProductsResponse*>(
              event);
          std::printf("purchase_catalogue: result %d, %u products\n",
                      event->result, catalogue->all_products.size());
          for (uint32_t i = 0; i < catalogue->all_products.size(); ++i) {
            const velk::VelkPurchaseProductInfo& product =
                catalogue->all_products.Item(i);
            std::printf("product %u \"%s\": %.2f %s\n", product.product_id,
                        product.name.c_str(), product.original_price,
                        product.currency_type.c_str());
          }
        });
    velk::VelkResult posted = store->AsyncRequestAllProducts("catalogue");
    std::printf("purchase_catalogue: AsyncRequestAllProducts answered %d\n",
                posted);
    // A refused request skips the wait. Once posted, the wait looks at the event count alone, so
    // an answer carrying an error result ends it just as a full catalogue does.
    if (posted == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return listed.count > 0; });
    }
  }
  example::Stop(&watch);
  return 0;
}
