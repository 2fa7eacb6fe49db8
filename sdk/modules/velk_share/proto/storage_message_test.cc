// The cloud-storage schema: every field, the two declared defaults, the
// required fields of replies and list entries, and raw bytes.
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/storage_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::ExpectFields;
using schema_test::Hex;
using schema_test::Unhex;

// ListRequest is only the handle by which the file descriptor is reached. The name list below
// follows declaration order, so a message inserted in the middle of the schema needs its place in
// the list too.
TEST(StorageMessageTest, FileDeclaresTheMessagesInOrder) {
  const pb::FileDescriptor* file = ListRequest::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/storage_message.proto");
  EXPECT_EQ(file->package(), "velk");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  schema_test::ExpectMessageOrder(
      file,
      {"ListRequest", "DirItem", "FileItem", "ListResponse", "DirCreateRequest",
       "DirCreateResponse", "DeleteRequest", "DeleteResponse",
       "FileCreateRequest", "FileCreateResponse", "QueryVersionRequest",
       "QueryVersionResponse", "UploadFileRequest", "UploadFileResponse",
       "DownLoadFileRequest", "DownLoadFileResponse"});
}

TEST(StorageMessageTest, MessagesHaveTheirFields) {
  // The stamp is required in each request that carries it here, but its field number differs: 7 in
  // ListRequest, 4 in DirCreateRequest, 1 in UploadFileRequest. Code that fills or reads it must
  // go by the field, not by a fixed number.
  const char* kStamp = "velk.SessionStamp";
  // The sixth string, where given, is the declared default: "true" for auto_finish and "0" for the
  // upload offset. The type column also separates string from bytes; both are length-delimited on
  // the wire, so a mix-up would not show in the encoded form, only in the generated API and in
  // UTF-8 handling.
  ExpectFields({
      {"velk.ListRequest", 1, "optional", "string", "dirpath"},
      {"velk.ListRequest", 2, "optional", "string", "offset"},
      {"velk.ListRequest", 3, "optional", "uint32", "count"},
      {"velk.ListRequest", 4, "optional", "uint32", "page_turn"},
      {"velk.ListRequest", 5, "optional", "uint32", "pattern"},
      {"velk.ListRequest", 6, "optional", "bool", "order"},
      {"velk.ListRequest", 7, "required", kStamp, "stamp"},
      {"velk.DirItem", 1, "required", "string", "name"},
      {"velk.DirItem", 2, "optional", "string", "biz_attr"},
      {"velk.DirItem", 3, "optional", "uint64", "ctime"},
      {"velk.DirItem", 4, "optional", "uint64", "mtime"},
      {"velk.FileItem", 1, "required", "string", "name"},
      {"velk.FileItem", 2, "optional", "string", "biz_attr"},
      {"velk.FileItem", 3, "optional", "uint64", "ctime"},
      {"velk.FileItem", 4, "optional", "uint64", "mtime"},
      {"velk.FileItem", 5, "optional", "uint64", "file_size"},
      {"velk.FileItem", 6, "optional", "uint64", "file_length"},
      {"velk.FileItem", 7, "optional", "bytes", "sha"},
      {"velk.ListResponse", 1, "required", "int32", "retcode"},
      {"velk.ListResponse", 2, "optional", "string", "retmsg"},
      {"velk.ListResponse", 3, "repeated", "velk.DirItem", "dirs"},
      {"velk.ListResponse", 4, "repeated", "velk.FileItem", "files"},
      {"velk.DirCreateRequest", 1, "optional", "string", "path"},
      {"velk.DirCreateRequest", 2, "optional", "bool", "to_over_write"},
      {"velk.DirCreateRequest", 3, "optional", "string", "biz_attr"},
      {"velk.DirCreateRequest", 4, "required", kStamp, "stamp"},
      {"velk.DirCreateResponse", 1, "required", "int32", "retcode"},
      {"velk.DirCreateResponse", 2, "optional", "string", "retmsg"},
      {"velk.DirCreateResponse", 3, "optional", "uint64", "ctime"},
      {"velk.DirCreateResponse", 4, "optional", "bool", "is_over_write"},
      {"velk.DeleteRequest", 1, "optional", "string", "path"},
      {"velk.DeleteRequest", 2, "required", kStamp, "stamp"},
      {"velk.DeleteResponse", 1, "required", "int32", "retcode"},
      {"velk.DeleteResponse", 2, "optional", "string", "retmsg"},
      {"velk.FileCreateRequest", 1, "optional", "string", "path"},
      {"velk.FileCreateRequest", 2, "optional", "bytes", "sha"},
      {"velk.FileCreateRequest", 3, "optional", "uint64", "file_size"},
      {"velk.FileCreateRequest", 4, "optional", "string", "biz_attr"},
      {"velk.FileCreateRequest", 5, "optional", "bool", "to_over_write"},
      {"velk.FileCreateRequest", 6, "optional", "bool", "auto_finish", "true"},
      {"velk.FileCreateRequest", 7, "required", kStamp, "stamp"},
      {"velk.FileCreateResponse", 1, "required", "int32", "retcode"},
      {"velk.FileCreateResponse", 2, "optional", "string", "retmsg"},
      {"velk.FileCreateResponse", 3, "optional", "bytes", "check_key"},
      {"velk.FileCreateResponse", 4, "optional", "string", "server_name"},
      {"velk.FileCreateResponse", 5, "optional", "uint32", "server_port"},
      {"velk.FileCreateResponse", 6, "optional", "bool", "file_exists"},
      {"velk.FileCreateResponse", 7, "optional", "uint64", "ctime"},
      {"velk.FileCreateResponse", 8, "optional", "bool", "is_over_write"},
      {"velk.FileCreateResponse", 9, "optional", "bytes", "sha"},
      {"velk.QueryVersionRequest", 1, "required", kStamp, "stamp"},
      {"velk.QueryVersionResponse", 1, "required", "uint64", "version_number"},
      {"velk.UploadFileRequest", 1, "required", kStamp, "stamp"},
      {"velk.UploadFileRequest", 2, "optional", "bytes", "check_key"},
      {"velk.UploadFileRequest", 3, "optional", "string", "server_name"},
      {"velk.UploadFileRequest", 4, "optional", "uint32", "server_port"},
      {"velk.UploadFileRequest", 5, "optional", "bytes", "sha"},
      {"velk.UploadFileRequest", 6, "optional", "uint64", "file_size"},
      {"velk.UploadFileRequest", 7, "optional", "uint64", "data_len"},
      {"velk.UploadFileRequest", 8, "optional", "uint64", "offset", "0"},
      {"velk.UploadFileRequest", 9, "optional", "bytes", "data"},
      {"velk.UploadFileRequest", 10, "optional", "string", "md5"},
      {"velk.UploadFileResponse", 1, "required", "int32", "retcode"},
      {"velk.UploadFileResponse", 2, "optional", "string", "retmsg"},
      {"velk.UploadFileResponse", 3, "optional", "int32", "flag"},
      {"velk.UploadFileResponse", 4, "optional", "uint64", "next_offset"},
      {"velk.DownLoadFileRequest", 1, "required", kStamp, "stamp"},
      {"velk.DownLoadFileRequest", 2, "optional", "string", "path"},
      {"velk.DownLoadFileRequest", 3, "optional", "string", "range"},
      {"velk.DownLoadFileResponse", 1, "required", "int32", "retcode"},
      {"velk.DownLoadFileResponse", 2, "optional", "string", "retmsg"},
      {"velk.DownLoadFileResponse", 3, "optional", "bytes", "data"},
  });
}

// Requests go out without the required-field check, as the service channel
// sends them.
TEST(StorageMessageTest, AutoFinishReadsTrueUntilSetAndIsWrittenOnlyWhenSet) {
  // The required stamp is left out, which is why the partial serializer is used: it writes what is
  // set and skips the required-field check.
  FileCreateRequest request;
  EXPECT_TRUE(request.auto_finish());
  EXPECT_FALSE(request.has_auto_finish());
  EXPECT_EQ(request.SerializePartialAsString(), "");
  request.set_auto_finish(false);
  // False has to travel explicitly, because a reader that finds no field 6 takes the default,
  // true. The tag is 6 * 8 = 0x30, followed by the value 00.
  EXPECT_EQ(Hex(request.SerializePartialAsString()), "30 00");
  request.set_auto_finish(true);
  EXPECT_EQ(Hex(request.SerializePartialAsString()), "30 01");
  request.Clear();
  EXPECT_TRUE(request.auto_finish());
  EXPECT_EQ(request.SerializePartialAsString(), "");
}

TEST(StorageMessageTest, OffsetSetToZeroIsWritten) {
  UploadFileRequest request;
  EXPECT_EQ(request.offset(), 0u);
  EXPECT_EQ(request.SerializePartialAsString(), "");
  request.set_offset(0);
  // Presence decides, not the value: 0 equals the default, yet once set it is sent. Field 8 as a
  // varint gives tag 8 * 8 = 0x40, then 00.
  EXPECT_EQ(Hex(request.SerializePartialAsString()), "40 00");
}

TEST(StorageMessageTest, RepliesNeedTheirRequiredFields) {
  struct Case {
    const char* name;
    // Several cases may point at the same message. That works because ParseFromString clears the
    // target before reading, so nothing from one case reaches the next.
    pb::Message* reply;
    const char* hex;
    bool parses;
  };
  QueryVersionResponse version;
  ListResponse list;
  DirCreateResponse dir_create;
  FileCreateResponse file_create;
  UploadFileResponse upload;
  DownLoadFileResponse download;
  // Three kinds of failure are covered: nothing sent, an unrelated field only (10 00 is field 2,
  // which QueryVersionResponse does not declare), and an incomplete entry. In the last kind, 1A 02
  // 18 05 is a dir holding just ctime 5, and 22 02 28 09 a file holding just file_size 9; one
  // nameless entry makes the whole reply fail, even beside complete ones.
  const Case kCases[] = {
      {"empty version reply", &version, "", false},
      {"version reply", &version, "08 2A", true},
      {"version reply with only a retcode-like field 2", &version, "10 00",
       false},
      {"empty list reply", &list, "", false},
      {"list reply without entries", &list, "08 00", true},
      // retcode 0, dirs "a" and "b", file "f"
      {"two dirs and a file", &list,
       "08 00 1A 03 0A 01 61 1A 03 0A 01 62 22 03 0A 01 66", true},
      {"a dir without name", &list, "08 00 1A 03 0A 01 61 1A 02 18 05", false},
      {"a file without name", &list, "08 00 22 02 28 09", false},
      {"negative retcode", &dir_create, "08 FF FF FF FF 0F", true},
      {"empty dir reply", &dir_create, "", false},
      {"empty file reply", &file_create, "", false},
      {"empty upload reply", &upload, "", false},
      {"empty download reply", &download, "", false},
  };
  for (const Case& c : kCases) {
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which row failed.
    EXPECT_EQ(c.reply->ParseFromString(Unhex(c.hex)), c.parses) << c.name;
  }
  // The list was last used by a case that fails, so it is parsed again before its entries are
  // read. Row 5, counted from 0, is the one with two dirs and a file; a row added above it shifts
  // this index. In its bytes, 1A 03 0A 01 61 is field 3 of length 3, holding name "a".
  ASSERT_TRUE(list.ParseFromString(Unhex(kCases[5].hex)));
  ASSERT_EQ(list.dirs_size(), 2);
  EXPECT_EQ(list.dirs(0).name(), "a");
  EXPECT_EQ(list.dirs(1).name(), "b");
  ASSERT_EQ(list.files_size(), 1);
  EXPECT_EQ(list.files(0).name(), "f");
  // Five varint bytes carry 4 * 7 + 4 = 32 set bits, which read as an int32 are -1. Protobuf
  // itself writes a negative int32 sign-extended in ten bytes, so this checks that the shorter
  // form is understood as well.
  ASSERT_TRUE(dir_create.ParseFromString(Unhex("08 FF FF FF FF 0F")));
  EXPECT_EQ(dir_create.retcode(), -1);
}

TEST(StorageMessageTest, RequestsNeedTheirStamp) {
  QueryVersionRequest request;
  EXPECT_FALSE(request.IsInitialized());
  // Calling the mutable accessor is enough to make the stamp present. An empty stamp passes, so
  // the stamp itself has no required field directly in it.
  request.mutable_stamp();
  EXPECT_TRUE(request.IsInitialized());
  // A stamp whose credential lacks its user id fails the check.
  request.mutable_stamp()->mutable_credential();
  // The check descends into submessages that are present. Merely touching mutable_credential()
  // therefore turns a valid request into an incomplete one until the credential is filled.
  EXPECT_FALSE(request.IsInitialized());
}

TEST(StorageMessageTest, BytesOfEveryValueSurvive) {
  // The literal is split because a hex escape takes as many hex digits as follow, and a and b are
  // hex digits. The length 8 (5 + 2 + 1) must be given, since the data starts with a zero byte and
  // a plain C string would end there.
  std::string data(
      "\x00\xFF\x7F\x80\x00"
      "ab\xFE",
      8);
  DownLoadFileResponse reply;
  // The reply goes through the checked parse below, so its required retcode must be set, even to
  // 0.
  reply.set_retcode(0);
  reply.set_data(data);
  // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte.
  reply.set_retmsg(std::string("\xC3\x28", 2));  // no UTF-8, still carried
  DownLoadFileResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(reply.SerializeAsString()));
  EXPECT_EQ(parsed.data(), data);
  EXPECT_EQ(parsed.retmsg(), std::string("\xC3\x28", 2));

  UploadFileRequest upload;
  upload.set_data(data);
  upload.set_sha(std::string(20, '\0'));
  UploadFileRequest upload_parsed;
  // This request has no stamp, so both directions use the partial calls; a checked parse would
  // return false although the bytes fields arrived whole.
  ASSERT_TRUE(
      upload_parsed.ParsePartialFromString(upload.SerializePartialAsString()));
  EXPECT_EQ(upload_parsed.data(), data);
  // Comparing with a string of 20 zero bytes checks length as well as content, so a value cut at
  // its first zero byte would fail.
  EXPECT_EQ(upload_parsed.sha(), std::string(20, '\0'));
}

}  // namespace
}  // namespace velk
