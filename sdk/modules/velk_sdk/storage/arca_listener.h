// How the object-store uploader reports back to the object that asked for an
// upload: progress, the end of each operation, and a fresh write ticket when
// the store refused the one in use. The uploader holds its listener by weak
// reference and names itself in every call.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_LISTENER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_LISTENER_H_

#include <cstdint>
#include <string>

namespace velk {

class ArcaUploader;

// Called on the uploading thread. The order of the operations is fixed.
class ArcaListener {
 public:
  virtual ~ArcaListener() = default;
  virtual void OnProgress(uint64_t /*total*/, uint64_t /*done*/,
                          ArcaUploader* /*uploader*/) {}
  // `operation`: 0 an upload, 1 a copy.
  virtual void OnFinished(bool /*ok*/, int32_t /*operation*/,
                          ArcaUploader* /*uploader*/) {}
  // Fills `ticket` with a fresh ticket; false when none could be had.
  virtual bool GetNewTicket(std::string* ticket, ArcaUploader* uploader) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_ARCA_LISTENER_H_
