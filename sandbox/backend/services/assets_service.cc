// "AssetsServer": each player's inventory per game, listed page by page and
// changed by consumption, exchange, split, merge and property calls. A change
// names the quantity the client last saw; one that no longer matches answers
// "data too old", as the real service does after a change elsewhere.
#include "sandbox/backend/services/assets_service.h"

#include <algorithm>
#include <utility>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk::sandbox {
namespace {

constexpr uint32_t kInvalidRequest = 2230001;
constexpr uint32_t kDataTooOld = 2230003;
constexpr uint32_t kInConsume = 2230004;
constexpr uint32_t kNotExist = 2230005;

using Inventory = std::vector<SeededAsset>;

Inventory& InventoryOf(SandboxBackend::State& state, uint64_t game_id,
                       uint64_t velk_id) {
  return state.assets_[{game_id, velk_id}];
}

SeededAsset* Find(Inventory& inventory, uint64_t asset_id) {
  for (SeededAsset& a : inventory) {
    if (a.asset_id == asset_id) return &a;
  }
  return nullptr;
}

// Sets `result` (or leaves it out, as switched) and the text that goes
// with a failure.
template <typename Reply>
void Finish(const SandboxBackend::State& state, uint32_t result, Reply& reply) {
  if (state.assets_switches_.omit_result) {
    reply.clear_result();
  } else {
    reply.set_result(result);
  }
  if (result != 0)
    reply.set_error_msg("sandbox assets error " + std::to_string(result));
}

template <typename Reply>
void AnswerCode(Reply& reply, int64_t code) {
  reply.set_result(static_cast<uint32_t>(code));
  if constexpr (requires { reply.set_error_msg(""); }) {
    reply.set_error_msg("sandbox assets error " + std::to_string(code));
  }
}

// Scripted results are answered by the calls themselves: the property
// update gives one to each of its entries.
template <typename Reply>
CallShape<Reply> Shape() {
  return {.bad_request = kInvalidRequest,
          .answer_code = AnswerCode<Reply>,
          .serve_answers_code = true};
}

// Whether `item` still matches the inventory and holds what it takes.
uint32_t CheckTake(Inventory& inventory, const AssetItem& item) {
  SeededAsset* a = Find(inventory, item.asset_id());
  if (a == nullptr) return kNotExist;
  if (a->quantity != item.origin_asset_num()) return kDataTooOld;
  if (a->quantity < item.change_asset_num()) return kInvalidRequest;
  return 0;
}

void Take(Inventory& inventory, const AssetItem& item) {
  SeededAsset* a = Find(inventory, item.asset_id());
  a->quantity -= item.change_asset_num();
  if (a->quantity == 0) {
    const uint64_t id = item.asset_id();
    inventory.erase(
        std::remove_if(inventory.begin(), inventory.end(),
                       [id](const SeededAsset& x) { return x.asset_id == id; }),
        inventory.end());
  }
}

// The asset a -to change adds to; null for a change that makes a new one.
template <typename Request>
const AssetItem* TargetOf(const Request& request) {
  return request.has_add_to_exist_asset_item()
             ? &request.add_to_exist_asset_item()
             : nullptr;
}

uint32_t CheckTarget(Inventory& inventory, const AssetItem* target) {
  if (target == nullptr) return 0;
  SeededAsset* t = Find(inventory, target->asset_id());
  if (t == nullptr) return kNotExist;
  if (t->quantity != target->origin_asset_num()) return kDataTooOld;
  return 0;
}

// The checks of every item a change takes from and of the target it adds
// to; 0 when all hold.
template <typename Items>
uint32_t CheckAll(Inventory& inventory, const Items& items,
                  const AssetItem* target) {
  for (const AssetItem& item : items) {
    if (uint32_t r = CheckTake(inventory, item)) return r;
  }
  return CheckTarget(inventory, target);
}

uint64_t AddNew(SandboxBackend::State& state, Inventory& inventory,
                uint32_t product_id, uint32_t quantity, uint32_t origin) {
  SeededAsset a;
  a.asset_id = state.next_asset_id_++;
  a.product_id = product_id;
  a.quantity = quantity;
  a.origin = origin;
  inventory.push_back(a);
  return a.asset_id;
}

// The shape of every call but the property update: under the lock, a
// scripted result or `serve(request, inventory, reply)` on the caller's
// inventory answers 0 with `reply` filled, or the code that refuses the call.
template <typename Request, typename Reply, typename Serve>
std::string ServeAssetsCall(SandboxBackend::State& state,
                            const DecodedCall& call, Serve serve) {
  return ServeCall<Request, Reply>(
      state, call, Shape<Reply>(),
      [&](const Request& request, Reply& reply, const ScriptedAnswer& script) {
        std::lock_guard<std::mutex> hold(state.lock_);
        if (state.assets_switches_.on_call) {
          state.assets_switches_.on_call(call.method);
        }
        uint32_t result = static_cast<uint32_t>(script.code);
        if (result == 0) {
          result = serve(
              request, InventoryOf(state, request.game_id(), request.velk_id()),
              reply);
        }
        Finish(state, result, reply);
      });
}

}  // namespace

std::string AssetsQueryAll(SandboxBackend::State& state,
                           const DecodedCall& call) {
  return ServeAssetsCall<QueryAllAssetsRequest, QueryAllAssetsResponse>(
      state, call,
      [&](const QueryAllAssetsRequest& request, const Inventory& inventory,
          QueryAllAssetsResponse& reply) -> uint32_t {
        const AssetsSwitches& s = state.assets_switches_;
        size_t from = 0;
        for (char c : request.from_row_index()) {
          if (c < '0' || c > '9' || from > inventory.size()) {
            return kInvalidRequest;
          }
          from = from * 10 + static_cast<size_t>(c - '0');
        }
        from = std::min(from, inventory.size());
        const size_t page = std::max<uint32_t>(s.page_size, 1);
        const size_t end = std::min(inventory.size(), from + page);
        for (size_t i = from; i < end; ++i) {
          const SeededAsset& a = inventory[i];
          AssetInfo* info = reply.add_asset_infos();
          info->set_owner_velk_id(request.velk_id());
          info->set_asset_id(a.asset_id);
          info->set_game_id(request.game_id());
          info->set_product_id(a.product_id);
          info->set_asset_num(a.quantity);
          info->set_state(a.state);
          info->set_origin(a.origin);
          info->set_progess(a.progress);
          info->set_position(a.position);
          info->set_expire_time(a.expire_time);
        }
        if (s.repeat_cursor) {
          reply.set_from_row_index(request.has_from_row_index()
                                       ? request.from_row_index()
                                       : std::string("0"));
        } else if (s.empty_cursor) {
          reply.set_from_row_index("");
        } else if (end < inventory.size()) {
          reply.set_from_row_index(std::to_string(end));
        }
        return 0;
      });
}

std::string AssetsDirectConsume(SandboxBackend::State& state,
                                const DecodedCall& call) {
  return ServeAssetsCall<DirectConsumeAssetsRequest,
                         DirectConsumeAssetsResponse>(
      state, call,
      [&](const DirectConsumeAssetsRequest& request, Inventory& inventory,
          DirectConsumeAssetsResponse&) -> uint32_t {
        if (uint32_t r = CheckAll(inventory, request.asset_items(), nullptr)) {
          return r;
        }
        for (const AssetItem& item : request.asset_items()) {
          if (Find(inventory, item.asset_id())->state == 2) {
            return kInConsume;
          }
        }
        for (const AssetItem& item : request.asset_items()) {
          Take(inventory, item);
        }
        return 0;
      });
}

std::string AssetsStartConsume(SandboxBackend::State& state,
                               const DecodedCall& call) {
  return ServeAssetsCall<StartConsumeAssetRequest, StartConsumeAssetResponse>(
      state, call,
      [&](const StartConsumeAssetRequest& request, Inventory& inventory,
          StartConsumeAssetResponse&) -> uint32_t {
        SeededAsset* a = Find(inventory, request.asset_id());
        if (a == nullptr) return kNotExist;
        a->state = 2;
        return 0;
      });
}

std::string AssetsUpdateConsumeProgress(SandboxBackend::State& state,
                                        const DecodedCall& call) {
  return ServeAssetsCall<UpdateConsumeProgressRequest,
                         UpdateConsumeProgressResponse>(
      state, call,
      [&](const UpdateConsumeProgressRequest& request, Inventory& inventory,
          UpdateConsumeProgressResponse&) -> uint32_t {
        SeededAsset* a = Find(inventory, request.asset_id());
        if (a == nullptr) return kNotExist;
        if (a->state != 2) return kInvalidRequest;
        a->progress = request.progress();
        return 0;
      });
}

std::string AssetsCompleteConsume(SandboxBackend::State& state,
                                  const DecodedCall& call) {
  return ServeAssetsCall<CompleteConsumeAssetRequest,
                         CompleteConsumeAssetResponse>(
      state, call,
      [&](const CompleteConsumeAssetRequest& request, Inventory& inventory,
          CompleteConsumeAssetResponse&) -> uint32_t {
        if (uint32_t r = CheckTake(inventory, request.asset_item())) return r;
        SeededAsset* a = Find(inventory, request.asset_item().asset_id());
        if (a->state != 2) return kInvalidRequest;
        a->state = 1;
        Take(inventory, request.asset_item());
        return 0;
      });
}

std::string AssetsExchange(SandboxBackend::State& state,
                           const DecodedCall& call) {
  return ServeAssetsCall<ExchangeAssetsRequest, ExchangeAssetsResponse>(
      state, call,
      [&](const ExchangeAssetsRequest& request, Inventory& inventory,
          ExchangeAssetsResponse& reply) -> uint32_t {
        const AssetItem* target = TargetOf(request);
        if (target == nullptr && !request.has_to_product_item()) {
          return kInvalidRequest;
        }
        if (uint32_t r =
                CheckAll(inventory, request.old_asset_items(), target)) {
          return r;
        }
        for (const AssetItem& item : request.old_asset_items()) {
          Take(inventory, item);
        }
        GeneratedAssetItem* made = reply.add_new_assets();
        if (target != nullptr) {
          SeededAsset* t = Find(inventory, target->asset_id());
          t->quantity += target->change_asset_num();
          made->set_asset_id(t->asset_id);
          made->set_product_id(t->product_id);
          made->set_asset_num(target->change_asset_num());
        } else {
          const ProductItem& to = request.to_product_item();
          reply.set_new_asset_id(
              AddNew(state, inventory, to.product_id(), to.product_num(), 7));
          made->set_asset_id(reply.new_asset_id());
          made->set_product_id(to.product_id());
          made->set_asset_num(to.product_num());
        }
        if (state.assets_switches_.new_asset_without_product_id) {
          made->clear_product_id();
        }
        return 0;
      });
}

std::string AssetsSplit(SandboxBackend::State& state, const DecodedCall& call) {
  return ServeAssetsCall<SplitAssetRequest, SplitAssetResponse>(
      state, call,
      [&](const SplitAssetRequest& request, Inventory& inventory,
          SplitAssetResponse& reply) -> uint32_t {
        const AssetItem& src = request.src_asset_item();
        const AssetItem* target = TargetOf(request);
        uint32_t r = CheckTake(inventory, src);
        if (r == 0) r = CheckTarget(inventory, target);
        if (r != 0) return r;
        const uint32_t product = Find(inventory, src.asset_id())->product_id;
        Take(inventory, src);
        if (target != nullptr) {
          Find(inventory, target->asset_id())->quantity +=
              src.change_asset_num();
        } else {
          reply.set_new_asset_id(
              AddNew(state, inventory, product, src.change_asset_num(), 9));
        }
        return 0;
      });
}

std::string AssetsMerge(SandboxBackend::State& state, const DecodedCall& call) {
  return ServeAssetsCall<MergeAssetRequest, MergeAssetResponse>(
      state, call,
      [&](const MergeAssetRequest& request, Inventory& inventory,
          MergeAssetResponse& reply) -> uint32_t {
        const AssetItem* target = TargetOf(request);
        if (request.src_asset_items_size() == 0) {
          return kInvalidRequest;
        }
        if (uint32_t r =
                CheckAll(inventory, request.src_asset_items(), target)) {
          return r;
        }
        const uint32_t product =
            Find(inventory, request.src_asset_items(0).asset_id())->product_id;
        uint64_t sum = 0;
        for (const AssetItem& item : request.src_asset_items()) {
          sum += item.change_asset_num();
          Take(inventory, item);
        }
        if (target != nullptr) {
          Find(inventory, target->asset_id())->quantity +=
              static_cast<uint32_t>(sum);
        } else {
          reply.set_new_asset_id(AddNew(state, inventory, product,
                                        static_cast<uint32_t>(sum), 10));
        }
        return 0;
      });
}

std::string AssetsUpdateProperty(SandboxBackend::State& state,
                                 const DecodedCall& call) {
  using Request = UpdateAssetsPropertyRequest;
  using Reply = UpdateAssetsPropertyResponse;
  return ServeCall<Request, Reply>(
      state, call, Shape<Reply>(),
      [&](const Request& request, Reply& reply, const ScriptedAnswer& script) {
        std::lock_guard<std::mutex> hold(state.lock_);
        if (state.assets_switches_.on_call) {
          state.assets_switches_.on_call(call.method);
        }
        uint32_t result = static_cast<uint32_t>(script.code);
        Inventory& inventory =
            InventoryOf(state, request.game_id(), request.velk_id());
        for (const AssetProperty& p : request.asset_properties()) {
          UpdateAssetPropertyResult* r = reply.add_update_result();
          r->set_asset_id(p.asset_item().asset_id());
          SeededAsset* a = Find(inventory, p.asset_item().asset_id());
          uint32_t one = result != 0 ? result : a == nullptr ? kNotExist : 0;
          if (one == 0) a->position = p.position();
          r->set_result(one);
          if (one != 0 && result == 0) result = one;
        }
        if (state.assets_switches_.omit_result) {
          reply.clear_result();
        } else {
          reply.set_result(result);
        }
      });
}

void SandboxBackend::SeedAssets(uint64_t game_id, uint64_t velk_id,
                                std::vector<SeededAsset> assets) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->assets_[{game_id, velk_id}] = std::move(assets);
  state_->next_asset_id_ = 900001;
}

std::vector<SeededAsset> SandboxBackend::Assets(uint64_t game_id,
                                                uint64_t velk_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  auto it = state_->assets_.find({game_id, velk_id});
  return it == state_->assets_.end() ? std::vector<SeededAsset>() : it->second;
}

void SandboxBackend::ScriptAssetsResults(const std::string& method,
                                         std::vector<uint32_t> results) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  for (uint32_t result : results) {
    ScriptedRun run;
    run.answer.code = result;
    state_->script_.Add("AssetsServer." + method, run);
  }
}

void SandboxBackend::SetAssetsSwitches(const AssetsSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->assets_switches_ = switches;
}

}  // namespace velk::sandbox
