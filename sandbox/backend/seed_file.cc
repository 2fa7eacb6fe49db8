// The seed file: see seed_file.h.
#include "sandbox/backend/seed_file.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "sandbox/backend/friends_seed.h"

namespace velk::sandbox {
namespace {

using Plan = std::vector<std::function<void(SandboxBackend*)>>;

// Where in the document a value stands, for the refusal's text: the section,
// then the entry (from 1) or the member.
class Place {
 public:
  explicit Place(const std::string& section)
      : text_("section \"" + section + "\"") {}
  Place Entry(Json::ArrayIndex index) const {
    return Place(text_ + ", entry " + std::to_string(index + 1), 0);
  }
  Place Member(const char* name) const {
    return Place(text_ + ", \"" + name + "\"", 0);
  }
  bool Fail(const std::string& why, std::string* error) const {
    *error = text_ + ": " + why;
    return false;
  }
  bool FailField(const char* field, const std::string& why,
                 std::string* error) const {
    *error = text_ + ", field \"" + field + "\": " + why;
    return false;
  }

 private:
  Place(std::string text, int) : text_(std::move(text)) {}
  std::string text_;
};

// Every member of `object` is one of `known`: a misspelt field would
// otherwise be dropped without a word.
bool OnlyKnown(const Json::Value& object, const Place& at,
               std::initializer_list<const char*> known, std::string* error) {
  for (const std::string& name : object.getMemberNames()) {
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) {
      std::string list;
      for (const char* k : known)
        list += std::string(list.empty() ? "" : ", ") + k;
      return at.FailField(name.c_str(), "unknown (known: " + list + ")", error);
    }
  }
  return true;
}

template <typename T>
bool Unsigned(const Json::Value& object, const Place& at, const char* name,
              T* out, std::string* error, bool required = false) {
  if (!object.isMember(name)) {
    return !required || at.FailField(name, "is missing", error);
  }
  const Json::Value& v = object[name];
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

bool Flag(const Json::Value& object, const Place& at, const char* name,
          bool* out, std::string* error) {
  if (!object.isMember(name)) return true;
  if (!object[name].isBool()) {
    return at.FailField(name, "is not true or false", error);
  }
  *out = object[name].asBool();
  return true;
}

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
    out->emplace_back(entry, &(*list)[i]);
  }
  return true;
}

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

bool ReadFriends(const Json::Value& section, Plan* plan, std::string* error) {
  if (!section.isObject()) {
    return Place("friends").Fail("is not an object", error);
  }
  Json::StreamWriterBuilder writer;
  FriendsSeed seed;
  std::string why;
  if (!ParseFriendsSeed(Json::writeString(writer, section), &seed, &why)) {
    return Place("friends").Fail(why, error);
  }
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

bool ReadAchievements(const Json::Value& section, Plan* plan,
                      std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> games;
  if (!Objects(section, Place("achievements"), nullptr, &games, error)) {
    return false;
  }
  for (const auto& [at, game] : games) {
    uint64_t game_id = 0;
    std::vector<std::pair<Place, const Json::Value*>> entries;
    if (!OnlyKnown(*game, at, {"game_id", "achievements"}, error) ||
        !Unsigned(*game, at, "game_id", &game_id, error, true) ||
        !Objects(*game, at, "achievements", &entries, error)) {
      return false;
    }
    AchievementServerSeed seed;
    for (const auto& [where, entry] : entries) {
      SeededAchievementMeta meta;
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
      if (meta.display_name.empty()) meta.display_name = meta.name;
      seed.meta.push_back(std::move(meta));
    }
    plan->push_back([game_id, seed = std::move(seed)](SandboxBackend* b) {
      b->SeedAchievementServer(game_id, seed);
    });
  }
  return true;
}

bool ReadLeaderboards(const Json::Value& section, Plan* plan,
                      std::string* error) {
  std::vector<std::pair<Place, const Json::Value*>> boards;
  if (!Objects(section, Place("leaderboards"), nullptr, &boards, error)) {
    return false;
  }
  for (const auto& [at, board] : boards) {
    uint64_t game_id = 0;
    SeededLeaderboard seed;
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
      seed.entries.push_back(std::move(score));
    }
    plan->push_back([game_id, seed = std::move(seed)](SandboxBackend* b) {
      b->SeedLeaderboard(game_id, seed);
    });
  }
  return true;
}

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
    if (room.max_members == 0) {
      return at.FailField("max_members", "is 0: nobody could join", error);
    }
    plan->push_back(
        [room = std::move(room)](SandboxBackend* b) { b->SeedRoom(room); });
  }
  return true;
}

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
      if (price < 0) return where.FailField("price", "is negative", error);
      // The catalogue holds names and descriptions by language, and the SDK
      // reads them in the platform's: "zh_CN" until the start-up
      // information names another (the sandbox's default script names
      // none), "en" for a script that does.
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      Json::Value names;
      Json::Value descriptions;
      for (const char* language : {"zh_CN", "en"}) {
        names[language] = name;
        descriptions[language] = description;
      }
      product.name_json = Json::writeString(writer, names);
      product.desc_json = Json::writeString(writer, descriptions);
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
      meta.stats_id = static_cast<uint32_t>(seed.meta.size() + 1);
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
      const SeededStatsMeta* meta = nullptr;
      for (const SeededStatsMeta& m : seed.meta) {
        if (m.name == name) meta = &m;
      }
      if (meta == nullptr) {
        return where.FailField("name", "names no statistic of \"stats\"",
                               error);
      }
      SeededStatValue stored;
      stored.stats_id = meta->stats_id;
      stored.type = meta->type;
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

using SectionReader = bool (*)(const Json::Value&, Plan*, std::string*);

const std::pair<const char*, SectionReader> kSections[] = {
    {"friends", ReadFriends},
    {"achievements", ReadAchievements},
    {"leaderboards", ReadLeaderboards},
    {"zones", ReadZones},
    {"rooms", ReadRooms},
    {"products", ReadProducts},
    {"assets", ReadAssets},
    {"gifts", ReadGifts},
    {"statistics", ReadStatistics},
    {"payment_states", ReadPaymentStates},
    {"storage_files", ReadStorageFiles},
};

}  // namespace

bool ApplySeedDocument(const std::string& text, SandboxBackend* backend,
                       std::string* error) {
  Json::Value root;
  if (!ParseSeedJson(text, &root, error)) return false;
  if (!root.isObject()) {
    *error = "the document is not an object of sections";
    return false;
  }
  Plan plan;
  for (const std::string& name : root.getMemberNames()) {
    SectionReader read = nullptr;
    std::string known;
    for (const auto& [section, reader_of] : kSections) {
      if (name == section) read = reader_of;
      known += std::string(known.empty() ? "" : ", ") + section;
    }
    if (read == nullptr) {
      *error = "section \"" + name + "\": unknown (known: " + known + ")";
      return false;
    }
    if (!read(root[name], &plan, error)) return false;
  }
  for (const auto& step : plan) step(backend);
  return true;
}

bool ApplySeedFile(const std::string& path, SandboxBackend* backend,
                   std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream all;
  all << in.rdbuf();
  if (!ApplySeedDocument(all.str(), backend, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace velk::sandbox
