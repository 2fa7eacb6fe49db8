// The handle on one object (a stream file, or a folder of them) of the cloud
// object store within the space of one storage id. Its six blocking
// operations sign one request each with the signatures the backend hands out
// for the object's path and answer small codes of their own.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_OBJECT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_OBJECT_H_

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/user_space/user_space_required_datas.h"

namespace velk {

// Codes of the operations; 3 to 9 come from the signatures.
enum ArcaObjectCode : int32_t {
  kArcaOk = 0,
  kArcaNoImplementation = 1,
  kArcaAppendFailed = 2,
  kArcaTicketCallFailed = 3,
  kArcaTicketRetcode = 4,
  kArcaTicketEmptySign = 5,
  kArcaTicketEmptyUrl = 6,
  kArcaTicketCountMismatch = 7,
  kArcaTicketBadSeg = 8,
  kArcaTicketMissing = 9,
  kArcaAppendConflict = 10,
  kArcaHeadFailed = 11,
  kArcaReadFailed = 12,
  kArcaReadZeroLength = 13,
  kArcaReadTooMuch = 14,
  kArcaDeleteFailed = 15,
  kArcaNoContentLength = 16,
  kArcaNotFound = 17,
  kArcaOffsetBeyondEnd = 18,
  kArcaStopped = 19,
  kArcaTargetExists = 21,
  kArcaCopyFailed = 22,
  kArcaNoList = 23,
  kArcaListFailed = 24,
  kArcaListMalformed = 25,
  kArcaMissingOutput = 26,
};

enum ArcaOperationKind : uint32_t {
  kArcaOperationWrite = 1,  // Append, Copy, Delete
  kArcaOperationRead = 2,   // List, Read, Stat
};

// One page of a folder listing as the store's JSON reply gives it.
struct ArcaListPage {
  bool has_context = false;
  std::string context;
  bool listover = true;  // also when the reply does not say
  // Entry names, and whether each is a folder (listed without a size).
  std::vector<std::pair<std::string, bool>> entries;
};
// 0, or 25 when the reply lacks "data" or "infos" or has a malformed entry.
int32_t ParseArcaListPage(const Json::Value& root, ArcaListPage* page);

// "\" becomes "/", and the name starts with "/" ("" is "/").
std::string NormalizeObjectName(const std::string& name);
// "/StreamFile" followed by the normalised name.
std::string MakeStreamFilePath(const std::string& name);

// Several threads may run operations on one handle at once; each call holds
// the implementation for its own length, so a handle released meanwhile
// cannot vanish under it. Moved, never copied.
class VelkArcaObject {
 public:
  class Pimpl;

  VelkArcaObject(const UserSpaceRequiredDatas& record, const std::string& name,
                 uint64_t storage_id);
  VelkArcaObject(const UserSpaceRequiredDatas& record, const std::string& name,
                 uint64_t storage_id, bool folder);
  VelkArcaObject(VelkArcaObject&& other) noexcept;
  VelkArcaObject& operator=(VelkArcaObject&& other) noexcept;
  // Stops the operations still running (they answer 19).
  ~VelkArcaObject();

  int32_t Append(const void* data, uint64_t size);
  int32_t Read(uint64_t offset, uint64_t length, void* buffer,
               uint64_t* bytes_read);
  int32_t Stat(uint64_t* size);
  int32_t Delete();
  // Moves the object to `new_name` (a name as the stream files give it); the
  // handle keeps its old name. An existing target answers 21 unless
  // `replace_existing`, which puts the object in its place.
  int32_t Copy(const std::string& new_name, bool replace_existing = false);
  // One folder level; appended to `*entries`.
  int32_t List(std::vector<VelkArcaObject>* entries);
  // The kinds running now (1 writing, 2 reading, 3 both) into `*state`; the
  // handle is stopped from then on.
  int32_t TakeOperationState(uint32_t* state);

  std::string GetName() const;
  // True for an entry a listing reported without a size: a folder.
  bool GetStateFlag() const;
  // The store's error code of the last failed Append, Read or Delete.
  std::string GetLastError() const;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_OBJECT_H_
