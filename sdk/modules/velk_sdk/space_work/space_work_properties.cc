// The getters of the published item and the player's relation to it, and
// the setters that record pending edits for the next upload.
#include <json/json.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "sdk/common/json_text.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

constexpr int kTrace = 1;
constexpr int kError = 5;
// SetLanguages writes a JSON array under this key and GetLanguages reads one from it, so both have
// to go on sharing it.
constexpr char kLanguageKey[] = "velk_language";
// GetAssociatedGameIDs looks this key up exactly as spelled. Changing one letter would make it
// miss lists already stored, and it would then return success with no ids.
constexpr char kGameIdsKey[] = "velk_game_ids_denpendcies";

// Building a std::string from a null pointer is undefined behaviour, so a null c_str() becomes an
// empty string here. As a result, the setters treat a null text and an empty one alike.
std::string Text(const VelkString& s) {
  return s.c_str() == nullptr ? std::string() : std::string(s.c_str());
}

}  // namespace

// op must be a string literal, since it is joined to its neighbours at compile time: "GetName"
// logs "[SpaceWork][GetName]called".
#define SW_TRACE(op) Log(kTrace, "[SpaceWork][" op "]called")
// Returns from the enclosing method when ptr is null, so it fits only methods that return
// VelkResult. The getters place it before taking data_lock_, so a refused call never waits for the
// lock.
#define SW_NULL_CHECK(ptr, line)     \
  if ((ptr) == nullptr) {            \
    Log(kError, "[SpaceWork]" line); \
    return kErrorInvalidParam;       \
  }

// The flag is copied under data_lock_ and may change as soon as the lock is released. Two such
// calls in a row therefore do not form one consistent snapshot.
bool SpaceWork::Pimpl::Editable() {
  SW_TRACE("Editable");
  std::lock_guard<std::mutex> hold(data_lock_);
  return editable_;
}

bool SpaceWork::Pimpl::IsSubscribed() {
  SW_TRACE("IsSubscribed");
  std::lock_guard<std::mutex> hold(data_lock_);
  return subscribed_;
}

bool SpaceWork::Pimpl::IsFavorite() {
  SW_TRACE("IsFavorite");
  std::lock_guard<std::mutex> hold(data_lock_);
  return favorited_;
}

EnumVelkSpaceWorkVoteValue SpaceWork::Pimpl::GetMyVote() {
  SW_TRACE("GetMyVote");
  std::lock_guard<std::mutex> hold(data_lock_);
  return static_cast<EnumVelkSpaceWorkVoteValue>(my_vote_);
}

// Reads the published item only. SetName writes to edits_, so a name just set does not show up
// here until item_ itself changes. The description, tags, version and share level are split in the
// same way.
VelkResult SpaceWork::Pimpl::GetName(VelkString* name) {
  SW_TRACE("GetName");
  SW_NULL_CHECK(name, "[GetName]input is NULL");
  // c_str() points into storage owned by item_, so the lock has to stay held until the assignment
  // has read it.
  std::lock_guard<std::mutex> hold(data_lock_);
  *name = item_.name().c_str();
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::GetDescription(VelkString* description) {
  SW_TRACE("GetDescription");
  SW_NULL_CHECK(description, "[GetDescription]input is NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  *description = item_.detail().description().c_str();
  return kSuccess;
}

// The URL is built from game_id_ and id_.id, not from item_. Without a helper_ the call still
// succeeds and gives an empty string, so callers have to look at the text as well as the result.
VelkResult SpaceWork::Pimpl::GetUrl(VelkString* url) {
  SW_TRACE("GetUrl");
  if (url == nullptr) return kErrorInvalidParam;
  std::string text;
  if (helper_ != nullptr) {
    text = helper_->FormatSpaceWorkDetailPageUrl(game_id_, id_.id);
  }
  *url = text.c_str();
  return kSuccess;
}

// Supplies the whole body of a numeric getter. has_##field pastes the name, so create_time becomes
// item_.has_create_time(). An absent field is logged and gives 0, which the caller cannot tell
// from a stored 0. The macro declares hold and ends in a return, so it has to be the last thing in
// the method.
#define SW_SCALAR(op, field, absent_line)           \
  SW_TRACE(op);                                     \
  std::lock_guard<std::mutex> hold(data_lock_);     \
  if (!item_.has_##field()) {                       \
    Log(kError, "[SpaceWork][" op "]" absent_line); \
    return 0;                                       \
  }                                                 \
  return item_.field();

uint32_t SpaceWork::Pimpl::GetCreateTime() {
  SW_SCALAR("GetCreateTime", create_time, "there is no create time");
}
uint32_t SpaceWork::Pimpl::GetLastUpdateTime() {
  SW_SCALAR("GetLastUpdateTime", last_update_time,
            "there is no last update time");
}
uint64_t SpaceWork::Pimpl::GetWorkFileSize() {
  SW_SCALAR("GetWorkFileSize", file_size, "there is no file size data");
}
uint64_t SpaceWork::Pimpl::GetDownloadCount() {
  SW_SCALAR("GetDownloadCount", download_count, "no download count data");
}
uint64_t SpaceWork::Pimpl::GetSubscribedCount() {
  SW_SCALAR("GetSubscribedCount", subscribed_count, "no subscribed count data");
}
int64_t SpaceWork::Pimpl::GetScore() {
  SW_SCALAR("GetScore", score, "no score data");
}

// SW_SCALAR would not fit here, because its plain 0 does not convert to an enum. A missing level
// is reported as private.
EnumVelkSpaceWorkShareLevel SpaceWork::Pimpl::GetShareLevel() {
  SW_TRACE("GetShareLevel");
  std::lock_guard<std::mutex> hold(data_lock_);
  if (!item_.has_share_level()) {
    Log(kError, "[SpaceWork][GetShareLevel]no share level data");
    return kVelkSpaceWorkShareLevelPrivate;
  }
  return static_cast<EnumVelkSpaceWorkShareLevel>(item_.share_level());
}

// Appends to the caller's array without clearing it, so a reused array keeps its old entries. An
// item without tags gives success and adds nothing.
VelkResult SpaceWork::Pimpl::GetTags(VelkArray<VelkString>* tags) {
  SW_TRACE("GetTags");
  SW_NULL_CHECK(tags, "[GetTags]input is NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  for (const std::string& tag : item_.tags()) tags->push_back(tag.c_str());
  return kSuccess;
}

// Gives the local file path from formal_paths_, whereas GetPreviewUrl gives the address held in
// item_. An empty path returns kErrorUserSpaceNoData without a log line and leaves the output
// untouched.
VelkResult SpaceWork::Pimpl::GetPreviewImage(VelkString* path) {
  SW_TRACE("GetPreviewImage");
  SW_NULL_CHECK(path,
                "[GetPreviewImage]input is NULL or there is no preview file");
  std::lock_guard<std::mutex> hold(data_lock_);
  if (formal_paths_.preview_file.empty()) return kErrorUserSpaceNoData;
  *path = formal_paths_.preview_file.c_str();
  return kSuccess;
}

// Reports the version of the published item, while GetLocalVersion reports the one in the local
// description. An absent version is a failure, but one that is present and empty counts as
// success.
VelkResult SpaceWork::Pimpl::GetVersion(VelkString* version) {
  SW_TRACE("GetVersion");
  SW_NULL_CHECK(version, "[GetVersion]input is NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  if (!item_.has_version()) {
    Log(kError, "[SpaceWork][GetVersion]has no version");
    return kFailure;
  }
  *version = item_.version().c_str();
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::GetPreviewUrl(VelkString* url) {
  SW_TRACE("GetPreviewUrl");
  SW_NULL_CHECK(url, "[GetPreviewUrl]input is NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  if (!item_.has_preview_url()) {
    Log(kError, "[SpaceWork][GetPreviewUrl]has no preview url");
    return kFailure;
  }
  *url = item_.preview_url().c_str();
  return kSuccess;
}

// An empty list is a success here, in contrast to GetPreviewUrl, where a missing value is a
// failure.
VelkResult SpaceWork::Pimpl::GetAdditionalPreviewUrls(
    VelkArray<VelkString>* urls) {
  SW_TRACE("GetAdditionalPreviewUrls");
  SW_NULL_CHECK(urls, "[GetAdditionalPreviewUrls]preview_urls = NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  for (const std::string& u : item_.detail().detail_res_url()) {
    urls->push_back(u.c_str());
  }
  return kSuccess;
}

// Ids passed to SetAssociatedSpaceWorks wait in edits_ and are not included here.
VelkResult SpaceWork::Pimpl::GetAssociatedSpaceWorks(
    VelkArray<SpaceWorkID>* ids) {
  SW_TRACE("GetAssociatedSpaceWorks");
  SW_NULL_CHECK(ids, "[GetAssociatedSpaceWorks]ids = NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  for (uint64_t child : item_.children_ids())
    ids->push_back(SpaceWorkID(child));
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::GetUploaderIDs(VelkArray<VelkID>* ids) {
  SW_TRACE("GetUploaderIDs");
  SW_NULL_CHECK(ids, "[GetUploaderIDs]input is NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  // Having no creators is a failure, unlike the empty lists of GetTags and
  // GetAssociatedSpaceWorks.
  if (item_.creator_velk_ids_size() == 0) {
    Log(kError, "[SpaceWork][GetUploaderIDs]has no uploader ids");
    return kFailure;
  }
  for (uint64_t creator : item_.creator_velk_ids()) {
    ids->push_back(VelkID(creator));
  }
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::GetGameID(VelkGameID* game_id) {
  SW_TRACE("GetGameID");
  SW_NULL_CHECK(game_id, "[GetGameID]input is NULL");
  // The item's own game id wins. game_id_ fills in while item_ has none, so the call succeeds
  // either way.
  std::lock_guard<std::mutex> hold(data_lock_);
  *game_id = item_.has_game_id() ? item_.game_id() : game_id_;
  return kSuccess;
}

// Covers some of the figures the scalar getters give, but without their presence test: an absent
// field is not logged and still returns kSuccess with the field's default.
VelkResult SpaceWork::Pimpl::GetStatistic(EnumVelkSpaceWorkStatisticType type,
                                          uint64_t* value) {
  Log(kTrace, "[SpaceWork][GetStatistic]stat_type=" + std::to_string(type));
  SW_NULL_CHECK(value, "[GetStatistic]value=NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  switch (type) {
    case kVelkSpaceWorkStatisticTypeSubscribedCount:
      *value = item_.subscribed_count();
      return kSuccess;
    case kVelkSpaceWorkStatisticTypeFavoritedCount:
      *value = item_.favorited_count();
      return kSuccess;
    case kVelkSpaceWorkStatisticTypeDownloadCount:
      *value = item_.download_count();
      return kSuccess;
    // The output is unsigned, so a negative score wraps: -1 arrives as 18446744073709551615.
    // Casting the result back to int64_t restores it.
    case kVelkSpaceWorkStatisticTypeScore:
      *value = static_cast<uint64_t>(item_.score());
      return kSuccess;
  }
  // Each case returns, so only a type outside them gets here, and *value is left as it was.
  Log(kError, "[SpaceWork][GetStatistic]stat_type invalid");
  return kErrorInvalidParam;
}

VelkResult SpaceWork::Pimpl::GetVoteDetail(
    VelkArray<VelkSpaceWorkVoteDetail>* details) {
  SW_TRACE("GetVoteDetail");
  SW_NULL_CHECK(details, "[GetVoteDetail]input is NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  // The lock has to cover this call, because data() points into vote_details_. The count is
  // narrowed to 32 bits.
  details->assign(vote_details_.data(),
                  static_cast<uint32_t>(vote_details_.size()));
  return kSuccess;
}

// Prefers the version already loaded in formal_description_ and reads the description file only
// when that is empty. The result is not stored back, so the file is parsed again on each call for
// as long as the loaded version stays empty.
VelkResult SpaceWork::Pimpl::GetLocalVersion(VelkString* version) {
  SW_TRACE("GetLocalVersion");
  SW_NULL_CHECK(version, "[GetLocalVersion]input is NULL");
  std::string local;
  std::string path;
  {
    // Both values are copied and the lock is dropped before the file is read, so disk access does
    // not hold up other users of data_lock_.
    std::lock_guard<std::mutex> hold(data_lock_);
    local = formal_description_.base_info.version;
    path = formal_paths_.description_file;
  }
  if (local.empty()) {
    // Read into a record of its own: a sync may be using the work's.
    SpaceWorkDescription read;
    if (!ParseDescriptionJsonFile(path, &read)) {
      Log(kError, "[SpaceWork][GetLocalVersion]desc file can not be read");
      return kFailure;
    }
    local = read.base_info.version;
  }
  *version = local.c_str();
  return kSuccess;
}

// The key is checked before the lookup, so a refused key gives kSpaceWorkInvalidCustomKey even if
// metadata_ holds it. An allowed key that is absent gives kFailure.
VelkResult SpaceWork::Pimpl::GetMetadata(const VelkString& key,
                                         VelkString* value) {
  SW_TRACE("GetMetadata");
  if (value == nullptr) {
    Log(kError, "[SpaceWork][GetMetadata]value = NULL");
    return kErrorInvalidParam;
  }
  if (!IsUserKeyAllowed(key.c_str())) {
    Log(kError, "[SpaceWork][GetMetadata]key arg is not valid custom key");
    return kSpaceWorkInvalidCustomKey;
  }
  std::lock_guard<std::mutex> hold(data_lock_);
  auto found = metadata_.find(Text(key));
  if (found == metadata_.end()) {
    Log(kError, "[SpaceWork][GetMetadata]can not find such key-value data");
    return kFailure;
  }
  *value = found->second.c_str();
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::GetAllMetadata(VelkArray<VelkKeyValue>* metadata) {
  SW_TRACE("GetAllMetadata");
  SW_NULL_CHECK(metadata, "[GetAllMetadata]metadata = NULL");
  std::lock_guard<std::mutex> hold(data_lock_);
  for (const auto& [key, value] : metadata_) {
    // Entries whose keys GetMetadata would refuse are skipped without a log line, so the result
    // can be shorter than metadata_.
    if (!IsUserKeyAllowed(key.c_str())) continue;
    VelkKeyValue kv;
    kv.key = key.c_str();
    kv.value = value.c_str();
    metadata->push_back(kv);
  }
  return kSuccess;
}

// Decodes the JSON array stored under kLanguageKey: ["en","fr"] adds en and fr. A missing entry or
// a malformed one also returns kSuccess with nothing added, so success does not prove that
// languages were set.
VelkResult SpaceWork::Pimpl::GetLanguages(VelkArray<VelkString>* languages) {
  SW_TRACE("GetLanguages");
  if (languages == nullptr) {
    Log(kTrace, "[SpaceWork][GetLanguages]languages = NULL");
    return kErrorInvalidParam;
  }
  std::string text;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    auto found = metadata_.find(kLanguageKey);
    if (found == metadata_.end()) {
      Log(kTrace, "[SpaceWork][GetLanguages]can not find languages");
      return kSuccess;
    }
    text = found->second;
  }
  Json::Value root;
  // A JSON null passes as an empty list, since iterating over it visits nothing. An object has to
  // be turned away here, because the loop below would otherwise run over its member values.
  if (!ParseJsonText(text, &root) || !(root.isNull() || root.isArray())) {
    Log(kTrace, "[SpaceWork][GetLanguages]languages format is invalid");
    return kSuccess;
  }
  for (const Json::Value& v : root) {
    // Elements that are not strings are skipped, where GetAssociatedGameIDs fails the whole call.
    if (v.isString()) languages->push_back(v.asString().c_str());
  }
  return kSuccess;
}

// Turns a stored JSON array of decimal texts into ids. A missing key is a success with no ids, but
// a value of the wrong shape is a failure. ids is written only in the last loop, after every
// element has been checked, so a failed call adds nothing.
VelkResult SpaceWork::Pimpl::GetAssociatedGameIDs(VelkArray<VelkGameID>* ids) {
  SW_TRACE("GetAssociatedGameIDs");
  if (ids == nullptr) {
    Log(kError, "[SpaceWork][GetAssociatedGameIDs]game_ids = NULL");
    return kErrorInvalidParam;
  }
  std::string text;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    auto found = metadata_.find(kGameIdsKey);
    if (found == metadata_.end()) return kSuccess;
    text = found->second;
  }
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isArray()) {
    Log(kError,
        "[SpaceWork][GetAssociatedGameIDs]value is not an array of "
        "texts: " +
            text);
    return kFailure;
  }
  // The set drops repeated texts and sorts as text, not by number: "9", "10", "9" comes out as 10,
  // 9. Uniqueness goes by spelling, so "7" and "07" both stay and both give 7.
  std::set<std::string> texts;
  for (const Json::Value& v : root) {
    if (!v.isString()) {
      Log(kError, "[SpaceWork][GetAssociatedGameIDs]element is not a text");
      return kFailure;
    }
    texts.insert(v.asString());
  }
  for (const std::string& t : texts) {
    uint64_t id = 0;
    // Builds the number digit by digit: "42" goes 0, 4, 42. Any other character resets it to 0 and
    // stops, so "12a" gives 0, as does an empty text, and that 0 is still added.
    for (char c : t) {
      if (c < '0' || c > '9') {
        id = 0;
        break;
      }
      id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    ids->push_back(VelkGameID(id));
  }
  return kSuccess;
}

// ---- Setters: each records a pending edit under the edits lock.

VelkResult SpaceWork::Pimpl::SetName(const VelkString& name) {
  Log(kTrace, "[SpaceWork][SetName]called " + Text(name));
  std::lock_guard<std::mutex> hold(edits_lock_);
  // The text and its changed flag are stored under one hold of edits_lock_, so code taking the
  // same lock never sees one without the other. A later call replaces the text, and an empty name
  // is accepted.
  edits_.name = Text(name);
  edits_.changed[kEditName] = true;
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::SetDescription(const VelkString& description) {
  Log(kTrace, "[SpaceWork][SetDescription]called " + Text(description));
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.description = Text(description);
  edits_.changed[kEditDescription] = true;
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::SetTags(const VelkArray<VelkString>& tags) {
  Log(kTrace, "[SpaceWork][SetTags]tags size " + std::to_string(tags.size()));
  std::lock_guard<std::mutex> hold(edits_lock_);
  for (uint32_t i = 0; i < tags.size(); ++i) {
    edits_.tags.insert(Text(tags.Item(i)));
  }
  edits_.changed[kEditTags] = true;
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::SetPreviewImage(const VelkString& path) {
  Log(kTrace, "[SpaceWork][SetPreviewImage]called " + Text(path));
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.preview_path = Text(path);
  edits_.changed[kEditPreview] = true;
  return kSuccess;
}

// Raises the same kEditPreview flag as SetPreviewImage, so the flag alone does not tell a removal
// from a new image; remove_preview does.
VelkResult SpaceWork::Pimpl::RemovePreviewImage() {
  SW_TRACE("RemovePreviewImage");
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.remove_preview = true;
  edits_.changed[kEditPreview] = true;
  return kSuccess;
}

// An oversized list is refused as a whole before edits_ is touched. An accepted one replaces the
// earlier pending list, and an empty list is recorded as a change too. The texts are gathered
// before locking, so the lock covers only the move and the flag.
VelkResult SpaceWork::Pimpl::SetAdditionalPreviews(
    const VelkArray<VelkString>& paths) {
  SW_TRACE("SetAdditionalPreviews");
  if (paths.size() > kMaxAdditionalPreviews) {
    Log(kError, "[SpaceWork][SetAdditionalPreviews]more than 20 count");
    return kErrorInvalidParam;
  }
  std::vector<std::string> list;
  for (uint32_t i = 0; i < paths.size(); ++i)
    list.push_back(Text(paths.Item(i)));
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.additional_previews = std::move(list);
  edits_.changed[kEditAdditionalPreviews] = true;
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::SetVersion(const VelkString& version) {
  Log(kTrace, "[SpaceWork][SetVersion]called " + Text(version));
  // Unlike a name, a version may not be empty. The refusal leaves any earlier pending version in
  // place.
  if (Text(version).empty()) {
    Log(kError, "[SpaceWork][SetVersion]empty version str");
    return kErrorInvalidParam;
  }
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.version = Text(version);
  edits_.changed[kEditVersion] = true;
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::SetShareLevel(EnumVelkSpaceWorkShareLevel level) {
  Log(kTrace, "[SpaceWork][SetShareLevel]called " + std::to_string(level));
  // The check relies on the enum's order, with private lowest and public highest. A level added
  // outside that span would be refused here.
  if (level < kVelkSpaceWorkShareLevelPrivate ||
      level > kVelkSpaceWorkShareLevelPublic) {
    Log(kError, "[SpaceWork][SetShareLevel]invalid sharelevel");
    return kErrorInvalidParam;
  }
  EnumVelkSpaceWorkType type;
  {
    // type_ is copied under data_lock_, which is released before edits_lock_ is taken below. The
    // two are never held together here, so this method imposes no lock order.
    std::lock_guard<std::mutex> hold(data_lock_);
    type = type_;
  }
  if (type == kVelkSpaceWorkTypeGameInternal &&
      level != kVelkSpaceWorkShareLevelPublic) {
    Log(kError,
        "[SpaceWork][SetShareLevel]kVelkSpaceWorkTypeGameInternal only allow "
        "public");
    return kErrorInvalidParam;
  }
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.share_level = level;
  edits_.changed[kEditShareLevel] = true;
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::SetMetadata(const VelkString& key,
                                         const VelkString& value) {
  Log(kTrace,
      "[SpaceWork][SetMetadata]called " + Text(key) + " " + Text(value));
  if (!IsUserKeyAllowed(key.c_str())) {
    Log(kError, "[SpaceWork][SetMetadata]Invalid key");
    return kSpaceWorkInvalidCustomKey;
  }
  std::lock_guard<std::mutex> hold(edits_lock_);
  // Setting the same key again replaces its pending value.
  edits_.set_metadata[Text(key)] = Text(value);
  edits_.changed[kEditMetadata] = true;
  return kSuccess;
}

// The key is not looked up in metadata_, so removing one that does not exist is recorded like any
// other removal.
VelkResult SpaceWork::Pimpl::RemoveMetadata(const VelkString& key) {
  SW_TRACE("RemoveMetadata");
  if (!IsUserKeyAllowed(key.c_str())) {
    Log(kError, "[SpaceWork][RemoveMetadata]invalid key");
    return kSpaceWorkInvalidCustomKey;
  }
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.remove_metadata.insert(Text(key));
  edits_.changed[kEditMetadata] = true;
  return kSuccess;
}

// Packs the list into a single metadata value: en and fr become ["en","fr"] and a newline. It goes
// straight into set_metadata, without the IsUserKeyAllowed check that SetMetadata makes. An empty
// array is written as [] and is a change as well.
VelkResult SpaceWork::Pimpl::SetLanguages(
    const VelkArray<VelkString>& languages) {
  SW_TRACE("SetLanguages");
  Json::Value list(Json::arrayValue);
  for (uint32_t i = 0; i < languages.size(); ++i) {
    list.append(Text(languages.Item(i)));
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, list) + "\n";
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.set_metadata[kLanguageKey] = std::move(text);
  edits_.changed[kEditMetadata] = true;
  return kSuccess;
}

// Ids are kept as decimal texts, 42 as "42", which is the form GetAssociatedGameIDs parses.
// Successive calls add up, and the flag is raised even for an empty array.
VelkResult SpaceWork::Pimpl::AddAssociatedGameIDs(
    const VelkArray<VelkGameID>& ids) {
  SW_TRACE("AddAssociatedGameIDs");
  std::lock_guard<std::mutex> hold(edits_lock_);
  for (uint32_t i = 0; i < ids.size(); ++i) {
    edits_.add_game_ids.insert(std::to_string(ids.Item(i).id));
  }
  edits_.changed[kEditMetadata] = true;
  return kSuccess;
}

// Gathers ids in a set apart from the added ones, with no check that they are associated at
// present.
VelkResult SpaceWork::Pimpl::RemoveAssociatedGameIDs(
    const VelkArray<VelkGameID>& ids) {
  SW_TRACE("RemoveAssociatedGameIDs");
  std::lock_guard<std::mutex> hold(edits_lock_);
  for (uint32_t i = 0; i < ids.size(); ++i) {
    edits_.remove_game_ids.insert(std::to_string(ids.Item(i).id));
  }
  edits_.changed[kEditMetadata] = true;
  return kSuccess;
}

// Replaces the pending set, where AddAssociatedGameIDs adds to its own. Duplicates collapse, and
// an empty array records an empty set as a change.
VelkResult SpaceWork::Pimpl::SetAssociatedSpaceWorks(
    const VelkArray<SpaceWorkID>& ids) {
  SW_TRACE("SetAssociatedSpaceWorks");
  std::set<uint64_t> set;
  for (uint32_t i = 0; i < ids.size(); ++i) set.insert(ids.Item(i).id);
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.associated_works = std::move(set);
  edits_.changed[kEditAssociatedWorks] = true;
  return kSuccess;
}

VelkResult SpaceWork::Pimpl::SetContentFromFolder(const VelkString& folder) {
  Log(kTrace, "[SpaceWork][SetContentFromFolder]called " + Text(folder));
  std::string path = Text(folder);
  if (path.empty()) {
    Log(kError, "[SpaceWork][SetContentFromFolder]Path is empty");
    return kErrorInvalidParam;
  }
  // One trailing separator is dropped, so "D:/mod/" is kept as "D:/mod". The size test stops a
  // lone "/" from becoming empty.
  if (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) {
    path.pop_back();
  }
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.content_folder = std::move(path);
  edits_.changed[kEditContent] = true;
  return kSuccess;
}

// The options are not a pending edit: they sit in update_options_ under data_lock_, raise no
// changed flag and replace the earlier ones as a whole.
VelkResult SpaceWork::Pimpl::SetUpdateOptions(
    const VelkSpaceWorkUpdateOptions& options) {
  std::lock_guard<std::mutex> hold(data_lock_);
  update_options_ = options;
  return kSuccess;
}

// Takes full paths that must all lie below base_dir. They are checked into a local set first, so
// one bad path fails the call and leaves the earlier pending edit alone. With base D:\mod, kept as
// D:/mod/, the file D:\mod\a\b.txt is tested by its remainder a/b.txt but stored as
// D:/mod/a/b.txt.
VelkResult SpaceWork::Pimpl::SetContentFileList(
    const VelkString& base_dir, const VelkArray<VelkString>& paths) {
  Log(kTrace,
      "[SpaceWork][SetContentFileList]called base_dir=" + Text(base_dir));
  std::string base = Text(base_dir);
  if (base.empty() || paths.size() == 0) {
    Log(kError, "[SpaceWork][SetContentFileList]empty base dir or paths");
    return kErrorInvalidParam;
  }
  // "\\" reads as a separator; both are kept as "/".
  ReplaceAll(base, "\\", "/");
  // The closing slash makes the prefix test end at a folder boundary. Without it, D:/mod would
  // also match D:/mod2/x.txt.
  if (base.back() != '/') base.push_back('/');
  std::set<std::string> files;
  for (uint32_t i = 0; i < paths.size(); ++i) {
    std::string path = Text(paths.Item(i));
    ReplaceAll(path, "\\", "/");
    // rfind from position 0 matches only at the start, and it is case-sensitive. It has to come
    // first: substr throws when the path is shorter than the base.
    if (path.rfind(base, 0) != 0 ||
        !IsContainedRelativePath(path.substr(base.size()))) {
      Log(kError, "[SpaceWork][SetContentFileList]" + path + " not in " + base);
      return kErrorInvalidParam;
    }
    files.insert(std::move(path));
  }
  std::lock_guard<std::mutex> hold(edits_lock_);
  edits_.content_files = std::move(files);
  edits_.content_base_dir = std::move(base);
  edits_.changed[kEditContent] = true;
  return kSuccess;
}

// An empty path is no error: it clears the setting and returns kSuccess. Any other path must be a
// folder or be creatable as one, and on failure the earlier setting stays. Both successful routes
// change the field first and then call GenerateLocalPath.
VelkResult SpaceWork::Pimpl::SetFixedContentDownloadPath(
    const VelkString& path) {
  Log(kTrace, "[SpaceWork][SetFixedContentDownloadPath]called " + Text(path));
  std::string folder = Text(path);
  if (folder.empty()) {
    Log(kError,
        "[SpaceWork][SetFixedContentDownloadPath]full_path invalid, clear it");
    {
      // The inner scope releases data_lock_ before GenerateLocalPath runs. std::mutex is not
      // recursive, so nothing called while it is held could lock it again on this thread.
      std::lock_guard<std::mutex> hold(data_lock_);
      fixed_content_folder_.clear();
    }
    GenerateLocalPath();
    return kSuccess;
  }
  if (folder.back() != '/' && folder.back() != '\\') folder.push_back('/');
  std::error_code ec;
  const auto fs_path = std::filesystem::path(folder);
  bool ok = std::filesystem::is_directory(fs_path, ec);
  // Creation is tried only when nothing exists at the path, so an existing plain file is a
  // failure. Errors arrive in ec instead of as exceptions, and the repeated is_directory test has
  // the last word.
  if (!ok && !std::filesystem::exists(fs_path, ec)) {
    std::filesystem::create_directories(fs_path, ec);
    ok = !ec && std::filesystem::is_directory(fs_path, ec);
  }
  if (!ok) {
    Log(kError, "[SpaceWork][SetFixedContentDownloadPath]mkdir failed");
    return kErrorInvalidParam;
  }
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    fixed_content_folder_ = folder;
  }
  GenerateLocalPath();
  return kSuccess;
}

// The name is joined on with no separator added, so formal_paths_.folder has to end in one: D:/w/
// gives D:/w/content_velkback/. The folder's existence is not checked.
VelkResult SpaceWork::Pimpl::GetContentBackupFolder(VelkString* folder) {
  if (folder == nullptr) return kErrorInvalidParam;
  std::lock_guard<std::mutex> hold(data_lock_);
  *folder = (formal_paths_.folder + "content_velkback/").c_str();
  return kSuccess;
}

bool SpaceWork::Pimpl::IsContentBackupMissing() {
  return !BuckupContent(FormalPaths());
}

#undef SW_SCALAR
#undef SW_NULL_CHECK
#undef SW_TRACE

}  // namespace velk
