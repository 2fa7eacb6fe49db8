// The process-wide set of blocked message types of the relay path, kept by
// the block items and read before a package is delivered locally.
#ifndef VELK_P2P_P2SP_PACKAGE_HANDLER_H_
#define VELK_P2P_P2SP_PACKAGE_HANDLER_H_

#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>

namespace velk::service {

// Relay worker thread (a late worker of a stopped path may overlap the next
// one, so the set has a lock of its own). The id of each key is the local id
// the game passed to the block call.
class PackageHandler {
 public:
  // The process's set, created on first use, kept to process exit.
  static PackageHandler& Instance();

  PackageHandler() = default;
  PackageHandler(const PackageHandler&) = delete;
  PackageHandler& operator=(const PackageHandler&) = delete;

  // Both log, whether or not the set changed.
  void AddBlockMsgType(uint64_t id, uint32_t message_type,
                       uint8_t message_flag);
  void RemoveBlockMsgType(uint64_t id, uint32_t message_type,
                          uint8_t message_flag);
  bool IsBlockingMsgType(uint64_t id, uint32_t message_type,
                         uint8_t message_flag);
  size_t size();

 private:
  // Ordered by id, then message type, then message flag.
  using Key = std::tuple<uint64_t, uint32_t, uint8_t>;
  std::mutex lock_;
  std::set<Key> blocked_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_PACKAGE_HANDLER_H_
