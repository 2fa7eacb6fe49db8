// The game servers' texts cross between VelkString (the SDK boundary) and
// std::string (protobuf, JSON); both directions keep every byte.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEXT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEXT_H_

#include <string>

#include "sdk/common/velk_string.h"

namespace velk {

inline std::string Text(const VelkString& s) {
  return std::string(s.c_str(), s.size());
}

inline VelkString ToVelk(const std::string& s) {
  VelkString out;
  out.assign(s.data(), static_cast<uint32_t>(s.size()));
  return out;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEXT_H_
