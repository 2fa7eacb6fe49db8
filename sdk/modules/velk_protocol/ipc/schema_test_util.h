// Table checks shared by the schema tests of the pipe protocol files: a row
// per field or enum value, compared with what the generated pool registered.
#ifndef SDK_MODULES_VELK_PROTOCOL_IPC_SCHEMA_TEST_UTIL_H_
#define SDK_MODULES_VELK_PROTOCOL_IPC_SCHEMA_TEST_UTIL_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace velk::ipc_test {

enum Label { kOptional, kRequired, kRepeated };

struct FieldRow {
  const char* message;  // below the package; nested types as "Outer.Inner"
  int number;
  const char* name;
  Label label;
  const char* type;           // scalar name, or the full name of the type
  const char* default_value;  // "0", "false", "empty", an enum value, "-"
  bool explicit_default;
};

struct EnumRow {
  const char* enum_name;
  const char* value_name;
  int number;
};

inline google::protobuf::FieldDescriptor::Label ToLabel(Label label) {
  using google::protobuf::FieldDescriptor;
  switch (label) {
    case kRequired:
      return FieldDescriptor::LABEL_REQUIRED;
    case kRepeated:
      return FieldDescriptor::LABEL_REPEATED;
    case kOptional:
      break;
  }
  return FieldDescriptor::LABEL_OPTIONAL;
}

inline std::string TypeText(const google::protobuf::FieldDescriptor* field) {
  using google::protobuf::FieldDescriptor;
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
    return field->message_type()->full_name();
  }
  if (field->type() == FieldDescriptor::TYPE_ENUM) {
    return field->enum_type()->full_name();
  }
  return field->type_name();
}

// What an absent field reads as, in the tables' words.
inline std::string DefaultText(const google::protobuf::FieldDescriptor* field) {
  using google::protobuf::FieldDescriptor;
  if (field->is_repeated() ||
      field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    return "-";
  }
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_ENUM:
      return field->default_value_enum()->name();
    case FieldDescriptor::CPPTYPE_BOOL:
      return field->default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_STRING:
      return field->default_value_string().empty()
                 ? "empty"
                 : field->default_value_string();
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(field->default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(field->default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(field->default_value_uint32());
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(field->default_value_uint64());
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return field->default_value_double() == 0 ? "0" : "non-zero";
    case FieldDescriptor::CPPTYPE_FLOAT:
      return field->default_value_float() == 0 ? "0" : "non-zero";
    default:
      return "?";
  }
}

inline void ExpectFieldsMatch(const std::string& package,
                              std::span<const FieldRow> rows) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::map<std::string, int> rows_per_message;
  for (const FieldRow& row : rows) {
    SCOPED_TRACE(std::string(row.message) + "." + row.name);
    ++rows_per_message[row.message];
    const auto* message =
        pool->FindMessageTypeByName(package + "." + row.message);
    ASSERT_NE(message, nullptr);
    const auto* field = message->FindFieldByNumber(row.number);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name(), row.name);
    EXPECT_EQ(field->label(), ToLabel(row.label));
    EXPECT_EQ(TypeText(field), row.type);
    EXPECT_EQ(DefaultText(field), row.default_value);
    EXPECT_EQ(field->has_default_value(), row.explicit_default);
    // Repeated numbers go out one by one; the peer expects no packed form.
    EXPECT_FALSE(field->is_packed());
  }
  for (const auto& [name, count] : rows_per_message) {
    SCOPED_TRACE(name);
    const auto* message = pool->FindMessageTypeByName(package + "." + name);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->field_count(), count);
    EXPECT_EQ(message->oneof_decl_count(), 0);
    EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  }
}

inline void ExpectEnumsMatch(const std::string& package,
                             std::span<const EnumRow> rows) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::map<std::string, int> rows_per_enum;
  for (const EnumRow& row : rows) {
    SCOPED_TRACE(std::string(row.enum_name) + "." + row.value_name);
    const auto* type = pool->FindEnumTypeByName(package + "." + row.enum_name);
    ASSERT_NE(type, nullptr);
    // Rows are in declaration order: the first one is the default.
    ASSERT_LT(rows_per_enum[row.enum_name], type->value_count());
    const auto* value = type->value(rows_per_enum[row.enum_name]++);
    EXPECT_EQ(value->name(), row.value_name);
    EXPECT_EQ(value->number(), row.number);
  }
  for (const auto& [name, count] : rows_per_enum) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pool->FindEnumTypeByName(package + "." + name)->value_count(),
              count);
  }
}

inline void CollectMessageNames(const google::protobuf::Descriptor* message,
                                const std::string& prefix,
                                std::set<std::string>* names) {
  const std::string name = prefix + message->name();
  names->insert(name);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectMessageNames(message->nested_type(i), name + ".", names);
  }
}

// Every message of the file, nested ones as "Outer.Inner".
inline std::set<std::string> AllMessageNames(
    const google::protobuf::FileDescriptor* file) {
  std::set<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i) {
    CollectMessageNames(file->message_type(i), "", &names);
  }
  return names;
}

// Every enum of the file (none of them is nested).
inline std::set<std::string> AllEnumNames(
    const google::protobuf::FileDescriptor* file) {
  std::set<std::string> names;
  for (int i = 0; i < file->enum_type_count(); ++i) {
    names.insert(file->enum_type(i)->name());
  }
  return names;
}

// The names of the file's messages and of its enums, in declaration order.
inline std::vector<std::string> MessageOrder(
    const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i) {
    names.push_back(file->message_type(i)->name());
  }
  return names;
}

inline std::vector<std::string> EnumOrder(
    const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->enum_type_count(); ++i) {
    names.push_back(file->enum_type(i)->name());
  }
  return names;
}

// A proto2 file with no options, services or extensions, as the carried
// schemas are.
inline void ExpectPlainFile(const google::protobuf::FileDescriptor* file,
                            const std::string& package) {
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), package);
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

#if defined(VELK_PROTOC) && defined(VELK_IPC_PROTO_DIR)
// What protoc itself reads in `bytes` as a `type` of the checked-in `file`
// (its name below sdk/modules/velk_protocol/), in protoc's text form; its
// complaint when it cannot.
inline std::string ProtocDecode(const std::string& file,
                                const std::string& type,
                                const std::string& bytes) {
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() /
      ("velk_protoc_decode_" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream out(input, std::ios::binary);
    out << bytes;
  }
  const std::string command =
      std::string(VELK_PROTOC) + " --decode=" + type +
      " -Isdk/modules/velk_protocol=" + VELK_IPC_PROTO_DIR +
      " sdk/modules/velk_protocol/" + file + " < " + input.string() + " 2>&1";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
      text.append(buffer, n);
    }
    if (::pclose(pipe) != 0) text = "protoc failed: " + text;
  }
  std::filesystem::remove(input);
  return text;
}
#endif

}  // namespace velk::ipc_test

#endif  // SDK_MODULES_VELK_PROTOCOL_IPC_SCHEMA_TEST_UTIL_H_
