// The upload direction of a sync: create the work on the service or check
// that the player may edit it, take the store's signatures, send the new
// content version and the previews, and register the edited item (through
// review when the work is shared). Every path ends in one InnerComplete.
#include <json/json.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "sdk/common/common_info.h"
#include "sdk/common/json_text.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Carries one SpaceWorkItem through the stages of an upload: it comes from the service, either
// resolved or newly created, takes on the pending edits once the files are up, and goes back in
// one or two edit calls. UploadThreadProc sets the order. ResolveForEdit, CreateOnService and
// SendEdit end the sync themselves before they return false, so their caller must only return,
// while UploadPictures hands back a result that the caller has to report. The edit flags in the
// run decide which fields are touched, and the rest keep the service's values.
constexpr char kGameIdsKey[] = "velk_game_ids_denpendcies";
constexpr VelkResult kUpdateFailedWhenUploading =
    static_cast<VelkResult>(13013);
constexpr VelkResult kGameInternalOnlyPublic = static_cast<VelkResult>(13042);
constexpr VelkResult kUnderReview = static_cast<VelkResult>(13043);
// Kept as plain integers because the level is compared from two enum types, the one of the pending
// edits and the one of the service's item.
constexpr int32_t kShareLevelPrivate = 0;
constexpr int32_t kShareLevelPublic = 2;

bool IsCreator(const SpaceWorkItem& item, uint64_t velk_id) {
  for (uint64_t creator : item.creator_velk_ids()) {
    if (creator == velk_id) return true;
  }
  return false;
}

// The game ids the metadata lists; the empty set (and a log line) when the
// value is not a JSON array of texts.
std::set<std::string> GameIdsOf(const std::string& text, std::string* error) {
  std::set<std::string> ids;
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isArray()) {
    *error = "not a JSON array";
    return ids;
  }
  for (const Json::Value& id : root) {
    if (!id.isString()) {
      *error = "an element is not a text";
      // One wrong element voids the whole list, including the ids already read: ["10", 20] gives
      // the empty set, not "10".
      return {};
    }
    // The set drops duplicates and sorts as text, so "10" comes before "9".
    ids.insert(id.asString());
  }
  return ids;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace

// The mapping loses detail, since several codes share a result: 12 and 13 both become 13034, 19
// and 21 both 13038. Where the exact code matters it has to be logged before the conversion.
VelkResult SpaceWork::Pimpl::ConvertUploaderResult(int32_t code) {
  switch (code) {
    case 0:
      return kSuccess;
    case 1:
      return kErrorUserSpaceUserCancelSync;
    case 11:
    case 23:
      return kErrorInvalidParam;
    case 12:
    case 13:
      return static_cast<VelkResult>(13034);
    case 14:
      return static_cast<VelkResult>(13035);
    case 15:
      return static_cast<VelkResult>(13037);
    case 16:
      return static_cast<VelkResult>(13036);
    case 17:
      return kErrorUserSpaceGetTicketFailed;
    case 18:
      return static_cast<VelkResult>(13040);
    case 19:
    case 21:
      return static_cast<VelkResult>(13038);
    case 22:
      return static_cast<VelkResult>(13039);
    case 24:
      return static_cast<VelkResult>(13041);
    default:
      return kFailure;  // 2 to 10, 20 and every unknown code
  }
}

// Runs the whole upload in one call. The order is binding: the id must exist before the tickets
// are requested, and the uploads must be over before FillUploadItem copies their addresses and
// size into the item.
void SpaceWork::Pimpl::UploadThreadProc(const std::shared_ptr<UploadRun>& run) {
  const SpaceWorkPendingEdits& edits = run->edits;
  const bool version_changed = edits.Has(kEditVersion);
  const bool content_changed = edits.Has(kEditContent);
  // Taken once at the start, because CreateOnService sets id_ and the test would then give the
  // other answer. The later steps still need to know that the work was new.
  const bool is_new = !id_.IsValid();
  // For failures only, and only where the failing step has not ended the sync itself.
  auto complete = [this, &run](VelkResult result) {
    InnerComplete(run.get(), false, result, 0);
  };

  SpaceWorkItem item;
  if (!is_new) {
    if (!ResolveForEdit(*run, &item)) return;
  } else if (!CreateOnService(*run, &item)) {
    return;
  }

  {
    std::string write;
    // The write ticket is requested anew for each run, while the read ticket stays in
    // download_signature_ and is requested only when that is empty. The tests short-circuit, so a
    // failed write ticket skips the second request.
    if (!GetTicket(GetTicketRequest::SIGN_TYPE_WRITE, &write) ||
        (download_signature_.empty() &&
         !GetTicket(GetTicketRequest::SIGN_TYPE_READ, &download_signature_))) {
      Log(5, "[SpaceWork][UploadThreadProc]SyncGetTickt failed");
      complete(kErrorUserSpaceGetTicketFailed);
      return;
    }
    // Taken only after both requests, so that data_lock_ is not held while they wait.
    std::lock_guard<std::mutex> hold(data_lock_);
    run->write_ticket = write;
  }

  // An edit of the name or tags alone skips this step. When it returns false the sync has already
  // ended, so nothing is reported here.
  if ((content_changed || version_changed) &&
      !UploadNewVersionFiles(run.get(), is_new, &item)) {
    return;
  }
  if (run->cancel_requested.load()) {
    complete(kErrorUserSpaceUserCancelSync);
    return;
  }
  if (VelkResult r = UploadPictures(run.get(), item); r != kSuccess) {
    complete(r);
    return;
  }
  // A pending level wins over the item's: an item at 0 with a pending 2 counts as 2 and needs
  // review. Without a pending level the item's own decides, so any edit of a shared work is
  // reviewed too.
  const int32_t level = edits.Has(kEditShareLevel)
                            ? static_cast<int32_t>(edits.share_level)
                            : static_cast<int32_t>(item.share_level());
  // Game internal works are exempt, although the earlier checks require them to be public.
  const bool needs_review = level != kShareLevelPrivate &&
                            item.type() != SPACE_WORK_TYPE_GAME_INTERNAL;
  // The last look at the cancel flag in this method: from here on the edit goes to the service.
  if (run->cancel_requested.load()) {
    complete(kErrorUserSpaceUserCancelSync);
    return;
  }
  // Called with for_create false even for a new work: creation left out the previews and the
  // content size and forced the level to private, so the real values go in here.
  FillUploadItem(&item, false, *run);

  const bool metadata_rebuilt = edits.Has(kEditMetadata);
  if (!needs_review) {
    if (!SendEdit(*run, "EditSpaceWork", &item)) return;
    ApplyEditedItem(item, metadata_rebuilt);
  } else {
    if (is_new) {
      // A new work is published privately first, so that it exists with
      // its content while its shared form waits for review.
      const SpaceWorkShareLevel kept = item.share_level();
      // With a wanted level of 2, the first call sends 0 and that state is applied locally; then 2
      // is put back for the review call.
      item.set_share_level(SPACE_WORK_SHARE_LEVEL_PRIVATE);
      if (!SendEdit(*run, "EditSpaceWork", &item)) return;
      // The item is passed by value, so the clearing markers removed inside are still in the copy
      // that goes to review.
      ApplyEditedItem(item, metadata_rebuilt);
      item.set_share_level(kept);
    }
    // Nothing is applied locally after this call, so an existing work keeps showing its published
    // state while the edit waits for review.
    if (!SendEdit(*run, "EditInCheckSpaceWork", &item)) return;
  }

  SpaceWorkDescription formal = run->description;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    formal_description_ = formal;
  }
  // Either source is enough: the type this object was created with or the type in the service's
  // item.
  if (creation_type_ == kVelkSpaceWorkTypeGameSave ||
      item.type() == SPACE_WORK_TYPE_GAME_SAVE) {
    const std::string file = FormalPaths().description_file;
    std::error_code ec;
    if (!file.empty()) {
      // The overload with an error code does not throw. A folder that cannot be made does not fail
      // the sync, as the service has taken the edit by now.
      fs::create_directories(fs::path(file).parent_path(), ec);
    }
    RewriteFormalContent(&formal, true);
  }
  // The result code is unused on success.
  InnerComplete(run.get(), true, kErrorUserSpaceDownloadError, 0);
}

// Decides whether an existing work may be edited, in this order: it can be resolved, the player is
// a creator, the version is new, the level suits the type, and no review is running. The item is
// filled once the version check has passed, so the caller may use it only when the result is true.
bool SpaceWork::Pimpl::ResolveForEdit(const UploadRun& run,
                                      SpaceWorkItem* item) {
  const SpaceWorkPendingEdits& edits = run.edits;
  const uint64_t id = id_.id;
  SpaceWorkMetaMap answer;
  if (helper_ != nullptr) {
    // Dropped first, so that the checks below are not made on an item cached before someone else's
    // edit.
    helper_->RemoveMetadataCache(velk_id_, id);
    // The metadata comes along: an edit of it is rebuilt from the service's
    // list, so keys this object never fetched are kept.
    UpdateMetaInternalOptions options;
    options.with_detail = true;
    options.with_metadata = true;
    helper_->UpdateMetadata(RequiredDatas(), {id}, options, &answer);
  }
  auto found = answer.find(id);
  // Without a helper the answer stays empty and the sync ends here, which is why the code further
  // down can use helper_ untested.
  if (found == answer.end() || found->second == nullptr ||
      found->second->no_item) {
    Log(5, "[SpaceWork][UploadThreadProc]SyncUpdateMetadata failed");
    InnerComplete(&run, false, kUpdateFailedWhenUploading, 0);
    return false;
  }
  const SpaceWorkItem& resolved = found->second->item;
  if (!IsCreator(resolved, velk_id_)) {
    Log(5, "[SpaceWork][UploadThreadProc]Can not Edit");
    InnerComplete(&run, false, kErrorUserSpaceNoEditablePermission, 0);
    return false;
  }
  // Compared with the service's current version only: if that is "3", a pending "3" is refused and
  // "4" passes. An item without a version cannot clash.
  if (edits.Has(kEditVersion) && resolved.has_version() &&
      resolved.version() == edits.version) {
    Log(5, "[SpaceWork][UploadThreadProc]version exist");
    InnerComplete(&run, false, kErrorUserSpaceVersionOccupied, 0);
    return false;
  }
  *item = resolved;
  EnumVelkSpaceWorkType type;
  {
    // The type is copied in a scope of its own, so data_lock_ is free again before InnerComplete
    // or the next service call.
    std::lock_guard<std::mutex> hold(data_lock_);
    type = type_;
  }
  if (type == kVelkSpaceWorkTypeGameInternal) {
    // An edit that leaves the level alone passes if the work is public already; one that lowers it
    // is refused before anything is uploaded.
    const int32_t level = edits.Has(kEditShareLevel)
                              ? static_cast<int32_t>(edits.share_level)
                              : static_cast<int32_t>(item->share_level());
    if (level != kShareLevelPublic) {
      Log(5,
          "[SpaceWork][UploadThreadProc]GameInternal type only allow public");
      InnerComplete(&run, false, kGameInternalOnlyPublic, 0);
      return false;
    }
  }
  QueryInCheckStatusRequest request;
  UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(),
                                        RequiredDatas());
  request.add_sw_ids(id);
  QueryInCheckStatusResponse response;
  const UserSpaceCall call =
      helper_->Call("QueryInCheckStatus", request, &response);
  // Only a clear answer blocks the edit: one item, with this id, whose status says checking. A
  // failed call or any other answer counts as no review running.
  if (call.ok() && response.in_check_items_size() == 1 &&
      response.in_check_items(0).sw_id() == id &&
      response.in_check_items(0).has_check_status() &&
      response.in_check_items(0).check_status() ==
          SPACE_WORK_IN_CHECK_STATUS_CHECKING) {
    Log(5, "[SpaceWork][UploadThreadProc]Item is being reviewed, can't upload");
    InnerComplete(&run, false, kUnderReview, 0);
    return false;
  }
  return true;
}

// Creates the work as private and without content, then adopts the id the service gave it. The
// rest of the upload then treats it like an existing work, apart from the extra private edit when
// it is to be shared.
bool SpaceWork::Pimpl::CreateOnService(const UploadRun& run,
                                       SpaceWorkItem* item) {
  const SpaceWorkPendingEdits& edits = run.edits;
  // There is no service item to fall back on yet, so the pending level alone decides. The test
  // stands before the request so that a refused work is not left behind on the service.
  if (creation_type_ == kVelkSpaceWorkTypeGameInternal &&
      edits.share_level != kVelkSpaceWorkShareLevelPublic) {
    Log(5, "[SpaceWork][UploadThreadProc]GameInternal type only allow public");
    InnerComplete(&run, false, kGameInternalOnlyPublic, 0);
    return false;
  }
  CreateSpaceWorkRequest request;
  UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(),
                                        RequiredDatas());
  FillUploadItem(request.mutable_item(), true, run);
  CreateSpaceWorkResponse response;
  const UserSpaceCall call =
      helper_ == nullptr ? UserSpaceCall{}
                         : helper_->Call("CreateSpaceWork", request, &response);
  // Two kinds of failure are kept apart: no reply at all, reported with the transport's code, and
  // a reply whose retcode is not 0.
  if (!call.replied) {
    Log(5, "[SpaceWork][UploadThreadProc]CreateSpaceWork invoke failed with " +
               std::to_string(call.code));
    InnerComplete(&run, false, kErrorUserSpaceCallCreateMethodFailed, 0);
    return false;
  }
  if (call.retcode != 0) {
    Log(5,
        "[SpaceWork][UploadThreadProc]CreateSpaceWork response failed with "
        "retcode = " +
            std::to_string(call.retcode));
    InnerComplete(&run, false, kErrorUserSpaceCreateMethodRspFailed, 0);
    return false;
  }
  Log(1, "[SpaceWork][UploadThreadProc]CreateSpaceWork success");
  *item = response.item();
  {
    // The sync's completion reads the id under this lock.
    std::lock_guard<std::mutex> hold(completion_lock_);
    id_.set_id(item->sw_id());
    sync_qos_.work_id = item->sw_id();
  }
  // Comes after id_ has taken the service's id; until then the work had no valid one.
  GenerateLocalPath();
  return true;
}

// Sends the item by one of two methods: "EditSpaceWork" publishes at once, and any other name
// takes the review request type.
bool SpaceWork::Pimpl::SendEdit(const UploadRun& run, const std::string& method,
                                SpaceWorkItem* item) {
  UserSpaceCall call;
  EditSpaceWorkResponse response;
  if (method == "EditSpaceWork") {
    EditSpaceWorkRequest request;
    UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(),
                                          RequiredDatas());
    *request.mutable_item() = *item;
    call = helper_->Call(method, request, &response);
  } else {
    EditInCheckSpaceWorkRequest request;
    UserSpaceBaseHelper::Pimpl::MakeStamp(request.mutable_stamp(),
                                          RequiredDatas());
    *request.mutable_item() = *item;
    // A separate reply type, so response stays empty on this route and the update time below is
    // left unchanged.
    EditInCheckSpaceWorkResponse reply;
    call = helper_->Call(method, request, &reply);
  }
  if (!call.replied) {
    Log(5,
        "[SpaceWork][UploadThreadProc]EditSpaceWorkResponse invoke failed "
        "with " +
            std::to_string(call.code));
    InnerComplete(&run, false, kErrorUserSpaceCallEditMethodFailed, 0);
    return false;
  }
  if (call.retcode != 0) {
    Log(5,
        "[SpaceWork][UploadThreadProc]EditSpaceWorkResponse response failed "
        "with retcode = " +
            std::to_string(call.retcode));
    InnerComplete(&run, false, kErrorUserSpaceEditMethodRspFailed, 0);
    return false;
  }
  Log(1, "[SpaceWork][UploadThreadProc]UserSpaceServer." + method + " success");
  if (response.has_item() && response.item().has_last_update_time()) {
    // Written back into the caller's item, so that ApplyEditedItem takes over the service's time
    // and not the one from before the edit.
    item->set_last_update_time(response.item().last_update_time());
  }
  return true;
}

// Lays the flagged edits over what the item already holds. It runs twice for a new work, first on
// an empty item for creation and later on the item the service returned.
void SpaceWork::Pimpl::FillUploadItem(SpaceWorkItem* item, bool for_create,
                                      const UploadRun& run) {
  const SpaceWorkPendingEdits& edits = run.edits;
  if (edits.Has(kEditName)) item->set_name(edits.name);
  if (edits.Has(kEditDescription)) {
    item->mutable_detail()->set_description(edits.description);
  }
  if (edits.Has(kEditTags)) {
    item->clear_tags();
    for (const std::string& tag : edits.tags) item->add_tags(tag);
    // One empty tag is how an edit clears the list.
    if (!for_create && item->tags_size() == 0) item->add_tags("");
  }
  if (edits.Has(kEditVersion)) item->set_version(edits.version);
  if (edits.Has(kEditShareLevel)) {
    // Creation is private whatever level was asked for; the wanted one is set by the later call
    // with for_create false.
    item->set_share_level(
        for_create ? SPACE_WORK_SHARE_LEVEL_PRIVATE
                   : static_cast<SpaceWorkShareLevel>(edits.share_level));
  }
  if (edits.Has(kEditMetadata)) {
    // Rebuilt whole from the list the item carries: the service's for an
    // edit, so that keys this object never fetched are kept.
    std::map<std::string, std::string> map;
    for (const CommonKeyValue& kv : item->metadatas()) {
      map[kv.key()] = kv.value();
    }
    for (const auto& [key, value] : edits.set_metadata) map[key] = value;
    // Removal comes after setting, so a key found in both ends up removed.
    for (const std::string& key : edits.remove_metadata) map.erase(key);
    std::set<std::string> game_ids;
    auto listed = map.find(kGameIdsKey);
    if (listed != map.end()) {
      std::string error;
      // A list that cannot be parsed counts as empty: the line is logged, and the additions and
      // removals below still apply.
      game_ids = GameIdsOf(listed->second, &error);
      if (!error.empty()) {
        Log(5,
            "[SpaceWork][Upload]Error parse meta json from "
            "game_ids_denpendcies " +
                error);
      }
    }
    for (const std::string& id : edits.add_game_ids) game_ids.insert(id);
    // Same order as for the keys: a stored ["1","2"] with "3" added and "1" removed becomes
    // ["2","3"].
    for (const std::string& id : edits.remove_game_ids) game_ids.erase(id);
    Json::Value list(Json::arrayValue);
    for (const std::string& id : game_ids) list.append(id);
    // Written on every metadata edit, as [] when no id is left. Removing this key through
    // remove_metadata therefore drops the stored ids but not the key.
    map[kGameIdsKey] = CompactJson(list);
    item->clear_metadatas();
    for (const auto& [key, value] : map) {
      CommonKeyValue* kv = item->add_metadatas();
      kv->set_key(key);
      kv->set_value(value);
    }
  }
  if (edits.Has(kEditAssociatedWorks)) {
    item->clear_children_ids();
    for (uint64_t id : edits.associated_works) item->add_children_ids(id);
    // A single 0 clears the list in an edit, as the empty tag does above. A creation has nothing
    // to clear and sends no marker.
    if (!for_create && item->children_ids_size() == 0)
      item->add_children_ids(0);
  }
  if (for_create) {
    item->set_type(static_cast<SpaceWorkType>(creation_type_));
    item->set_sw_id(id_.id);
    item->set_game_id(game_id_);
    item->add_creator_velk_ids(velk_id_);
    item->add_creator_names(
        CommonInfo::Instance().GetStringValue(common_info_key::kNickName));
    // The fields below depend on uploads, and none has run when the work is created.
    return;
  }
  if (edits.Has(kEditAdditionalPreviews)) {
    auto* detail = item->mutable_detail();
    detail->clear_detail_res_url();
    for (const std::string& url : run.uploaded_preview_urls) {
      detail->add_detail_res_url(url);
    }
    // The list is replaced as a whole; with no address left, one empty entry asks the service to
    // clear it.
    if (detail->detail_res_url_size() == 0) detail->add_detail_res_url("");
  }
  if (edits.Has(kEditPreview)) {
    item->set_preview_url(edits.remove_preview ? std::string()
                                               : run.uploaded_preview_url);
  }
  if (edits.Has(kEditContent)) {
    // Set only for a content edit, so a change of version alone keeps the size the item came with.
    item->set_file_size(run.description.content.TotalSize());
  }
}

// Brings this object in line with an edit the service has accepted. It works on its own copy, so
// the caller's item keeps the markers it may still have to send.
void SpaceWork::Pimpl::ApplyEditedItem(SpaceWorkItem item,
                                       bool metadata_rebuilt) {
  // The clearing markers of an edit are no published state.
  ClearDefaultOnlyRepeatedFields(&item);
  // Exactly one empty address is the marker: [""] becomes an empty list, while a list with a real
  // address stays.
  if (item.has_detail() && item.detail().detail_res_url_size() == 1 &&
      item.detail().detail_res_url(0).empty()) {
    item.mutable_detail()->clear_detail_res_url();
  }
  if (metadata_rebuilt) {
    // The list sent was the whole metadata: a key removed from it is gone.
    std::lock_guard<std::mutex> hold(data_lock_);
    // Cleared before the item is applied, so that the keys it carries are filled into an empty
    // map. The lock covers the clearing only.
    metadata_.clear();
  }
  ApplySpaceWorkItem(item);
  // The cached entry dates from before the edit, so it is dropped for the next query to fetch the
  // new state.
  if (helper_ != nullptr) helper_->RemoveMetadataCache(velk_id_, id_.id);
}

}  // namespace velk
