/*
 * Pins the shared proto2 schema from two sides. Descriptor tests compare the names, numbers,
 * labels and types of messages, fields and enumerations with tables written out here, so a schema
 * edit has to be matched by an edit to a table. Wire tests then parse and serialize short byte
 * strings to fix what those declarations mean in practice: required fields, defaults, presence,
 * unknown values and packed lists. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk {
namespace {

using schema_test::EnumRow;
using schema_test::ExpectEnum;
using schema_test::ExpectFields;
using schema_test::FieldRow;
using schema_test::Hex;
using schema_test::Unhex;

// Both lists follow declaration order, so moving a declaration in the schema fails this test even
// though the wire form would not change.
TEST(VelkCommonMessageTest, FileIsProto2PackageVelkWithoutImports) {
  const auto* file = SessionStamp::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // Much of what the later tests check depends on proto2: required fields, enumerations that start
  // above zero, and undeclared enum numbers being set aside as unknown fields.
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  schema_test::ExpectMessageOrder(
      file,
      {"SessionID", "LoggedInTicket", "XkqLoggedInTicket", "TicketValidator",
       "Credential", "SessionStamp", "PlayerID", "GameServerID", "PriceInfo",
       "CommonSorter", "CommonFilter", "CommonAndFilter", "CommonOrFilter",
       "CommonKeyValue", "ProductItemInGift", "GiftInfo", "AccessToken"});
  // The position in this array is the index passed to enum_type(), so a new enumeration must be
  // inserted where the schema declares it. Of these 27, four have their values checked with the
  // caller enumerations, one in the purchase test and 22 in the value test.
  const char* const kEnums[] = {
      "EnumAgentClientType",  "EnumClientType",
      "EnumLoginAccountType", "EnumUserIdType",
      "EnumCurrencyAccuracy", "EnumLimit",
      "EnumLanguageType",     "EnumPushMessageType",
      "EnumPurchaseType",     "ApplicationChannelId",
      "PurchaseChannel",      "EnumGoodsIdType",
      "EnumGiftType",         "EnumPropertyValueType",
      "EnumPropertySortType", "EnumPropertyComparisonType",
      "PaymentState",         "IncomeState",
      "RefundState",          "EnumRefundReasonCode",
      "DeliverState",         "GiftUsedState",
      "EnumVerifyCodeType",   "GenerateGiftType",
      "EnumGameGrayType",     "EnumMarketSubMsgType",
      "EnumGamePlatformState"};
  // A fatal check, since the loop runs to the descriptor's count and would read past the end of
  // kEnums if the schema had more entries. The cast keeps the comparison between two signed
  // numbers.
  ASSERT_EQ(file->enum_type_count(), static_cast<int>(std::size(kEnums)));
  for (int i = 0; i < file->enum_type_count(); ++i) {
    EXPECT_EQ(file->enum_type(i)->name(), kEnums[i]);
  }
}

// Covers the messages concerned with sessions, credentials, tickets and ids. The remaining
// messages are in the next test.
TEST(VelkCommonMessageTest, RequestMessagesHaveTheirFields) {
  // A row gives the message's full name, then the field's number, label, type and name. Number and
  // type decide the encoding, so changing either breaks peers built from the old schema. Moving a
  // label to or from required changes which bytes parse. Nested messages use a dot here, as in
  // velk.AccessToken.Ticket, while the C++ class is AccessToken_Ticket.
  ExpectFields({
      {"velk.SessionStamp", 1, "optional", "velk.Credential", "credential"},
      {"velk.SessionStamp", 2, "optional", "velk.SessionID", "session_id"},
      {"velk.SessionStamp", 3, "optional", "string", "agent_client_language"},
      {"velk.SessionStamp", 4, "optional", "string", "cookie"},
      {"velk.SessionID", 1, "optional", "string", "guid"},
      {"velk.SessionID", 2, "repeated", "string", "module_call_stack"},
      {"velk.Credential", 1, "required", "uint64", "userid"},
      {"velk.Credential", 2, "optional", "velk.EnumUserIdType", "userid_type"},
      {"velk.Credential", 3, "optional", "uint64", "gameid"},
      {"velk.Credential", 4, "optional", "uint64", "keyid"},
      {"velk.Credential", 5, "optional", "bytes", "encrypted_game_ticket"},
      {"velk.Credential", 6, "optional", "bytes", "encrypted_xkq_ticket"},
      {"velk.Credential", 7, "optional", "int32", "random"},
      {"velk.Credential", 8, "optional", "bytes", "encrypted_validator"},
      {"velk.Credential", 9, "optional", "bytes", "client_print"},
      {"velk.Credential", 10, "optional", "uint64", "nonce"},
      {"velk.Credential", 11, "optional", "bytes", "mac"},
      {"velk.Credential", 12, "optional", "uint32", "application_channel_id"},
      {"velk.Credential", 13, "optional", "velk.EnumAgentClientType",
       "agent_client_type"},
      {"velk.Credential", 14, "optional", "string", "personal_home_region"},
      {"velk.Credential", 15, "optional", "velk.EnumLoginAccountType",
       "login_account_type"},
      {"velk.Credential", 16, "optional", "velk.EnumClientType", "client_type"},
      {"velk.TicketValidator", 1, "required", "int32", "random"},
      {"velk.TicketValidator", 2, "optional", "uint64", "userid"},
      {"velk.TicketValidator", 3, "optional", "uint64", "gameid"},
      {"velk.TicketValidator", 4, "optional", "uint32", "content_len_crc"},
      {"velk.PlayerID", 1, "required", "uint64", "velkid"},
      {"velk.PlayerID", 2, "required", "uint64", "gameid"},
      {"velk.GameServerID", 1, "required", "uint64", "velkid"},
      {"velk.GameServerID", 2, "required", "uint64", "gameid"},
      {"velk.LoggedInTicket", 1, "required", "int32", "random"},
      {"velk.LoggedInTicket", 2, "optional", "uint64", "userid"},
      {"velk.LoggedInTicket", 3, "optional", "uint32", "create_time"},
      {"velk.LoggedInTicket", 4, "optional", "uint64", "gameid"},
      {"velk.LoggedInTicket", 5, "optional", "bytes", "session_key"},
      {"velk.LoggedInTicket", 6, "optional", "uint32", "expire_time"},
      {"velk.LoggedInTicket", 7, "optional", "uint32", "client_random"},
      {"velk.LoggedInTicket", 8, "optional", "bytes", "client_print"},
      {"velk.LoggedInTicket", 9, "optional", "velk.EnumAgentClientType",
       "agent_client_type"},
      {"velk.LoggedInTicket", 10, "optional", "string", "personal_home_region"},
      {"velk.LoggedInTicket", 11, "optional", "velk.EnumLoginAccountType",
       "login_account_type"},
      {"velk.LoggedInTicket", 12, "optional", "velk.EnumClientType",
       "client_type"},
      {"velk.AccessToken", 1, "optional", "bytes", "random"},
      {"velk.AccessToken", 2, "optional", "uint64", "key_id"},
      {"velk.AccessToken", 3, "optional", "bytes", "encrypted_ticket"},
      {"velk.AccessToken.Ticket", 1, "required", "uint64", "client_id"},
      {"velk.AccessToken.Ticket", 2, "optional", "uint64", "velk_game_id"},
      {"velk.AccessToken.Ticket", 3, "optional", "uint64", "velk_id"},
      {"velk.AccessToken.Ticket", 4, "repeated", "string", "scope"},
      {"velk.AccessToken.Ticket", 5, "optional", "uint32", "issued_at_utc"},
      {"velk.AccessToken.Ticket", 6, "optional", "uint32", "expires"},
      {"velk.AccessToken.Ticket", 7, "optional", "string", "realm"},
  });
  // With no fields there is nothing to list in the table, so the count is checked instead. A later
  // test shows what this message does with the bytes it is given.
  EXPECT_EQ(XkqLoggedInTicket::descriptor()->field_count(), 0);
}

// Filters nest two deep: an or-filter holds and-filters, and those hold the single filters.
TEST(VelkCommonMessageTest, ValueMessagesHaveTheirFields) {
  // The field numbers have gaps, for example 3 to 11 in ProductItemInGift and 18 to 31 in
  // GiftInfo, so a number cannot be worked out from a row's position. Note also that
  // property_comparison_type is a plain int32 although an enumeration for comparisons exists, so
  // the parser stores whatever number arrives.
  ExpectFields({
      {"velk.PriceInfo", 1, "optional", "string", "currency"},
      {"velk.PriceInfo", 2, "optional", "double", "price"},
      {"velk.PriceInfo", 3, "optional", "uint32", "price_for_coinvale"},
      {"velk.PriceInfo", 4, "optional", "velk.EnumCurrencyAccuracy",
       "accuracy"},
      {"velk.CommonSorter", 1, "optional", "string", "property_key"},
      {"velk.CommonSorter", 2, "optional", "velk.EnumPropertyValueType",
       "property_value_type"},
      {"velk.CommonSorter", 3, "optional", "velk.EnumPropertySortType",
       "property_sort_type"},
      {"velk.CommonSorter", 4, "optional", "double", "close_to"},
      {"velk.CommonFilter", 1, "optional", "string", "property_key"},
      {"velk.CommonFilter", 2, "optional", "velk.EnumPropertyValueType",
       "property_value_type"},
      {"velk.CommonFilter", 3, "optional", "int32", "property_comparison_type"},
      {"velk.CommonFilter", 4, "repeated", "int64", "comparison_int"},
      {"velk.CommonFilter", 5, "repeated", "double", "comparison_double"},
      {"velk.CommonFilter", 6, "repeated", "string", "comparison_string"},
      {"velk.CommonAndFilter", 1, "repeated", "velk.CommonFilter",
       "and_filter_list"},
      {"velk.CommonOrFilter", 1, "repeated", "velk.CommonAndFilter",
       "or_filter_list"},
      {"velk.CommonKeyValue", 1, "optional", "string", "key"},
      {"velk.CommonKeyValue", 2, "optional", "string", "value"},
      {"velk.ProductItemInGift", 1, "required", "uint64", "game_id"},
      {"velk.ProductItemInGift", 2, "optional", "uint32", "product_id"},
      {"velk.ProductItemInGift", 3, "optional", "uint32", "num"},
      {"velk.ProductItemInGift", 11, "optional", "uint32", "sale_price"},
      {"velk.GiftInfo", 1, "required", "string", "gift"},
      {"velk.GiftInfo", 2, "optional", "velk.EnumGiftType", "gift_type"},
      {"velk.GiftInfo", 3, "optional", "uint32", "expire_time"},
      {"velk.GiftInfo", 4, "optional", "uint64", "limit_game_id"},
      {"velk.GiftInfo", 5, "optional", "uint32", "limit_product_id"},
      {"velk.GiftInfo", 6, "optional", "uint32", "limit_used_times"},
      {"velk.GiftInfo", 7, "optional", "uint32", "limit_buy_money"},
      {"velk.GiftInfo", 8, "optional", "uint32", "max_gift_value"},
      {"velk.GiftInfo", 9, "optional", "uint32", "min_gift_value"},
      {"velk.GiftInfo", 10, "optional", "string", "desc"},
      {"velk.GiftInfo", 11, "optional", "uint32", "used_times"},
      {"velk.GiftInfo", 12, "optional", "uint32", "used_game_id"},
      {"velk.GiftInfo", 13, "optional", "velk.GiftUsedState", "used_state"},
      {"velk.GiftInfo", 14, "optional", "uint32", "used_state_change_time"},
      {"velk.GiftInfo", 15, "optional", "uint32", "generate_gift_value"},
      {"velk.GiftInfo", 16, "optional", "uint32", "create_time"},
      {"velk.GiftInfo", 17, "optional", "uint64", "source_xkqid"},
      {"velk.GiftInfo", 18, "optional", "uint64", "used_xkqid"},
      {"velk.GiftInfo", 31, "repeated", "velk.ProductItemInGift",
       "limit_product_list"},
      {"velk.GiftInfo", 32, "optional", "string", "currency"},
      {"velk.GiftInfo", 33, "optional", "velk.EnumCurrencyAccuracy",
       "currency_accuracy"},
      {"velk.GiftInfo", 34, "optional", "bool", "is_cumulative"},
      {"velk.GiftInfo", 41, "optional", "string", "deduct_share_precent"},
      {"velk.GiftInfo", 51, "repeated", "velk.ProductItemInGift",
       "meet_condition_product_list"},
      {"velk.GiftInfo", 52, "optional", "uint32", "begin_time"},
      {"velk.GiftInfo", 53, "optional", "string", "channel_orderid"},
      {"velk.GiftInfo", 54, "optional", "string", "out_trade_no"},
  });
}

// The first three enumerations start at 0, the last at 1. For EnumUserIdType a zero is therefore
// an undeclared number, not a neutral value.
TEST(VelkCommonMessageTest, CallerEnumerationsAreComplete) {
  ExpectEnum(EnumAgentClientType_descriptor(),
             {{"EnumAgentClientTypeLumoraClinetUnknown", 0},
              {"EnumAgentClientTypeLumoraClientCN", 1},
              {"EnumAgentClientTypeLumoraClientHK", 2}});
  ExpectEnum(EnumClientType_descriptor(), {{"EnumClientTypeFormal", 0},
                                           {"EnumClientTypeExperience", 1},
                                           {"EnumClientTypeDeveloper", 2}});
  ExpectEnum(EnumLoginAccountType_descriptor(),
             {{"EnumLoginAccountTypePingo", 0},
              {"EnumLoginAccountTypeMurmel", 1},
              {"EnumLoginAccountTypeFaceBook", 2}});
  ExpectEnum(EnumUserIdType_descriptor(),
             {{"EnumUserIdTypeXkqId", 1}, {"EnumUserIdTypeVelkId", 2}});
  // Tries the numbers directly below and above the declared pair 1 and 2. The number is streamed
  // so that a failure tells which one was accepted.
  for (int n : {0, 3}) EXPECT_FALSE(EnumUserIdType_IsValid(n)) << n;
}

// Several names share a number here: 101000, 4100000, 5000001 and 100000001 each appear twice.
// Such a number does not identify one name, so code that turns numbers into names gets just one of
// the two.
TEST(VelkCommonMessageTest, PurchaseTypeListsAllKindsWithAliases) {
  ExpectEnum(
      EnumPurchaseType_descriptor(),
      {{"EnumPurchaseType_Platform_Begin", 1},
       {"EnumPurchaseType_Platform_Shopping_Cart", 100000},
       {"EnumPurchaseType_Platform_Shopping_Cart_Mobile", 100002},
       {"EnumPurchaseType_Platform_Shopping_Cart_Pc", 100004},
       {"EnumPurchaseType_Platform_Shopping_Cart_NoLogin_Pc", 100005},
       {"EnumPurchaseType_Platform_Shopping_Cart_Overseas_Pc", 100050},
       {"EnumPurchaseType_Platform_Shopping_Cart_Overseas_Mobile", 100051},
       {"EnumPurchaseType_Platform_Delay_Effect_Begin", 101000},
       {"EnumPurchaseType_Platform_Delay_Effect_Group_Begin", 101000},
       {"EnumPurchaseType_Platform_Delay_Effect_Group_Mobile", 101002},
       {"EnumPurchaseType_Platform_Delay_Effect_Group_Pc", 101004},
       {"EnumPurchaseType_Platform_Delay_Effect_Group_End", 101100},
       {"EnumPurchaseType_Platform_Delay_Effect_End", 101999},
       {"EnumPurchaseType_Platform_Free_Begin", 103000},
       {"EnumPurchaseType_Platform_Free_Mobile", 103002},
       {"EnumPurchaseType_Platform_Free_Pc", 103004},
       {"EnumPurchaseType_Platform_Free_End", 103999},
       {"EnumPurchaseType_Platform_End", 1000000},
       {"EnumPurchaseType_GameInner_Begin", 1000001},
       {"EnumPurchaseType_GameInner_VelkHosted", 1000002},
       {"EnumPurchaseType_GameInner_GameHosted", 1000003},
       {"EnumPurchaseType_GameInner_Product_Begin", 1100000},
       {"EnumPurchaseType_GameInner_Product_Mobile", 1100002},
       {"EnumPurchaseType_GameInner_Product_Pc", 1100004},
       {"EnumPurchaseType_GameInner_Product_NoLogin_Pc", 1100005},
       {"EnumPurchaseType_GameInner_Product_Overseas_Pc", 1100050},
       {"EnumPurchaseType_GameInner_Product_Overseas_Mobile", 1100051},
       {"EnumPurchaseType_GameInner_Product_End", 1199999},
       {"EnumPurchaseType_GameInner_End", 2000000},
       {"EnumPurchaseType_User_Refund", 3000001},
       {"EnumPurchaseType_User_Withdraw", 4000001},
       {"EnumPurchaseType_User_Transfer_Begin", 4100000},
       {"EnumPurchaseType_User_Transfer", 4100000},
       {"EnumPurchaseType_User_Transfer_Mobile", 4100002},
       {"EnumPurchaseType_User_Transfer_Pc", 4100004},
       {"EnumPurchaseType_User_Transfer_End", 4199999},
       {"EnumPurchaseType_Producer_Begin", 5000001},
       {"EnumPurchaseType_Producer_Webapi", 5000001},
       {"EnumPurchaseType_Producer_Innter_Webapi", 5000002},
       {"EnumPurchaseType_Producer_End", 6000001},
       {"EnumPurchaseType_Isolation_Begin", 100000001},
       {"EnumPurchaseType_Isolation_CyberCafe_Quendo", 100000001},
       {"EnumPurchaseType_Isolation_CyberCafe_Privilege", 100000002},
       {"EnumPurchaseType_Isolation_End", 110000000}});
  // Without this option protoc rejects an enumeration that gives two names to one number, so
  // dropping it means dropping the duplicates too.
  EXPECT_TRUE(EnumPurchaseType_descriptor()->options().allow_alias());
  // IsValid tests membership in the declared set, not whether a number falls between a Begin and
  // an End. 100001 is refused although its neighbours 100000 and 100002 are declared, and 2999999
  // lies in the gap between 2000000 and 3000001. The four accepted numbers are the shared ones.
  struct Case {
    int number;
    bool valid;
  } const kCases[] = {{101000, true},    {4100000, true}, {5000001, true},
                      {100000001, true}, {100001, false}, {2999999, false}};
  for (const Case& c : kCases) {
    EXPECT_EQ(EnumPurchaseType_IsValid(c.number), c.valid) << c.number;
  }
}

// Holds the enumerations not covered by the two tests before it, then checks validity at a few
// chosen numbers.
TEST(VelkCommonMessageTest, ValueEnumerationsAreComplete) {
  ExpectEnum(EnumCurrencyAccuracy_descriptor(),
             {{"kEnumCurrencyAccuracyUnit", 1},
              {"kEnumCurrencyAccuracyDime", 2},
              {"kEnumCurrencyAccuracyCent", 3}});
  ExpectEnum(EnumLimit_descriptor(), {{"EnumLimitMaxMultiRepeatedKey", 20},
                                      {"EnumLimitMaxRepeatedKey", 50},
                                      {"EnumLimitMaxKeyLength", 256},
                                      {"EnumLimitMaxValueLength", 1024}});
  // The numbers run from 1 to 16 without a zero, so an unset or zeroed integer does not name a
  // language.
  ExpectEnum(EnumLanguageType_descriptor(), {{"EnumLanguageTypeDanish", 1},
                                             {"EnumLanguageTypeDutch", 2},
                                             {"EnumLanguageTypeEnglish", 3},
                                             {"EnumLanguageTypeFinnish", 4},
                                             {"EnumLanguageTypeFrench", 5},
                                             {"EnumLanguageTypeGerman", 6},
                                             {"EnumLanguageTypeItalian", 7},
                                             {"EnumLanguageTypeKorean", 8},
                                             {"EnumLanguageTypeNorwegian", 9},
                                             {"EnumLanguageTypePolish", 10},
                                             {"EnumLanguageTypePortuguese", 11},
                                             {"EnumLanguageTypeRussian", 12},
                                             {"EnumLanguageTypeSchinese", 13},
                                             {"EnumLanguageTypeSpanish", 14},
                                             {"EnumLanguageTypeSwedish", 15},
                                             {"EnumLanguageTypeTchinese", 16}});
  // After 12 the numbering jumps to 1004 and 1005, so these values cannot serve as indexes into a
  // dense array.
  ExpectEnum(EnumPushMessageType_descriptor(),
             {{"ENUM_PUSH_MESSAGE_ROOM_INVITE", 0},
              {"ENUM_PUSH_MESSAGE_ROOM_BROADCAST", 1},
              {"ENUM_PUSH_MESSAGE_PAYMENT_RESULT", 2},
              {"ENUM_PUSH_MESSAGE_FRIENDS", 3},
              {"ENUM_PUSH_MESSAGE_INNER_PURCHASE", 4},
              {"ENUM_PUSH_MESSAGE_SESSION_KEEPER", 5},
              {"ENUM_PUSH_MESSAGE_INNER_PURCHASE_ORDER_STATE", 6},
              {"ENUM_PUSH_MESSAGE_OBTAINED_GIFT", 7},
              {"ENUM_PUSH_MESSAGE_ASSETS", 8},
              {"ENUM_PUSH_MESSAGE_SEND_PRESENT", 9},
              {"ENUM_PUSH_MESSAGE_SUBSCRIBE_SPACEWORK", 10},
              {"ENUM_PUSH_MESSAGE_LIMITS_CHANGED", 11},
              {"ENUM_PUSH_MESSAGE_REFUND", 12},
              {"ENUM_PUSH_MESSAGE_GAME_KICKOFF_NOTIFY", 1004},
              {"ENUM_PUSH_MESSAGE_KV_CHANGED_NOTIFY", 1005}});
  ExpectEnum(ApplicationChannelId_descriptor(),
             {{"ApplicationChannelId_CyberCafe_Quendo", 10001},
              {"ApplicationChannelId_CyberCafe_Privilege", 10002}});
  ExpectEnum(PurchaseChannel_descriptor(),
             {{"PurchaseChannel_XKQ_Windows", 0},
              {"PurchaseChannel_XKQBOX", 1},
              {"PurchaseChannel_XKQ_Mobile", 2},
              {"PurchaseChannel_XKQ_OVERSEAS", 3},
              {"PurchaseChannel_XKQ_Windows_Zelto2_WithRefund", 4},
              {"PurchaseChannel_XKQ_Windows_Zelto2_WithGift", 5},
              {"PurchaseChannel_XKQ_Windows_Overseas", 50},
              {"PurchaseChannel_XKQ_Mobile_Overseas", 51},
              {"PurchaseChannel_Max", 100}});
  // The ranges overlap: 20000001 to 50000000 lies inside 1001 to 1000000000. An id such as
  // 30000000 falls in both, so code that sorts ids by range must test the narrower one first. Two
  // names share 1000000001.
  ExpectEnum(EnumGoodsIdType_descriptor(),
             {{"EnumGoodsIdType_Platform_Begin", 1},
              {"EnumGoodsIdType_Platform_End", 1000},
              {"EnumGoodsIdType_Game_Begin", 1001},
              {"EnumGoodsIdType_Game_End", 1000000000},
              {"EnumGoodsIdType_Spacework_Begin", 20000001},
              {"EnumGoodsIdType_Spacework_End", 50000000},
              {"EnumGoodsIdType_Platform_Begin_1", 1000000001},
              {"EnumGoodsIdType_Platform_Storage", 1000000001},
              {"EnumGoodsIdType_Platform_Deposit", 1000001000},
              {"EnumGoodsIdType_Platform_End_1", 2000000000}});
  ExpectEnum(EnumGiftType_descriptor(),
             {{"EnumGiftType_All", 0},
              {"EnumGiftType_Coupon", 1},
              {"EnumGiftType_Invitation_Code", 2},
              {"EnumGiftType_No_Bind_Begin", 1000000},
              {"EnumGiftType_No_Bind_End", 1999999}});
  // These numbers do not follow the order of the value lists in CommonFilter, where the int list
  // is field 4, double 5 and string 6. Choosing a list from the type needs an explicit mapping,
  // not an offset.
  ExpectEnum(EnumPropertyValueType_descriptor(),
             {{"EnumPropertyValueTypeString", 1},
              {"EnumPropertyValueTypeInt", 2},
              {"EnumPropertyValueTypeDouble", 3}});
  ExpectEnum(EnumPropertySortType_descriptor(),
             {{"EnumPropertySortTypeAsc", 1},
              {"EnumPropertySortTypeDesc", 2},
              {"EnumPropertySortTypeNear", 3},
              {"EnumPropertySortTypeDistanceNear", 4}});
  // CommonFilter carries these as int32, so the parser does not compare them with this
  // enumeration. A reader that wants only declared comparisons has to call IsValid itself.
  ExpectEnum(EnumPropertyComparisonType_descriptor(),
             {{"EnumPropertyComparisonTypeEqualToOrLessThan", 1},
              {"EnumPropertyComparisonTypeLessThan", 2},
              {"EnumPropertyComparisonTypeEqual", 3},
              {"EnumPropertyComparisonTypeGreaterThan", 4},
              {"EnumPropertyComparisonTypeEqualToOrGreaterThan", 5},
              {"EnumPropertyComparisonTypeNotEqual", 6},
              {"EnumPropertyComparisonTypeIn", 7},
              {"EnumPropertyComparisonTypeNotIn", 8},
              {"EnumPropertyComparisonTypeFuzzyMatch", 9},
              {"EnumPropertyComparisonTypeContain", 10},
              {"EnumPropertyComparisonTypeNotContain", 11}});
  // The state enumerations look alike but are numbered separately. DeliverOk is 300 here and in
  // DeliverState, yet DeliverNoNeed is 303 here while DeliverState_NoNeed is 100. Casting from one
  // to the other would give wrong states.
  ExpectEnum(PaymentState_descriptor(), {{"PaymentState_Unknown", 0},
                                         {"PaymentState_BuyGoodsOk", 100},
                                         {"PaymentState_BuyGoodsFailed", 101},
                                         {"PaymentState_PayOk", 200},
                                         {"PaymentState_PayFailed", 201},
                                         {"PaymentState_DeliverOk", 300},
                                         {"PaymentState_DeliverFailed", 301},
                                         {"PaymentState_DeliverFriend", 302},
                                         {"PaymentState_DeliverNoNeed", 303},
                                         {"PaymentState_ApplyWithdraw", 400},
                                         {"PaymentState_WithdrawOk", 500}});
  ExpectEnum(IncomeState_descriptor(), {{"IncomeState_UnKnown", 0},
                                        {"IncomeState_WaitTransfer", 100},
                                        {"IncomeState_ApplyTransferOk", 200},
                                        {"IncomeState_TransferOk", 300},
                                        {"IncomeState_PassCheck", 400},
                                        {"IncomeState_Banned", 500},
                                        {"IncomeState_Abused", 600},
                                        {"IncomeState_WithdrawOk", 700}});
  // Numbers are not dense: 0 and 1 are followed by 1000, and the two cancel states sit at 1100 and
  // 1101.
  ExpectEnum(RefundState_descriptor(), {{"RefundState_Unknown", 0},
                                        {"RefundState_NoFund", 1},
                                        {"RefundState_ApplyReceive", 1000},
                                        {"RefundState_UserCancelApply", 1100},
                                        {"RefundState_AdminCancelApply", 1101},
                                        {"RefundState_RefundOk", 1200},
                                        {"RefundState_RefundFail", 1201}});
  ExpectEnum(EnumRefundReasonCode_descriptor(),
             {{"EnumRefundReasonCode_Other", 0},
              {"EnumRefundReasonCode_NotFun", 1},
              {"EnumRefundReasonCode_HardwareProblem", 2},
              {"EnumRefundReasonCode_FailStart", 3},
              {"EnumRefundReasonCode_ManyBugs", 4},
              {"EnumRefundReasonCode_MistakePurchase", 5},
              {"EnumRefundReasonCode_InternalBegin", 10000},
              {"EnumRefundReasonCode_InternalTransfer", 10001},
              {"EnumRefundReasonCode_InternalDelayEffect", 10002},
              {"EnumRefundReasonCode_InternalEnd", 1000000}});
  ExpectEnum(DeliverState_descriptor(), {{"DeliverState_Unknown", 0},
                                         {"DeliverState_NoNeed", 100},
                                         {"DeliverState_NotReady", 200},
                                         {"DeliverState_DeliverOk", 300},
                                         {"DeliverState_DeliverFailed", 301}});
  ExpectEnum(GiftUsedState_descriptor(), {{"GiftUsedState_Unknown", 0},
                                          {"GiftUsedState_Unused", 1},
                                          {"GiftUsedState_Locked", 2},
                                          {"GiftUsedState_Used", 3}});
  // With a single value declared, that value is also the first one, and hence what a field of this
  // type would read when unset and given no default of its own.
  ExpectEnum(EnumVerifyCodeType_descriptor(),
             {{"EnumVerifyCodeType_Withdraw", 1600001246}});
  ExpectEnum(GenerateGiftType_descriptor(),
             {{"GenerateGiftType_Unknown", 0},
              {"GenerateGiftType_FromGenerater", 1},
              {"GenerateGiftType_FromThirdpartyDB", 2},
              {"GenerateGiftType_FromCoinvale", 3},
              {"GenerateGiftType_Other", 10000}});
  // Begin and End are declared members like the rest, so IsValid accepts them. The last group has
  // a Begin at 10000000, right after 9999999, and no End.
  ExpectEnum(EnumGameGrayType_descriptor(),
             {{"EnumGameGrayType_Sell", 1},
              {"EnumGameGrayType_Display", 2},
              {"EnumGameGrayType_Download", 3},
              {"EnumGameGrayType_Play", 4},
              {"EnumGameGrayType_Developer", 5},
              {"EnumGameGrayType_Market", 6},
              {"EnumGameGrayType_TestArea_Begin", 1000},
              {"EnumGameGrayType_TestArea_Game", 1001},
              {"EnumGameGrayType_TestArea_Game_new", 1002},
              {"EnumGameGrayType_TestArea_End", 1999},
              {"EnumGameGrayType_Branch_Begin", 9990000},
              {"EnumGameGrayType_Branch_End", 9999999},
              {"EnumGameGrayType_Version_Begin", 10000000}});
  ExpectEnum(EnumMarketSubMsgType_descriptor(),
             {{"kEnumMarketSubMsgType_Unknown", 0},
              {"kEnumMarketSubMsgType_TradeMsg4Buyer", 1},
              {"kEnumMarketSubMsgType_RefundMsg4Buyer", 2},
              {"kEnumMarketSubMsgType_TradeMsg4Seller", 3},
              {"kEnumMarketSubMsgType_AccountMsg4Seller", 4},
              {"kEnumMarketSubMsgType_SystemCancelSaleMsg4Seller", 5}});
  ExpectEnum(EnumGamePlatformState_descriptor(),
             {{"EnumGamePlatformState_CLOSED", 0},
              {"EnumGamePlatformState_SELLING_ON", 1},
              {"EnumGamePlatformState_STOP_SELLING", 2}});

  // The same membership rule applies to gift types. Both ends of the range 1000000 to 1999999 are
  // declared and pass, while 1000002 inside it is refused. 3 is one past the last of the small
  // values. Code that accepts the whole range must compare against the two bounds.
  struct Case {
    int number;
    bool valid;
  } const kGiftCases[] = {
      {1000000, true}, {1999999, true}, {1000002, false}, {3, false}};
  for (const Case& c : kGiftCases) {
    EXPECT_EQ(EnumGiftType_IsValid(c.number), c.valid) << c.number;
  }
  // The Max entry is a declared value as well, so passing IsValid does not prove that a number is
  // one of the channels listed before it.
  EXPECT_TRUE(PurchaseChannel_IsValid(100));
  // Needed for the two goods names that share 1000000001.
  EXPECT_TRUE(EnumGoodsIdType_descriptor()->options().allow_alias());
}

// An unset proto2 enum field reads as the first declared value unless the schema names another
// default. Where numbering starts at 1, that is 1 and not 0. Putting a new value at the front of
// one of these enumerations would silently change what absent fields mean.
TEST(VelkCommonMessageTest, EnumerationFieldsDefaultToTheirFirstValue) {
  EXPECT_EQ(Credential().userid_type(), EnumUserIdTypeXkqId);
  EXPECT_EQ(PriceInfo().accuracy(), kEnumCurrencyAccuracyUnit);
  EXPECT_EQ(CommonSorter().property_value_type(), EnumPropertyValueTypeString);
  EXPECT_EQ(CommonSorter().property_sort_type(), EnumPropertySortTypeAsc);
  EXPECT_EQ(CommonFilter().property_value_type(), EnumPropertyValueTypeString);
  EXPECT_EQ(GiftInfo().currency_accuracy(), kEnumCurrencyAccuracyUnit);
  EXPECT_EQ(GiftInfo().gift_type(), EnumGiftType_All);
  EXPECT_EQ(GiftInfo().used_state(), GiftUsedState_Unknown);
  // Being an int32, this field reads 0 when unset, and 0 is not a declared comparison because
  // those start at 1. The other fields above read as a valid member.
  EXPECT_EQ(CommonFilter().property_comparison_type(), 0);

  // An empty message takes no bytes, although its accuracy reads as Unit. Clear must put back that
  // first value, 1. Simply zeroing the storage would leave 0, which is not a member of the
  // enumeration.
  PriceInfo price;
  EXPECT_EQ(price.ByteSizeLong(), 0u);
  price.set_accuracy(kEnumCurrencyAccuracyCent);
  price.Clear();
  EXPECT_EQ(price.accuracy(), kEnumCurrencyAccuracyUnit);
}

// Required fields are checked in the message itself and in the submessages that are present. An
// absent optional submessage asks for nothing, which is why the empty stamp counts as complete.
TEST(VelkCommonMessageTest, RequiredFieldsDecideWhetherBytesParse) {
  SessionStamp stamp;
  EXPECT_EQ(stamp.SerializeAsString(), "");
  EXPECT_TRUE(stamp.IsInitialized());
  // Calling the mutable accessor creates the credential and marks it present even though nothing
  // is set in it. From then on its required userid is missing, and that makes the whole stamp
  // incomplete. Use has_credential() or the const getter just to look.
  stamp.mutable_credential();
  EXPECT_FALSE(stamp.IsInitialized());
  SessionStamp parsed;
  // The partial form of serialization skips the check for required fields, so it can produce the
  // incomplete bytes this test needs: 0A 00, a credential of length zero. Parsing applies the
  // check and refuses them.
  EXPECT_FALSE(parsed.ParseFromString(stamp.SerializePartialAsString()));

  // 08 05 sets velkid in field 1 and leaves the required gameid out. GameServerID has the same two
  // required fields under the same numbers, so it refuses the same bytes.
  PlayerID player;
  player.set_velkid(5);
  const std::string bytes = player.SerializePartialAsString();
  EXPECT_EQ(Hex(bytes), "08 05");
  EXPECT_FALSE(PlayerID().ParseFromString(bytes));
  EXPECT_FALSE(GameServerID().ParseFromString(bytes));

  struct Case {
    const char* name;
    // The base class pointer lets one table drive several message types through reflection-free
    // virtual parsing. It does not own the message; the objects are the locals declared below,
    // which outlive the table.
    google::protobuf::Message* message;
    const char* hex;
    bool parses;
  };
  Credential credential;
  TicketValidator validator;
  LoggedInTicket logged_in;
  AccessToken_Ticket token_ticket;
  GiftInfo gift;
  // The rejected rows are well-formed bytes that lack a required field. 10 01 fills field 2 and
  // leaves field 1 out; 08 00 is enough for the validator, since presence counts and not the
  // value. In the gift rows 0A 01 61 is the gift "a", and FA 01 is the tag 0x7A + 128 = 250, field
  // 31 with a length. The product inside has product_id (10 01) in one row and game_id (08 01) in
  // the other.
  const Case kCases[] = {
      {"credential without userid", &credential, "10 02", false},
      {"credential with userid", &credential, "08 01", true},
      {"validator without random", &validator, "10 01", false},
      {"validator with random", &validator, "08 00", true},
      {"logged-in ticket without random", &logged_in, "10 01", false},
      {"token ticket without client_id", &token_ticket, "10 01", false},
      {"gift without gift", &gift, "10 01", false},
      {"gift with product lacking game_id", &gift, "0A 01 61 FA 01 02 10 01",
       false},
      {"gift with complete product", &gift, "0A 01 61 FA 01 02 08 01", true},
  };
  for (const Case& c : kCases) {
    // ParseFromString clears the message first, so the rows that reuse gift do not see what an
    // earlier row left behind.
    EXPECT_EQ(c.message->ParseFromString(Unhex(c.hex)), c.parses) << c.name;
  }
}

// This matters when a peer with a newer schema sends a value that this build does not know.
// Parsing succeeds, the field looks unset, and the original number is written back, so passing the
// message on does not lose it.
TEST(VelkCommonMessageTest, UnknownEnumNumbersAreKeptAsUnknownFields) {
  Credential credential;
  // 08 01 is userid 1, and 10 03 puts 3 in userid_type, which declares 1 and 2. The getter then
  // gives the default XkqId, so has_userid_type() is needed to notice that nothing usable arrived.
  ASSERT_TRUE(credential.ParseFromString(Unhex("08 01 10 03")));
  EXPECT_FALSE(credential.has_userid_type());
  EXPECT_EQ(credential.userid_type(), EnumUserIdTypeXkqId);
  EXPECT_EQ(Hex(credential.SerializeAsString()), "08 01 10 03");

  GiftInfo gift;
  // After the gift "a", 10 07 gives gift_type the undeclared number 7.
  ASSERT_TRUE(gift.ParseFromString(Unhex("0A 01 61 10 07")));
  EXPECT_FALSE(gift.has_gift_type());
  EXPECT_EQ(Hex(gift.SerializeAsString()), "0A 01 61 10 07");

  PriceInfo price;
  // 20 00 is field 4 with the value 0. Even zero is an unknown number here because the accuracies
  // start at 1, so an explicit 0 reads as Unit, just like a missing field.
  ASSERT_TRUE(price.ParseFromString(Unhex("20 00")));
  EXPECT_FALSE(price.has_accuracy());
  EXPECT_EQ(price.accuracy(), kEnumCurrencyAccuracyUnit);
}

TEST(VelkCommonMessageTest, FieldlessTicketKeepsEverythingItParses) {
  // Three wire types in 13 bytes. 08 96 01 is field 1 as a varint, 0x16 + 128 = 150. 12 03 61 62
  // 63 is field 2 holding "abc". 1D and four bytes is field 3 as a fixed 32-bit value.
  const std::string bytes = Unhex("08 96 01 12 03 61 62 63 1D 01 02 03 04");
  XkqLoggedInTicket ticket;
  ASSERT_TRUE(ticket.ParseFromString(bytes));
  // With no declared fields, the content goes to the unknown fields and is written back in the
  // order it was read. Code that discards unknown fields would empty this ticket completely.
  EXPECT_EQ(ticket.SerializeAsString(), bytes);
}

// The first half shows that a packed list (tag 22) and an unpacked one (tag 20) give the same
// numbers in field 4, and that output is unpacked either way.
TEST(VelkCommonMessageTest, FilterNumbersWriteUnpackedAndReadBothForms) {
  CommonFilter filter;
  filter.add_comparison_int(1);
  filter.add_comparison_int(2);
  EXPECT_EQ(Hex(filter.SerializeAsString()), "20 01 20 02");
  CommonFilter packed;
  ASSERT_TRUE(packed.ParseFromString(Unhex("22 02 01 02")));
  EXPECT_EQ(packed.SerializeAsString(), filter.SerializeAsString());

  // None of these is a declared comparison, yet they come back with presence set, unlike an
  // undeclared number in an enum field. 0 is written because it was set explicitly. -1 is
  // sign-extended to 64 bits, so it takes a ten-byte varint, and it must still read back as -1.
  for (int comparison : {0, 99, -1}) {
    CommonFilter f;
    f.set_property_comparison_type(comparison);
    CommonFilter back;
    ASSERT_TRUE(back.ParseFromString(f.SerializeAsString()));
    EXPECT_TRUE(back.has_property_comparison_type());
    EXPECT_EQ(back.property_comparison_type(), comparison);
  }
}

// Proto2 tracks whether a field was set, separately from its value. Here 18 00 is gameid, field 3,
// written with the value 0; had it not been set, the output would end after 08 01.
TEST(VelkCommonMessageTest, OptionalFieldSetToDefaultIsStillWritten) {
  Credential credential;
  credential.set_userid(1);
  credential.set_gameid(0);
  EXPECT_EQ(Hex(credential.SerializeAsString()), "08 01 18 00");

  SessionStamp stamp;
  // The same applies to strings and nested messages. 12 02 is the session id with two bytes of
  // content, and 0A 00 is its guid with length zero.
  stamp.mutable_session_id()->set_guid("");
  EXPECT_EQ(Hex(stamp.SerializeAsString()), "12 02 0A 00");

  SessionStamp copy = stamp;
  // CopyFrom clears the target before merging, so it has to recognise a copy onto itself.
  // Otherwise the message would wipe its own source, and the comparison below would fail.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.SerializeAsString(), stamp.SerializeAsString());
}

}  // namespace
}  // namespace velk
