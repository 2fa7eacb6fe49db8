// The exports of velk_api: the plain entry points a native game calls, their
// managed twins and the event bridge. Each forwards to the current platform
// proxy, read at every call. The rest of the flat binding is generated from
// binding_table.json, which lists these too.
#include <cstdint>

#include "loader/binding_runtime.h"
#include "loader/event_proxy.h"
#include "loader/platform_selection.h"
#include "loader/velk_sdk_version.h"
#include "sdk/common/velk_export.h"

using velk::CurrentProxy;
using velk::EventProxy;
using velk::ManagedEventCallback;

namespace {

// Both prepare entry points end here, so the order is fixed once: detection picks the proxy, the
// proxy prepares, the event bridge follows. When detection fails, neither the proxy nor the bridge
// is called.
bool PrepareEnvironment(uint64_t game_id, int32_t argc,
                        const char* const* argv) {
  if (!velk::DetectPlatform(game_id, argc, argv)) return false;
  velk::VelkProxy* proxy = CurrentProxy();
  if (proxy == nullptr) return false;
  // The answer is kept first because the bridge is synced even when the proxy says no: the proxy
  // is current either way.
  bool ready = proxy->PrepareEnvironment();
  EventProxy::Instance().SyncWithCurrentProxy();
  return ready;
}

}  // namespace

VELK_EXPORT bool VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                                        char** argv) {
  return PrepareEnvironment(game_id, argc, argv);
}

// Managed callers pass the game id by pointer and read an int32_t, 1 or 0, where the native export
// returns bool. A null id is reported and answered with 0 before detection runs.
VELK_EXPORT int32_t CSharp_VelkPrepareEnvironment(const uint64_t* game_id,
                                                  int32_t argc, char** argv) {
  if (game_id == nullptr) {
    velk::binding::ReportNullArgument(
        "Attempt to dereference null velk::VelkGameID");
    return 0;
  }
  return PrepareEnvironment(*game_id, argc, argv) ? 1 : 0;
}

VELK_EXPORT bool VelkInitialize() {
  // Read once into a local, so the null check and the call use the same proxy.
  velk::VelkProxy* proxy = CurrentProxy();
  return proxy != nullptr && proxy->Initialize();
}

// A real function and not an alias, because the return type differs from its native twin.
VELK_EXPORT int32_t CSharp_VelkInitialize() { return VelkInitialize() ? 1 : 0; }

VELK_EXPORT void VelkFinalize() { velk::FinalizeCurrentProxy(); }

// An alias is a second symbol at the same address, so both signatures must match and the target
// must be defined in this file.
VELK_EXPORT void CSharp_VelkFinalize() __attribute__((alias("VelkFinalize")));

// Without a proxy the listener is dropped, not queued: a native game has to register after a
// preparation has made a proxy current.
VELK_EXPORT void VelkRegisterEvent(int32_t event_id,
                                   velk::IVelkEvent* listener) {
  if (velk::VelkProxy* proxy = CurrentProxy()) {
    proxy->RegisterEvent(event_id, listener);
  }
}

VELK_EXPORT void VelkUnregisterEvent(int32_t event_id,
                                     velk::IVelkEvent* listener) {
  if (velk::VelkProxy* proxy = CurrentProxy()) {
    proxy->UnregisterEvent(event_id, listener);
  }
}

VELK_EXPORT void VelkFireEvents() {
  if (velk::VelkProxy* proxy = CurrentProxy()) proxy->FireEvents();
}

VELK_EXPORT void CSharp_VelkFireEvents()
    __attribute__((alias("VelkFireEvents")));

// Null means either no current proxy or an implementation that does not export a factory.
VELK_EXPORT velk::IVelkFactory* VelkFactory() {
  velk::VelkProxy* proxy = CurrentProxy();
  return proxy != nullptr ? proxy->Factory() : nullptr;
}

VELK_EXPORT velk::IVelkFactory* CSharp_VelkFactory()
    __attribute__((alias("VelkFactory")));

// Needs no proxy, so it answers before any preparation. Either pointer may be null; the other
// string is still written.
VELK_EXPORT void VelkGetSdkVersion(velk::VelkString* version,
                                   velk::VelkString* description) {
  velk::WriteSdkVersion(version, description);
}

// Stricter than the native export: one null pointer is reported and leaves both strings unwritten.
VELK_EXPORT void CSharp_VelkGetSdkVersion(velk::VelkString* version,
                                          velk::VelkString* description) {
  if (version == nullptr || description == nullptr) {
    velk::binding::ReportNullArgument("velk::VelkString * null string");
    return;
  }
  velk::WriteSdkVersion(version, description);
}

// Managed callbacks go to the bridge and not to the current proxy, so there is no proxy check
// here; PrepareEnvironment syncs the bridge later.
VELK_EXPORT void CSharpVelkRegisterEvent(int32_t event_id,
                                         ManagedEventCallback callback) {
  EventProxy::Instance().Register(event_id, callback);
}

VELK_EXPORT void CSharp_CSharpVelkRegisterEvent(int32_t event_id,
                                                ManagedEventCallback callback)
    __attribute__((alias("CSharpVelkRegisterEvent")));

VELK_EXPORT void CSharpVelkUnRegisterEvent(int32_t event_id,
                                           ManagedEventCallback callback) {
  EventProxy::Instance().Unregister(event_id, callback);
}

VELK_EXPORT void CSharp_CSharpVelkUnRegisterEvent(int32_t event_id,
                                                  ManagedEventCallback callback)
    __attribute__((alias("CSharpVelkUnRegisterEvent")));

VELK_EXPORT void CSharpVelkUnRegisterAllEvent() {
  EventProxy::Instance().UnregisterAll();
}

VELK_EXPORT void CSharp_CSharpVelkUnRegisterAllEvent()
    __attribute__((alias("CSharpVelkUnRegisterAllEvent")));

// A callback is known only by its position, so the array must keep the parameter order. It lives
// just for this call.
VELK_EXPORT void SWIGRegisterExceptionCallbacks_velk_api(
    velk::binding::RuntimeCallback c0, velk::binding::RuntimeCallback c1,
    velk::binding::RuntimeCallback c2, velk::binding::RuntimeCallback c3,
    velk::binding::RuntimeCallback c4, velk::binding::RuntimeCallback c5,
    velk::binding::RuntimeCallback c6, velk::binding::RuntimeCallback c7,
    velk::binding::RuntimeCallback c8, velk::binding::RuntimeCallback c9,
    velk::binding::RuntimeCallback c10) {
  const velk::binding::RuntimeCallback callbacks[11] = {c0, c1, c2, c3, c4, c5,
                                                        c6, c7, c8, c9, c10};
  velk::binding::StoreExceptionCallbacks(callbacks);
}

VELK_EXPORT void SWIGRegisterExceptionArgumentCallbacks_velk_api(
    velk::binding::RuntimeCallback c0, velk::binding::RuntimeCallback c1,
    velk::binding::RuntimeCallback c2) {
  const velk::binding::RuntimeCallback callbacks[3] = {c0, c1, c2};
  velk::binding::StoreArgumentExceptionCallbacks(callbacks);
}

VELK_EXPORT void SWIGRegisterStringCallback_velk_api(
    velk::binding::RuntimeCallback callback) {
  velk::binding::StoreStringCallback(callback);
}
