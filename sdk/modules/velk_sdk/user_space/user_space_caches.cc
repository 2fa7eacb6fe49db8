// The helper's shared stores: items by work and player (with one file per
// item for offline use), vote tallies, and the platform's in-review list.
#include <span>

#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "sdk/common/common_info.h"
#include "sdk/common/file_util.h"
#include "sdk/modules/velk_sdk/user_space/space_work_repeated_field.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"

namespace velk {
namespace {

using Pimpl = UserSpaceBaseHelper::Pimpl;
using Meta = UserSpaceBaseHelper::SpaceWorkMeta;
namespace pb = google::protobuf;

// Answers what is known about a set of works from memory where it can, and otherwise asks the
// service or, while offline, reads one file per item. UpdateMetadata drives the item side: it
// loads the in-review ids, sorts the wanted works into cached and to be asked, merges review
// copies over published ones, and stores the outcome, including that a work has no item.
// SyncQueryVoteDetail does the same for vote tallies, which are kept by work alone, while items
// are kept by work and player. Entries age by a 32-bit millisecond tick, and expired ones are
// dropped when they are looked up.
constexpr char kInCheckSettings[] = "spacework_incheck_query_list";
constexpr int32_t kSdkTypePlatform = 2;

// Work 5 of player 9 gives "sw_id 5 velk_id 9". The work comes first here but second in the cache
// methods; both are uint64_t, so swapped arguments would compile and silently miss.
std::string MetaKey(uint64_t sw_id, uint64_t velk_id) {
  return "sw_id " + std::to_string(sw_id) + " velk_id " +
         std::to_string(velk_id);
}

// An entry fetched with more than is wanted will do, one fetched with less will not: detail and
// metadata cover a wish for detail, but detail alone does not cover a wish for both. The other
// flags are not compared, and QueryItems does not send them either.
bool Covers(const UpdateMetaInternalOptions& cached,
            const UpdateMetaInternalOptions& wanted) {
  return !(wanted.with_detail && !cached.with_detail) &&
         !(wanted.with_metadata && !cached.with_metadata);
}

// `from` and `to` must be different messages, which MergeSpaceWorkItemFields checks: the target is
// emptied before the source is counted, so a message copied onto itself would lose the field.
void CopyRepeated(const pb::Message& from, pb::Message* to,
                  const pb::FieldDescriptor* field) {
  const pb::Reflection* in = from.GetReflection();
  const pb::Reflection* out = to->GetReflection();
  out->ClearField(to, field);
  const int count = in->FieldSize(from, field);
  for (int i = 0; i < count; ++i) {
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
        out->AddInt32(to, field, in->GetRepeatedInt32(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_INT64:
        out->AddInt64(to, field, in->GetRepeatedInt64(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        out->AddUInt32(to, field, in->GetRepeatedUInt32(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        out->AddUInt64(to, field, in->GetRepeatedUInt64(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        out->AddDouble(to, field, in->GetRepeatedDouble(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_FLOAT:
        out->AddFloat(to, field, in->GetRepeatedFloat(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        out->AddBool(to, field, in->GetRepeatedBool(from, field, i));
        break;
      // Copied by number, which for an open enum also carries values that have no name.
      case pb::FieldDescriptor::CPPTYPE_ENUM:
        out->AddEnumValue(to, field, in->GetRepeatedEnumValue(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        out->AddString(to, field, in->GetRepeatedString(from, field, i));
        break;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
        pb::Message* element = out->AddMessage(to, field);
        element->CopyFrom(in->GetRepeatedMessage(from, field, i));
        // CopyFrom brings the element's unknown fields along, so they are cleared from it
        // afterwards.
        element->GetReflection()->MutableUnknownFields(element)->Clear();
        break;
      }
    }
  }
}

void CopySingular(const pb::Message& from, pb::Message* to,
                  const pb::FieldDescriptor* field) {
  const pb::Reflection* in = from.GetReflection();
  const pb::Reflection* out = to->GetReflection();
  switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      out->SetInt32(to, field, in->GetInt32(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      out->SetInt64(to, field, in->GetInt64(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      out->SetUInt32(to, field, in->GetUInt32(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      out->SetUInt64(to, field, in->GetUInt64(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      out->SetDouble(to, field, in->GetDouble(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      out->SetFloat(to, field, in->GetFloat(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      out->SetBool(to, field, in->GetBool(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      out->SetEnumValue(to, field, in->GetEnumValue(from, field));
      break;
    case pb::FieldDescriptor::CPPTYPE_STRING:
      out->SetString(to, field, in->GetString(from, field));
      break;
    // Merged, not replaced: what `to` has set inside the nested message and `from` has not stays.
    // MutableMessage creates the nested message when `to` has none yet.
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      MergeSpaceWorkItemFields(in->GetMessage(from, field),
                               out->MutableMessage(to, field));
      break;
  }
}

}  // namespace

void MergeSpaceWorkItemFields(const pb::Message& from, pb::Message* to) {
  // Reflection calls need a field of the message's own type, so messages of different types are
  // left alone.
  if (&from == to || from.GetDescriptor() != to->GetDescriptor()) return;
  std::vector<const pb::FieldDescriptor*> fields;
  // ListFields gives the set fields and non-empty lists, so nothing absent from `from` can wipe
  // `to`. With a text "A" and a list [1, 2] in `to`, and just the list [3] in `from`, the result
  // is "A" and [3].
  from.GetReflection()->ListFields(from, &fields);
  for (const auto* field : fields) {
    if (field->is_repeated()) {
      CopyRepeated(from, to, field);
    } else {
      CopySingular(from, to, field);
    }
  }
}

// A list holding just [0] is emptied, while [0, 7] stays as it is. It walks the item's own fields
// and does not descend into nested messages.
void ClearDefaultOnlyRepeatedFields(SpaceWorkItem* item) {
  const pb::Descriptor* descriptor = item->GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const pb::FieldDescriptor* field = descriptor->field(i);
    if (!field->is_repeated()) continue;
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
        ClearSoleRepeatedInt32(item, field, 0);
        break;
      case pb::FieldDescriptor::CPPTYPE_INT64:
        ClearSoleRepeatedInt64(item, field, 0);
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        ClearSoleRepeatedUInt32(item, field, 0);
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        ClearSoleRepeatedUInt64(item, field, 0);
        break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        ClearSoleRepeatedString(item, field, std::string());
        break;
      // Repeated floating-point, bool, enum and message fields are left untouched.
      default:
        break;
    }
  }
}

// Game 12 and work 345 end in "12_345". The player is not part of the name, so players of one game
// on this machine share the file, unlike the entries in memory.
std::u16string MakeMetaCacheFilePath(uint64_t game_id, uint64_t sw_id) {
  const std::u16string folder =
      CommonInfo::Instance().GetWStringValue(common_info_key::kAppPath);
  if (folder.empty()) return {};
  const std::string name =
      std::to_string(game_id) + "_" + std::to_string(sw_id);
  // The name holds digits and an underscore alone, so widening it char by char is a correct
  // conversion.
  return folder + u"\\sw_meta_cache\\" +
         std::u16string(name.begin(), name.end());
}

// Takes over a freshly built entry, tidies and stamps it, then replaces what the key held. The
// tidying happens on the shared object, so a caller that already put the same pointer in its
// result map sees the cleaned item too. After this call the entry must not be changed, as other
// threads may be reading it.
void Pimpl::SetMetadataCache(uint64_t velk_id, uint64_t sw_id,
                             std::shared_ptr<Meta> meta) {
  const std::string key = MetaKey(sw_id, velk_id);
  Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][SetMetadataCache]key=%s",
      key.c_str());
  if (!meta) {
    Log(kUserSpaceLogError,
        "[UserSpaceBaseHelper][SetMetadataCache]key=%s, invalid meta",
        key.c_str());
    return;
  }
  // An entry without an item has nothing to tidy.
  if (!meta->no_item) ClearDefaultOnlyRepeatedFields(&meta->item);
  meta->stored_tick = outside_.tick_ms();
  // A tick of 0 reads as never stored.
  if (meta->stored_tick == 0) meta->stored_tick = 1;
  std::lock_guard<std::mutex> hold(meta_lock_);
  meta_cache_[key] = std::move(meta);
}

// Null means the caller has to ask again. A hit may still be an entry that records a missing item,
// so callers check no_item before using the item.
SpaceWorkMetaPtr Pimpl::GetMetadataCache(
    uint64_t velk_id, uint64_t sw_id,
    const UpdateMetaInternalOptions& options) {
  const std::string key = MetaKey(sw_id, velk_id);
  Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][GetMetadataCache]key=%s",
      key.c_str());
  const uint32_t now = outside_.tick_ms();
  std::lock_guard<std::mutex> hold(meta_lock_);
  auto found = meta_cache_.find(key);
  if (found == meta_cache_.end()) return nullptr;
  const SpaceWorkMetaPtr& meta = found->second;
  if (!meta) {
    meta_cache_.erase(found);
    return nullptr;
  }
  // An entry that covers too little stays in place, since it still serves callers that want less;
  // a fuller answer replaces it through SetMetadataCache.
  if (!Covers(meta->options, options)) return nullptr;
  // The unsigned difference stays right when the tick wraps: stored at 4294967000 and read at 704,
  // the entry is 1000 ms old. At exactly time_to_live it counts as expired.
  if (meta->stored_tick == 0 || now - meta->stored_tick >= meta->time_to_live) {
    meta_cache_.erase(found);
    return nullptr;
  }
  return meta;
}

// Drops the entry of this one player; other players' entries and the item's file stay.
void Pimpl::RemoveMetadataCache(uint64_t velk_id, uint64_t sw_id) {
  const std::string key = MetaKey(sw_id, velk_id);
  Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][RemoveMetadataCache]key=%s",
      key.c_str());
  std::lock_guard<std::mutex> hold(meta_lock_);
  meta_cache_.erase(key);
}

void Pimpl::LoadInCheckQueryIds(const UserSpaceRequiredDatas& datas,
                                std::set<uint64_t>* ids) {
  std::call_once(in_check_once_, [this, &datas] {
    in_check_store_ = std::make_unique<VelkSettings>(
        datas.velk_id, datas.game_id, kInCheckSettings);
  });
  Json::Value value;
  // Without a readable list `ids` stays as it was, and UpdateMetadata then treats the works as
  // published.
  if (in_check_store_->GetValue("query_incheck_ids", &value) != kSettingsOk) {
    return;
  }
  std::vector<uint64_t> list;
  if (!ParseSpaceWorkIdTexts(value, true, &list)) return;
  ids->insert(list.begin(), list.end());
}

// Works without a usable file are simply absent from the response, and UpdateMetadata handles them
// like works the service did not return.
void Pimpl::ReadItemsOffline(const UserSpaceRequiredDatas& datas,
                             const std::set<uint64_t>& ids,
                             QueryItemsResponse* response) {
  for (uint64_t id : ids) {
    const std::u16string path = MakeMetaCacheFilePath(datas.game_id, id);
    if (path.empty()) continue;
    const std::string bytes = ReadFileToString(path);
    // An empty read counts as no file. Parsing empty bytes would otherwise give an item without an
    // id.
    if (bytes.empty()) continue;
    SpaceWorkItem* item = response->add_items();
    // The item is added before it is parsed, so a failed parse has to take the half-filled one out
    // again.
    if (!item->ParseFromString(bytes)) response->mutable_items()->RemoveLast();
  }
}

// A failed write is logged and the loop goes on: the files serve offline use, and the answer in
// memory does not depend on them.
void Pimpl::WriteItemFiles(const UserSpaceRequiredDatas& datas,
                           const QueryItemsResponse& response) {
  for (const SpaceWorkItem& item : response.items()) {
    const std::u16string path =
        MakeMetaCacheFilePath(datas.game_id, item.sw_id());
    const std::string bytes = item.SerializeAsString();
    // The order matters: an empty path stops the chain before the folder is made, and the folder
    // must exist before the file is written.
    const bool written =
        !path.empty() && CreateParentFolder(path) &&
        platform::ReplaceFileContents(
            platform::WidePathToNative(path),
            std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!written) {
      Log(kUserSpaceLogError,
          "[UserSpaceBaseHelper][UpdateMetadata]wirte meta cache of %llu "
          "failed",
          static_cast<unsigned long long>(item.sw_id()));
    }
  }
}

// Serves both the published items and the review copies, which differ in the method name alone.
// The ids come from a set, so they go out in ascending order and without duplicates.
UserSpaceCall Pimpl::QueryItems(const char* method,
                                const UserSpaceRequiredDatas& datas,
                                const std::set<uint64_t>& ids,
                                const UpdateMetaInternalOptions& options,
                                QueryItemsResponse* response) {
  QueryItemsRequest request;
  MakeStamp(request.mutable_stamp(), datas);
  for (uint64_t id : ids) request.add_sw_ids(id);
  request.set_with_detail(options.with_detail);
  request.set_with_metadatas(options.with_metadata);
  Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][UpdateMetadata]request:\n%s",
      Dump(request).c_str());
  // The review copy's reply has the items reply's numbers, labels and types.
  UserSpaceCall call = Call(method, request, response);
  Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][UpdateMetadata]response:\n%s",
      Dump(*response).c_str());
  // Without a reply, `code` is the channel's or the HTTP status; with one, the service's own
  // retcode tells why it refused.
  if (!call.replied) {
    Log(kUserSpaceLogError,
        "[UserSpaceBaseHelper][UpdateMetadata], invoke failed, result = [%u]",
        static_cast<unsigned>(call.code));
  } else if (call.retcode != 0) {
    Log(kUserSpaceLogError,
        "[UserSpaceBaseHelper][UpdateMetadata], retcode = [%u]",
        static_cast<unsigned>(call.retcode));
  }
  return call;
}

// Works in three steps: take what the cache can answer, fetch the rest, then remember the ids that
// got nothing. `out` is added to, not cleared. Success does not promise an entry for every id,
// because a work known to have no item is left out.
VelkResult Pimpl::UpdateMetadata(const UserSpaceRequiredDatas& datas,
                                 const std::set<uint64_t>& ids,
                                 const UpdateMetaInternalOptions& options,
                                 SpaceWorkMetaMap* out) {
  std::set<uint64_t> in_check;
  LoadInCheckQueryIds(datas, &in_check);
  std::set<uint64_t> query;
  std::set<uint64_t> in_check_query;
  for (uint64_t id : ids) {
    SpaceWorkMetaPtr cached = GetMetadataCache(datas.velk_id, id, options);
    const bool in_review = in_check.count(id) != 0;
    // An entry fits only while its review state matches the platform's list. A work that has since
    // entered review is asked for again and also gets its review copy.
    if (!cached || (in_review && !cached->in_review)) {
      query.insert(id);
      if (in_review) in_check_query.insert(id);
    } else if (!in_review && cached->in_review) {
      query.insert(id);
    } else if (!cached->no_item) {
      (*out)[id] = cached;
    }
  }
  if (query.empty()) {
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][UpdateMetadata]all have cache");
    return kSuccess;
  }

  QueryItemsResponse published;
  UserSpaceCall items_call;
  if (outside_.offline()) {
    ReadItemsOffline(datas, query, &published);
    items_call.replied = true;
  } else {
    items_call = QueryItems("QueryItems", datas, query, options, &published);
    // Written before the review copies are merged, so the files hold the published state.
    if (items_call.ok() && outside_.sdk_type() == kSdkTypePlatform) {
      WriteItemFiles(datas, published);
    }
  }
  // The channel's word about the review copies, when they were asked for.
  bool review_asked = false;
  UserSpaceCall review_call;
  QueryItemsResponse review;
  // The review copy is laid over the published item, so it is asked for only once the items call
  // has succeeded.
  if (items_call.ok() && !in_check_query.empty()) {
    review_asked = true;
    review_call = QueryItems("QueryInCheckItems", datas, in_check_query,
                             options, &review);
    if (review_call.ok()) {
      for (const SpaceWorkItem& copy : review.items()) {
        for (int i = 0; i < published.items_size(); ++i) {
          // A review copy without a published item matches nothing here, and its id stays among
          // those without an item.
          if (published.items(i).sw_id() != copy.sw_id()) continue;
          auto meta = std::make_shared<Meta>();
          meta->item = published.items(i);
          // The published item is the base and the fields the review copy sets win.
          MergeSpaceWorkItemFields(copy, &meta->item);
          meta->options = options;
          meta->call_code = static_cast<uint32_t>(review_call.code);
          meta->retcode = review_call.retcode;
          meta->in_review = true;
          (*out)[copy.sw_id()] = meta;
          SetMetadataCache(datas.velk_id, copy.sw_id(), meta);
          // Taken out of the list so that the loop over the published items does not store the
          // plain item over the merged one. The break must follow, as the later items have moved
          // down by one.
          published.mutable_items()->DeleteSubrange(i, 1);
          query.erase(copy.sw_id());
          in_check_query.erase(copy.sw_id());
          break;
        }
      }
    }
  }
  // If the review call failed, its works arrive here as plain published items with in_review
  // false, so the next update asks for their review copies again.
  if (items_call.ok()) {
    for (const SpaceWorkItem& item : published.items()) {
      auto meta = std::make_shared<Meta>();
      meta->item = item;
      meta->options = options;
      meta->call_code = static_cast<uint32_t>(items_call.code);
      meta->retcode = items_call.retcode;
      (*out)[item.sw_id()] = meta;
      SetMetadataCache(datas.velk_id, item.sw_id(), meta);
      query.erase(item.sw_id());
    }
  }
  // What is left got no item. Only a reply tells that: an id whose call got
  // none is asked again next time, and one refused with a code is kept out
  // for a minute.
  for (uint64_t id : query) {
    // The code to record is that of the call that should have brought the item: the review call
    // for works in review, if it was made, else the items call.
    const bool from_review = review_asked && in_check_query.count(id) != 0;
    const UserSpaceCall& producer = from_review ? review_call : items_call;
    if (!producer.replied) continue;
    auto meta = std::make_shared<Meta>();
    meta->no_item = true;
    meta->options = options;
    // Recorded so that the next lookup finds the review state matching; otherwise the missing item
    // would be asked for again at once.
    meta->in_review = from_review;
    meta->call_code = static_cast<uint32_t>(producer.code);
    meta->retcode = producer.retcode;
    meta->time_to_live =
        producer.retcode != 0 ? kMetaCacheRefusedLifeMs : kMetaCacheLifeMs;
    SetMetadataCache(datas.velk_id, id, meta);
  }
  if (!items_call.ok()) return kErrorUserSpaceGetWorkDetailFailed;
  // Even with this failure `out` may hold cached and published items, so filled entries do not
  // prove success.
  if (review_asked && !review_call.ok()) {
    return kErrorUserSpaceGetWorkDetailFailed;
  }
  return kSuccess;
}

// The key is the work alone, so the players share one tally. An empty list is a valid entry and
// means that no votes are known.
void Pimpl::SetVoteDetailCache(uint64_t sw_id, const VoteDetails& details) {
  uint32_t now = outside_.tick_ms();
  // GetVoteDetailCache does not age an entry stamped 0, which would then stay for good.
  if (now == 0) now = 1;
  std::lock_guard<std::mutex> hold(vote_lock_);
  VoteEntry& entry = vote_cache_[sw_id];
  entry.details = details;
  entry.stored_tick = now;
}

// On a miss `details` is left untouched. The outcome is kept in a variable so that the log line is
// written after the lock is released.
bool Pimpl::GetVoteDetailCache(uint64_t sw_id, VoteDetails* details) {
  const uint32_t now = outside_.tick_ms();
  const char* outcome = nullptr;
  {
    std::lock_guard<std::mutex> hold(vote_lock_);
    auto found = vote_cache_.find(sw_id);
    if (found == vote_cache_.end()) {
      outcome = "no cache";
    } else if (found->second.stored_tick != 0 &&
               now - found->second.stored_tick > kVoteCacheLifeMs) {
      vote_cache_.erase(found);
      outcome = "cache expired";
    } else {
      *details = found->second.details;
    }
  }
  Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][GetVoteDetailCache]%s",
      outcome != nullptr ? outcome : "cache hit");
  return outcome == nullptr;
}

// Asks the service just for the works without a cached tally. Offline it fails before touching
// `out`, even if tallies are cached.
bool Pimpl::SyncQueryVoteDetail(const std::set<uint64_t>& ids,
                                std::map<uint64_t, VoteDetails>* out) {
  if (outside_.offline()) {
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][SyncQueryVoteDetail]offline");
    return false;
  }
  GetScoreStatsRequest request;
  for (uint64_t id : ids) {
    // Indexing `out` creates an empty list for each id, so a work without votes still has an
    // entry. After a failure these empty lists remain, and callers must go by the return value.
    if (!GetVoteDetailCache(id, &(*out)[id])) request.add_sw_ids(id);
  }
  // Each tally came from the cache, so no call is made.
  if (request.sw_ids_size() == 0) return true;
  Log(kUserSpaceLogTrace, "[UserSpaceHelper][SyncQueryVoteDetail]%s",
      Dump(request).c_str());
  GetScoreStatsResponse response;
  const UserSpaceCall call = Call("GetScoreStats", request, &response);
  Log(kUserSpaceLogTrace, "[UserSpaceHelper][SyncQueryVoteDetail]%s",
      Dump(response).c_str());
  if (!call.replied) {
    Log(kUserSpaceLogError,
        "[UserSpaceHelper][SyncQueryVoteDetail]GetScoreStats invoke failed, "
        "http code = [%lu]",
        static_cast<unsigned long>(call.code));
    return false;
  }
  if (call.retcode != 0) {
    Log(kUserSpaceLogError,
        "[UserSpaceHelper][SyncQueryVoteDetail]GetScoreStats retcode != 0, "
        "retcode = [%lu]",
        static_cast<unsigned long>(call.retcode));
    return false;
  }
  std::set<uint64_t> answered;
  for (const auto& work : response.stats()) {
    if (work.retcode() != 0 || work.sw_id() == 0) continue;
    VoteDetails details;
    for (const auto& stat : work.stats()) {
      // Scores above 5 are dropped before the cast to the vote enum: of the scores 3, 5 and 7, two
      // reach the tally.
      if (stat.score() > 5) continue;
      VelkSpaceWorkVoteDetail detail;
      detail.vote_value = static_cast<EnumVelkSpaceWorkVoteValue>(stat.score());
      detail.voted_players = static_cast<int32_t>(stat.player_number());
      details.push_back(detail);
    }
    // Stores the tally even when no score was kept, so the work is not asked for again until the
    // entry expires.
    SetVoteDetailCache(work.sw_id(), details);
    (*out)[work.sw_id()] = details;
    answered.insert(work.sw_id());
  }
  // A work the answer left out has no votes, and is not asked again soon.
  for (uint64_t id : request.sw_ids()) {
    if (answered.count(id) == 0) SetVoteDetailCache(id, VoteDetails());
  }
  return true;
}

}  // namespace velk
