// Data packages in every shape the channels and their peers may send, for
// the tests of what reads them (the channels, the in-place reader, the
// channel relay), and what the relay sent on for one before it read data
// packages in place: the package decoded, its sender written in, encoded anew
// in the fixed form, the game's bytes after.
#ifndef VELK_P2P_DIRECT_DATA_PACKAGE_TEST_SUPPORT_H_
#define VELK_P2P_DIRECT_DATA_PACKAGE_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "p2p/direct/nat_channel_pkg.h"

namespace velk::service::data_package_testing {

// A data package as a channel writes it, with `payload` behind it;
// `variable` writes the other form.
inline std::string DataPackage(uint32_t token, uint64_t claimed_sender,
                               uint64_t receiver, uint32_t message_flag,
                               const std::string& payload,
                               bool variable = false) {
  auto pkg = std::make_unique<NatChannelPkg>();
  pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = NAT_CHANNEL_CMD_DATA;
  pkg->head.token = token;
  pkg->head.user_id = claimed_sender;
  pkg->head.pkg_seq = 0x01020304;
  pkg->body.data.data_seq = 77;
  pkg->body.data.data_len = static_cast<uint32_t>(payload.size());
  pkg->body.data.msg_flags = 0x10;
  pkg->body.data.receiver = receiver;
  pkg->body.data.message_flag = message_flag;
  uint8_t buffer[2048];
  uint32_t written = 0;
  const int rc = variable ? PackNatChannelPkgVariable(*pkg, buffer,
                                                      sizeof(buffer), &written)
                          : pkg->Pack(buffer, sizeof(buffer), &written);
  if (rc != kNatPkgOk) return std::string();
  return std::string(reinterpret_cast<char*>(buffer), written) + payload;
}

// What the relay sent on for `sent` from `sender`; empty when it does not
// decode.
inline std::string Reencoded(const std::string& sent, uint64_t sender) {
  auto pkg = std::make_unique<NatChannelPkg>();
  uint32_t consumed = 0;
  if (pkg->Unpack(reinterpret_cast<const uint8_t*>(sent.data()),
                  static_cast<uint32_t>(sent.size()), &consumed) != kNatPkgOk) {
    return std::string();
  }
  pkg->head.user_id = sender;
  uint8_t buffer[2048];
  uint32_t written = 0;
  if (pkg->Pack(buffer, sizeof(buffer), &written) != kNatPkgOk) {
    return std::string();
  }
  return std::string(reinterpret_cast<char*>(buffer), written) +
         sent.substr(consumed);
}

// The package with `field` (a tag byte and 4-byte value) added at the end of
// its data structure and every length around it grown to match.
inline std::string WithDataField(std::string pkg, uint8_t tag, uint32_t value) {
  auto grow = [&pkg](size_t at, uint32_t by) {
    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i) {
      length = length << 8 | static_cast<uint8_t>(pkg[at + i]);
    }
    length += by;
    for (size_t i = 0; i < 4; ++i) {
      pkg[at + i] = static_cast<char>(length >> (8 * (3 - i)));
    }
    return length;
  };
  const uint32_t total = grow(1, 5) - 5;
  // The form and total, the head's tag and length, its content, then the
  // body's tag: the body's length; after it the member's two-byte tag.
  uint32_t head = 0;
  for (size_t i = 6; i < 10; ++i)
    head = head << 8 | static_cast<uint8_t>(pkg[i]);
  const size_t body_length_at = 10 + head + 1;
  grow(body_length_at, 5);
  grow(body_length_at + 4 + 2, 5);
  const char field[] = {static_cast<char>(tag), static_cast<char>(value >> 24),
                        static_cast<char>(value >> 16),
                        static_cast<char>(value >> 8),
                        static_cast<char>(value)};
  pkg.insert(total, field, sizeof(field));
  return pkg;
}

// The shapes a data package may come in, each with whether it is laid out
// as the channels write it (read in place) or is the full decoder's.
struct DataPackageShape {
  const char* name;
  std::string bytes;
  bool in_place;
};
inline std::vector<DataPackageShape> DataPackageShapes() {
  std::string notice;
  {
    auto pkg = std::make_unique<NatChannelPkg>();
    pkg->head.cmd = NAT_CHANNEL_CMD_NOTIFY;
    pkg->body.notify.notify_type = NAT_CHANNEL_NOTIFY_USER_QUIT;
    uint8_t buffer[512];
    uint32_t written = 0;
    if (pkg->Pack(buffer, sizeof(buffer), &written) == kNatPkgOk) {
      notice.assign(reinterpret_cast<char*>(buffer), written);
    }
  }
  // A head that names another command over a data body: the decoder takes
  // the body's.
  std::string other_cmd = DataPackage(0x5000, 100, 0, 1, "x");
  other_cmd[15] = static_cast<char>(NAT_CHANNEL_CMD_NOTIFY & 0xFF);
  return {
      {"to every member", DataPackage(0x5000, 100, 0, 1, "x"), true},
      {"to one member",
       DataPackage(0x5001, 100, 200, 1, std::string(1400, 'g')), true},
      {"room chat", DataPackage(0x5000, 100, 200, 101, "chat"), true},
      {"message flag 0", DataPackage(0x5000, 100, 0, 0, "x"), true},
      {"no game bytes", DataPackage(0x5000, 100, 0, 1, ""), true},
      {"sender claimed 0", DataPackage(0x5000, 0, 0, 1, "x"), true},
      {"largest values",
       DataPackage(0xFFFFFFFF, UINT64_MAX, UINT64_MAX, UINT32_MAX, "x"), true},
      {"variable form", DataPackage(0x5000, 100, 200, 101, "v", true), false},
      {"message flag 1 written",
       WithDataField(DataPackage(0x5000, 100, 0, 1, "x"), 0x53, 1), false},
      {"unknown field",
       WithDataField(DataPackage(0x5000, 100, 0, 101, "x"), 0x63, 9), false},
      {"head of another command", other_cmd, false},
      {"a notice", notice, false},
  };
}

// Calls `check(bytes, at, change)` for each copy of `base` with one byte of
// its package (not of the game's bytes behind it) set to 0x00 or 0xFF or
// with its lowest or highest bit flipped.
template <class Check>
void ForEachOneByteChange(const std::string& base, size_t package_length,
                          Check check) {
  for (size_t at = 0; at < package_length; ++at) {
    for (int change : {0x00, 0xFF, 0x01, 0x80}) {
      std::string bytes = base;
      bytes[at] = static_cast<char>(
          change == 0x01 || change == 0x80 ? bytes[at] ^ change : change);
      check(bytes, at, change);
    }
  }
}

}  // namespace velk::service::data_package_testing

#endif  // VELK_P2P_DIRECT_DATA_PACKAGE_TEST_SUPPORT_H_
