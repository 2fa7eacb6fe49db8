#include "sdk/modules/velk_sdk/cross/velk_cross.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/common/common_info.h"
#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/cross/cross_api.h"

namespace velk {
namespace {

// The system error codes the QoS request carries, in the numbering the
// platform's own reports use: no such file, module not loadable, no such
// export.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorModuleNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;

using ListenerList = std::vector<std::shared_ptr<IVelkCrossEventListener>>;

}  // namespace

// The sink the library calls. Neither lock is held while the library sends,
// finalizes or calls back, and the two are never held together.
class VelkCross::Pimpl : public Cross::ICrossApiEvent {
 public:
  explicit Pimpl(const VelkSDKQOSFriends* qos) : qos_(qos) {}

  bool Initialize();
  void Finalize();
  uint32_t SendMessageToCross(uint32_t app_id, const char* message_command,
                              const char* message_param, int32_t* sent_len);
  void AddCrossEventListener(std::shared_ptr<IVelkCrossEventListener> listener);
  void RemoveCrossEventListener(
      const std::shared_ptr<IVelkCrossEventListener>& listener);

  void OnReady() override;
  void OnError(int32_t error_code, const char* error_info) override;
  void OnReceiveMessage(uint32_t app_id, const char* message_command,
                        const char* message_param) override;

 private:
  bool InitializeCross();
  void FileQos(uint32_t code, uint32_t error);
  ListenerList CopyListeners();

  const VelkSDKQOSFriends* qos_;

  // Game thread only: Initialize and Finalize are not called concurrently.
  platform::ModuleHandle module_ = nullptr;

  // Guards the helper and the count of sends running on it. Finalize takes
  // the helper away first, so later sends find none, then waits for the
  // count to drop to zero before it hands the helper back.
  std::mutex helper_lock_;
  std::condition_variable sends_done_;
  Cross::ICrossApi* cross_helper_ = nullptr;
  int sends_in_flight_ = 0;

  // Guards the listener list and the ready flag. Re-entrant: a listener
  // added once the library is ready hears OnCrossReady under it and may add
  // or remove listeners from there.
  std::recursive_mutex listener_lock_;
  ListenerList listeners_;
  std::atomic<bool> ready_{false};
};

bool VelkCross::Pimpl::Initialize() {
  const uint32_t need_cross = static_cast<uint32_t>(
      CommonInfo::Instance().GetIntValue(common_info_key::kNeedCross));
  VELK_LOGF_TRACE("[VelkCross]Initialize, is_need_cross = [%u]", need_cross);
  if (need_cross == 2) {
    VELK_LOGF_INFO("[VelkCross]Initialize, cross not need");
    FileQos(kCodeNotNeeded, 0);
    return false;
  }
  const bool result = InitializeCross();
  VELK_LOGF_TRACE("[VelkCross]Initialize, result = [%u]",
                  static_cast<unsigned>(result));
  return result;
}

bool VelkCross::Pimpl::InitializeCross() {
  if (module_ != nullptr) Finalize();

  const std::string folder =
      platform::WidePathToNative(CommonInfo::Instance().GetWStringValue(
          common_info_key::kPlatformInstallPath));
  const std::string path = folder + "/" + kCrossLibraryRelativePath;
  uint32_t code = 0;
  uint32_t error = 0;
  // The folder comes from the platform's start-up information: only an
  // absolute path to a regular file is loaded, never one the loader would
  // search for.
  if (folder.empty() || folder[0] != '/' || !platform::IsRegularFile(path)) {
    error = kErrorFileNotFound;
  } else {
    std::string why;
    module_ = platform::LoadModule(path, &why);
    if (module_ == nullptr) error = kErrorModuleNotFound;
  }
  if (module_ == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkCross]InitializeCross, load cross library failed, err = [%d], "
        "path = [%s]",
        static_cast<int>(error), path.c_str());
    code = kCodeLoadFailed;
  } else if (auto get_api = reinterpret_cast<GetCrossApiFn>(
                 platform::GetModuleExport(module_, kGetCrossApiExport));
             get_api == nullptr) {
    error = kErrorProcNotFound;
    VELK_LOGF_ERROR(
        "[VelkCross]InitializeCross, ger process address failed[%d]",
        static_cast<int>(error));
    code = kCodeHelperFailed;
  } else {
    Cross::ICrossApi* helper = get_api();
    {
      std::lock_guard<std::mutex> lock(helper_lock_);
      cross_helper_ = helper;
    }
    if (helper == nullptr) {
      VELK_LOGF_ERROR("[VelkCross]InitializeCross, cross_helper_ is invalid");
      code = kCodeHelperFailed;
    } else if (int32_t init = helper->Initialize(this); init != 0) {
      VELK_LOGF_ERROR("[VelkCross]InitializeCross, initialize cross failed[%u]",
                      static_cast<uint32_t>(init));
      code = kCodeHelperFailed;
      error = static_cast<uint32_t>(init);
    } else {
      VELK_LOGF_TRACE("[VelkCross]InitializeCross, initialize success");
    }
  }
  FileQos(code, error);
  return code == 0;
}

void VelkCross::Pimpl::FileQos(uint32_t code, uint32_t error) {
  if (qos_ == nullptr) return;
  QosFriendsRequest request;
  request.type = kQosCrossType;
  request.values[0] = code;
  request.values[1] = error;
  qos_->HandleRequest(&request);
}

void VelkCross::Pimpl::Finalize() {
  VELK_LOGF_TRACE("[VelkCross]Finalize");
  Cross::ICrossApi* helper = nullptr;
  {
    std::unique_lock<std::mutex> lock(helper_lock_);
    std::swap(helper, cross_helper_);
    sends_done_.wait(lock, [this] { return sends_in_flight_ == 0; });
  }
  if (helper != nullptr) helper->Finalize();
  if (module_ != nullptr) {
    platform::FreeModule(module_);
    module_ = nullptr;
    VELK_LOGF_TRACE("[VelkCross]Finalize, free cross_helper_sdk_inst_");
  }
}

uint32_t VelkCross::Pimpl::SendMessageToCross(uint32_t app_id,
                                              const char* message_command,
                                              const char* message_param,
                                              int32_t* sent_len) {
  if (message_command == nullptr || message_param == nullptr ||
      sent_len == nullptr) {
    VELK_LOGF_ERROR("[VelkCross]SendMessageToCross, input param is invalid");
    return kInvalidParam;
  }
  Cross::ICrossApi* helper = nullptr;
  {
    std::lock_guard<std::mutex> lock(helper_lock_);
    helper = cross_helper_;
    if (helper != nullptr) ++sends_in_flight_;
  }
  if (helper == nullptr) {
    VELK_LOGF_ERROR("[VelkCross]SendMessageToCross, cross_helper_ is invalid");
    return kNoHelper;
  }
  *sent_len = helper->SendMessage(app_id, message_command, message_param);
  {
    std::lock_guard<std::mutex> lock(helper_lock_);
    if (--sends_in_flight_ == 0) sends_done_.notify_all();
  }
  VELK_LOGF_TRACE("[VelkCross]SendMessageToCross, message_len = %d", *sent_len);
  return *sent_len <= 0 ? kNothingSent : kSent;
}

void VelkCross::Pimpl::AddCrossEventListener(
    std::shared_ptr<IVelkCrossEventListener> listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(listener_lock_);
  listeners_.push_back(listener);
  if (ready_.load()) listener->OnCrossReady();
}

void VelkCross::Pimpl::RemoveCrossEventListener(
    const std::shared_ptr<IVelkCrossEventListener>& listener) {
  std::lock_guard<std::recursive_mutex> lock(listener_lock_);
  std::erase(listeners_, listener);
}

ListenerList VelkCross::Pimpl::CopyListeners() {
  std::lock_guard<std::recursive_mutex> lock(listener_lock_);
  return listeners_;
}

void VelkCross::Pimpl::OnReady() {
  VELK_LOGF_TRACE("[VelkCross]OnReady");
  ListenerList listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(listener_lock_);
    listeners = listeners_;
    ready_.exchange(true);
  }
  for (const auto& listener : listeners) listener->OnCrossReady();
}

void VelkCross::Pimpl::OnError(int32_t error_code, const char* error_info) {
  VELK_LOGF_TRACE("[VelkCross]OnError, error_code = %d", error_code);
  if (error_info == nullptr) {
    VELK_LOGF_TRACE("[VelkCross]OnError, error_info is invalid");
  } else {
    VELK_LOGF_TRACE("[VelkCross]OnError, error_info = %s", error_info);
  }
}

void VelkCross::Pimpl::OnReceiveMessage(uint32_t app_id,
                                        const char* message_command,
                                        const char* message_param) {
  if (message_command == nullptr || message_param == nullptr) {
    VELK_LOGF_ERROR("[VelkCross]OnReceiveMessage, input param is invalid");
    return;
  }
  // Voice parameters can carry tokens: the parameter is logged by its
  // length only.
  VELK_LOGF_TRACE(
      "[VelkCross]OnReceiveMessage app_id = %u, message_command = %s, "
      "message_param length = %zu",
      app_id, message_command, std::char_traits<char>::length(message_param));
  for (const auto& listener : CopyListeners()) {
    listener->OnCrossMessage(app_id, message_command, message_param);
  }
}

VelkCross& VelkCross::GetInstance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkCross* const instance =
      new VelkCross(VelkSDKQOSFriends::Instance());
  return *instance;
}

VelkCross::VelkCross(const VelkSDKQOSFriends* qos)
    : pimpl_(std::make_shared<Pimpl>(qos)) {}

VelkCross::~VelkCross() = default;

bool VelkCross::Initialize() { return pimpl_->Initialize(); }

void VelkCross::Finalize() { pimpl_->Finalize(); }

uint32_t VelkCross::SendMessageToCross(uint32_t app_id,
                                       const char* message_command,
                                       const char* message_param,
                                       int32_t* sent_len) {
  return pimpl_->SendMessageToCross(app_id, message_command, message_param,
                                    sent_len);
}

void VelkCross::AddCrossEventListener(
    std::shared_ptr<IVelkCrossEventListener> listener) {
  pimpl_->AddCrossEventListener(std::move(listener));
}

void VelkCross::RemoveCrossEventListener(
    const std::shared_ptr<IVelkCrossEventListener>& listener) {
  pimpl_->RemoveCrossEventListener(listener);
}

}  // namespace velk
