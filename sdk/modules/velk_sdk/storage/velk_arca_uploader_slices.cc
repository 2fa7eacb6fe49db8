// The sliced path of the uploader: announce the file with every slice's
// running SHA-1 state, ask which slices the store holds, send the missing
// ones two at a time over one multi handle, and close the upload.
#include <cinttypes>
#include <cstdio>

#include "sdk/common/velk_cfg.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader_pimpl.h"
#include "sdk/modules/velk_share/service/curl_easy.h"

namespace velk {
namespace {

// Counts restarts, not attempts: a slice is sent at most four times.
constexpr int kSliceRetries = 3;
// Short, so that a cancel or the pool's stop ends the slices promptly.
constexpr int kWaitMs = service::kStopCheckMs;
// libcurl ends a transfer with a timeout once it stays below 8 bytes per second for 20 seconds. A
// slow slice that keeps moving is not cut off by this pair. Both are long because curl_easy_setopt
// reads its number arguments as long.
constexpr long kLowSpeedBytes = 8;
constexpr long kLowSpeedSeconds = 20;
// One more than kMaxJsonInteger. From here on neighbouring integers can share one double, so
// offsets must stay below it to be written exactly.
constexpr uint64_t kTwoTo53 = 9007199254740992ull;

// "%#.16g" with the trailing zeros cut down to one digit after the point.
std::string RealText(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%#.16g", value);
  std::string out(text);
  const size_t point = out.find('.');
  // Text with an exponent is left alone, since cutting zeros from its end could remove digits of
  // the exponent.
  if (point != std::string::npos && out.find('e') == std::string::npos) {
    size_t last = out.find_last_not_of('0');
    // If the zeros reach back to the point, one of them is kept. In "1048576.000000000" the point
    // is at index 7, so last becomes 8 and the cut starts at 9.
    if (last == point) ++last;
    out.erase(last + 1);
  }
  return out;
}

// Adds the quotes and escapes what JSON needs escaped; the empty indentation keeps the result on
// one line.
std::string JsonString(const std::string& text) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, Json::Value(text));
}

}  // namespace

// The handle goes first because it may still refer to the form and the headers. The two libcurl
// free functions accept null, so a half-built request can be destroyed as well. The handle must
// have left its multi handle before this runs. The byte buffer is a member and is released after
// this body.
RequestInfo::~RequestInfo() {
  if (handle != nullptr) curl_easy_cleanup(handle);
  curl_mime_free(form);
  curl_slist_free_all(header_list);
}

// Counts the slices the store already held as done. For a 3 MiB file with 1 MiB held, the first
// slice sent reports 3145728 - 2097152 + 1048576 = 2097152 bytes.
void SliceUploadContext::ReportProgress() {
  if (auto l = listener.lock()) {
    l->OnProgress(file_size, file_size - bytes_to_send + bytes_sent, owner);
  }
}

// Has three outcomes: false for a failure, true with need set when slices may have to be sent, and
// true with need cleared when the store already has the file.
bool ArcaUploader::Pimpl::UploadInit(const UploadContext& context,
                                     const SliceShaList& slices, bool* need) {
  VELK_LOGF_TRACE("[ArcaUploader][UploadFile]UploadInit");
  *need = true;
  // Built by hand so that the offsets keep their real form. One element looks like
  // {"datalen":1048576,"datasha":"...","offset":0.0}.
  std::string parts = "[";
  for (const auto& [offset, slice] : slices) {
    if (offset >= kTwoTo53) {
      ReportError("[ArcaUploader][UploadInit]offset > 2^53");
      SetCode(kArcaBeyondLimits);
      return false;
    }
    // The opening bracket alone has size 1, so the first element gets no comma before it.
    if (parts.size() > 1) parts += ",";
    parts += "{\"datalen\":" + std::to_string(slice.length) +
             ",\"datasha\":" + JsonString(slice.digest) +
             ",\"offset\":" + RealText(static_cast<double>(offset)) + "}";
  }
  parts += "]\n";

  ArcaRequest request;
  request.url = context.destination_url;
  request.headers["Content-Type"] = "multipart/form-data";
  request.SetField("filesize", context.file_size);
  request.SetField("op", "upload_slice_init");
  request.SetField("sha", context.sha);
  request.SetField("slice_size", static_cast<uint64_t>(context.slice_size));
  request.SetField("uploadparts", parts);
  request.SetAuthorization(ticket_);
  request.post = true;
  if (!SimpleRequest(&request)) {
    ReportError("[ArcaUploader][UploadInit]first request failed");
    return false;
  }
  // Slices from an earlier attempt may be in the store. Returning with need set leads to
  // QueryUploadDataList, which finds out which ones.
  if (request.response_code == -4019) {
    VELK_LOGF_TRACE("[ArcaUploader][UploadInit]havn't finished upload");
    return true;
  }
  if (request.response_code == -4020 || request.response_code == -177) {
    VELK_LOGF_TRACE(
        "[ArcaUploader][UploadInit]different file in cloud, replace it");
    // The same request goes out again with this one field added, so the slice list is not rebuilt.
    request.SetField("insertOnly", "0");
    // The first SimpleRequest may have renewed the ticket, so the header is set again from the
    // member.
    request.SetAuthorization(ticket_);
    if (!SimpleRequest(&request)) {
      ReportError("[ArcaUploader][UploadInit]replace request failed");
      return false;
    }
  }
  // Read only now, so that it belongs to the second reply if there was one. A reply without a
  // session offers nothing to continue, which counts as already stored.
  const Json::Value data = request.Data();
  if (!data.isObject() || !data.isMember("session") ||
      request.response_code == -4018) {
    VELK_LOGF_TRACE("[ArcaUploader][UploadInit]uploaded before, just success");
    *need = false;
  }
  return true;
}

// On entry the map holds all slices of the file; on success with need set it holds only those to
// send, and the context has their ranges, their total and the session. The caller passes a copy
// because entries are erased.
bool ArcaUploader::Pimpl::QueryUploadDataList(const std::string& url,
                                              SliceShaList* slices,
                                              SliceUploadContext* slice_context,
                                              bool* need) {
  VELK_LOGF_TRACE("[ArcaUploader][UploadFile]QueryUploadDataList");
  *need = true;
  ArcaRequest request;
  request.url = url;
  request.headers["Content-Type"] = "multipart/form-data";
  request.SetField("op", "upload_slice_list");
  request.SetAuthorization(ticket_);
  request.post = true;
  if (!SimpleRequest(&request)) {
    ReportError("[ArcaUploader][QueryUploadDataList]request failed");
    return false;
  }
  const Json::Value data = request.Data();
  if (!data.isObject() || !data.isMember("session")) {
    VELK_LOGF_TRACE(
        "[ArcaUploader][QueryUploadDataList]uploaded before, just success");
    *need = false;
    return true;
  }
  // If the key is absent this is a null value and the loop is skipped, so all slices are sent.
  const Json::Value& listed = data["listparts"];
  if (listed.isArray() || listed.isObject()) {
    for (const Json::Value& element : listed) {
      // jsoncpp throws when asked for a number from a value that can't give one, so the types are
      // checked before asDouble. One malformed element fails the whole upload.
      if (!element.isObject() || !element.isMember("datalen") ||
          !element.isMember("offset") || !element["datalen"].isNumeric() ||
          !element["offset"].isNumeric()) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        ReportError(
            "[ArcaUploader][QueryUploadDataList]list_parts had invalid "
            "element %s",
            Json::writeString(writer, element).c_str());
        SetCode(kArcaBadSliceList);
        return false;
      }
      const double length = element["datalen"].asDouble();
      const double offset = element["offset"].asDouble();
      if (length > static_cast<double>(kMaxJsonInteger) ||
          offset > static_cast<double>(kMaxJsonInteger)) {
        ReportError(
            "[ArcaUploader][QueryUploadDataList]datalen or offset bigger "
            "than kMaxJsonInteger");
        SetCode(kArcaBeyondLimits);
        return false;
      }
      // Must come before the cast to unsigned, which is undefined for negative values. Skipping
      // erases nothing, so the slice concerned is sent.
      if (offset < 0 || length < 0) continue;
      // A slice the store holds with another length is not the one we
      // announced: it goes again.
      auto slice = slices->find(static_cast<uint64_t>(offset));
      // A listed length of 1048576 removes an announced slice of 1048576 bytes at that offset; a
      // listed 524288 leaves it to be sent whole.
      if (slice != slices->end() &&
          static_cast<double>(slice->second.length) == length) {
        slices->erase(slice);
      }
    }
  }
  // The map is ordered by offset, so the slices are sent in file order. With 1048576 and 524288
  // bytes left, bytes_to_send becomes 1572864, the base for ReportProgress.
  for (const auto& [offset, slice] : *slices) {
    slice_context->slices.push_back({slice.length, offset});
    slice_context->bytes_to_send += slice.length;
  }
  const Json::Value& session = data["session"];
  slice_context->session = session.isString() ? session.asString() : "";
  return true;
}

// Builds one slice request but does not start it. The result owns everything the transfer uses,
// and an early null return frees what was built so far, the buffer included. libcurl keeps
// pointers into the object, so it lives on the heap and only its unique_ptr moves.
std::unique_ptr<RequestInfo> ArcaUploader::Pimpl::GetSliceCurlHandle(
    const UploadContext& context, std::unique_ptr<char[]> buffer,
    const SliceRange& slice, const std::string& session) {
  auto info = std::make_unique<RequestInfo>();
  info->handle = curl_easy_init();
  if (info->handle == nullptr) {
    ReportError("[ArcaUploader][GetSliceCurlHandle]curl_easy_init return null");
    return nullptr;
  }
  info->url = context.destination_url;
  info->buffer = std::move(buffer);
  info->length = slice.length;
  info->offset = slice.offset;
  info->header_list = BuildArcaHeaders(
      {{"Content-Type", "multipart/form-data"}, {"Expect", ""}});
  info->form = curl_mime_init(info->handle);
  if (info->form == nullptr) {
    ReportError("[ArcaUploader][GetSliceCurlHandle]curl_easy_init return null");
    return nullptr;
  }
  const std::pair<const char*, std::string> fields[] = {
      {"offset", std::to_string(slice.offset)},
      {"op", "upload_slice_data"},
      {"session", session},
      {"sha", context.sha},
  };
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(info->form);
    if (part == nullptr) return nullptr;
    curl_mime_name(part, name);
    // libcurl copies the name and the value, so the local array may go away on return.
    curl_mime_data(part, value.data(), value.size());
  }
  // The slice itself is not copied: the source points into the buffer, and both stay in info for
  // as long as the handle does.
  info->source = {info->buffer.get(), static_cast<size_t>(info->length), 0};
  if (!AddFileContentPart(info->form, &info->source)) return nullptr;

  CURL* h = info->handle;
  const std::string& proxy = VelkCfg::Instance()->GetHttpProxy();
  if (!proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(h, CURLOPT_URL, info->url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, info->header_list);
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  service::SetTrustOptions(h);
  // Limits the handle to these two schemes; a destination with another one fails in libcurl.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Makes the request a POST. The form still belongs to info and must outlive the transfer.
  curl_easy_setopt(h, CURLOPT_MIMEPOST, info->form);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendArcaResponse);
  // The reply collects in info, where PerformMutilCurl reads it once the transfer has ended.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &info->response);
  return info;
}

// Judges the reply to one slice. It sets no result code, because the caller may still send the
// slice again. The error text it leaves stays even if that retry succeeds, so the result code and
// not the text tells the outcome.
bool ArcaUploader::Pimpl::CheckArcaRspJson(const std::string& response,
                                           Json::Value* data, int32_t* code) {
  Json::Value root;
  switch (ReadArcaReply(response, &root, code)) {
    case ArcaReplyShape::kNotJson:
      ReportError("[ArcaUploader][CheckArcaRspJson]rsp is not json %s",
                  ArcaReplyForLog(response).c_str());
      return false;
    case ArcaReplyShape::kNoCode:
      ReportError("[ArcaUploader][CheckArcaRspJson]rsp had no retcode");
      return false;
    case ArcaReplyShape::kHasCode:
      break;
  }
  VELK_LOGF_TRACE("[ArcaUploader][CheckArcaRspJson]rsp %s",
                  ArcaReplyForLog(response).c_str());
  // Success without a data member gives an empty object, so the caller can look up keys either
  // way.
  if (*code == 0) {
    *data =
        root.isMember("data") ? root["data"] : Json::Value(Json::objectValue);
    return true;
  }
  // UploadInit takes this code for an upload not yet finished, which is no failure for a single
  // slice; the data output is left untouched.
  if (*code == -4019) return true;
  ReportError("[ArcaUploader][CheckArcaRspJson]code = %d", *code);
  return false;
}

// Drives the transfers in the map until one has been accepted, or all of them if drain is set.
// Accepted slices are detached and erased here. On false the rest stay in the map, still attached
// to the multi handle, and SendFileSlice cleans them up.
bool ArcaUploader::Pimpl::PerformMutilCurl(
    std::map<CURL*, std::unique_ptr<RequestInfo>>* transfers, CURLM* multi,
    SliceUploadContext* slice_context, bool drain) {
  // Taken once at entry as the mark to get below: with two transfers in flight the call returns
  // when the map is down to one or none.
  const int in_flight = static_cast<int>(transfers->size());
  const std::atomic<bool>* cancel = slice_context->cancel;
  for (;;) {
    int running = 0;
    CURLMcode run = curl_multi_perform(multi, &running);
    // An older libcurl asks with this code to be called again at once; current ones don't return
    // it.
    while (run == CURLM_CALL_MULTI_PERFORM) {
      if (Canceled(cancel)) {
        VELK_LOGF_TRACE(
            "[ArcaUploader][PerformMutilCurl]canceled in "
            "CURLM_CALL_MULTI_PERFORM");
        SetCode(kArcaCanceled);
        return false;
      }
      run = curl_multi_perform(multi, &running);
    }
    // Tested before the result of the run, so a cancel is recorded as a cancel even if libcurl
    // failed at the same moment.
    if (Canceled(cancel)) {
      VELK_LOGF_TRACE("[ArcaUploader][SendFileSlice]canceled before wait");
      SetCode(kArcaCanceled);
      return false;
    }
    if (run != CURLM_OK) {
      VELK_LOGF_TRACE(
          "[ArcaUploader][SendFileSlice]curl_multi_perform return %u",
          static_cast<unsigned>(run));
      SetCode(kArcaTransferFailed);
      return false;
    }
    // A transfer that ended in this run leaves no socket to wake a wait:
    // its answer is read first, or the wait would sit out its whole limit.
    // The poll form sleeps until a socket or libcurl's own timer wants
    // attention, also when no socket is open yet, so it never spins and
    // needs no pause of its own between slices.
    int descriptors = 0;
    // With two slices in the map and one still running, the poll is skipped and the finished one
    // is read right away.
    CURLMcode wait =
        running < static_cast<int>(transfers->size())
            ? CURLM_OK
            : curl_multi_poll(multi, nullptr, 0, kWaitMs, &descriptors);
    if (wait != CURLM_OK) {
      VELK_LOGF_TRACE("[ArcaUploader][SendFileSlice]curl_multi_wait return %u",
                      static_cast<unsigned>(wait));
      SetCode(kArcaTransferFailed);
      return false;
    }
    if (Canceled(cancel)) {
      VELK_LOGF_TRACE("[ArcaUploader][SendFileSlice]canceled after wait");
      SetCode(kArcaCanceled);
      return false;
    }
    int queued = 0;
    // One run can finish several transfers, so the queue is read until it is empty.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (Canceled(cancel)) {
        VELK_LOGF_TRACE(
            "[ArcaUploader][SendFileSlice]canceled after read info");
        SetCode(kArcaCanceled);
        return false;
      }
      if (message->msg != CURLMSG_DONE) continue;
      // The message is no longer valid once its handle is removed from the multi handle, so the
      // handle and the result are copied out before a restart or removal.
      CURL* handle = message->easy_handle;
      if (handle == nullptr) {
        ReportError(
            "[ArcaUploader][PerformMutilCurl]curl_multi_info_read gives empty "
            "easy_handle");
        SetCode(kArcaTransferMapBroken);
        return false;
      }
      auto found = transfers->find(handle);
      if (found == transfers->end()) {
        ReportError(
            "[ArcaUploader][PerformMutilCurl]can not find request_info");
        SetCode(kArcaTransferMapBroken);
        return false;
      }
      if (!found->second) {
        ReportError("[ArcaUploader][PerformMutilCurl]request_info = NULL");
        SetCode(kArcaTransferMapBroken);
        return false;
      }
      RequestInfo& info = *found->second;
      const CURLcode result = message->data.result;
      VELK_LOGF_TRACE("[ArcaUploader][PerformMutilCurl]offset %" PRIu64
                      ", datalen %" PRIu64,
                      info.offset, info.length);
      // Saved before the outcome is known, because a restart clears the slice's own copy. An
      // accepted slice leaves its reply here too, so a non-empty response does not by itself mean
      // failure.
      failed_response_ = info.response;
      // Taking a finished handle out and adding it again makes libcurl run it anew with the same
      // options. The reply is emptied first, since the write callback appends. The slice stays in
      // the map, so the loop goes on waiting for it.
      auto restart = [&] {
        info.response.clear();
        curl_multi_remove_handle(multi, handle);
        curl_multi_add_handle(multi, handle);
        ++info.retry;
      };
      if (result != CURLE_OK) {
        // Broken transfers and refusals draw on the same counter: two curl errors and one refusal
        // use up all three restarts.
        if (info.retry >= kSliceRetries) {
          failed_url_ = info.url;
          ReportError("[ArcaUploader][PerformMutilCurl]curl error code %u",
                      static_cast<unsigned>(result));
          SetCode(result == CURLE_OPERATION_TIMEDOUT ? kArcaTimedOut
                                                     : kArcaTransferFailed);
          return false;
        }
        VELK_LOGF_ERROR("[ArcaUploader][PerformMutilCurl]CURLcode=%u, retry",
                        static_cast<unsigned>(result));
        restart();
        continue;
      }
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      // Only logged; the retcode in the reply decides whether the slice was accepted.
      if (status != 200) {
        VELK_LOGF_TRACE("[ArcaUploader][PerformMutilCurl]http_code %lu",
                        static_cast<unsigned long>(status));
      }
      Json::Value data;
      int32_t code = 0;
      if (CheckArcaRspJson(info.response, &data, &code)) {
        slice_context->bytes_sent += info.length;
        if (!Canceled(cancel)) slice_context->ReportProgress();
        // Erasing destroys the RequestInfo and with it the easy handle, so the handle must leave
        // the multi handle first. The info reference is dead after the erase, hence the continue.
        curl_multi_remove_handle(multi, handle);
        transfers->erase(found);
        continue;
      }
      if (info.retry >= kSliceRetries) {
        failed_url_ = info.url;
        ReportError(
            "[ArcaUploader][PerformMutilCurl]arca return upload failed");
        SetCode(kArcaRefused);
        return false;
      }
      VELK_LOGF_ERROR("[ArcaUploader][PerformMutilCurl]retry");
      restart();
    }
    // The map, not libcurl's running count, says what is left: a restarted
    // slice is in it until its answer is read.
    if (drain ? transfers->empty()
              : static_cast<int>(transfers->size()) < in_flight) {
      return true;
    }
  }
}

// Reads a slice only when there is room for it in flight, so with slices_in_flight_ at 2 no more
// than two slice buffers exist at a time, whatever the file size.
bool ArcaUploader::Pimpl::SendFileSlice(std::istream& source,
                                        const UploadContext& context,
                                        SliceUploadContext* slice_context) {
  VELK_LOGF_TRACE("[ArcaUploader][UploadFile]SendFileSlice");
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    ReportError("[ArcaUploader][SendFileSlice]curl_multi_init return null");
    SetCode(kArcaNoHandle);
    return false;
  }
  std::map<CURL*, std::unique_ptr<RequestInfo>> transfers;
  // A lambda, so that each early return passes through the one cleanup below.
  auto send = [&]() -> bool {
    for (const SliceRange& slice : slice_context->slices) {
      if (Canceled(slice_context->cancel)) {
        VELK_LOGF_TRACE(
            "[ArcaUploader][SendFileSlice]canceled in loop list_parts");
        SetCode(kArcaCanceled);
        return false;
      }
      // Checked before the allocation that takes its size from this value.
      if (slice.length >= (uint64_t{1} << 32)) {
        ReportError("[ArcaUploader][SendFileSlice]datalen bigger than 2^32");
        SetCode(kArcaBeyondLimits);
        return false;
      }
      // A new buffer for each slice, because the previous one belongs to a transfer that may still
      // be reading it.
      std::unique_ptr<char[]> buffer(new char[slice.length]);
      if (Canceled(slice_context->cancel)) {
        VELK_LOGF_TRACE(
            "[ArcaUploader][SendFileSlice]canceled before read data");
        SetCode(kArcaCanceled);
        return false;
      }
      source.clear();
      // Slices the store already holds are left out of the list, so the next offset need not
      // follow the last one read.
      source.seekg(static_cast<std::streamoff>(slice.offset));
      if (!source.read(buffer.get(),
                       static_cast<std::streamsize>(slice.length))) {
        ReportError("[ArcaUploader][SendFileSlice]read file data failed");
        SetCode(kArcaReadFailed);
        return false;
      }
      auto info = GetSliceCurlHandle(context, std::move(buffer), slice,
                                     slice_context->session);
      if (!info) {
        ReportError("[ArcaUploader][SendFileSlice]get curl handle failed");
        SetCode(kArcaNoHandle);
        return false;
      }
      // Copied out first because info is empty after the move into the map.
      CURL* handle = info->handle;
      transfers[handle] = std::move(info);
      curl_multi_add_handle(multi, handle);
      // With a limit of 2 the first slice is only queued. Adding the second starts both, and the
      // loop goes on to the third once one of them has been accepted.
      if (static_cast<int>(transfers.size()) >= slices_in_flight_ &&
          !PerformMutilCurl(&transfers, multi, slice_context, false)) {
        return false;
      }
    }
    // An empty list succeeds without any transfer, as when the store holds all slices but the
    // upload was never closed. Otherwise the last ones are still in flight and are waited for
    // here.
    return transfers.empty() ||
           PerformMutilCurl(&transfers, multi, slice_context, true);
  };
  const bool ok = send();
  // libcurl wants this order: detach the easy handles, clean them up, which clearing the map does,
  // and then clean up the multi handle. After a success the map is already empty.
  for (auto& [handle, info] : transfers)
    curl_multi_remove_handle(multi, handle);
  transfers.clear();
  curl_multi_cleanup(multi);
  return ok;
}

// Closes the session that QueryUploadDataList returned. It must come after all slices were
// accepted, and it repeats the size and checksum given in UploadInit.
bool ArcaUploader::Pimpl::FinishUpload(const UploadContext& context,
                                       const std::string& session) {
  VELK_LOGF_TRACE("[ArcaUploader][UploadFile]FinishUpload");
  ArcaRequest request;
  request.url = context.destination_url;
  request.headers["Content-Type"] = "multipart/form-data";
  request.SetField("filesize", context.file_size);
  request.SetField("op", "upload_slice_finish");
  request.SetField("session", session);
  request.SetField("sha", context.sha);
  request.SetAuthorization(ticket_);
  request.post = true;
  if (!SimpleRequest(&request)) {
    ReportError("[ArcaUploader][FinishUpload]request failed");
    return false;
  }
  return true;
}

// The order is fixed: UploadInit announces the slices, the query yields the session and the
// missing ranges, then come the slices, the finish and the access rights. A failure or cancel
// between steps returns 0 and sends the store no request to drop what it has received, so a later
// call can pick up from there.
uint64_t ArcaUploader::Pimpl::UploadSlices(std::istream& source,
                                           const UploadContext& context,
                                           const SliceShaList& all_slices,
                                           int32_t authority,
                                           const std::atomic<bool>* cancel) {
  bool need = true;
  if (!UploadInit(context, all_slices, &need)) {
    ReportError("[ArcaUploader][UploadFile]UploadInit return false");
    return 0;
  }
  // Nothing to send counts as success, so the full size is returned just as after a real transfer.
  if (!need) {
    VELK_LOGF_TRACE("[ArcaUploader][UploadFile]UploadInit no need upload");
    return context.file_size;
  }
  if (Canceled(cancel)) {
    VELK_LOGF_TRACE(
        "[ArcaUploader][UploadFile]canceled before QueryUploadDataList");
    SetCode(kArcaCanceled);
    return 0;
  }
  // A copy: removing the slices the store holds leaves the cache alone.
  SliceShaList slices = all_slices;
  SliceUploadContext slice_context;
  slice_context.cancel = cancel;
  slice_context.owner = owner_;
  if (!QueryUploadDataList(context.destination_url, &slices, &slice_context,
                           &need)) {
    ReportError("[ArcaUploader][UploadFile]QueryUploadDataList return false");
    return 0;
  }
  if (!need) {
    VELK_LOGF_TRACE(
        "[ArcaUploader][UploadFile]QueryUploadDataList no need upload");
    return context.file_size;
  }
  if (Canceled(cancel)) {
    VELK_LOGF_TRACE("[ArcaUploader][UploadFile]canceled before SendFileSlice");
    SetCode(kArcaCanceled);
    return 0;
  }
  // Must be set before the first slice is sent: ReportProgress subtracts bytes_to_send from it,
  // and with the default 0 the unsigned result would wrap round.
  slice_context.file_size = context.file_size;
  slice_context.listener = context.listener;
  source.clear();
  source.seekg(0);
  if (!SendFileSlice(source, context, &slice_context)) {
    ReportError("[ArcaUploader][UploadFile]SendFileSlice return false");
    return 0;
  }
  // A cancel after the last slice still stops here, with the bytes sent but the upload left open.
  if (Canceled(cancel)) {
    VELK_LOGF_TRACE("[ArcaUploader][UploadFile]canceled before FinishUpload");
    SetCode(kArcaCanceled);
    return 0;
  }
  if (!FinishUpload(context, slice_context.session)) {
    ReportError("[ArcaUploader][UploadFile]FinishUpload return false");
    return 0;
  }
  if (!UpdateFileAuth(context.destination_url, authority)) {
    ReportError("[ArcaUploader][UploadFile]UpdateFileAuth return false");
    return 0;
  }
  return context.file_size;
}

}  // namespace velk
