// The process-wide game mediator: every C entry point of the library forwards
// to one of its operations. It drives the life cycle: environment set-up and
// start-up handshake, VelkInitialize, the per-frame VelkFireEvents and
// VelkFinalize. Game thread only.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_VELK_GAME_MEDIATOR_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_VELK_GAME_MEDIATOR_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"

namespace velk {

// The library-internal interface; the slot order is fixed.
class IVelkGameMediator {
 public:
  virtual ~IVelkGameMediator() = default;
  virtual bool VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                                      char** argv) = 0;
  virtual bool VelkInitialize() = 0;
  virtual void VelkFinalize() = 0;
  virtual void VelkRegisterEvent(int32_t event_id, IVelkEvent* handler) = 0;
  virtual void VelkUnregisterEvent(int32_t event_id, IVelkEvent* handler) = 0;
  virtual void VelkFireEvents() = 0;
  virtual IVelkFactory* VelkFactory() = 0;
  virtual void VelkGetSdkVersion(VelkString* version) = 0;
  virtual bool InitBase() = 0;
};

class VelkGameMediator : public IVelkGameMediator {
 public:
  // Built on the first call, destroyed at process exit.
  static VelkGameMediator& Instance();

  VelkGameMediator();
  ~VelkGameMediator() override;
  VelkGameMediator(const VelkGameMediator&) = delete;
  VelkGameMediator& operator=(const VelkGameMediator&) = delete;

  bool VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                              char** argv) override;
  bool VelkInitialize() override;
  void VelkFinalize() override;
  void VelkRegisterEvent(int32_t event_id, IVelkEvent* handler) override;
  void VelkUnregisterEvent(int32_t event_id, IVelkEvent* handler) override;
  void VelkFireEvents() override;
  IVelkFactory* VelkFactory() override;
  void VelkGetSdkVersion(VelkString* version) override;
  bool InitBase() override;

  class Pimpl;
  // For the library's own components and tests; null only when creating the
  // implementation failed.
  Pimpl* pimpl() const { return pimpl_.get(); }

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_VELK_GAME_MEDIATOR_H_
