/*
 * Prints protocol messages as log text and checks that secret values come out as a fixed marker
 * while ordinary fields stay readable. Most tests fill a message with values that start with
 * SECRET, call MessageLogText and search the result for that word. One test prints nothing and
 * instead walks the registered descriptors, comparing the fields that IsSecretField picks with a
 * fixed list. The rest pin the exact line, its escaping, the treatment of unknown fields, and
 * equal results when several threads print at once.
 */
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/modules/velk_protocol/ipc/schema_registration.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_streaming_message.pb.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using namespace velk_game_protocol;

// Each secret value is distinct and says where it came from, so a leak names
// itself; some hold raw bytes to catch an escaped copy as well.
const std::string kSessionKey("SECRET-session-key\x01\x02\xff", 21);
// Goes into a field that is also called session_key, but with different text, so a failure shows
// which of the two messages leaked.
const std::string kPlatformKey = "SECRET-platform-session-key";

// The ten values planted by the first test. That test uses only the size, as the number of
// redactions it expects, so a secret added to a message there needs a distinct entry here too.
std::set<std::string> SecretValues() {
  return {kSessionKey,
          kPlatformKey,
          "SECRET-encrypted-game-ticket",
          "SECRET-client-sign-ticket",
          "SECRET-skey",
          "SECRET-xkq-ticket",
          "SECRET-account-game-ticket",
          "SECRET-platform-ticket",
          "SECRET-renewed-sign-ticket",
          "SECRET-typed-text"};
}

// Fills four messages, one of them with secrets two levels down, so the check covers nested
// messages as well as top-level fields.
TEST(MessageLogText, NoSecretByteReachesTheText) {
  VelkGameMessage start;
  start.set_cmd(VELK_XG_GAME_INITIALIZE_INFO);
  VelkGameInitializeInfo* info = start.mutable_initialize_info();
  info->set_velk_ip("127.0.0.1");
  info->set_velk_port(8000);
  info->set_game_id(7);
  info->set_velk_id(9);
  info->set_nick_name("player one");
  info->set_client_sign_ticket("SECRET-client-sign-ticket");
  info->set_skey("SECRET-skey");
  info->set_xkq_ticket("SECRET-xkq-ticket");
  info->mutable_account_info()->set_game_id(7);
  info->mutable_account_info()->set_account_type(1);
  info->mutable_account_info()->set_game_ticket("SECRET-account-game-ticket");
  VelkGameAuthorityInfo* authority = info->mutable_game_authority_info();
  authority->set_game_id(7);
  authority->set_velk_id(9);
  VelkGameCredentialInfo* credential = authority->mutable_game_credential();
  credential->set_game_id(7);
  credential->set_velk_id(9);
  credential->set_key_id(3);
  // The last three bytes would print as \001\002\377 in the text form. A copy that lost its
  // readable start would still be caught by the search for the escaped bytes.
  credential->set_session_key(kSessionKey);
  credential->set_encrypted_game_ticket("SECRET-encrypted-game-ticket");

  VelkGameMessage server;
  server.set_cmd(VELK_XG_GAME_SERVER_INITIALIZE_INFO);
  VelkPlatformTicketInfo* ticket = server.mutable_game_server_initialize_info()
                                       ->mutable_platform_ticket_info();
  ticket->set_xkq_id(5);
  ticket->set_session_key(kPlatformKey);
  ticket->set_ticket("SECRET-platform-ticket");

  VelkGameMessage sign;
  sign.set_cmd(VELK_XKQ_UPDATE_SIGN_TICKET);
  sign.mutable_update_sign_ticket()->set_game_id(7);
  sign.mutable_update_sign_ticket()->set_client_sign_ticket(
      "SECRET-renewed-sign-ticket");

  VelkGameMessage typed;
  typed.set_cmd(VELK_XG_CROSS_SOFT_KEYBOARD_INPUT_RESULT);
  typed.mutable_soft_keyboard_input_result()->set_game_id(7);
  typed.mutable_soft_keyboard_input_result()->set_input_text(
      "SECRET-typed-text");

  // The four lines are joined so that one search covers them all and a failure prints the whole
  // text.
  std::string all;
  for (const VelkGameMessage* message : {&start, &server, &sign, &typed}) {
    all += MessageLogText(*message) + "\n";
  }
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  // The doubled backslashes make this a search for the eight printed characters \001\002, not for
  // the two raw bytes.
  EXPECT_EQ(all.find("\\001\\002"), std::string::npos) << all;
  size_t redactions = 0;
  // Restarting one character past each hit is enough: the marker has its only '<' at the start, so
  // it cannot overlap itself and no hit counts twice.
  for (size_t at = all.find(kRedactedText); at != std::string::npos;
       at = all.find(kRedactedText, at + 1)) {
    ++redactions;
  }
  // Six redactions come from the first message (three direct, one in the account, two in the
  // credential), two from the platform ticket, and one each from the renewed ticket and the typed
  // text: ten in all. A secret field that was dropped instead of redacted would pass the searches
  // above but fail this count.
  EXPECT_EQ(redactions, SecretValues().size());
  // What is not secret still shows, so the line stays useful.
  EXPECT_NE(all.find("velk_ip: \"127.0.0.1\""), std::string::npos);
  // A number keeps its value even with "key" in its name, since only string and bytes fields can
  // be secret.
  EXPECT_NE(all.find("key_id: 3"), std::string::npos);
  EXPECT_NE(all.find("xkq_id: 5"), std::string::npos);
  EXPECT_NE(all.find("nick_name: \"player one\""), std::string::npos);
}

// Compares both ways: a field that becomes secret without being listed fails, and so does a listed
// field that stops being secret.
TEST(MessageLogText, EveryKeyTicketAndTypedTextFieldIsSecret) {
  // A new field that carries a secret must land in this list on purpose.
  const std::set<std::string> kExpected = {
      "velk.velk_game_protocol.VelkGameInitializeInfo.client_sign_ticket",
      "velk.velk_game_protocol.VelkGameInitializeInfo.skey",
      "velk.velk_game_protocol.VelkGameInitializeInfo.xkq_ticket",
      "velk.velk_game_protocol.VelkLoginAccountInfo.game_ticket",
      "velk.velk_game_protocol.VelkGameCredentialInfo.session_key",
      "velk.velk_game_protocol.VelkGameCredentialInfo.encrypted_game_ticket",
      "velk.velk_game_protocol.VelkPlatformTicketInfo.session_key",
      "velk.velk_game_protocol.VelkPlatformTicketInfo.ticket",
      "velk.velk_game_protocol.VelkUpdateSignTicket.client_sign_ticket",
      "velk.velk_game_protocol.VelkGameSoftKeyboardInputResult.input_text",
      "velk.velk_game_streaming_protocol.VelkConnectRequest.password",
  };
  // Nothing here names the overlay schema's classes; registering it keeps
  // it in this program.
  protobuf_AddDesc_velk_cross_message();
  std::set<std::string> secret;
  for (const char* name :
       {"sdk/modules/velk_protocol/velk_game_message.proto",
        "sdk/modules/velk_protocol/velk_client_common_message.proto",
        "sdk/modules/velk_protocol/velk_cross_message.proto",
        "sdk/modules/velk_protocol/velk_game_streaming_message.proto"}) {
    // The lookup needs the exact path the schema was registered under and gives null for a schema
    // that is not linked in. The assertion then ends the test before the pointer is used.
    const FileDescriptor* file =
        DescriptorPool::generated_pool()->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    // A work list in place of recursion. It starts with the top-level types, and each type taken
    // off adds its nested ones, so types at any depth are reached. The visiting order does not
    // matter because the names go into a set.
    std::vector<const Descriptor*> types;
    for (int i = 0; i < file->message_type_count(); ++i) {
      types.push_back(file->message_type(i));
    }
    while (!types.empty()) {
      const Descriptor* type = types.back();
      types.pop_back();
      for (int i = 0; i < type->nested_type_count(); ++i) {
        types.push_back(type->nested_type(i));
      }
      for (int i = 0; i < type->field_count(); ++i) {
        // Asked of every field, whatever its type. The full name is stored because the same short
        // name, such as session_key, occurs in more than one message.
        if (IsSecretField(type->field(i))) {
          secret.insert(type->field(i)->full_name());
        }
      }
    }
  }
  EXPECT_EQ(secret, kExpected);
}

// Compares the whole line, which also pins that the fields beside the password print unchanged, in
// order, and that the marker stands in quotes like any string value.
TEST(MessageLogText, AStreamingDevicesPasswordIsSecret) {
  velk_game_streaming_protocol::VelkConnectRequest request;
  request.set_device_name("living room");
  request.set_device_id("d-1");
  request.set_device_type(2);
  request.set_password("SECRET-device-password");
  EXPECT_EQ(MessageLogText(request),
            "device_name: \"living room\" device_id: \"d-1\" device_type: 2 "
            "password: \"<redacted>\"");
}

// The list above names no field of this message, so its key is checked here by printing it.
TEST(MessageLogText, TheAdultCheckKeyOfTheBackendIsSecret) {
  velk::QueryUsersIsAdultRequest request;
  request.set_velkid(77);
  request.set_skey("SECRET-adult-check-skey");
  const std::string text = MessageLogText(request);
  EXPECT_EQ(text.find("SECRET-adult-check-skey"), std::string::npos) << text;
  // Looks for the field name together with the quoted marker, so the marker must replace the
  // entire value of this very field.
  EXPECT_NE(text.find(std::string("skey: \"") + kRedactedText + "\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("velkid: 77"), std::string::npos) << text;
}

// The payment and gift messages carry login keys and payment addresses
// under names that do not say "secret".
TEST(MessageLogText, PaymentKeysAndAddressesAreSecret) {
  velk::BuyGoodsRequest goods;
  goods.set_xkqid(5);
  goods.set_skey("SECRET-goods-skey");
  velk::BuyGoodsResponse page;
  page.set_result(0);
  // The whole value must go, not just the part after "token=": the search is for its first word.
  page.set_url_params("SECRET-pay-url?token=1");
  velk::ConsumeGiftRequest gift;
  gift.set_xkqid(6);
  gift.set_pkey("SECRET-gift-pkey");
  // The list type is spelled out because the three pointers have different classes, and a plain
  // braced list could not deduce their common base.
  for (const google::protobuf::Message* message :
       std::initializer_list<const google::protobuf::Message*>{&goods, &page,
                                                               &gift}) {
    const std::string text = MessageLogText(*message);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find(kRedactedText), std::string::npos) << text;
  }
  EXPECT_NE(MessageLogText(goods).find("xkqid: 5"), std::string::npos);
}

// A player's stored data can be an invitation with the room's password;
// its keys stay readable.
TEST(MessageLogText, PlayerDataValuesAreSecretTheirKeysAreNot) {
  velk::GetPlayerDatasResponse reply;
  reply.set_result(0);
  velk::CommonKeyValueNode* node = reply.add_key_value_list();
  node->set_common_key("velk_user_meta_invite_room_key");
  // The password sits inside a longer value, so the value has to be redacted whole. The key beside
  // it says what was stored and must still print.
  node->set_common_value("--velk_room_password=SECRET-room");
  const std::string text = MessageLogText(reply);
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("velk_user_meta_invite_room_key"), std::string::npos)
      << text;
}

TEST(MessageLogText, PrintsOneEscapedLineWithoutUnknownFields) {
  VelkGameMessage message;
  message.set_cmd(VELK_XG_SEND_PUSH_MESSAGE);
  message.mutable_push_message()->set_type(8);
  // The explicit length of 3 keeps the zero byte and the z after it; without it the string would
  // end at the zero.
  message.mutable_push_message()->set_msg(std::string("\xff\x00z", 3));
  // Field 104 is unknown to the schema.
  message.mutable_unknown_fields()->AddLengthDelimited(104, "hidden value");

  const std::string text = MessageLogText(message);
  // Bytes outside printable ASCII become three octal digits: 0xff prints as \377, zero as \000,
  // and z stays as it is. Comparing the full text also shows that no line break is added.
  EXPECT_EQ(text,
            "cmd: VELK_XG_SEND_PUSH_MESSAGE push_message { type: 8 msg: "
            "\"\\377\\000z\" }");
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST(MessageLogText, SameTextFromConcurrentCallers) {
  // Log lines are built on the game thread, pipe threads and pool workers at
  // once; the first call for a type builds its printer.
  VelkGameMessage message;
  message.set_cmd(VELK_XKQ_UPDATE_SIGN_TICKET);
  message.mutable_update_sign_ticket()->set_game_id(7);
  message.mutable_update_sign_ticket()->set_client_sign_ticket("SECRET");
  // A second message type, so that the threads may hit the first call for two types at about the
  // same time.
  VelkDownloadProgress progress;
  progress.set_task_id(3);
  const std::string expected_message =
      "cmd: VELK_XKQ_UPDATE_SIGN_TICKET update_sign_ticket { game_id: 7 "
      "client_sign_ticket: \"<redacted>\" }";
  std::vector<std::thread> threads;
  // The threads only count. The 400 comparisons (4 threads, 50 rounds, 2 messages) thus lead to a
  // single check after they end.
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 4; ++t) {
    // Captures by reference, which holds because the messages and the expected text are only read
    // and the threads are joined before any of them goes out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (MessageLogText(message) != expected_message) ++mismatches;
        if (MessageLogText(progress) != "task_id: 3") ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velk
