#include "sandbox/storage_host/storage_host_script.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "sdk/common/string_util.h"

namespace velk::sandbox {

namespace {

// Code units the record's folders hold, the NUL included.
constexpr size_t kFolderUnits = 520;
constexpr uint32_t kLongestWaitMs = 3600000;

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

bool ReadUnsigned(const Json::Value& object, const char* key, uint64_t high,
                  uint64_t* out, std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& value = object[key];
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
  if (!Utf8ToWideStrict(object[key].asString(), &wide)) {
    *error = std::string("\"") + key + "\" is not UTF-8";
    return false;
  }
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
  if (step->op == StorageOp::kBeginSync) {
    step->flag = true;
    if (!ReadBool(entry, "first_time", &step->flag, error)) return false;
  }
  if (step->op == StorageOp::kStop) {
    step->flag = true;
    if (!ReadBool(entry, "flag", &step->flag, error)) return false;
  }
  uint64_t number = step->timeout_ms;
  if (!ReadUnsigned(entry, "timeout_ms", kLongestWaitMs, &number, error)) {
    return false;
  }
  step->timeout_ms = static_cast<uint32_t>(number);
  if (step->op == StorageOp::kPump) {
    number = 0;
    if (!ReadUnsigned(entry, "ms", kLongestWaitMs, &number, error)) {
      return false;
    }
    step->ms = static_cast<uint32_t>(number);
  }
  if (step->op == StorageOp::kWait) {
    number = 0;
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

}  // namespace

bool ParseStorageHostScript(const std::string& text, StorageHostScript* script,
                            std::string* error) {
  *script = StorageHostScript();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string parse_error;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root,
                       &parse_error)) {
      *error = "the script is not JSON: " + parse_error;
      return false;
    }
    return ParseRoot(root, script, error);
  } catch (const std::exception& e) {
    *error = std::string("the script is not readable: ") + e.what();
    return false;
  }
}

}  // namespace velk::sandbox
