// Test helpers: compare generated descriptors with tables of the schema, and
// write wire bytes as spaced hex ("0A 04 08 01").
#ifndef VELK_SHARE_PROTO_SCHEMA_TEST_UTIL_H_
#define VELK_SHARE_PROTO_SCHEMA_TEST_UTIL_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace velk::schema_test {

namespace pb = google::protobuf;

// One field of a message, in declaration order. `type` is the scalar type
// name or the full name of a message or enumeration type; `default_text` is
// set only for an explicit default.
struct FieldRow {
  const char* message;  // full name, "velk.Credential"
  int number;
  const char* label;
  const char* type;
  const char* name;
  const char* default_text = nullptr;
};

struct EnumRow {
  const char* name;
  int number;
};

inline const char* LabelText(const pb::FieldDescriptor* f) {
  if (f->is_required()) return "required";
  if (f->is_repeated()) return "repeated";
  return "optional";
}

inline std::string TypeText(const pb::FieldDescriptor* f) {
  if (f->message_type() != nullptr) return f->message_type()->full_name();
  if (f->enum_type() != nullptr) return f->enum_type()->full_name();
  return f->type_name();
}

inline std::string DefaultText(const pb::FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(f->default_value_int32());
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(f->default_value_uint32());
    case pb::FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(f->default_value_int64());
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(f->default_value_uint64());
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return f->default_value_bool() ? "true" : "false";
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      return f->default_value_enum()->name();
    case pb::FieldDescriptor::CPPTYPE_STRING:
      return f->default_value_string();
    default:
      return "(unchecked type)";
  }
}

// Each message named in `rows` has exactly these fields, in this order.
inline void ExpectFields(const std::vector<FieldRow>& rows) {
  std::vector<std::pair<std::string, std::vector<const FieldRow*>>> groups;
  for (const FieldRow& row : rows) {
    if (groups.empty() || groups.back().first != row.message) {
      groups.push_back({row.message, {}});
    }
    groups.back().second.push_back(&row);
  }
  for (const auto& [message, fields] : groups) {
    const pb::Descriptor* d =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName(message);
    ASSERT_NE(d, nullptr) << message;
    ASSERT_EQ(d->field_count(), static_cast<int>(fields.size())) << message;
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      const FieldRow& row = *fields[i];
      SCOPED_TRACE(message + "." + row.name);
      EXPECT_EQ(f->name(), row.name);
      EXPECT_EQ(f->number(), row.number);
      EXPECT_STREQ(LabelText(f), row.label);
      EXPECT_EQ(TypeText(f), row.type);
      EXPECT_FALSE(f->is_packed());
      if (row.default_text != nullptr) {
        EXPECT_TRUE(f->has_default_value());
        EXPECT_EQ(DefaultText(f), row.default_text);
      } else {
        EXPECT_FALSE(f->has_default_value());
      }
    }
  }
}

// The enumeration has exactly these values, in this order.
inline void ExpectEnum(const pb::EnumDescriptor* e,
                       const std::vector<EnumRow>& values) {
  ASSERT_NE(e, nullptr);
  SCOPED_TRACE(e->full_name());
  ASSERT_EQ(e->value_count(), static_cast<int>(values.size()));
  for (int i = 0; i < e->value_count(); ++i) {
    EXPECT_EQ(e->value(i)->name(), values[i].name);
    EXPECT_EQ(e->value(i)->number(), values[i].number) << values[i].name;
  }
}

// The file declares exactly these top-level messages, in this order.
inline void ExpectMessageOrder(const pb::FileDescriptor* file,
                               const std::vector<std::string>& names) {
  ASSERT_EQ(file->message_type_count(), static_cast<int>(names.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    EXPECT_EQ(file->message_type(i)->name(), names[i]) << i;
  }
}

// The file as the pool registered it: under `name`, importing `imports` in
// that order, its serialized descriptor `size` bytes long, as the backend
// compiled it.
inline void ExpectPublishedFile(const pb::FileDescriptor* file,
                                const std::string& name,
                                const std::vector<std::string>& imports,
                                size_t size) {
  ASSERT_NE(file, nullptr);
  SCOPED_TRACE(name);
  EXPECT_EQ(file->name(), name);
  std::vector<std::string> dependencies;
  for (int i = 0; i < file->dependency_count(); ++i) {
    dependencies.push_back(file->dependency(i)->name());
  }
  EXPECT_EQ(dependencies, imports);
  pb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  EXPECT_EQ(proto.ByteSizeLong(), size);
}

inline std::string Hex(const std::string& bytes) {
  std::string text;
  char digits[4];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof(digits), text.empty() ? "%02X" : " %02X", b);
    text += digits;
  }
  return text;
}

inline std::string Unhex(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

}  // namespace velk::schema_test

#endif  // VELK_SHARE_PROTO_SCHEMA_TEST_UTIL_H_
