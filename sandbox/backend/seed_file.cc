// The seed file: see seed_file.h.
#include "sandbox/backend/seed_file.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "sandbox/backend/friends_seed.h"
#include "sdk/common/string_util.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk::sandbox {
namespace {

// What a document asks for: the backend's seeds as steps run once the whole
// document is read, and the DLC lists, which the platform client keeps.
struct Plan {
  // Run in the order they were added. Each step owns its data, because the parsed document is gone
  // by the time it runs.
  std::vector<std::function<void(SandboxBackend*)>> steps;
  // Each value is a complete JSON text in the store's form, ready to be handed out as it is.
  std::map<uint64_t, std::string> dlc_lists;  // by game
  void push_back(std::function<void(SandboxBackend*)> step) {
    steps.push_back(std::move(step));
  }
};

// The most a server may publish in one pair, and the pair the backend
// counts from the server's players itself.
constexpr size_t kMaxServerKeyBytes = 256;
constexpr size_t kMaxServerValueBytes = 1024;
constexpr char kCurrentPlayersKey[] = "velk_gameserver_current_player_count";

// Both the creation and the last update time of each seeded work.
constexpr uint32_t kSeededWorkTime = 1700000000;

// Where in the document a value stands, for the refusal's text: the section,
// then the entry (from 1) or the member.
class Place {
 public:
  // Place("zones") reads: section "zones". Places never change; Entry and Member build longer ones
  // from them, so one place can serve many checks.
  explicit Place(const std::string& section)
      : text_("section \"" + section + "\"") {}
  // JSON indexes start at 0 and the text counts from 1: index 1 of the member "zones" in the
  // section's first entry reads: section "zones", entry 1, "zones", entry 2.
  Place Entry(Json::ArrayIndex index) const {
    return Place(text_ + ", entry " + std::to_string(index + 1), 0);
  }
  Place Member(const char* name) const {
    return Place(text_ + ", \"" + name + "\"", 0);
  }
  // Returns false in every case, so that a reader can refuse and return in one statement.
  bool Fail(const std::string& why, std::string* error) const {
    *error = text_ + ": " + why;
    return false;
  }
  // Max_members of 0 in the third room gives: section "rooms", entry 3, field "max_members": is 0:
  // nobody could join.
  bool FailField(const char* field, const std::string& why,
                 std::string* error) const {
    *error = text_ + ", field \"" + field + "\": " + why;
    return false;
  }

 private:
  // The int is unused. It only tells this constructor, which takes finished text, from the public
  // one, which would wrap the text in section "..." a second time.
  Place(std::string text, int) : text_(std::move(text)) {}
  std::string text_;
};

// Every member of `object` is one of `known`: a misspelt field would
// otherwise be dropped without a word.
bool OnlyKnown(const Json::Value& object, const Place& at,
               std::initializer_list<const char*> known, std::string* error) {
  // The value must already be known to be an object, because jsoncpp does not list member names of
  // a number, text or array. Objects checks that for list entries and ReadNetwork for its section.
  for (const std::string& name : object.getMemberNames()) {
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) {
      // The known names are joined only for a refusal, so that whoever wrote the document can see
      // the right spelling beside the wrong one.
      std::string list;
      for (const char* k : known)
        list += std::string(list.empty() ? "" : ", ") + k;
      return at.FailField(name.c_str(), "unknown (known: " + list + ")", error);
    }
  }
  return true;
}

// Reads an optional or required whole number into any unsigned type. An absent optional member
// leaves *out alone and succeeds, so callers put the default into the variable first. The readers
// below share this convention, which is what lets them be chained with || and stop at the first
// refusal.
template <typename T>
bool Unsigned(const Json::Value& object, const Place& at, const char* name,
              T* out, std::string* error, bool required = false) {
  if (!object.isMember(name)) {
    // With required false the left side is already true and no error is written; with required
    // true FailField writes the error and its false becomes the result.
    return !required || at.FailField(name, "is missing", error);
  }
  const Json::Value& v = object[name];
  // The range is checked before the cast below, which would otherwise wrap: 4294967296 read into a
  // uint32_t would become 0. Negative numbers fail isUInt64, while 5.0 passes, since jsoncpp takes
  // a real without a fraction as integral.
  if (!v.isIntegral() || !v.isUInt64() ||
      v.asUInt64() > std::numeric_limits<T>::max()) {
    return at.FailField(name,
                        "is not an unsigned integer up to " +
                            std::to_string(std::numeric_limits<T>::max()),
                        error);
  }
  *out = static_cast<T>(v.asUInt64());
  return true;
}

// Like Unsigned, but for a JSON string. A required text may still be empty: only a missing member
// or another type is refused, so a reader that needs content checks for it itself.
bool Text(const Json::Value& object, const Place& at, const char* name,
          std::string* out, std::string* error, bool required = false) {
  if (!object.isMember(name)) {
    return !required || at.FailField(name, "is missing", error);
  }
  if (!object[name].isString()) {
    return at.FailField(name, "is not a text", error);
  }
  *out = object[name].asString();
  return true;
}

// Takes only JSON true and false; 0, 1 and "true" are refused. Absent keeps the caller's default,
// so a flag whose default is true can stay on without being named.
bool Flag(const Json::Value& object, const Place& at, const char* name,
          bool* out, std::string* error) {
  if (!object.isMember(name)) return true;
  if (!object[name].isBool()) {
    return at.FailField(name, "is not true or false", error);
  }
  *out = object[name].asBool();
  return true;
}

// Takes whole numbers and fractions alike. No range is checked here; a caller for which a negative
// number makes no sense, such as a price, refuses it after the read.
bool Number(const Json::Value& object, const Place& at, const char* name,
            double* out, std::string* error) {
  if (!object.isMember(name)) return true;
  if (!object[name].isNumeric()) {
    return at.FailField(name, "is not a number", error);
  }
  *out = object[name].asDouble();
  return true;
}

// The objects of the array member `name` of `object` (absent: none), or of
// `object` itself when `name` is null.
bool Objects(const Json::Value& object, const Place& at, const char* name,
             std::vector<std::pair<Place, const Json::Value*>>* out,
             std::string* error) {
  const Json::Value* list = &object;
  // With a null name the refusal speaks of the section itself; with a name it speaks of that
  // member, so the two kinds of list stay apart in the text.
  Place base = at;
  if (name != nullptr) {
    if (!object.isMember(name)) return true;
    list = &object[name];
    base = at.Member(name);
  }
  if (!list->isArray()) return base.Fail("is not an array", error);
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    Place entry = base.Entry(i);
    if (!(*list)[i].isObject()) return entry.Fail("is not an object", error);
    // The pointer leads into the parsed document, which lives only as long as ReadDocument runs.
    // Readers must copy what they need out of it and must not capture it in a step.
    out->emplace_back(entry, &(*list)[i]);
  }
  return true;
}

// The signed counterpart of Unsigned, for scores that may be below zero. It accepts the whole
// int64_t range, so a narrower range is the caller's to check.
bool Integer(const Json::Value& object, const Place& at, const char* name,
             int64_t* out, std::string* error) {
  if (!object.isMember(name)) return true;
  if (!object[name].isIntegral() || !object[name].isInt64()) {
    return at.FailField(name, "is not a whole number", error);
  }
  *out = object[name].asInt64();
  return true;
}

// The object member `name` of `object` (absent: none) as key and text pairs.
bool Pairs(const Json::Value& object, const Place& at, const char* name,
           std::map<std::string, std::string>* out, std::string* error) {
  if (!object.isMember(name)) return true;
  const Json::Value& pairs = object[name];
  if (!pairs.isObject()) return at.FailField(name, "is not an object", error);
  for (const std::string& key : pairs.getMemberNames()) {
    if (!pairs[key].isString()) {
      // The refusal names both the member and the key in it, as in: entry 1, "pairs", field "map":
      // is not a text.
      return at.Member(name).FailField(key.c_str(), "is not a text", error);
    }
    (*out)[key] = pairs[key].asString();
  }
  return true;
}

// Appends in document order and keeps repeated texts. A refusal halfway leaves the earlier ones in
// *out, which does no harm because the callers then give up the whole entry.
bool Texts(const Json::Value& object, const Place& at, const char* name,
           std::vector<std::string>* out, std::string* error) {
  if (!object.isMember(name)) return true;
  const Json::Value& list = object[name];
  if (!list.isArray()) return at.FailField(name, "is not an array", error);
  for (const Json::Value& text : list) {
    if (!text.isString()) {
      return at.FailField(name, "holds a value that is no text", error);
    }
    out->push_back(text.asString());
  }
  return true;
}

// Appends in document order and checks only that each value fits uint64_t. Zero and repeated ids
// pass, so a caller that minds them must look for itself.
bool Ids(const Json::Value& object, const Place& at, const char* name,
         std::vector<uint64_t>* out, std::string* error) {
  if (!object.isMember(name)) return true;
  const Json::Value& list = object[name];
  if (!list.isArray()) return at.FailField(name, "is not an array", error);
  for (const Json::Value& id : list) {
    if (!id.isIntegral() || !id.isUInt64()) {
      return at.FailField(name, "holds a value that is no unsigned integer",
                          error);
    }
    out->push_back(id.asUInt64());
  }
  return true;
}

// Hands the section to the parser in friends_seed.h instead of reading its fields here, so the
// same form works inside a seed document and on its own.
bool ReadFriends(const Json::Value& section, Plan* plan, std::string* error) {
  if (!section.isObject()) {
    return Place("friends").Fail("is not an object", error);
  }
  Json::StreamWriterBuilder writer;
  FriendsSeed seed;
  std::string why;
  // That parser takes text, so the section is written back to JSON first. Its reason is then put
  // behind the section's name.
  if (!ParseFriendsSeed(Json::writeString(writer, section), &seed, &why)) {
    return Place("friends").Fail(why, error);
  }
  // All four kinds go into one step, so they reach the backend in this order: accounts, friend
  // lists, profiles, co-play. The seed is moved in because the local one ends with this function.
  plan->push_back([seed = std::move(seed)](SandboxBackend* backend) {
    for (const auto& [xkq, velk] : seed.accounts) {
      backend->SeedAccount(xkq, velk);
    }
    for (const auto& [xkq, friends] : seed.friend_lists) {
      backend->SeedFriendList(xkq, friends);
    }
    for (const SeededProfile& profile : seed.profiles) {
      backend->SeedProfile(profile);
    }
    for (const auto& [velk, coplay] : seed.coplay) {
      backend->SeedCoPlay(velk, coplay);
    }
  });
  return true;
}

// Each entry of the section is a game with its own list of achievements, and each game becomes one
// step. A game with an empty or absent list still makes a step, with no achievements in it.
bool ReadAchievements(const Json::Value& section, Plan* plan,
                      std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> games;
  if (!Objects(section, Place("achievements"), nullptr, &games, error)) {
    return false;
  }
  for (const auto& [at, game] : games) {
    uint64_t game_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> entries;
    // The order matters for the message only: a misspelt "game_id" is reported as an unknown
    // field, with the known ones listed, before it could be reported as missing.
    if (!OnlyKnown(*game, at, {"game_id", "achievements"}, error) ||
        !Unsigned(*game, at, "game_id", &game_id, error, true) ||
        !Objects(*game, at, "achievements", &entries, error)) {
      return false;
    }
    AchievementServerSeed seed;
    for (const auto& [where, entry] : entries) {
      SeededAchievementMeta meta;
      // The id is the entry's position from 1: the first achievement gets 1, the third gets 3.
      // Inserting or reordering entries in a document therefore changes the ids of those after
      // them.
      meta.achievement_id = static_cast<uint32_t>(seed.meta.size() + 1);
      if (!OnlyKnown(*entry, where,
                     {"name", "display_name", "description", "hidden"},
                     error) ||
          !Text(*entry, where, "name", &meta.name, error, true) ||
          !Text(*entry, where, "display_name", &meta.display_name, error) ||
          !Text(*entry, where, "description", &meta.description, error) ||
          !Flag(*entry, where, "hidden", &meta.hidden, error)) {
        return false;
      }
      // Runs after the read, so an absent and an empty display name both fall back to the name.
      if (meta.display_name.empty()) meta.display_name = meta.name;
      seed.meta.push_back(std::move(meta));
    }
    plan->push_back([game_id, seed = std::move(seed)](SandboxBackend* b) {
      b->SeedAchievementServer(game_id, seed);
    });
  }
  return true;
}

// One entry is one board, so a game with several boards appears several times, each with its own
// name and its own step.
bool ReadLeaderboards(const Json::Value& section, Plan* plan,
                      std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> boards;
  if (!Objects(section, Place("leaderboards"), nullptr, &boards, error)) {
    return false;
  }
  for (const auto& [at, board] : boards) {
    uint64_t game_id = 0;
    SeededLeaderboard seed;
    // Read through unsigned locals that start from the seed's own defaults: an absent member keeps
    // the default, and a negative number is refused by Unsigned instead of being converted.
    uint32_t sort_type = static_cast<uint32_t>(seed.sort_type);
    uint32_t display_type = static_cast<uint32_t>(seed.display_type);
    std::vector<std::pair<Place, const Json::Value*>> entries;
    if (!OnlyKnown(*board, at,
                   {"game_id", "name", "sort_type", "display_type", "entries"},
                   error) ||
        !Unsigned(*board, at, "game_id", &game_id, error, true) ||
        !Text(*board, at, "name", &seed.name, error, true) ||
        !Unsigned(*board, at, "sort_type", &sort_type, error) ||
        !Unsigned(*board, at, "display_type", &display_type, error) ||
        !Objects(*board, at, "entries", &entries, error)) {
      return false;
    }
    // Checked here because Unsigned only knows the limits of the type: 3 would fit uint32_t and go
    // through to the backend.
    if (sort_type < 1 || sort_type > 2) {
      return at.FailField("sort_type", "is neither 1 nor 2", error);
    }
    if (display_type < 1 || display_type > 3) {
      return at.FailField("display_type", "is not 1, 2 or 3", error);
    }
    seed.sort_type = static_cast<int32_t>(sort_type);
    seed.display_type = static_cast<int32_t>(display_type);
    for (const auto& [where, entry] : entries) {
      SeededLeaderboardEntry score;
      if (!OnlyKnown(*entry, where, {"velk_id", "score", "additional_info"},
                     error) ||
          !Unsigned(*entry, where, "velk_id", &score.velk_id, error, true) ||
          !Number(*entry, where, "score", &score.score, error) ||
          !Text(*entry, where, "additional_info", &score.additional_info,
                error)) {
        return false;
      }
      // Scores stay in the document's order; nothing is sorted by sort_type here.
      seed.entries.push_back(std::move(score));
    }
    plan->push_back([game_id, seed = std::move(seed)](SandboxBackend* b) {
      b->SeedLeaderboard(game_id, seed);
    });
  }
  return true;
}

// Zones are grouped by game, and all zones of one entry go to the backend in one call. Only the
// ids are required; a zone without a name keeps an empty or default one.
bool ReadZones(const Json::Value& section, Plan* plan, std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> games;
  if (!Objects(section, Place("zones"), nullptr, &games, error)) return false;
  for (const auto& [at, game] : games) {
    uint64_t game_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> entries;
    if (!OnlyKnown(*game, at, {"game_id", "zones"}, error) ||
        !Unsigned(*game, at, "game_id", &game_id, error, true) ||
        !Objects(*game, at, "zones", &entries, error)) {
      return false;
    }
    std::vector<SeededZone> zones;
    for (const auto& [where, entry] : entries) {
      SeededZone zone;
      if (!OnlyKnown(*entry, where, {"zone_id", "name"}, error) ||
          !Unsigned(*entry, where, "zone_id", &zone.zone_id, error, true) ||
          !Text(*entry, where, "name", &zone.name, error)) {
        return false;
      }
      zones.push_back(std::move(zone));
    }
    plan->push_back([game_id, zones = std::move(zones)](SandboxBackend* b) {
      b->SeedZones(game_id, zones);
    });
  }
  return true;
}

// A flat list: each room names its own game and zone. Sections are read independently of each
// other, so the zone need not be listed in this document's "zones".
bool ReadRooms(const Json::Value& section, Plan* plan, std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> rooms;
  if (!Objects(section, Place("rooms"), nullptr, &rooms, error)) return false;
  for (const auto& [at, entry] : rooms) {
    SeededRoom room;
    if (!OnlyKnown(*entry, at,
                   {"game_id", "zone_id", "owner", "members", "max_members",
                    "name", "password"},
                   error) ||
        !Unsigned(*entry, at, "game_id", &room.game_id, error, true) ||
        !Unsigned(*entry, at, "zone_id", &room.zone_id, error, true) ||
        !Unsigned(*entry, at, "owner", &room.owner, error, true) ||
        !Ids(*entry, at, "members", &room.members, error) ||
        !Unsigned(*entry, at, "max_members", &room.max_members, error) ||
        !Text(*entry, at, "name", &room.name, error) ||
        !Text(*entry, at, "password", &room.password, error)) {
      return false;
    }
    // An absent max_members keeps the default of SeededRoom; the check is made on whichever value
    // results.
    if (room.max_members == 0) {
      return at.FailField("max_members", "is 0: nobody could join", error);
    }
    plan->push_back(
        [room = std::move(room)](SandboxBackend* b) { b->SeedRoom(room); });
  }
  return true;
}

// Products are grouped by game like zones. The document gives one name, one description and one
// price, and this reader spreads them over the several fields the catalogue has for each.
bool ReadProducts(const Json::Value& section, Plan* plan, std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> games;
  if (!Objects(section, Place("products"), nullptr, &games, error)) {
    return false;
  }
  for (const auto& [at, game] : games) {
    uint64_t game_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> entries;
    if (!OnlyKnown(*game, at, {"game_id", "products"}, error) ||
        !Unsigned(*game, at, "game_id", &game_id, error, true) ||
        !Objects(*game, at, "products", &entries, error)) {
      return false;
    }
    std::vector<SeededProduct> products;
    for (const auto& [where, entry] : entries) {
      SeededProduct product;
      std::string name;
      std::string description;
      double price = 0;
      if (!OnlyKnown(*entry, where,
                     {"product_id", "name", "description", "price", "currency",
                      "purchasable"},
                     error) ||
          !Unsigned(*entry, where, "product_id", &product.product_id, error,
                    true) ||
          !Text(*entry, where, "name", &name, error) ||
          !Text(*entry, where, "description", &description, error) ||
          !Number(*entry, where, "price", &price, error) ||
          !Text(*entry, where, "currency", &product.currency, error) ||
          !Flag(*entry, where, "purchasable", &product.is_purchasable, error)) {
        return false;
      }
      // Number lets negative values through, so the sign is checked here. Zero is allowed and is
      // also what an absent price means.
      if (price < 0) return where.FailField("price", "is negative", error);
      // The catalogue holds names and descriptions by language, and the SDK
      // reads them in the platform's: "zh_CN" until the start-up
      // information names another (the sandbox's default script names
      // none), "en" for a script that does.
      Json::StreamWriterBuilder writer;
      // An empty indentation makes jsoncpp write on one line without spaces.
      writer["indentation"] = "";
      Json::Value names;
      Json::Value descriptions;
      for (const char* language : {"zh_CN", "en"}) {
        names[language] = name;
        descriptions[language] = description;
      }
      // With the name "Hat" this is {"en":"Hat","zh_CN":"Hat"}; jsoncpp writes members in sorted
      // order.
      product.name_json = Json::writeString(writer, names);
      product.desc_json = Json::writeString(writer, descriptions);
      // The document has a single price, so both are set from it and the product carries no
      // discount.
      product.original_price = static_cast<float>(price);
      product.discount_price = static_cast<float>(price);
      products.push_back(std::move(product));
    }
    plan->push_back(
        [game_id, products = std::move(products)](SandboxBackend* b) {
          b->SeedProducts(game_id, products);
        });
  }
  return true;
}

// Each entry belongs to one player in one game, so two ids select the owner, and the entry's whole
// list goes to the backend in one call.
bool ReadAssets(const Json::Value& section, Plan* plan, std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> owners;
  if (!Objects(section, Place("assets"), nullptr, &owners, error)) {
    return false;
  }
  for (const auto& [at, owner] : owners) {
    uint64_t game_id = 0;
    uint64_t velk_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> entries;
    if (!OnlyKnown(*owner, at, {"game_id", "velk_id", "assets"}, error) ||
        !Unsigned(*owner, at, "game_id", &game_id, error, true) ||
        !Unsigned(*owner, at, "velk_id", &velk_id, error, true) ||
        !Objects(*owner, at, "assets", &entries, error)) {
      return false;
    }
    std::vector<SeededAsset> assets;
    for (const auto& [where, entry] : entries) {
      SeededAsset asset;
      // The three numbers of an asset are all required, since no default would make sense for
      // them. The product_id is not looked up in "products", as that section may stand in another
      // document.
      if (!OnlyKnown(*entry, where, {"asset_id", "product_id", "quantity"},
                     error) ||
          !Unsigned(*entry, where, "asset_id", &asset.asset_id, error, true) ||
          !Unsigned(*entry, where, "product_id", &asset.product_id, error,
                    true) ||
          !Unsigned(*entry, where, "quantity", &asset.quantity, error, true)) {
        return false;
      }
      assets.push_back(std::move(asset));
    }
    plan->push_back(
        [game_id, velk_id, assets = std::move(assets)](SandboxBackend* b) {
          b->SeedAssets(game_id, velk_id, assets);
        });
  }
  return true;
}

// Gifts belong to an xkq_id alone, with no game beside it, unlike assets and products.
bool ReadGifts(const Json::Value& section, Plan* plan, std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> owners;
  if (!Objects(section, Place("gifts"), nullptr, &owners, error)) {
    return false;
  }
  for (const auto& [at, owner] : owners) {
    uint64_t xkq_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> entries;
    if (!OnlyKnown(*owner, at, {"xkq_id", "gifts"}, error) ||
        !Unsigned(*owner, at, "xkq_id", &xkq_id, error, true) ||
        !Objects(*owner, at, "gifts", &entries, error)) {
      return false;
    }
    std::vector<SeededGift> gifts;
    for (const auto& [where, entry] : entries) {
      SeededGift gift;
      // Only the gift's own text is required; the value and the description keep the defaults of
      // SeededGift when absent.
      if (!OnlyKnown(*entry, where, {"gift", "value_cents", "desc"}, error) ||
          !Text(*entry, where, "gift", &gift.gift, error, true) ||
          !Unsigned(*entry, where, "value_cents", &gift.value_cents, error) ||
          !Text(*entry, where, "desc", &gift.desc, error)) {
        return false;
      }
      gifts.push_back(std::move(gift));
    }
    plan->push_back([xkq_id, gifts = std::move(gifts)](SandboxBackend* b) {
      b->SeedGifts(xkq_id, gifts);
    });
  }
  return true;
}

// Reads the definitions in "stats" first and then the players' "values", which refer to a
// definition by name. With the stats "kills" and then "ratio" of type 2, the value
// {"velk_id":5,"name":"ratio","value":1.5} is stored for player 5 with stats_id 2, type 2 and
// float_value 1.5.
bool ReadStatistics(const Json::Value& section, Plan* plan,
                    std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> games;
  if (!Objects(section, Place("statistics"), nullptr, &games, error)) {
    return false;
  }
  for (const auto& [at, game] : games) {
    uint64_t game_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> stats;
    std::vector<std::pair<Place, const Json::Value*>> values;
    if (!OnlyKnown(*game, at, {"game_id", "stats", "values"}, error) ||
        !Unsigned(*game, at, "game_id", &game_id, error, true) ||
        !Objects(*game, at, "stats", &stats, error) ||
        !Objects(*game, at, "values", &values, error)) {
      return false;
    }
    StatsServerSeed seed;
    for (const auto& [where, entry] : stats) {
      SeededStatsMeta meta;
      // As with achievements, the id is the position in the list from 1, so the order of "stats"
      // in the document matters.
      meta.stats_id = static_cast<uint32_t>(seed.meta.size() + 1);
      // Starts from the default of SeededStatsMeta, so a statistic without a "type" gets that one.
      // The range check below covers it too.
      uint32_t type = static_cast<uint32_t>(meta.type);
      double default_value = 0;
      if (!OnlyKnown(*entry, where, {"name", "type", "default", "window"},
                     error) ||
          !Text(*entry, where, "name", &meta.name, error, true) ||
          !Unsigned(*entry, where, "type", &type, error) ||
          !Number(*entry, where, "default", &default_value, error) ||
          !Unsigned(*entry, where, "window", &meta.window, error)) {
        return false;
      }
      if (type < 1 || type > 3) {
        return where.FailField("type",
                               "is not 1 (integer), 2 (float) or 3 "
                               "(average)",
                               error);
      }
      meta.type = static_cast<int32_t>(type);
      meta.default_value = static_cast<int64_t>(default_value);
      seed.meta.push_back(std::move(meta));
    }
    for (const auto& [where, entry] : values) {
      uint64_t velk_id = 0;
      std::string name;
      double value = 0;
      if (!OnlyKnown(*entry, where, {"velk_id", "name", "value"}, error) ||
          !Unsigned(*entry, where, "velk_id", &velk_id, error, true) ||
          !Text(*entry, where, "name", &name, error, true) ||
          !Number(*entry, where, "value", &value, error)) {
        return false;
      }
      // The pointer leads into seed.meta and stays good because that vector no longer grows once
      // the loop above is done. Adding definitions while values are read would leave it dangling.
      const SeededStatsMeta* meta = nullptr;
      // The loop does not stop at the first match, so of two definitions with one name the later
      // one is used.
      for (const SeededStatsMeta& m : seed.meta) {
        if (m.name == name) meta = &m;
      }
      // A value needs the id and type of its definition, so a name without one is refused rather
      // than stored under id 0.
      if (meta == nullptr) {
        return where.FailField("name", "names no statistic of \"stats\"",
                               error);
      }
      SeededStatValue stored;
      stored.stats_id = meta->stats_id;
      stored.type = meta->type;
      // Only the field that belongs to the type is filled. An integer drops its fraction, so 7.9
      // is stored as 7, and an average starts out with this value as its single sample.
      if (meta->type == 1) stored.int_value = static_cast<int64_t>(value);
      if (meta->type == 2) stored.float_value = value;
      if (meta->type == 3) stored.avg_values.push_back(value);
      seed.values.emplace_back(velk_id, stored);
    }
    plan->push_back([game_id, seed = std::move(seed)](SandboxBackend* b) {
      b->SeedStatsServer(game_id, seed);
    });
  }
  return true;
}

// Each entry is one order of one xkq_id in one game and becomes its own step.
bool ReadPaymentStates(const Json::Value& section, Plan* plan,
                       std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> orders;
  if (!Objects(section, Place("payment_states"), nullptr, &orders, error)) {
    return false;
  }
  for (const auto& [at, order] : orders) {
    uint64_t game_id = 0;
    uint64_t xkq_id = 0;
    SeededPaymentState state;
    // Starts at 0, so an order without "payment_state" is seeded with state 0, whatever default
    // SeededPaymentState has.
    uint32_t payment_state = 0;
    if (!OnlyKnown(
            *order, at,
            {"game_id", "xkq_id", "token_id", "payment_state", "err_msg"},
            error) ||
        !Unsigned(*order, at, "game_id", &game_id, error, true) ||
        !Unsigned(*order, at, "xkq_id", &xkq_id, error, true) ||
        !Text(*order, at, "token_id", &state.token_id, error) ||
        !Unsigned(*order, at, "payment_state", &payment_state, error) ||
        !Text(*order, at, "err_msg", &state.err_msg, error)) {
      return false;
    }
    state.payment_state = static_cast<int32_t>(payment_state);
    plan->push_back([game_id, xkq_id, state](SandboxBackend* b) {
      b->SeedPaymentState(game_id, xkq_id, state);
    });
  }
  return true;
}

// Each entry is one file of one player in one game. The contents come straight from the JSON
// string, and a file without "data" is seeded empty.
bool ReadStorageFiles(const Json::Value& section, Plan* plan,
                      std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> files;
  if (!Objects(section, Place("storage_files"), nullptr, &files, error)) {
    return false;
  }
  for (const auto& [at, file] : files) {
    uint64_t game_id = 0;
    uint64_t velk_id = 0;
    std::string path;
    std::string data;
    if (!OnlyKnown(*file, at, {"game_id", "velk_id", "path", "data"}, error) ||
        !Unsigned(*file, at, "game_id", &game_id, error, true) ||
        !Unsigned(*file, at, "velk_id", &velk_id, error, true) ||
        !Text(*file, at, "path", &path, error, true) ||
        !Text(*file, at, "data", &data, error)) {
      return false;
    }
    // The store keeps a file in a folder: "folder/name".
    const size_t slash = path.find('/');
    // "saves/a.txt" passes. Refused are "a.txt" with no slash, "/a.txt" with no folder, "saves/"
    // with no name, and "saves/old/a.txt", where the search from just behind the first slash finds
    // another.
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size() ||
        path.find('/', slash + 1) != std::string::npos) {
      return at.FailField("path", "is not \"folder/name\"", error);
    }
    plan->push_back([game_id, velk_id, path, data](SandboxBackend* b) {
      b->SeedStorageServerFile(game_id, velk_id, path, data);
    });
  }
  return true;
}

// Each entry is one running server with the pairs it publishes and the players on it. Everything
// goes into a single SeededGameServer, and so into a single step.
bool ReadGameServers(const Json::Value& section, Plan* plan,
                     std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> servers;
  if (!Objects(section, Place("game_servers"), nullptr, &servers, error)) {
    return false;
  }
  for (const auto& [at, entry] : servers) {
    SeededGameServer server;
    std::vector<std::pair<Place, const Json::Value*>> players;
    if (!OnlyKnown(*entry, at, {"game_id", "pairs", "players"}, error) ||
        !Unsigned(*entry, at, "game_id", &server.game_id, error, true) ||
        !Pairs(*entry, at, "pairs", &server.pairs, error) ||
        !Objects(*entry, at, "players", &players, error)) {
      return false;
    }
    // What a running server could not publish is refused, so the list
    // shows nothing a real one never would.
    const Place pairs_at = at.Member("pairs");
    for (const auto& [key, value] : server.pairs) {
      // Sizes are in bytes of UTF-8, not in letters: a letter such as \xc3\xa9 counts as two.
      // Exactly 256 bytes still pass.
      if (key.empty() || key.size() > kMaxServerKeyBytes) {
        return pairs_at.FailField(key.c_str(), "is not a key of 1 to 256 bytes",
                                  error);
      }
      if (value.size() > kMaxServerValueBytes) {
        return pairs_at.FailField(key.c_str(), "is longer than 1024 bytes",
                                  error);
      }
      // If a document could set it, it might say 5 beside a list of two players.
      if (key == kCurrentPlayersKey) {
        return pairs_at.FailField(key.c_str(), "is counted from \"players\"",
                                  error);
      }
    }
    // Read only after the pairs are checked, so a server with faults in both is refused for its
    // pairs.
    for (const auto& [where, player] : players) {
      SeededGameServerPlayer seat;
      if (!OnlyKnown(*player, where, {"velk_id", "nickname", "score"}, error) ||
          !Unsigned(*player, where, "velk_id", &seat.velk_id, error, true) ||
          !Text(*player, where, "nickname", &seat.nickname, error) ||
          !Integer(*player, where, "score", &seat.score, error)) {
        return false;
      }
      server.players.push_back(std::move(seat));
    }
    plan->push_back([server = std::move(server)](SandboxBackend* b) {
      b->SeedGameServer(server);
    });
  }
  return true;
}

// Builds the protobuf item the backend stores, together with what lies outside it: subscribers,
// scores and whether the work is in review. All members are read into locals first and checked,
// and only then is the item filled in.
bool ReadSpaceWorks(const Json::Value& section, Plan* plan,
                    std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> works;
  if (!Objects(section, Place("space_works"), nullptr, &works, error)) {
    return false;
  }
  // Covers this section of this document only. Works are told apart by sw_id alone, so the same id
  // under two games is refused as well.
  std::set<uint64_t> seen;
  for (const auto& [at, entry] : works) {
    velk::SpaceWorkItem item;
    uint64_t game_id = 0;
    uint64_t sw_id = 0;
    uint32_t type = 0;
    uint32_t share_level = 0;
    uint64_t file_size = 0;
    std::string name;
    std::string description;
    std::string version;
    std::string preview_url;
    std::string download_url;
    std::vector<uint64_t> creators;
    std::vector<std::string> creator_names;
    std::vector<std::string> tags;
    std::map<std::string, std::string> metadata;
    std::vector<uint64_t> subscribers;
    bool in_review = false;
    std::vector<std::pair<Place, const Json::Value*>> votes;
    if (!OnlyKnown(*entry, at,
                   {"game_id", "sw_id", "name", "type", "creators",
                    "creator_names", "description", "tags", "metadata",
                    "version", "file_size", "preview_url", "download_url",
                    "share_level", "in_review", "subscribers", "scores"},
                   error) ||
        !Unsigned(*entry, at, "game_id", &game_id, error, true) ||
        !Unsigned(*entry, at, "sw_id", &sw_id, error, true) ||
        !Text(*entry, at, "name", &name, error) ||
        !Unsigned(*entry, at, "type", &type, error) ||
        !Ids(*entry, at, "creators", &creators, error) ||
        !Texts(*entry, at, "creator_names", &creator_names, error) ||
        !Text(*entry, at, "description", &description, error) ||
        !Texts(*entry, at, "tags", &tags, error) ||
        !Pairs(*entry, at, "metadata", &metadata, error) ||
        !Text(*entry, at, "version", &version, error) ||
        !Unsigned(*entry, at, "file_size", &file_size, error) ||
        !Text(*entry, at, "preview_url", &preview_url, error) ||
        !Text(*entry, at, "download_url", &download_url, error) ||
        !Unsigned(*entry, at, "share_level", &share_level, error) ||
        !Flag(*entry, at, "in_review", &in_review, error) ||
        !Ids(*entry, at, "subscribers", &subscribers, error) ||
        !Objects(*entry, at, "scores", &votes, error)) {
      return false;
    }
    if (sw_id == 0) return at.FailField("sw_id", "is 0: no work has it", error);
    if (!seen.insert(sw_id).second) {
      return at.FailField("sw_id", "names a work seeded before", error);
    }
    // Checked before the cast to the enum below. The conversion to int does not let large numbers
    // slip through: 4294967295 becomes -1, which is no work type.
    if (!velk::SpaceWorkType_IsValid(static_cast<int>(type))) {
      return at.FailField("type", "is not 0 to 5 (a work type)", error);
    }
    if (!velk::SpaceWorkShareLevel_IsValid(static_cast<int>(share_level))) {
      return at.FailField("share_level",
                          "is not 0 (private), 1 (friends) or 2 (public)",
                          error);
    }
    item.set_sw_id(sw_id);
    item.set_game_id(game_id);
    item.set_type(static_cast<velk::SpaceWorkType>(type));
    item.set_name(name);
    for (uint64_t creator : creators) item.add_creator_velk_ids(creator);
    for (const std::string& n : creator_names) item.add_creator_names(n);
    // Asking for the mutable sub-message creates it, so each item has a detail, even with an empty
    // description.
    item.mutable_detail()->set_description(description);
    for (const std::string& tag : tags) item.add_tags(tag);
    // The pairs come from a std::map, so they are added in the order of their keys, not in that of
    // the document.
    for (const auto& [key, value] : metadata) {
      velk::CommonKeyValue* pair = item.add_metadatas();
      pair->set_key(key);
      pair->set_value(value);
    }
    item.set_version(version);
    item.set_file_size(file_size);
    item.set_preview_url(preview_url);
    item.set_download_url(download_url);
    item.set_share_level(static_cast<velk::SpaceWorkShareLevel>(share_level));
    // The time the backend's own clock starts from: a seeded work is older
    // than any the calls create or edit.
    item.set_create_time(kSeededWorkTime);
    item.set_last_update_time(kSeededWorkTime);
    // Derived from the list, not read from the document: subscribers [5, 6] give 2.
    item.set_subscribed_count(subscribers.size());
    std::vector<std::pair<uint64_t, int32_t>> scores;
    for (const auto& [where, vote] : votes) {
      uint64_t velk_id = 0;
      int64_t score = 0;
      if (!OnlyKnown(*vote, where, {"velk_id", "score"}, error) ||
          !Unsigned(*vote, where, "velk_id", &velk_id, error, true) ||
          !Integer(*vote, where, "score", &score, error)) {
        return false;
      }
      // Checked while the score is still an int64_t, so the narrowing below cannot change its
      // value.
      if (score < 0 || score > 5) {
        return where.FailField("score", "is not 0 to 5", error);
      }
      scores.emplace_back(velk_id, static_cast<int32_t>(score));
    }
    // The item is captured as its serialized bytes, which is the form the backend's calls take.
    // Inside the step, the name item means those bytes and no longer the message.
    plan->push_back([item = item.SerializeAsString(), sw_id, in_review,
                     subscribers = std::move(subscribers),
                     scores = std::move(scores)](SandboxBackend* b) {
      b->SeedSpaceWork(item);
      // A work in review is seeded in both places, as a work and as one waiting for review, from
      // the same bytes.
      if (in_review) b->SeedSpaceWorkInReview(item);
      // Added to what the player subscribed to already: a work of another
      // document or entry stays subscribed.
      for (uint64_t velk_id : subscribers) {
        // The list is fetched when the step runs, not when the document is read, so it includes
        // what earlier steps added. A player subscribed to 10 ends with 10 and 11 after work 11;
        // setting only 11 would lose 10.
        std::vector<uint64_t> ids = b->SpaceWorkSubscriptions(velk_id);
        // Keeps an id from appearing twice when a document is applied again or names a player
        // twice.
        if (std::find(ids.begin(), ids.end(), sw_id) == ids.end()) {
          ids.push_back(sw_id);
        }
        b->SeedSpaceWorkSubscriptions(velk_id, std::move(ids));
      }
      for (const auto& [velk_id, score] : scores) {
        b->SeedSpaceWorkScore(velk_id, sw_id, score);
      }
    });
  }
  return true;
}

// The one reader that adds no step: its result goes to plan->dlc_lists, which ReadSeedDlcLists
// hands out. When a document is applied to a backend this section is still checked, but nothing of
// it reaches the backend.
bool ReadDlc(const Json::Value& section, Plan* plan, std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> games;
  if (!Objects(section, Place("dlc"), nullptr, &games, error)) return false;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  for (const auto& [at, game] : games) {
    uint64_t game_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> entries;
    if (!OnlyKnown(*game, at, {"game_id", "dlcs"}, error) ||
        !Unsigned(*game, at, "game_id", &game_id, error, true) ||
        !Objects(*game, at, "dlcs", &entries, error)) {
      return false;
    }
    // The lists are kept by game, so a second entry for a game would replace the first one without
    // a word.
    if (plan->dlc_lists.count(game_id) != 0) {
      return at.FailField("game_id", "names a game listed before", error);
    }
    // The store's own form, every member written: the DLC helper logs an
    // error for each one a store list lacks.
    Json::Value list(Json::arrayValue);
    // Starts anew for each game, so two games may list the same dlc_id, but one game may not list
    // it twice.
    std::set<uint64_t> seen;
    for (const auto& [where, entry] : entries) {
      uint64_t dlc_id = 0;
      uint32_t branch_id = 0;
      std::string name;
      std::string description;
      std::string version = "1.0.0.0";
      double price = 0;
      // -1 means that the document gave no discount price. 0 cannot serve for that, as it is a
      // valid price.
      double discount_price = -1;
      if (!OnlyKnown(*entry, where,
                     {"dlc_id", "name", "description", "price",
                      "discount_price", "branch_id", "version"},
                     error) ||
          !Unsigned(*entry, where, "dlc_id", &dlc_id, error, true) ||
          !Text(*entry, where, "name", &name, error) ||
          !Text(*entry, where, "description", &description, error) ||
          !Number(*entry, where, "price", &price, error) ||
          !Number(*entry, where, "discount_price", &discount_price, error) ||
          !Unsigned(*entry, where, "branch_id", &branch_id, error) ||
          !Text(*entry, where, "version", &version, error)) {
        return false;
      }
      if (dlc_id == 0) {
        return where.FailField("dlc_id", "is 0: no DLC has it", error);
      }
      if (!seen.insert(dlc_id).second) {
        return where.FailField("dlc_id", "names a DLC listed before", error);
      }
      if (price < 0) return where.FailField("price", "is negative", error);
      // isMember tells a -1 written in the document, which is refused, from the -1 that stands for
      // an absent member.
      if (entry->isMember("discount_price") && discount_price < 0) {
        return where.FailField("discount_price", "is negative", error);
      }
      uint64_t version_number = 0;
      // Parsed only to check the form; the number is dropped and the store list gets the text as
      // written.
      if (!ParseVersionString(version, &version_number)) {
        return where.FailField("version", "is not \"a.b.c.d\"", error);
      }
      Json::Value dlc;
      // Written as a text, not as a number, unlike branch_id below.
      dlc["id"] = std::to_string(dlc_id);
      dlc["name"] = name;
      dlc["description"] = description;
      dlc["original_price"] = price;
      // Left out when the document gives none; a discount price of 0 is written.
      if (discount_price >= 0) dlc["discount_price"] = discount_price;
      dlc["branch_id"] = branch_id;
      dlc["version"] = version;
      list.append(dlc);
    }
    Json::Value store;
    // A game without DLCs gives {"data":{"dlc_list":[]}}: the list was created as an array, since
    // a plain Json::Value would be written as null.
    store["data"]["dlc_list"] = list;
    plan->dlc_lists[game_id] = Json::writeString(writer, store);
  }
  return true;
}

// One object, not a list: a run has one network.
bool ReadNetwork(const Json::Value& section, Plan* plan, std::string* error) {
  const Place at("network");
  if (!section.isObject()) return at.Fail("is not an object", error);
  // Holds the defaults of the network. Only members the document names are overwritten, so a
  // document can change a single port and leave the rest.
  SandboxBackend::NetworkSeed seed;
  uint32_t port = 0;
  // Pairs each member name with the field it fills, so both ports go through the same checks.
  for (auto [name, field] :
       {std::pair{"nat_online_port", &seed.nat_online_port},
        std::pair{"channel_relay_port", &seed.channel_relay_port}}) {
    // Needed because Unsigned succeeds on an absent member and port outlives one round of the
    // loop. With nat_online_port 5000 and no channel_relay_port, the relay would otherwise get
    // 5000 too.
    if (!section.isMember(name)) continue;
    if (!Unsigned(section, at, name, &port, error)) return false;
    if (port == 0 || port > 65535) {
      return at.FailField(name, "is not a port from 1 to 65535", error);
    }
    *field = port;
  }
  // Where the stand-ins serve when the players are not all on one machine.
  std::string host;
  if (section.isMember("nat_online_host")) {
    if (!Text(section, at, "nat_online_host", &host, error)) return false;
    // Checks the form only: not empty, at most 253 characters and no white space. The name is not
    // resolved, so a host that does not exist passes here.
    if (host.empty() || host.size() > 253 ||
        host.find_first_of(" \t\r\n") != std::string::npos) {
      return at.FailField("nat_online_host", "is not a host name or address",
                          error);
    }
    seed.nat_online_host = host;
  }
  if (section.isMember("channel_relay_ip")) {
    uint32_t ip = 0;
    // Reuses host as scratch space; the value for nat_online_host has already been copied into the
    // seed.
    if (!Text(section, at, "channel_relay_ip", &host, error)) return false;
    if (!platform::ParseDottedIpv4(host, &ip)) {
      return at.FailField("channel_relay_ip", "is not an IPv4 address", error);
    }
    // Reverses the four bytes of the parsed address: 0x7F000001 would be stored as 0x0100007F.
    seed.channel_relay_ip = __builtin_bswap32(ip);
  }
  std::vector<std::string> configs;
  // Unknown members are looked for last here, so a bad port is reported before a misspelt field.
  // Either way nothing has been added to the plan yet.
  if (!OnlyKnown(section, at,
                 {"nat_online_port", "channel_relay_port", "nat_online_host",
                  "channel_relay_ip", "other_configs"},
                 error) ||
      !Texts(section, at, "other_configs", &configs, error)) {
    return false;
  }
  // An empty list in the document is a choice and replaces the default; only an absent member
  // keeps it. Assigning in both cases would wipe the default.
  if (section.isMember("other_configs")) seed.other_configs = configs;
  plan->push_back([seed](SandboxBackend* b) { b->SeedNetwork(seed); });
  return true;
}

using SectionReader = bool (*)(const Json::Value&, Plan*, std::string*);

// Links each section name to its reader. A new section needs a row here, or ReadDocument refuses
// it as unknown. The order of the rows decides only the order of names in that refusal, not the
// order of reading.
const std::pair<const char*, SectionReader> kSections[] = {
    {"friends", ReadFriends},
    {"achievements", ReadAchievements},
    {"leaderboards", ReadLeaderboards},
    {"zones", ReadZones},
    {"rooms", ReadRooms},
    {"game_servers", ReadGameServers},
    {"products", ReadProducts},
    {"assets", ReadAssets},
    {"gifts", ReadGifts},
    {"statistics", ReadStatistics},
    {"space_works", ReadSpaceWorks},
    {"dlc", ReadDlc},
    {"payment_states", ReadPaymentStates},
    {"storage_files", ReadStorageFiles},
    {"network", ReadNetwork},
};

// Turns a document into a Plan without touching a backend. On failure the plan may already hold
// the sections read before the bad one, so callers must drop it and not run its steps.
bool ReadDocument(const std::string& text, Plan* plan, std::string* error) {
  Json::Value root;
  if (!ParseSeedJson(text, &root, error)) return false;
  if (!root.isObject()) {
    *error = "the document is not an object of sections";
    return false;
  }
  // jsoncpp keeps members sorted by name, so sections are read, and their steps later run, in that
  // order and not as written: "achievements" comes before "friends" even if it stands last in the
  // document. Only the first problem found is reported.
  for (const std::string& name : root.getMemberNames()) {
    SectionReader read = nullptr;
    std::string known;
    // Goes through the whole table even after a match, because the same loop gathers the known
    // names for the refusal.
    for (const auto& [section, reader_of] : kSections) {
      if (name == section) read = reader_of;
      known += std::string(known.empty() ? "" : ", ") + section;
    }
    if (read == nullptr) {
      *error = "section \"" + name + "\": unknown (known: " + known + ")";
      return false;
    }
    if (!read(root[name], plan, error)) return false;
  }
  return true;
}

// Loads a whole file into memory. Binary mode keeps the bytes as they are, without translating
// line ends. An empty file is no error here and gives an empty text, which is left to the parser
// to judge.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Only a failed opening is reported, with the system's reason behind the path; from here on the
  // result is true.
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace

// Applies a document entirely or not at all as far as reading goes: a fault in the last section
// means that no step of the earlier ones runs, and the backend stays as it was.
bool ApplySeedDocument(const std::string& text, SandboxBackend* backend,
                       std::string* error) {
  Plan plan;
  if (!ReadDocument(text, &plan, error)) return false;
  // The DLC lists in the plan are not used here; a caller that wants them reads the same text with
  // ReadSeedDlcLists.
  for (const auto& step : plan.steps) step(backend);
  return true;
}

// Leaves the backend untouched if the file cannot be read or its document is refused. The backend
// keeps no link to the file, so later changes to it have no effect until it is applied again.
bool ApplySeedFile(const std::string& path, SandboxBackend* backend,
                   std::string* error) {
  std::string text;
  if (!ReadFile(path, &text, error)) return false;
  // ReadFile puts the path into its own errors, so it is added only to those of the document, as
  // in: seed.json: section "rooms": is not an array.
  if (!ApplySeedDocument(text, backend, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// The counterpart of ApplySeedDocument: it reads the whole document, so a fault in any section is
// refused here too, but keeps only the DLC lists and drops the steps without running them.
bool ReadSeedDlcLists(const std::string& text,
                      std::map<uint64_t, std::string>* lists,
                      std::string* error) {
  Plan plan;
  if (!ReadDocument(text, &plan, error)) return false;
  // Merges into *lists: a game already there gets the new list and other games keep theirs, so
  // several documents can be read in turn, with the last one winning. After a refusal *lists is
  // unchanged.
  for (auto& [game_id, list] : plan.dlc_lists) (*lists)[game_id] = list;
  return true;
}

// The same for a file, with the path put before the document's errors as in ApplySeedFile. An
// error leaves *lists as it was.
bool ReadSeedDlcListsFile(const std::string& path,
                          std::map<uint64_t, std::string>* lists,
                          std::string* error) {
  std::string text;
  if (!ReadFile(path, &text, error)) return false;
  if (!ReadSeedDlcLists(text, lists, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace velk::sandbox
