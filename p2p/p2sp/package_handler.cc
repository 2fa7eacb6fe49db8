/*
 * Keeps one process-wide table of blocked id, message type and message flag triples. The check
 * looks for an exact match, so a type blocked under flag 1 stays open under flag 101. The table is
 * touched only under lock_, and the log lines are written after its release.
 */
#include "p2p/p2sp/package_handler.h"

#include "sdk/common/velk_log.h"

namespace velk::service {

PackageHandler& PackageHandler::Instance() {
  // Built on first use, which the language makes thread-safe, and never deleted, so calls during
  // static destruction still find it.
  static PackageHandler* handler = new PackageHandler();
  return *handler;
}

void PackageHandler::AddBlockMsgType(uint64_t id, uint32_t message_type,
                                     uint8_t message_flag) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    blocked_.emplace(id, message_type, message_flag);
  }
  VELK_LOGF_ERROR(
      "PackageHandler::AddBlockMsgType, the velk_id %llu has blocked "
      "message_type=%u, message_flag=%u",
      static_cast<unsigned long long>(id), message_type,
      static_cast<unsigned>(message_flag));
}

void PackageHandler::RemoveBlockMsgType(uint64_t id, uint32_t message_type,
                                        uint8_t message_flag) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    blocked_.erase(Key(id, message_type, message_flag));
  }
  VELK_LOGF_ERROR(
      "PackageHandler::RemoveBlockMsgType, the velk_id %llu has unblocked "
      "message_type=%u, message_flag=%u",
      static_cast<unsigned long long>(id), message_type,
      static_cast<unsigned>(message_flag));
}

bool PackageHandler::IsBlockingMsgType(uint64_t id, uint32_t message_type,
                                       uint8_t message_flag) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The common unblocked case returns here without logging; the trace is for hits only.
    if (blocked_.count(Key(id, message_type, message_flag)) == 0) return false;
  }
  VELK_LOGF_TRACE(
      "IsBlockingMsgType, the velk_id %llu has blocked message_type=%u, "
      "message_flag=%u",
      static_cast<unsigned long long>(id), message_type,
      static_cast<unsigned>(message_flag));
  return true;
}

size_t PackageHandler::size() {
  // The count can be out of date once the lock is released.
  std::lock_guard<std::mutex> hold(lock_);
  return blocked_.size();
}

}  // namespace velk::service
