#include "sdk/modules/velk_sdk/utils/velk_utils.h"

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

VelkUtils& VelkUtils::Instance() {
  static VelkUtils utils(std::make_shared<Pimpl>(
      Pimpl::LibraryOutside(), Pimpl::LibraryServerTimeUrl()));
  static UtilsPipeIdSink pipe_id_sink;
  [[maybe_unused]] static const bool registered =
      (SetNamedPipeIdSink(&pipe_id_sink), true);
  return utils;
}

VelkUtils::VelkUtils(std::shared_ptr<Pimpl> pimpl) : pimpl_(std::move(pimpl)) {}
VelkUtils::~VelkUtils() = default;

uint32_t VelkUtils::GetTimeCountSinceGameLaunch() {
  return pimpl_ ? pimpl_->GetTimeCountSinceGameLaunch() : 0;
}
uint32_t VelkUtils::GetTimeCountSinceComputerLaunch() {
  return pimpl_ ? pimpl_->GetTimeCountSinceComputerLaunch() : 0;
}
uint32_t VelkUtils::GetTimeFromServer() {
  return pimpl_ ? pimpl_->GetTimeFromServer() : 0;
}
VelkResult VelkUtils::AsyncGetImageData(const VelkString& image_path,
                                        uint32_t scale_to_width,
                                        uint32_t scale_to_height,
                                        const VelkString& user_data) {
  if (!pimpl_) return kFailure;
  return pimpl_->AsyncGetImageData(image_path, scale_to_width, scale_to_height,
                                   user_data);
}
void VelkUtils::GetErrorString(VelkResult result, VelkString* out) {
  if (pimpl_) pimpl_->GetErrorString(result, out);
}
VelkResult VelkUtils::DirtyWordsFilter(const VelkString& words,
                                       bool replace_sensitive,
                                       VelkDirtyWordsCheckResult* out) {
  return pimpl_ ? pimpl_->DirtyWordsFilter(words, replace_sensitive, out)
                : kFailure;
}
int32_t VelkUtils::GetVelkPlatformType() {
  return pimpl_ ? pimpl_->GetVelkPlatformType() : 0;
}
VelkResult VelkUtils::GetLaunchAppParameters(int32_t app_type,
                                             VelkString* parameter) {
  return pimpl_ ? pimpl_->GetLaunchAppParameters(app_type, parameter)
                : kFailure;
}
VelkResult VelkUtils::GetPlatformLanguageCode(VelkString* out) {
  return pimpl_ ? pimpl_->GetPlatformLanguageCode(out) : kFailure;
}
VelkResult VelkUtils::RegisterCrashCallback(VelkCrashCallback callback) {
  return pimpl_ ? pimpl_->RegisterCrashCallback(callback) : kFailure;
}
VelkResult VelkUtils::UnregisterCrashCallback() {
  return pimpl_ ? pimpl_->UnregisterCrashCallback() : kFailure;
}
VelkResult VelkUtils::SetWarningMessageCallback(
    VelkWarningMessageCallback callback) {
  return pimpl_ ? pimpl_->SetWarningMessageCallback(callback) : kFailure;
}
VelkResult VelkUtils::GetCountryCodeOfCurrentLoggedInIP(VelkString* out) {
  return pimpl_ ? pimpl_->GetCountryCodeOfCurrentLoggedInIP(out) : kFailure;
}

void VelkUtils::SetLaunchAppType(uint32_t app_type) {
  if (pimpl_) pimpl_->SetLaunchAppType(app_type);
}
uint32_t VelkUtils::GetLaunchAppType() {
  return pimpl_ ? pimpl_->GetLaunchAppType() : 1;
}
void VelkUtils::SetNamedPipeID(uint32_t pipe_id) {
  if (pimpl_) pimpl_->SetNamedPipeID(pipe_id);
}
uint32_t VelkUtils::GetNamedPipeID() {
  return pimpl_ ? pimpl_->GetNamedPipeID() : 0;
}
void VelkUtils::SetLaunchCommandLine(const std::string& text) {
  if (pimpl_) pimpl_->SetLaunchCommandLine(text);
}
void VelkUtils::SetQueryServerTimeUrl(const std::string& url) {
  if (pimpl_) pimpl_->SetQueryServerTimeUrl(url);
}
void VelkUtils::SetCrashDetailBufferSize(uint32_t size) {
  if (pimpl_) pimpl_->SetCrashDetailBufferSize(size);
}
void VelkUtils::SetCrashDataHooks(CrashDataHooks hooks) {
  if (pimpl_) pimpl_->SetCrashDataHooks(std::move(hooks));
}
void VelkUtils::CallCrashCallback(const void* exception_info) {
  if (pimpl_) pimpl_->CallCrashCallback(exception_info);
}
void VelkUtils::StartCountryCodeQuery() {
  if (pimpl_) pimpl_->StartCountryCodeQuery();
}
void VelkUtils::OutputWarningMessage(int32_t level, const char* text) {
  if (pimpl_) pimpl_->OutputWarningMessage(level, text);
}
void VelkUtils::Update(uint64_t now_ms) {
  if (pimpl_) pimpl_->Update(now_ms);
}
void VelkUtils::ReceiveDirtyCheckDatabaseFromPlatform(
    const velk_game_protocol::VelkGameMessage& package) {
  if (pimpl_) pimpl_->ReceiveDirtyCheckDatabaseFromPlatform(package);
}
bool VelkUtils::UnloadDirtyCheckUtility() {
  return pimpl_ && pimpl_->UnloadDirtyCheckUtility();
}

}  // namespace velk
