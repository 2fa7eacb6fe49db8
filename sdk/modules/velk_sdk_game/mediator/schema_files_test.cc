// The schema table: each row names its file as the pool does, no file is
// listed twice, and registration runs once.
#include "sdk/modules/velk_sdk_game/mediator/schema_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velk {
namespace {

TEST(SchemaFilesTest, EveryRowIsRegisteredOnceUnderItsName) {
  size_t count = 0;
  const SchemaFile* files = SchemaFiles(&count);
  ASSERT_GT(count, 0u);
  EXPECT_EQ(RegisterSchemaFiles(), count);
  EXPECT_EQ(RegisterSchemaFiles(), count);
  std::set<std::string> names;
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(names.insert(files[i].name).second) << files[i].name;
    const google::protobuf::FileDescriptor* file = files[i].descriptor();
    ASSERT_NE(file, nullptr) << files[i].name;
    EXPECT_EQ(file->name(), files[i].name);
    EXPECT_EQ(pool->FindFileByName(files[i].name), file);
  }
}

}  // namespace
}  // namespace velk
