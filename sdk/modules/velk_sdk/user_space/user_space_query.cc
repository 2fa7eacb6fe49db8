// Queries and search of space works: the paged id calls, the conversion of
// ids into descriptors through the item cache, and the QoS record 10391.
#include <type_traits>

#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"

namespace velk {
namespace {

using Pimpl = UserSpaceBaseHelper::Pimpl;

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Building a std::string from a null pointer is undefined, so a null text becomes an empty one.
std::string TextOf(const VelkString& text) {
  const char* chars = text.c_str();
  return chars == nullptr ? std::string() : std::string(chars);
}

// Gives the posted tasks and std::find an ordinary vector, independent of the caller's array.
template <typename T>
std::vector<T> VectorOf(const VelkArray<T>& array) {
  std::vector<T> out;
  for (uint32_t i = 0; i < array.size(); ++i) out.push_back(array.Item(i));
  return out;
}

// Both paged requests: the names of their calls and log lines.
struct PageCall {
  const char* log_name;  // the method of the log lines
  const char* what;      // the call as the log lines name it
  const char* method;    // the service method
};

// Pages through [offset, end) 30 ids at a time. The event's result is that
// of the last page; a page whose ids cannot be converted ends the loop with
// failure, so a later page cannot turn it back into success.
template <typename Request, typename Response, typename Event>
void RunPages(Pimpl* pimpl, const PageCall& names, bool local_when_offline,
              const UserSpaceRequiredDatas& datas, uint64_t offset,
              uint64_t end, const VelkQueryWorkFileOptions& options,
              const UpdateMetaInternalOptions& internal,
              const std::vector<EnumVelkSpaceWorkType>& types,
              QuerySpaceWorkQos* qos, Request* request, Response* response,
              Event* event) {
  // The counter is 64 bits wide because end may be 2^32, a value that a 32-bit start could not
  // reach without wrapping. Start itself stays below end, so its cast to 32 bits loses nothing.
  for (uint64_t start = offset; start < end; start += kQueryPageSize) {
    request->set_start_index(static_cast<uint32_t>(start));
    // The last page asks for no more than is left: offset 0 and end 70 give limits of 30, 30 and
    // 10.
    request->set_limit(
        static_cast<uint32_t>(std::min<uint64_t>(end - start, kQueryPageSize)));
    Pimpl::MakeStamp(request->mutable_stamp(), datas);
    pimpl->Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][%s]%s request:\n%s",
               names.log_name, names.what, pimpl->Dump(*request).c_str());
    // The same response object serves the whole loop, so the ids of the page before must be
    // dropped first.
    response->Clear();
    UserSpaceCall call;
    bool answered_locally = false;
    // QuerySubscribedWorksLocally takes this one request type, so the branch must not be compiled
    // for the search request.
    if constexpr (std::is_same_v<Request, QuerySpaceWorkRequest>) {
      // Asked again for each page, so a listing that starts online goes on with the local list if
      // the connection is lost on the way.
      if (local_when_offline && pimpl->outside().offline()) {
        pimpl->Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][%s]offline mode",
                   names.log_name);
        call.replied = pimpl->QuerySubscribedWorksLocally(*request, response);
        answered_locally = true;
      }
    }
    if (!answered_locally) {
      call = pimpl->Call(names.method, *request, response);
      // Overwritten page by page; the record ends up with the code of the last call made.
      if (qos != nullptr) qos->invoke_result = call.code;
    }
    pimpl->Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][%s]%s response:\n%s",
               names.log_name, names.what, pimpl->Dump(*response).c_str());
    if (qos != nullptr && call.replied) qos->retcode = response->retcode();
    if (!call.replied) {
      pimpl->Log(kUserSpaceLogError,
                 "[UserSpaceBaseHelper][%s]%s invoke failed, result = [%u]",
                 names.log_name, names.what, static_cast<unsigned>(call.code));
      // Descriptors of earlier pages stay in the event, so a failed result may come with part of
      // the list.
      event->result = kFailure;
      break;
    }
    if (response->retcode() != 0) {
      pimpl->Log(kUserSpaceLogError,
                 "[UserSpaceBaseHelper][%s]%s retcode != 0, retcode = [%lu]",
                 names.log_name, names.what,
                 static_cast<unsigned long>(response->retcode()));
      event->result = kFailure;
      break;
    }
    pimpl->Log(kUserSpaceLogTrace, "[UserSpaceBaseHelper][%s]%s success",
               names.log_name, names.what);
    event->total_available_works = static_cast<int32_t>(response->total());
    event->result = kSuccess;
    // With query_total_only a single page is enough, because the first answer already brings the
    // total. An empty page means there is nothing further to fetch.
    if (options.query_total_only || response->sw_ids_size() == 0) break;
    const std::vector<uint64_t> ids(response->sw_ids().begin(),
                                    response->sw_ids().end());
    if (!pimpl->FillSpaceWorkDescriptors(datas, ids, options, internal, types,
                                         &event->spacework_descriptors)) {
      event->result = kFailure;
      break;
    }
    // A page that is not full is the last one: after 30 and then 12 ids, no third request is sent.
    // It compares the ids the service sent, not the descriptors made of them, which may be fewer.
    if (ids.size() < kQueryPageSize) break;
  }
}

// The shared front half of the three asynchronous listings: it completes the QoS record, checks
// the input and posts the query. Event decides which result the caller receives, and through it
// whether the local list may answer offline.
template <typename Event>
VelkResult QuerySpaceWorks(Pimpl* pimpl, const UserSpaceRequiredDatas& datas,
                           const VelkSpaceWorkFilter& filter, uint32_t offset,
                           uint32_t max_works, EnumVelkSpaceWorkOrderBy order,
                           const VelkQueryWorkFileOptions& options,
                           const VelkString& user_data,
                           std::shared_ptr<QuerySpaceWorkQos> qos) {
  // Filled in before the checks, so that the record of a refused query shows what was asked for.
  if (qos) {
    qos->offset = offset;
    qos->max_works = max_works;
    qos->filter = filter;
  }
  if (!datas.IsValid()) {
    pimpl->Log(kUserSpaceLogError,
               "[UserSpaceBaseHelper][QuerySpaceWorks]velk_id or game_id or "
               "userdata path or ticket is invalid.");
    pimpl->ReportRefused(qos, kErrorUserSpaceIDorUserdataPathInvalid);
    return kErrorUserSpaceIDorUserdataPathInvalid;
  }
  const uint64_t end = QueryRangeEnd(offset, max_works);
  // max_works 0 needs its own test: QueryRangeEnd(0, 0) gives 2^32, which the comparison alone
  // would take for a long range.
  if (max_works == 0 || offset >= end) {
    pimpl->ReportRefused(qos, kErrorInvalidParam);
    return kErrorInvalidParam;
  }
  auto self = pimpl->shared_from_this();
  // Captured by value, since the caller's filter, options and text may be gone when the task runs;
  // self keeps the Pimpl alive until then.
  pimpl->outside().post([self, datas, filter, offset, end, order, options,
                         user_data, qos] {
    // The null event at the end tells the query to create its own and fire it when done.
    RunSpaceWorkQuery<Event>(self.get(), datas, filter, offset, end, order,
                             options, user_data, qos,
                             UpdateMetaInternalOptions::DetailOnly(), nullptr);
  });
  return kSuccess;
}

void LogListing(Pimpl* pimpl, const char* method, uint32_t offset,
                uint32_t max_works, EnumVelkSpaceWorkType type,
                const VelkQueryWorkFileOptions& options) {
  pimpl->Log(kUserSpaceLogTrace,
             "[UserSpaceBaseHelper][%s]offset=%u, max_works=%u, type=%d, "
             "with_url=%s, with_desc=%s",
             method, offset, max_works, static_cast<int>(type),
             TrueFalse(options.with_url), TrueFalse(options.with_description));
}

}  // namespace

// Gives the index after the last wanted one, at most 2^32 because the request's start index has 32
// bits. Offset 10 and 20 works end at 30; offset 4294967290 and 100 works end at 4294967296
// instead of wrapping to 94.
uint64_t QueryRangeEnd(uint32_t offset, uint32_t max_works) {
  const uint64_t end = uint64_t{offset} + max_works;
  constexpr uint64_t kLimit = uint64_t{1} << 32;
  return end == 0 || end > kLimit ? kLimit : end;
}

// Builds the request from the filter, pages through the range and reports the QoS record. With a
// given event it fills that one and leaves it to the caller; with null it creates an event and
// fires it. It blocks on the service calls, so the asynchronous listings run it as a posted task.
template <typename Event>
VelkResult RunSpaceWorkQuery(Pimpl* pimpl, const UserSpaceRequiredDatas& datas,
                             const VelkSpaceWorkFilter& filter, uint64_t offset,
                             uint64_t end, EnumVelkSpaceWorkOrderBy order,
                             const VelkQueryWorkFileOptions& options,
                             const VelkString& user_data,
                             std::shared_ptr<QuerySpaceWorkQos> qos,
                             const UpdateMetaInternalOptions& internal,
                             Event* given) {
  // Done before the paging, because an offline page of the subscribed works is answered from this
  // list.
  pimpl->RefreshSubscriptionList(datas);
  QuerySpaceWorkRequest request;
  for (uint32_t i = 0; i < filter.type.size(); ++i) {
    request.add_type(static_cast<SpaceWorkType>(filter.type.Item(i)));
  }
  for (uint32_t i = 0; i < filter.creator_list.size(); ++i) {
    request.add_creator_ids(filter.creator_list.Item(i).id);
  }
  for (uint32_t i = 0; i < filter.subscriber_list.size(); ++i) {
    request.add_subscribe_ids(filter.subscriber_list.Item(i).id);
  }
  for (uint32_t i = 0; i < filter.collector_list.size(); ++i) {
    request.add_favorite_ids(filter.collector_list.Item(i).id);
  }
  for (uint32_t i = 0; i < filter.classes.size(); ++i) {
    request.add_classes(static_cast<WorkFileClass>(filter.classes.Item(i)));
  }
  request.set_game_id(datas.game_id);
  request.set_order(static_cast<SpaceWorkOrderBy>(order));
  QuerySpaceWorkResponse response;
  // A new event is handed over to fire_event below and not deleted here.
  Event* event = given != nullptr ? given : new Event();
  event->velk_id = datas.velk_id;
  event->game_id = datas.game_id;
  event->user_data = user_data;
  // The event id decides whether local answers are allowed: they are for the player's subscribed
  // works and not for favourites or free queries, which the local list cannot answer.
  RunPages(pimpl, {"SyncQuerySpaceWorks", "QuerySpaceWork", "QuerySpaceWork"},
           Event::kInternalVelkEventEventId ==
               kVelkEventUserSpaceGetMySubscribedWorksResult,
           datas, offset, end, options, internal, VectorOf(filter.type),
           qos.get(), &request, &response, event);
  if (qos) {
    qos->success = event->result == kSuccess;
    qos->result = event->result;
    pimpl->ReportFinished(qos);
  }
  // Read before the event is fired, since it may no longer exist after that.
  const VelkResult result = event->result;
  if (given == nullptr)
    pimpl->outside().fire_event(event->get_event_id(), event);
  return result;
}

// The template's body is in this source file, so the synchronous list in user_space_pimpl.cc links
// against this instantiation. Using another event type from a different file takes a further one
// here.
template VelkResult RunSpaceWorkQuery(
    Pimpl*, const UserSpaceRequiredDatas&, const VelkSpaceWorkFilter&, uint64_t,
    uint64_t, EnumVelkSpaceWorkOrderBy, const VelkQueryWorkFileOptions&,
    const VelkString&, std::shared_ptr<QuerySpaceWorkQos>,
    const UpdateMetaInternalOptions&,
    velk_event::AsyncGetMySubscribedWorksResult*);
template VelkResult RunSpaceWorkQuery(
    Pimpl*, const UserSpaceRequiredDatas&, const VelkSpaceWorkFilter&, uint64_t,
    uint64_t, EnumVelkSpaceWorkOrderBy, const VelkQueryWorkFileOptions&,
    const VelkString&, std::shared_ptr<QuerySpaceWorkQos>,
    const UpdateMetaInternalOptions&,
    velk_event::AsyncGetMyFavoritesWorksResult*);
template VelkResult RunSpaceWorkQuery(
    Pimpl*, const UserSpaceRequiredDatas&, const VelkSpaceWorkFilter&, uint64_t,
    uint64_t, EnumVelkSpaceWorkOrderBy, const VelkQueryWorkFileOptions&,
    const VelkString&, std::shared_ptr<QuerySpaceWorkQos>,
    const UpdateMetaInternalOptions&, velk_event::AsyncQuerySpaceWorksResult*);

// Closes the record of a query that ended before a task was posted. A null record is allowed here
// but not in ReportFinished.
void Pimpl::ReportRefused(const std::shared_ptr<QuerySpaceWorkQos>& qos,
                          VelkResult result) {
  if (!qos) return;
  qos->success = false;
  qos->result = result;
  ReportFinished(qos);
}

// Needs start_tick to be set already, which the entry methods do right after creating the record.
// The elapsed time of a posted query therefore includes its wait in the task pool.
void Pimpl::ReportFinished(const std::shared_ptr<QuerySpaceWorkQos>& qos) {
  qos->elapsed_ms = outside_.tick_ms() - qos->start_tick;
  outside_.report_qos(qos->ToRecord());
}

VelkResult Pimpl::AsyncQuerySpaceWorks(const UserSpaceRequiredDatas& datas,
                                       const VelkSpaceWorkFilter& filter,
                                       uint32_t offset, uint32_t max_works,
                                       EnumVelkSpaceWorkOrderBy order,
                                       const VelkQueryWorkFileOptions& options,
                                       const VelkString& user_data) {
  // Comes before the QoS record is created, so a query refused for being offline is not reported.
  if (outside_.offline()) {
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][AsyncQuerySpaceWorks]offline");
    return kUserSpaceOffline;
  }
  auto qos = std::make_shared<QuerySpaceWorkQos>();
  qos->start_tick = outside_.tick_ms();
  Log(kUserSpaceLogTrace,
      "[UserSpaceBaseHelper][AsyncQuerySpaceWorks]offset=%u, max_works=%u, "
      "order=%d, subscribed_ids_size=%u, creator_ids_size=%u, "
      "favorite_ids_size=%u, type_size=%u, with_url=%s, with_desc=%s",
      offset, max_works, static_cast<int>(order), filter.subscriber_list.size(),
      filter.creator_list.size(), filter.collector_list.size(),
      filter.type.size(), TrueFalse(options.with_url),
      TrueFalse(options.with_description));
  qos->kind = SpaceWorkQueryKind::kQuery;
  return QuerySpaceWorks<velk_event::AsyncQuerySpaceWorksResult>(
      this, datas, filter, offset, max_works, order, options, user_data, qos);
}

VelkResult Pimpl::AsyncGetMySubscribedWorks(
    const UserSpaceRequiredDatas& datas, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkType type, const VelkQueryWorkFileOptions& options,
    const VelkString& user_data) {
  // Not refused offline: the platform's local list answers then.
  auto qos = std::make_shared<QuerySpaceWorkQos>();
  qos->start_tick = outside_.tick_ms();
  qos->kind = SpaceWorkQueryKind::kSubscribed;
  LogListing(this, "AsyncGetMySubscribedWorks", offset, max_works, type,
             options);
  VelkSpaceWorkFilter filter;
  // The listing is an ordinary query with the player as the one subscriber and a single type.
  filter.subscriber_list.push_back(VelkID(datas.velk_id));
  filter.type.push_back(type);
  // Sorted by creation time, whereas the synchronous list asks for the last update time, so the
  // same offset may name different works in the two.
  return QuerySpaceWorks<velk_event::AsyncGetMySubscribedWorksResult>(
      this, datas, filter, offset, max_works, kVelkSpaceWorkOrderByCreateTime,
      options, user_data, qos);
}

VelkResult Pimpl::AsyncGetMyFavoritesWorks(
    const UserSpaceRequiredDatas& datas, uint32_t offset, uint32_t max_works,
    EnumVelkSpaceWorkType type, const VelkQueryWorkFileOptions& options,
    const VelkString& user_data) {
  // Refused offline, unlike the subscribed works: the local list holds subscriptions and knows
  // nothing of favourites.
  if (outside_.offline()) {
    Log(kUserSpaceLogInfo,
        "[UserSpaceBaseHelper][AsyncGetMyFavoritesWorks]offline");
    return kUserSpaceOffline;
  }
  auto qos = std::make_shared<QuerySpaceWorkQos>();
  qos->start_tick = outside_.tick_ms();
  qos->kind = SpaceWorkQueryKind::kFavorites;
  LogListing(this, "AsyncGetMyFavoritesWorks", offset, max_works, type,
             options);
  VelkSpaceWorkFilter filter;
  // The player goes into the collector list, which becomes favorite_ids in the request; this is
  // what sets the query apart from the subscribed one.
  filter.collector_list.push_back(VelkID(datas.velk_id));
  filter.type.push_back(type);
  return QuerySpaceWorks<velk_event::AsyncGetMyFavoritesWorksResult>(
      this, datas, filter, offset, max_works, kVelkSpaceWorkOrderByCreateTime,
      options, user_data, qos);
}

// Turns one page of ids into descriptors and appends them to out, which may already hold earlier
// pages. It returns false when out is null or the metadata cannot be brought up to date; a single
// work without data is left out and does not fail the page.
bool Pimpl::FillSpaceWorkDescriptors(
    const UserSpaceRequiredDatas& datas, const std::vector<uint64_t>& ids,
    const VelkQueryWorkFileOptions& options,
    const UpdateMetaInternalOptions& internal,
    const std::vector<EnumVelkSpaceWorkType>& types,
    VelkArray<VelkSpaceWorkDescriptor>* out) {
  if (out == nullptr) return false;
  // The set removes duplicates for the metadata lookup. The loop below still walks the ids
  // themselves, so the descriptors keep the order the service gave.
  const std::set<uint64_t> id_set(ids.begin(), ids.end());
  SpaceWorkMetaMap metas;
  if (UpdateMetadata(datas, id_set, internal, &metas) != kSuccess) {
    return false;
  }
  for (uint64_t id : ids) {
    auto found = metas.find(id);
    if (found == metas.end() || !found->second || found->second->no_item) {
      continue;
    }
    const SpaceWorkItem& item = found->second->item;
    // An empty type list lets all types through. Otherwise the type in the metadata decides, so a
    // work the service listed can still be dropped here.
    if (!types.empty() && std::find(types.begin(), types.end(),
                                    static_cast<EnumVelkSpaceWorkType>(
                                        item.type())) == types.end()) {
      continue;
    }
    VelkSpaceWorkDescriptor descriptor;
    descriptor.id = SpaceWorkID(item.sw_id());
    if (item.has_name()) descriptor.name = VelkString(item.name().c_str());
    if (options.with_url) {
      // Empty when the formatted address does not fit the page address limit.
      descriptor.detail_url = VelkString(
          FormatSpaceWorkDetailPageUrl(datas.game_id, item.sw_id()).c_str());
    }
    if (options.with_description && item.has_detail() &&
        item.detail().has_description()) {
      descriptor.description = VelkString(item.detail().description().c_str());
    }
    if (options.with_preview_url && item.has_preview_url()) {
      descriptor.preview_url = VelkString(item.preview_url().c_str());
    }
    if (options.with_uploader_ids) {
      for (uint64_t creator : item.creator_velk_ids()) {
        descriptor.uploader_ids.push_back(VelkID(creator));
      }
    }
    out->push_back(descriptor);
  }
  if (options.with_vote_detail) {
    std::map<uint64_t, VoteDetails> votes;
    // One request covers the whole page. If it fails, the descriptors go out without votes and the
    // page still counts as a success.
    if (SyncQueryVoteDetail(id_set, &votes)) {
      // Walks the descriptors of earlier pages too; the ones whose ids are not in this page's
      // answer are passed over.
      for (uint32_t i = 0; i < out->size(); ++i) {
        auto found = votes.find(out->Item(i).id.id);
        if (found == votes.end()) continue;
        VelkArray<VelkSpaceWorkVoteDetail>& target = out->Item(i).vote_details;
        // An id from an earlier page may come up again, and without the clear its votes would be
        // listed twice.
        target.clear();
        for (const auto& detail : found->second) target.push_back(detail);
      }
    }
  }
  return true;
}

// Checks the search filter, records it for QoS and posts the search. A return of kSuccess says
// that the task is queued; the works come with the event.
VelkResult Pimpl::AsyncSearchSpaceWork(
    const UserSpaceRequiredDatas& datas,
    const VelkSpaceWorkSearchFilter& filter,
    const VelkQueryWorkFileOptions& options,
    const VelkArray<EnumVelkSpaceWorkType>& types, uint32_t offset,
    uint32_t max_works, const VelkString& user_data) {
  if (outside_.offline()) {
    Log(kUserSpaceLogTrace,
        "[UserSpaceBaseHelper][AsyncSearchSpaceWork]offline");
    return kUserSpaceOffline;
  }
  auto qos = std::make_shared<QuerySpaceWorkQos>();
  qos->start_tick = outside_.tick_ms();
  const std::string text = TextOf(filter.search_text);
  Log(kUserSpaceLogTrace,
      "[UserSpaceBaseHelper][AsyncSearchSpaceWork]text=%s, inc_tags_size=%u, "
      "exc_tags_size=%u, inc_meta_size=%u, exc_meta_size=%u, "
      "match_all_meta=%s, offset=%u, max_works=%u, type_size=%u",
      text.c_str(), filter.required_tags.size(), filter.excluded_tags.size(),
      filter.required_metadata.size(), filter.excluded_metadata.size(),
      TrueFalse(filter.match_all_required_metadata), offset, max_works,
      types.size());
  qos->kind = SpaceWorkQueryKind::kSearch;
  qos->offset = offset;
  qos->max_works = max_works;
  qos->search_text = text;
  // The record has no separate place for the searched types, so they are put into its filter.
  qos->filter.type = types;
  qos->required_tags = filter.required_tags.size();
  qos->excluded_tags = filter.excluded_tags.size();
  qos->required_metadata = filter.required_metadata.size();
  qos->excluded_metadata = filter.excluded_metadata.size();
  qos->match_all = filter.match_all_required_metadata;
  const uint64_t end = QueryRangeEnd(offset, max_works);
  // The checks run in a fixed order and the first that applies sets the code. A filter with an
  // overlong text and an overlong tag list is thus refused for the list, before the text is looked
  // at.
  VelkResult refusal = kSuccess;
  const bool lists_empty = qos->required_tags == 0 && qos->excluded_tags == 0 &&
                           qos->required_metadata == 0 &&
                           qos->excluded_metadata == 0;
  if (text.empty() && lists_empty) {
    // At least one criterion is needed: a text, a tag or a metadata pair. Types alone do not make
    // a search.
    refusal = kErrorInvalidParam;
  } else if (qos->required_tags > kSearchListMaxEntries ||
             qos->excluded_tags > kSearchListMaxEntries ||
             qos->required_metadata > kSearchListMaxEntries ||
             qos->excluded_metadata > kSearchListMaxEntries) {
    refusal = kUserSpaceFilterOverLimit;
  } else if (qos->required_metadata == 0 &&
             filter.match_all_required_metadata) {
    // Matching all required metadata has no meaning when none is given. The text "map" with this
    // flag and no pairs is refused here.
    refusal = kErrorInvalidParam;
  } else if (text.size() > kSearchTextMaxBytes) {
    // The limit counts bytes, so a UTF-8 letter such as é uses up two.
    refusal = kUserSpaceFilterOverLimit;
  } else if (max_works == 0 || offset >= end) {
    refusal = kErrorInvalidParam;
  }
  if (refusal != kSuccess) {
    // All refusals leave through this one place, so each is reported exactly once.
    ReportRefused(qos, refusal);
    return refusal;
  }
  auto self = shared_from_this();
  // Converted here, so the task owns its list and RunPages can hand it on for the type check.
  const std::vector<EnumVelkSpaceWorkType> type_list = VectorOf(types);
  outside_.post(
      [self, datas, filter, options, type_list, offset, end, user_data, qos] {
        self->SyncSearchSpaceWork(datas, filter, options, type_list, offset,
                                  end, user_data, qos);
      });
  return kSuccess;
}

// Runs on the task pool: builds the search request once, lets RunPages move it from page to page,
// then reports and fires the event. The qos must not be null, as it is used unchecked;
// AsyncSearchSpaceWork creates one for each search.
void Pimpl::SyncSearchSpaceWork(const UserSpaceRequiredDatas& datas,
                                const VelkSpaceWorkSearchFilter& filter,
                                const VelkQueryWorkFileOptions& options,
                                const std::vector<EnumVelkSpaceWorkType>& types,
                                uint64_t offset, uint64_t end,
                                const VelkString& user_data,
                                std::shared_ptr<QuerySpaceWorkQos> qos) {
  QuerySpaceWorkByFuzzyRequest request;
  const std::string text = TextOf(filter.search_text);
  // The match field goes along with a text. Without one, the search rests on tags and metadata.
  if (!text.empty()) {
    request.set_text(text);
    request.add_match_fields(SPACE_WORK_FUZZY_MATCH_FIELD_NAME);
  }
  request.set_game_id(datas.game_id);
  for (EnumVelkSpaceWorkType type : types) {
    request.add_type(static_cast<SpaceWorkType>(type));
  }
  // mutable_tags() creates the submessage, so it is touched only when there are tags; otherwise
  // the request goes out without a tag filter.
  if (filter.required_tags.size() != 0 || filter.excluded_tags.size() != 0) {
    SpaceWorkTagFilter* tags = request.mutable_tags();
    for (uint32_t i = 0; i < filter.required_tags.size(); ++i) {
      tags->add_required_tags(TextOf(filter.required_tags.Item(i)));
    }
    for (uint32_t i = 0; i < filter.excluded_tags.size(); ++i) {
      tags->add_excluded_tags(TextOf(filter.excluded_tags.Item(i)));
    }
  }
  // Unlike the tags, this submessage is sent even when both lists are empty, since it also carries
  // the match-all flag.
  SpaceWorkMetaDataFilter* metadatas = request.mutable_metadatas();
  // Copies the pairs in order and keeps repeated keys, so several values for one key all reach the
  // service.
  auto add_pairs = [](const VelkArray<VelkKeyValue>& pairs,
                      google::protobuf::RepeatedPtrField<CommonKeyValue>* to) {
    for (uint32_t i = 0; i < pairs.size(); ++i) {
      CommonKeyValue* pair = to->Add();
      pair->set_key(TextOf(pairs.Item(i).key));
      pair->set_value(TextOf(pairs.Item(i).value));
    }
  };
  add_pairs(filter.required_metadata, metadatas->mutable_required_metadatas());
  add_pairs(filter.excluded_metadata, metadatas->mutable_excluded_metadatas());
  metadatas->set_match_all_required_metadatas(
      filter.match_all_required_metadata);
  QuerySpaceWorkByFuzzyResponse response;
  auto* event = new velk_event::AsyncSearchSpaceWorksResult();
  event->velk_id = datas.velk_id;
  event->game_id = datas.game_id;
  event->user_data = user_data;
  // The false rules out local answers: the local list has no names, tags or metadata to search in.
  RunPages(this,
           {"SyncSearchSpaceWork", "SearchSpaceWork", "QuerySpaceWorkByFuzzy"},
           false, datas, offset, end, options,
           UpdateMetaInternalOptions::DetailOnly(), types, qos.get(), &request,
           &response, event);
  qos->success = event->result == kSuccess;
  qos->result = event->result;
  // Reported before the event goes out, so the measured time leaves out its delivery.
  ReportFinished(qos);
  // Fired after a failure as well, because the caller was told kSuccess when the task was queued
  // and learns the real result here.
  outside_.fire_event(event->get_event_id(), event);
}

}  // namespace velk
