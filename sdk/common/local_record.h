// The stored text of a local protobuf record (offline achievement records,
// asset snapshots): its binary encoding in the enciphered text form.
#ifndef VELK_SDK_COMMON_LOCAL_RECORD_H_
#define VELK_SDK_COMMON_LOCAL_RECORD_H_

#include <google/protobuf/message_lite.h>

#include <string>

namespace velk {

// False when the record serialises to no bytes (no field set): such a record
// cannot be stored.
bool EncodeLocalRecord(const google::protobuf::MessageLite& record,
                       std::string* text);
// False when the text does not decode and decipher under this build's key, or
// the bytes do not parse; `*record` must not be used then.
bool DecodeLocalRecord(const std::string& text,
                       google::protobuf::MessageLite* record);

}  // namespace velk

#endif  // VELK_SDK_COMMON_LOCAL_RECORD_H_
