/*
 * Holds the asset and product schema to a written copy, then tests the wire behaviour and the
 * required-field rules that follow from it. Two tests read descriptors and compare enums, message
 * order and field tables. The others build messages with setters or parse hex bytes, and compare
 * the dump or the initialisation state with tables of named cases. The Item helper fills an asset
 * entry for several of them. Serialising or parsing with the Partial variants skips the
 * required-field check, which lets a test look at a few fields without filling in the rest.
 */
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

// Any message of the file would do to reach the file descriptor; AssetItem is just the handle.
// Adding, removing or moving a top-level enum or message in the .proto calls for a matching change
// here.
TEST(AssetsMessageTest, FileDeclaresItsEnumsAndMessagesInOrder) {
  const auto* file = AssetItem::descriptor()->file();
  EXPECT_EQ(file->package(), "velk");
  // The count is asserted before dependency(0) is read, so a schema without imports ends the test
  // here and is never indexed out of range.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->service_count(), 0);
  // This too must be an assertion, because enum_type(4) further down is valid only when at least
  // five enums exist.
  ASSERT_EQ(file->enum_type_count(), 5);
  // None of the five enums declares the number 0. In proto2 an unset enum field reads as its first
  // enumerator, so an enum starting at 1 has no need of a zero entry.
  schema_test::ExpectEnum(EnumAssetFlags_descriptor(),
                          {{"kAssetFlagsNotSale", 1}});
  schema_test::ExpectEnum(EnumAssetState_descriptor(),
                          {{"kAssetStateNormal", 1},
                           {"kAssetStateInConsume", 2},
                           {"kAssetStateInMarketEscrow", 3}});
  schema_test::ExpectEnum(EnumAssetOrigin_descriptor(),
                          {{"kAssetOriginGenerate", 1},
                           {"kAssetOriginPurchase", 2},
                           {"kAssetOriginFriends", 3},
                           {"kAssetOriginTrade", 4},
                           {"kAssetOriginMarket", 5},
                           {"kAssetOriginPromo", 6},
                           {"kAssetOriginExchange", 7},
                           {"kAssetOriginDrop", 8},
                           {"kAssetOriginSplit", 9},
                           {"kAssetOriginMerge", 10}});
  schema_test::ExpectEnum(EnumProductType_descriptor(),
                          {{"kProductTypeNormal", 1},
                           {"kProductTypeBundle", 2},
                           {"kProductTypeGenerator", 3}});
  schema_test::ExpectEnum(EnumProductFlags_descriptor(),
                          {{"kProductFlagsNotSale", 1}});
  // The calls above reach each enum through its own descriptor function, which says nothing about
  // its place in the file. These two lines fix the first and the last position.
  EXPECT_EQ(file->enum_type(0)->name(), "EnumAssetFlags");
  EXPECT_EQ(file->enum_type(4)->name(), "EnumProductFlags");
  schema_test::ExpectMessageOrder(file, {"ProductItem",
                                         "AssetItem",
                                         "AssetInfo",
                                         "AssetsUpdateNotify",
                                         "QueryAllAssetsRequest",
                                         "QueryAllAssetsResponse",
                                         "DirectConsumeAssetsRequest",
                                         "DirectConsumeAssetsResponse",
                                         "StartConsumeAssetRequest",
                                         "StartConsumeAssetResponse",
                                         "UpdateConsumeProgressRequest",
                                         "UpdateConsumeProgressResponse",
                                         "CompleteConsumeAssetRequest",
                                         "CompleteConsumeAssetResponse",
                                         "ExchangeAssetsRequest",
                                         "ExchangeAssetsResponse",
                                         "SplitAssetRequest",
                                         "SplitAssetResponse",
                                         "MergeAssetRequest",
                                         "MergeAssetResponse",
                                         "AssetProperty",
                                         "UpdateAssetsPropertyRequest",
                                         "UpdateAssetPropertyResult",
                                         "UpdateAssetsPropertyResponse",
                                         "ExchangeFromProductItem",
                                         "ExchangeRule",
                                         "BundleRule",
                                         "SingleGeneratorRule",
                                         "GeneratorRule",
                                         "SingleProductInfo",
                                         "QueryAllProductsRequest",
                                         "QueryAllProductsResponse",
                                         "GeneratedAssetItem",
                                         "GenerateAssetsRequest",
                                         "GenerateAssetsResponse",
                                         "IncreaseAssetQuantityRequest",
                                         "IncreaseAssetQuantityResponse",
                                         "MoveAssetToEscrowRequest",
                                         "MoveAssetToUserFromEscrowRequest"});
}

// Each row gives message, field number, label, type and field name. The number and type decide the
// bytes on the wire, the name decides the generated accessors, and the label decides whether a
// missing field makes a message incomplete. Changing a label from optional to required would
// therefore make the parser refuse messages it accepts today.
TEST(AssetsMessageTest, FieldsMatchTheSchemaTables) {
  // The state and origin of an AssetInfo are uint32 here, and the type of a SingleProductInfo is
  // int32, although the file also declares enums for such values. A plain integer field stores
  // whatever number arrives, whereas an enum field would divert undeclared numbers to the unknown
  // fields. Note also the jump from 15 to 20 in SingleProductInfo, which the last test of the file
  // relies on.
  schema_test::ExpectFields({
      {"velk.ProductItem", 1, "required", "uint32", "product_id"},
      {"velk.ProductItem", 2, "optional", "uint32", "product_num"},
      {"velk.ProductItem", 3, "optional", "uint64", "container_id"},
      {"velk.ProductItem", 4, "optional", "uint32", "valid_duration_sec"},
      {"velk.ProductItem", 5, "optional", "uint32", "marketable_time"},
      {"velk.ProductItem", 6, "optional", "bool", "is_marketable"},
      {"velk.AssetItem", 1, "required", "uint64", "asset_id"},
      {"velk.AssetItem", 2, "required", "uint32", "origin_asset_num"},
      {"velk.AssetItem", 3, "optional", "uint32", "change_asset_num"},
      {"velk.AssetItem", 4, "optional", "uint64", "container_id"},
      {"velk.AssetInfo", 1, "optional", "uint64", "owner_velk_id"},
      {"velk.AssetInfo", 2, "optional", "uint64", "asset_id"},
      {"velk.AssetInfo", 3, "optional", "uint64", "game_id"},
      {"velk.AssetInfo", 4, "optional", "uint32", "product_id"},
      {"velk.AssetInfo", 5, "optional", "uint32", "asset_num"},
      {"velk.AssetInfo", 6, "optional", "uint32", "state"},
      {"velk.AssetInfo", 7, "optional", "uint32", "origin"},
      {"velk.AssetInfo", 8, "optional", "uint32", "generate_time"},
      {"velk.AssetInfo", 9, "optional", "string", "progess"},
      {"velk.AssetInfo", 10, "optional", "int32", "position"},
      {"velk.AssetInfo", 11, "optional", "uint64", "container_id"},
      {"velk.AssetInfo", 12, "optional", "bool", "is_special_asset"},
      {"velk.AssetInfo", 13, "optional", "string", "special_info"},
      {"velk.AssetInfo", 14, "optional", "uint32", "expire_time"},
      {"velk.AssetInfo", 15, "optional", "uint32", "marketable_time"},
      {"velk.AssetInfo", 16, "optional", "bool", "is_marketable"},
      {"velk.AssetsUpdateNotify", 1, "optional", "uint64", "game_id"},
      {"velk.AssetsUpdateNotify", 2, "optional", "uint64", "velk_id"},
      {"velk.QueryAllAssetsRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.QueryAllAssetsRequest", 2, "required", "uint64", "game_id"},
      {"velk.QueryAllAssetsRequest", 3, "required", "uint64", "velk_id"},
      {"velk.QueryAllAssetsRequest", 4, "optional", "string", "from_row_index"},
      {"velk.QueryAllAssetsRequest", 5, "repeated", "uint64", "container_id"},
      {"velk.QueryAllAssetsResponse", 1, "required", "uint32", "result"},
      {"velk.QueryAllAssetsResponse", 2, "optional", "string", "error_msg"},
      {"velk.QueryAllAssetsResponse", 3, "repeated", "velk.AssetInfo",
       "asset_infos"},
      {"velk.QueryAllAssetsResponse", 4, "optional", "string",
       "from_row_index"},
      {"velk.DirectConsumeAssetsRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.DirectConsumeAssetsRequest", 2, "required", "uint64", "game_id"},
      {"velk.DirectConsumeAssetsRequest", 3, "required", "uint64", "velk_id"},
      {"velk.DirectConsumeAssetsRequest", 4, "repeated", "velk.AssetItem",
       "asset_items"},
      {"velk.DirectConsumeAssetsRequest", 5, "optional", "uint32",
       "operation_mark"},
      {"velk.DirectConsumeAssetsRequest", 6, "optional", "string",
       "invoke_guid"},
      {"velk.DirectConsumeAssetsResponse", 1, "required", "uint32", "result"},
      {"velk.DirectConsumeAssetsResponse", 2, "optional", "string",
       "error_msg"},
      {"velk.StartConsumeAssetRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.StartConsumeAssetRequest", 2, "required", "uint64", "game_id"},
      {"velk.StartConsumeAssetRequest", 3, "required", "uint64", "velk_id"},
      {"velk.StartConsumeAssetRequest", 4, "required", "uint64", "asset_id"},
      {"velk.StartConsumeAssetResponse", 1, "required", "uint32", "result"},
      {"velk.StartConsumeAssetResponse", 2, "optional", "string", "error_msg"},
      {"velk.UpdateConsumeProgressRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.UpdateConsumeProgressRequest", 2, "required", "uint64", "game_id"},
      {"velk.UpdateConsumeProgressRequest", 3, "required", "uint64", "velk_id"},
      {"velk.UpdateConsumeProgressRequest", 4, "required", "uint64",
       "asset_id"},
      {"velk.UpdateConsumeProgressRequest", 5, "required", "string",
       "progress"},
      {"velk.UpdateConsumeProgressResponse", 1, "required", "uint32", "result"},
      {"velk.UpdateConsumeProgressResponse", 2, "optional", "string",
       "error_msg"},
      {"velk.CompleteConsumeAssetRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.CompleteConsumeAssetRequest", 2, "required", "uint64", "game_id"},
      {"velk.CompleteConsumeAssetRequest", 3, "required", "uint64", "velk_id"},
      {"velk.CompleteConsumeAssetRequest", 4, "required", "velk.AssetItem",
       "asset_item"},
      {"velk.CompleteConsumeAssetRequest", 5, "optional", "uint32",
       "operation_mark"},
      {"velk.CompleteConsumeAssetResponse", 1, "required", "uint32", "result"},
      {"velk.CompleteConsumeAssetResponse", 2, "optional", "string",
       "error_msg"},
      {"velk.ExchangeAssetsRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.ExchangeAssetsRequest", 2, "required", "uint64", "game_id"},
      {"velk.ExchangeAssetsRequest", 3, "required", "uint64", "velk_id"},
      {"velk.ExchangeAssetsRequest", 4, "repeated", "velk.AssetItem",
       "old_asset_items"},
      {"velk.ExchangeAssetsRequest", 5, "optional", "velk.ProductItem",
       "to_product_item"},
      {"velk.ExchangeAssetsRequest", 6, "optional", "velk.AssetItem",
       "add_to_exist_asset_item"},
      {"velk.ExchangeAssetsRequest", 7, "optional", "uint32", "operation_mark"},
      {"velk.ExchangeAssetsResponse", 1, "required", "uint32", "result"},
      {"velk.ExchangeAssetsResponse", 2, "optional", "string", "error_msg"},
      {"velk.ExchangeAssetsResponse", 3, "optional", "uint64", "new_asset_id"},
      {"velk.ExchangeAssetsResponse", 4, "repeated", "velk.GeneratedAssetItem",
       "new_assets"},
      {"velk.SplitAssetRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.SplitAssetRequest", 2, "required", "uint64", "game_id"},
      {"velk.SplitAssetRequest", 3, "required", "uint64", "velk_id"},
      {"velk.SplitAssetRequest", 4, "required", "velk.AssetItem",
       "src_asset_item"},
      {"velk.SplitAssetRequest", 5, "optional", "velk.AssetItem",
       "add_to_exist_asset_item"},
      {"velk.SplitAssetRequest", 6, "optional", "uint32", "operation_mark"},
      {"velk.SplitAssetResponse", 1, "required", "uint32", "result"},
      {"velk.SplitAssetResponse", 2, "optional", "string", "error_msg"},
      {"velk.SplitAssetResponse", 3, "optional", "uint64", "new_asset_id"},
      {"velk.MergeAssetRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.MergeAssetRequest", 2, "required", "uint64", "game_id"},
      {"velk.MergeAssetRequest", 3, "required", "uint64", "velk_id"},
      {"velk.MergeAssetRequest", 4, "repeated", "velk.AssetItem",
       "src_asset_items"},
      {"velk.MergeAssetRequest", 5, "optional", "velk.AssetItem",
       "add_to_exist_asset_item"},
      {"velk.MergeAssetRequest", 6, "optional", "uint32", "operation_mark"},
      {"velk.MergeAssetResponse", 1, "required", "uint32", "result"},
      {"velk.MergeAssetResponse", 2, "optional", "string", "error_msg"},
      {"velk.MergeAssetResponse", 3, "optional", "uint64", "new_asset_id"},
      {"velk.AssetProperty", 1, "required", "velk.AssetItem", "asset_item"},
      {"velk.AssetProperty", 2, "optional", "int32", "position"},
      {"velk.UpdateAssetsPropertyRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.UpdateAssetsPropertyRequest", 2, "required", "uint64", "game_id"},
      {"velk.UpdateAssetsPropertyRequest", 3, "required", "uint64", "velk_id"},
      {"velk.UpdateAssetsPropertyRequest", 4, "repeated", "velk.AssetProperty",
       "asset_properties"},
      {"velk.UpdateAssetsPropertyRequest", 5, "optional", "uint32",
       "operation_mark"},
      {"velk.UpdateAssetPropertyResult", 1, "required", "uint64", "asset_id"},
      {"velk.UpdateAssetPropertyResult", 2, "required", "uint32", "result"},
      {"velk.UpdateAssetPropertyResult", 3, "optional", "string", "error_msg"},
      {"velk.UpdateAssetsPropertyResponse", 1, "required", "uint32", "result"},
      {"velk.UpdateAssetsPropertyResponse", 2, "repeated",
       "velk.UpdateAssetPropertyResult", "update_result"},
      {"velk.ExchangeFromProductItem", 1, "optional", "velk.ProductItem",
       "product_item"},
      {"velk.ExchangeFromProductItem", 2, "optional", "bool",
       "is_product_in_consume"},
      {"velk.ExchangeRule", 1, "required", "velk.ProductItem", "dst_product"},
      {"velk.ExchangeRule", 2, "repeated", "velk.ExchangeFromProductItem",
       "exchange_from_product"},
      {"velk.BundleRule", 1, "repeated", "velk.ProductItem", "products"},
      {"velk.SingleGeneratorRule", 1, "required", "uint64", "product_id"},
      {"velk.SingleGeneratorRule", 2, "required", "int32", "chance"},
      {"velk.GeneratorRule", 1, "repeated", "velk.SingleGeneratorRule",
       "rules"},
      {"velk.SingleProductInfo", 1, "required", "uint64", "game_id"},
      {"velk.SingleProductInfo", 2, "required", "uint64", "product_id"},
      {"velk.SingleProductInfo", 3, "optional", "string", "name"},
      {"velk.SingleProductInfo", 4, "optional", "string", "description"},
      {"velk.SingleProductInfo", 5, "optional", "int32", "type"},
      {"velk.SingleProductInfo", 6, "repeated", "velk.ExchangeRule",
       "exchange_rule"},
      {"velk.SingleProductInfo", 7, "optional", "velk.BundleRule",
       "bundle_rule"},
      {"velk.SingleProductInfo", 8, "optional", "string", "icon_url"},
      {"velk.SingleProductInfo", 9, "optional", "string", "icon_url_large"},
      {"velk.SingleProductInfo", 10, "optional", "int32", "producte_flag"},
      {"velk.SingleProductInfo", 11, "optional", "uint32", "promo_flag"},
      {"velk.SingleProductInfo", 12, "optional", "string", "promo_content"},
      {"velk.SingleProductInfo", 13, "optional", "uint32", "playtime_flag"},
      {"velk.SingleProductInfo", 14, "optional", "string", "playtime_content"},
      {"velk.SingleProductInfo", 15, "optional", "velk.GeneratorRule",
       "generator_rule"},
      {"velk.SingleProductInfo", 20, "optional", "string",
       "market_description"},
      {"velk.SingleProductInfo", 21, "optional", "string", "tags"},
      {"velk.SingleProductInfo", 22, "optional", "string", "additionals"},
      {"velk.SingleProductInfo", 23, "optional", "string", "background_color"},
      {"velk.SingleProductInfo", 24, "optional", "string", "name_color"},
      {"velk.SingleProductInfo", 25, "optional", "string", "level"},
      {"velk.SingleProductInfo", 26, "optional", "bool", "is_marketable"},
      {"velk.SingleProductInfo", 27, "optional", "bool", "is_tradable"},
      {"velk.SingleProductInfo", 28, "optional", "uint32",
       "next_marketable_limit_days"},
      {"velk.SingleProductInfo", 29, "optional", "uint32",
       "next_tradable_limit_days"},
      {"velk.SingleProductInfo", 30, "optional", "string", "market_name"},
      {"velk.SingleProductInfo", 31, "optional", "bool", "is_rare"},
      {"velk.SingleProductInfo", 32, "optional", "bool", "is_qa_product"},
      {"velk.QueryAllProductsRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.QueryAllProductsRequest", 2, "required", "uint64", "game_id"},
      {"velk.QueryAllProductsRequest", 3, "required", "uint64", "velk_id"},
      {"velk.QueryAllProductsRequest", 4, "optional", "string",
       "expect_language"},
      {"velk.QueryAllProductsResponse", 1, "required", "uint32", "result"},
      {"velk.QueryAllProductsResponse", 2, "optional", "string", "error_msg"},
      {"velk.QueryAllProductsResponse", 3, "repeated", "velk.SingleProductInfo",
       "products"},
      {"velk.GeneratedAssetItem", 1, "required", "uint32", "product_id"},
      {"velk.GeneratedAssetItem", 2, "optional", "uint32", "asset_num"},
      {"velk.GeneratedAssetItem", 3, "optional", "uint64", "asset_id"},
      {"velk.GeneratedAssetItem", 4, "optional", "uint64", "container_id"},
      {"velk.GenerateAssetsRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GenerateAssetsRequest", 2, "required", "uint64", "game_id"},
      {"velk.GenerateAssetsRequest", 3, "required", "uint64", "velk_id"},
      {"velk.GenerateAssetsRequest", 4, "repeated", "velk.ProductItem",
       "product_items"},
      {"velk.GenerateAssetsRequest", 5, "optional", "int32", "origin"},
      {"velk.GenerateAssetsRequest", 6, "optional", "uint32", "operation_mark"},
      {"velk.GenerateAssetsResponse", 1, "required", "uint32", "result"},
      {"velk.GenerateAssetsResponse", 2, "optional", "string", "error_msg"},
      {"velk.GenerateAssetsResponse", 3, "repeated", "velk.GeneratedAssetItem",
       "asset_items"},
      {"velk.IncreaseAssetQuantityRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.IncreaseAssetQuantityRequest", 2, "required", "uint64", "game_id"},
      {"velk.IncreaseAssetQuantityRequest", 3, "required", "uint64", "velk_id"},
      {"velk.IncreaseAssetQuantityRequest", 4, "required", "velk.AssetItem",
       "asset_item"},
      {"velk.IncreaseAssetQuantityRequest", 5, "optional", "uint32",
       "operation_mark"},
      {"velk.IncreaseAssetQuantityResponse", 1, "required", "uint32", "result"},
      {"velk.IncreaseAssetQuantityResponse", 2, "optional", "string",
       "error_msg"},
      {"velk.MoveAssetToEscrowRequest", 1, "optional", "uint64", "game_id"},
      {"velk.MoveAssetToEscrowRequest", 2, "optional", "uint64", "velk_id"},
      {"velk.MoveAssetToEscrowRequest", 3, "optional", "uint32",
       "product_class_id"},
      {"velk.MoveAssetToEscrowRequest", 4, "optional", "uint64",
       "container_id"},
      {"velk.MoveAssetToEscrowRequest", 5, "optional", "uint64", "asset_id"},
      {"velk.MoveAssetToEscrowRequest", 6, "optional", "uint32",
       "original_quantity"},
      {"velk.MoveAssetToEscrowRequest", 7, "optional", "uint32",
       "move_quantity"},
      {"velk.MoveAssetToEscrowRequest", 8, "optional", "uint32",
       "operation_mark"},
      {"velk.MoveAssetToUserFromEscrowRequest", 1, "optional", "uint64",
       "game_id"},
      {"velk.MoveAssetToUserFromEscrowRequest", 2, "optional", "uint64",
       "from_velk_id"},
      {"velk.MoveAssetToUserFromEscrowRequest", 3, "optional", "uint64",
       "to_velk_id"},
      {"velk.MoveAssetToUserFromEscrowRequest", 4, "optional", "uint32",
       "product_class_id"},
      {"velk.MoveAssetToUserFromEscrowRequest", 5, "optional", "uint64",
       "container_id"},
      {"velk.MoveAssetToUserFromEscrowRequest", 6, "optional", "uint64",
       "asset_id"},
      {"velk.MoveAssetToUserFromEscrowRequest", 7, "optional", "uint32",
       "original_quantity"},
      {"velk.MoveAssetToUserFromEscrowRequest", 8, "optional", "uint32",
       "move_quantity"},
      {"velk.MoveAssetToUserFromEscrowRequest", 9, "optional", "uint32",
       "operation_mark"},
  });
}

// One row of the byte comparison: a label for the failure message, the serialised message and the
// expected dump.
struct WireCase {
  const char* name;
  // Owned as a string because SerializeAsString returns a temporary; a pointer into it would
  // dangle once the row is built. The other two members point at literals, which live for the
  // whole program.
  std::string bytes;
  const char* hex;
};

// Sets all three arguments explicitly, so a zero would still be present and written. container_id
// stays unset, which is allowed because it is optional. The first two fields are the required
// ones, so the result is always complete.
AssetItem Item(uint64_t id, uint32_t origin, uint32_t change) {
  AssetItem item;
  item.set_asset_id(id);
  item.set_origin_asset_num(origin);
  item.set_change_asset_num(change);
  return item;
}

// Expected dumps follow from the field tables: a tag is the number shifted left by three plus the
// wire type, 0 for varints and 2 for length-delimited data. The C++ serialiser writes known fields
// in order of their numbers, whatever the order of the setter calls.
TEST(AssetsMessageTest, WritesTheWireBytesOfTheSchema) {
  QueryAllAssetsRequest query;
  query.set_game_id(1);
  query.set_velk_id(2);
  query.add_container_id(7);
  // 300 needs two varint bytes. The low seven bits are 2C, which become AC with the continuation
  // bit, and the remaining bits give 02. The value 7 fits in one byte.
  query.add_container_id(300);
  UpdateConsumeProgressRequest progress;
  progress.set_game_id(1);
  progress.set_velk_id(2);
  progress.set_asset_id(3);
  // The field is required, so it has to be set even when there is nothing to say. Setting it to an
  // empty string marks it present, and it goes out as 2A 00, tag and zero length.
  progress.set_progress("");
  AssetInfo negative;
  // A negative int32 is sign-extended to 64 bits before encoding. At seven bits a byte that takes
  // ten bytes: nine times FF and a final 01 for the top bit. The tag is 50, from 10 << 3.
  negative.set_position(-1);
  AssetInfo typo;
  // The accessor follows the schema's spelling of the name. The name itself does not reach the
  // wire, only the tag 4A, from 9 << 3 | 2, then the length 02 and the letters 61 62.
  typo.set_progess("ab");
  SingleProductInfo product;
  // Field numbers above 15 no longer fit in a one-byte tag. For market_description, 20 << 3 | 2 is
  // 162, written as A2 01; for is_qa_product, 32 << 3 is 256, written as 80 02.
  product.set_market_description("m");
  product.set_is_qa_product(true);
  // The product row uses SerializePartialAsString because its required game_id and product_id are
  // unset. The other rows are complete and go through the checked call. The two escrow rows expect
  // an empty dump, since a message with no fields set serialises to zero bytes.
  const WireCase cases[] = {
      {"asset item", Item(1, 2, 3).SerializeAsString(), "08 01 10 02 18 03"},
      {"container ids unpacked", query.SerializeAsString(),
       "10 01 18 02 28 07 28 AC 02"},
      {"empty progress kept", progress.SerializeAsString(),
       "10 01 18 02 20 03 2A 00"},
      {"negative position takes ten bytes", negative.SerializeAsString(),
       "50 FF FF FF FF FF FF FF FF FF 01"},
      {"progess under its own name", typo.SerializeAsString(), "4A 02 61 62"},
      {"two-byte tags above 15", product.SerializePartialAsString(),
       "A2 01 01 6D 80 02 01"},
      {"escrow request without fields",
       MoveAssetToEscrowRequest().SerializeAsString(), ""},
      {"escrow return without fields",
       MoveAssetToUserFromEscrowRequest().SerializeAsString(), ""},
  };
  for (const WireCase& c : cases) {
    // Streaming the label tells which row failed, as all rows share this one check.
    EXPECT_EQ(Hex(c.bytes), c.hex) << c.name;
  }
  // Looks the field up through the descriptor by its exact schema name, tying that spelling to
  // number 9 independently of the generated accessor.
  EXPECT_EQ(AssetInfo::descriptor()->FindFieldByName("progess")->number(), 9);
  // The escrow messages have only optional fields, so an empty one is complete. A receiver
  // therefore cannot rely on the parser to reject a move without an asset or owner id, and has to
  // test for presence itself.
  EXPECT_TRUE(MoveAssetToEscrowRequest().IsInitialized());
  EXPECT_TRUE(MoveAssetToUserFromEscrowRequest().IsInitialized());
}

// A parser has to accept both encodings of a repeated number, whichever one the schema selects for
// writing. The two inputs hold the same ids, 7 and 300, and must give the same list in the same
// order.
TEST(AssetsMessageTest, ContainerIdsReadPackedAndUnpacked) {
  QueryAllAssetsRequest unpacked;
  // Unpacked form: the tag 28, from 5 << 3 | 0, is repeated in front of each value. The partial
  // parse is needed because the required game_id and velk_id are absent.
  ASSERT_TRUE(unpacked.ParsePartialFromString(Unhex("28 07 28 AC 02")));
  QueryAllAssetsRequest packed;
  // Packed form: one tag 2A, from 5 << 3 | 2, then the length 03 and the three bytes of both
  // varints with no tags between them.
  ASSERT_TRUE(packed.ParsePartialFromString(Unhex("2A 03 07 AC 02")));
  // Iterating over pointers runs the same checks on both messages without copying them.
  for (const QueryAllAssetsRequest* r : {&unpacked, &packed}) {
    // Asserted before the elements are read, because an index beyond the size is not allowed.
    ASSERT_EQ(r->container_id_size(), 2);
    EXPECT_EQ(r->container_id(0), 7u);
    EXPECT_EQ(r->container_id(1), 300u);
  }
  // Read packed, written back unpacked.
  EXPECT_EQ(Hex(packed.SerializePartialAsString()), "28 07 28 AC 02");
}

// One row of the completeness table. The state is computed when the row is built, so it reflects
// the message at that moment and not later changes to it.
struct InitCase {
  const char* name;
  bool initialized;
  bool expected;
};

// IsInitialized looks at the required fields of the message and of every submessage that is
// present. An absent optional submessage or an empty repeated field adds no demands. Most failing
// cases start from a copy of a complete message and add one incomplete part, so that part alone
// can explain the result.
TEST(AssetsMessageTest, RequiredFieldsDecideInitialisation) {
  // to_product_item and add_to_exist_asset_item are both optional, so the schema accepts a request
  // that names neither target. Requiring one of them is not something initialisation can express
  // here.
  ExchangeAssetsRequest neither;
  neither.set_game_id(1);
  neither.set_velk_id(2);
  ExchangeAssetsRequest bad_product = neither;
  // The mutable accessor creates the submessage, and from then on its own required product_id
  // counts. Setting only product_num therefore makes the whole request incomplete.
  bad_product.mutable_to_product_item()->set_product_num(4);
  SplitAssetRequest split;
  split.set_game_id(1);
  split.set_velk_id(2);
  *split.mutable_src_asset_item() = Item(5, 6, 1);
  SplitAssetRequest split_bad_target = split;
  // An asset id alone is not enough for an AssetItem, since origin_asset_num is required as well.
  // The optional target becomes a reason for failure only because it now exists.
  split_bad_target.mutable_add_to_exist_asset_item()->set_asset_id(9);
  SplitAssetRequest split_bad_stamp = split;
  // Calling the accessor without using its result is deliberate: it creates an empty credential
  // inside the stamp. The check then descends two levels, from request to stamp to credential, and
  // finds the missing field there.
  split_bad_stamp.mutable_stamp()->mutable_credential();
  // src_asset_items is repeated, so an empty list is valid to the schema even though the request
  // then names nothing to merge.
  MergeAssetRequest merge;
  merge.set_game_id(1);
  merge.set_velk_id(2);
  MergeAssetRequest merge_bad_item = merge;
  // Adding an element makes its required fields count, and this one has an id but no
  // origin_asset_num. A single incomplete element spoils the whole list.
  merge_bad_item.add_src_asset_items()->set_asset_id(3);
  // Game id and product id are the only required fields of a catalogue entry; name, type and the
  // rules may all be absent.
  SingleProductInfo product;
  product.set_game_id(1);
  product.set_product_id(2);
  SingleProductInfo product_bad_rule = product;
  // The new rule is empty and lacks its required dst_product, so merely adding it makes the
  // product incomplete.
  product_bad_rule.add_exchange_rule();
  SingleProductInfo product_bad_generator = product;
  // The generator rule has no required field of its own, but the single rule inside it requires
  // both product_id and chance. Only the id is set, so the gap lies two levels below the product.
  product_bad_generator.mutable_generator_rule()->add_rules()->set_product_id(
      3);
  // The rows cover both outcomes. The last two show messages made up only of optional fields,
  // which are complete even when nothing was ever set.
  const InitCase cases[] = {
      {"exchange with neither target", neither.IsInitialized(), true},
      {"product item without id", bad_product.IsInitialized(), false},
      {"split", split.IsInitialized(), true},
      {"split target without quantity", split_bad_target.IsInitialized(),
       false},
      {"stamp credential without userid", split_bad_stamp.IsInitialized(),
       false},
      {"merge of no items", merge.IsInitialized(), true},
      {"merge item without quantity", merge_bad_item.IsInitialized(), false},
      {"product", product.IsInitialized(), true},
      {"exchange rule without target", product_bad_rule.IsInitialized(), false},
      {"generator rule without chance", product_bad_generator.IsInitialized(),
       false},
      {"asset info", AssetInfo().IsInitialized(), true},
      {"notice", AssetsUpdateNotify().IsInitialized(), true},
  };
  for (const InitCase& c : cases) {
    // Comparing with the expected flag lets a single loop serve the complete and the incomplete
    // rows alike.
    EXPECT_EQ(c.initialized, c.expected) << c.name;
  }
}

// These cases go through the checked parse, which returns false when a required field is missing
// at any depth. The first two inputs are well-formed protobuf, so it is the absent id inside the
// element that makes them fail, not damaged bytes.
TEST(AssetsMessageTest, CheckedParseRefusesRepliesMissingRequiredParts) {
  // result 0, one new_assets element with only asset_num.
  EXPECT_FALSE(
      ExchangeAssetsResponse().ParseFromString(Unhex("08 00 22 02 10 01")));
  // result 0, one update_result element without asset_id.
  EXPECT_FALSE(UpdateAssetsPropertyResponse().ParseFromString(
      Unhex("08 00 12 02 10 00")));
  // result 0 and two asset_infos with no field: numbers 0, empty progess.
  QueryAllAssetsResponse listing;
  // Each 1A 00 is field 3 with length zero, which still adds an element. AssetInfo has no required
  // fields, so empty entries pass the check, unlike the elements in the two cases above.
  ASSERT_TRUE(listing.ParseFromString(Unhex("08 00 1A 00 1A 00")));
  // The size is asserted first because the second element is read right after it.
  ASSERT_EQ(listing.asset_infos_size(), 2);
  // An entry without an asset_id reads as 0, the same as one that carries an explicit 0. Code that
  // has to tell them apart needs has_asset_id().
  EXPECT_EQ(listing.asset_infos(1).asset_id(), 0u);
  EXPECT_EQ(listing.asset_infos(1).progess(), "");
  // A catalogue entry keeps an unknown field numbered 16 to 19.
  SingleProductInfo product;
  // The bytes 80 01 form a two-byte tag: 128 is 16 << 3 with wire type 0, and 05 is its value. The
  // schema has no field 16, so the parser stores the pair as unknown instead of failing.
  ASSERT_TRUE(product.ParseFromString(Unhex("08 01 10 02 80 01 05")));
  // Writing the message back yields the same bytes, so a reader built from this schema passes such
  // a field on without loss.
  EXPECT_EQ(Hex(product.SerializeAsString()), "08 01 10 02 80 01 05");
}

}  // namespace
}  // namespace velk
