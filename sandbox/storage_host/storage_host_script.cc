/*
 * Turns a storage script, a game credential and a backend address from text into checked structs,
 * or into an error message. Both JSON inputs take the same path: the result is reset, ParseObject
 * checks the syntax, and a root reader then checks the members and stops at the first bad one. The
 * small readers for numbers, flags and folders leave their target alone when a member is absent,
 * so defaults must be in place before they are called. The address is split by hand. No state
 * outlives a call.
 */
#include "sandbox/storage_host/storage_host_script.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "sdk/common/string_util.h"

namespace velk::sandbox {

namespace {

// Code units the record's folders hold, the NUL included.
constexpr size_t kFolderUnits = 520;
// Bounds both "timeout_ms" and "ms". It fits in 32 bits, so the narrowing casts in ReadStep lose
// nothing.
constexpr uint32_t kLongestWaitMs = 3600000;
constexpr size_t kSessionKeyBytes = 16;
// What the ticket slot of the service channel holds.
constexpr size_t kLongestTicketBytes = 1024;

struct OpName {
  const char* name;
  StorageOp op;
};
constexpr OpName kOps[] = {
    {"initial", StorageOp::kInitial},
    {"begin_sync", StorageOp::kBeginSync},
    {"server_sync", StorageOp::kServerSync},
    {"download", StorageOp::kDownload},
    {"upload", StorageOp::kUpload},
    {"cancel", StorageOp::kCancel},
    {"stop", StorageOp::kStop},
    {"quota", StorageOp::kQuota},
    {"wait", StorageOp::kWait},
    {"follow", StorageOp::kFollow},
    {"pump", StorageOp::kPump},
    {"release", StorageOp::kRelease},
};

// An absent member counts as success and leaves `out` as the caller set it. The limit itself is
// allowed: with a `high` of 4294967295, that number passes and 4294967296 is refused.
bool ReadUnsigned(const Json::Value& object, const char* key, uint64_t high,
                  uint64_t* out, std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& value = object[key];
  // The type test comes first because asUInt64 throws on a value it cannot convert. It also turns
  // away negative numbers, texts and an explicit null.
  if (!value.isUInt64() || value.asUInt64() > high) {
    *error = std::string("\"") + key + "\" must be a whole number from 0 to " +
             std::to_string(high);
    return false;
  }
  *out = value.asUInt64();
  return true;
}

bool ReadBool(const Json::Value& object, const char* key, bool* out,
              std::string* error) {
  if (!object.isMember(key)) return true;
  // asBool would convert a number, so without this test 1 would pass as true.
  if (!object[key].isBool()) {
    *error = std::string("\"") + key + "\" must be true or false";
    return false;
  }
  *out = object[key].asBool();
  return true;
}

bool ReadFolder(const Json::Value& object, const char* key, std::u16string* out,
                std::string* error) {
  if (!object.isMember(key)) return true;
  if (!object[key].isString()) {
    *error = std::string("\"") + key + "\" must be a text";
    return false;
  }
  std::u16string wide;
  // Converted before the length is measured, because the limit counts UTF-16 units and not bytes:
  // U+00E9 is two bytes in UTF-8 but one unit.
  if (!Utf8ToWideStrict(object[key].asString(), &wide)) {
    *error = std::string("\"") + key + "\" is not UTF-8";
    return false;
  }
  // One unit stays free for the NUL: 519 units pass, 520 do not.
  if (wide.size() >= kFolderUnits) {
    *error = std::string("\"") + key + "\" is longer than " +
             std::to_string(kFolderUnits - 1) + " UTF-16 code units";
    return false;
  }
  if (wide.find(u'\0') != std::u16string::npos) {
    *error = std::string("\"") + key + "\" holds a NUL";
    return false;
  }
  *out = wide;
  return true;
}

// Expects a freshly constructed `step`, since members left out keep what it holds. "ms" on
// anything but a pump and "event" on anything but a wait are ignored.
bool ReadStep(const Json::Value& entry, StorageStep* step, std::string* error) {
  if (!entry.isObject() || !entry["op"].isString()) {
    *error = "needs an \"op\" text";
    return false;
  }
  const std::string name = entry["op"].asString();
  bool known = false;
  for (const OpName& op : kOps) {
    if (name == op.name) {
      step->op = op.op;
      known = true;
    }
  }
  if (!known) {
    *error = "unknown op \"" + name + "\"";
    return false;
  }
  // The default has to be set before ReadBool, which leaves it standing when "first_time" is
  // absent; the struct itself starts with false.
  if (step->op == StorageOp::kBeginSync) {
    step->flag = true;
    if (!ReadBool(entry, "first_time", &step->flag, error)) return false;
  }
  if (step->op == StorageOp::kStop) {
    step->flag = true;
    if (!ReadBool(entry, "flag", &step->flag, error)) return false;
  }
  // Starts from the struct's 30000, so an absent timeout keeps it. The check runs for every
  // operation, so a bad "timeout_ms" is refused even on a quota step.
  uint64_t number = step->timeout_ms;
  if (!ReadUnsigned(entry, "timeout_ms", kLongestWaitMs, &number, error)) {
    return false;
  }
  step->timeout_ms = static_cast<uint32_t>(number);
  if (step->op == StorageOp::kPump) {
    // `number` still holds the timeout here; without the reset, a pump that lacks "ms" would get
    // 30000.
    number = 0;
    if (!ReadUnsigned(entry, "ms", kLongestWaitMs, &number, error)) {
      return false;
    }
    step->ms = static_cast<uint32_t>(number);
  }
  if (step->op == StorageOp::kWait) {
    number = 0;
    // The member is required, and ReadUnsigned would accept its absence, so that is tested apart.
    // ReadUnsigned then enforces the upper end and the last test the lower: 210000 passes the one
    // and fails the other. All three failures end in the same message.
    if (!entry.isMember("event") ||
        !ReadUnsigned(entry, "event", 210004, &number, error) ||
        number < 210001) {
      *error = "\"event\" must be one of 210001 to 210004";
      return false;
    }
    step->event = static_cast<int32_t>(number);
  }
  return true;
}

// Appends to the steps already in `script`, so it relies on the caller having reset it. A failure
// leaves the members read so far filled in.
bool ParseRoot(const Json::Value& root, StorageHostScript* script,
               std::string* error) {
  if (!root.isObject()) {
    *error = "the script must be a JSON object";
    return false;
  }
  uint64_t quota = 0;
  if (!ReadUnsigned(root, "game_id", UINT64_MAX, &script->game_id, error) ||
      !ReadUnsigned(root, "user_id", UINT64_MAX, &script->user_id, error) ||
      !ReadUnsigned(root, "session_id", UINT64_MAX, &script->session_id,
                    error) ||
      !ReadUnsigned(root, "total_quota", UINT32_MAX, &quota, error) ||
      !ReadFolder(root, "file_path", &script->file_path, error) ||
      !ReadFolder(root, "fixed_file_path", &script->fixed_file_path, error) ||
      !ReadBool(root, "use_fixed_path", &script->use_fixed_path, error) ||
      !ReadBool(root, "offline", &script->offline, error)) {
    return false;
  }
  script->total_quota = static_cast<uint32_t>(quota);
  if (!root["steps"].isArray()) {
    *error = "the script needs a \"steps\" list";
    return false;
  }
  const Json::Value& steps = root["steps"];
  for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
    // Built anew on each turn, so no flag or timeout carries over from the step before.
    StorageStep step;
    std::string step_error;
    if (!ReadStep(steps[i], &step, &step_error)) {
      *error = "step " + std::to_string(i) + ": " + step_error;
      return false;
    }
    script->steps.push_back(step);
  }
  return true;
}

// Hexadecimal digits to bytes; false on an odd count or another
// character.
bool FromHex(const std::string& hex, std::string* bytes) {
  // The loop takes digits in pairs, so an odd count would make it reach past the last one. An
  // empty text passes and yields no bytes; ReadSecret refuses that through its lower limit.
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// Unlike the other readers, this one refuses an absent member, which reads as null. The limits
// count decoded bytes, so 1024 bytes take 2048 digits. The message gives the name and the expected
// size but not the value, which is secret.
bool ReadSecret(const Json::Value& object, const char* key, size_t lowest,
                size_t highest, std::string* out, std::string* error) {
  const Json::Value& value = object[key];
  if (!value.isString() || !FromHex(value.asString(), out) ||
      out->size() < lowest || out->size() > highest) {
    *error = std::string("\"") + key + "\" must be " +
             (lowest == highest
                  ? std::to_string(lowest)
                  : std::to_string(lowest) + " to " + std::to_string(highest)) +
             " bytes in hexadecimal";
    return false;
  }
  return true;
}

// Accepts any JSON value, so the root readers test for an object themselves. The message starts
// mid-sentence because the callers put "the script is " or "the credential is " before it.
bool ParseObject(const std::string& text, Json::Value* root,
                 std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Without this, a repeated member would silently take its last value.
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string parse_error;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), root,
                       &parse_error)) {
      *error = "not JSON: " + parse_error;
      return false;
    }
  } catch (const std::exception& e) {
    *error = std::string("not readable: ") + e.what();
    return false;
  }
  return true;
}

bool ParseCredentialRoot(const Json::Value& root,
                         StorageHostCredential* credential,
                         std::string* error) {
  if (!root.isObject()) {
    *error = "the credential must be a JSON object";
    return false;
  }
  // Presence is checked here because ReadUnsigned accepts absent members. "ticket_expire_time" is
  // not in the list, so it may be missing and then stays 0.
  for (const char* key : {"velkid", "game_id", "key_id", "game_session_key",
                          "encrypted_game_ticket", "server_random"}) {
    if (!root.isMember(key)) {
      *error = std::string("the credential lacks \"") + key + "\"";
      return false;
    }
  }
  uint64_t server_random = 0;
  uint64_t expire = 0;
  if (!ReadUnsigned(root, "velkid", UINT64_MAX, &credential->velk_id, error) ||
      !ReadUnsigned(root, "game_id", UINT64_MAX, &credential->game_id, error) ||
      !ReadUnsigned(root, "key_id", UINT64_MAX, &credential->key_id, error) ||
      !ReadUnsigned(root, "server_random", UINT32_MAX, &server_random, error) ||
      !ReadUnsigned(root, "ticket_expire_time", UINT32_MAX, &expire, error) ||
      !ReadSecret(root, "game_session_key", kSessionKeyBytes, kSessionKeyBytes,
                  &credential->session_key, error) ||
      !ReadSecret(root, "encrypted_game_ticket", 1, kLongestTicketBytes,
                  &credential->ticket, error)) {
    return false;
  }
  // Zero passes the range checks above, so it is refused here. A key_id or server_random of 0 is
  // accepted.
  if (credential->velk_id == 0 || credential->game_id == 0) {
    *error = "the credential names no player or no game";
    return false;
  }
  credential->server_random = static_cast<uint32_t>(server_random);
  credential->ticket_expire_time = static_cast<uint32_t>(expire);
  return true;
}

}  // namespace

bool ParseStorageHostCredential(const std::string& text,
                                StorageHostCredential* credential,
                                std::string* error) {
  *credential = StorageHostCredential();
  Json::Value root;
  if (!ParseObject(text, &root, error)) {
    *error = "the credential is " + *error;
    return false;
  }
  try {
    return ParseCredentialRoot(root, credential, error);
  } catch (const std::exception& e) {
    *error = std::string("the credential is not readable: ") + e.what();
    return false;
  }
}

bool ParseBackendUrl(const std::string& url, BackendAddress* address,
                     std::string* error) {
  *address = BackendAddress();
  const size_t mark = url.find("://");
  const std::string scheme =
      mark == std::string::npos ? std::string() : url.substr(0, mark);
  // This also catches a URL without "://", whose scheme is empty, so `mark` is a real position
  // from here on.
  if (scheme != "https" && scheme != "http") {
    *error = "the backend address must begin with https:// or http://";
    return false;
  }
  std::string rest = url.substr(mark + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const size_t colon = rest.rfind(':');
  const std::string host = rest.substr(0, colon);
  const std::string port =
      colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) {
    *error = "the backend address needs a host: " + scheme + "://HOST:PORT";
    return false;
  }
  uint32_t number = 0;
  // At most five digits are added up, so `number` stays at 99999 or less and cannot overflow
  // before the range test. Leading zeros are allowed.
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') digits = false;
    if (digits) number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!digits || number == 0 || number > 65535) {
    *error = "the backend address needs a port from 1 to 65535";
    return false;
  }
  address->scheme = scheme;
  address->host = host;
  address->port = static_cast<uint16_t>(number);
  return true;
}

bool ParseStorageHostScript(const std::string& text, StorageHostScript* script,
                            std::string* error) {
  *script = StorageHostScript();
  Json::Value root;
  if (!ParseObject(text, &root, error)) {
    *error = "the script is " + *error;
    return false;
  }
  try {
    return ParseRoot(root, script, error);
  } catch (const std::exception& e) {
    *error = std::string("the script is not readable: ") + e.what();
    return false;
  }
}

}  // namespace velk::sandbox
