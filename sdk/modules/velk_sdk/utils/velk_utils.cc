/*
 * Passes the calls of games and of the SDK's own modules on to a shared Pimpl, which holds the
 * state and does the work. Instance builds the process-wide object on first use and in the same
 * step registers a sink, through which the dedicated-server launcher sets the pipe id. Tasks
 * posted to the pool hold their own reference to the Pimpl, so they do not depend on the VelkUtils
 * object that started them.
 */
#include "sdk/modules/velk_sdk/utils/velk_utils.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/dedicated_server/named_pipe_id_sink.h"
#include "sdk/modules/velk_sdk/utils/velk_utils_pimpl.h"

namespace velk {
namespace {

// The launcher of dedicated servers hands the pipe id of a server it starts
// to the utilities through this.
class UtilsPipeIdSink final : public NamedPipeIdSink {
 public:
  void SetNamedPipeID(uint32_t pipe_id) override {
    VelkUtils::Instance().SetNamedPipeID(pipe_id);
  }
};

}  // namespace

// Function-local statics are set up once even when threads race here. The sink is registered by
// the first call, so until something has asked for the instance no pipe id can arrive through it.
VelkUtils& VelkUtils::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkUtils* const utils = new VelkUtils(std::make_shared<Pimpl>(
      Pimpl::LibraryOutside(), Pimpl::LibraryServerTimeUrl()));
  static UtilsPipeIdSink* const pipe_id_sink = new UtilsPipeIdSink;
  [[maybe_unused]] static const bool registered =
      (SetNamedPipeIdSink(pipe_id_sink), true);
  return *utils;
}

// The Pimpl must be owned by a shared_ptr: it calls shared_from_this when it posts a task, which
// throws for an object that has no such owner.
VelkUtils::VelkUtils(std::shared_ptr<Pimpl> pimpl) : pimpl_(std::move(pimpl)) {}
VelkUtils::~VelkUtils() = default;

uint32_t VelkUtils::GetTimeCountSinceGameLaunch() {
  return ForwardOr(pimpl_, &Pimpl::GetTimeCountSinceGameLaunch);
}
uint32_t VelkUtils::GetTimeCountSinceComputerLaunch() {
  return ForwardOr(pimpl_, &Pimpl::GetTimeCountSinceComputerLaunch);
}
uint32_t VelkUtils::GetTimeFromServer() {
  return ForwardOr(pimpl_, &Pimpl::GetTimeFromServer);
}
// kSuccess means only that the request was queued; the picture, or the reason it failed, arrives
// later as a VelkGetImageDataResult event. Any other answer means that no event follows.
VelkResult VelkUtils::AsyncGetImageData(const VelkString& image_path,
                                        uint32_t scale_to_width,
                                        uint32_t scale_to_height,
                                        const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncGetImageData, image_path,
                   scale_to_width, scale_to_height, user_data);
}
void VelkUtils::GetErrorString(VelkResult result, VelkString* out) {
  ForwardOr(pimpl_, &Pimpl::GetErrorString, result, out);
}
VelkResult VelkUtils::DirtyWordsFilter(const VelkString& words,
                                       bool replace_sensitive,
                                       VelkDirtyWordsCheckResult* out) {
  return ForwardOr(pimpl_, &Pimpl::DirtyWordsFilter, words, replace_sensitive,
                   out);
}
int32_t VelkUtils::GetVelkPlatformType() {
  return ForwardOr(pimpl_, &Pimpl::GetVelkPlatformType);
}
VelkResult VelkUtils::GetLaunchAppParameters(int32_t app_type,
                                             VelkString* parameter) {
  return ForwardOr(pimpl_, &Pimpl::GetLaunchAppParameters, app_type, parameter);
}
VelkResult VelkUtils::GetPlatformLanguageCode(VelkString* out) {
  return ForwardOr(pimpl_, &Pimpl::GetPlatformLanguageCode, out);
}
// Needs a nonzero SetCrashDetailBufferSize and the hooks from SetCrashDataHooks first; without
// them the Pimpl refuses and the callback is not stored.
VelkResult VelkUtils::RegisterCrashCallback(VelkCrashCallback callback) {
  return ForwardOr(pimpl_, &Pimpl::RegisterCrashCallback, callback);
}
VelkResult VelkUtils::UnregisterCrashCallback() {
  return ForwardOr(pimpl_, &Pimpl::UnregisterCrashCallback);
}
VelkResult VelkUtils::SetWarningMessageCallback(
    VelkWarningMessageCallback callback) {
  return ForwardOr(pimpl_, &Pimpl::SetWarningMessageCallback, callback);
}
// Meant to be called again: while the query runs the answer is kErrorNetworkNoAvailableDataToRead,
// and a later call finds the code in the cache.
VelkResult VelkUtils::GetCountryCodeOfCurrentLoggedInIP(VelkString* out) {
  return ForwardOr(pimpl_, &Pimpl::GetCountryCodeOfCurrentLoggedInIP, out);
}

void VelkUtils::SetLaunchAppType(uint32_t app_type) {
  ForwardOr(pimpl_, &Pimpl::SetLaunchAppType, app_type);
}
// Without a Pimpl the answer is 1, the same value the Pimpl starts with, so callers see one
// default either way.
uint32_t VelkUtils::GetLaunchAppType() {
  return pimpl_ ? pimpl_->GetLaunchAppType() : 1;
}
void VelkUtils::SetNamedPipeID(uint32_t pipe_id) {
  ForwardOr(pimpl_, &Pimpl::SetNamedPipeID, pipe_id);
}
uint32_t VelkUtils::GetNamedPipeID() {
  return ForwardOr(pimpl_, &Pimpl::GetNamedPipeID);
}
void VelkUtils::SetLaunchCommandLine(const std::string& text) {
  ForwardOr(pimpl_, &Pimpl::SetLaunchCommandLine, text);
}
void VelkUtils::SetQueryServerTimeUrl(const std::string& url) {
  ForwardOr(pimpl_, &Pimpl::SetQueryServerTimeUrl, url);
}
void VelkUtils::SetCrashDetailBufferSize(uint32_t size) {
  ForwardOr(pimpl_, &Pimpl::SetCrashDetailBufferSize, size);
}
void VelkUtils::SetCrashDataHooks(CrashDataHooks hooks) {
  ForwardOr(pimpl_, &Pimpl::SetCrashDataHooks, std::move(hooks));
}
void VelkUtils::CallCrashCallback(const void* exception_info) {
  ForwardOr(pimpl_, &Pimpl::CallCrashCallback, exception_info);
}
void VelkUtils::StartCountryCodeQuery() {
  ForwardOr(pimpl_, &Pimpl::StartCountryCodeQuery);
}
void VelkUtils::OutputWarningMessage(int32_t level, const char* text) {
  ForwardOr(pimpl_, &Pimpl::OutputWarningMessage, level, text);
}
void VelkUtils::Update(uint64_t now_ms) {
  ForwardOr(pimpl_, &Pimpl::Update, now_ms);
}
// The reference points into the Pimpl and is good only while that lives. pimpl_ must be set here,
// as there is no neutral object to return instead.
const frame_work::DueTime& VelkUtils::update_due() const {
  return pimpl_->update_due();
}
void VelkUtils::ReceiveDirtyCheckDatabaseFromPlatform(
    const velk_game_protocol::VelkGameMessage& package) {
  ForwardOr(pimpl_, &Pimpl::ReceiveDirtyCheckDatabaseFromPlatform, package);
}
bool VelkUtils::UnloadDirtyCheckUtility() {
  return pimpl_ && pimpl_->UnloadDirtyCheckUtility();
}

}  // namespace velk
