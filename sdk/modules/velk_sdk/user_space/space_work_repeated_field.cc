/*
 * Empties a repeated protobuf field through reflection when its only element equals a given value.
 * The public helpers differ only in the element kind and the getter they hand to one template,
 * which checks the field first and then compares.
 */
#include "sdk/modules/velk_sdk/user_space/space_work_repeated_field.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace velk {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Reflection on a field of another message type, or of another kind, is
// undefined behaviour inside protobuf: refuse it before touching anything.
bool HoldsOneOfKind(const Message* message, const FieldDescriptor* field,
                    FieldDescriptor::CppType kind) {
  if (message == nullptr || field == nullptr) return false;
  // Descriptors are compared by address, so a field of the same name in another message type does
  // not pass.
  if (field->containing_type() != message->GetDescriptor()) return false;
  // FieldSize below is meant for repeated fields only, so this has to come before it.
  if (!field->is_repeated() || field->cpp_type() != kind) return false;
  return message->GetReflection()->FieldSize(*message, field) == 1;
}

// kind and get must name the same C++ type: the check on kind is what makes calling get on this
// field valid.
template <typename T, typename Get>
void ClearIfSole(Message* message, const FieldDescriptor* field,
                 FieldDescriptor::CppType kind, const T& value, Get get) {
  if (!HoldsOneOfKind(message, field, kind)) return;
  const Reflection* reflection = message->GetReflection();
  // Index 0 exists because the check above found exactly one element.
  if ((reflection->*get)(*message, field, 0) == value) {
    reflection->ClearField(message, field);
  }
}

}  // namespace

// Protobuf gives bytes fields the same C++ kind as string fields, so this accepts both.
void ClearSoleRepeatedString(Message* message, const FieldDescriptor* field,
                             const std::string& value) {
  ClearIfSole(message, field, FieldDescriptor::CPPTYPE_STRING, value,
              &Reflection::GetRepeatedString);
}

void ClearSoleRepeatedUInt64(Message* message, const FieldDescriptor* field,
                             uint64_t value) {
  ClearIfSole(message, field, FieldDescriptor::CPPTYPE_UINT64, value,
              &Reflection::GetRepeatedUInt64);
}

void ClearSoleRepeatedUInt32(Message* message, const FieldDescriptor* field,
                             uint32_t value) {
  ClearIfSole(message, field, FieldDescriptor::CPPTYPE_UINT32, value,
              &Reflection::GetRepeatedUInt32);
}

void ClearSoleRepeatedInt64(Message* message, const FieldDescriptor* field,
                            int64_t value) {
  ClearIfSole(message, field, FieldDescriptor::CPPTYPE_INT64, value,
              &Reflection::GetRepeatedInt64);
}

// Enum fields have a C++ kind of their own and are left alone here.
void ClearSoleRepeatedInt32(Message* message, const FieldDescriptor* field,
                            int32_t value) {
  ClearIfSole(message, field, FieldDescriptor::CPPTYPE_INT32, value,
              &Reflection::GetRepeatedInt32);
}

}  // namespace velk
