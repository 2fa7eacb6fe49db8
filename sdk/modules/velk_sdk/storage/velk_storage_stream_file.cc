#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The implementation joins with the cloud storage feature. Until it does,
// pimpl_ stays null and every operation answers its neutral value; the
// feature then forwards each one with ForwardOr(pimpl_, &Pimpl::Name, ...).

namespace velk {

VelkStorageStreamFile* VelkStorageStreamFile::Create(
    const VelkString& filename, const VelkStreamFileOption& option) {
  return new VelkStorageStreamFile(filename, option);
}

VelkStorageStreamFile::VelkStorageStreamFile(const VelkString&,
                                             const VelkStreamFileOption&) {}

VelkStorageStreamFile::~VelkStorageStreamFile() = default;

uint64_t VelkStorageStreamFile::GetComponentVersion() { return 0; }

int32_t VelkStorageStreamFile::Release() {
  const uint32_t left = reference_count_.fetch_sub(1) - 1;
  if (left != 0) return static_cast<int32_t>(left);
  if (pimpl_) Cancel();
  delete this;
  return 0;
}

const VelkString& VelkStorageStreamFile::GetFilename() { return filename_; }

VelkResult VelkStorageStreamFile::AsyncRead(int32_t, uint32_t,
                                            const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkStorageStreamFile::AsyncWrite(const void*, uint32_t,
                                             const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

uint64_t VelkStorageStreamFile::GetSize() { return NeutralAnswer<uint64_t>(); }

VelkResult VelkStorageStreamFile::Close() {
  return NeutralAnswer<VelkResult>();
}

void VelkStorageStreamFile::Cancel() {}

void VelkStorageStreamFile::AddReference() { reference_count_.fetch_add(1); }

VelkResult VelkStorageStreamFile::Open() { return NeutralAnswer<VelkResult>(); }

VelkResult VelkStorageStreamFile::AsyncRename(VelkString) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkStorageStreamFile::Delete() {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
