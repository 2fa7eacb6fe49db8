/*
 * Keeps the settings of a game's HTTP session and turns them into requests that run off the game's
 * thread. Setters check and store; a send copies the settings into a request of its own, posts it
 * as a task and returns. The task performs the transfer, joins header lines and body into one text
 * and fires it as an event with the caller's user data. Settings survive a send, so the next one
 * reuses them. A body is accepted only once the method is POST and while no parameters are set.
 */
#include "sdk/modules/velk_sdk/http/velk_http_session.h"

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_share/service/http_request_info.h"
#include "sdk/modules/velk_share/service/service_log.h"
#include "sdk/modules/velk_share/service/velk_http_client.h"
#include "sdk/public/velk_services_types.h"

namespace velk {
namespace {

// Answers that games check by number.
constexpr VelkResult kOfflineMode = static_cast<VelkResult>(8);
// A result code here, although the event that carries responses has the same number.
constexpr VelkResult kParametersAlreadySet = static_cast<VelkResult>(23001);
constexpr VelkResult kGetHasNoBody = static_cast<VelkResult>(23002);

// Copies by size, so a binary body or value keeps its zero bytes.
std::string BytesOf(const VelkString& text) {
  return std::string(text.c_str(), text.size());
}

}  // namespace

// Game thread only; the worker of a send sees only its own copies.
class VelkHttpSession::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  VelkResult SetRequestMethod(VelkHttpSessionMethod method);
  VelkResult SetParameters(const VelkArray<VelkKeyValue>& params);
  VelkResult SetPostBodyContent(const VelkString& body);
  VelkResult SetRequestTimeOut(uint32_t timeout_secs);
  VelkResult SetRequestHeaders(const VelkArray<VelkString>& headers);
  VelkResult AsyncSendRequest(const VelkString& url,
                              const VelkString& user_data);

 private:
  // Keys and values percent-encoded, so "&" and "=" inside a value cannot
  // split a pair, in the query of a GET and in the form body of a POST.
  std::string ParameterText() const;
  // Runs on the worker, so it takes its input as arguments and must not read the members below,
  // which the game may be changing meanwhile.
  void DoSendHttpSessionRequest(const HttpRequestInfo& request,
                                const VelkString& user_data);

  // With GET as the default, a body is refused until SetRequestMethod has chosen POST.
  VelkHttpSessionMethod method_ = kVelkHttpSessionMethodGET;
  // The map fixes the order on the wire: pairs go out sorted by key, not in the order given.
  std::map<std::string, std::string> parameters_;
  std::vector<std::string> header_lines_;
  // The settings that every send copies: the timeouts.
  HttpRequestInfo request_;
  // Goes out only with a POST that has no parameters; otherwise it is kept but not sent.
  std::string body_content_;
};

VelkResult VelkHttpSession::Pimpl::SetRequestMethod(
    VelkHttpSessionMethod method) {
  VELK_SERVICE_TRACE("[VelkHttpSession][SetRequestMethod] method:%d",
                     static_cast<int>(method));
  // Checked before the assignment, so a refused method leaves the earlier one in force.
  if (method != kVelkHttpSessionMethodGET &&
      method != kVelkHttpSessionMethodPOST) {
    VELK_SERVICE_TRACE(
        "[VelkHttpSession][SetRequestMethod] method not support:%d",
        static_cast<int>(method));
    return kFailure;
  }
  method_ = method;
  return kSuccess;
}

VelkResult VelkHttpSession::Pimpl::SetParameters(
    const VelkArray<VelkKeyValue>& params) {
  VELK_SERVICE_TRACE(
      "[VelkHttpSession][SetHttpSessionParameter] parameters size:%u,",
      params.size());
  // Each call replaces the whole set. An empty array therefore removes the parameters, and a body
  // can be set again.
  parameters_.clear();
  for (uint32_t i = 0; i < params.size(); ++i) {
    const VelkKeyValue& pair = params.Item(i);
    // Values end up in a query or a form, where games put their tokens.
    VELK_SERVICE_TRACE(
        "[VelkHttpSession][SetHttpSessionParameter]index:%u, name size:%u,"
        "value size:%u",
        i, pair.key.size(), pair.value.size());
    // A key given twice keeps its last value.
    parameters_[BytesOf(pair.key)] = BytesOf(pair.value);
  }
  return kSuccess;
}

VelkResult VelkHttpSession::Pimpl::SetPostBodyContent(const VelkString& body) {
  VELK_SERVICE_TRACE("[VelkHttpSession][SetPostBodyData] body_data size:%u",
                     body.size());
  // Tested before the method, so a GET session that has parameters gets 23001 and not 23002.
  if (!parameters_.empty()) {
    VELK_SERVICE_TRACE(
        "[VelkHttpSession][SetPostBodyData] Failed, set parameter before");
    return kParametersAlreadySet;
  }
  if (method_ != kVelkHttpSessionMethodPOST) {
    VELK_SERVICE_TRACE(
        "[VelkHttpSession][SetPostBodyData] Failed, Type is Get ");
    return kGetHasNoBody;
  }
  body_content_ = BytesOf(body);
  return kSuccess;
}

// A value of 3000000000 is stored as 2147483647, where a bare cast would turn it negative.
VelkResult VelkHttpSession::Pimpl::SetRequestTimeOut(uint32_t timeout_secs) {
  VELK_SERVICE_TRACE("[VelkHttpSession][SetRequestTimeOut] timeout_secs:%u",
                     timeout_secs);
  // The client's field is signed; a larger value means "as long as it can".
  request_.total_timeout = static_cast<int32_t>(
      std::min<uint32_t>(timeout_secs, std::numeric_limits<int32_t>::max()));
  return kSuccess;
}

VelkResult VelkHttpSession::Pimpl::SetRequestHeaders(
    const VelkArray<VelkString>& headers) {
  VELK_SERVICE_TRACE("[VelkHttpSession][SetRequestHeaders] headres size:%u",
                     headers.size());
  // Returns before the clear below, so an empty list is refused and the lines set earlier stay.
  if (headers.size() == 0) {
    VELK_SERVICE_ERROR("[VelkHttpSession][SetRequestHeaders] headres size 0");
    return kFailure;
  }
  header_lines_.clear();
  for (uint32_t i = 0; i < headers.size(); ++i) {
    VELK_SERVICE_TRACE(
        "[VelkHttpSession][SetRequestHeaders] headres data, index:%u size:%u",
        i, headers.Item(i).size());
    // Taken as a C string, so a line ends at its first zero byte, unlike bodies and parameters.
    header_lines_.push_back(headers.Item(i).c_str());
  }
  return kSuccess;
}

// The pairs b = "2 3&c=4" and a = "1" give "a=1&b=2%203%26c%3D4".
std::string VelkHttpSession::Pimpl::ParameterText() const {
  std::string text;
  for (const auto& [key, value] : parameters_) {
    // Each pair adds at least its "=", so the text is empty only before the first pair.
    if (!text.empty()) text += '&';
    text += UrlEncode(key);
    text += '=';
    text += UrlEncode(value);
  }
  return text;
}

VelkResult VelkHttpSession::Pimpl::AsyncSendRequest(
    const VelkString& url, const VelkString& user_data) {
  std::string target = url.c_str();
  // Written before the parameters join the URL, so they are not part of this line. A query the
  // caller put in the URL passes through UrlForLog first.
  VELK_SERVICE_TRACE(
      "[VelkHttpSession][AsyncSendHttpSessionRequest] url:%s,user_data:%s,",
      service::UrlForLog(target).c_str(), user_data.c_str());
  // Offline is told by the return value alone: no task is posted and no event follows.
  if (VelkSDKGlobal::Instance().IsOfflineMode()) return kOfflineMode;

  // A snapshot for this send; setters called afterwards affect only later sends.
  HttpRequestInfo request = request_;
  bool post = method_ == kVelkHttpSessionMethodPOST;
  request.request_type = post ? 2 : 1;
  request.headers = header_lines_;
  // Parameters win over a stored body. The body is also left out when the method went back to GET
  // after it was set.
  if (parameters_.empty()) {
    request.url = std::move(target);
    if (post) request.post_body = body_content_;
  } else if (post) {
    request.url = std::move(target);
    request.post_body = ParameterText();
  } else {
    // A query that is already there keeps its pairs and gets ours after it.
    size_t question = target.find('?');
    // "/echo" gets "?" and "/echo?x=9" gets "&", while "/echo?" and a URL ending in "&" need no
    // separator.
    if (question == std::string::npos) {
      target += '?';
    } else if (question + 1 < target.size() && target.back() != '&') {
      target += '&';
    }
    request.url = target + ParameterText();
  }
  // The task's reference keeps the implementation alive when the game releases the session before
  // the task has run. The user data is captured by value because the caller's string may be gone
  // by then.
  std::shared_ptr<Pimpl> self = shared_from_this();
  AsyncPostTask(
      [self, request = std::move(request), user_data] {
        self->DoSendHttpSessionRequest(request, user_data);
      },
      self);
  // Means only that the task was posted; the outcome of the transfer comes with the event.
  return kSuccess;
}

void VelkHttpSession::Pimpl::DoSendHttpSessionRequest(
    const HttpRequestInfo& request, const VelkString& user_data) {
  VELK_SERVICE_TRACE(
      "[VelkHttpSession][DoSendHttpSessionRequest] user_data:%s,",
      user_data.c_str());
  HttpResponseInfo response;
  bool completed =
      VelkHttpClient::Instance().PerformHttpRequest(request, &response);
  if (!completed) {
    VELK_SERVICE_TRACE(
        "[VelkHttpSession][DoSendHttpSessionRequest] PerformHttpRequestFailed");
  }
  auto* event = new velk_event::VelkHttpSessionResponse;
  // Failure is the starting value, so a failed transfer and a text that does not fit both go out
  // as failures.
  event->result = kFailure;
  event->user_data = user_data;
  // Completed means that a response came in, whatever its status: a 404 is a success here, and the
  // game reads the code from the text.
  if (completed) {
    std::string text;
    // Nothing is put between the lines, so they must bring their own line ends, including the
    // blank line by which the response object finds the body. After a redirect, the blocks of both
    // responses are in the text.
    for (const std::string& line : response.headers) text += line;
    text += response.body;
    // Every byte goes to the game, zero bytes of a binary body included; a
    // text that a VelkString cannot hold fails rather than arrive cut.
    if (text.size() < std::numeric_limits<uint32_t>::max() &&
        event->http_response_data.assign(text.data(),
                                         static_cast<uint32_t>(text.size()))) {
      event->result = kSuccess;
    } else {
      VELK_SERVICE_ERROR(
          "[VelkHttpSession][DoSendHttpSessionRequest] response of %zu bytes "
          "does not fit",
          text.size());
    }
    VELK_SERVICE_TRACE(
        "[VelkHttpSession][DoSendHttpSessionRequest] response size:%zu,",
        text.size());
  }
  // Failures reach this call too, so a game waiting for its user data hears of either outcome.
  CallbackMgr::Instance().FireEvent(kVelkEventHttpSessionResponseResult, event);
}

// The implementation must be owned by a shared_ptr, or shared_from_this in AsyncSendRequest would
// throw.
VelkHttpSession::VelkHttpSession() : pimpl_(std::make_shared<Pimpl>()) {}

VelkHttpSession::~VelkHttpSession() = default;

uint64_t VelkHttpSession::GetComponentVersion() { return 0; }

int32_t VelkHttpSession::Release() {
  // Needs a session made with new. This drops the session's own reference to the implementation; a
  // task still under way holds another.
  delete this;
  return 0;
}

VelkResult VelkHttpSession::SetRequestMethod(VelkHttpSessionMethod method) {
  return ForwardOr(pimpl_, &Pimpl::SetRequestMethod, method);
}

VelkResult VelkHttpSession::SetParameters(
    const VelkArray<VelkKeyValue>& params) {
  return ForwardOr(pimpl_, &Pimpl::SetParameters, params);
}

VelkResult VelkHttpSession::SetPostBodyContent(const VelkString& body) {
  return ForwardOr(pimpl_, &Pimpl::SetPostBodyContent, body);
}

VelkResult VelkHttpSession::SetRequestTimeOut(uint32_t timeout_secs) {
  return ForwardOr(pimpl_, &Pimpl::SetRequestTimeOut, timeout_secs);
}

VelkResult VelkHttpSession::SetRequestHeaders(
    const VelkArray<VelkString>& headers) {
  return ForwardOr(pimpl_, &Pimpl::SetRequestHeaders, headers);
}

VelkResult VelkHttpSession::AsyncSendRequest(const VelkString& url,
                                             const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncSendRequest, url, user_data);
}

}  // namespace velk
