// The seed file of the sandbox backend: one JSON document with a section per
// service, so a game developer sets the backend up for a run without writing
// C++ against it. The sections, each optional:
//
//   "friends":      the friends seed (friends_seed.h): accounts, friend lists,
//                   profiles, co-players
//   "achievements": [{"game_id": G, "achievements": [{"name": N,
//                     "display_name": T, "description": T, "hidden": B}]}]
//                   (numbered from 1 in order)
//   "leaderboards": [{"game_id": G, "name": N, "sort_type": 1|2,
//                     "display_type": 1..3, "entries": [{"velk_id": V,
//                     "score": S, "additional_info": T}]}]
//   "zones":        [{"game_id": G, "zones": [{"zone_id": Z, "name": N}]}]
//   "rooms":        [{"game_id": G, "zone_id": Z, "owner": V, "members": [V],
//                     "max_members": M, "name": N, "password": P}]
//   "products":     [{"game_id": G, "products": [{"product_id": P,
//                     "name": N, "description": D, "price": X,
//                     "currency": C, "purchasable": B}]}]
//   "assets":       [{"game_id": G, "velk_id": V, "assets": [{"asset_id": A,
//                     "product_id": P, "quantity": Q}]}]
//   "gifts":        [{"xkq_id": X, "gifts": [{"gift": ID, "value_cents": C,
//                     "desc": T}]}]
//   "statistics":   [{"game_id": G, "stats": [{"name": N, "type": 1|2|3,
//                     "default": X, "window": W}], "values": [{"velk_id": V,
//                     "name": N, "value": X}]}] (numbered from 1 in order)
//   "payment_states": [{"game_id": G, "xkq_id": X, "token_id": T,
//                     "payment_state": P, "err_msg": M}]
//   "storage_files": [{"game_id": G, "velk_id": V, "path": "folder/name",
//                     "data": T}] (finished files of the player's store)
//
// Ids and counts are unsigned integers; a member left out takes the
// backend's default. A document is read whole before anything is seeded, so a
// refused one seeds nothing.
#ifndef VELK_SANDBOX_BACKEND_SEED_FILE_H_
#define VELK_SANDBOX_BACKEND_SEED_FILE_H_

#include <string>

#include "sandbox/backend/sandbox_backend.h"

namespace velk::sandbox {

// Seeds `backend` from the document `text`. False with the reason in
// `*error` (the section, the entry, the field and what is wrong with it)
// when the text is no such document; nothing is seeded then.
bool ApplySeedDocument(const std::string& text, SandboxBackend* backend,
                       std::string* error);

// ApplySeedDocument on the file at `path`; an unreadable file is refused
// with the system's reason.
bool ApplySeedFile(const std::string& path, SandboxBackend* backend,
                   std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SEED_FILE_H_
