// The friends seed file: see friends_seed.h.
#include "sandbox/backend/friends_seed.h"

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "sandbox/backend/backend_state.h"

namespace velk::sandbox {
namespace {

// Reads member `name` of `object` into `*out` when present; false when it is
// there but no unsigned integer of the width asked.
template <typename T>
bool ReadId(const Json::Value& object, const char* name, T* out,
            std::string* error) {
  // An absent member succeeds and leaves `*out` at the caller's starting value, so a missing id
  // reads as the 0 it was set to.
  if (!object.isMember(name)) return true;
  const Json::Value& v = object[name];
  // The width comes from the type of `*out`: 4294967296 passes for a 64-bit field but is refused
  // for a 32-bit one, so the cast below loses no bits. Negative numbers, fractions such as 1.5,
  // texts and null are refused too.
  bool fits = sizeof(T) == 8 ? v.isUInt64() : v.isUInt();
  if (!v.isIntegral() || !fits) {
    *error = std::string("\"") + name + "\" is not an unsigned integer";
    return false;
  }
  *out = static_cast<T>(v.asUInt64());
  return true;
}

bool ReadText(const Json::Value& object, const char* name, std::string* out,
              std::string* error) {
  if (!object.isMember(name)) return true;
  if (!object[name].isString()) {
    *error = std::string("\"") + name + "\" is not a text";
    return false;
  }
  *out = object[name].asString();
  return true;
}

// The array member `name` (absent reads as empty), each element an object
// unless `objects` is false.
bool ArrayOf(const Json::Value& object, const char* name, bool objects,
             const Json::Value** out, std::string* error) {
  // Static, so the pointer handed out for an absent member stays valid after the return and
  // callers can loop over it without a null check.
  static const Json::Value kEmpty(Json::arrayValue);
  *out = &kEmpty;
  if (!object.isMember(name)) return true;
  const Json::Value& v = object[name];
  if (!v.isArray()) {
    *error = std::string("\"") + name + "\" is not an array";
    return false;
  }
  // Elements are checked before `*out` points at the array, so callers may look up members in each
  // one; jsoncpp's lookup by name needs an object or null. The result points into `object`, which
  // must outlive it.
  for (const Json::Value& e : v) {
    if (objects && !e.isObject()) {
      *error = std::string("an element of \"") + name + "\" is not an object";
      return false;
    }
  }
  *out = &v;
  return true;
}

// Appends in file order, keeping zeros and duplicates. Elements ahead of a bad one stay in `*out`
// when this returns false.
bool ReadIdList(const Json::Value& object, const char* name,
                std::vector<uint64_t>* out, std::string* error) {
  const Json::Value* list = nullptr;
  if (!ArrayOf(object, name, false, &list, error)) return false;
  for (const Json::Value& e : *list) {
    if (!e.isIntegral() || !e.isUInt64()) {
      *error = std::string("an element of \"") + name +
               "\" is not an unsigned integer";
      return false;
    }
    out->push_back(e.asUInt64());
  }
  return true;
}

}  // namespace

bool ParseSeedJson(const std::string& text, Json::Value* root,
                   std::string* error) {
  Json::CharReaderBuilder builder;
  // By default jsoncpp lets a repeated key overwrite the earlier one; this makes a second
  // "accounts" a parse error instead of silently losing the first.
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string why;
  bool parsed = false;
  // For some input, such as nesting beyond its stack limit, jsoncpp throws instead of returning
  // false. `parsed` is then still false, so both ways end in the same error text.
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), root, &why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!parsed) *error = "not JSON: " + why;
  return parsed;
}

// Appends to `*seed` without clearing it, so a caller wanting only this document passes a fresh
// one. `list` and the nested array pointers refer into `root` or to ArrayOf's empty array; the
// values are copied out before `root` goes.
bool ParseFriendsSeed(const std::string& text, FriendsSeed* seed,
                      std::string* error) {
  Json::Value root;
  if (!ParseSeedJson(text, &root, error)) return false;
  // ArrayOf looks members up by name, which needs an object: "[]" is valid JSON and has to stop
  // here.
  if (!root.isObject()) {
    *error = "the document is not an object";
    return false;
  }
  const Json::Value* list = nullptr;
  if (!ArrayOf(root, "accounts", true, &list, error)) return false;
  for (const Json::Value& a : *list) {
    uint64_t xkq = 0, velk = 0;
    if (!ReadId(a, "xkq_id", &xkq, error) ||
        !ReadId(a, "velk_id", &velk, error)) {
      return false;
    }
    seed->accounts.emplace_back(xkq, velk);
  }
  if (!ArrayOf(root, "friend_lists", true, &list, error)) return false;
  for (const Json::Value& l : *list) {
    uint64_t xkq = 0;
    const Json::Value* friends = nullptr;
    if (!ReadId(l, "xkq_id", &xkq, error) ||
        !ArrayOf(l, "friends", true, &friends, error)) {
      return false;
    }
    // An entry without "friends" still adds its owner, with an empty list.
    std::vector<SeededFriend> entries;
    for (const Json::Value& f : *friends) {
      SeededFriend entry;
      if (!ReadId(f, "velk_id", &entry.velk_id, error) ||
          !ReadId(f, "online_state", &entry.online_state, error) ||
          !ReadId(f, "game_playing_state", &entry.game_playing_state, error)) {
        return false;
      }
      entries.push_back(entry);
    }
    seed->friend_lists.emplace_back(xkq, std::move(entries));
  }
  if (!ArrayOf(root, "profiles", true, &list, error)) return false;
  for (const Json::Value& p : *list) {
    SeededProfile profile;
    if (!ReadId(p, "velk_id", &profile.velk_id, error) ||
        !ReadId(p, "state", &profile.state, error) ||
        !ReadId(p, "velk_level", &profile.velk_level, error) ||
        !ReadText(p, "nick_name", &profile.nick_name, error) ||
        !ReadText(p, "avatar_url", &profile.avatar_url, error)) {
      return false;
    }
    seed->profiles.push_back(std::move(profile));
  }
  if (!ArrayOf(root, "coplay", true, &list, error)) return false;
  for (const Json::Value& c : *list) {
    uint64_t velk = 0;
    SeededCoPlay coplay;
    const Json::Value* times = nullptr;
    const Json::Value* games = nullptr;
    if (!ReadId(c, "velk_id", &velk, error) ||
        !ReadIdList(c, "friends", &coplay.friends, error) ||
        !ArrayOf(c, "times", true, &times, error) ||
        !ArrayOf(c, "games", true, &games, error)) {
      return false;
    }
    for (const Json::Value& t : *times) {
      // `time` is 32 bits wide, so a play time of 4294967296 is refused while the id beside it may
      // use all 64 bits.
      uint64_t id = 0;
      uint32_t time = 0;
      if (!ReadId(t, "velk_id", &id, error) ||
          !ReadId(t, "play_time", &time, error)) {
        return false;
      }
      coplay.times.emplace_back(id, time);
    }
    for (const Json::Value& g : *games) {
      uint64_t id = 0;
      std::vector<uint64_t> ids;
      if (!ReadId(g, "velk_id", &id, error) ||
          !ReadIdList(g, "game_ids", &ids, error)) {
        return false;
      }
      coplay.games.emplace_back(id, std::move(ids));
    }
    seed->coplay.emplace_back(velk, std::move(coplay));
  }
  return true;
}

// Writes both directions under one lock, so no reader holding it sees half a pair. SignedIn
// searches the first map, so a seeded velk id counts as signed in without a ticket having been
// issued.
void SandboxBackend::SeedAccount(uint64_t xkq_id, uint64_t velk_id) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->velkid_of_xkqid_[xkq_id] = velk_id;
  state_->xkqid_of_velkid_[velk_id] = xkq_id;
}

// Replaces the list kept for this id: of two entries for xkq id 900 in a file, the later one
// stays.
void SandboxBackend::SeedFriendList(uint64_t xkq_id,
                                    std::vector<SeededFriend> friends) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->friend_lists_[xkq_id] = std::move(friends);
}

void SandboxBackend::SeedProfile(const SeededProfile& profile) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->profiles_[profile.velk_id] = profile;
}

void SandboxBackend::SeedCoPlay(uint64_t velk_id, SeededCoPlay seed) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->coplay_[velk_id] = std::move(seed);
}

void SandboxBackend::SetFriendsSwitches(const FriendsSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->friends_switches_ = switches;
}

// Parses the whole text before seeding anything, so a bad file leaves the backend's state as it
// was.
bool SandboxBackend::LoadFriendsSeedFile(const std::string& path,
                                         std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  FriendsSeed seed;
  if (!ParseFriendsSeed(text.str(), &seed, error)) {
    *error = path + ": " + *error;
    return false;
  }
  // Each Seed call takes `lock_` itself, and the mutex is not recursive, so it must not be held
  // here. Between the calls a request can see part of the file's data.
  for (const auto& [xkq, velk] : seed.accounts) SeedAccount(xkq, velk);
  for (auto& [xkq, friends] : seed.friend_lists) {
    SeedFriendList(xkq, std::move(friends));
  }
  for (const SeededProfile& p : seed.profiles) SeedProfile(p);
  for (auto& [velk, coplay] : seed.coplay) SeedCoPlay(velk, std::move(coplay));
  return true;
}

}  // namespace velk::sandbox
