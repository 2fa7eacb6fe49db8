// The helper object: its calls to the service, page addresses, stamps and
// dumps, and the subscription operations with the platform's list.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "platform/environment.h"
#include "sdk/common/common_info.h"
#include "sdk/common/guid_string.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"

namespace velk {
namespace {

// Goes into both the settings path and the VelkSettings object, so the cache key and the store it
// leads to name the same settings.
constexpr char kSubscriptionSettings[] = "sw_subscriptions";

// The environment can replace the host but not the scheme. The constructor calls this to build its
// address templates, so a later change of the variable does not reach an existing helper.
std::string WebSite() {
  return "https://" +
         platform::EnvironmentOr("VELK_WEB_SERVICE_HOST", "www.lumora.velk");
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Clears, through the whole message, the fields that grant access.
void StripSecrets(google::protobuf::Message* message) {
  const google::protobuf::Reflection* reflection = message->GetReflection();
  // ListFields returns the fields that are set, into a separate vector. Clearing a field during
  // the loop is therefore harmless to the iteration, and unset submessages are not created by the
  // descent.
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  const std::string& type = message->GetDescriptor()->full_name();
  for (const auto* field : fields) {
    const std::string& name = field->name();
    // The first three names match in a message of any type, at any depth. A plain "url" is cleared
    // inside SignData alone, so that ordinary addresses stay readable in the dump.
    if (name == "stamp" || name == "sign" || name == "upload_url" ||
        (name == "url" && type == "velk.BatchGetTicketResponse.SignData")) {
      reflection->ClearField(message, field);
      continue;
    }
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE)
      continue;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
        StripSecrets(reflection->MutableRepeatedMessage(message, field, i));
      }
    } else {
      StripSecrets(reflection->MutableMessage(message, field));
    }
  }
}

}  // namespace

// Works on a copy of the same concrete type, because the caller still needs the stamp in the
// original: requests are dumped just before they are sent.
std::string DumpWithoutSecrets(const google::protobuf::Message& message) {
  std::unique_ptr<google::protobuf::Message> copy(message.New());
  copy->CopyFrom(message);
  StripSecrets(copy.get());
  return copy->DebugString();
}

// Replaces placeholders from left to right in one pass and does not look again at the digits it
// inserts. "/%I64u/x" with {11} gives "/11/x". When the values run out, a remaining placeholder is
// copied as it stands; surplus values are ignored.
std::string FormatI64uTemplate(const std::string& pattern,
                               const std::vector<uint64_t>& values) {
  static constexpr char kPlaceholder[] = "%I64u";
  std::string out;
  size_t next = 0;
  size_t at = 0;
  while (at < pattern.size()) {
    if (next < values.size() && pattern.compare(at, 5, kPlaceholder) == 0) {
      out += std::to_string(values[next++]);
      at += 5;
    } else {
      out += pattern[at++];
    }
  }
  // An address that does not fit comes back empty instead of cut short, since a cut address would
  // point to some other page.
  if (out.size() >= kPageUrlBufferSize) return std::string();
  return out;
}

// Appends the ids found in a JSON list of decimal texts. A null value counts as an empty list and
// returns true; another non-array returns false. A bad element is skipped without failing the
// rest, and order and duplicates are kept.
bool ParseSpaceWorkIdTexts(const Json::Value& value, bool skip_zero,
                           std::vector<uint64_t>* ids) {
  if (value.isNull()) return true;
  if (!value.isArray()) return false;
  for (const Json::Value& element : value) {
    if (!element.isString()) continue;
    const std::string text = element.asString();
    // The largest 64-bit number, 18446744073709551615, has 20 digits. The digit check also matters
    // because strtoull itself accepts leading blanks and signs and would turn "-1" into a huge id.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise reject a good id. Twenty nines pass the length check and are caught here.
    errno = 0;
    char* end = nullptr;
    const unsigned long long id = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') continue;
    if (skip_zero && id == 0) continue;
    ids->push_back(id);
  }
  return true;
}

// Both addresses are kept as templates until the ids are known. The page takes the game id; the
// detail page takes the game id and then the work id, and the formatting calls must pass them in
// that order.
UserSpaceBaseHelper::Pimpl::Pimpl(UserSpaceOutside outside)
    : outside_(std::move(outside)),
      page_url_(WebSite() + "/console_game/#!/%I64u/newMod/?nonav=true"),
      detail_page_url_(WebSite() +
                       "/console_game/#!/%I64u/newMod/modDetailNew/"
                       "%I64u?nonav=true") {}

UserSpaceBaseHelper::Pimpl::~Pimpl() = default;

// Without a log function nothing is written. With one but no log_enabled, every level goes
// through.
bool UserSpaceBaseHelper::Pimpl::LogEnabled(int level) const {
  return outside_.log && (!outside_.log_enabled || outside_.log_enabled(level));
}

// Log's arguments are evaluated before Log checks the level, so the check is repeated here to
// spare the message copy when trace is off.
std::string UserSpaceBaseHelper::Pimpl::Dump(
    const google::protobuf::Message& message) const {
  return LogEnabled(kUserSpaceLogTrace) ? DumpWithoutSecrets(message)
                                        : std::string();
}

// Takes a printf format, so the arguments must match it in type. Text beyond 20479 characters is
// cut, as large dumps may be; vsnprintf still ends the buffer with a zero.
void UserSpaceBaseHelper::Pimpl::Log(int level, const char* format, ...) const {
  if (!LogEnabled(level)) return;
  char buffer[20480];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  outside_.log(level, buffer);
}

// Sends one request to the named UserSpaceServer method. Transport failure and the service's own
// verdict stay apart: code comes from the call itself, retcode from the reply.
UserSpaceCall UserSpaceBaseHelper::Pimpl::Call(
    const std::string& method, const google::protobuf::Message& request,
    google::protobuf::Message* response) {
  UserSpaceCall call;
  service::ServiceCall backend(outside_);
  call.replied = backend.Call("UserSpaceServer." + method, request, response);
  call.code = backend.failure_code();
  if (call.replied) {
    // The response type is not known here, so retcode is looked up by name. GetInt32 requires the
    // field to be a 32-bit signed integer; a response without the field leaves call.retcode at its
    // default.
    const auto* field = response->GetDescriptor()->FindFieldByName("retcode");
    if (field != nullptr) {
      call.retcode = response->GetReflection()->GetInt32(*response, field);
    }
  }
  return call;
}

// Called anew for each batch or page, so that requests do not share a session, and the credential
// names the player and game of the record passed in.
void UserSpaceBaseHelper::Pimpl::MakeStamp(
    SessionStamp* stamp, const UserSpaceRequiredDatas& datas) {
  // The request goes out without a GUID as well.
  service::StampNewSession(stamp);
  Credential* credential = stamp->mutable_credential();
  credential->set_gameid(datas.game_id);
  credential->set_userid(datas.velk_id);
  credential->set_userid_type(EnumUserIdTypeVelkId);
}

void UserSpaceBaseHelper::Pimpl::SetSpaceWorkPageUrl(const std::string& url) {
  std::lock_guard<std::mutex> hold(url_lock_);
  page_url_ = url;
}

void UserSpaceBaseHelper::Pimpl::SetSpaceWorkDetailPageUrl(
    const std::string& url) {
  std::lock_guard<std::mutex> hold(url_lock_);
  detail_page_url_ = url;
}

// The pattern is copied under the lock and filled in after it is released, so a setter on another
// thread cannot change the text in the middle of formatting.
std::string UserSpaceBaseHelper::Pimpl::FormatSpaceWorkPageUrl(
    uint64_t game_id) const {
  std::string pattern;
  {
    std::lock_guard<std::mutex> hold(const_cast<std::mutex&>(url_lock_));
    pattern = page_url_;
  }
  return FormatI64uTemplate(pattern, {game_id});
}

std::string UserSpaceBaseHelper::Pimpl::FormatSpaceWorkDetailPageUrl(
    uint64_t game_id, uint64_t work_id) const {
  std::string pattern;
  {
    std::lock_guard<std::mutex> hold(const_cast<std::mutex&>(url_lock_));
    pattern = detail_page_url_;
  }
  return FormatI64uTemplate(pattern, {game_id, work_id});
}

// Subscriptions.

VelkResult UserSpaceBaseHelper::Pimpl::AsyncSubscribeSpaceWorks(
    const UserSpaceRequiredDatas& datas, const VelkArray<SpaceWorkID>& ids,
    bool subscribe, const VelkString& user_data) {
  // Checked before the list, so an empty list offline answers kUserSpaceOffline and not
  // kErrorInvalidParam.
  if (outside_.offline()) {
    Log(kUserSpaceLogInfo,
        "[UserSpaceBaseHelper][AsyncSubscribeSpaceWorks]offline");
    return kUserSpaceOffline;
  }
  if (ids.size() == 0) return kErrorInvalidParam;
  // The task may run after the caller's array is gone, so the plain numbers are copied out first.
  std::vector<uint64_t> list;
  for (uint32_t i = 0; i < ids.size(); ++i) list.push_back(ids.Item(i).id);
  // Keeps this object alive until the task has run. It needs the Pimpl to be owned by a
  // shared_ptr.
  auto self = shared_from_this();
  outside_.post([self, datas, list, subscribe, user_data] {
    self->SyncSubscribeSpaceWorks(datas, list, subscribe, user_data);
  });
  // Success means queued; the outcome for the ids arrives later in the event.
  return kSuccess;
}

// Sends the ids in batches and reports them in one event, whatever the number of batches. A failed
// batch does not stop the ones after it, so the event may list both succeeded and failed ids.
void UserSpaceBaseHelper::Pimpl::SyncSubscribeSpaceWorks(
    const UserSpaceRequiredDatas& datas, const std::vector<uint64_t>& ids,
    bool subscribe, const VelkString& user_data) {
  auto* event = new velk_event::AsyncSubscribeSpaceWorksResult();
  event->velk_id = datas.velk_id;
  event->game_id = datas.game_id;
  event->user_data = user_data;
  event->result = kSuccess;
  event->subscribe = subscribe;
  // The two batch requests carry the same fields under the same numbers.
  BatchSubscribeRequest request;
  request.set_velk_id(datas.velk_id);
  bool any_success = false;
  bool any_failure = false;
  for (size_t first = 0; first < ids.size(); first += kSubscribeBatchSize) {
    const size_t last = std::min(ids.size(), first + kSubscribeBatchSize);
    MakeStamp(request.mutable_stamp(), datas);
    // Registered before the call goes out, because the platform's notice may come in ahead of the
    // reply. FireSubscriptionCallBack then finds the GUID and does not report the change a second
    // time.
    TrackOwnSubscribeRequest(request.stamp().session_id().guid(), true);
    // The request is reused, so without this a batch would carry the ids of the earlier ones too.
    request.clear_sw_ids();
    for (size_t i = first; i < last; ++i) request.add_sw_ids(ids[i]);
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][SyncSubscribeSpaceWorks]is subscribe:%s",
        TrueFalse(subscribe));
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][SyncSubscribeSpaceWorks]request:\n%s",
        Dump(request).c_str());
    BatchSubscribeResponse response;
    UserSpaceCall call;
    if (subscribe) {
      call = Call("BatchSubscribe", request, &response);
    } else {
      BatchUnsubscribeRequest unsubscribe;
      unsubscribe.ParseFromString(request.SerializeAsString());
      BatchUnsubscribeResponse reply;
      call = Call("BatchUnsubscribe", unsubscribe, &reply);
      response.set_retcode(reply.retcode());
      if (reply.has_retmsg()) response.set_retmsg(reply.retmsg());
    }
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][SyncSubscribeSpaceWorks]response:\n%s",
        Dump(response).c_str());
    // The service answers per batch, so its ids succeed or fail together.
    auto& target = call.ok() ? event->success_ids : event->failure_ids;
    for (size_t i = first; i < last; ++i) target.push_back(SpaceWorkID(ids[i]));
    if (call.ok()) {
      any_success = true;
    } else {
      any_failure = true;
      // Without a reply there is no retcode, so the failure code of the call is logged in its
      // place.
      Log(kUserSpaceLogError,
          "[UserSpaceBaseHelper][SyncSubscribeSpaceWorks]http_code=%d",
          call.replied ? call.retcode : call.code);
    }
  }
  // Nothing done is a failure, as with favourites; a part done is partial.
  if (any_failure) {
    event->result =
        any_success ? kErrorUserSpaceSubscribePartialSuccess : kFailure;
  }
  outside_.fire_event(event->get_event_id(), event);
}

// Adds a GUID, or takes it out and tells whether it was there. Taking it out means one own request
// silences one notice. An empty GUID is not tracked, since unrelated requests without one would
// match each other.
bool UserSpaceBaseHelper::Pimpl::TrackOwnSubscribeRequest(
    const std::string& guid, bool add) {
  if (guid.empty()) return false;
  std::lock_guard<std::mutex> hold(own_request_lock_);
  if (add) {
    own_requests_.insert(guid);
    return true;
  }
  return own_requests_.erase(guid) == 1;
}

// Turns a subscription change made outside this helper's own calls into the same event that those
// calls produce.
void UserSpaceBaseHelper::Pimpl::FireSubscriptionCallBack(
    const velk_game_protocol::VelkSWSubscriptionNotify& notice) {
  if (notice.game_id() == 0 || notice.velk_id() == 0 ||
      (notice.subscribed_sw_ids_size() == 0 &&
       notice.unsubscribed_sw_ids_size() == 0)) {
    Log(kUserSpaceLogError,
        "[UserSpaceBaseHelper][FireSubscriptionCallBack]pb message invalid");
    return;
  }
  // The platform pipe is the game's own; a notice naming another player or
  // game is not this game's to report.
  CommonInfo& info = CommonInfo::Instance();
  if (notice.game_id() != info.GetLongValue(common_info_key::kGameId) ||
      notice.velk_id() != info.GetLongValue(common_info_key::kVelkId)) {
    Log(kUserSpaceLogError,
        "[UserSpaceBaseHelper][FireSubscriptionCallBack]not for this player "
        "and game");
    return;
  }
  // Comes after the player and game check, so a notice for someone else cannot use up the entry of
  // an own request.
  if (TrackOwnSubscribeRequest(notice.guid(), false)) {
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][FireSubscriptionCallBack]has callback already");
    return;
  }
  // Sends nothing for an empty list. A notice with both lists gives two events, the subscribed ids
  // first, because an event carries a single subscribe flag.
  auto fire = [&](bool subscribe,
                  const google::protobuf::RepeatedField<uint64_t>& ids) {
    if (ids.empty()) return;
    auto* event = new velk_event::AsyncSubscribeSpaceWorksResult();
    event->velk_id = notice.velk_id();
    event->game_id = notice.game_id();
    event->result = kSuccess;
    event->subscribe = subscribe;
    for (uint64_t id : ids) event->success_ids.push_back(SpaceWorkID(id));
    outside_.fire_event(event->get_event_id(), event);
  };
  fire(true, notice.subscribed_sw_ids());
  fire(false, notice.unsubscribed_sw_ids());
}

std::shared_ptr<VelkSettings>
UserSpaceBaseHelper::Pimpl::GetSubscriptionSettings(
    const UserSpaceRequiredDatas& datas) {
  const std::u16string path = VelkSettings::MakeSettingsPath(
      datas.velk_id, datas.game_id, kSubscriptionSettings);
  // Held through lookup and creation, so two threads asking for the same player and game get the
  // same store instead of two objects over one path.
  std::lock_guard<std::mutex> hold(settings_lock_);
  auto& store = settings_stores_[path];
  if (!store) {
    store = std::make_shared<VelkSettings>(datas.velk_id, datas.game_id,
                                           kSubscriptionSettings);
  }
  return store;
}

void UserSpaceBaseHelper::Pimpl::RefreshSubscriptionList(
    const UserSpaceRequiredDatas& datas) {
  const uint32_t now = outside_.tick_ms();
  uint32_t last = last_refresh_tick_.load();
  do {
    // A last of 0 means no read so far. Unsigned subtraction survives the wrap of the tick: last
    // 4294967290 and now 5 give 11. A thread that loses the exchange gets the winner's tick in
    // last and returns here; a now of 0 is stored as 1 to keep 0 free.
    if (last != 0 && now - last <= kSubscriptionRefreshMs) return;
    // Only the thread that moves the tick reads the file.
  } while (!last_refresh_tick_.compare_exchange_weak(last, now == 0 ? 1 : now));
  Json::Value value;
  // A failed read keeps the lists from before. The tick has already moved, so the next try waits
  // for the interval as well.
  if (GetSubscriptionSettings(datas)->GetValue("ids", &value) != kSettingsOk) {
    return;
  }
  std::vector<uint64_t> ids;
  // A value that is not an array leaves the old lists alone, while null passes as an empty list
  // and clears them below.
  if (!ParseSpaceWorkIdTexts(value, false, &ids)) return;
  std::lock_guard<std::mutex> hold(subscription_lock_);
  subscriptions_by_type_.clear();
  subscribed_ids_.clear();
  for (uint64_t id : ids) {
    // Bits 32 to 37 of an id hold its type: 8589934599 is 2 * 2^32 + 7 and goes under type 2. Both
    // containers are replaced under one lock, so readers see them in step.
    subscriptions_by_type_[static_cast<int32_t>((id >> 32) & 0x3F)].push_back(
        id);
    subscribed_ids_.insert(id);
  }
}

// Answers a page request from the list read last, grouped in the order of the requested types. The
// rest of the request, such as creators and sort order, plays no part.
bool UserSpaceBaseHelper::Pimpl::QuerySubscribedWorksLocally(
    const QuerySpaceWorkRequest& request, QuerySpaceWorkResponse* response) {
  std::vector<uint64_t> collected;
  {
    std::lock_guard<std::mutex> hold(subscription_lock_);
    for (int type : request.type()) {
      const auto& ids = subscriptions_by_type_[type];
      collected.insert(collected.end(), ids.begin(), ids.end());
    }
  }
  response->set_retcode(0);
  // The total counts the matches before paging, as callers show it beside a single page.
  response->set_total(static_cast<uint32_t>(collected.size()));
  const uint64_t first = request.start_index();
  // With 45 ids, start 30 and limit 30 give an end of 45 and 15 ids. A start beyond the list gives
  // none, because the loop does not begin.
  const uint64_t end =
      std::min<uint64_t>(first + request.limit(), collected.size());
  for (uint64_t i = first; i < end; ++i) response->add_sw_ids(collected[i]);
  return true;
}

VelkResult UserSpaceBaseHelper::Pimpl::GetMySubscribedWorks(
    const UserSpaceRequiredDatas& datas, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkType type, QueryMySubscribedSpaceWorksResult* result) {
  if (result == nullptr) {
    Log(kUserSpaceLogError,
        "[UserSpaceHelper][GetMySubscribedWorks]input is NULL");
    return kErrorInvalidParam;
  }
  // The unsigned cast makes a negative value large, so this one comparison refuses it too.
  if (static_cast<uint32_t>(type) > 3) {
    Log(kUserSpaceLogError,
        "[UserSpaceHelper][GetMySubscribedWorks]unknow type %d",
        static_cast<int>(type));
    return kErrorInvalidParam;
  }
  Log(kUserSpaceLogTrace,
      "[UserSpaceBaseHelper][GetMySubscribedWorks]offset: %u, max_works: %u",
      offset, max_works);
  if (max_works == 0) return kErrorInvalidParam;
  // Computed in 64 bits so the sum cannot wrap: offset 4294967295 with 10 works ends at 4294967296
  // and covers one index.
  const uint64_t end =
      std::min<uint64_t>(uint64_t{offset} + max_works, uint64_t{1} << 32);
  auto qos = std::make_shared<QuerySpaceWorkQos>();
  qos->start_tick = outside_.tick_ms();
  qos->kind = SpaceWorkQueryKind::kSubscribedSync;
  result->spacework_type = type;
  VelkSpaceWorkFilter filter;
  filter.subscriber_list.push_back(VelkID(datas.velk_id));
  filter.type.push_back(type);
  // Passing this local event makes the query fill it in on the calling thread and fire nothing.
  velk_event::AsyncGetMySubscribedWorksResult event;
  RunSpaceWorkQuery(this, datas, filter, offset, end,
                    kVelkSpaceWorkOrderByLastUpdateTime,
                    VelkQueryWorkFileOptions(), VelkString(), qos,
                    UpdateMetaInternalOptions::DetailOnly(), &event);
  // Copied after a failure as well, so the caller can find the works of earlier pages beside a
  // failing result.
  result->total_available_works =
      static_cast<uint32_t>(event.total_available_works);
  result->spacework_descriptors = event.spacework_descriptors;
  return event.result;
}

// Asks for a single work and takes the total out of the answer. The result pointer may be null; a
// refused request leaves the record's initial total as the return value.
uint32_t UserSpaceBaseHelper::Pimpl::GetMySubscribedWorksCount(
    const UserSpaceRequiredDatas& datas, EnumVelkSpaceWorkType type,
    VelkResult* result) {
  QueryMySubscribedSpaceWorksResult record;
  const VelkResult answer = GetMySubscribedWorks(datas, 0, 1, type, &record);
  if (result != nullptr) *result = answer;
  return record.total_available_works;
}

}  // namespace velk
