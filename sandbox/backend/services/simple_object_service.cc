// "SimpleObjectService": the signed read URLs of a game branch's small
// objects in the sandbox object store.
#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/simple_object_message.pb.h"

namespace velk::sandbox {

// Copies the read slots issued by the sandbox object store into the reply, one signature set per
// requested branch. The game id and version are echoed from the request; the slots come from the
// game id and branch alone.
std::string SimpleObjectFetchArcaReadSignature(SandboxBackend::State& state,
                                               const DecodedCall& call) {
  using Reply = velk::FetchArcaReadSignatureResponse;
  return ServeCall<velk::FetchArcaReadSignatureRequest, Reply>(
      state, call, {.bad_request = 1},
      [&](const velk::FetchArcaReadSignatureRequest& in, Reply& out) {
        // ObjectStoreOf takes the state lock only to read the pointer, so the slots below are
        // issued without it.
        SandboxObjectStore* store = ObjectStoreOf(state);
        if (store == nullptr) return out.set_result(1);
        // One copy of the switches serves the whole reply.
        const ReadSignatureSwitches switches = store->read_signature_switches();
        out.set_result(switches.result);
        if (switches.result != 0) return;
        for (uint64_t branch : in.branch_id()) {
          // With two_sets on, branches 7 and 8 give four sets, each with slots from its own
          // IssueReadSlots call.
          const int copies = switches.two_sets ? 2 : 1;
          for (int copy = 0; copy < copies; ++copy) {
            auto* set = out.add_arca_signature();
            set->set_game_id(in.game_id());
            set->set_branch_id(branch);
            set->set_arca_version(in.arca_version());
            for (const IssuedReadSlot& slot :
                 store->IssueReadSlots(in.game_id(), branch)) {
              auto* s = set->add_slot_signature();
              s->set_slot_id(slot.slot_id);
              s->set_read_arca_url(slot.url);
              s->set_read_arca_signature(slot.sign);
              s->set_file_md5(slot.md5);
              s->set_file_size(slot.size);
            }
          }
        }
      });
}

}  // namespace velk::sandbox
