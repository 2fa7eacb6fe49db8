/*
 * Turns the backend's notice list into raw message bodies. The text is parsed as JSON under a
 * nesting limit, then each element is decoded from hexadecimal. Bodies gather in a local vector
 * and reach the caller only once the whole list has proved good.
 */
#include "sandbox/platform_client/room_notices.h"

#include <json/json.h>

#include <memory>

namespace velk::sandbox {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On a bad digit `bytes` keeps what was decoded so far, so its content counts only after true.
bool FromHex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // "0a" gives 0 * 16 + 10 = 10, and "ff" gives 15 * 16 + 15 = 255.
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace

bool ParseRoomNoticeList(const std::string& text,
                         std::vector<std::string>* bodies, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 16;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value list;
  std::string why;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &list, &why);
  } catch (const Json::Exception& e) {
    // The reader throws instead of answering false past its nesting limit.
    why = e.what();
  }
  if (!parsed) {
    *error = "the notice list is no JSON: " + why;
    return false;
  }
  if (!list.isArray()) {
    *error = "the notice list is no JSON list";
    return false;
  }
  std::vector<std::string> found;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    std::string body;
    if (!list[i].isString() || !FromHex(list[i].asString(), &body)) {
      *error = "notice " + std::to_string(i) + " is no hexadecimal text";
      return false;
    }
    found.push_back(std::move(body));
  }
  // Appends after what the caller already holds; an empty list adds nothing and still succeeds.
  bodies->insert(bodies->end(), found.begin(), found.end());
  return true;
}

}  // namespace velk::sandbox
