// How the object-store uploader reports back to the object that asked for an
// upload: progress, notices, and a fresh write ticket when the one it has
// expired. The uploader holds its listener by weak reference.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_LISTENER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_LISTENER_H_

#include <cstdint>
#include <string>

namespace velk {

// Called on the uploader's threads. The order of the operations is fixed.
class ArcaListener {
 public:
  virtual void OnProgress(uint64_t /*total_bytes*/, uint64_t /*done_bytes*/,
                          int32_t /*flag*/) {}
  virtual void OnNotice(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/) {}
  // Fills `ticket` with a fresh write ticket; false when none could be had.
  virtual bool GetNewTicket(std::string* ticket, int32_t kind) = 0;

 protected:
  ~ArcaListener() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_LISTENER_H_
