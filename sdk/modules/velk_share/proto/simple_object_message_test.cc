// The object-storage signature schema: every field, the declared
// validity default, the enumerations and how a reply decodes.
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/simple_object_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::ExpectEnum;
using schema_test::ExpectFields;
using schema_test::Hex;
using schema_test::Unhex;

// The schema is read at run time through descriptors. Any message of the file leads to its
// FileDescriptor, so SlotArcaSignature serves only as the way in, and a changed path, package or
// import shows up as a failed check.
TEST(SimpleObjectMessageTest, FileDeclaresTheMessagesInOrder) {
  const pb::FileDescriptor* file = SlotArcaSignature::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/simple_object_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // The count is asserted, not just expected, because the next check reads dependency(0), which
  // must exist.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->service_count(), 0);
  schema_test::ExpectMessageOrder(file, {"SlotArcaSignature", "ArcaSignature",
                                         "FetchArcaReadSignatureRequest",
                                         "FetchArcaReadSignatureResponse"});
  ASSERT_EQ(file->enum_type_count(), 2);
  // Both enumerations start at 1, while the arca_version fields below are plain int32. An unset
  // arca_version therefore reads 0, which is none of the listed versions.
  ExpectEnum(EnumArcaVersionType_descriptor(), {{"EnumArcaVersionTypeV4", 1}});
  ExpectEnum(
      EnumArcaSignatureType_descriptor(),
      {{"EnumArcaSignatureTypeRead", 1}, {"EnumArcaSignatureTypeWrite", 2}});
}

TEST(SimpleObjectMessageTest, MessagesHaveTheirFields) {
  // A row gives the message's full name, field number, label, type and field name. A sixth string
  // is the declared default as text, as in "600" for validity_sec. Numbers and types decide the
  // wire form, so changing one breaks exchange with peers that use the old schema.
  ExpectFields({
      {"velk.SlotArcaSignature", 1, "optional", "uint32", "slot_id"},
      {"velk.SlotArcaSignature", 2, "optional", "string", "read_arca_url"},
      {"velk.SlotArcaSignature", 3, "optional", "string", "write_arca_url"},
      {"velk.SlotArcaSignature", 4, "optional", "string",
       "read_arca_signature"},
      {"velk.SlotArcaSignature", 5, "optional", "string",
       "write_arca_signature"},
      {"velk.SlotArcaSignature", 6, "optional", "string", "path"},
      {"velk.SlotArcaSignature", 7, "optional", "string", "arca_region"},
      {"velk.SlotArcaSignature", 8, "optional", "string", "arca_bucket"},
      {"velk.SlotArcaSignature", 9, "optional", "string", "file_md5"},
      {"velk.SlotArcaSignature", 10, "optional", "uint64", "file_size"},
      {"velk.ArcaSignature", 1, "optional", "uint64", "game_id"},
      {"velk.ArcaSignature", 2, "optional", "uint64", "branch_id"},
      {"velk.ArcaSignature", 3, "optional", "int32", "arca_version"},
      {"velk.ArcaSignature", 4, "repeated", "velk.SlotArcaSignature",
       "slot_signature"},
      {"velk.FetchArcaReadSignatureRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.FetchArcaReadSignatureRequest", 2, "optional", "uint64", "xkq_id"},
      {"velk.FetchArcaReadSignatureRequest", 3, "optional", "uint64",
       "game_id"},
      {"velk.FetchArcaReadSignatureRequest", 4, "repeated", "uint64",
       "branch_id"},
      {"velk.FetchArcaReadSignatureRequest", 5, "optional", "int32",
       "arca_version"},
      {"velk.FetchArcaReadSignatureRequest", 6, "optional", "uint32",
       "validity_sec", "600"},
      {"velk.FetchArcaReadSignatureRequest", 7, "optional", "string",
       "user_data"},
      {"velk.FetchArcaReadSignatureResponse", 1, "required", "uint32",
       "result"},
      {"velk.FetchArcaReadSignatureResponse", 2, "optional", "string",
       "error_msg"},
      {"velk.FetchArcaReadSignatureResponse", 3, "repeated",
       "velk.ArcaSignature", "arca_signature"},
      {"velk.FetchArcaReadSignatureResponse", 4, "optional", "string",
       "user_data"},
  });
}

TEST(SimpleObjectMessageTest, ValidityReads600UntilSetAndIsWrittenOnlyWhenSet) {
  FetchArcaReadSignatureRequest request;
  EXPECT_EQ(request.validity_sec(), 600u);
  // A default is only what the getter returns; presence is tracked apart. A receiver without the
  // same default would not learn of 600 from an unset field.
  EXPECT_FALSE(request.has_validity_sec());
  EXPECT_EQ(request.SerializeAsString(), "");
  request.set_validity_sec(600);
  // Setting the default value explicitly still marks the field present. Field 6 as a varint has
  // tag 6 * 8 + 0 = 0x30, and 600 = 4 * 128 + 88 is written low group first as D8 (88 with the
  // continuation bit) and 04.
  EXPECT_EQ(Hex(request.SerializeAsString()), "30 D8 04");
  request.Clear();
  EXPECT_EQ(request.validity_sec(), 600u);
  EXPECT_EQ(request.SerializeAsString(), "");
}

TEST(SimpleObjectMessageTest, BranchIdsAreWrittenUnpackedAndReadPackedToo) {
  FetchArcaReadSignatureRequest request;
  request.add_branch_id(2);
  request.add_branch_id(3);
  // Unpacked means one tag per element: field 4 as a varint gives 0x20, repeated before 2 and 3.
  EXPECT_EQ(Hex(request.SerializeAsString()), "20 02 20 03");
  FetchArcaReadSignatureRequest packed;
  // The packed form uses tag 0x22 (field 4, length-delimited), a length of 2 and then the bare
  // values. Protobuf parsers take either form for a repeated number, whichever one the schema
  // writes.
  ASSERT_TRUE(packed.ParseFromString(Unhex("22 02 02 03")));
  ASSERT_EQ(packed.branch_id_size(), 2);
  EXPECT_EQ(packed.branch_id(1), 3u);
}

TEST(SimpleObjectMessageTest, ReplyNeedsOnlyItsResult) {
  FetchArcaReadSignatureResponse reply;
  // Zero bytes are a well-formed message, but ParseFromString also checks required fields, and
  // result is missing. The bytes 08 00 supply field 1 with value 0, and presence is enough
  // whatever the value.
  EXPECT_FALSE(reply.ParseFromString(""));
  EXPECT_TRUE(reply.ParseFromString(Unhex("08 00")));
  // An empty slot passes and writes nothing.
  SlotArcaSignature slot;
  EXPECT_TRUE(slot.IsInitialized());
  EXPECT_EQ(slot.SerializeAsString(), "");
  // Nor does a stampless request fail the check.
  EXPECT_TRUE(FetchArcaReadSignatureRequest().IsInitialized());
}

TEST(SimpleObjectMessageTest, SignaturesAndSlotsKeepTheirOrder) {
  FetchArcaReadSignatureResponse reply;
  // Without result the checked parse further down would fail, even though 0 looks like a value
  // that could be left out.
  reply.set_result(0);
  // The reply owns the new signature; the pointer is only borrowed to fill it in place.
  ArcaSignature* first = reply.add_arca_signature();
  first->set_branch_id(1);
  for (uint32_t slot = 1; slot <= 3; ++slot) {
    SlotArcaSignature* s = first->add_slot_signature();
    s->set_slot_id(slot);
    s->set_read_arca_url("https://objects.velk.test/" + std::to_string(slot));
    s->set_file_size(slot * 1000);
  }
  FetchArcaReadSignatureResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(reply.SerializeAsString()));
  ASSERT_EQ(parsed.arca_signature_size(), 1);
  ASSERT_EQ(parsed.arca_signature(0).slot_signature_size(), 3);
  for (int i = 0; i < 3; ++i) {
    // Slot ids were given as 1, 2, 3, so index i must hold i + 1. Repeated fields have no sort key
    // on the wire; their order is simply the order in which they were added.
    EXPECT_EQ(parsed.arca_signature(0).slot_signature(i).slot_id(),
              static_cast<uint32_t>(i + 1));
  }
  reply.add_arca_signature()->set_branch_id(2);
  // ParseFromString clears its target first. The reused message thus ends with two signatures, not
  // the earlier one plus two more.
  ASSERT_TRUE(parsed.ParseFromString(reply.SerializeAsString()));
  ASSERT_EQ(parsed.arca_signature_size(), 2);
  EXPECT_EQ(parsed.arca_signature(1).branch_id(), 2u);
}

}  // namespace
}  // namespace velk
