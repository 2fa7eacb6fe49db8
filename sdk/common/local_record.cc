/*
 * Chains protobuf serialisation with the text cipher: encoding serialises and then enciphers,
 * decoding runs the steps in reverse, and the first step that fails ends the call with false.
 */
#include "sdk/common/local_record.h"

#include "sdk/common/string_cipher.h"

namespace velk {

bool EncodeLocalRecord(const google::protobuf::MessageLite& record,
                       std::string* text) {
  if (text == nullptr) return false;
  std::string bytes;
  if (!record.SerializePartialToString(&bytes)) return false;
  return EncodeCipherText(bytes, text);
}

bool DecodeLocalRecord(const std::string& text,
                       google::protobuf::MessageLite* record) {
  if (record == nullptr) return false;
  std::string bytes;
  if (!DecodeCipherText(text, &bytes)) return false;
  return record->ParseFromString(bytes);
}

}  // namespace velk
