// Loads the player's inventory (event 7001) and prints each asset: the assets
// service (velk_assets.h). An object of OpenAssets is the game's until its
// Release.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_assets.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkAssets* assets = VelkFactory()->VelkAssetsHelper()->OpenAssets();
  {
    // The inner block bounds the listener's life: its destructor unregisters it before the assets
    // object is released and before Stop finalizes the SDK.
    example::Listener loaded(
        velk::kVelkEventAssetsRequestAllAssetsFinished,
        [](velk::EventBase* event) {
          // The cast rests on the listener being registered for this one event id.
          auto* inventory =
              static_cast<velk::velk_event::RequestAllAssetsFinished*>(event);
          std::printf("assets_inventory: result %d, %u assets\n", event->result,
                      inventory->assetinfo_list.size());
          for (uint32_t i = 0; i < inventory->assetinfo_list.size(); ++i) {
            // A reference into the event's own list, good only inside this callback; an asset
            // needed later must be copied.
            const velk::VelkAssetInfo& asset =
                inventory->assetinfo_list.Item(i);
            std::printf("asset %llu of product %u, quantity %u\n",
                        static_cast<unsigned long long>(asset.asset_id),
                        asset.product_id, asset.quantity);
          }
        });
    velk::VelkResult posted = assets->AsyncRequestAllAssets("inventory");
    std::printf("assets_inventory: AsyncRequestAllAssets answered %d\n",
                posted);
    // Wait only for a request that was accepted. The count rises on a failing result as well, so
    // any answer ends the loop.
    if (posted == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return loaded.count > 0; });
    }
  }
  assets->Release();
  example::Stop(&watch);
  return 0;
}
