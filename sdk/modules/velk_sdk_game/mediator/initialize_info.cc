// The start-up information: command 100 (a game) and command 116 (a
// dedicated game server), applied field by field in their fixed order.
#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/json_text.h"
#include "sdk/common/os_helper.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_platform_info.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk_game/apps/velk_apps.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_policy.h"

namespace velk {

using velk_game_protocol::VelkGameInitializeInfo;
using velk_game_protocol::VelkGameMessage;
using Pimpl = VelkGameMediator::Pimpl;
namespace key = common_info_key;

namespace {

// The login account's facts, as the game reads them back by key. The game
// ticket is a secret: it goes to the player only, never to a log line.
void HandPlayerMetadata(
    const velk_game_protocol::VelkLoginAccountInfo& account) {
  // Each value is passed with its length, not as a C string, so a zero byte inside a ticket does
  // not end it early.
  VelkArray<VelkKeyValue> entries;
  auto add = [&entries](const char* key, const std::string& value) {
    VelkKeyValue entry;
    entry.key = key;
    entry.value.assign(value.data(), static_cast<uint32_t>(value.size()));
    entries.push_back(entry);
  };
  // Numbers go in as decimal text: account type 3 becomes "3". A field the platform left out still
  // gets an entry, with the default value protobuf reports for it.
  add("velk_account_type", std::to_string(account.account_type()));
  add("velk_open_id", account.open_id());
  add("velk_app_id", account.app_id());
  add("velk_game_ticket", account.game_ticket());
  VelkPlayer::Instance().SetPlayerMetadata(entries);
}

// A console switch holds its number as a JSON string; anything else is 0.
int32_t ConsoleNumber(const Json::Value& value) {
  // The number must be quoted in the JSON: "40" gives 40, while a bare 40 gives 0 just like a
  // wrong type. strtol stops at the first character that is not a digit, so "40x" also gives 40
  // and "abc" gives 0.
  if (!value.isString()) return 0;
  return static_cast<int32_t>(std::strtol(value.asCString(), nullptr, 10));
}

// Builds the crash settings from the message alone and stores nothing. A field that was not sent
// keeps the struct's default. The offline flag is left to the caller, which works it out from the
// platform state.
Pimpl::CrashInstallInfo ReadCrashSettings(const VelkGameInitializeInfo& info) {
  Pimpl::CrashInstallInfo settings;
  settings.callback_switch =
      info.has_crash_callback_switch() && info.crash_callback_switch() != 0;
  if (info.has_crash_detail_buffer_size()) {
    settings.detail_buffer_size = info.crash_detail_buffer_size();
  }
  // The list is JSON text inside a protobuf string, such as ["game.log","save.dat"]. Text that
  // does not parse, or is not an array, leaves the list empty and start-up goes on. Elements that
  // are not strings are skipped one by one, and the others keep their order.
  if (info.has_crash_file_list()) {
    VELK_LOGF_TRACE(
        "[VelkGameMediator]ReceiveGameInitializeInfo crash file list = %s",
        info.crash_file_list().c_str());
    Json::Value root;
    if (ParseJsonText(info.crash_file_list(), &root) && root.isArray()) {
      for (const Json::Value& element : root) {
        if (element.isString()) settings.files.push_back(element.asString());
      }
    }
  }
  return settings;
}

// The credential store keeps records of its own layout.
AppstoreInfo::GameAuthorityInfo ToStore(const GameCredentialRecord& record) {
  // The record carries two pairs of ids, its own and the credential's, and both are copied. Key
  // and ticket buffers are copied whole, so the store's arrays must be at least as long as the
  // record's; ticket_len then tells how many of the ticket's bytes count.
  AppstoreInfo::GameAuthorityInfo out;
  out.game_id = record.game_id;
  out.velk_id = record.velk_id;
  out.game_credential.game_id = record.credential_game_id;
  out.game_credential.velk_id = record.credential_velk_id;
  out.game_credential.key_id = record.key_id;
  std::copy(std::begin(record.session_key), std::end(record.session_key),
            out.game_credential.session_key.begin());
  out.game_credential.ticket_len = record.ticket_size;
  std::copy(std::begin(record.ticket), std::end(record.ticket),
            out.game_credential.encrypted_game_ticket.begin());
  out.game_credential.client_random = record.client_random;
  out.game_credential.server_random = record.server_random;
  return out;
}

// Chosen over the function above by its parameter type. The store's PlatformTicketRecord and the
// one taken here share a name but are different types, hence the field-by-field copy. This kind of
// ticket has an account id and no game id.
AppstoreInfo::PlatformTicketRecord ToStore(const PlatformTicketRecord& record) {
  AppstoreInfo::PlatformTicketRecord out;
  out.xkq_id = record.xkq_id;
  std::copy(std::begin(record.session_key), std::end(record.session_key),
            out.session_key.begin());
  out.ticket_len = record.ticket_size;
  std::copy(std::begin(record.ticket), std::end(record.ticket),
            out.ticket.begin());
  out.client_random = record.client_random;
  out.server_random = record.server_random;
  return out;
}

}  // namespace

// Takes nothing from the message, so both start-up paths store the game install path before they
// call it. The client version the tests read back changes with the launcher folder named in that
// path; keep the call after the store writes.
void Pimpl::ApplyServiceVersions() {
  std::string sdk_version;
  ReadSdkVersion(&sdk_version);
  std::string launcher_version;
  GetPLCHVersionInfo(&launcher_version);
  service::SetServiceVersions(sdk_version, launcher_version);
}

// Keeps a copy of the settings and then installs the handler with them. Each call frees the copy
// before it, so a raw pointer to the kept settings must not be held across a call;
// ReceiveGameInitializeInfo makes two of them.
void Pimpl::SetUpCrashHandler(const CrashInstallInfo& settings) {
  crash_install_info_ = std::make_unique<CrashInstallInfo>(settings);
  SetupCrashReportSystem(settings);
}

// Returns false from its two checks at the top and from nowhere else, so false means that no state
// was changed. Past the checks, a malformed optional part is skipped and the rest is still
// applied. The order matters in several places: paths before versions, platform state before the
// offline question, and the local play time before the adult flag.
bool Pimpl::ReceiveGameInitializeInfo(const VelkGameInitializeInfo& info) {
  std::u16string platform_path = Utf8ToWide(info.platfrom_install_path());
  std::u16string game_path = Utf8ToWide(info.game_install_path());
  std::u16string user_data_path = Utf8ToWide(info.user_data_path());
  std::u16string app_path = Utf8ToWide(info.velk_app_path());

  if (info.game_id() != game_id_) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]ReceiveGameInitializeInfo, game_id_[%llu] != "
        "game_id[%llu]",
        static_cast<unsigned long long>(game_id_),
        static_cast<unsigned long long>(info.game_id()));
    return false;
  }
  // The credential is checked before anything is written, so a message
  // whose key or ticket does not fit changes nothing.
  GameCredentialRecord credential;
  // Filled for the log line below; the message is refused as a whole, with no attempt to use part
  // of the credential.
  std::string credential_error;
  if (!BuildGameCredentialRecord(info.game_authority_info(), &credential,
                                 &credential_error)) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]ReceiveGameInitializeInfo, game credential "
        "refused: %s",
        credential_error.c_str());
    return false;
  }
  // The flag changes nothing but this log line: a repeated message runs through the same steps as
  // the first.
  if (init_info_received_) {
    // The platform may send the information again; it then replaces the
    // address, the ids and the credential of the first one.
    VELK_LOG_NOTICE(
        "[VelkGameMediator]ReceiveGameInitializeInfo, initialize info "
        "received again, platform address and credential replaced");
  }

  CommonInfo& store = CommonInfo::Instance();
  // Paths, names and the picture address are optional fields: one the
  // platform did not send keeps its key unset, which is not worth an error
  // line (the store refuses an empty value with one).
  auto set_if_sent = [&store](uint32_t k, const auto& value) {
    // Because nothing is written for an empty value, a repeated message that leaves a path or name
    // out keeps the one stored earlier instead of clearing it.
    if (value.empty()) return;
    // One lambda serves UTF-16 paths and UTF-8 names, and the setter is picked at compile time.
    // The decay is needed because decltype(value) is a const reference here, which would never
    // compare equal to the plain string type.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                 std::u16string>) {
      store.SetWStringValue(k, value);
    } else {
      store.SetStringValue(k, value);
    }
  };
  // The address, port and ids are written as they come, without the test for empty values, so a
  // missing address does show up as the store's error line.
  store.SetStringValue(key::kPlatformIp, info.velk_ip());
  store.SetIntValue(key::kPlatformPort, static_cast<int32_t>(info.velk_port()));
  store.SetLongValue(key::kPlatformAccountId, info.xkq_id());
  store.SetLongValue(key::kGameId, info.game_id());
  store.SetLongValue(key::kVelkId, info.velk_id());
  set_if_sent(key::kPlatformInstallPath, platform_path);
  set_if_sent(key::kGameInstallPath, game_path);
  set_if_sent(key::kGameInstallPathCopy, game_path);
  set_if_sent(key::kUserDataPath, user_data_path);
  store.SetIntValue(key::kNeedCross, static_cast<int32_t>(info.need_cross()));
  set_if_sent(key::kNickName, info.nick_name());
  set_if_sent(key::kFaceUrl, info.face_url());
  store.SetLongValue(key::kCloudQuota, info.quota());
  set_if_sent(key::kAppPath, app_path);
  // The time at which this message is handled, in seconds, not the start of the process; a
  // repeated message moves it. The cast keeps the low 32 bits: from 2147483648 on, the stored int
  // is negative, and casting it back to uint32_t gives the count again.
  store.SetIntValue(
      key::kLaunchTime,
      static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))));

  // Without an open id the account has nothing the game could look up.
  if (info.has_account_info() && info.account_info().has_open_id()) {
    HandPlayerMetadata(info.account_info());
  }
  VelkZoneServerHelper::Instance().SetPlayerSelectedZoneID(
      VelkZoneID(info.zoon_id()));
  ApplyQosHeader(info);
  ApplyServiceVersions();
  // The mediator keeps the record in its own layout, while the store gets a converted copy. Here
  // and in the server path the store is initialized with the address first and given its ticket
  // second.
  game_credential_ = credential;
  AppstoreInfo::Instance().Initialize(info.velk_ip(),
                                      static_cast<int32_t>(info.velk_port()));
  AppstoreInfo::Instance().UpdateGameTicket(ToStore(credential));

  // The configuration is one JSON object held as text, and each switch in it is looked up on its
  // own. If the text does not parse or is not an object, all switches are passed over and start-up
  // continues.
  if (info.has_console_game_cfg()) {
    Json::Value console;
    if (ParseJsonText(info.console_game_cfg(), &console) &&
        console.isObject()) {
      if (console.isMember("switch_ime_on_win8_plus")) {
        const uint32_t switch_ime = static_cast<uint32_t>(
            ConsoleNumber(console["switch_ime_on_win8_plus"]));
        VELK_LOGF_TRACE(
            "[VelkGameMediator]ReceiveGameInitializeInfo, "
            "switch_ime_on_win8_plus = [%u]",
            switch_ime);
        if (switch_ime != 0) {
          // The input method is switched while this line's argument is evaluated, so removing the
          // log line would remove the switch too. It is logged at error level whether it worked or
          // not.
          VELK_LOGF_ERROR(
              "[VelkGameMediator]ReceiveGameInitializeInfo, "
              "SwitchImeOnWin8Plus %s",
              osHelper::SwitchImeOnWin8Plus() ? "Succ" : "Fail");
        }
      }
      // The three relay values are applied together or not at all. With "2", "5" and "40" the
      // service gets 2, 5 and 40; with the ratio missing it gets none of them. A member that is
      // present but not a quoted number counts as 0.
      if (console.isMember("base_relay_mode") &&
          console.isMember("target_relay_mode") &&
          console.isMember("relay_match_ratio")) {
        int32_t base = ConsoleNumber(console["base_relay_mode"]);
        int32_t target = ConsoleNumber(console["target_relay_mode"]);
        int32_t ratio = ConsoleNumber(console["relay_match_ratio"]);
        VELK_LOGF_TRACE(
            "[VelkGameMediator]ReceiveGameInitializeInfo, base_relay_mode = "
            "[%d], target_relay_mode = [%d], relay_match_ratio = [%d]",
            base, target, ratio);
        service::SetRelayModeParams(base, target, ratio);
      }
      // Handed on as the raw JSON value. The test sends a string that itself contains a JSON
      // array, so unpacking that second layer is the loader's work.
      if (console.isMember("component_loader")) {
        component_loader_.LoadOssConfig(console["component_loader"]);
      }
      // The type is tested first because jsoncpp's asString fails on an object or an array.
      if (console.isMember("aas_msg") && console["aas_msg"].isString()) {
        OnlineTime().SetAntiAddictionMessage(console["aas_msg"].asString());
      }
    }
  }
  service::VelkService::SetServiceParam(info.game_id(), info.velk_id(),
                                        info.zoon_id(), info.node_id());

  // Absent switch fields read 0, so an older platform turns both off.
  StorageXkqHelper& storage = StorageXkqHelper::Instance();
  storage.SetStorageID(info.game_id(), info.storage_id());
  storage.SetCloudStorageEnabledForApp(info.game_id(),
                                       info.enable_storage_for_app() != 0);
  storage.SetCloudStorageEnabledForPlayer(
      info.game_id(), info.enable_storage_for_player() != 0);
  // Comes after the storage id and both switches, and after the user data path was stored further
  // up.
  storage.InitStoragePath();

  // The same policy text goes to two holders, the dedicated server manager and the service policy.
  // The server path below feeds just the second.
  if (info.has_service_policy_info()) {
    VELK_LOGF_TRACE(
        "[VelkGameMediator]ReceiveGameInitializeInfo, service_policy_info = "
        "[%s]",
        info.service_policy_info().c_str());
    VelkDedicatedServerMgr::Instance().SetServicePolicy(
        info.service_policy_info());
    service::ServicePolicy::Instance().SetServicePolicyInfo(
        info.service_policy_info());
  }
  if (info.has_xkq_version()) {
    store.SetLongValue(key::kPlatformClientVersion, info.xkq_version());
  }
  if (info.has_system_name()) {
    store.SetStringValue(key::kSystemName, info.system_name());
  }
  if (info.has_hide_relationship_chain()) {
    store.SetIntValue(key::kHideRelationshipChain,
                      static_cast<int32_t>(info.hide_relationship_chain()));
  }

  // First of two installs, so that a crash in the steps below already finds the handler with these
  // settings. The global platform state is not updated yet, so offline is read from the message,
  // and a message without a state counts as online.
  CrashInstallInfo crash = ReadCrashSettings(info);
  crash.offline = info.has_platform_state() &&
                  info.platform_state() == kPlatformStateOffline;
  SetUpCrashHandler(crash);

  if (info.has_platform_state()) {
    VELK_LOGF_TRACE(
        "[VelkGameMediator]ReceiveGameInitializeInfo, platform_state = [%u]",
        static_cast<uint32_t>(info.platform_state()));
    VelkSDKGlobal::Instance().SetPlatformSystemState(
        static_cast<int32_t>(info.platform_state()));
    ApplyQosClientMode(static_cast<uint32_t>(info.platform_state()));
  }
  if (info.has_show_minor_tips()) {
    OnlineTime().SetShowMinorTips(info.show_minor_tips());
  }
  if (info.has_installed_game_info()) {
    VelkApps::Instance().SetInstalledGameInfo(info.installed_game_info());
  }
  if (info.has_launch_command_line()) {
    launch_command_line_ = info.launch_command_line();
  }
  if (info.has_support_report_qos_for_game()) {
    support_report_qos_for_game_ = info.support_report_qos_for_game();
  }
  if (info.has_xkq_ticket()) {
    store.SetStringValue(key::kPlatformTicket, info.xkq_ticket());
  }
  if (info.has_need_network()) {
    need_network_ = info.need_network();
    VELK_LOGF_TRACE(
        "[VelkGameMediator]ReceiveGameInitializeInfo, need_network_ = [%u]",
        need_network_ ? 1u : 0u);
  }

  if (info.has_platform_info()) {
    const auto& platform = info.platform_info();
    VelkPlatformInfo& store_platform = VelkPlatformInfo::Instance();
    store_platform.SetPlatformClientType(platform.platform_type());
    store_platform.SetPlatformEnvironmentType(platform.environment_type());
    store_platform.SetPlatformLanguage(
        VelkString(platform.platform_language().c_str()));
    // The minutes come from the command line, and 0 counts as having none to hand over. They must
    // be in place before the adult flag below, which can start the play-time checker: with type 2
    // and 30 minutes the tests see no query sent, with type 1 they see one.
    if (platform.platform_type() == 2 && game_online_time_count_minutes_ != 0) {
      OnlineTime().SetLocalGameOnlineTime(game_online_time_count_minutes_);
    }
  }
  if (info.has_is_adult()) OnlineTime().UpdatePlayerAdultInfo(info.is_adult());

  // Second install, now with the global object's answer. It can differ from the first: a message
  // without a platform state gave false there, while the global object may still hold a state from
  // before. The crash handler and the service channel get the same value, so they agree.
  bool offline = VelkSDKGlobal::Instance().IsOfflineMode();
  crash.offline = offline;
  SetUpCrashHandler(crash);
  service::SetServiceOfflineMode(offline);

  VELK_LOG_TRACE(
      "[VelkGameMediator]ReceiveGameInitializeInfo, read game initialize info "
      "success");
  // Set last, so whoever sees the flag finds every step above done.
  init_info_received_ = true;
  return true;
}

// Has no return value: a message without the server part, or with a ticket that does not fit, is
// logged and dropped before anything is stored, and init_info_received_ stays as it was.
void Pimpl::ReceiveGameServerInitializeInfo(uint32_t pipe_id,
                                            const VelkGameMessage& message) {
  VELK_LOGF_TRACE(
      "[VelkGameMediator]ReceiveGameServerInitializeInfo, pipe_id = [%u]",
      pipe_id);
  if (!message.has_game_server_initialize_info()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveGameServerInitializeInfo, no "
        "game_server_initialize_info value");
    return;
  }
  const auto& info = message.game_server_initialize_info();
  // Every type other than the platform ticket is handled as a game ticket. This one flag picks the
  // record that is built here and the branch that uses it later; the other record stays unfilled
  // and must not be read.
  bool platform_ticket =
      info.ticket_type() == velk_game_protocol::VELK_TICKET_PLATFORM;
  std::string error;
  GameCredentialRecord credential;
  PlatformTicketRecord ticket;
  bool fits = platform_ticket
                  ? BuildPlatformTicketRecord(info.platform_ticket_info(),
                                              &ticket, &error)
                  : BuildGameCredentialRecord(info.game_ticket_info(),
                                              &credential, &error);
  if (!fits) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]ReceiveGameServerInitializeInfo, ticket refused: "
        "%s",
        error.c_str());
    return;
  }
  CommonInfo& store = CommonInfo::Instance();
  store.SetLongValue(key::kPlatformAccountId, info.xkq_id());
  store.SetLongValue(key::kGameId, info.game_id());
  store.SetWStringValue(key::kGameInstallPath,
                        Utf8ToWide(info.game_install_path()));
  // A server gets the default crash settings, as nothing in its message is read for them, and this
  // single install is not repeated later.
  SetUpCrashHandler(CrashInstallInfo{});
  ApplyServiceVersions();
  if (info.has_user_data_path()) {
    store.SetWStringValue(key::kUserDataPath,
                          Utf8ToWide(info.user_data_path()));
    VELK_LOGF_TRACE("[VelkGameMediator]user_data_path:%s",
                    info.user_data_path().c_str());
  }
  // With a platform ticket there is no velk id to pass on, so 0 stands in its place. The service
  // parameters carry the game id alone; the zone goes to Qos only.
  if (platform_ticket) {
    VELK_LOG_TRACE(
        "[VelkGameMediator]ReceiveGameServerInitializeInfo, use xkq ticket");
    platform_ticket_ = ticket;
    qos::Qos::GetInstance()->SetCommonInfo(0, info.xkq_id(), info.game_id(),
                                           info.zoon_id(), 0);
    service::VelkService::SetServiceParam(info.game_id(), 0, 0, 0);
    AppstoreInfo::Instance().Initialize(info.velk_ip(),
                                        static_cast<int32_t>(info.velk_port()));
    AppstoreInfo::Instance().UpdateVelkTicket(ToStore(ticket));
  } else {
    VELK_LOG_TRACE(
        "[VelkGameMediator]ReceiveGameServerInitializeInfo, use game ticket");
    // In this branch the ids for Qos and the service are taken from inside the ticket, while
    // kGameId above keeps the message's own game id.
    store.SetIntValue(key::kGameServerTicketAuth, 2);
    store.SetLongValue(key::kVelkId, info.game_ticket_info().velk_id());
    game_credential_ = credential;
    qos::Qos::GetInstance()->SetCommonInfo(
        info.game_ticket_info().velk_id(), info.xkq_id(),
        info.game_ticket_info().game_id(), info.zoon_id(), 0);
    service::VelkService::SetServiceParam(info.game_ticket_info().game_id(),
                                          info.game_ticket_info().velk_id(),
                                          info.zoon_id(), info.node_id());
    AppstoreInfo::Instance().Initialize(info.velk_ip(),
                                        static_cast<int32_t>(info.velk_port()));
    AppstoreInfo::Instance().UpdateGameTicket(ToStore(credential));
  }
  if (info.has_service_policy_info()) {
    VELK_LOGF_TRACE(
        "[VelkGameMediator]ReceiveGameServerInitializeInfo, "
        "service_policy_info = [%s]",
        info.service_policy_info().c_str());
    service::ServicePolicy::Instance().SetServicePolicyInfo(
        info.service_policy_info());
  }
  VELK_LOG_TRACE(
      "[VelkGameMediator]ReceiveGameServerInitializeInfo, read game "
      "initialize info success");
  // A server does not read this from its message as a game does; it is set for both kinds of
  // ticket.
  need_network_ = true;
  init_info_received_ = true;
}

}  // namespace velk
