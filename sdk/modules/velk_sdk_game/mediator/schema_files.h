// The protobuf schema files the library carries, each registered with the
// generated pool once, at load, from one table: a schema that joins the
// library adds its row there.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_SCHEMA_FILES_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_SCHEMA_FILES_H_

#include <google/protobuf/descriptor.h>

#include <cstddef>

namespace velk {

struct SchemaFile {
  const char* name;  // as the generated pool knows it
  // Builds the file's descriptors (and those it imports) on first call.
  const google::protobuf::FileDescriptor* (*descriptor)();
};

// Every row, in order.
const SchemaFile* SchemaFiles(size_t* count);

// The count of files registered. Registration is the generated code's, at
// load; a row's descriptors are built when first asked for. Any thread.
size_t RegisterSchemaFiles();

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_SCHEMA_FILES_H_
