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
//   "game_servers": [{"game_id": G, "pairs": {KEY: T}, "players":
//                     [{"velk_id": V, "nickname": N, "score": S}]}]
//                   (listed servers, ids shared with the logons)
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
//   "space_works":  [{"game_id": G, "sw_id": W, "name": N, "type": 0..5,
//                     "creators": [V], "creator_names": [T],
//                     "description": T, "tags": [T], "metadata": {KEY: T},
//                     "version": T, "file_size": S, "preview_url": U,
//                     "download_url": U, "share_level": 0..2,
//                     "in_review": B, "subscribers": [V],
//                     "scores": [{"velk_id": V, "score": 0..5}]}]
//   "dlc":          [{"game_id": G, "dlcs": [{"dlc_id": D, "name": N,
//                     "description": T, "price": X, "discount_price": X,
//                     "branch_id": B, "version": "a.b.c.d"}]}]
//                   (the store's DLC lists, which the platform client
//                   keeps: ReadSeedDlcLists)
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

#include <cstdint>
#include <map>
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

// The store's DLC lists the document's "dlc" section names, by game, in the
// form the DLC helper reads ({"data": {"dlc_list": [...]}}), added to
// `*lists` (a game listed there before is replaced). The whole document is
// read and refused as ApplySeedDocument refuses it, so the backend and the
// platform client never disagree on whether a seed is good.
bool ReadSeedDlcLists(const std::string& text,
                      std::map<uint64_t, std::string>* lists,
                      std::string* error);
bool ReadSeedDlcListsFile(const std::string& path,
                          std::map<uint64_t, std::string>* lists,
                          std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SEED_FILE_H_
