// Space-work records from the service carry a lone zero or empty text in a
// repeated field where they mean "none". These helpers empty a repeated
// field whose only element is the given value, and change nothing else.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_SPACE_WORK_REPEATED_FIELD_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_SPACE_WORK_REPEATED_FIELD_H_

#include <cstdint>
#include <string>

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace velk {

// Each leaves the message as it was when the field is not a repeated field
// of its kind in that message, holds other than one element, or its one
// element differs from value. Any thread, one message at a time.
void ClearSoleRepeatedString(google::protobuf::Message* message,
                             const google::protobuf::FieldDescriptor* field,
                             const std::string& value);
void ClearSoleRepeatedUInt64(google::protobuf::Message* message,
                             const google::protobuf::FieldDescriptor* field,
                             uint64_t value);
void ClearSoleRepeatedUInt32(google::protobuf::Message* message,
                             const google::protobuf::FieldDescriptor* field,
                             uint32_t value);
void ClearSoleRepeatedInt64(google::protobuf::Message* message,
                            const google::protobuf::FieldDescriptor* field,
                            int64_t value);
void ClearSoleRepeatedInt32(google::protobuf::Message* message,
                            const google::protobuf::FieldDescriptor* field,
                            int32_t value);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_SPACE_WORK_REPEATED_FIELD_H_
